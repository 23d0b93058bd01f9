/*
 * Checks the translation tables and the lookup object that serves them. The table tests walk
 * i18n_data directly and compare each language's values with the English ones at the same index,
 * so an index has to mean the same key in every row. The runtime tests go through
 * I18n::instance(), one shared object that keeps its language between tests, so a test that
 * depends on a language sets it first. One table test also reads the program's own sources to see
 * which keys are used.
 */
#include "core/i18n.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "core/i18n_data.h"
#include "test_paths.h"
#include "test_support.h"

namespace {

using testing_support::EnvGuard;

// The printf conversions of a text in order, e.g. "%s%d". "%%" is not a conversion.
std::string conversions(const char* text) {
    // Flags, width, precision and length stay in the result, so "%5.1f of %d%%" gives "%5.1f%d"
    // and a changed precision shows up as a difference.
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p != '%') continue;
        // Both percent signs are stepped over; otherwise the second one would start a conversion
        // and "100%%d" would yield "%d".
        if (p[1] == '%') {
            ++p;
            continue;
        }
        // strchr also finds the terminating zero of its set, so the scan tests *q first; without
        // that it would run past the end of the text.
        const char* q = p + 1;
        while (*q && std::strchr("-+ #0'123456789.*lhzjt", *q)) ++q;
        // The conversion letter is included if there is one. A text that ends too early gives what
        // is there: "50%" yields "%".
        out.append(p, q + (*q ? 1 : 0));
        // p is left on the last character consumed, because the loop adds one. At the end of the
        // text that is q - 1, so the loop lands on the terminator and not behind it.
        p = *q ? q : q - 1;
    }
    return out;
}

// Underscores that mark a mnemonic: one before a letter, not a doubled one.
int mnemonics(const char* text) {
    // "_File" counts 1. "a__b" counts 0, since the first underscore is followed by one and the
    // second is preceded by one. An underscore before a space or at the end does not count either.
    int n = 0;
    for (const char* p = text; *p; ++p)
        if (*p == '_' && p[1] && p[1] != '_' && p[1] != ' ' && (p == text || p[-1] != '_')) ++n;
    return n;
}

// The result runs parallel to KEYS. It is nullptr when no row has the code "en".
const char* const* english() {
    for (const auto& l : i18n_data::LANGS)
        if (std::strcmp(l.code, "en") == 0) return l.values;
    return nullptr;
}

TEST(I18nTables, KeysAreSortedAndUnique) {
    // Strictly less between neighbours proves both properties at once: equal keys would be
    // neighbours in a sorted table and compare as 0.
    for (std::size_t i = 1; i < i18n_data::KEY_COUNT; ++i)
        EXPECT_LT(std::strcmp(i18n_data::KEYS[i - 1], i18n_data::KEYS[i]), 0) << i18n_data::KEYS[i];
}

TEST(I18nTables, EveryLanguageHasEveryValueWithTheEnglishConversions) {
    const char* const* en = english();
    ASSERT_NE(en, nullptr);
    for (const auto& lang : i18n_data::LANGS) {
        SCOPED_TRACE(lang.code);
        for (std::size_t i = 0; i < i18n_data::KEY_COUNT; ++i) {
            const char* v = lang.values[i];
            // This has to be an ASSERT, since the checks below read through v. It ends the whole
            // test, so later keys and languages are not looked at after a null.
            ASSERT_NE(v, nullptr) << i18n_data::KEYS[i];
            EXPECT_GT(std::strlen(v), 0u) << i18n_data::KEYS[i];
            // The order matters as well as the set, because printf arguments are matched by
            // position: "%d%s" in place of "%s%d" would read a number as a pointer.
            EXPECT_EQ(conversions(v), conversions(en[i])) << i18n_data::KEYS[i] << ": " << v;
            // A translation may put its mnemonic on another letter but may not lose it or gain a
            // second one.
            EXPECT_EQ(mnemonics(v), mnemonics(en[i])) << i18n_data::KEYS[i] << ": " << v;
        }
    }
}

// Longer texts that may rightly read the same as English in a language, with the reason.
struct SameAsEnglish {
    // A language code, or "*" for every language.
    const char* code;
    const char* key;
    const char* why;
};
constexpr SameAsEnglish kSameAsEnglish[] = {
    {"de", "about.version", "\"Version\" and \"Build\" are the German words too"},
};

bool allowed_same(const char* code, const char* key) {
    for (const auto& a : kSameAsEnglish)
        if ((std::strcmp(a.code, "*") == 0 || std::strcmp(a.code, code) == 0) && std::strcmp(a.key, key) == 0)
            return true;
    return false;
}

int words(const char* text) {
    // Counts the steps from a gap into a word, so leading blanks and runs of blanks add nothing: "
    // a  b" gives 2. A script written without spaces would count as one word, which is why the
    // caller measures the English text.
    int n = 0;
    bool in_word = false;
    for (const char* p = text; *p; ++p) {
        bool space = *p == ' ' || *p == '\n' || *p == '\t';
        if (!space && !in_word) ++n;
        in_word = !space;
    }
    return n;
}

TEST(I18nTables, LongerTextsAreTranslated) {
    const char* const* en = english();
    for (const auto& lang : i18n_data::LANGS) {
        if (std::strcmp(lang.code, "en") == 0) continue;
        for (std::size_t i = 0; i < i18n_data::KEY_COUNT; ++i) {
            // Up to three words may coincide with English by chance or as a loan word; checking
            // starts at four.
            if (words(en[i]) <= 3 || allowed_same(lang.code, i18n_data::KEYS[i])) continue;
            EXPECT_STRNE(lang.values[i], en[i]) << lang.code << " " << i18n_data::KEYS[i];
        }
    }
}

// English texts quote the English way (“Undo”), not the German or French way.
TEST(I18nTables, EnglishUsesEnglishQuotationMarks) {
    const char* const* en = english();
    for (std::size_t i = 0; i < i18n_data::KEY_COUNT; ++i) {
        std::string v = en[i];
        // These are the low opening quotes and the angle quotes, searched for as byte sequences in
        // the text.
        for (const char* mark : {"\u201E", "\u201A", "\u00AB", "\u00BB"})
            EXPECT_EQ(v.find(mark), std::string::npos) << i18n_data::KEYS[i] << ": " << v;
    }
}

// Numbers that are not counts, or counts that can never be one, with the reason.
constexpr SameAsEnglish kNeverOne[] = {
    {"*", "licenses.others", "the number of further bundled components is fixed and well above one"},
    {"*", "cron.err_line", "a line number, not a count"},
};

bool has_key(const std::string& key) {
    for (std::size_t i = 0; i < i18n_data::KEY_COUNT; ++i)
        if (key == i18n_data::KEYS[i]) return true;
    return false;
}

// A text that shows a count ("%d entries") needs its singular ("1 entry"), and the program must use it.
TEST(I18nTables, EveryCountHasASingularThatTheProgramUses) {
    // All sources are joined into one string, so a key counts as used wherever it stands. The
    // table's own file is left out, since being listed there is not a use.
    std::string sources;
    for (const auto& file :
         std::filesystem::recursive_directory_iterator(std::string(test_paths::SOURCE_DIR) + "/src")) {
        if (file.path().extension() != ".cpp" || file.path().filename() == "i18n_data.cpp") continue;
        std::ifstream in(file.path());
        std::stringstream text;
        text << in.rdbuf();
        sources += text.str();
    }
    // With nothing read, no counted key would be found below and the check of the singulars would
    // pass without testing anything.
    ASSERT_FALSE(sources.empty());
    const char* const* en = english();
    for (std::size_t i = 0; i < i18n_data::KEY_COUNT; ++i) {
        std::string key = i18n_data::KEYS[i];
        bool never_one = false;
        for (const auto& n : kNeverOne) never_one = never_one || key == n.key;
        // The length test keeps size() - 4 from wrapping around and leaves at least one character
        // before the suffix: "files_one" belongs to "files".
        if (key.size() > 4 && key.compare(key.size() - 4, 4, "_one") == 0) {
            std::string counted = key.substr(0, key.size() - 4);
            // The quotation marks are part of the search, so "files" is not found inside
            // "files_one". A key assembled at run time is not seen.
            if (sources.find("\"" + counted + "\"") != std::string::npos) {
                EXPECT_NE(sources.find("\"" + key + "\""), std::string::npos)
                    << counted << " is used without " << key;
            }
            continue;
        }
        // Only a plain %d marks a count; "%ld" or "%5d" does not contain that sequence.
        if (conversions(en[i]).find("%d") == std::string::npos || never_one) continue;
        EXPECT_TRUE(has_key(key + "_one")) << key << ": \"" << en[i] << "\" has no singular";
    }
}

TEST(I18nTables, LanguageRowsAreUniqueWithFourRightToLeft) {
    std::set<std::string> codes, rtl;
    for (const auto& lang : i18n_data::LANGS) {
        codes.insert(lang.code);
        if (lang.rtl) rtl.insert(lang.code);
    }
    // The set drops repeated codes, so a duplicate row makes it smaller than LANG_COUNT.
    EXPECT_EQ(codes.size(), i18n_data::LANG_COUNT);
    EXPECT_EQ(rtl, (std::set<std::string>{"ar", "fa", "he", "ur"}));
}

TEST(I18n, UnknownAndEmptyKeysComeBackUnchanged) {
    I18n& i = I18n::instance();
    i.set_language("en");
    const char* unknown = "no.such.key";
    // Compares pointers, not texts: an unknown key must come back as the very same pointer. The
    // empty key below is compared by content, since two "" literals need not share an address.
    EXPECT_EQ(i.tr(unknown), unknown);
    EXPECT_STREQ(i.tr(""), "");
    EXPECT_EQ(i.tr(nullptr), nullptr);
    EXPECT_STREQ(i.tr("Cancel"), "Cancel");
}

TEST(I18n, AutoFollowsTheLocaleVariables) {
    struct Case {
        const char *lang, *want;
    } cases[] = {
        {"pt_BR.UTF-8", "pt"}, {"sr_RS.UTF-8@latin", "sr"}, {"zh_CN.UTF-8", "zh"}, {"zh_TW.UTF-8", "zh_TW"},
        {"de_AT", "de"},       {"C.UTF-8", "en"},           {"xx_YY.UTF-8", "en"}};
    // These three take precedence over LANG, so they must be out of the way for LANG to decide.
    EnvGuard language("LANGUAGE", std::nullopt);
    EnvGuard all("LC_ALL", std::nullopt);
    EnvGuard messages("LC_MESSAGES", std::nullopt);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        EnvGuard lang("LANG", c.lang);
        EXPECT_EQ(I18n::detect_system_language(), c.want);
    }
}

TEST(I18n, LanguageVariableListIsSearchedInOrder) {
    EnvGuard all("LC_ALL", std::nullopt);
    EnvGuard lang("LANG", "de_DE.UTF-8");
    // "xx" has no table and is passed over, "fr_CA" is reduced to "fr", and "de" is never reached.
    // LANG says German too, so "fr" can only come from this list.
    EnvGuard language("LANGUAGE", "xx:fr_CA:de");
    EXPECT_EQ(I18n::detect_system_language(), "fr");
}

TEST(I18n, UnknownSettingIsKeptButEnglishIsUsed) {
    I18n& i = I18n::instance();
    i.set_language("xx");
    EXPECT_EQ(i.language(), "xx");
    EXPECT_EQ(i.effective_language(), "en");
    i.set_language("");
    EXPECT_EQ(i.language(), "auto");
}

TEST(I18n, RightToLeftLanguages) {
    I18n& i = I18n::instance();
    for (const char* code : {"he", "ar", "fa", "ur"}) {
        i.set_language(code);
        EXPECT_TRUE(i.is_rtl()) << code;
    }
    // Switching back shows that the direction follows the current language and does not stick.
    i.set_language("de");
    EXPECT_FALSE(i.is_rtl());
}

TEST(I18n, PluralPicksTheSingularOnlyForOne) {
    I18n& i = I18n::instance();
    i.set_language("en");
    // Keys missing from the table format as themselves, which makes the choice visible.
    EXPECT_EQ(i.trf_n("one %d", "many %d", 1, 1), "one 1");
    // The third argument only picks the text; the number shown is a format argument of its own, so
    // the count is passed twice. Zero takes the plural.
    EXPECT_EQ(i.trf_n("one %d", "many %d", 0, 0), "many 0");
    EXPECT_EQ(i.trf_n("one %d", "many %d", 2, 2), "many 2");
    std::string big(2000, 'x');
    // trf_n cuts its result at 1023 bytes, while trf keeps everything: 1 + 5 + 2000 = 2006.
    EXPECT_EQ(i.trf_n("%s", "%s", 5, big.c_str()).size(), 1023u);
    EXPECT_EQ(i.trf("%s and %s", "a", big.c_str()).size(), 2006u);
}

TEST(I18n, NumberAndDateFormatsPerLanguage) {
    I18n& i = I18n::instance();
    struct Case {
        // The separators are strings because some take several bytes in UTF-8 and one is empty,
        // for a language that does not group digits.
        const char *code, *decimal, *group, *date;
    } cases[] = {{"de", ",", ".", "%d.%m.%y"},
                 {"en", ".", ",", "%m/%d/%y"},
                 {"pt", ",", "", "%d/%m/%y"},
                 {"fr", ",", "\xE2\x80\xAF", "%d/%m/%y"},
                 {"bg", ",", "\xC2\xA0", "%d.%m.%y"},
                 {"zh_TW", ".", ",", "%y/%m/%d"},
                 {"sv", ",", "\xE2\x80\xAF", "%y-%m-%d"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        i.set_language(c.code);
        EXPECT_STREQ(i.number_format().decimal, c.decimal);
        EXPECT_STREQ(i.number_format().group, c.group);
        EXPECT_STREQ(i.date_format(), c.date);
    }
}

}  // namespace
