// What the journal row offers: journalctl's --disk-usage figure as the real one prints it,
// the folder's size when journalctl is missing, fails, hangs or prints no figure, and the
// part above the vacuum limit.
#include "core/journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <optional>

#include "clean_fixture.h"
#include "core/paths.h"
#include "test_support.h"

namespace {

using testing_support::EnvGuard;
using testing_support::TempDir;
// Units are powers of 1024 in 64 bits, as the terabyte and exabyte cases below do not fit in 32.
constexpr std::int64_t KiB = 1024, MiB = 1024 * KiB, GiB = 1024 * MiB;

TEST(Journal, ParsesSizesAsJournalctlPrintsThem) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> want;
    };
    // "1.5G" is 1073741824 + 536870912 bytes. Where the fraction does not come out even, the
    // expected value is cut, not rounded. "8.0E" is 2^63, one more than a signed 64-bit number
    // holds, while "7.9E" still fits. The refused texts fix the form: digits, optionally a point
    // with digits after it, then exactly one capital unit letter and nothing around it.
    const Case cases[] = {
        {"0B", 0},
        {"512B", 512},
        {"48.0M", 48 * MiB},
        {"1.5G", GiB + GiB / 2},
        {"200M", 200 * MiB},
        {"3.9T", 3 * 1024 * GiB + 9 * 1024 * GiB / 10},
        {"7.9E", static_cast<std::int64_t>(7.9L * (1LL << 60))},
        {"8.0E", std::nullopt},  // beyond what a file system holds
        {"99999999999999999999B", std::nullopt},
        {"", std::nullopt},
        {"M", std::nullopt},
        {"1.G", std::nullopt},
        {"1.5", std::nullopt},
        {"1.5GB", std::nullopt},
        {"1.5g", std::nullopt},
        {"-1M", std::nullopt},
        {"1,5G", std::nullopt},
        {" 1M", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The optional keeps a refused text apart from a true zero: "0B" must give 0, not an empty
        // result.
        EXPECT_EQ(journal::parse_size(c.text), c.want);
    }
}

TEST(Journal, ReadsTheFigureOfDiskUsageOutput) {
    struct Case {
        const char* name;
        // A std::string and not a char pointer, because one case holds a NUL byte.
        std::string out;
        std::optional<std::int64_t> want;
    };
    // 120.3M is 125829120 + 314572 bytes, the tenths cut by integer division. The literal with
    // \xff is split in two because the hex escape would otherwise swallow the "5" after it. The
    // NUL case passes its length of 14, since the text would else end at "take up 1".
    const Case cases[] = {
        {"systemd 252", "Archived and active journals take up 1.5G in the file system.\n", GiB + GiB / 2},
        {"empty journal", "Archived and active journals take up 0B in the file system.\n", 0},
        {"older wording", "Journals take up 8.0M on disk.\n", 8 * MiB},
        {"hint first",
         "Hint: You are currently not seeing messages from other users.\n"
         "Archived and active journals take up 120.3M in the file system.\n",
         120 * MiB + 3 * MiB / 10},
        {"garbage", "segmentation fault\n", std::nullopt},
        {"nothing", "", std::nullopt},
        {"no figure", "Archived and active journals take up  in the file system.\n", std::nullopt},
        {"not UTF-8 around", "\xff\xfe take up 2.0G in the file system.\n", 2 * GiB},
        {"not UTF-8 in the figure",
         "journals take up 1.\xff"
         "5G in the file system.\n",
         std::nullopt},
        {"NUL in the figure", std::string("take up 1\0M in", 14), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(journal::parse_disk_usage(c.out), c.want);
    }
    // The limit is read from the clean-up command itself, whatever options follow it. A command
    // without a size option gives 0, so everything lies above the limit.
    EXPECT_EQ(journal::vacuum_limit("journalctl --vacuum-size=200M"), 200 * MiB);
    EXPECT_EQ(journal::vacuum_limit("journalctl --vacuum-size=1G --vacuum-time=2weeks"), GiB);
    EXPECT_EQ(journal::vacuum_limit("journalctl --vacuum-time=2weeks"), 0);
}

// A journal folder and a stand-in journalctl first on the search path.
struct JournalFixture {
    // dir is declared first because folder and path are built from it, and members are initialised
    // in the order of declaration.
    TempDir dir;
    std::string folder = dir / "journal";
    EnvGuard path{"PATH", dir / "bin:/usr/bin:/bin"};

    JournalFixture() {
        // One folder named by 32 hex digits with a journal file in it, the layout journald uses.
        clean_fixture::write_bytes(folder + "/0123456789abcdef0123456789abcdef/system.journal", 300000);
        testing_support::make_dirs(dir / "bin");
    }
    // The stand-in writes its arguments to args.log, then runs `body`.
    void journalctl(const std::string& body) const {
        // Each call appends one line, so a second call would show up in the log as well as wrong
        // arguments.
        testing_support::write_file(dir / "bin/journalctl",
                                    "#!/bin/sh\necho \"$*\" >> '" + dir / "args.log" + "'\n" + body);
        chmod((dir / "bin/journalctl").c_str(), 0755);
    }
    std::optional<std::string> args() const { return testing_support::read_file(dir / "args.log"); }
};

TEST(Journal, FallsBackToTheFolderWhenJournalctlGivesNoFigure) {
    // Shrinks the program's time limits to a hundredth, so that the hanging case is given up
    // quickly.
    EnvGuard scale("ORCHARDSWEEPER_TEST_TIMEOUT_SCALE", "0.01");
    struct Case {
        const char* name;
        const char* body;  // none: no journalctl at all
        bool figure;       // journalctl's 1.5G counts, else the folder's size
    };
    // A figure counts only with a clean exit: the case that prints 1.5G and then returns 1 falls
    // back to the folder. "exec" lets sleep take the place of the shell, so ending the started
    // process ends the sleep too.
    const Case cases[] = {
        {"normal", "echo 'Archived and active journals take up 1.5G in the file system.'\n", true},
        {"garbage", "echo 'Speicherzugriffsfehler'\n", false},
        {"not UTF-8", "printf '\\377\\376 take up \\377G\\n'\n", false},
        {"fails with a figure",
         "echo 'Archived and active journals take up 1.5G in the file system.'\nexit 1\n", false},
        {"killed", "kill -9 $$\n", false},
        {"hangs", "exec sleep 30\n", false},
        {"missing", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JournalFixture fx;
        if (c.body) fx.journalctl(c.body);
        const std::int64_t folder_bytes = clean_fixture::du_bytes(fx.folder);
        // Only the case without journalctl narrows PATH to the empty bin folder, where no real one
        // can be found either. Declared after fx, it is undone first, so the two guards on PATH
        // unwind in the right order.
        std::optional<EnvGuard> bare;
        if (!c.body) bare.emplace("PATH", fx.dir / "bin");
        auto start = std::chrono::steady_clock::now();
        std::optional<std::int64_t> usage = journal::disk_usage(fx.folder, false, nullptr);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(usage, c.figure ? GiB + GiB / 2 : folder_bytes);
        if (c.body) {
            EXPECT_EQ(fx.args(), "--disk-usage\n");  // the journals its vacuum trims, without a --directory
        }
    }
}

TEST(Journal, CancelledOrUnmeasurableGivesNoFigure) {
    JournalFixture fx;
    fx.journalctl("echo 'take up 1.5G in'\n");
    std::atomic<bool> cancel{true};
    EXPECT_EQ(journal::disk_usage(fx.folder, false, &cancel), std::nullopt);
    EXPECT_EQ(journal::above_limit(fx.folder, false, "journalctl --vacuum-size=200M", &cancel), std::nullopt);
}

// Only what lies above the limit is offered; an empty or missing folder asks no journalctl.
TEST(Journal, OffersWhatLiesAboveTheVacuumLimit) {
    struct Case {
        const char* name;
        const char* figure;  // journalctl's
        bool empty_folder, missing_folder;
        std::int64_t want;
        // Whether journalctl is expected to be started at all.
        bool asks;
    };
    const Case cases[] = {
        {"above", "256.5M", false, false, 56 * MiB + MiB / 2, true},
        {"at the limit", "200.0M", false, false, 0, true},
        {"below", "12.0M", false, false, 0, true},
        {"empty folder", "1.5G", true, false, 0, false},
        {"missing folder", "1.5G", false, true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JournalFixture fx;
        fx.journalctl(std::string("echo 'Archived and active journals take up ") + c.figure +
                      " in the file system.'\n");
        // Both cases lose the folder with its journal; the empty one gets it back without content.
        if (c.empty_folder || c.missing_folder) testing_support::remove_tree(fx.folder);
        if (c.empty_folder) testing_support::make_dirs(fx.folder);
        auto above = journal::above_limit(fx.folder, false, "journalctl --vacuum-size=200M", nullptr);
        // Zero bytes is still a result; an empty optional would mean that nothing could be
        // measured.
        ASSERT_TRUE(above);
        EXPECT_EQ(above->bytes, c.want);
        EXPECT_EQ(fx.args().has_value(), c.asks);
        if (c.asks) {
            EXPECT_GT(above->modified, 0);
        }
    }
    // Folder fallback: 300 KB lie below the limit; with no limit in the command all of it counts.
    JournalFixture fx;
    fx.journalctl("exit 1\n");
    EXPECT_EQ(journal::above_limit(fx.folder, false, "journalctl --vacuum-size=200M", nullptr)->bytes, 0);
    EXPECT_EQ(journal::above_limit(fx.folder, false, "journalctl --vacuum-time=2weeks", nullptr)->bytes,
              clean_fixture::du_bytes(fx.folder));
}

// The real journalctl, pointed at a folder alone: files that are no journals count nothing.
TEST(Journal, RealJournalctlAskedAboutOneFolder) {
    if (!testing_support::have_program("journalctl")) GTEST_SKIP() << "no journalctl here";
    TempDir dir;
    clean_fixture::write_bytes(dir / "journal/0123456789abcdef0123456789abcdef/system.journal", 300000);
    // The 0 shows that journalctl answered, since the fallback would have given the size of the
    // 300000-byte file.
    EXPECT_EQ(journal::disk_usage(dir / "journal", true, nullptr), 0);
    // Asks the installed journalctl directly as well, so a wording that the parser cannot read
    // shows up here with its output.
    auto r = testing_support::run({"journalctl", "--disk-usage", "--directory=" + dir / "journal"});
    EXPECT_EQ(journal::parse_disk_usage(r.out), 0) << r.out;
}

}  // namespace
