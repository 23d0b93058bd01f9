/*
 * Turns text keys into the wording of the current language and supplies the number separators and
 * date pattern to go with it. set_language resolves the choice, or the system locale for "auto",
 * to a row of the LANGS table and stores row number, code and direction together. tr() finds a key
 * by binary search and reads the same position in that row's values, and trf and trf_n format what
 * tr() returns. Separators and date pattern are looked up by the stored code, so they follow each
 * switch of language.
 */
#include "core/i18n.h"

#include <glib.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/i18n_data.h"

namespace {

// The number 1234 grouped with it has 5 characters but 7 bytes, so column widths must not be
// counted in bytes.
constexpr const char* NARROW_NBSP = "\xE2\x80\xAF";

constexpr const char* NBSP = "\xC2\xA0";

// Separators and short date pattern of each language, with Latin digits. Every language in the
// tables has a row; the day/month/year order is the one its readers expect.
struct FormatRow {
    const char* code;
    I18n::NumberFormat number;
    const char* date;
};
constexpr FormatRow kFormats[] = {
    {"ar", {".", ","}, "%d/%m/%y"},         {"bg", {",", NBSP}, "%d.%m.%y"},
    {"bn", {".", ","}, "%d/%m/%y"},         {"ca", {",", "."}, "%d/%m/%y"},
    {"cs", {",", NARROW_NBSP}, "%d.%m.%y"}, {"da", {",", "."}, "%d-%m-%y"},
    {"de", {",", "."}, "%d.%m.%y"},         {"el", {",", "."}, "%d/%m/%y"},
    {"en", {".", ","}, "%m/%d/%y"},         {"es", {",", "."}, "%d/%m/%y"},
    {"fa", {".", ","}, "%y/%m/%d"},         {"fi", {",", NARROW_NBSP}, "%d.%m.%y"},
    {"fr", {",", NARROW_NBSP}, "%d/%m/%y"}, {"he", {".", ","}, "%d/%m/%y"},
    {"hi", {".", ","}, "%d/%m/%y"},         {"hr", {",", "."}, "%d.%m.%y."},
    {"hu", {",", "."}, "%y-%m-%d"},         {"id", {",", "."}, "%d/%m/%y"},
    {"it", {",", "."}, "%d/%m/%y"},         {"ja", {".", ","}, "%y/%m/%d"},
    {"ko", {".", ","}, "%y/%m/%d"},         {"lt", {",", NBSP}, "%Y-%m-%d"},
    {"lv", {",", NBSP}, "%d.%m.%y"},        {"ms", {".", ","}, "%d/%m/%y"},
    {"nb", {",", NBSP}, "%d.%m.%y"},        {"ne", {".", ","}, "%y/%m/%d"},
    {"nl", {",", "."}, "%d-%m-%y"},         {"pl", {",", NARROW_NBSP}, "%d.%m.%y"},
    {"pt", {",", ""}, "%d/%m/%y"},          {"ro", {",", "."}, "%d.%m.%y"},
    {"ru", {",", NARROW_NBSP}, "%d.%m.%y"}, {"sk", {",", NBSP}, "%d.%m.%y"},
    {"sl", {",", "."}, "%d.%m.%y"},         {"sr", {",", "."}, "%d.%m.%y."},
    {"sv", {",", NARROW_NBSP}, "%y-%m-%d"}, {"sw", {".", ","}, "%d/%m/%y"},
    {"th", {".", ","}, "%d/%m/%y"},         {"tl", {".", ","}, "%m/%d/%y"},
    {"tr", {",", "."}, "%d-%m-%y"},         {"uk", {",", NBSP}, "%d.%m.%y"},
    {"ur", {".", ","}, "%d/%m/%y"},         {"vi", {",", "."}, "%d/%m/%y"},
    {"zh", {".", ","}, "%y/%m/%d"},         {"zh_TW", {".", ","}, "%y/%m/%d"},
};

const FormatRow& format_row(std::string_view code) {
    for (const auto& row : kFormats)
        if (code == row.code) return row;
    // Met only when a language is added to LANGS without a row above, as m_code is always taken
    // from LANGS.
    static constexpr FormatRow kEnglish{"en", {".", ","}, "%m/%d/%y"};
    return kEnglish;
}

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

// m_setting keeps what was asked for even if no such language exists: after "xx" it is "xx", while
// code, direction and row are those of English. Only detection cuts off a region, so a code given
// here has to match a row exactly.
void I18n::set_language(const std::string& code) {
    m_setting = code.empty() ? "auto" : code;
    std::string resolved = m_setting == "auto" ? detect_system_language() : m_setting;
    int row = lang_row(resolved);
    if (row < 0) row = lang_row("en");
    m_lang_index = row;
    m_code = i18n_data::LANGS[row].code;
    m_rtl = i18n_data::LANGS[row].rtl;
}

// Returns a table text, which lasts for the whole run, or the caller's own pointer if the key is
// null, empty or unknown. Nothing is to be freed.
const char* I18n::tr(const char* key) const {
    if (!key || !*key) return key;
    const char* const* begin = i18n_data::KEYS;
    const char* const* end = begin + i18n_data::KEY_COUNT;
    const char* const* it =
        std::lower_bound(begin, end, key, [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
    // lower_bound stops at the first key not below the one sought, which may be its neighbour or
    // the end.
    if (it == end || std::strcmp(*it, key) != 0) return key;
    return i18n_data::LANGS[m_lang_index].values[it - begin];
}

std::string I18n::trf(const char* key, ...) const {
    const char* format = tr(key);
    va_list args;
    va_start(args, key);
    // The measuring pass uses up its argument list, and the second pass needs the arguments from
    // the start again.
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
        // One byte more for the terminator vsnprintf writes: a text of 3 bytes gets 4, then
        // shrinks back to 3.
        out.resize(static_cast<std::size_t>(len) + 1);
        std::vsnprintf(out.data(), out.size(), format, args);
        out.resize(static_cast<std::size_t>(len));
    }
#pragma GCC diagnostic pop
    va_end(args);
    return out;
}

// Only n == 1 takes key_one; 0, 2 and 21 take key. The argument list starts after n, so n itself
// never reaches the format.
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

std::string I18n::detect_system_language() {
    for (const char* const* name = g_get_language_names(); name && *name; ++name) {
        std::string n = *name;
        if (n.empty() || n == "C") continue;
        // "de_AT.UTF-8" becomes "de_AT"; the second cut serves names without a charset, such as
        // "sr@latin".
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
    return format_row(m_code).number;
}

const char* I18n::date_format() const {
    return format_row(m_code).date;
}
