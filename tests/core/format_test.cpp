/*
 * Pins the text produced for sizes, counts, durations, ages, dates and ordinals in the supported
 * languages. The language is a process-wide setting, so a test selects it through use() before
 * formatting and before calling tr(). Most tests walk a table of inputs and exact strings; the one
 * for all languages instead walks the list the program offers and looks up the expected row.
 */
#include "core/format.h"

#include <gtest/gtest.h>

#include <ctime>

#include "core/i18n.h"

namespace {

void use(const char* code) {
    I18n::instance().set_language(code);
}

// Units step by 1024, and 64-bit values are needed because the largest case reaches 2 to the power
// of 61.
constexpr std::int64_t KB = 1024, MB = KB * 1024, GB = MB * 1024;

TEST(Format, Bytes) {
    // KB is rounded to whole numbers, so 1536 bytes, or 1.5 KB, reads "2 KB", while the MB and PB
    // rows keep two decimals. Negative sizes become zero. PB is the last unit: 2048 PB isn't
    // carried further.
    struct Case {
        const char* lang;
        std::int64_t n;
        const char* want;
    } cases[] = {
        {"en", 0, "0 B"},
        {"en", 999, "999 B"},
        {"en", 1023, "1023 B"},
        {"en", 1024, "1 KB"},
        {"en", 1536, "2 KB"},
        {"en", MB + MB / 2, "1.50 MB"},
        {"de", MB + MB / 2, "1,50 MB"},
        {"en", -5, "0 B"},
        {"en", 1023 * KB, "1023 KB"},
        {"en", 2048 * GB * 1024 * 1024, "2048.00 PB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        use(c.lang);
        EXPECT_EQ(fmt::bytes(c.n), c.want);
    }
    use("en");
    EXPECT_EQ(fmt::bytes_short(GB + GB / 2), "1.5 GB");
}

// In a right-to-left line the bidirectional algorithm moves a Latin unit to the left of its
// number ("KB 148"); each figure with its unit is isolated so it reads as one "148 KB".
TEST(Format, RightToLeftFiguresKeepTheirUnitAfterTheNumber) {
    // UTF-8 for the first-strong isolate U+2068 and the pop directional isolate U+2069.
    const std::string fsi = "\xE2\x81\xA8", pdi = "\xE2\x81\xA9";
    for (const char* code : {"ar", "he", "fa", "ur"}) {
        SCOPED_TRACE(code);
        use(code);
        // Taken from the language because the four don't have to share one decimal sign.
        std::string dot = I18n::instance().number_format().decimal;
        EXPECT_EQ(fmt::bytes(148 * KB), fsi + "148 KB" + pdi);
        EXPECT_EQ(fmt::bytes(MB + MB / 2), fsi + "1" + dot + "50 MB" + pdi);
        EXPECT_EQ(fmt::bytes_short(0), fsi + "0 B" + pdi);
        EXPECT_EQ(fmt::seconds(2.5), fsi + "2" + dot + "5 " + tr("s") + pdi);
        // Inside a sentence the figure stays whole: one isolate, the sentence's words around it.
        std::string line = trf("footer.selected", fmt::bytes(148 * KB).c_str(), 3);
        EXPECT_NE(line.find(fsi + "148 KB" + pdi), std::string::npos) << line;
        // A plain count has no unit to move.
        EXPECT_EQ(fmt::count(148), "148");
    }
    // Left-to-right languages must get the bare figure, without invisible characters.
    for (const char* code : {"en", "de", "ja"}) {
        SCOPED_TRACE(code);
        use(code);
        EXPECT_EQ(fmt::bytes(148 * KB), "148 KB");
    }
    use("en");
}

TEST(Format, CountGroupsDigitsPerLanguage) {
    // The sign stays outside the grouping, and a full leading group gets no separator before it:
    // 123456 gives "123.456". Portuguese has an empty separator. The French literal is split
    // because a hex escape would otherwise swallow the digits that follow it.
    struct Case {
        const char* lang;
        long long n;
        const char* want;
    } cases[] = {
        {"en", -1234567, "-1,234,567"},
        {"de", -1234567, "-1.234.567"},
        {"fr", 1234567,
         "1\xE2\x80\xAF"
         "234\xE2\x80\xAF"
         "567"},
        {"pt", 1234567, "1234567"},
        {"en", 999, "999"},
        {"de", 123456, "123.456"},
        {"de", 1234, "1.234"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        use(c.lang);
        EXPECT_EQ(fmt::count(c.n), c.want);
    }
}

TEST(Format, FilesAndSeconds) {
    use("en");
    EXPECT_EQ(fmt::files(1), "1 file");
    EXPECT_EQ(fmt::files(0), "0 files");
    EXPECT_EQ(fmt::files(12345), "12,345 files");
    // Negative durations are clamped to zero, and seconds are rounded to one decimal without
    // grouping.
    EXPECT_EQ(fmt::seconds(-3), "0.0 s");
    EXPECT_EQ(fmt::seconds(12345.67), "12345.7 s");
}

TEST(Format, RelativeAges) {
    use("en");
    std::int64_t now = std::time(nullptr);
    // The pairs sit on either side of the switch to the next unit: 44 seconds is still "just now",
    // 45 is already a minute, and 22 hours count as a day. Weeks are rounded, so 27 days, or 3.86
    // weeks, give 4. A negative ago is a time in the future.
    struct Case {
        std::int64_t ago;
        const char* want;
    } cases[] = {
        {44, "just now"},         {-100, "just now"},       {45, "1 min ago"},      {44 * 60, "44 min ago"},
        {45 * 60, "1 h ago"},     {21 * 3600, "21 h ago"},  {22 * 3600, "1 d ago"}, {27 * 86400, "4 w ago"},
        {28 * 86400, "1 mo ago"}, {335 * 86400, "1 y ago"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(fmt::relative(now - c.ago), c.want);
    }
    // Zero stands for no time at all and gives no text, not an age counted from 1970.
    EXPECT_EQ(fmt::relative(0), "");
}

TEST(Format, DatesFollowTheLanguagePattern) {
    struct tm t {};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 7;
    // Noon keeps the local date the same even if mktime shifts the hour for daylight saving time.
    t.tm_hour = 12;
    std::int64_t when = mktime(&t);
    use("en");
    EXPECT_EQ(fmt::date(when), "03/07/26");
    use("de");
    EXPECT_EQ(fmt::date(when), "07.03.26");
    EXPECT_EQ(fmt::date(0), "");
}

// Every language's own separators and day/month/year order: 3 July 2026 must not read as 7 March.
TEST(Format, NumbersAndDatesInEveryLanguage) {
    const std::string nbsp = "\xC2\xA0", nnbsp = "\xE2\x80\xAF";
    struct Case {
        const char* lang;
        std::string decimal, group;
        const char* date;
    };
    const Case cases[] = {
        {"ar", ".", ",", "03/07/26"},    {"bg", ",", nbsp, "03.07.26"},   {"bn", ".", ",", "03/07/26"},
        {"ca", ",", ".", "03/07/26"},    {"cs", ",", nnbsp, "03.07.26"},  {"da", ",", ".", "03-07-26"},
        {"de", ",", ".", "03.07.26"},    {"el", ",", ".", "03/07/26"},    {"en", ".", ",", "07/03/26"},
        {"es", ",", ".", "03/07/26"},    {"fa", ".", ",", "26/07/03"},    {"fi", ",", nnbsp, "03.07.26"},
        {"fr", ",", nnbsp, "03/07/26"},  {"he", ".", ",", "03/07/26"},    {"hi", ".", ",", "03/07/26"},
        {"hr", ",", ".", "03.07.26."},   {"hu", ",", ".", "26-07-03"},    {"id", ",", ".", "03/07/26"},
        {"it", ",", ".", "03/07/26"},    {"ja", ".", ",", "26/07/03"},    {"ko", ".", ",", "26/07/03"},
        {"lt", ",", nbsp, "2026-07-03"}, {"lv", ",", nbsp, "03.07.26"},   {"ms", ".", ",", "03/07/26"},
        {"nb", ",", nbsp, "03.07.26"},   {"ne", ".", ",", "26/07/03"},    {"nl", ",", ".", "03-07-26"},
        {"pl", ",", nnbsp, "03.07.26"},  {"pt", ",", "", "03/07/26"},     {"ro", ",", ".", "03.07.26"},
        {"ru", ",", nnbsp, "03.07.26"},  {"sk", ",", nbsp, "03.07.26"},   {"sl", ",", ".", "03.07.26"},
        {"sr", ",", ".", "03.07.26."},   {"sv", ",", nnbsp, "26-07-03"},  {"sw", ".", ",", "03/07/26"},
        {"th", ".", ",", "03/07/26"},    {"tl", ".", ",", "07/03/26"},    {"tr", ",", ".", "03-07-26"},
        {"uk", ",", nbsp, "03.07.26"},   {"ur", ".", ",", "03/07/26"},    {"vi", ",", ".", "03/07/26"},
        {"zh", ".", ",", "26/07/03"},    {"zh_TW", ".", ",", "26/07/03"},
    };
    struct tm t {};
    t.tm_year = 2026 - 1900;
    // Months count from zero, so 6 is July.
    t.tm_mon = 6;
    t.tm_mday = 3;
    t.tm_hour = 12;
    std::int64_t when = mktime(&t);
    // Walking the program's own list makes a newly added language fail until it gets a row in the
    // table.
    for (const auto& info : I18n::instance().available()) {
        SCOPED_TRACE(info.code);
        const Case* c = nullptr;
        for (const auto& row : cases)
            if (info.code == row.lang) c = &row;
        ASSERT_NE(c, nullptr) << "no expected formats for this language";
        use(info.code.c_str());
        EXPECT_EQ(fmt::count(1234567), "1" + c->group + "234" + c->group + "567");
        // The isolates are expected exactly where the language says it is right-to-left.
        std::string open = info.rtl ? "\xE2\x81\xA8" : "", close = info.rtl ? "\xE2\x81\xA9" : "";
        EXPECT_EQ(fmt::bytes(MB + MB / 2), open + "1" + c->decimal + "50 MB" + close);
        EXPECT_EQ(fmt::seconds(2.5), open + "2" + c->decimal + "5 " + tr("s") + close);
        EXPECT_EQ(fmt::date(when), c->date);
    }
}

TEST(Format, Ordinals) {
    // English looks at the last two digits first: 11, 12, 13 and 112 take "th", although 21 and 22
    // go by their last digit. German and Russian add a full stop, French leaves 22 bare, and the
    // Japanese, Chinese and Korean rows append the character for day.
    struct Case {
        const char* lang;
        long long n;
        const char* want;
    } cases[] = {
        {"en", 1, "1st"},
        {"en", 2, "2nd"},
        {"en", 3, "3rd"},
        {"en", 4, "4th"},
        {"en", 11, "11th"},
        {"en", 12, "12th"},
        {"en", 13, "13th"},
        {"en", 21, "21st"},
        {"en", 22, "22nd"},
        {"en", 112, "112th"},
        {"de", 22, "22."},
        {"fr", 22, "22"},
        {"ja", 22, "22\xE6\x97\xA5"},
        {"zh_TW", 5, "5\xE6\x97\xA5"},
        {"ko", 3, "3\xEC\x9D\xBC"},
        {"ru", 7, "7."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        use(c.lang);
        EXPECT_EQ(fmt::ordinal(c.n), c.want);
    }
}

}  // namespace
