// The command line over the clean-up fixture: arguments and exit statuses, a
// preview that lists exactly what the clean-up then removes, the keep list, and
// the program itself run without a display.
#include "core/cli.h"

#include <dirent.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "clean_fixture.h"
#include "core/format.h"
#include "core/i18n.h"
#include "core/keep_list.h"
#include "core/scanner.h"
#include "run_unprivileged.h"
#include "test_paths.h"
#include "tree_gen.h"

namespace {

using clean_fixture::Fixture;
using nlohmann::json;
using testing_support::exists;

// The result of one command line: the exit status and the texts meant for standard output and
// standard error, kept apart because scripts read only the first.
struct CliRun {
    int status;
    std::string out, err;
};

// Calls the command line's entry function within the test process. Language, environment and
// scanner hooks set by a test therefore apply to it, and no program is started.
CliRun cli_run(std::vector<std::string> args) {
    CliRun r;
    r.status = cli::run(args, r.out, r.err);
    return r;
}

// Adds --json to its own copy of the arguments, so the caller's list can be used again. A wrong
// status is noted and the test goes on; text that is not valid JSON makes parse throw, which fails
// the test.
json cli_json(std::vector<std::string> args, int want_status = cli::kDone) {
    args.push_back("--json");
    CliRun r = cli_run(args);
    EXPECT_EQ(r.status, want_status) << r.err;
    return json::parse(r.out);
}

// Returns a set, so comparisons ignore the order of the items. The document must contain "items",
// because operator[] with a missing key is undefined on a const json.
std::set<std::string> previewed_paths(const json& doc) {
    std::set<std::string> out;
    for (const auto& it : doc["items"]) out.insert(it["path"].get<std::string>());
    return out;
}

class CliTest : public ::testing::Test {
  protected:
    void SetUp() override { I18n::instance().set_language("en"); }
};

TEST_F(CliTest, BadArgumentsExitTwoAndSayWhy) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    // --json alone still says nothing about what to do. --usage takes one path at most, so in the
    // case with two, /var is the unexpected argument and /tmp is not.
    const Case cases[] = {
        {{}, "Say what to do"},
        {{"--json"}, "Say what to do"},
        {{"--list", "--clean", "user.cache"}, "only one of"},
        {{"--preview"}, "Name the categories for --preview"},
        {{"--clean", "--bogus"}, "Unknown option: --bogus"},
        {{"--list", "--safe"}, "--safe does not go with --list"},
        {{"--list", "user.cache"}, "Unexpected argument: user.cache"},
        {{"--keep"}, "Name the paths for --keep"},
        {{"--usage", "--list"}, "only one of"},
        {{"--preview", "user.cache", "--usage"}, "only one of"},
        {{"--usage", "/tmp", "/var"}, "Unexpected argument: /var"},
        {{"--usage", "--bogus"}, "Unknown option: --bogus"},
        {{"--usage", "--safe"}, "--safe does not go with --usage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        CliRun r = cli_run(c.args);
        EXPECT_EQ(r.status, cli::kBadArguments);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // Errors go to the error text alone, so a script reading the output does not mistake a
        // message for data.
        EXPECT_TRUE(r.out.empty());
    }
}

TEST_F(CliTest, UnknownIdNamesTheKnownOnesAndRemovesNothing) {
    Fixture fx;
    // cli::run takes no categories as an argument, so the fixture's rows have to be put in place
    // before the call.
    fx.use_rows();
    // The valid category comes first on purpose. The ids must all be checked before anything is
    // removed, otherwise the cache would be gone by the time the unknown one is found.
    CliRun r = cli_run({"--clean", "user.cache", "no.such.thing"});
    EXPECT_EQ(r.status, cli::kBadArguments);
    EXPECT_NE(r.err.find("Unknown category: no.such.thing"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("user.thumbnails"), std::string::npos) << r.err;
    EXPECT_TRUE(exists(fx.h(".cache/big/blob")));
}

TEST_F(CliTest, ListShowsEveryCategoryWithSizeAndCount) {
    Fixture fx;
    fx.use_rows();
    json doc = cli_json({"--list"});
    std::map<std::string, json> by_id;
    for (const auto& c : doc["categories"]) by_id[c["id"].get<std::string>()] = c;
    // An ASSERT, because operator[] on a std::map creates a missing entry, and the lines below
    // would then compare against an empty value.
    ASSERT_TRUE(by_id.count("user.cache"));
    EXPECT_EQ(by_id["user.cache"]["items"], 3);
    // Just the three items of this category. The thumbnails folder also lies in .cache but has a
    // category of its own, so it must not be counted here.
    EXPECT_EQ(by_id["user.cache"]["bytes"].get<std::int64_t>(),
              clean_fixture::du_bytes(fx.h(".cache/big")) + clean_fixture::du_bytes(fx.h(".cache/mid")) +
                  clean_fixture::du_bytes(fx.h(".cache/small")));
    EXPECT_EQ(by_id["user.cache"]["safety"], "Caution");
    EXPECT_EQ(by_id["logs.crash"]["needs_root"], true);

    CliRun text = cli_run({"--list"});
    EXPECT_EQ(text.status, cli::kDone);
    // In the text form the id starts the entry and a tab follows it, which lets other programs cut
    // it out.
    EXPECT_NE(text.out.find("user.cache\t"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("3 items"), std::string::npos) << text.out;
}

TEST_F(CliTest, CleanRemovesExactlyWhatThePreviewListed) {
    Fixture fx;
    fx.use_rows();
    // System categories need root; without it this covers the user's alone.
    std::vector<std::string> ids = {"user.cache", "user.thumbnails"};
    std::set<std::string> want = {fx.h(".cache/big"), fx.h(".cache/mid"), fx.h(".cache/small"),
                                  fx.h(".cache/thumbnails")};
    if (testing_support::is_root()) {
        ids.push_back("logs.rotated");
        want.insert({fx.sys("log/syslog.1"), fx.sys("log/apt/history.log.2.gz")});
    }
    // The first argument is the mode and the rest are the ids. Replacing just the mode later on
    // ensures that preview and clean-up are asked for the same categories.
    std::vector<std::string> args = {"--preview"};
    args.insert(args.end(), ids.begin(), ids.end());
    json preview = cli_json(args);
    std::set<std::string> listed = previewed_paths(preview);
    EXPECT_EQ(listed, want);
    // Added up again from the single items. The sum serves twice: against the preview's own total
    // and against what the clean-up reports as freed.
    std::int64_t total = 0;
    for (const auto& it : preview["items"]) total += it["bytes"].get<std::int64_t>();
    EXPECT_EQ(preview["total_bytes"].get<std::int64_t>(), total);

    // cli_json appended --json to a copy, so args still holds only the mode and the ids.
    args[0] = "--clean";
    json cleaned = cli_json(args);
    EXPECT_TRUE(cleaned["failed"].empty()) << cleaned.dump();
    EXPECT_EQ(cleaned["freed_bytes"].get<std::int64_t>(), total);
    for (const auto& p : listed) EXPECT_FALSE(exists(p)) << p;
    // What was not asked for is still there.
    for (const char* rel : {".local/share/Trash/files/old.txt", ".config/oldtool/settings.ini"})
        EXPECT_TRUE(exists(fx.h(rel))) << rel;
    EXPECT_TRUE(exists(fx.sys("log/syslog")));
    EXPECT_TRUE(exists(fx.sys("crash/app.crash")));
}

TEST_F(CliTest, SafeStandsForTheCategoriesRatedSafe) {
    Fixture fx;
    fx.use_rows();
    json preview = cli_json({"--preview", "--safe"});
    std::set<std::string> categories;
    for (const auto& it : preview["items"]) categories.insert(it["category"].get<std::string>());
    // Checks against the fixture's own ratings, so a row added there later with another rating is
    // covered without changing this test.
    for (const auto& row : fx.rows()) {
        SCOPED_TRACE(row.id);
        if (row.safety != SafetyLevel::Safe) {
            EXPECT_FALSE(categories.count(row.id));
        }
    }
    EXPECT_TRUE(categories.count("user.thumbnails"));
    EXPECT_FALSE(categories.count("user.cache"));  // rated Caution
    // The rotated logs are rated Safe but belong to the system, so they are included only when the
    // test runs as root.
    EXPECT_EQ(categories.count("logs.rotated"), testing_support::is_root() ? 1u : 0u);
}

TEST_F(CliTest, KeptPathsAreNeverListedOfferedOrDeleted) {
    Fixture fx;
    fx.use_rows();
    // A kept item, and a kept file inside another item: that item is not deleted as a whole.
    CliRun keep = cli_run({"--keep", fx.h(".cache/big/"), fx.h(".cache/mid//blob")});
    ASSERT_EQ(keep.status, cli::kDone) << keep.err;
    json kept = cli_json({"--list-kept"});
    // Two plain strings in braces become a JSON array here. The check covers the order too: the
    // paths come back as they were given.
    EXPECT_EQ(kept["kept"], json({fx.h(".cache/big"), fx.h(".cache/mid/blob")}));
    auto file = testing_support::read_file(keep_list::file_path());
    ASSERT_TRUE(file);
    // Looks for the path followed by a line break, so a longer path that merely begins the same
    // way, or the form with the trailing slash, would not pass.
    EXPECT_NE(file->find(fx.h(".cache/big") + "\n"), std::string::npos);

    json preview = cli_json({"--preview", "user.cache"});
    // big is kept itself, and mid holds a kept file, so small is the one item left to offer.
    EXPECT_EQ(previewed_paths(preview), std::set<std::string>{fx.h(".cache/small")});
    json cleaned = cli_json({"--clean", "user.cache"});
    EXPECT_TRUE(exists(fx.h(".cache/big/blob")));
    EXPECT_TRUE(exists(fx.h(".cache/mid/blob")));
    EXPECT_FALSE(exists(fx.h(".cache/small")));

    CliRun unkeep = cli_run({"--unkeep", fx.h(".cache/big")});
    ASSERT_EQ(unkeep.status, cli::kDone);
    // Only big comes back: small went in the clean-up above, and mid is still held by the kept
    // blob inside it.
    EXPECT_EQ(previewed_paths(cli_json({"--preview", "user.cache"})),
              std::set<std::string>{fx.h(".cache/big")});
}

TEST_F(CliTest, SystemCategoriesWithoutRootAreRefusedAndNothingIsRemoved) {
    // The refusal is meant for ordinary users. Run by root, the system category would really be
    // cleaned, so the test has to go on as another user.
    RERUN_WHEN_ROOT(rerun_as_nobody);
    Fixture fx;
    fx.use_rows();
    // The user's cache could be cleaned without root, but one category that cannot is enough to
    // refuse the whole command. The caller then does not end up with half of what was asked for.
    CliRun r = cli_run({"--clean", "user.cache", "logs.rotated"});
    EXPECT_EQ(r.status, cli::kNotAll);
    EXPECT_NE(r.err.find("sudo"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("logs.rotated"), std::string::npos) << r.err;
    EXPECT_TRUE(exists(fx.h(".cache/big/blob")));
    EXPECT_TRUE(exists(fx.sys("log/syslog.1")));
    EXPECT_TRUE(fx.pkexec_calls().empty());

    // --safe leaves the system ones out, says so, and cleans the user's.
    CliRun safe = cli_run({"--clean", "--safe"});
    EXPECT_EQ(safe.status, cli::kDone) << safe.err;
    EXPECT_NE(safe.err.find("logs.rotated"), std::string::npos) << safe.err;
    EXPECT_FALSE(exists(fx.h(".cache/thumbnails")));
    // The cache is rated Caution, so --safe does not reach it even though it belongs to the user.
    EXPECT_TRUE(exists(fx.h(".cache/big/blob")));
    EXPECT_TRUE(exists(fx.sys("log/syslog.1")));
    EXPECT_TRUE(fx.pkexec_calls().empty());
}

TEST_F(CliTest, AFailedPathIsNamedWithItsReasonAndExitsOne) {
    if (!testing_support::is_root()) GTEST_SKIP() << "needs root to make an undeletable file with chattr";
    Fixture fx;
    fx.use_rows();
    // An immutable file cannot be removed even by root.
    auto attr = testing_support::run({"chattr", "+i", fx.h(".cache/mid/blob")});
    if (attr.exit_status != 0) GTEST_SKIP() << "this file system has no immutable flag";
    CliRun r = cli_run({"--clean", "user.cache"});
    // The flag is taken off right after the run and before the checks. While it is set, the
    // fixture's folder cannot be removed at the end of the test.
    testing_support::run({"chattr", "-i", fx.h(".cache/mid/blob")});
    EXPECT_EQ(r.status, cli::kNotAll);
    // The message names the item that was offered, .cache/mid, and not the file inside it that
    // caused the failure.
    EXPECT_NE(r.err.find("Not removed: " + fx.h(".cache/mid")), std::string::npos) << r.err;
    // One failing item does not hold up the others of its category.
    EXPECT_FALSE(exists(fx.h(".cache/big")));
}

// ---- --usage ----------------------------------------------------------------------------

// A home with folders and files of known sizes, a FIFO, a name that is not UTF-8 and a
// folder that only root may read.
struct UsageHome {
    testing_support::FakeHome home;
    std::string h(const std::string& rel) const { return home.home() + "/" + rel; }
    // The sizes are far apart, so the order by size is certain: 3 MiB, 1 MiB, 500000 and 200000
    // bytes. The two text files are created with the smaller one first, so creation order cannot
    // pass for sorting.
    UsageHome() {
        testing_support::make_dirs(h("Videos/2024"));
        tree_gen::write_bytes(h("Videos/2024/film"), 3 << 20, 'v');
        testing_support::make_dirs(h("Music"));
        tree_gen::write_bytes(h("Music/song"), 1 << 20, 'm');
        tree_gen::write_bytes(h("notes.txt"), 200000, 'n');
        // A lone E9 byte is a valid file name on Linux but not valid UTF-8, so the program has to
        // replace it when printing.
        tree_gen::write_bytes(h("caf\xE9.txt"), 500000, 'c');
        // Opening a FIFO for reading waits for a writer. A walk that opened this entry instead of
        // just looking at its attributes would hang.
        EXPECT_EQ(mkfifo(h("pipe").c_str(), 0644), 0);
        testing_support::make_dirs(h("locked/inner"));
        tree_gen::write_bytes(h("locked/inner/data"), 100000, 'l');
        // Comes last, because an ordinary user could no longer create anything inside afterwards.
        // Root can still read a folder of mode 0, so the tests expect different results for root.
        chmod(h("locked").c_str(), 0);
    }
};

std::int64_t du_of(const std::string& path) {
    return clean_fixture::du_bytes(path);
}

std::string size_of(const std::string& path) {
    return fmt::bytes(du_of(path));
}

// "N items" for the entries of a folder, in the current language.
std::string items_in(const std::string& dir) {
    long long n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
        closedir(d);
    }
    return trf_n("cli.items_one", "cli.items", n, fmt::count(n).c_str());
}

TEST_F(CliTest, UsageListsTheEntriesBiggestFirstInTheChosenLanguage) {
    UsageHome u;
    const bool root = testing_support::is_root();
    for (const char* lang : {"en", "de"}) {
        SCOPED_TRACE(lang);
        I18n::instance().set_language(lang);
        CliRun r = cli_run({"--usage"});  // the home by default
        // An ordinary user cannot read the locked folder, so the list is incomplete and the status
        // says so, even though everything else was measured.
        EXPECT_EQ(r.status, root ? cli::kDone : cli::kNotAll) << r.err;
        // Folders end in a slash, and the byte that is not UTF-8 appears as the replacement
        // character U+FFFD. These four entries must open the output exactly as written.
        std::string want = size_of(u.h("Videos")) + "\tVideos/\n" + size_of(u.h("Music")) + "\tMusic/\n" +
                           size_of(u.h("caf\xE9.txt")) + "\tcaf\uFFFD.txt\n" + size_of(u.h("notes.txt")) +
                           "\tnotes.txt\n";
        EXPECT_EQ(r.out.substr(0, want.size()), want) << r.out;
        EXPECT_NE(r.out.find(fmt::bytes(0) + "\tpipe\n"), std::string::npos) << r.out;
        // The total leaves out an entry that has no figure, so what du gives for the locked folder
        // is taken off. Root reads it all and needs no correction.
        std::int64_t total = du_of(u.home.home()) - (root ? 0 : du_of(u.h("locked")));
        std::string total_line =
            root ? trf("cli.total", fmt::bytes(total).c_str(), items_in(u.home.home()).c_str())
                 : trf("cli.usage_total_partial", fmt::bytes(total).c_str(), items_in(u.home.home()).c_str());
        EXPECT_NE(r.out.find(total_line + "\n"), std::string::npos) << r.out;
        if (!root) {
            EXPECT_NE(r.out.find(std::string(tr("clean.size_unknown")) + "\tlocked/\t" +
                                 tr("cli.usage_unreadable")),
                      std::string::npos)
                << r.out;
        }
        // Unreadable entries are explained within the list itself, so the error text stays empty
        // even when the status is not a full success.
        EXPECT_TRUE(r.err.empty()) << r.err;
    }
    // German numbers and texts.
    I18n::instance().set_language("de");
    CliRun de = cli_run({"--usage", u.home.home()});
    // German writes a decimal comma. The pattern accepts 3,00 to 3,09, which leaves room for the
    // blocks the folder itself takes on top of the 3 MiB film.
    EXPECT_TRUE(std::regex_search(de.out, std::regex("^3,0[0-9] MB\tVideos/\n"))) << de.out;
    EXPECT_NE(de.out.find("Insgesamt"), std::string::npos) << de.out;
}

// Builds the string from the decoded length, so the bytes come back unchanged whatever they are.
// g_base64_decode allocates its result, which is why it is freed here.
std::string from_base64(const std::string& text) {
    gsize n = 0;
    guchar* raw = g_base64_decode(text.c_str(), &n);
    std::string out(reinterpret_cast<const char*>(raw), n);
    g_free(raw);
    return out;
}

// An entry that cannot be read has no figure; one with folders inside that cannot be
// read has the figure of what could be, says it is short and names them.
TEST_F(CliTest, UsageOfAnUnreadableEntrySaysSoAndExitsOne) {
    // Mode 0 does not stop root from reading, so without this the folders below would count as
    // readable.
    RUN_AS_NOBODY_WHEN_ROOT();
    UsageHome u;
    testing_support::make_dirs(u.h("Music/private/deeper"));
    testing_support::make_dirs(u.h("Music/old/\xFFodd"));
    // Locked only after the folders inside exist, since nothing could be created below them later.
    chmod(u.h("Music/private").c_str(), 0);
    chmod(u.h("Music/old/\xFFodd").c_str(), 0);
    // Taken after the locking, so du meets the same closed folders as the program and both count
    // only what can be reached.
    const std::int64_t music = du_of(u.h("Music"));
    for (const char* lang : {"en", "de"}) {
        SCOPED_TRACE(lang);
        I18n::instance().set_language(lang);
        CliRun r = cli_run({"--usage", u.home.home()});
        EXPECT_EQ(r.status, cli::kNotAll);
        std::string line =
            std::string(tr("clean.size_unknown")) + "\tlocked/\t" + tr("cli.usage_unreadable") + "\n";
        EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
        // The entries without a figure come after those with one.
        EXPECT_GT(r.out.find(line), r.out.find("\tpipe\n")) << r.out;
        // The folders that could not be read are named relative to the listed folder, sorted and
        // separated by a comma. That puts Music/old before Music/private.
        std::string short_line = fmt::bytes(music) + "\tMusic/\t" +
                                 trf("cli.usage_unreadable_inside", "Music/old/\uFFFDodd, Music/private") +
                                 "\n";
        EXPECT_NE(r.out.find(short_line), std::string::npos) << r.out;
    }
    // The language is still German from the loop above. The reasons in the JSON are fixed words
    // that do not follow it, so a script can compare them.
    json doc = cli_json({"--usage", u.home.home()}, cli::kNotAll);
    bool seen_locked = false, seen_music = false;
    for (const auto& it : doc["items"]) {
        if (it["name"] == "locked") {
            seen_locked = true;
            // Null and not 0, so that an unknown size cannot be taken for an empty folder. Music
            // below has a number, but is marked incomplete too.
            EXPECT_TRUE(it["bytes"].is_null());
            EXPECT_EQ(it["complete"], false);
            EXPECT_EQ(it["reason"], "unreadable");
        } else if (it["name"] == "Music") {
            seen_music = true;
            EXPECT_EQ(it["bytes"], music);
            EXPECT_EQ(it["complete"], false);
            EXPECT_EQ(it["reason"], "unreadable_inside");
            ASSERT_EQ(it["unreadable"].size(), 2u) << it.dump();
            EXPECT_EQ(it["unreadable"][0]["name"], "Music/old/\uFFFDodd");
            // The readable name has lost the FF byte to the replacement character. The base64 form
            // carries the exact bytes, which are needed to open the folder again.
            EXPECT_EQ(from_base64(it["unreadable"][0]["name_base64"]), "Music/old/\xFFodd");
            EXPECT_EQ(it["unreadable"][1]["name"], "Music/private");
            EXPECT_FALSE(it["unreadable"][1].contains("name_base64"));
        } else {
            EXPECT_FALSE(it.contains("unreadable")) << it.dump();
        }
    }
    // The checks inside the loop run only if the entries turn up. Without this line a list lacking
    // both would pass.
    EXPECT_TRUE(seen_locked && seen_music) << doc.dump();
    EXPECT_EQ(doc["complete"], false);
}

TEST_F(CliTest, UsageAsJsonGivesBytesAndNamesThatRoundTrip) {
    UsageHome u;
    testing_support::make_dirs(u.h("sub\xFFwith"));
    tree_gen::write_bytes(u.h("tab\there\x1B[31m"), 10, 't');
    json doc = cli_json({"--usage", u.home.home()}, testing_support::is_root() ? cli::kDone : cli::kNotAll);
    EXPECT_EQ(doc["path"], u.home.home());
    EXPECT_FALSE(doc.contains("path_base64"));
    // Keyed by the real bytes of the name and not by the printed form, in which two different
    // names could look alike.
    std::map<std::string, json> by_raw;
    std::int64_t sum = 0;
    for (const auto& it : doc["items"]) {
        std::string name = it["name"];
        std::string raw = it.contains("name_base64") ? from_base64(it["name_base64"]) : name;
        // The base64 form is present exactly when the printed name had to be altered. None of the
        // fixture's names contains a genuine U+FFFD, so its presence marks an altered one.
        EXPECT_EQ(it.contains("name_base64"), name.find("\uFFFD") != std::string::npos) << name;
        by_raw[raw] = it;
        // Entries without a full figure may have null as their size, which get would reject with
        // an exception, so they are passed over.
        if (it["complete"] == true) sum += it["bytes"].get<std::int64_t>();
    }
    ASSERT_TRUE(by_raw.count("caf\xE9.txt")) << doc.dump();
    EXPECT_EQ(by_raw["caf\xE9.txt"]["name"], "caf\uFFFD.txt");
    EXPECT_EQ(by_raw["caf\xE9.txt"]["bytes"].get<std::int64_t>(), du_of(u.h("caf\xE9.txt")));
    EXPECT_EQ(by_raw["caf\xE9.txt"]["folder"], false);
    ASSERT_TRUE(by_raw.count("sub\xFFwith"));
    EXPECT_EQ(by_raw["sub\xFFwith"]["folder"], true);
    EXPECT_EQ(by_raw["Videos"]["bytes"].get<std::int64_t>(), du_of(u.h("Videos")));
    EXPECT_EQ(by_raw["Videos"]["complete"], true);
    EXPECT_FALSE(by_raw["Videos"].contains("reason"));
    EXPECT_EQ(by_raw["pipe"]["bytes"], 0);
    // Control characters stay in JSON and become "?" in the text, as in ls.
    EXPECT_TRUE(by_raw.count("tab\there\x1B[31m"));
    CliRun text = cli_run({"--usage", u.home.home()});
    // The tab and the escape byte each become a question mark. Printed as they are, the tab would
    // look like another column and the escape sequence would change the terminal's colours.
    EXPECT_NE(text.out.find("\ttab?here?[31m\n"), std::string::npos) << text.out;
    EXPECT_EQ(doc["items"][0]["name"], "Videos");
    struct stat st {};
    ASSERT_EQ(lstat(u.home.home().c_str(), &st), 0);
    // The total also includes the blocks of the listed folder itself, which belong to no entry.
    // st_blocks counts units of 512 bytes whatever the file system's block size.
    EXPECT_EQ(doc["total_bytes"].get<std::int64_t>(), sum + static_cast<std::int64_t>(st.st_blocks) * 512);
    EXPECT_EQ(doc["stopped"], false);

    // A folder whose own name is not UTF-8.
    std::string odd = u.h("sub\xFFwith");
    // An empty folder that can be read is a full success, so the default status applies. Its path
    // gets the same two forms as the names of entries.
    json inner = cli_json({"--usage", odd});
    EXPECT_EQ(from_base64(inner["path_base64"]), odd);
    EXPECT_EQ(inner["path"], u.home.home() + "/sub\uFFFDwith");
    EXPECT_TRUE(inner["items"].empty());
    EXPECT_EQ(inner["complete"], true);
}

TEST_F(CliTest, UsageOfAMissingFolderOrAFileExitsTwo) {
    testing_support::TempDir dir;
    tree_gen::write_bytes(dir / "file", 100, 'f');
    struct Case {
        std::string path;
        std::string says;
    } cases[] = {
        {dir / "missing", "No such folder: " + dir / "missing"},
        {dir / "file", dir / "file" + " is not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Asking for JSON changes nothing about a refusal: the message stays plain text in the
        // error output, and no partial document is printed.
        for (bool as_json : {false, true}) {
            std::vector<std::string> args = {"--usage", c.path};
            if (as_json) args.push_back("--json");
            CliRun r = cli_run(args);
            EXPECT_EQ(r.status, cli::kBadArguments);
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
            EXPECT_TRUE(r.out.empty()) << r.out;
        }
    }
    // A relative path is taken from the current folder.
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    // The current folder belongs to the whole process, so it is set back right after the call and
    // before the result is checked.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    CliRun rel = cli_run({"--usage", "missing"});
    ASSERT_EQ(chdir(cwd), 0);
    // The message shows the full path, which tells the user where a relative name was looked for.
    EXPECT_NE(rel.err.find("No such folder: " + dir / "missing"), std::string::npos) << rel.err;
}

TEST_F(CliTest, UsageNamesAMountInsideWithoutEnteringIt) {
    if (!testing_support::is_root()) GTEST_SKIP() << "mounting needs root";
    UsageHome u;
    testing_support::make_dirs(u.h("mnt"));
    // The body hands its findings back as text: empty for success, a text starting with "SKIP:"
    // when mounting is not possible, otherwise a list of what was wrong. The checks outside turn
    // that into a test result.
    std::string msg = testing_support::in_private_mount_namespace([&]() -> std::string {
        // A bind mount of a folder from the same file system has the same device number as its
        // surroundings. Comparing device numbers is thus not enough to notice it.
        if (mount(u.h("Videos").c_str(), u.h("mnt").c_str(), nullptr, MS_BIND, nullptr) != 0)
            return "SKIP: cannot bind-mount";
        CliRun r = cli_run({"--usage", u.home.home()});
        std::string problems;
        if (r.status != cli::kDone) problems += "status " + std::to_string(r.status) + ": " + r.err;
        // The entry has a dash in place of a size and gives the reason after the name. Leaving out
        // a mount is intended, so the status above is still that of a full success.
        if (r.out.find("-\tmnt/\t" + std::string(tr("cli.usage_other_mount")) + "\n") == std::string::npos)
            problems += "text: " + r.out;
        json doc = cli_json({"--usage", u.home.home()});
        for (const auto& it : doc["items"])
            if (it["name"] == "mnt" && (it["reason"] != "other_mount" || !it["bytes"].is_null()))
                problems += "json: " + it.dump();
        return problems;
    });
    if (msg.starts_with("SKIP:")) GTEST_SKIP() << msg;
    EXPECT_EQ(msg, "");
}

// Ctrl+C part way: the walk stops, what was not measured says so, the status is 130 and
// the signal's handling is as before.
std::atomic<bool> g_interrupt_sent{false};

TEST_F(CliTest, UsageStopsCleanlyOnCtrlC) {
    UsageHome u;
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGINT, nullptr, &before), 0);
    for (bool as_json : {false, true}) {
        SCOPED_TRACE(as_json);
        g_interrupt_sent = false;
        // exchange gives the former value, so the signal is raised at the first entry and not
        // again. With the default handling SIGINT would end the test process, so the command line
        // must have its own handler in place before the walk begins. The plus sign turns the
        // lambda into a function pointer.
        scanner_testing::set_entry_hook(+[] {
            if (!g_interrupt_sent.exchange(true)) raise(SIGINT);
        });
        std::vector<std::string> args = {"--usage", u.home.home()};
        if (as_json) args.push_back("--json");
        CliRun r = cli_run(args);
        // Removed before the checks, so later runs and tests walk without the hook.
        scanner_testing::set_entry_hook(nullptr);
        EXPECT_TRUE(g_interrupt_sent.load());
        EXPECT_EQ(r.status, cli::kStopped);
        EXPECT_NE(r.err.find(tr("cli.usage_stopped_note")), std::string::npos) << r.err;
        if (as_json) {
            json doc = json::parse(r.out);
            EXPECT_EQ(doc["stopped"], true);
            EXPECT_EQ(doc["complete"], false);
            bool any_stopped = false;
            for (const auto& it : doc["items"])
                if (it.value("reason", "") == "stopped") {
                    any_stopped = true;
                    EXPECT_TRUE(it["bytes"].is_null());
                }
            EXPECT_TRUE(any_stopped) << r.out;
        } else {
            EXPECT_NE(r.out.find(std::string("\t") + tr("cli.usage_stopped")), std::string::npos) << r.out;
        }
    }
    struct sigaction after {};
    ASSERT_EQ(sigaction(SIGINT, nullptr, &after), 0);
    // The handler from before the first run must be in place again after both, otherwise a program
    // calling this code would keep a foreign one.
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

// The real program, with no display at all.
TEST(CliProgram, WorksWithoutADisplay) {
    testing_support::FakeHome home;
    testing_support::TempDir sysroot;
    // These guards last until the end of the test and pass to each program started below. An empty
    // optional removes the variable altogether, which is not the same as setting it to nothing.
    testing_support::EnvGuard no_display("DISPLAY", std::nullopt),
        no_wayland("WAYLAND_DISPLAY", std::nullopt), root("ORCHARDSWEEPER_TEST_SYSROOT", sysroot.path()),
        lang("LANGUAGE", std::nullopt), lc("LC_ALL", "C.UTF-8");
    testing_support::write_file(home.home() + "/.cache/someapp/blob", std::string(50000, 'x'));
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {{"--help"}, 0, "--preview"},        {{"--version"}, 0, "orchardsweeper "},
        {{"--list"}, 0, "user.cache\t"},     {{"--preview", "nothing.here"}, 2, ""},
        {{"--frobnicate", "--list"}, 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // The program's path comes first, then the arguments of the case, as in any argument
        // vector.
        std::vector<std::string> argv{test_paths::BINARY};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = testing_support::run(argv);
        EXPECT_EQ(r.exit_status, c.status) << r.err;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }
    auto r = testing_support::run({test_paths::BINARY, "--preview", "user.cache", "--json"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    json doc = json::parse(r.out);
    // The fake home has a single cache folder, so one item is expected. The ASSERT protects the
    // access to element 0 in the next line.
    ASSERT_EQ(doc["items"].size(), 1u);
    EXPECT_EQ(doc["items"][0]["path"], home.home() + "/.cache/someapp");

    // --usage, in the environment's language.
    auto usage = testing_support::run({test_paths::BINARY, "--usage"});
    EXPECT_EQ(usage.exit_status, 0) << usage.err;
    EXPECT_NE(usage.out.find("\t.cache/\n"), std::string::npos) << usage.out;
    EXPECT_NE(usage.out.find("Total: "), std::string::npos) << usage.out;
    // Replaces the language for the rest of the test, so the runs from here on answer in German.
    testing_support::EnvGuard german("LANGUAGE", "de");
    usage = testing_support::run({test_paths::BINARY, "--usage", home.home() + "/.cache"});
    EXPECT_EQ(usage.exit_status, 0) << usage.err;
    // The search text spans two lines: the total has to follow directly after the last entry, with
    // nothing between them.
    EXPECT_NE(usage.out.find("\tsomeapp/\nInsgesamt: "), std::string::npos) << usage.out;
    usage = testing_support::run({test_paths::BINARY, "--usage", home.home() + "/nothing"});
    EXPECT_EQ(usage.exit_status, 2);
    EXPECT_NE(usage.err.find(home.home() + "/nothing"), std::string::npos) << usage.err;
    usage = testing_support::run({test_paths::BINARY, "--usage", "--json"});
    ASSERT_EQ(usage.exit_status, 0) << usage.err;
    // Run in German as well, yet the keys of the document stay the same, so a script does not
    // depend on the user's language.
    EXPECT_EQ(json::parse(usage.out)["path"], home.home());
}

}  // namespace
