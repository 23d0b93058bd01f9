/*
 * Runs the string helpers for paths, labels, case and UTF-8 on fixed inputs and compares each
 * result with a literal. Most tests walk a local table of inputs and wanted results, and the tests
 * share no changing state, so they can run in any order. The checks are EXPECT ones, so a failing
 * row is reported with its input and the remaining rows still run.
 */
#include "core/strutil.h"

#include <gtest/gtest.h>

namespace {

struct PathCase {
    const char* in;
    const char* basename;
    const char* parent;
};
// A trailing slash does not count as an empty last name: "/usr/lib/" gives "lib" and "/usr". The
// parent is empty for a bare name and for "/", but "//" yields "/".
constexpr PathCase kPathCases[] = {
    {"/", "/", ""},   {"/usr/lib/", "lib", "/usr"}, {"name", "name", ""},
    {"", "", ""},     {"/usr", "usr", "/"},         {"a/b/", "b", "a"},
    {"//", "", "/"},  {"/x/y", "y", "/x"},          {"a/", "a", ""},
    {"/a", "a", "/"},
};

TEST(StrUtil, BasenameAndParent) {
    for (const auto& c : kPathCases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(su::basename_of(c.in), c.basename);
        EXPECT_EQ(su::parent_of(c.in), c.parent);
    }
}

// A single underscore is dropped, even at the end, while a doubled one stands for a literal
// underscore.
TEST(StrUtil, WithoutMnemonic) {
    struct Case {
        const char *label, *want;
    } cases[] = {
        {"Restart as _administrator…", "Restart as administrator…"},
        {"_Search", "Search"},
        {"snake__case", "snake_case"},
        {"no marks", "no marks"},
        {"trailing_", "trailing"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(su::without_mnemonic(c.label), c.want) << c.label;
}

// A slash is added only between two non-empty parts when the folder lacks one. The name's own
// leading slash stays, hence "/a//b".
TEST(StrUtil, JoinPath) {
    struct Case {
        const char *dir, *name, *want;
    } cases[] = {{"", "x", "x"},      {"/", "x", "/x"},     {"/a", "", "/a"},
                 {"/a", "b", "/a/b"}, {"/a/", "b", "/a/b"}, {"/a", "/b", "/a//b"}};
    for (const auto& c : cases) EXPECT_EQ(su::join_path(c.dir, c.name), c.want) << c.dir << " + " << c.name;
}

TEST(StrUtil, ExtensionIsLowerCasedAndIgnoresHiddenFiles) {
    struct Case {
        const char *in, *want;
    } cases[] = {
        {"Photo.JPG", "jpg"}, {".bashrc", ""}, {"name.", ""}, {"noext", ""}, {"archive.tar.gz", "gz"}};
    for (const auto& c : cases) EXPECT_EQ(su::extension_of(c.in), c.want) << c.in;
}

TEST(StrUtil, CaseFoldingTouchesOnlyAsciiLetters) {
    // C3 89 is a capital É; its bytes must come back unchanged.
    EXPECT_EQ(su::lower_ascii("ABC-xyz \xC3\x89"), "abc-xyz \xC3\x89");
    EXPECT_TRUE(su::starts_with("abc", ""));
    EXPECT_TRUE(su::ends_with("abc", "bc"));
    EXPECT_FALSE(su::starts_with("ab", "abc"));
    EXPECT_FALSE(su::ends_with("c", "bc"));
}

TEST(StrUtil, TruncateNeverSplitsASequence) {
    // The limit counts bytes: 2 would cut é after its first byte, so only "a" remains.
    EXPECT_EQ(su::truncate_utf8("a\xC3\xA9", 2), "a");
    EXPECT_EQ(su::truncate_utf8("a\xC3\xA9", 3), "a\xC3\xA9");
    EXPECT_EQ(su::truncate_utf8("\xE2\x80\xAF", 2), "");
}

TEST(StrUtil, Utf8ValidationAndRepair) {
    struct Case {
        // Not a char pointer, because the row with a NUL needs its explicit length of 3.
        std::string in;
        bool valid;
        std::string repaired;
    } cases[] = {
        {"", true, ""},
        {"plain", true, "plain"},
        {"\xE6\x97\xA5\xF0\x9F\x98\x80", true, "\xE6\x97\xA5\xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         false,
         "a\xEF\xBF\xBD"
         "b"},
        {"\x80", false, "\xEF\xBF\xBD"},
        // a three-byte sequence cut short: one replacement per remaining byte
        {"x\xE6\x97", false, "x\xEF\xBF\xBD\xEF\xBF\xBD"},
        // GTK refuses a whole text over any of these: overlong forms, a surrogate, a code point
        // above U+10FFFF and a NUL byte
        {"\xC0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"/\xC0\xAF", false, "/\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xE0\x80\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {std::string("a\0b", 3), false,
         "a\xEF\xBF\xBD"
         "b"},
        {"\xED\x9F\xBF\xF4\x8F\xBF\xBF", true, "\xED\x9F\xBF\xF4\x8F\xBF\xBF"},
    };
    // The last row holds U+D7FF and U+10FFFF, the valid neighbours of the rejected ranges, so a
    // bound off by one fails there.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(su::is_valid_utf8(c.in), c.valid);
        EXPECT_EQ(su::sanitize_utf8(c.in), c.repaired);
    }
}

}  // namespace
