// The translation service: compiled-in texts in 44 languages, looked up by key.
#pragma once

#include <string>
#include <vector>

struct LanguageInfo {
    std::string code;
    std::string native_name;
    bool rtl = false;
};

class I18n {
  public:
    struct NumberFormat {
        const char* decimal;
        const char* group;  // empty: no grouping
    };

    // Built on the first call with the system language already chosen, so tr() works before any
    // set_language.
    static I18n& instance();

    void set_language(const std::string& code);
    // May be "auto" or a code that has no table; effective_language() gives the one really shown.
    const std::string& language() const { return m_setting; }
    const std::string& effective_language() const { return m_code; }
    bool is_rtl() const { return m_rtl; }

    // Reads the current language at each call, so a text fetched earlier stays in the old language
    // until it is fetched again.
    const char* tr(const char* key) const;
    std::string trf(const char* key, ...) const;
    // If the text shows the number, pass it once more after n.
    std::string trf_n(const char* key_one, const char* key, long long n, ...) const;

    std::vector<LanguageInfo> available() const;
    static std::string detect_system_language();
    NumberFormat number_format() const;
    const char* date_format() const;
    const char* ui_font_family() const { return "sans-serif"; }
    const char* mono_font_family() const { return "monospace"; }

  private:
    I18n();
    std::string m_setting = "auto";
    std::string m_code = "en";
    bool m_rtl = false;
    int m_lang_index = 0;
};

// Shorthands used throughout the program.
inline const char* tr(const char* key) {
    return I18n::instance().tr(key);
}

// The arguments end up in C varargs, so pass numbers and const char*, not std::string, in the
// types the format names.
template <class... Args>
std::string trf(const char* key, Args... args) {
    return I18n::instance().trf(key, args...);
}

template <class... Args>
std::string trf_n(const char* key_one, const char* key, long long n, Args... args) {
    return I18n::instance().trf_n(key_one, key, n, args...);
}
