// The line model (parsing, rendering, validation, descriptions) and the storage
// through the crontab program with backups.
#include "cron.h"

#include <dirent.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>

#include "format.h"
#include "gobj.h"
#include "i18n.h"
#include "paths.h"
#include "strutil.h"
#include "tool_run.h"

namespace cron {
namespace {

// validate() accepts these spellings only, and describe_special() has a wording for each.
constexpr const char* kKnown[] = {"@reboot", "@hourly",  "@daily",  "@midnight",
                                  "@weekly", "@monthly", "@yearly", "@annually"};
// Indexed by cron's weekday number, with Sunday as 0.
constexpr const char* kDays[] = {"cron.sunday",   "cron.monday", "cron.tuesday", "cron.wednesday",
                                 "cron.thursday", "cron.friday", "cron.saturday"};

bool is_space(char c) {
    return c == ' ' || c == '\t';
}

std::string trim(const std::string& s) {
    const char* ws = " \t\r\n";
    std::size_t a = s.find_first_not_of(ws);
    if (a == std::string::npos) return {};
    std::size_t b = s.find_last_not_of(ws);
    return s.substr(a, b - a + 1);
}

// The last allowed field takes the rest of the line with its inner spacing. With six fields, "0 5
// * * * tar -c  x" ends in the command "tar -c  x", both spaces kept.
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
        // Leaving as soon as the limit is passed keeps a long run of digits from overflowing `v`.
        // With hi 59, "600" already fails at 60.
        if (v > hi) return false;
    }
    value = v;
    return v >= lo;
}

// Accepts "*", a number or a range, each with an optional step. "10-20/5" splits into the base
// "10-20" and the step "5"; "5/0" and "/5" are refused, and so is "20-10", whose ends are the
// wrong way round.
bool valid_part(const std::string& part, long lo, long hi) {
    std::string base = part;
    if (std::size_t slash = part.find('/'); slash != std::string::npos) {
        std::string step = part.substr(slash + 1);
        base = part.substr(0, slash);
        if (!all_digits(step) || base.empty()) return false;
        bool nonzero = step.find_first_not_of('0') != std::string::npos;
        if (!nonzero) return false;
    }
    if (base == "*") return true;
    // A leading minus is not taken for the dash of a range, so "-5" reaches number_in() whole and
    // fails there. A single number becomes a range with equal ends.
    std::size_t dash = base.find('-', base.size() > 0 && base[0] == '-' ? 1 : 0);
    std::string a = dash == std::string::npos ? base : base.substr(0, dash);
    std::string b = dash == std::string::npos ? base : base.substr(dash + 1);
    long va = 0, vb = 0;
    if (!number_in(a, lo, hi, va) || !number_in(b, lo, hi, vb)) return false;
    return va <= vb;
}

// Each part of a comma list must be valid by itself. A trailing comma as in "1," leaves an empty
// last part, which is refused.
bool valid_field(const std::string& field, long lo, long hi) {
    if (field.empty()) return false;
    if (field == "*") return true;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = field.find(',', start);
        std::string part =
            field.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (part.empty() || !valid_part(part, lo, hi)) return false;
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

// The whole text must be one number that fits a long, otherwise `value` is left alone. Unlike
// number_in() it knows no range; describe_fields() uses it to tell plain numbers from lists,
// ranges and steps.
bool is_number(const std::string& s, long& value) {
    if (s.empty()) return false;
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    if (end == s.c_str() || *end != '\0' || errno == ERANGE) return false;
    value = v;
    return true;
}

// Day 7 is Sunday as well in cron, and lands on the first key through the fallback.
const char* weekday_key(long day) {
    return day >= 0 && day <= 6 ? kDays[day] : kDays[0];
}

std::string two_digits(long v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02ld", v);
    return buf;
}

std::string describe_special(const std::string& special) {
    if (special == "@reboot") return tr("cron.at_reboot");
    if (special == "@hourly") return tr("cron.every_hour");
    if (special == "@daily" || special == "@midnight") return trf("cron.daily_at", "00:00");
    if (special == "@weekly") return tr("cron.weekly");
    if (special == "@monthly") return tr("cron.monthly");
    if (special == "@yearly" || special == "@annually") return tr("cron.yearly");
    return {};
}

// Puts only the simple patterns into words and returns an empty text for the others. "30 4 * * 1"
// becomes weekly on Monday at 04:30, while a set month, or a day of the month together with a
// weekday, gives nothing.
std::string describe_fields(const Entry& e) {
    long n = 0;
    bool rest_any = e.hour == "*" && e.day_of_month == "*" && e.month == "*" && e.day_of_week == "*";
    if (su::starts_with(e.minute, "*/") && rest_any && is_number(e.minute.substr(2), n) && n > 0)
        return trf_n("cron.every_n_minutes_one", "cron.every_n_minutes", n, static_cast<int>(n));
    long minute = 0, hour = 0, d = 0;
    if (!is_number(e.minute, minute) || e.month != "*") return {};
    // Without a plain hour only the hourly pattern is left, and that needs stars in the other
    // fields.
    if (!is_number(e.hour, hour)) {
        if (e.hour == "*" && e.day_of_month == "*" && e.day_of_week == "*")
            return trf("cron.hourly_at", two_digits(minute).c_str());
        return {};
    }
    std::string time = two_digits(hour) + ":" + two_digits(minute);
    if (e.day_of_month == "*" && e.day_of_week == "*") return trf("cron.daily_at", time.c_str());
    if (e.day_of_month == "*" && is_number(e.day_of_week, d))
        return trf("cron.weekly_at", tr(weekday_key(d)), time.c_str());
    if (e.day_of_week == "*" && is_number(e.day_of_month, d))
        return trf("cron.monthly_at", fmt::ordinal(d).c_str(), time.c_str());
    return {};
}

int clamp(int v, int lo, int hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace

// Sorts a line into a kind by tests whose order matters, and keeps the text in `raw` whatever
// comes out. render() gives back `raw` for anything but a job, so lines not understood here
// survive a read and a write unchanged.
Entry parse_line(const std::string& line) {
    Entry e;
    e.raw = line;
    std::string rest = line;
    std::string marker = kMarker, legacy = kLegacyMarker;
    if (su::starts_with(rest, marker)) {
        e.disabled = true;
        // Either marker is taken off before the kind is decided, so a disabled job is split into
        // the same fields as an active one.
        rest = rest.substr(marker.size());
    } else if (su::starts_with(rest, legacy)) {
        e.disabled = true;
        rest = rest.substr(legacy.size());
    }
    rest = trim(rest);
    if (rest.empty()) {
        // A marker with nothing behind it is not Blank: the line still has text.
        e.kind = e.disabled ? Entry::Kind::Unknown : Entry::Kind::Blank;
        return e;
    }
    if (rest[0] == '#') {
        e.kind = Entry::Kind::Comment;
        return e;
    }
    std::size_t eq = rest.find('=');
    std::size_t ws = rest.find_first_of(" \t");
    // An equals sign before the first space makes an assignment: "A=b c" is one. In "0 5 * * * X=1
    // cmd" the space comes first, so the line goes on to be split as a job.
    if (eq != std::string::npos && (ws == std::string::npos || eq < ws)) {
        e.kind = Entry::Kind::Assignment;
        return e;
    }
    if (rest[0] == '@') {
        auto f = split_ws(rest, 2);
        // A shortcut without a command keeps the default kind, as does a line with fewer than six
        // fields further down.
        if (f.size() == 2) {
            e.kind = Entry::Kind::Job;
            e.special = f[0];
            e.command = f[1];
        }
        return e;
    }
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

// Jobs are rebuilt from their fields with single spaces between them. A disabled job gets kMarker,
// so one read with the legacy marker is written with the current one.
std::string render(const Entry& e) {
    if (e.kind != Entry::Kind::Job) return e.raw;
    std::string text = !e.special.empty() ? e.special + " " + e.command
                                          : e.minute + " " + e.hour + " " + e.day_of_month + " " + e.month +
                                                " " + e.day_of_week + " " + e.command;
    return e.disabled ? kMarker + text : text;
}

const char* check_command(const std::string& command) {
    if (trim(command).empty()) return "cron.err_empty_command";
    // Cron turns a bare percent sign in a command into a newline, so it must be written as "\%".
    for (std::size_t i = 0; i < command.size(); ++i)
        if (command[i] == '%' && (i == 0 || command[i - 1] != '\\')) return "cron.err_percent";
    // A line break would split the entry into two crontab lines.
    if (command.find('\n') != std::string::npos) return "cron.err_newline";
    return nullptr;
}

// Returns the translation key of the first problem found, or null when there is none.
const char* validate(const Entry& e) {
    switch (e.kind) {
        case Entry::Kind::Unknown: {
            std::string t = trim(e.raw);
            // An unknown line that starts like a schedule, such as "0 5 * *", is most likely a job
            // with parts missing, so it is reported. Other unknown lines pass and are kept as they
            // are.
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
    if (!valid_field(e.minute, 0, 59)) return "cron.err_bad_minute";
    if (!valid_field(e.hour, 0, 23)) return "cron.err_bad_hour";
    if (!valid_field(e.day_of_month, 1, 31)) return "cron.err_bad_day";
    if (!valid_field(e.month, 1, 12)) return "cron.err_bad_month";
    // Both 0 and 7 stand for Sunday.
    if (!valid_field(e.day_of_week, 0, 7)) return "cron.err_bad_weekday";
    const std::string& dom = e.day_of_month;
    // Looks only at a plain day number in a plain February: "30" is refused, "29" passes because
    // of leap years, and a range such as "30-31" is too long for this test.
    if (e.month == "2" && !dom.empty() && dom.size() <= 2 && dom[0] >= '0' && dom[0] <= '9' &&
        std::strtol(dom.c_str(), nullptr, 10) > 29)
        return "cron.err_impossible_date";
    return check_command(e.command);
}

Schedule describe(const Entry& e) {
    if (e.kind != Entry::Kind::Job) return {};
    return {e.special.empty() ? describe_fields(e) : describe_special(e.special)};
}

Entry from_recipe(const Recipe& r) {
    Entry e;
    e.kind = Entry::Kind::Job;
    e.command = r.command;
    e.month = "*";
    std::string minute = std::to_string(clamp(r.minute, 0, 59));
    std::string hour = std::to_string(clamp(r.hour, 0, 23));
    std::string dom = std::to_string(clamp(r.day_of_month, 1, 31));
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
            // With `special` set, render() ignores the five time fields, so the star left in
            // `month` does no harm.
            e.special = "@reboot";
            break;
        case Frequency::Custom: {
            auto f = split_ws(r.custom, 5);
            // Too few fields give an entry without a job kind that still carries the typed text. A
            // sixth word stays inside the last field, where validate() refuses it as a weekday.
            if (f.size() != 5) {
                Entry unknown;
                unknown.raw = r.custom + " " + r.command;
                return unknown;
            }
            e.month = f[3];
            set(f[0], f[1], f[2], f[4]);
            break;
        }
    }
    // Set last, when the fields are final, so that `raw` agrees with them.
    e.raw = render(e);
    return e;
}

}  // namespace cron

// Storage: the crontab program, backups and undo.

namespace cron {
namespace {

// Guards both cached answers below. An unset optional means not looked up yet; an empty path means
// looked up and not found, which is remembered too.
std::mutex g_cache_mutex;
std::optional<std::string> g_crontab_path;
std::optional<bool> g_daemon_running;

bool executable_file(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

// The search path comes first, then fixed places, since a desktop session's PATH may lack the sbin
// folders.
std::string find_crontab() {
    if (GChars found{g_find_program_in_path("crontab")}) return found.get();
    for (const char* p :
         {"/usr/bin/crontab", "/bin/crontab", "/usr/sbin/crontab", "/usr/local/bin/crontab", "/sbin/crontab"})
        if (executable_file(p)) return p;
    return {};
}

// Compares the name of each running process with the known daemons. An exact match is needed, so a
// longer name that merely contains "cron" does not count.
bool find_daemon() {
    constexpr const char* kNames[] = {"cron", "crond", "cronie", "fcron", "dcron"};
    std::string proc = system_path("/proc");
    DIR* d = opendir(proc.c_str());
    if (!d) return false;
    bool found = false;
    while (dirent* e = readdir(d)) {
        // In /proc the entries that start with a digit are processes.
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        gchar* text = nullptr;
        std::string comm = proc + "/" + e->d_name + "/comm";
        // A process may end between the listing and this read; it is then skipped.
        if (!g_file_get_contents(comm.c_str(), &text, nullptr, nullptr)) continue;
        GChars owner(text);
        std::string name = text;
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
        for (const char* n : kNames) found = found || name == n;
        if (found) break;
    }
    closedir(d);
    return found;
}

// Runs crontab with the given arguments. On failure `error` holds a translation key, the runner's
// message or what crontab printed, so callers must be ready to show plain text as well as keys.
bool run_crontab(const std::vector<std::string>& args, std::string* out, std::string& error) {
    error.clear();
    std::string program = crontab_path();
    if (program.empty()) {
        error = "cron.limit_no_crontab";
        return false;
    }
    std::vector<std::string> argv{program};
    // Without -u, crontab would work on the table of the account this process runs as, not on the
    // invoking user's.
    if (auto user = invoking_user()) argv.insert(argv.end(), {"-u", user->name});
    argv.insert(argv.end(), args.begin(), args.end());
    // The C locale keeps crontab's messages in English, which the search for "no crontab for"
    // below depends on.
    tool_run::Result r = tool_run::run(argv, {.timeout = tool_run::kCrontab, .env_set = {"LC_ALL=C"}});
    if (!r.started || r.timed_out) {
        error = r.error;
        return false;
    }
    const std::string& err_s = r.err;
    if (out) *out = std::move(r.out);
    if (r.ok()) return true;
    // crontab -l fails for a user who has no table yet. That counts as success with empty output,
    // so reading gives an empty list and a first job can be added.
    if (err_s.find("no crontab for") != std::string::npos) {
        if (out) out->clear();
        return true;
    }
    error = trim(err_s);
    if (error.empty()) error = "crontab failed";
    return false;
}

const char* sandbox_reason() {
    if (running_in_snap()) return "cron.limit_snap";
    if (running_in_flatpak()) return "cron.limit_flatpak";
    return nullptr;
}

std::vector<std::string> backup_names() {
    std::vector<std::string> names;
    std::string dir = backup_dir();
    DIR* d = dir.empty() ? nullptr : opendir(dir.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d))
        if (su::starts_with(e->d_name, "crontab_")) names.emplace_back(e->d_name);
    closedir(d);
    // The names carry a timestamp with the year first and fixed widths, so sorting them as text
    // puts the oldest first. The pruning and latest_backup() rely on this.
    std::sort(names.begin(), names.end());
    return names;
}

std::string timestamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    char buf[64];
    if (!localtime_r(&now, &local) || std::strftime(buf, sizeof buf, "%Y-%m-%d_%H-%M-%S", &local) == 0)
        return "unknown";
    return buf;
}

}  // namespace

// The search runs once, under the lock, and its result holds until reset_cache(). A crontab
// installed later is therefore not noticed by a running process.
std::string crontab_path() {
    std::lock_guard<std::mutex> lock(g_cache_mutex);
    if (!g_crontab_path) g_crontab_path = find_crontab();
    return *g_crontab_path;
}

bool daemon_running() {
    std::lock_guard<std::mutex> lock(g_cache_mutex);
    if (!g_daemon_running) g_daemon_running = find_daemon();
    return *g_daemon_running;
}

bool available() {
    return !sandbox_reason() && !crontab_path().empty();
}

// Tests in the same order as available(), so it returns null exactly when that returns true.
// Inside a sandbox the sandbox is named, even if crontab is missing too.
const char* unavailable_reason() {
    if (const char* why = sandbox_reason()) return why;
    if (crontab_path().empty()) return "cron.limit_no_crontab";
    return nullptr;
}

// Each line becomes one entry, blank and comment lines included, because write() replaces the
// whole table and would otherwise lose them.
bool read(std::vector<Entry>& entries, std::string& error) {
    entries.clear();
    error.clear();
    if (const char* why = unavailable_reason()) {
        error = why;
        return false;
    }
    std::string out;
    if (!run_crontab({"-l"}, &out, error)) return false;
    for (std::size_t start = 0; start < out.size();) {
        std::size_t nl = out.find('\n', start);
        std::string line = out.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        entries.push_back(parse_line(line));
        // Ends a text without a final newline. With one, the loop condition ends it, so "a\nb\n"
        // gives two entries and no blank third.
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return true;
}

// Replaces the whole table, so `entries` must hold every line that is to stay. All entries are
// checked before anything is touched: one bad entry refuses the lot and leaves the old table in
// place.
bool write(const std::vector<Entry>& entries, std::string& error) {
    error.clear();
    if (!available()) {
        const char* why = unavailable_reason();
        error = why ? why : "cron.limit_no_crontab";
        return false;
    }
    for (const auto& e : entries) {
        if (const char* problem = validate(e)) {
            error = problem;
            return false;
        }
    }
    // A failed backup does not stop the write.
    std::string ignored;
    (void)backup_now(ignored);
    std::string text;
    for (const auto& e : entries) text += render(e) + "\n";
    // An empty list installs a table of one blank line, so crontab is not handed an empty file.
    if (entries.empty()) text = "\n";

    gchar* tmp_name = nullptr;
    GErrorSlot tmp_error;
    // Only the unique name is needed from here: the descriptor is closed at once and the text is
    // written through the path, which crontab then reads.
    int fd = g_file_open_tmp("orchardsweeper-crontab-XXXXXX", &tmp_name, tmp_error.out());
    if (fd < 0) {
        error = tmp_error && *tmp_error.message() ? tmp_error.message() : "could not create a temporary file";
        return false;
    }
    GChars tmp_path(tmp_name);
    ::close(fd);
    GErrorSlot write_error;
    bool ok =
        g_file_set_contents(tmp_path.get(), text.data(), static_cast<gssize>(text.size()), write_error.out());
    if (!ok)
        error = write_error && *write_error.message() ? write_error.message()
                                                      : "could not write the temporary file";
    else
        ok = run_crontab({tmp_path.get()}, nullptr, error);
    // Removed whether or not crontab accepted it; by now crontab has finished with the file.
    g_unlink(tmp_path.get());
    return ok;
}

std::string backup_dir() {
    std::string dir = config_dir();
    return dir.empty() ? "" : dir + "/crontab-backups";
}

// Saves the table as it is now and keeps the three newest files. `written_path` is filled only
// once the file has been written.
bool backup_now(std::string& written_path) {
    written_path.clear();
    std::string dir = backup_dir();
    if (dir.empty()) return false;
    std::string out, error;
    if (!run_crontab({"-l"}, &out, error)) return false;
    // Taken only after crontab has run, and held while the folder is made, the file written and
    // old backups deleted.
    AsInvokingUser as_user;
    g_mkdir_with_parents(dir.c_str(), 0700);
    // The name is exact to the second, so a second backup within the same second replaces the
    // first.
    std::string path = dir + "/crontab_" + timestamp() + ".txt";
    if (!g_file_set_contents(path.c_str(), out.data(), static_cast<gssize>(out.size()), nullptr))
        return false;
    written_path = path;
    auto names = backup_names();
    // With five names, i = 0 and 1 are deleted and the loop stops at 5 - 2 = 3. With three or
    // fewer it does not start, so the unsigned subtraction cannot wrap.
    for (std::size_t i = 0; names.size() - i > 3; ++i) g_unlink((dir + "/" + names[i]).c_str());
    return true;
}

// Newest first, the reverse of the sorted names.
std::vector<std::string> backups() {
    auto names = backup_names();
    std::vector<std::string> out;
    for (auto it = names.rbegin(); it != names.rend(); ++it) out.push_back(backup_dir() + "/" + *it);
    return out;
}

std::string latest_backup() {
    auto names = backup_names();
    return names.empty() ? "" : backup_dir() + "/" + names.back();
}

// Installs a backup by parsing it and passing the entries to write(), so a file with an invalid
// line is refused as a whole.
bool restore_backup(const std::string& path, std::string& error) {
    error.clear();
    gchar* data = nullptr;
    gsize length = 0;
    bool loaded = false;
    {
        AsInvokingUser as_user;  // a backup is the user's file: never read one of root's through a link
        loaded = !path.empty() && g_file_get_contents(path.c_str(), &data, &length, nullptr);
    }
    if (!loaded) {
        error = "cron.err_no_backup";
        return false;
    }
    // Frees the buffer on return. The text is copied by its length, so a zero byte does not cut it
    // short.
    GChars owner(data);
    std::string content(data, length);
    // Must come after the file is in memory, because pruning may delete the very backup being
    // restored: with three on disk, a new one pushes out the oldest. The copy made here is what
    // allows the restore to be undone.
    std::string ignored;
    (void)backup_now(ignored);
    std::vector<Entry> entries;
    for (std::size_t start = 0; start < content.size();) {
        std::size_t nl = content.find('\n', start);
        if (nl == std::string::npos) {
            entries.push_back(parse_line(content.substr(start)));
            break;
        }
        entries.push_back(parse_line(content.substr(start, nl - start)));
        start = nl + 1;
    }
    return write(entries, error);
}

}  // namespace cron

namespace cron_testing {
// Makes the next call look for crontab and the daemon again, so a test can change what is found.
// Without ORCHARD_TEST_HOOKS it does nothing.
void reset_cache() {
#ifdef ORCHARD_TEST_HOOKS
    std::lock_guard<std::mutex> lock(cron::g_cache_mutex);
    cron::g_crontab_path.reset();
    cron::g_daemon_running.reset();
#endif
}
}  // namespace cron_testing
