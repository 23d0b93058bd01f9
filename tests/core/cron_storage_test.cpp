// Storage behaviour with a stand-in crontab program that keeps its crontab in a
// file, so the exact bytes handed over can be checked.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/cron.h"
#include "core/cron_storage.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "test_support.h"

namespace {

using testing_support::EnvGuard;
using testing_support::exists;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
using namespace std::string_literals;

class StandInCrontab : public ::testing::Test {
  protected:
    void SetUp() override {
        // -l prints the stored crontab (or complains like the real one); a file argument replaces it.
        write_file(bin / "crontab",
                   "#!/bin/sh\n"
                   "echo \"$@\" >> '" +
                       (bin / "calls") +
                       "'\n"
                       "if [ \"$1\" = -l ]; then\n"
                       "  if [ -f '" +
                       (bin / "tab") + "' ]; then cat '" + (bin / "tab") +
                       "'; exit 0; fi\n"
                       "  echo 'no crontab for tester' >&2; exit 1\n"
                       "fi\n"
                       // a refused line is named by the number of lines before it, as the real one does
                       "n=$(grep -n REJECT \"$1\" | head -n 1 | cut -d: -f1)\n"
                       "if [ -n \"$n\" ]; then printf '  \"%s\":%d: bad minute\\nerrors in crontab "
                       "file, can'\"'\"'t install.\\n\\n' \"$1\" $((n - 1)) >&2; exit 1; fi\n"
                       "cat \"$1\" > '" +
                       (bin / "tab") + "'\n");
        chmod((bin / "crontab").c_str(), 0755);
        cron_testing::reset_cache();  // the stand-in of this test, not of an earlier one
    }
    std::string calls() { return read_file(bin / "calls").value_or(""); }
    testing_support::FakeHome home;
    TempDir bin;
    EnvGuard path{"PATH", bin.path() + ":/usr/bin:/bin"};
};

TEST_F(StandInCrontab, RestoreHandsOverTheExactBytes) {
    I18n::instance().set_language("en");
    std::string backup = cron::backup_dir() + "/crontab_2000-01-01_00-00-00.txt";
    write_file(backup, "# dos comment\r\n0 4 * * * /bin/true");
    std::string error;
    ASSERT_TRUE(cron::restore_backup(backup, error)) << error;
    EXPECT_EQ(read_file(bin / "tab"), "# dos comment\r\n0 4 * * * /bin/true\n");
    // The state it replaced (no crontab at all) became an empty backup first.
    auto list = cron::backups();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(read_file(list[0]), "");
}

TEST_F(StandInCrontab, RejectionMessageIsTrimmedAndTheOldCrontabStays) {
    write_file(bin / "tab", "0 1 * * * /bin/true\n");
    std::vector<cron::Entry> entries{cron::parse_line("REJECT me")};
    std::string error;
    EXPECT_FALSE(cron::write(entries, error));
    EXPECT_EQ(error.find("  "), std::string::npos);
    EXPECT_NE(error.find("can't install."), std::string::npos) << error;
    EXPECT_EQ(read_file(bin / "tab"), "0 1 * * * /bin/true\n");
}

// The stand-in names the refused line as the real one does: by the number of lines before it.
TEST_F(StandInCrontab, TheRefusedLineIsNamedAndItsBackupRemoved) {
    write_file(bin / "tab", "0 1 * * * /bin/true\n");
    std::string error;
    EXPECT_FALSE(cron::write(cron::parse_text("# one\n0 2 * * * /bin/two\nREJECT me\n"), error));
    EXPECT_NE(error.find("bad minute"), std::string::npos) << error;
    EXPECT_NE(error.find("Line 3: REJECT me"), std::string::npos) << error;
    // The install failed, so the state it would have replaced is still the installed one.
    EXPECT_TRUE(cron::backups().empty());
    EXPECT_EQ(read_file(bin / "tab"), "0 1 * * * /bin/true\n");
}

TEST_F(StandInCrontab, ANulByteCutsNothingOff) {
    const std::string table = "0 1 * * * printf 'a\0b'\n0 2 * * * /bin/rest\n"s;
    write_file(bin / "tab", table);
    std::vector<cron::Entry> entries;
    std::string error;
    ASSERT_TRUE(cron::read(entries, error)) << error;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].command, "printf 'a\0b'"s);
    EXPECT_EQ(entries[1].command, "/bin/rest");
    std::string backup;
    ASSERT_TRUE(cron::backup_now(backup, error)) << error;
    EXPECT_EQ(read_file(backup), table);
    entries[1].disabled = true;
    ASSERT_TRUE(cron::write(entries, error)) << error;
    EXPECT_EQ(read_file(bin / "tab"), "0 1 * * * printf 'a\0b'\n#ORCHARDSWEEPER-OFF# 0 2 * * * /bin/rest\n"s);
}

TEST_F(StandInCrontab, TheCopyHandedOverIsPrivateThroughout) {
    // Records the mode of the file it is handed, at the moment it gets it.
    write_file(bin / "crontab",
               "#!/bin/sh\n"
               "[ \"$1\" = -l ] && exit 0\n"
               "stat -c %a \"$1\" > '" +
                   (bin / "mode") + "'\n");
    chmod((bin / "crontab").c_str(), 0755);
    mode_t old = umask(022);
    std::string error;
    bool ok = cron::write(cron::parse_text("0 1 * * * curl -H 'Token: s3cret' x\n"), error);
    umask(old);
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(read_file(bin / "mode"), "600\n");
}

TEST_F(StandInCrontab, ACrontabThatCannotBeReadIsNeverReplaced) {
    write_file(
        bin / "crontab",
        "#!/bin/sh\n"
        "echo \"$@\" >> '" +
            (bin / "calls") +
            "'\n"
            "[ \"$1\" = -l ] && { echo 'crontab: cannot open spool: Permission denied' >&2; exit 1; }\n"
            "exit 0\n");
    chmod((bin / "crontab").c_str(), 0755);
    std::vector<cron::Entry> entries;
    std::string error;
    EXPECT_FALSE(cron::read(entries, error));
    EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
    EXPECT_FALSE(cron::write(cron::parse_text("0 1 * * * /bin/true\n"), error));
    EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
    std::string backup = cron::backup_dir() + "/crontab_2000-01-01_00-00-00.txt";
    write_file(backup, "0 4 * * * /bin/old\n");
    EXPECT_FALSE(cron::restore_backup(backup, error));
    EXPECT_EQ(calls(), "-l\n-l\n-l\n");  // never an install
}

TEST_F(StandInCrontab, EveryChangeHasOneDistinctBackup) {
    write_file(bin / "tab", "0 1 * * * /bin/a\n");
    std::string error;
    auto install = [&](const char* text) {
        ASSERT_TRUE(cron::write(cron::parse_text(text), error)) << error;
    };
    install("0 2 * * * /bin/b\n");  // backs up a
    install("0 2 * * * /bin/b\n");  // backs up b
    install("0 2 * * * /bin/b\n");  // b again: the newest backup holds it already
    EXPECT_FALSE(cron::write(cron::parse_text("REJECT\n"), error));  // its backup goes again
    auto list = cron::backups();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(read_file(list[0]), "0 2 * * * /bin/b\n");
    EXPECT_EQ(read_file(list[1]), "0 1 * * * /bin/a\n");
    // Two changes within one second keep their own backups, newest first.
    install("0 3 * * * /bin/c\n");
    install("0 4 * * * /bin/d\n");
    list = cron::backups();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(read_file(list[0]), "0 3 * * * /bin/c\n");
    EXPECT_EQ(read_file(list[1]), "0 2 * * * /bin/b\n");
    // Undo puts back the state before the last change and takes one backup of what it replaces.
    ASSERT_TRUE(cron::restore_backup(cron::latest_backup(), error)) << error;
    EXPECT_EQ(read_file(bin / "tab"), "0 3 * * * /bin/c\n");
    EXPECT_EQ(read_file(cron::latest_backup()), "0 4 * * * /bin/d\n");
}

TEST_F(StandInCrontab, UndoAfterAFailedSaveRestoresTheLastInstalledState) {
    write_file(bin / "tab", "0 1 * * * /bin/a\n");
    std::string error;
    ASSERT_TRUE(cron::write(cron::parse_text("0 2 * * * /bin/b\n"), error)) << error;
    EXPECT_FALSE(cron::write(cron::parse_text("0 2 * * * /bin/b\nREJECT\n"), error));
    ASSERT_TRUE(cron::restore_backup(cron::latest_backup(), error)) << error;
    EXPECT_EQ(read_file(bin / "tab"), "0 1 * * * /bin/a\n");
}

TEST_F(StandInCrontab, BackupOrderIgnoresTheTimeZoneAndRotationOnlyOwnNames) {
    std::string dir = cron::backup_dir();
    write_file(dir + "/crontab_2000-01-01_00-00-00.txt", "old style\n");
    for (const char* foreign : {"crontab_notes.txt", "crontab_2000-01-01_00-00-00.txt.bak", "crontab_"})
        write_file(dir + "/" + foreign, "not mine\n");
    EXPECT_EQ(cron::backups().size(), 1u);  // the old name is still read
    std::string error;
    // Far apart time zones between the changes; UTC names keep the order.
    const char* zones[] = {"Pacific/Kiritimati", "Pacific/Pago_Pago", "UTC", "Asia/Kolkata"};
    for (int i = 0; i < 4; ++i) {
        testing_support::EnvGuard tz("TZ", std::string(zones[i]));
        tzset();
        write_file(bin / "tab", "# state " + std::to_string(i) + "\n");
        ASSERT_TRUE(cron::write(cron::parse_text("# next\n"), error)) << error;
    }
    tzset();
    auto list = cron::backups();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(read_file(list[0]), "# state 3\n");
    EXPECT_EQ(read_file(list[1]), "# state 2\n");
    EXPECT_EQ(read_file(list[2]), "# state 1\n");
    EXPECT_FALSE(exists(dir + "/crontab_2000-01-01_00-00-00.txt"));  // the oldest of ours
    for (const char* foreign : {"crontab_notes.txt", "crontab_2000-01-01_00-00-00.txt.bak", "crontab_"})
        EXPECT_EQ(read_file(dir + "/" + foreign), "not mine\n") << foreign;
}

TEST_F(StandInCrontab, ABackupThatCannotBeWrittenStopsTheChange) {
    write_file(bin / "tab", "0 1 * * * /bin/a\n");
    write_file(cron::backup_dir(), "a file where the folder should be");
    std::string error;
    EXPECT_FALSE(cron::write(cron::parse_text("0 2 * * * /bin/b\n"), error));
    EXPECT_NE(error.find("No backup"), std::string::npos) << error;
    EXPECT_NE(error.find(cron::backup_dir()), std::string::npos) << error;
    EXPECT_EQ(read_file(bin / "tab"), "0 1 * * * /bin/a\n");
}

TEST_F(StandInCrontab, TheCrontabProgramRunsWithCLocale) {
    write_file(bin / "crontab", "#!/bin/sh\necho \"$LC_ALL\" > '" + (bin / "locale") + "'\nexit 0\n");
    chmod((bin / "crontab").c_str(), 0755);
    EnvGuard lc("LC_ALL", "de_DE.UTF-8");
    std::vector<cron::Entry> entries;
    std::string error;
    ASSERT_TRUE(cron::read(entries, error)) << error;
    EXPECT_EQ(read_file(bin / "locale"), "C\n");
}

// A crontab program that never returns is given up at its time-out with a message naming
// it, for reading and for installing, and the stored crontab stays.
TEST_F(StandInCrontab, HangingCrontabIsGivenUp) {
    using namespace std::chrono_literals;
    write_file(bin / "crontab", "#!/bin/sh\nexec sleep 1000\n");
    chmod((bin / "crontab").c_str(), 0755);
    EnvGuard scale("ORCHARDSWEEPER_TEST_TIMEOUT_SCALE", "0.01");
    cron_testing::reset_cache();
    auto start = std::chrono::steady_clock::now();
    std::vector<cron::Entry> entries;
    std::string error;
    EXPECT_FALSE(cron::read(entries, error));
    EXPECT_EQ(error, "crontab did not answer within 0.15 s");
    error.clear();
    EXPECT_FALSE(cron::write({cron::parse_line("0 1 * * * /bin/true")}, error));
    EXPECT_NE(error.find("did not answer"), std::string::npos) << error;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

TEST_F(StandInCrontab, InsideASandboxNothingRuns) {
    struct Case {
        const char* name;
        bool snap;
        const char* key;
    } cases[] = {{"snap", true, "cron.limit_snap"}, {"flatpak", false, "cron.limit_flatpak"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        if (!c.snap) write_file(root / ".flatpak-info", "[Application]\n");
        paths_testing::set_system_root(root.path());
        EnvGuard snap("SNAP", c.snap ? std::optional<std::string>("/snap/x/1") : std::nullopt);
        EnvGuard name("SNAP_NAME", c.snap ? std::optional<std::string>("orchardsweeper") : std::nullopt);
        paths_testing::reset_cached_flags();
        cron_testing::reset_cache();
        std::vector<cron::Entry> entries;
        std::string error;
        EXPECT_FALSE(cron::available());
        EXPECT_STREQ(cron::unavailable_reason(), c.key);
        EXPECT_FALSE(cron::read(entries, error));
        EXPECT_EQ(error, c.key);
        EXPECT_FALSE(cron::write({}, error));
        EXPECT_EQ(error, c.key);
        paths_testing::set_system_root("");
        paths_testing::reset_cached_flags();
    }
    EXPECT_EQ(calls(), "");
}

TEST(CronProgram, MissingEverywhereMeansNoCron) {
    // Only meaningful where the machine has no crontab in its fixed places either.
    for (const char* p :
         {"/usr/bin/crontab", "/bin/crontab", "/usr/sbin/crontab", "/usr/local/bin/crontab", "/sbin/crontab"})
        if (exists(p)) GTEST_SKIP() << p << " exists on this machine";
    TempDir empty;
    EnvGuard path("PATH", empty.path());
    cron_testing::reset_cache();
    EXPECT_FALSE(cron::available());
    EXPECT_STREQ(cron::unavailable_reason(), "cron.limit_no_crontab");
}

TEST(CronDaemon, RecognisedByTheProcessNames) {
    struct Case {
        std::vector<std::string> names;
        bool running;
    } cases[] = {{{"bash", "crond\n"}, true},
                 {{"cron"}, true},
                 {{"fcron\r\n"}, true},
                 {{"cronx", "anacron", "systemd"}, false},
                 {{}, false}};
    for (const auto& c : cases) {
        TempDir root;
        int pid = 100;
        for (const auto& n : c.names) write_file(root / ("proc/" + std::to_string(pid++) + "/comm"), n);
        write_file(root / "proc/self/comm", "cron");  // not a process directory
        paths_testing::set_system_root(root.path());
        cron_testing::reset_cache();
        EXPECT_EQ(cron::daemon_running(), c.running) << c.names.size();
        paths_testing::set_system_root("");
    }
    cron_testing::reset_cache();
}

}  // namespace
