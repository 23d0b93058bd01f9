/*
 * Serves translated text and the number and date formats of the current language from the tables
 * in i18n_data.h. set_language turns a setting into a table row and stores its index and code; tr
 * and the two format lookups read those, so a change of language shows only in later calls. trf
 * and trf_n fetch their format through tr and then fill in the arguments.
 */
#include "i18n.h"

#include <glib.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "i18n_data.h"

namespace {

constexpr const char* NARROW_NBSP = "\xE2\x80\xAF";

struct NumberRow {
    const char* code;
    I18n::NumberFormat format;
};
constexpr NumberRow kNumberFormats[] = {
    {"de", {",", "."}}, {"en", {".", ","}},         {"fr", {",", NARROW_NBSP}},
    {"es", {",", "."}}, {"it", {",", "."}},         {"pt", {",", ""}},
    {"nl", {",", "."}}, {"pl", {",", NARROW_NBSP}}, {"cs", {",", NARROW_NBSP}},
    {"hu", {",", "."}}, {"ro", {",", "."}},         {"sv", {",", NARROW_NBSP}},
    {"da", {",", "."}}, {"fi", {",", NARROW_NBSP}}, {"el", {",", "."}},
    {"tr", {",", "."}}, {"ru", {",", NARROW_NBSP}}, {"ja", {".", ","}},
    {"zh", {".", ","}}, {"ko", {".", ","}},         {"ar", {".", ","}},
    {"he", {".", ","}},
};

// A row with fewer than seven codes leaves the remaining pointers null, so date_format tests each
// one before comparing.
struct DateRow {
    const char* codes[7];
    const char* pattern;
};
constexpr DateRow kDateFormats[] = {
    {{"de", "pl", "cs", "ro", "fi", "ru"}, "%d.%m.%y"},
    {{"en"}, "%m/%d/%y"},
    {{"fr", "es", "it", "pt", "el", "he", "ar"}, "%d/%m/%y"},
    {{"nl", "da", "tr"}, "%d-%m-%y"},
    {{"hu", "sv"}, "%y-%m-%d"},
    {{"ja", "zh", "ko"}, "%y/%m/%d"},
};

int lang_row(std::string_view code) {
    for (std::size_t i = 0; i < i18n_data::LANG_COUNT; ++i)
        if (code == i18n_data::LANGS[i].code) return static_cast<int>(i);
    return -1;
}

}  // namespace

I18n::I18n() {
    set_language("auto");
}

I18n& I18n::instance() {
    static I18n service;
    return service;
}

// m_setting keeps what was asked for, while m_code and m_lang_index hold what it resolved to: an
// unknown "xx" leaves m_setting at "xx" and m_code at "en".
void I18n::set_language(const std::string& code) {
    m_setting = code.empty() ? "auto" : code;
    std::string resolved = m_setting == "auto" ? detect_system_language() : m_setting;
    int row = lang_row(resolved);
    // LANGS must contain "en", because the row indexes the table below without another check.
    if (row < 0) row = lang_row("en");
    m_lang_index = row;
    m_code = i18n_data::LANGS[row].code;
    m_rtl = i18n_data::LANGS[row].rtl;
}

const char* I18n::tr(const char* key) const {
    if (!key || !*key) return key;
    const char* const* begin = i18n_data::KEYS;
    const char* const* end = begin + i18n_data::KEY_COUNT;
    // The binary search needs KEYS sorted in strcmp's byte order, and each language's values in
    // the same order as KEYS.
    const char* const* it =
        std::lower_bound(begin, end, key, [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
    if (it == end || std::strcmp(*it, key) != 0) return key;
    return i18n_data::LANGS[m_lang_index].values[it - begin];
}

std::string I18n::trf(const char* key, ...) const {
    const char* format = tr(key);
    va_list args;
    va_start(args, key);
    // Formatting uses up a va_list, so the measuring pass runs on a copy and args stays fresh for
    // the second pass.
    va_list measure;
    va_copy(measure, args);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int len = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string out;
    if (len < 0) {
        out = format;
    } else {
        out.resize(static_cast<std::size_t>(len) + 1);
        std::vsnprintf(out.data(), out.size(), format, args);
        out.resize(static_cast<std::size_t>(len));
    }
#pragma GCC diagnostic pop
    va_end(args);
    return out;
}

// n only picks the text: 1 takes key_one, 0 or 5 takes key. It is not among the formatted
// arguments, so a caller whose text shows the count passes it again after n.
std::string I18n::trf_n(const char* key_one, const char* key, long long n, ...) const {
    const char* format = tr(n == 1 ? key_one : key);
    char buffer[1024];
    va_list args;
    va_start(args, n);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int len = std::vsnprintf(buffer, sizeof buffer, format, args);
#pragma GCC diagnostic pop
    va_end(args);
    if (len < 0) return format;
    return buffer;
}

std::vector<LanguageInfo> I18n::available() const {
    std::vector<LanguageInfo> out;
    for (const auto& row : i18n_data::LANGS) out.push_back({row.code, row.native_name, row.rtl});
    return out;
}

// Goes through the user's languages in order of preference: "de_AT.UTF-8" is tried as "de_AT",
// then as "de", before the next name gets its turn.
std::string I18n::detect_system_language() {
    for (const char* const* name = g_get_language_names(); name && *name; ++name) {
        std::string n = *name;
        if (n.empty() || n == "C") continue;
        n = n.substr(0, n.find('.'));
        n = n.substr(0, n.find('@'));
        if (lang_row(n) >= 0) return n;
        std::size_t underscore = n.find('_');
        if (underscore != std::string::npos && lang_row(n.substr(0, underscore)) >= 0)
            return n.substr(0, underscore);
    }
    return "en";
}

I18n::NumberFormat I18n::number_format() const {
    for (const auto& row : kNumberFormats)
        if (m_code == row.code) return row.format;
    return {".", ","};
}

const char* I18n::date_format() const {
    for (const auto& row : kDateFormats)
        for (const char* code : row.codes)
            if (code && m_code == code) return row.pattern;
    return "%m/%d/%y";
}
