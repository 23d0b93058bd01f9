// The crontab storage against the real crontab program and cron daemon. Run as
// root, the program re-runs itself as a throwaway user so that only that user's
// crontab is ever touched; elsewhere the tests skip.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include <cstdlib>

#include "core/clean_model.h"
#include "core/cron.h"
#include "core/cron_presets.h"
#include "core/cron_storage.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "test_paths.h"
#include "test_support.h"

namespace {

using testing_support::read_file;
using testing_support::run;
using testing_support::write_file;

constexpr const char* kUser = "orchard-crontest";

// The marker is put into the environment by run_as_throwaway_user(), so it is set only after root
// rights were dropped.
bool in_child() {
    return std::getenv("ORCHARD_CRON_CHILD") != nullptr;
}

std::string crontab_l() {
    return run({"crontab", "-l"}).out;
}

std::vector<cron::Entry> parse(const std::vector<std::string>& lines) {
    std::vector<cron::Entry> out;
    for (const auto& l : lines) out.push_back(cron::parse_line(l));
    return out;
}

class CrontabStorage : public ::testing::Test {
  protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so the crontab -r
        // below never reaches the crontab of whoever started the tests.
        if (!in_child()) GTEST_SKIP() << "needs root to run the crontab program as a throwaway user";
        // The exit status is ignored because crontab -r fails when there is no crontab, which is
        // the state wanted here.
        run({"crontab", "-r"});
        I18n::instance().set_language("en");
        // Backups left by an earlier test would upset the checks on how many there are and which
        // is the latest.
        testing_support::remove_tree(cron::backup_dir());
    }
    // Goes straight to the crontab program instead of through cron::write(), so the starting state
    // leaves no backup of its own.
    void install(const std::string& text) {
        std::string file = std::string(std::getenv("HOME")) + "/install.txt";
        write_file(file, text);
        ASSERT_EQ(run({"crontab", file}).exit_status, 0);
    }
};

TEST_F(CrontabStorage, NoCrontabIsAnEmptyOne) {
    // The stale entry shows that read() replaces the list it is given instead of adding to it.
    std::vector<cron::Entry> entries{cron::parse_line("stale")};
    std::string error;
    ASSERT_TRUE(cron::read(entries, error)) << error;
    EXPECT_TRUE(entries.empty());
    std::string backup;
    ASSERT_TRUE(cron::backup_now(backup, error)) << error;
    EXPECT_EQ(read_file(backup), "");
}

TEST_F(CrontabStorage, ReadsEveryLineAndWritesBackWhatItDidNotEdit) {
    install("# keep me\nMAILTO=\"\"\n\n0 3 * * *   /usr/bin/backup  --all\n");
    std::vector<cron::Entry> entries;
    std::string error;
    ASSERT_TRUE(cron::read(entries, error)) << error;
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].raw, "# keep me");
    EXPECT_EQ(entries[3].kind, cron::Entry::Kind::Job);
    // Changing the job has it rebuilt from its fields: the three spaces before the command shrink
    // to one, while the two inside the command stay. The comment, the assignment and the blank
    // line keep their bytes.
    entries[3].disabled = true;
    ASSERT_TRUE(cron::write(entries, error)) << error;
    EXPECT_EQ(crontab_l(),
              "# keep me\nMAILTO=\"\"\n\n#ORCHARDSWEEPER-OFF# 0 3 * * * /usr/bin/backup  --all\n");
}

TEST_F(CrontabStorage, EmptyListInstallsOneLineFeed) {
    install("0 1 * * * /bin/true\n");
    std::string error;
    ASSERT_TRUE(cron::write({}, error)) << error;
    EXPECT_EQ(crontab_l(), "\n");
}

TEST_F(CrontabStorage, ALineCronRefusesIsNamedAndLeavesNoBackup) {
    install("0 1 * * * /bin/true\n");
    std::string error;
    // "5 4 3" is the second entry and lacks fields, so the message must count from one and quote
    // the line.
    EXPECT_FALSE(cron::write(parse({"0 1 * * * /bin/false", "5 4 3"}), error));
    EXPECT_NE(error.find("Line 2: 5 4 3"), std::string::npos) << error;
    EXPECT_TRUE(cron::backups().empty());
    EXPECT_EQ(crontab_l(), "0 1 * * * /bin/true\n");
}

TEST_F(CrontabStorage, CronsOwnSyntaxNeverStopsAChange) {
    const std::string table =
        "0 9 * * mon /bin/weekly\n30 8 * JAN-mar/2 Mon-FRI /bin/names\n0 0 * * * date +%F%%\n"
        "@daily /bin/daily\n0 9 * * 7 /bin/sunday\n";
    install(table);
    std::vector<cron::Entry> entries;
    std::string error;
    ASSERT_TRUE(cron::read(entries, error)) << error;
    // The crontab program has just accepted this table, so a key returned for one of its lines
    // would mean validate() is stricter than cron.
    for (const auto& e : entries) EXPECT_EQ(cron::validate(e), nullptr) << e.raw;
    entries.push_back(cron::parse_line("5 4 * * * /bin/added"));
    ASSERT_TRUE(cron::write(entries, error)) << error;
    EXPECT_EQ(crontab_l(), table + "5 4 * * * /bin/added\n");
    // A failed install, then undo twice: back to the table, then to the change.
    EXPECT_FALSE(cron::write(parse({"some words cron cannot read"}), error));
    // If the refused write had left its backup behind, the latest backup would equal the installed
    // crontab and this undo would change nothing.
    ASSERT_TRUE(cron::restore_backup(cron::latest_backup(), error)) << error;
    EXPECT_EQ(crontab_l(), table);
    ASSERT_TRUE(cron::restore_backup(cron::latest_backup(), error)) << error;
    EXPECT_EQ(crontab_l(), table + "5 4 * * * /bin/added\n");
}

TEST_F(CrontabStorage, RejectionByTheCrontabProgramKeepsTheOldCrontab) {
    install("0 1 * * * /bin/true\n");
    std::string error;
    // validate() has no objection to plain words, so it is the crontab program itself that refuses
    // this line.
    EXPECT_FALSE(cron::write(parse({"some words cron cannot read"}), error));
    EXPECT_FALSE(error.empty());
    EXPECT_NE(error.back(), '\n');
    EXPECT_EQ(crontab_l(), "0 1 * * * /bin/true\n");
}

TEST_F(CrontabStorage, UndoAndUndoAgain) {
    install("0 1 * * * /bin/original\n");
    std::string error;
    ASSERT_TRUE(cron::write(parse({"0 2 * * * /bin/changed"}), error)) << error;
    // A restore first backs up what it replaces. The first undo therefore brings back
    // /bin/original and saves /bin/changed, and the second undo swaps them again.
    ASSERT_TRUE(cron::restore_backup(cron::latest_backup(), error)) << error;
    EXPECT_EQ(crontab_l(), "0 1 * * * /bin/original\n");
    ASSERT_TRUE(cron::restore_backup(cron::latest_backup(), error)) << error;
    EXPECT_EQ(crontab_l(), "0 2 * * * /bin/changed\n");
    EXPECT_FALSE(cron::restore_backup("", error));
    EXPECT_EQ(error, "cron.err_no_backup");
}

TEST_F(CrontabStorage, RotationKeepsTheThreeNewestAndForeignFiles) {
    write_file(cron::backup_dir() + "/notes.txt", "mine");
    std::string error;
    // Each write saves the state before it: first the missing crontab, then the jobs for hours 0,
    // 1 and 2. Four backups are made and the empty first one is rotated out, so the newest holds
    // hour 2, not hour 3.
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(cron::write(parse({"0 " + std::to_string(i) + " * * * /bin/true"}), error)) << error;
    }
    auto list = cron::backups();
    ASSERT_EQ(list.size(), 3u);
    // The paths themselves must sort newest first, even though these writes can fall within the
    // same second.
    EXPECT_GT(list[0], list[1]);
    EXPECT_GT(list[1], list[2]);
    EXPECT_EQ(cron::latest_backup(), list[0]);
    EXPECT_EQ(read_file(list[0]), "0 2 * * * /bin/true\n");
    EXPECT_EQ(read_file(cron::backup_dir() + "/notes.txt"), "mine");
}

TEST_F(CrontabStorage, RestoreKeepsALastLineWithoutLineFeedAndCarriageReturns) {
    std::string backup = cron::backup_dir() + "/crontab_2000-01-01_00-00-00.txt";
    // The last line has no line feed, and crontab needs one there, so restore_backup() has to add
    // it.
    write_file(backup, "# dos comment\r\n0 4 * * * /bin/true");
    std::string error;
    ASSERT_TRUE(cron::restore_backup(backup, error)) << error;
    // Debian's crontab shows a carriage return in a comment as "\r"; the exact bytes
    // handed over are checked with a stand-in program in the unit tests.
    std::string now = crontab_l();
    // rfind with position 0 tests only whether the text starts with the comment.
    EXPECT_EQ(now.rfind("# dos comment", 0), 0u) << now;
    EXPECT_NE(now.find("\n0 4 * * * /bin/true\n"), std::string::npos) << now;
}

// The form's ready command, as the crontab keeps it and as cron starts it for the user.
TEST_F(CrontabStorage, TheScheduledCleanUpIsInstalledAndRunsAsTheUser) {
    cron::Recipe recipe;
    recipe.frequency = cron::Frequency::Weekly;
    recipe.day_of_week = 0;
    recipe.hour = 3;
    recipe.minute = 0;
    // The path is quoted as the form does it, so that a build folder with spaces still gives one
    // word.
    recipe.command = clean_model::posix_quote(test_paths::BINARY) + " --clean --safe";
    std::vector<cron::Entry> entries{cron::from_recipe(recipe)};
    std::string error;
    ASSERT_TRUE(cron::write(entries, error)) << error;
    std::vector<cron::Entry> back;
    ASSERT_TRUE(cron::read(back, error)) << error;
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(crontab_l(), "0 3 * * 0 " + recipe.command + "\n");
    EXPECT_EQ(cron_presets::describe(back[0].command, cron::describe(back[0]).description),
              "Clean up the safe categories — Every Sunday at 03:00");

    std::string home = std::getenv("HOME");
    // One file lies in a category the safe clean-up removes and one in an application's own cache,
    // which it has to leave alone.
    write_file(home + "/.cache/thumbnails/normal/a.png", std::string(4096, 'x'));
    write_file(home + "/.cache/someapp/blob", "keep");
    gint argc = 0;
    gchar** argv = nullptr;
    // Splits the command by shell quoting rules, so it can be run at once instead of waiting for
    // Sunday at 03:00.
    ASSERT_TRUE(g_shell_parse_argv(back[0].command.c_str(), &argc, &argv, nullptr));
    std::vector<std::string> args(argv, argv + argc);
    // The strings have been copied into args, so the array GLib allocated can go.
    g_strfreev(argv);
    auto r = run(args);
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_FALSE(testing_support::exists(home + "/.cache/thumbnails"));
    EXPECT_TRUE(testing_support::exists(home + "/.cache/someapp/blob"));
}

TEST_F(CrontabStorage, TheRunningDaemonIsSeen) {
    // The variable is passed on only if the daemon was still alive shortly after its start.
    if (!std::getenv("ORCHARD_CRON_DAEMON")) GTEST_SKIP() << "the cron daemon could not be started";
    EXPECT_TRUE(cron::daemon_running());
}

// ---- the root side: a throwaway user, a temporary home, the daemon ----

bool listing(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--gtest_list_tests") return true;
    return false;
}

// Returns the exit status of the second run, or -1 if the user or the home could not be prepared.
// Must be called as root.
int run_as_throwaway_user(int argc, char** argv) {
    if (!getpwnam(kUser))
        run({"useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", kUser});
    struct passwd* pw = getpwnam(kUser);
    if (!pw) return -1;
    // getpwnam() returns static storage that a later lookup may overwrite, so both ids are copied
    // out.
    uid_t uid = pw->pw_uid;
    gid_t gid = pw->pw_gid;
    testing_support::TempDir home;
    chmod(home.path().c_str(), 0755);
    if (chown(home.path().c_str(), uid, gid) != 0) return -1;
    pid_t daemon = -1;
    bool daemon_ok = false;
    if (testing_support::exists("/usr/sbin/cron")) {
        daemon = fork();
        if (daemon == 0) {
            // With -f cron stays in the foreground, so the forked pid remains the daemon's and can
            // be signalled later.
            execl("/usr/sbin/cron", "cron", "-f", "-L", "0", static_cast<char*>(nullptr));
            _exit(127);
        }
        usleep(300000);
        // With WNOHANG a result of 0 means the child is still running. If the exec failed or cron
        // gave up at once, the pid comes back instead.
        daemon_ok = waitpid(daemon, nullptr, WNOHANG) == 0;
    }
    std::vector<std::string> args{"setpriv",
                                  "--reuid=" + std::to_string(uid),
                                  "--regid=" + std::to_string(gid),
                                  "--clear-groups",
                                  "--",
                                  "env",
                                  "ORCHARD_CRON_CHILD=1",
                                  "HOME=" + home.path(),
                                  "XDG_CONFIG_HOME=" + home.path() + "/.config"};
    if (daemon_ok) args.push_back("ORCHARD_CRON_DAEMON=1");
    for (int i = 0; i < argc; ++i) args.push_back(i == 0 ? std::string("/proc/self/exe") : argv[i]);
    // Replaces the /proc/self/exe entry, which would name env itself by the time env starts it.
    // The program sits argc places from the end: with the daemon flag set and argc 2 there are 12
    // entries, so its index is 10.
    args[args.size() - static_cast<std::size_t>(argc)] =
        testing_support::run({"readlink", "-f", argv[0]}).out;
    std::string& self = args[args.size() - static_cast<std::size_t>(argc)];
    while (!self.empty() && self.back() == '\n') self.pop_back();

    std::vector<char*> cargv;
    // These pointers lead into the strings of args, so args must not change from here until the
    // exec.
    for (auto& a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        execvp(cargv[0], cargv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (daemon > 0) {
        kill(daemon, SIGTERM);
        waitpid(daemon, nullptr, 0);
    }
    // Root removes the crontab by user name, whatever the tests left in it.
    run({"crontab", "-r", "-u", kUser});
    // A run ended by a signal has no exit status and counts as a failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (!in_child() && geteuid() == 0 && !listing(argc, argv)) {
        int rc = run_as_throwaway_user(argc, argv);
        // On -1 the tests run in this process, where the fixture skips them because the marker is
        // missing.
        if (rc >= 0) return rc;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
