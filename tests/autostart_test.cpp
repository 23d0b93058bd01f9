/*
 * Tests the autostart code against real files: listing, switching, removing and creating entries,
 * checking commands, and refusing to work inside a snap. The fixture makes a user folder and two
 * system folders and points the environment at them; most tests then write entry files, call the
 * code and look at both the result and the disk. Two tests at the end judge the files by other
 * means: one runs systemd's generator over them, the other kills a process in the middle of
 * rewriting and parses what is left.
 */
#include "autostart.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "gobj.h"
#include "paths.h"
#include "test_support.h"

namespace {

using testing_support::EnvGuard;
using testing_support::exists;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Comments, translations, an extra key and a second group are all here so that an override which
// loses or reorders one of them fails the comparison.
const char* const kSystemFoo =
    "# Shipped by the distribution\n"
    "[Desktop Entry]\n"
    "Type=Application\n"
    "Name=Foo Helper\n"
    "Name[de]=Foo-Helfer\n"
    "Comment=Helps with foo\n"
    "Comment[de]=Hilft bei Foo\n"
    "# the command\n"
    "Exec=/usr/bin/foo --daemon\n"
    "X-Extra=kept\n"
    "\n"
    "[Desktop Action Other]\n"
    "Name=Other\n";

// Drops blank lines, and also a last line with no newline, because a piece is taken only up to a
// newline that was found: "a\n\nb\nc" gives "a" and "b".
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t s = 0, e; (e = text.find('\n', s)) != std::string::npos; s = e + 1)
        if (e > s) out.push_back(text.substr(s, e - s));
    return out;
}

class Autostart : public ::testing::Test {
  protected:
    void SetUp() override {
        testing_support::make_dirs(user());
        testing_support::make_dirs(sys1());
        testing_support::make_dirs(sys2());
    }
    std::string user() const { return home.config_home() + "/autostart"; }
    std::string scripts() const { return home.config_home() + "/autostart-scripts"; }
    std::string sys1() const { return etc / "xdg1/autostart"; }
    std::string sys2() const { return etc / "xdg2/autostart"; }
    // Searches by displayed name, not file name. The result points into the list, so it must not
    // be used after that list is reassigned or destroyed; null means no match.
    const autostart::Entry* find(const std::vector<autostart::Entry>& list, const std::string& name) {
        for (const auto& e : list)
            if (e.name == name) return &e;
        return nullptr;
    }
    testing_support::FakeHome home;
    TempDir etc;
    // The relative item in the middle has to be ignored by the code under test. etc must stay
    // declared above this member, since the initializer uses its path.
    EnvGuard dirs{"XDG_CONFIG_DIRS", etc / "xdg1" + ":relative:" + (etc / "xdg2")};
    EnvGuard lang{"LANGUAGE", std::nullopt};
    // Keeps names untranslated, so that tests can look for "Foo Helper" although the sample also
    // has a German name.
    EnvGuard lc{"LC_ALL", "C"};
    EnvGuard snap{"SNAP", std::nullopt};
};

TEST_F(Autostart, FoldersFollowTheXdgVariables) {
    EXPECT_EQ(autostart::user_dir(), user());
    EXPECT_EQ(autostart::system_dirs(), (std::vector<std::string>{sys1(), sys2()}));
    // The guards pile up in this test, later ones replacing earlier values. An unset variable and
    // one without an absolute path must both give the /etc/xdg default.
    EnvGuard unset("XDG_CONFIG_DIRS", std::nullopt);
    EXPECT_EQ(autostart::system_dirs(), std::vector<std::string>{"/etc/xdg/autostart"});
    EnvGuard only_relative("XDG_CONFIG_DIRS", "a:b");
    EXPECT_EQ(autostart::system_dirs(), std::vector<std::string>{"/etc/xdg/autostart"});
    EnvGuard relative_config("XDG_CONFIG_HOME", "relative");
    EXPECT_EQ(autostart::user_dir(), home.home() + "/.config/autostart");
}

TEST_F(Autostart, ListMergesOverridesAndReadsStates) {
    // Three files share the name foo.desktop. The user's copy supplies the entry, the system
    // copies only make it count as system and shadowed, and "Later Foo" must not appear.
    write_file(sys1() + "/foo.desktop", kSystemFoo);
    write_file(user() + "/foo.desktop", "[Desktop Entry]\nName=My Foo\nExec=/usr/bin/foo\nHidden=true\n");
    write_file(sys2() + "/foo.desktop", "[Desktop Entry]\nName=Later Foo\nExec=/x\n");
    write_file(sys2() + "/bar.desktop",
               "[Desktop Entry]\nName=bar\nExec=/x\nX-GNOME-Autostart-enabled=false\n");
    write_file(sys1() + "/hidden.desktop", "[Desktop Entry]\nName=Hidden one\nExec=/x\nNoDisplay=true\n");
    write_file(sys1() + "/noname.desktop", "[Desktop Entry]\nExec=/x\n");
    write_file(sys1() + "/broken.desktop", "this is not a key file");
    write_file(sys1() + "/readme.txt", "[Desktop Entry]\nName=txt\n");
    write_file(scripts() + "/run-me.sh", "#!/bin/sh\n");
    chmod((scripts() + "/run-me.sh").c_str(), 0755);
    write_file(scripts() + "/not-executable", "x");
    write_file(scripts() + "/.hidden", "x");
    chmod((scripts() + "/.hidden").c_str(), 0755);

    auto list = autostart::list();
    std::vector<std::string> names;
    for (const auto& e : list) names.push_back(e.name);
    // Sorting ignores case, as byte order would put "My Foo" before "bar". An entry without a name
    // shows its file name. Left out are the NoDisplay entry, the unparsable file, the .txt file,
    // the script without execute permission and the dot file.
    EXPECT_EQ(names, (std::vector<std::string>{"bar", "My Foo", "noname.desktop", "run-me.sh"}));

    const auto* foo = find(list, "My Foo");
    ASSERT_NE(foo, nullptr);
    EXPECT_EQ(foo->path, user() + "/foo.desktop");
    EXPECT_TRUE(foo->system);
    EXPECT_TRUE(foo->shadowed);
    EXPECT_FALSE(foo->enabled);
    // Disabled by X-GNOME-Autostart-enabled alone, while foo above is disabled by Hidden alone:
    // either key is enough.
    EXPECT_FALSE(find(list, "bar")->enabled);
    EXPECT_TRUE(find(list, "bar")->system);
    EXPECT_FALSE(find(list, "bar")->shadowed);
    const auto* script = find(list, "run-me.sh");
    EXPECT_TRUE(script->script);
    EXPECT_TRUE(script->enabled);
    EXPECT_EQ(script->exec, scripts() + "/run-me.sh");
}

TEST_F(Autostart, SwitchingASystemEntryOffWritesAFaithfulOverride) {
    write_file(sys1() + "/foo.desktop", kSystemFoo);
    auto list = autostart::list();
    ASSERT_EQ(list.size(), 1u);
    std::string error;
    ASSERT_TRUE(autostart::set_enabled(list[0], false, error)) << error;
    EXPECT_EQ(*read_file(sys1() + "/foo.desktop"), kSystemFoo);

    // Same lines in the same order (blank lines aside), plus the two switches.
    std::vector<std::string> written = lines(*read_file(user() + "/foo.desktop"));
    std::vector<std::string> want = lines(kSystemFoo);
    auto extra = std::find(want.begin(), want.end(), "X-Extra=kept");
    // Inserting after the last key keeps both switches inside [Desktop Entry]. At the very end of
    // the file they would belong to the "Desktop Action Other" group.
    want.insert(extra + 1, {"Hidden=true", "X-GNOME-Autostart-enabled=false"});
    EXPECT_EQ(written, want);

    // Entries are snapshots, so the list is read again after each change; list[0] now describes
    // the user's override instead of the system file.
    list = autostart::list();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0].shadowed);
    EXPECT_FALSE(list[0].enabled);
    ASSERT_TRUE(autostart::set_enabled(list[0], true, error)) << error;
    list = autostart::list();
    EXPECT_TRUE(list[0].enabled);
    // Switching back on edits the override and does not delete it.
    EXPECT_TRUE(exists(user() + "/foo.desktop"));

    // Deleting the override brings the system entry back untouched.
    ASSERT_TRUE(autostart::remove(list[0], error)) << error;
    list = autostart::list();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].path, sys1() + "/foo.desktop");
    EXPECT_FALSE(list[0].shadowed);
}

TEST_F(Autostart, RefusalsLeaveEverythingInPlace) {
    write_file(sys1() + "/foo.desktop", kSystemFoo);
    write_file(scripts() + "/s.sh", "#!/bin/sh\n");
    chmod((scripts() + "/s.sh").c_str(), 0755);
    auto list = autostart::list();
    std::string error;
    const auto* sys = find(list, "Foo Helper");
    // Only the system file exists here, with no user override that could be removed in its place.
    EXPECT_FALSE(autostart::remove(*sys, error));
    EXPECT_EQ(error, "autostart.err_system_entry");
    EXPECT_TRUE(exists(sys1() + "/foo.desktop"));

    const auto* script = find(list, "s.sh");
    // A script can't be switched off, but the refusal leaves it in place and it can still be
    // removed below.
    EXPECT_FALSE(autostart::set_enabled(*script, false, error));
    EXPECT_EQ(error, "autostart.err_script_no_switch");
    EXPECT_TRUE(autostart::remove(*script, error)) << error;
    EXPECT_FALSE(exists(scripts() + "/s.sh"));

    // A user-looking entry outside the home is never deleted.
    autostart::Entry outside{etc / "x.desktop", "x", "", "/x", true, false, false, false};
    write_file(outside.path, "[Desktop Entry]\n");
    EXPECT_FALSE(autostart::remove(outside, error));
    EXPECT_EQ(error, "autostart.err_system_entry");
    EXPECT_TRUE(exists(outside.path));
}

TEST_F(Autostart, CheckCommand) {
    // A null want means the command is accepted. Leading blanks are skipped before the check, so
    // three spaces count as empty and a tab before an absolute path does no harm.
    struct Case {
        const char* exec;
        const char* want;
    } cases[] = {{"  /usr/bin/foo", nullptr},         {"\t/usr/bin/foo --x", nullptr},
                 {"foo", "autostart.err_relative"},   {"   ", "autostart.err_empty_command"},
                 {"", "autostart.err_empty_command"}, {"/usr/bin/a\n/usr/bin/b", "autostart.err_newline"}};
    for (const auto& c : cases) {
        const char* got = autostart::check_command(c.exec);
        if (c.want)
            EXPECT_STREQ(got, c.want) << c.exec;
        else
            EXPECT_EQ(got, nullptr) << c.exec;
    }
}

TEST_F(Autostart, CreateChoosesFreeFileNames) {
    // The order matters, as the cases share one folder: the second takes "-2" because the first
    // file exists. Other characters collapse into single hyphens and are trimmed at the ends, so
    // "--Sync  2 Go--" becomes "sync-2-go". A name with nothing usable becomes "autostart-entry".
    struct Case {
        const char* name;
        const char* file;
    } cases[] = {{"My Backup Tool!", "my-backup-tool.desktop"},
                 {"My Backup Tool!", "my-backup-tool-2.desktop"},
                 {"日本", "autostart-entry.desktop"},
                 {"", "autostart-entry-2.desktop"},
                 {"--Sync  2 Go--", "sync-2-go.desktop"}};
    std::string error;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(autostart::create(c.name, "/usr/bin/true", "", error)) << error;
        EXPECT_TRUE(exists(user() + "/" + c.file));
    }
    EXPECT_EQ(*read_file(user() + "/my-backup-tool.desktop"),
              "[Desktop Entry]\nType=Application\nName=My Backup Tool!\nExec=/usr/bin/true\nTerminal=false\n"
              "Hidden=false\nX-GNOME-Autostart-enabled=true\n");
    EXPECT_FALSE(autostart::create("x", "foo", "", error));
    EXPECT_EQ(error, "autostart.err_relative");
}

TEST_F(Autostart, CreateNeverOverwritesWhenEveryNameIsTaken) {
    write_file(user() + "/full.desktop", "original");
    // Together with full.desktop this takes the plain name and suffixes 2 to 99, so create() must
    // give up instead of trying 100 or replacing a file.
    for (int n = 2; n <= 99; ++n) write_file(user() + "/full-" + std::to_string(n) + ".desktop", "original");
    std::string error;
    EXPECT_FALSE(autostart::create("Full", "/usr/bin/true", "", error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(*read_file(user() + "/full.desktop"), "original");
    EXPECT_EQ(*read_file(user() + "/full-99.desktop"), "original");
    EXPECT_FALSE(exists(user() + "/full-100.desktop"));
}

TEST_F(Autostart, NothingWorksInsideASnap) {
    write_file(sys1() + "/foo.desktop", kSystemFoo);
    EnvGuard s("SNAP", "/snap/x/1"), n("SNAP_NAME", "orchardsweeper");
    // The snap state may already be cached from an earlier test, so it is reset after the
    // variables change, and again at the end for the tests that follow.
    paths_testing::reset_cached_flags();
    EXPECT_FALSE(autostart::available());
    EXPECT_STREQ(autostart::unavailable_reason(), "autostart.limit_snap");
    EXPECT_TRUE(autostart::list().empty());
    std::string error;
    // Built by hand because list() returns nothing here; set_enabled() has to refuse by itself.
    autostart::Entry e{sys1() + "/foo.desktop", "Foo", "", "/x", true, true, false, false};
    EXPECT_FALSE(autostart::set_enabled(e, false, error));
    EXPECT_EQ(error, "autostart.limit_snap");
    EXPECT_FALSE(exists(user() + "/foo.desktop"));
    paths_testing::reset_cached_flags();
}

// What the session would start, according to systemd's own XDG autostart reader.
std::vector<std::string> generated_units(const std::string& out_dir) {
    const char* gen = "/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator";
    // Starts from an empty folder so that units of an earlier call are not counted.
    testing_support::remove_tree(out_dir);
    testing_support::make_dirs(out_dir);
    // A systemd generator takes three output folders, for normal, early and late units; passing
    // the same one gathers everything in one place.
    testing_support::run({gen, out_dir, out_dir, out_dir});
    std::vector<std::string> units;
    GDir* d = g_dir_open(out_dir.c_str(), 0, nullptr);
    if (!d) return units;
    while (const char* name = g_dir_read_name(d))
        if (g_str_has_suffix(name, ".service")) units.push_back(name);
    g_dir_close(d);
    // Directory order is not defined, so sorting makes the comparisons stable.
    std::sort(units.begin(), units.end());
    return units;
}

TEST_F(Autostart, TheSessionStartsWhatTheListShows) {
    if (!testing_support::exists("/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator"))
        GTEST_SKIP() << "systemd's XDG autostart generator is not installed";
    write_file(sys1() + "/foo.desktop", "[Desktop Entry]\nType=Application\nName=Foo\nExec=/bin/true\n");
    std::string out = etc / "units";
    EXPECT_EQ(generated_units(out), std::vector<std::string>{"app-foo@autostart.service"});

    std::string error;
    ASSERT_TRUE(autostart::set_enabled(autostart::list()[0], false, error)) << error;
    // The system file is still there, so an empty result shows that the generator honours the
    // override.
    EXPECT_TRUE(generated_units(out).empty());
    ASSERT_TRUE(autostart::set_enabled(autostart::list()[0], true, error)) << error;
    EXPECT_EQ(generated_units(out), std::vector<std::string>{"app-foo@autostart.service"});

    ASSERT_TRUE(autostart::create("My Tool", "/bin/true --flag", "", error)) << error;
    // Systemd writes a hyphen inside a name as \x2d, so my-tool.desktop appears as "my\x2dtool".
    EXPECT_EQ(generated_units(out),
              (std::vector<std::string>{"app-foo@autostart.service", "app-my\\x2dtool@autostart.service"}));
}

TEST_F(Autostart, KilledWhileRewritingNeverLeavesAHalfWrittenEntry) {
    write_file(sys1() + "/foo.desktop", kSystemFoo);
    // A fixed seed repeats the same delays on each run, though where the kill lands still depends
    // on scheduling.
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::string error;
            for (bool on = false;; on = !on) {
                auto list = autostart::list();
                // Leaves with _exit so that the child never runs the fixture's cleanup on folders
                // the parent still uses.
                if (list.empty() || !autostart::set_enabled(list[0], on, error)) _exit(3);
            }
        }
        // Waits between 1 and about 21 milliseconds, so that kills hit different moments of the
        // rewrite.
        usleep(1000 + rng() % 20000);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        // A child that stopped by itself with status 3 was not ended by a signal and fails here.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the rewriting loop failed on its own";
        auto text = read_file(user() + "/foo.desktop");
        if (!text) continue;  // killed before the first override was written
        GKeyFilePtr kf(g_key_file_new());
        ASSERT_TRUE(
            g_key_file_load_from_data(kf.get(), text->data(), text->size(), G_KEY_FILE_NONE, nullptr));
        GChars exec(g_key_file_get_string(kf.get(), "Desktop Entry", "Exec", nullptr));
        ASSERT_TRUE(exec);
        EXPECT_STREQ(exec.get(), "/usr/bin/foo --daemon");
        EXPECT_TRUE(g_key_file_has_key(kf.get(), "Desktop Entry", "Hidden", nullptr));
        // This group comes last in the sample, so a file cut short after Exec would be noticed
        // too.
        EXPECT_TRUE(g_key_file_has_group(kf.get(), "Desktop Action Other"));
    }
}

}  // namespace
