// The command line over the clean-up fixture: arguments and exit statuses, a
// preview that lists exactly what the clean-up then removes, the keep list, and
// the program itself run without a display.
#include "cli.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "clean_fixture.h"
#include "i18n.h"
#include "keep_list.h"
#include "run_unprivileged.h"
#include "test_paths.h"

namespace {

using clean_fixture::Fixture;
using nlohmann::json;
using testing_support::exists;

struct CliRun {
    int status;
    std::string out, err;
};

// Runs the command line inside the test process, with standard output and error caught as strings.
// It makes no check itself, so each caller has to judge the status.
CliRun cli_run(std::vector<std::string> args) {
    CliRun r;
    r.status = cli::run(args, r.out, r.err);
    return r;
}

// Takes the arguments by value, so the added --json never reaches the caller's vector, which can
// be used again for a second run. A wrong status is recorded but does not stop the helper. Output
// that is not JSON makes json::parse throw, and that fails the test.
json cli_json(std::vector<std::string> args, int want_status = cli::kDone) {
    args.push_back("--json");
    CliRun r = cli_run(args);
    EXPECT_EQ(r.status, want_status) << r.err;
    return json::parse(r.out);
}

// A set makes the comparison independent of the order in which items are printed.
std::set<std::string> previewed_paths(const json& doc) {
    std::set<std::string> out;
    for (const auto& it : doc["items"]) out.insert(it["path"].get<std::string>());
    return out;
}

class CliTest : public ::testing::Test {
  protected:
    // The tests compare message text such as "3 items" or "Unknown option", so the language is
    // fixed before each one.
    void SetUp() override { I18n::instance().set_language("en"); }
};

TEST_F(CliTest, BadArgumentsExitTwoAndSayWhy) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    // Each row breaks a single rule. The flag --json names no action, so on its own it gets the
    // same answer as an empty command line.
    const Case cases[] = {
        {{}, "Say what to do"},
        {{"--json"}, "Say what to do"},
        {{"--list", "--clean", "user.cache"}, "only one of"},
        {{"--preview"}, "Name the categories for --preview"},
        {{"--clean", "--bogus"}, "Unknown option: --bogus"},
        {{"--list", "--safe"}, "--safe does not go with --list"},
        {{"--list", "user.cache"}, "Unexpected argument: user.cache"},
        {{"--keep"}, "Name the paths for --keep"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        CliRun r = cli_run(c.args);
        EXPECT_EQ(r.status, cli::kBadArguments);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // Messages go to the error stream alone, so a script that reads standard output gets
        // nothing it could take for a result.
        EXPECT_TRUE(r.out.empty());
    }
}

TEST_F(CliTest, UnknownIdNamesTheKnownOnesAndRemovesNothing) {
    Fixture fx;
    fx.use_rows();
    // The valid id comes first on purpose. If ids were checked one at a time while cleaning,
    // user.cache would already be gone when the unknown one is met.
    CliRun r = cli_run({"--clean", "user.cache", "no.such.thing"});
    EXPECT_EQ(r.status, cli::kBadArguments);
    EXPECT_NE(r.err.find("Unknown category: no.such.thing"), std::string::npos) << r.err;
    // user.thumbnails was not among the arguments, so it can only come from the list of known ids
    // in the message.
    EXPECT_NE(r.err.find("user.thumbnails"), std::string::npos) << r.err;
    EXPECT_TRUE(exists(fx.h(".cache/big/blob")));
}

TEST_F(CliTest, ListShowsEveryCategoryWithSizeAndCount) {
    Fixture fx;
    fx.use_rows();
    json doc = cli_json({"--list"});
    std::map<std::string, json> by_id;
    for (const auto& c : doc["categories"]) by_id[c["id"].get<std::string>()] = c;
    // This has to stop the test, because by_id["user.cache"] on a missing key would insert a null
    // value and the checks below would then fail for a misleading reason.
    ASSERT_TRUE(by_id.count("user.cache"));
    EXPECT_EQ(by_id["user.cache"]["items"], 3);
    EXPECT_EQ(by_id["user.cache"]["bytes"].get<std::int64_t>(),
              clean_fixture::du_bytes(fx.h(".cache/big")) + clean_fixture::du_bytes(fx.h(".cache/mid")) +
                  clean_fixture::du_bytes(fx.h(".cache/small")));
    EXPECT_EQ(by_id["user.cache"]["safety"], "Caution");
    EXPECT_EQ(by_id["logs.crash"]["needs_root"], true);

    CliRun text = cli_run({"--list"});
    EXPECT_EQ(text.status, cli::kDone);
    EXPECT_NE(text.out.find("user.cache\t"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("3 items"), std::string::npos) << text.out;
}

TEST_F(CliTest, CleanRemovesExactlyWhatThePreviewListed) {
    Fixture fx;
    fx.use_rows();
    // System categories need root; without it this covers the user's alone.
    std::vector<std::string> ids = {"user.cache", "user.thumbnails"};
    // user.cache stands for three separate folders and user.thumbnails for one, so without root
    // four paths are expected, and with root the two rotated logs make six.
    std::set<std::string> want = {fx.h(".cache/big"), fx.h(".cache/mid"), fx.h(".cache/small"),
                                  fx.h(".cache/thumbnails")};
    if (testing_support::is_root()) {
        ids.push_back("logs.rotated");
        want.insert({fx.sys("log/syslog.1"), fx.sys("log/apt/history.log.2.gz")});
    }
    std::vector<std::string> args = {"--preview"};
    args.insert(args.end(), ids.begin(), ids.end());
    json preview = cli_json(args);
    std::set<std::string> listed = previewed_paths(preview);
    EXPECT_EQ(listed, want);
    std::int64_t total = 0;
    for (const auto& it : preview["items"]) total += it["bytes"].get<std::int64_t>();
    EXPECT_EQ(preview["total_bytes"].get<std::int64_t>(), total);

    // Only the action changes. The ids stay the same, so the clean-up gets exactly the request
    // that was previewed.
    args[0] = "--clean";
    json cleaned = cli_json(args);
    EXPECT_TRUE(cleaned["failed"].empty()) << cleaned.dump();
    // The sum taken from the preview is the measure for the clean-up, so nothing may touch the
    // fixture between the two runs.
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
    // Only one direction is checked for each row: a category not rated Safe must be absent. A Safe
    // one may rightly be missing, as logs.rotated is when the test runs without root.
    for (const auto& row : fx.rows()) {
        SCOPED_TRACE(row.id);
        if (row.safety != SafetyLevel::Safe) {
            EXPECT_FALSE(categories.count(row.id));
        }
    }
    EXPECT_TRUE(categories.count("user.thumbnails"));
    EXPECT_FALSE(categories.count("user.cache"));  // rated Caution
    EXPECT_EQ(categories.count("logs.rotated"), testing_support::is_root() ? 1u : 0u);
}

TEST_F(CliTest, KeptPathsAreNeverListedOfferedOrDeleted) {
    Fixture fx;
    fx.use_rows();
    // A kept item, and a kept file inside another item: that item is not deleted as a whole.
    CliRun keep = cli_run({"--keep", fx.h(".cache/big/"), fx.h(".cache/mid//blob")});
    ASSERT_EQ(keep.status, cli::kDone) << keep.err;
    json kept = cli_json({"--list-kept"});
    // The trailing slash and the double slash typed above are gone, so the stored form is the
    // plain path. A path kept as "big/" would not match the listed item "big".
    EXPECT_EQ(kept["kept"], json({fx.h(".cache/big"), fx.h(".cache/mid/blob")}));
    auto file = testing_support::read_file(keep_list::file_path());
    ASSERT_TRUE(file);
    EXPECT_NE(file->find(fx.h(".cache/big") + "\n"), std::string::npos);

    json preview = cli_json({"--preview", "user.cache"});
    EXPECT_EQ(previewed_paths(preview), std::set<std::string>{fx.h(".cache/small")});
    // cli_json expects kDone here, so leaving kept items alone does not count as an incomplete
    // clean-up.
    json cleaned = cli_json({"--clean", "user.cache"});
    EXPECT_TRUE(exists(fx.h(".cache/big/blob")));
    EXPECT_TRUE(exists(fx.h(".cache/mid/blob")));
    EXPECT_FALSE(exists(fx.h(".cache/small")));

    // Of the three cache folders, small is already deleted and mid still holds a kept file, so
    // lifting the rule for big makes big the only item offered.
    CliRun unkeep = cli_run({"--unkeep", fx.h(".cache/big")});
    ASSERT_EQ(unkeep.status, cli::kDone);
    EXPECT_EQ(previewed_paths(cli_json({"--preview", "user.cache"})),
              std::set<std::string>{fx.h(".cache/big")});
}

TEST_F(CliTest, SystemCategoriesWithoutRootAreRefusedAndNothingIsRemoved) {
    // What follows holds only for a process without root. For root, logs.rotated would be cleaned
    // instead of refused.
    RERUN_WHEN_ROOT(rerun_as_nobody);
    Fixture fx;
    fx.use_rows();
    CliRun r = cli_run({"--clean", "user.cache", "logs.rotated"});
    // Both ids are valid, so this is not kBadArguments. The refusal covers the whole command:
    // user.cache needs no root, yet it is left alone too.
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
    // The file survives because user.cache is rated Caution and so is not part of --safe, not
    // because anything was refused.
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
    // The flag is taken off before anything is checked, since with it the file could not be
    // deleted when the fixture is cleared away.
    testing_support::run({"chattr", "-i", fx.h(".cache/mid/blob")});
    EXPECT_EQ(r.status, cli::kNotAll);
    // The message names the listed item, .cache/mid, although the file that resists is the blob
    // inside it. The check on big below shows that one failure does not stop the other items.
    EXPECT_NE(r.err.find("Not removed: " + fx.h(".cache/mid")), std::string::npos) << r.err;
    EXPECT_FALSE(exists(fx.h(".cache/big")));
}

// The real program, with no display at all.
TEST(CliProgram, WorksWithoutADisplay) {
    testing_support::FakeHome home;
    testing_support::TempDir sysroot;
    testing_support::EnvGuard no_display("DISPLAY", std::nullopt),
        no_wayland("WAYLAND_DISPLAY", std::nullopt), root("ORCHARDSWEEPER_TEST_SYSROOT", sysroot.path()),
        lang("LANGUAGE", std::nullopt), lc("LC_ALL", "C.UTF-8");
    // This is the only cache folder in the home, which is why the JSON preview at the end must
    // hold exactly one item.
    testing_support::write_file(home.home() + "/.cache/someapp/blob", std::string(50000, 'x'));
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    // The statuses are plain numbers because they are what a calling script sees. An empty text is
    // found in any output, so the two rows with status 2 check the status alone.
    const Case cases[] = {
        {{"--help"}, 0, "--preview"},        {{"--version"}, 0, "orchardsweeper "},
        {{"--list"}, 0, "user.cache\t"},     {{"--preview", "nothing.here"}, 2, ""},
        {{"--frobnicate", "--list"}, 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::string> argv{test_paths::BINARY};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = testing_support::run(argv);
        EXPECT_EQ(r.exit_status, c.status) << r.err;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }
    auto r = testing_support::run({test_paths::BINARY, "--preview", "user.cache", "--json"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    json doc = json::parse(r.out);
    ASSERT_EQ(doc["items"].size(), 1u);
    EXPECT_EQ(doc["items"][0]["path"], home.home() + "/.cache/someapp");
}

}  // namespace
