/*
 * Turns numbers and times into short texts for the current language. Sizes, counts and seconds are
 * first printed plainly, then localize_number() puts in the separators of the language, and
 * with_unit() adds a unit where there is one. Ages are looked up in kAges, dates follow the format
 * I18n supplies, and ordinals are chosen by language code. Apart from the texts passed through
 * tr() and trf(), the rules for all this are in the tables and branches here.
 */
#include "core/format.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "core/i18n.h"

namespace fmt {
namespace {

constexpr const char* UNITS[] = {"B", "KB", "MB", "GB", "TB", "PB"};

// Languages whose ordinals are the bare digits. A language that has no rule in ordinal() and is
// missing here gets a dot.
constexpr std::string_view kNoDot[] = {"ar", "he", "fa", "ur", "hi", "bn", "ne", "th", "vi", "id", "ms",
                                       "sw", "tl", "el", "es", "pt", "fr", "it", "ro", "nl", "en"};

struct AgeRow {
    // Upper limit of the age in seconds, itself excluded. The rows must ascend, because relative()
    // takes the first that fits.
    double below;
    double unit;
    const char* key;
};
// Each limit is more than half of the next unit, so rounding never gives 0: 2700 s is too much for
// the minutes row, and 2700 / 3600 = 0.75 becomes 1 h. INFINITY catches whatever is left.
constexpr AgeRow kAges[] = {
    {2700, 60, "%s min ago"},      {79200, 3600, "%s h ago"},        {518400, 86400, "%s d ago"},
    {2419200, 604800, "%s w ago"}, {28927800, 2629800, "%s mo ago"}, {INFINITY, 31557600, "%s y ago"},
};

// Sizes pass `group` false: their integer part is below 1024 (1023 B, not 1,023 B).
std::string localize_number(const std::string& plain, bool group = true) {
    I18n::NumberFormat nf = I18n::instance().number_format();
    // Either sign is accepted, since snprintf() writes the decimal sign of the C locale in force.
    std::size_t sep = plain.find_first_of(".,");
    std::string digits = plain.substr(0, sep);
    std::string fraction = sep == std::string::npos ? "" : plain.substr(sep + 1);
    std::string out;
    if (group && *nf.group && digits.size() > 3) {
        // The first group takes what is left over from threes: 1234567 has 7 digits, so "1" comes
        // first, then "234" and "567".
        std::size_t first = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
        out = digits.substr(0, first);
        for (std::size_t i = first; i < digits.size(); i += 3) {
            out += nf.group;
            out += digits.substr(i, 3);
        }
    } else {
        out = digits;
    }
    if (!fraction.empty()) {
        out += nf.decimal;
        out += fraction;
    }
    return out;
}

// In a right-to-left line the bidirectional layout would put a Latin unit before its number
// ("KB 148"); a first-strong isolate keeps number and unit together in their own order.
std::string with_unit(const std::string& number, const std::string& unit) {
    std::string text = number + " " + unit;
    if (!I18n::instance().is_rtl()) return text;
    return "\xE2\x81\xA8" + text + "\xE2\x81\xA9";  // U+2068 FSI ... U+2069 PDI
}

std::string bytes_with(std::int64_t n, int max_decimals) {
    double v = n < 0 ? 0.0 : static_cast<double>(n);
    std::size_t unit = 0;
    // Index 5 is the last unit, so larger values stay in PB instead of running past the table.
    while (v >= 1024 && unit < 5) {
        v /= 1024;
        ++unit;
    }
    // B and KB are shown whole. 1610612736 bytes are 1.5 GB, printed as 1.50 by bytes() and 1.5 by
    // bytes_short() before the separator is localized.
    int decimals = unit <= 1 ? 0 : max_decimals;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return with_unit(localize_number(buf, false), UNITS[unit]);
}

}  // namespace

std::string bytes(std::int64_t n) {
    return bytes_with(n, 2);
}
std::string bytes_short(std::int64_t n) {
    return bytes_with(n, 1);
}

std::string count(long long n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld", n);
    // The sign must come off first, because localize_number() counts characters: "-123" would pass
    // for four digits and get a separator after the minus.
    if (buf[0] == '-') return "-" + localize_number(buf + 1);
    return localize_number(buf);
}

std::string files(long long n) {
    if (n == 1) return tr("1 file");
    return trf("%s files", count(n).c_str());
}

std::string seconds(double s) {
    if (s < 0) s = 0;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", s);
    return with_unit(localize_number(buf, false), tr("s"));
}

std::string relative(std::int64_t t) {
    if (t == 0) return {};
    std::int64_t d = static_cast<std::int64_t>(std::time(nullptr)) - t;
    // A time in the future gives a negative difference and also ends here.
    if (d <= 44) return tr("just now");
    double df = static_cast<double>(d);
    for (const auto& row : kAges) {
        if (df < row.below) {
            // Rounds to the nearest unit: 5400 s fall in the hours row, 5400 / 3600 = 1.5, shown
            // as 2 h.
            long long n = std::llround(df / row.unit);
            return trf(row.key, count(n).c_str());
        }
    }
    return {};
}

std::string date(std::int64_t t) {
    if (t == 0) return {};
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm local{};
    if (!localtime_r(&tt, &local)) return {};
    char buf[64];
    // strftime() returns 0 when the text does not fit in the buffer, and the result is then empty.
    std::size_t n = std::strftime(buf, sizeof buf, I18n::instance().date_format(), &local);
    return std::string(buf, n);
}

std::string ordinal(long long n) {
    std::string digits = std::to_string(n);
    const std::string& code = I18n::instance().effective_language();
    if (code == "en") {
        long long last_two = (n < 0 ? -n : n) % 100;
        long long last = last_two % 10;
        const char* suffix = "th";
        // 11, 12 and 13 keep "th" whatever their last digit: 111 gives 111th, while 121 gives
        // 121st.
        if (last_two < 11 || last_two > 13) {
            if (last == 1) suffix = "st";
            if (last == 2) suffix = "nd";
            if (last == 3) suffix = "rd";
        }
        return digits + suffix;
    }
    if (code == "ja" || code == "zh" || code == "zh_TW") return digits + "\xE6\x97\xA5";
    if (code == "ko") return digits + "\xEC\x9D\xBC";
    for (auto nd : kNoDot)
        if (code == nd) return digits;
    return digits + ".";
}

}  // namespace fmt
