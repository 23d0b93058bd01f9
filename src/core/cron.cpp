// The crontab's line model: parsing, rendering, validation, descriptions, the
// form's recipes and the next run.
#include "core/cron.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "core/format.h"
#include "core/i18n.h"
#include "core/strutil.h"

namespace cron {
namespace {

// The accepted shorthands. A new one also needs its words in describe_special() and, if it has
// fixed times, its fields in fields_of_special().
constexpr const char* kKnown[] = {"@reboot", "@hourly",  "@daily",  "@midnight",
                                  "@weekly", "@monthly", "@yearly", "@annually"};
// Indexed by weekday with Sunday as 0, the same numbering as tm_wday.
constexpr const char* kDays[] = {"cron.sunday",   "cron.monday", "cron.tuesday", "cron.wednesday",
                                 "cron.thursday", "cron.friday", "cron.saturday"};

bool is_space(char c) {
    return c == ' ' || c == '\t';
}

// Also drops a carriage return, so a line with a Windows line ending parses like any other.
// is_space() does not count it as a separator.
std::string trim(const std::string& s) {
    const char* ws = " \t\r\n";
    std::size_t a = s.find_first_not_of(ws);
    if (a == std::string::npos) return {};
    std::size_t b = s.find_last_not_of(ws);
    return s.substr(a, b - a + 1);
}

// Splits at runs of blanks and tabs, but the last permitted field takes the rest of the text
// unchanged. With 6 fields, "0 5 * * * echo a  b" ends in "echo a  b", its double blank kept, as a
// command needs.
std::vector<std::string> split_ws(const std::string& s, std::size_t max_fields) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (true) {
        while (i < s.size() && is_space(s[i])) ++i;
        if (i >= s.size()) break;
        if (out.size() + 1 == max_fields) {
            out.push_back(s.substr(i));
            break;
        }
        std::size_t end = i;
        while (end < s.size() && !is_space(s[end])) ++end;
        out.push_back(s.substr(i, end - i));
        i = end;
        if (out.size() == max_fields) break;
    }
    return out;
}

bool all_digits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Digits only and within [lo, hi]; a number too large to hold is out of range.
bool number_in(const std::string& s, long lo, long hi, long& value) {
    if (!all_digits(s)) return false;
    long v = 0;
    for (char c : s) {
        v = v * 10 + (c - '0');
        if (v > hi) return false;
    }
    value = v;
    return v >= lo;
}

constexpr const char* kMonthNames[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                       "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr const char* kDayNames[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

// The values of one time field, as cron reads it.
struct FieldSpec {
    // Both ends are inclusive. A parsed field is a vector of hi - lo + 1 flags in which index 0
    // stands for lo.
    long lo, hi;
    const char* const* names;  // three-letter names for lo, lo + 1, ... in any case; or null
    std::size_t name_count;
};
constexpr FieldSpec kMinuteSpec{0, 59, nullptr, 0};
constexpr FieldSpec kHourSpec{0, 23, nullptr, 0};
constexpr FieldSpec kDomSpec{1, 31, nullptr, 0};
constexpr FieldSpec kMonthSpec{1, 12, kMonthNames, 12};
// Sunday is both 0 and 7, but there are only seven names, so "sun" is 0. Hence "5-7" is a valid
// range, while "fri-sun" would run from 5 down to 0 and is refused.
constexpr FieldSpec kDowSpec{0, 7, kDayNames, 7};

// A name that does not match falls through to the number test, where its letters make it fail.
bool value_of(const std::string& s, const FieldSpec& spec, long& value) {
    if (spec.names && s.size() == 3) {
        std::string lower = su::lower_ascii(s);
        for (std::size_t i = 0; i < spec.name_count; ++i)
            if (lower == spec.names[i]) {
                value = spec.lo + static_cast<long>(i);
                return true;
            }
    }
    return number_in(s, spec.lo, spec.hi, value);
}

// One element of a list: *, a value, a range, with a step after * or a range (cron refuses a
// step after a single value).
bool parse_part(const std::string& part, const FieldSpec& spec, std::vector<bool>& set) {
    std::string base = part;
    long step = 1;
    bool stepped = false;
    if (std::size_t slash = part.find('/'); slash != std::string::npos) {
        base = part.substr(0, slash);
        // The lower limit of 1 matters: with a step of 0 the loop below would never end. A step
        // larger than the field is accepted and selects just the first value.
        if (!number_in(part.substr(slash + 1), 1, 1000000, step)) return false;
        stepped = true;
    }
    long a = spec.lo, b = spec.hi;
    if (base != "*") {
        std::size_t dash = base.find('-');
        if (dash == std::string::npos) {
            if (stepped || !value_of(base, spec, a)) return false;
            b = a;
        } else if (!value_of(base.substr(0, dash), spec, a) || !value_of(base.substr(dash + 1), spec, b) ||
                   a > b) {
            return false;
        }
    }
    // Adds to what earlier list elements have set, so overlapping or repeated values do no harm.
    for (long v = a; v <= b; v += step) set[static_cast<std::size_t>(v - spec.lo)] = true;
    return true;
}

// Returns one flag for each value of the field, or nothing if any element is wrong. An empty
// element is wrong too, so "1,,2" and "1," are both refused.
std::optional<std::vector<bool>> parse_field(const std::string& field, const FieldSpec& spec) {
    if (field.empty()) return std::nullopt;
    std::vector<bool> set(static_cast<std::size_t>(spec.hi - spec.lo + 1), false);
    std::size_t start = 0;
    while (true) {
        std::size_t comma = field.find(',', start);
        std::string part =
            field.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (part.empty() || !parse_part(part, spec, set)) return std::nullopt;
        if (comma == std::string::npos) return set;
        start = comma + 1;
    }
}

bool valid_field(const std::string& field, const FieldSpec& spec) {
    return parse_field(field, spec).has_value();
}

// Looser than number_in(): strtol also takes a sign and leading blanks and no range is checked.
// describe_fields() can rely on it because describe() has already passed the fields through
// schedule_problem().
bool is_number(const std::string& s, long& value) {
    if (s.empty()) return false;
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    if (end == s.c_str() || *end != '\0' || errno == ERANGE) return false;
    value = v;
    return true;
}

// A day outside 0 to 6 falls back to Sunday, so the index stays within the table.
const char* weekday_key(long day) {
    return day >= 0 && day <= 6 ? kDays[day] : kDays[0];
}

std::string two_digits(long v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02ld", v);
    return buf;
}

// An unknown shorthand gives an empty text, meaning that there are no words for it.
std::string describe_special(const std::string& special) {
    if (special == "@reboot") return tr("cron.at_reboot");
    if (special == "@hourly") return tr("cron.every_hour");
    if (special == "@daily" || special == "@midnight") return trf("cron.daily_at", "00:00");
    if (special == "@weekly") return tr("cron.weekly");
    if (special == "@monthly") return tr("cron.monthly");
    if (special == "@yearly" || special == "@annually") return tr("cron.yearly");
    return {};
}

// A weekday field in words: "Monday", "Monday to Friday", "Monday, Wednesday, Friday"; empty when
// it holds steps or is no weekday field at all.
std::string weekdays_in_words(const std::string& field) {
    std::string words;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = field.find(',', start);
        std::string part =
            field.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        std::size_t dash = part.find('-');
        long a = 0, b = 0;
        std::string piece;
        if (part.find('/') != std::string::npos || part == "*") return {};
        if (dash == std::string::npos) {
            if (!value_of(part, kDowSpec, a)) return {};
            // The remainder turns 7 into 0, so both spellings of Sunday get the same name.
            piece = tr(weekday_key(a % 7));
        } else {
            if (!value_of(part.substr(0, dash), kDowSpec, a) ||
                !value_of(part.substr(dash + 1), kDowSpec, b) || a > b)
                return {};
            piece = trf("cron.day_range", tr(weekday_key(a % 7)), tr(weekday_key(b % 7)));
        }
        // The words are built up as the list is read, but one element without words discards them
        // all: a partial list would misstate the schedule.
        words += (words.empty() ? "" : ", ") + piece;
        if (comma == std::string::npos) return words;
        start = comma + 1;
    }
}

// Goes from the most general pattern to the most special and returns an empty text when none fits.
// "30 * * * *" is hourly at 30, "0 9 * * 1" weekly, "0 9 * * 1-5" a time on several days and "0 9
// 1 * *" monthly. With both day fields restricted there are no words.
std::string describe_fields(const Entry& e) {
    long n = 0;
    bool rest_any = e.hour == "*" && e.day_of_month == "*" && e.month == "*" && e.day_of_week == "*";
    if (e.minute == "*" && rest_any) return trf_n("cron.every_n_minutes_one", "cron.every_n_minutes", 1, 1);
    if (su::starts_with(e.minute, "*/") && rest_any && is_number(e.minute.substr(2), n) && n > 0)
        return trf_n("cron.every_n_minutes_one", "cron.every_n_minutes", n, static_cast<int>(n));
    long minute = 0, hour = 0, d = 0;
    // From here on only schedules with one fixed minute in every month are put into words.
    if (!is_number(e.minute, minute) || e.month != "*") return {};
    if (!is_number(e.hour, hour)) {
        if (e.hour == "*" && e.day_of_month == "*" && e.day_of_week == "*")
            return trf("cron.hourly_at", two_digits(minute).c_str());
        return {};
    }
    std::string time = two_digits(hour) + ":" + two_digits(minute);
    if (e.day_of_month == "*" && e.day_of_week == "*") return trf("cron.daily_at", time.c_str());
    // A single weekday has a wording of its own, so it must be caught before the general list of
    // days below.
    if (e.day_of_month == "*" && e.day_of_week.find_first_of(",-") == std::string::npos &&
        value_of(e.day_of_week, kDowSpec, d))
        return trf("cron.weekly_at", tr(weekday_key(d % 7)), time.c_str());
    if (e.day_of_month == "*") {
        std::string days = weekdays_in_words(e.day_of_week);
        return days.empty() ? std::string() : trf("cron.at_time_on", time.c_str(), days.c_str());
    }
    if (e.day_of_week == "*" && is_number(e.day_of_month, d))
        return trf("cron.monthly_at", fmt::ordinal(d).c_str(), time.c_str());
    return {};
}

// The five fields a shorthand stands for; false for @reboot and unknown ones.
bool fields_of_special(const std::string& special, Entry& e) {
    // @reboot has no entry because it stands for no time of day; callers must deal with it
    // themselves.
    struct Map {
        const char* name;
        const char* fields[5];
    } constexpr kMap[] = {{"@hourly", {"0", "*", "*", "*", "*"}},   {"@daily", {"0", "0", "*", "*", "*"}},
                          {"@midnight", {"0", "0", "*", "*", "*"}}, {"@weekly", {"0", "0", "*", "*", "0"}},
                          {"@monthly", {"0", "0", "1", "*", "*"}},  {"@yearly", {"0", "0", "1", "1", "*"}},
                          {"@annually", {"0", "0", "1", "1", "*"}}};
    for (const auto& m : kMap)
        if (special == m.name) {
            e.minute = m.fields[0];
            e.hour = m.fields[1];
            e.day_of_month = m.fields[2];
            e.month = m.fields[3];
            e.day_of_week = m.fields[4];
            return true;
        }
    return false;
}

int clamp(int v, int lo, int hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace

// Sorts one line into a kind. raw keeps the line as it was, and render() returns it unchanged for
// anything but a job. A line that fits no kind leaves with the kind Entry starts with.
Entry parse_line(const std::string& line) {
    Entry e;
    e.raw = line;
    std::string rest = line;
    // Either marker is stripped before the line is looked at, so a disabled job is split by the
    // same rules as an active one.
    std::string marker = kMarker, legacy = kLegacyMarker;
    if (su::starts_with(rest, marker)) {
        e.disabled = true;
        rest = rest.substr(marker.size());
    } else if (su::starts_with(rest, legacy)) {
        e.disabled = true;
        rest = rest.substr(legacy.size());
    }
    rest = trim(rest);
    if (rest.empty()) {
        // A marker with nothing behind it is not a blank line, so it is kept apart as Unknown.
        e.kind = e.disabled ? Entry::Kind::Unknown : Entry::Kind::Blank;
        return e;
    }
    if (rest[0] == '#') {
        e.kind = Entry::Kind::Comment;
        return e;
    }
    std::size_t eq = rest.find('=');
    std::size_t ws = rest.find_first_of(" \t");
    // The equals sign must come before the first blank: "A=b c" is an assignment, while in "0 5 *
    // * * A=b c" it belongs to the command.
    if (eq != std::string::npos && (ws == std::string::npos || eq < ws)) {
        e.kind = Entry::Kind::Assignment;
        return e;
    }
    if (rest[0] == '@') {
        // A shorthand without a command gives one field only and is not made a job.
        auto f = split_ws(rest, 2);
        if (f.size() == 2) {
            e.kind = Entry::Kind::Job;
            e.special = f[0];
            e.command = f[1];
        }
        return e;
    }
    // Five time fields and a command; with fewer pieces the line is not a job. The fields are not
    // checked here, as that is left to schedule_problem().
    auto f = split_ws(rest, 6);
    if (f.size() == 6) {
        e.kind = Entry::Kind::Job;
        e.minute = f[0];
        e.hour = f[1];
        e.day_of_month = f[2];
        e.month = f[3];
        e.day_of_week = f[4];
        e.command = f[5];
    }
    return e;
}

// A job is rebuilt from its fields with one blank between them, so extra blanks between the fields
// are lost. A job disabled with the legacy marker comes out with the current one.
std::string render(const Entry& e) {
    if (e.kind != Entry::Kind::Job) return e.raw;
    std::string text = !e.special.empty() ? e.special + " " + e.command
                                          : e.minute + " " + e.hour + " " + e.day_of_month + " " + e.month +
                                                " " + e.day_of_week + " " + e.command;
    return e.disabled ? kMarker + text : text;
}

// Returns the key of a message, or null when the command can be used. A line break would split the
// job into two crontab lines.
const char* check_command(const std::string& command) {
    // A percent sign is cron's own: what follows goes to the command's input. It stays as written.
    if (trim(command).empty()) return "cron.err_empty_command";
    if (command.find('\n') != std::string::npos) return "cron.err_newline";
    return nullptr;
}

// Returns the key of the first problem found, or null. The command is not looked at; validate()
// adds that check.
const char* schedule_problem(const Entry& e) {
    switch (e.kind) {
        case Entry::Kind::Unknown: {
            std::string t = trim(e.raw);
            // A line that starts like a schedule was probably meant as a job, so it is reported;
            // other unknown text passes.
            if (!t.empty() && ((t[0] >= '0' && t[0] <= '9') || t[0] == '@' || t[0] == '*'))
                return "cron.err_incomplete_line";
            return nullptr;
        }
        case Entry::Kind::Comment:
        case Entry::Kind::Assignment:
        case Entry::Kind::Blank:
            return nullptr;
        case Entry::Kind::Job:
            break;
    }
    if (!e.special.empty()) {
        for (const char* k : kKnown)
            if (e.special == k) return nullptr;
        return "cron.err_bad_special";
    }
    if (!valid_field(e.minute, kMinuteSpec)) return "cron.err_bad_minute";
    if (!valid_field(e.hour, kHourSpec)) return "cron.err_bad_hour";
    if (!valid_field(e.day_of_month, kDomSpec)) return "cron.err_bad_day";
    if (!valid_field(e.month, kMonthSpec)) return "cron.err_bad_month";
    if (!valid_field(e.day_of_week, kDowSpec)) return "cron.err_bad_weekday";
    const std::string& dom = e.day_of_month;
    // Catches a single day number such as "30" in February. The 29th passes because leap years
    // have it. The fields have been validated above, so strtol sees only a short number here.
    if ((e.month == "2" || su::lower_ascii(e.month) == "feb") && !dom.empty() && dom.size() <= 2 &&
        dom[0] >= '0' && dom[0] <= '9' && std::strtol(dom.c_str(), nullptr, 10) > 29)
        return "cron.err_impossible_date";
    return nullptr;
}

const char* validate(const Entry& e) {
    if (const char* problem = schedule_problem(e)) return problem;
    return e.kind == Entry::Kind::Job ? check_command(e.command) : nullptr;
}

Schedule describe(const Entry& e) {
    // Never words for a schedule cron would not run as shown.
    if (e.kind != Entry::Kind::Job || schedule_problem(e)) return {};
    return {e.special.empty() ? describe_fields(e) : describe_special(e.special)};
}

// Finds the first matching minute strictly later than `after`. It walks day by day, tests month
// and day first, and tries hours and minutes only on days that match.
std::optional<std::time_t> next_run(const Entry& job, std::time_t after) {
    if (job.kind != Entry::Kind::Job || schedule_problem(job)) return std::nullopt;
    Entry e = job;
    if (!e.special.empty() && !fields_of_special(e.special, e)) return std::nullopt;
    auto minutes = parse_field(e.minute, kMinuteSpec), hours = parse_field(e.hour, kHourSpec),
         doms = parse_field(e.day_of_month, kDomSpec), months = parse_field(e.month, kMonthSpec),
         dows = parse_field(e.day_of_week, kDowSpec);
    if (!minutes || !hours || !doms || !months || !dows) return std::nullopt;
    (*dows)[0] = (*dows)[0] || (*dows)[7];
    // As cron has it: with both day fields restricted, either one is enough.
    bool either = e.day_of_month[0] != '*' && e.day_of_week[0] != '*';
    std::tm day{};
    if (!localtime_r(&after, &day)) return std::nullopt;
    // Starts at the beginning of the current day, since the job may still be due later today.
    day.tm_hour = day.tm_min = day.tm_sec = 0;
    // Just over eight years, because two leap days can be that far apart: 29 February 2096 is
    // followed by the one in 2104, 2921 days later, and the loop covers 2930.
    for (int i = 0; i < 366 * 8 + 2; ++i, ++day.tm_mday) {
        std::tm probe = day;
        // mktime() turns day 32 into a date in the next month and sets tm_wday, which the tests
        // below read. With -1 it works out daylight saving for that date itself.
        probe.tm_isdst = -1;
        if (std::mktime(&probe) == -1) return std::nullopt;  // normalises the date as well
        day = probe;
        bool dom_ok = (*doms)[static_cast<std::size_t>(day.tm_mday - 1)];
        bool dow_ok = (*dows)[static_cast<std::size_t>(day.tm_wday)];
        if (!(*months)[static_cast<std::size_t>(day.tm_mon)] ||
            !(either ? dom_ok || dow_ok : dom_ok && dow_ok))
            continue;
        for (int h = 0; h < 24; ++h) {
            if (!(*hours)[static_cast<std::size_t>(h)]) continue;
            for (int m = 0; m < 60; ++m) {
                if (!(*minutes)[static_cast<std::size_t>(m)]) continue;
                std::tm at = day;
                at.tm_hour = h;
                at.tm_min = m;
                at.tm_sec = 0;
                // Daylight saving may change during the day, so the setting found for the start of
                // the day is not reused.
                at.tm_isdst = -1;
                std::time_t t = std::mktime(&at);
                // Hours and minutes rise, so the first hit is returned. At 10:00, "30 9 * * *" is
                // passed over for today and found tomorrow.
                if (t != -1 && t > after) return t;
            }
        }
    }
    // A valid schedule can still match no date, such as day 31 in month 4.
    return std::nullopt;
}

// Finds the form's settings for a job, or nothing when the form cannot show it exactly. Shorthands
// are first expanded, so "@daily" becomes Daily at 0:00, while "@yearly" is refused for its fixed
// month. The disabled flag is not part of the result.
std::optional<Recipe> recipe_of(const Entry& job) {
    if (job.kind != Entry::Kind::Job || schedule_problem(job)) return std::nullopt;
    Recipe r;
    r.command = job.command;
    // Must come before the expansion, which has no fields for @reboot.
    if (job.special == "@reboot") {
        r.frequency = Frequency::AtReboot;
        return r;
    }
    Entry e = job;
    if (!e.special.empty() && !fields_of_special(e.special, e)) return std::nullopt;
    long minute = 0, hour = 0, day = 0;
    if (e.month != "*") return std::nullopt;
    bool days_any = e.day_of_month == "*" && e.day_of_week == "*";
    if (e.hour == "*" && days_any) {
        if (e.minute == "*" ||
            (su::starts_with(e.minute, "*/") && number_in(e.minute.substr(2), 1, 59, minute))) {
            r.frequency = Frequency::EveryNMinutes;
            r.interval = e.minute == "*" ? 1 : static_cast<int>(minute);
            return r;
        }
        if (!number_in(e.minute, 0, 59, minute)) return std::nullopt;
        r.frequency = Frequency::Hourly;
        r.minute = static_cast<int>(minute);
        return r;
    }
    if (!number_in(e.minute, 0, 59, minute) || !number_in(e.hour, 0, 23, hour)) return std::nullopt;
    r.minute = static_cast<int>(minute);
    r.hour = static_cast<int>(hour);
    if (days_any) {
        r.frequency = Frequency::Daily;
    } else if (e.day_of_month == "*" && e.day_of_week.find_first_of(",-/*") == std::string::npos &&
               value_of(e.day_of_week, kDowSpec, day)) {
        r.frequency = Frequency::Weekly;
        // The form counts Sunday as 0, so a 7 is folded onto it.
        r.day_of_week = static_cast<int>(day % 7);
    } else if (e.day_of_week == "*" && number_in(e.day_of_month, 1, 31, day)) {
        r.frequency = Frequency::Monthly;
        r.day_of_month = static_cast<int>(day);
    } else {
        return std::nullopt;
    }
    return r;
}

// shown and bytes run parallel to the entries: shown holds the line as valid UTF-8 for display,
// bytes the original. from_editor() needs both to bring back bytes that the display form has
// replaced.
EditorText editor_text(const std::vector<Entry>& entries) {
    EditorText out;
    for (const auto& e : entries) {
        std::string line = render(e);
        std::string shown = su::sanitize_utf8(line);
        out.text += shown + "\n";
        out.shown.push_back(std::move(shown));
        out.bytes.push_back(std::move(line));
    }
    return out;
}

// Matches the edited lines with those shown before, so that a line the user left alone gets back
// its original bytes.
EditorResult from_editor(const std::string& typed, const EditorText& before) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = typed.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(typed.substr(start, nl - start));
    // A final line break ends the last line and does not begin an empty one; text without it still
    // counts as a line.
    if (start < typed.size()) lines.push_back(typed.substr(start));
    const auto& shown = before.shown;
    // head and tail count the unchanged lines at the start and the end. The tail stops where the
    // head ends, so no line is claimed twice, even among equal lines.
    std::size_t n = lines.size(), m = shown.size(), head = 0, tail = 0;
    while (head < n && head < m && lines[head] == shown[head]) ++head;
    while (tail < n - head && tail < m - head && lines[n - 1 - tail] == shown[m - 1 - tail]) ++tail;
    EditorResult out;
    for (std::size_t i = 0; i < n; ++i) {
        std::optional<std::string> bytes;
        if (i < head) {
            bytes = before.bytes[i];
        } else if (i >= n - tail) {
            bytes = before.bytes[m - (n - i)];
        } else {
            // Moved lines: their own bytes when the shown form stands for one original only.
            for (std::size_t j = head; j < m - tail; ++j) {
                if (shown[j] != lines[i]) continue;
                // Two originals with different bytes can look the same on screen. Then there is no
                // telling which one was meant, and the line counts as typed.
                if (bytes && *bytes != before.bytes[j]) {
                    bytes.reset();
                    break;
                }
                bytes = before.bytes[j];
            }
        }
        out.entries.push_back(parse_line(bytes ? *bytes : lines[i]));
        // True where no original was found and the line was parsed from the editor's text.
        out.typed.push_back(!bytes);
    }
    return out;
}

// The counterpart of recipe_of(). Numbers are clamped into their fields' ranges, so a setting out
// of range still gives a valid schedule. The custom text is taken as it is and left for
// schedule_problem() to judge.
Entry from_recipe(const Recipe& r) {
    Entry e;
    e.kind = Entry::Kind::Job;
    e.command = r.command;
    e.month = "*";
    std::string minute = std::to_string(clamp(r.minute, 0, 59));
    std::string hour = std::to_string(clamp(r.hour, 0, 23));
    std::string dom = std::to_string(clamp(r.day_of_month, 1, 31));
    // Takes minute, hour, day of month and weekday. The month is left out because only a custom
    // schedule changes it.
    auto set = [&](std::string m, std::string h, std::string d, std::string w) {
        e.minute = std::move(m);
        e.hour = std::move(h);
        e.day_of_month = std::move(d);
        e.day_of_week = std::move(w);
    };
    switch (r.frequency) {
        case Frequency::Hourly:
            set(minute, "*", "*", "*");
            break;
        case Frequency::Daily:
            set(minute, hour, "*", "*");
            break;
        case Frequency::Weekly:
            set(minute, hour, "*", std::to_string(clamp(r.day_of_week, 0, 6)));
            break;
        case Frequency::Monthly:
            set(minute, hour, dom, "*");
            break;
        case Frequency::EveryNMinutes:
            set("*/" + std::to_string(clamp(r.interval, 1, 59)), "*", "*", "*");
            break;
        case Frequency::AtReboot:
            set("", "", "", "");
            // render() writes the shorthand instead of the fields whenever special is set, so the
            // month's "*" does not show up.
            e.special = "@reboot";
            break;
        case Frequency::Custom: {
            // A sixth word is not split off but stays in the last field: "0 5 * * 1 x" gives the
            // weekday "1 x", which validation then refuses.
            auto f = split_ws(r.custom, 5);
            if (f.size() != 5) {
                // With fewer than five fields there is no job to build; the text is kept in raw so
                // that nothing typed is lost.
                Entry unknown;
                unknown.raw = r.custom + " " + r.command;
                return unknown;
            }
            e.month = f[3];
            set(f[0], f[1], f[2], f[4]);
            break;
        }
    }
    // Sets raw to the line as it would be written, as if the entry had been parsed from it.
    e.raw = render(e);
    return e;
}

// One entry for each line, blank ones included, so the order and number of lines survive. Empty
// text gives no entries, and a final line break adds none.
std::vector<Entry> parse_text(const std::string& text) {
    std::vector<Entry> entries;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t nl = text.find('\n', start);
        std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        entries.push_back(parse_line(line));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return entries;
}

}  // namespace cron
