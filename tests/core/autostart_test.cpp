/*
 * Tests how programs started at login are listed, switched, created, edited and deleted, using
 * real files in throwaway folders. The fixture puts the user's folders and two system folders
 * behind the XDG variables, so lookups land there. A typical test writes entry files, reads them
 * with autostart::list(), passes one Entry to a changing call, then checks the files and a fresh
 * list, because an Entry describes the moment it was read and does not follow the disk. Where
 * systemd's generator is installed, some tests also compare the result with the units a session
 * would start.
 */
#include "core/autostart.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "core/gobj.h"
#include "core/paths.h"
#include "core/strutil.h"
#include "test_support.h"

namespace {

using testing_support::EnvGuard;
using testing_support::exists;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Holds what a careless rewrite would lose: comments, translated keys, an unknown key and a second
// group after the first. The second group also marks the end of the file for the test that kills a
// writer.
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

// Drops empty lines, and also any text after the last newline: "a\n\nb\nc" gives "a" and "b".
// Files compared through it should therefore end in a newline.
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
    // Returns a pointer into the list passed in, or nullptr when no entry has the name. It must
    // not be used after that list is assigned again or destroyed.
    const autostart::Entry* find(const std::vector<autostart::Entry>& list, const std::string& name) {
        for (const auto& e : list)
            if (e.name == name) return &e;
        return nullptr;
    }
    testing_support::FakeHome home;
    TempDir etc;
    // Uses etc, so it has to be declared after it. The value reads "…/xdg1:relative:…/xdg2"; the
    // XDG rules accept only absolute folders, so the middle part must be ignored while the order
    // of the other two is kept.
    EnvGuard dirs{"XDG_CONFIG_DIRS", etc / "xdg1" + ":relative:" + (etc / "xdg2")};
    // With these two settings the untranslated keys apply, and the shared entry is listed as "Foo
    // Helper" and not as "Foo-Helfer".
    EnvGuard lang{"LANGUAGE", std::nullopt};
    EnvGuard lc{"LC_ALL", "C"};
    // Tests may themselves be run from within a snap, where listing and switching are refused.
    EnvGuard snap{"SNAP", std::nullopt};
};

TEST_F(Autostart, FoldersFollowTheXdgVariables) {
    EXPECT_EQ(autostart::user_dir(), user());
    EXPECT_EQ(autostart::system_dirs(), (std::vector<std::string>{sys1(), sys2()}));
    EnvGuard unset("XDG_CONFIG_DIRS", std::nullopt);
    EXPECT_EQ(autostart::system_dirs(), std::vector<std::string>{"/etc/xdg/autostart"});
    // When no absolute folder is left, the result is the same as for an unset variable: the
    // standard folder, not an empty list.
    EnvGuard only_relative("XDG_CONFIG_DIRS", "a:b");
    EXPECT_EQ(autostart::system_dirs(), std::vector<std::string>{"/etc/xdg/autostart"});
    EnvGuard relative_config("XDG_CONFIG_HOME", "relative");
    EXPECT_EQ(autostart::user_dir(), home.home() + "/.config/autostart");
}

TEST_F(Autostart, ListMergesOverridesAndReadsStates) {
    // Three files share the name foo.desktop. The one in the user's folder wins and is listed as
    // "My Foo", the first system file makes it an override, and "Later Foo" is not listed at all.
    write_file(sys1() + "/foo.desktop", kSystemFoo);
    write_file(user() + "/foo.desktop", "[Desktop Entry]\nName=My Foo\nExec=/usr/bin/foo\nHidden=true\n");
    write_file(sys2() + "/foo.desktop", "[Desktop Entry]\nName=Later Foo\nExec=/x\n");
    // Switched off by the GNOME key alone, without Hidden, so the reader has to honour either key.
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
    // The list ignores case when sorting: by bytes "My Foo" would come before "bar". Missing are
    // the entry with NoDisplay, the broken file, the .txt file, the script without the execute bit
    // and the hidden one. An entry without a Name shows its file name.
    EXPECT_EQ(names, (std::vector<std::string>{"bar", "My Foo", "noname.desktop", "run-me.sh"}));

    const auto* foo = find(list, "My Foo");
    ASSERT_NE(foo, nullptr);
    EXPECT_EQ(foo->path, user() + "/foo.desktop");
    // An override is both system and shadowed: its path lies in the user's folder, but a system
    // file of the same name stands behind it. An entry found only in a system folder, like bar
    // below, is system and not shadowed.
    EXPECT_TRUE(foo->system);
    EXPECT_TRUE(foo->shadowed);
    EXPECT_FALSE(foo->enabled);
    EXPECT_FALSE(find(list, "bar")->enabled);
    EXPECT_TRUE(find(list, "bar")->system);
    EXPECT_FALSE(find(list, "bar")->shadowed);
    const auto* script = find(list, "run-me.sh");
    EXPECT_TRUE(script->script);
    EXPECT_TRUE(script->enabled);
    EXPECT_EQ(script->exec, scripts() + "/run-me.sh");
}

// A FIFO or a device named like an entry is passed over like an unreadable file, at once;
// switching such an "entry" fails with a message instead of waiting.
TEST_F(Autostart, EntriesThatAreNotRegularFilesAreSkippedWithoutWaiting) {
    using namespace std::chrono_literals;
    write_file(user() + "/good.desktop", "[Desktop Entry]\nName=Good\nExec=/x\n");
    // Opening a FIFO for reading normally waits until a writer appears, so a plain read of this
    // "entry" would hang the list.
    ASSERT_EQ(mkfifo((user() + "/fifo.desktop").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((sys1() + "/sysfifo.desktop").c_str(), 0600), 0);
    // The link has a proper entry name but leads to a device that never reports an end, so reading
    // it whole would not finish.
    ASSERT_EQ(symlink("/dev/zero", (sys2() + "/zero.desktop").c_str()), 0);
    // Should a read block anyway, a late writer ends it so the test fails instead of hanging.
    std::atomic<bool> done{false};
    // A watchdog for the reads below. It wakes every 10 ms and does nothing for the first 300
    // rounds, about 3 seconds, well past the 1 second limit checked at the end. After that it
    // tries both FIFOs in every round.
    std::thread unblock([&] {
        for (int i = 0; !done; ++i) {
            std::this_thread::sleep_for(10ms);
            if (i < 300) continue;
            for (const std::string& p : {user() + "/fifo.desktop", sys1() + "/sysfifo.desktop"}) {
                // With O_NONBLOCK this open fails at once when nobody is reading, so the watchdog
                // cannot hang itself. When it succeeds, closing the descriptor gives the waiting
                // reader an end of file.
                int fd = open(p.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) close(fd);
            }
        }
    });
    auto start = std::chrono::steady_clock::now();
    auto list = autostart::list();
    autostart::Entry fifo;
    // The entry is built by hand because the list leaves the FIFO out, so none can be taken from
    // there.
    fifo.path = user() + "/fifo.desktop";
    std::string error;
    bool switched = autostart::set_enabled(fifo, false, error);
    auto took = std::chrono::steady_clock::now() - start;
    // Has to be set before the join, since the thread's loop ends only on this flag.
    done = true;
    unblock.join();
    EXPECT_LT(took, 1s);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "Good");
    EXPECT_FALSE(switched);
    EXPECT_NE(error, "");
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
    // The two switches belong at the end of the [Desktop Entry] group, after X-Extra and before
    // [Desktop Action Other]. Placed after that second header they would belong to the action and
    // switch nothing off.
    want.insert(extra + 1, {"Hidden=true", "X-GNOME-Autostart-enabled=false"});
    EXPECT_EQ(written, want);

    list = autostart::list();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0].shadowed);
    EXPECT_FALSE(list[0].enabled);
    // Uses the entry from the fresh list, whose path is now the override. Switching on again
    // changes that file and does not delete it, as the check for its existence below shows.
    ASSERT_TRUE(autostart::set_enabled(list[0], true, error)) << error;
    list = autostart::list();
    EXPECT_TRUE(list[0].enabled);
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
    EXPECT_FALSE(autostart::remove(*sys, error));
    // The functions report keys for translated messages, not finished text, so these comparisons
    // do not depend on the language.
    EXPECT_EQ(error, "autostart.err_system_entry");
    EXPECT_TRUE(exists(sys1() + "/foo.desktop"));

    const auto* script = find(list, "s.sh");
    // A script has no key that could hold a switch, so it can only be deleted, which the next call
    // does.
    EXPECT_FALSE(autostart::set_enabled(*script, false, error));
    EXPECT_EQ(error, "autostart.err_script_no_switch");
    EXPECT_TRUE(autostart::remove(*script, error)) << error;
    EXPECT_FALSE(exists(scripts() + "/s.sh"));

    // A user-looking entry outside the user's folders is never deleted.
    autostart::Entry outside{etc / "x.desktop", "x", "", "/x", true, false, false, false};
    write_file(outside.path, "[Desktop Entry]\n");
    EXPECT_FALSE(autostart::remove(outside, error));
    EXPECT_EQ(error, "autostart.err_outside_folders");
    EXPECT_TRUE(exists(outside.path));
}

TEST_F(Autostart, CheckCommand) {
    // A null result means the command is acceptable; otherwise the message key is returned.
    // Leading blanks are allowed, and a line break is refused because an entry file holds one
    // value per line, so the rest would be read as a line of its own.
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
    // The rows build on each other, since the second finds the name of the first taken and gets
    // "-2". Letters become lower case, each run of other characters becomes one hyphen, and
    // hyphens at the ends are dropped, so "--Sync  2 Go--" gives "sync-2-go". A name with nothing
    // usable left falls back to "autostart-entry".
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
    // Together with full.desktop this takes 99 names, the plain one and the numbers 2 to 99. The
    // search must then give up with an error, neither going on to 100 nor replacing a file.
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
    // Whether the program runs in a snap is remembered after the first question, so the answer
    // must be dropped once the variables are set.
    paths_testing::reset_cached_flags();
    EXPECT_FALSE(autostart::available());
    EXPECT_STREQ(autostart::unavailable_reason(), "autostart.limit_snap");
    EXPECT_TRUE(autostart::list().empty());
    std::string error;
    autostart::Entry e{sys1() + "/foo.desktop", "Foo", "", "/x", true, true, false, false};
    EXPECT_FALSE(autostart::set_enabled(e, false, error));
    EXPECT_EQ(error, "autostart.limit_snap");
    EXPECT_FALSE(exists(user() + "/foo.desktop"));
    // Drops the answer given inside the pretended snap, so that later tests in this process ask
    // again with their own variables.
    paths_testing::reset_cached_flags();
}

// What the session would start, according to systemd's own XDG autostart reader.
std::vector<std::string> generated_units(const std::string& out_dir) {
    const char* gen = "/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator";
    // Starts with an empty folder, because units from an earlier call would otherwise be counted
    // as still generated.
    testing_support::remove_tree(out_dir);
    testing_support::make_dirs(out_dir);
    // A systemd generator takes three output folders for different priorities. All three are the
    // same here, so the units can be collected in one place. The generator inherits the fixture's
    // XDG variables and therefore reads the fixture's entries.
    testing_support::run({gen, out_dir, out_dir, out_dir});
    std::vector<std::string> units;
    GDir* d = g_dir_open(out_dir.c_str(), 0, nullptr);
    if (!d) return units;
    while (const char* name = g_dir_read_name(d))
        if (g_str_has_suffix(name, ".service")) units.push_back(name);
    g_dir_close(d);
    // Folder entries come in no fixed order, and the callers compare whole lists.
    std::sort(units.begin(), units.end());
    return units;
}

TEST_F(Autostart, TheSessionStartsWhatTheListShows) {
    if (!testing_support::exists("/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator"))
        GTEST_SKIP() << "systemd's XDG autostart generator is not installed";
    // Names a program that really exists, because the generator passes over entries whose program
    // it cannot find.
    write_file(sys1() + "/foo.desktop", "[Desktop Entry]\nType=Application\nName=Foo\nExec=/bin/true\n");
    std::string out = etc / "units";
    EXPECT_EQ(generated_units(out), std::vector<std::string>{"app-foo@autostart.service"});

    std::string error;
    ASSERT_TRUE(autostart::set_enabled(autostart::list()[0], false, error)) << error;
    EXPECT_TRUE(generated_units(out).empty());
    ASSERT_TRUE(autostart::set_enabled(autostart::list()[0], true, error)) << error;
    EXPECT_EQ(generated_units(out), std::vector<std::string>{"app-foo@autostart.service"});

    ASSERT_TRUE(autostart::create("My Tool", "/bin/true --flag", "", error)) << error;
    // systemd escapes the hyphen of "my-tool" in a unit name as \x2d, since a plain hyphen stands
    // for a slash there. The doubled backslash is only C++ notation.
    EXPECT_EQ(generated_units(out),
              (std::vector<std::string>{"app-foo@autostart.service", "app-my\\x2dtool@autostart.service"}));
}

TEST_F(Autostart, KilledWhileRewritingNeverLeavesAHalfWrittenEntry) {
    write_file(sys1() + "/foo.desktop", kSystemFoo);
    // A fixed seed repeats the same delays in every run, although the point each kill hits still
    // depends on timing.
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::string error;
            // The child switches the entry off and on without end, so the kill below falls
            // somewhere in the middle of this work. From the second switch on it rewrites an
            // existing override, and later rounds begin with what the previous child left.
            for (bool on = false;; on = !on) {
                auto list = autostart::list();
                if (list.empty() || !autostart::set_enabled(list[0], on, error)) _exit(3);
            }
        }
        // Waits between 1000 and 20999 microseconds, so kills fall at different points of the
        // rewriting.
        usleep(1000 + rng() % 20000);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        // A child that met an error leaves through _exit(3) and is not reported as signalled, so a
        // broken loop is not mistaken for a survived kill. _exit also keeps the child from running
        // the fixture's destructors on folders the parent still uses.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the rewriting loop failed on its own";
        auto text = read_file(user() + "/foo.desktop");
        if (!text) continue;  // killed before the first override was written
        GKeyFilePtr kf(g_key_file_new());
        ASSERT_TRUE(
            g_key_file_load_from_data(kf.get(), text->data(), text->size(), G_KEY_FILE_NONE, nullptr));
        GChars exec(g_key_file_get_string(kf.get(), "Desktop Entry", "Exec", nullptr));
        ASSERT_TRUE(exec);
        EXPECT_STREQ(exec.get(), "/usr/bin/foo --daemon");
        // Finding the override's switch and the last group of the file shows that the text is
        // complete from start to end; a file cut short could still parse.
        EXPECT_TRUE(g_key_file_has_key(kf.get(), "Desktop Entry", "Hidden", nullptr));
        EXPECT_TRUE(g_key_file_has_group(kf.get(), "Desktop Action Other"));
    }
}

// Reads back an ExecStart= line of a generated unit as the service manager splits it: words at
// blanks, double quotes with C escapes, "%%" for "%". Unknown escapes are kept as they are.
std::vector<std::string> exec_start_argv(const std::string& unit) {
    std::string line;
    for (const auto& l : lines(unit))
        if (l.rfind("ExecStart=", 0) == 0) line = l.substr(10);
    while (!line.empty() && std::string(":-@+!").find(line[0]) != std::string::npos) line.erase(0, 1);
    std::vector<std::string> argv;
    // The index moves inside the body, over a blank or over a whole word. For the line "/opt/my
    // prog" 100%% with its quotes, the result is the two words /opt/my prog and 100%.
    for (std::size_t i = 0; i < line.size();) {
        if (line[i] == ' ') {
            ++i;
            continue;
        }
        std::string word;
        bool quoted = line[i] == '"';
        if (quoted) ++i;
        // A quoted word ends at the next bare double quote and an unquoted one at a blank. Escaped
        // characters are consumed in the body, so an escaped quote does not end the word.
        for (; i < line.size() && (quoted ? line[i] != '"' : line[i] != ' '); ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                char c = line[++i];
                if (c == '\\' || c == '"' || c == '\'')
                    word += c;
                else if (c == 't')
                    word += '\t';
                else if (c == 'n')
                    word += '\n';
                else if (c == 'x' && i + 2 < line.size()) {
                    // Takes exactly two hex digits after the x, so \x20 becomes a blank. The index
                    // then skips both digits, and the loop's own step moves past the second one.
                    word += static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16));
                    i += 2;
                } else
                    word += std::string("\\") + c;
            } else if (line[i] == '%' && i + 1 < line.size() && line[i + 1] == '%') {
                word += '%';
                ++i;
            } else
                word += line[i];
        }
        if (quoted) ++i;
        argv.push_back(word);
    }
    return argv;
}

// The units generated, each also checked by the service manager's own unit reader when it is there.
std::string read_units(const std::string& out_dir) {
    // The units are joined into one text. The caller keeps a single entry at a time, so this text
    // holds one unit and one ExecStart= line.
    std::string text;
    for (const auto& name : generated_units(out_dir)) {
        text += *read_file(out_dir + "/" + name);
        if (!testing_support::have_program("systemd-analyze")) continue;
        auto verify = testing_support::run({"systemd-analyze", "verify", out_dir + "/" + name});
        EXPECT_EQ(verify.exit_status, 0) << verify.err;
        // The message text is searched as well as the status, because an escape the unit reader
        // does not know may be reported as a mere warning.
        EXPECT_EQ(verify.err.find("escape"), std::string::npos) << verify.err;
    }
    return text;
}

TEST_F(Autostart, AwkwardCommandsReachTheSessionAsTyped) {
    const char* gen = "/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator";
    if (!exists(gen)) GTEST_SKIP() << "systemd's XDG autostart generator is not installed";
    // "@" stands for a fixture folder with the programs, some in awkwardly named folders.
    struct Case {
        // The command is what a user types, and argv is what the program must receive after the
        // entry file, the generator and the unit have each added and removed their own quoting.
        // Backslashes are doubled for C++ as well: 'back\\slash' in the source is typed as
        // 'back\slash' and must arrive with its one backslash.
        const char* command;
        std::vector<std::string> argv;
    } cases[] = {
        {"@/plain --daemon", {"@/plain", "--daemon"}},
        {"\"@/my prog\" --title \"two  words\"", {"@/my prog", "--title", "two  words"}},
        {"'@/my prog' it\\'s 'say \"hi\"'", {"@/my prog", "it's", "say \"hi\""}},
        {"\"@/sp ace/run\" \"a'b\"", {"@/sp ace/run", "a'b"}},
        {"@/plain 'back\\slash' 'C:\\\\dir' 'trail\\'", {"@/plain", "back\\slash", "C:\\\\dir", "trail\\"}},
        {"@/plain 'back\\nno newline'", {"@/plain", "back\\nno newline"}},
        {"@/plain 100% --rate=50%% %", {"@/plain", "100%", "--rate=50%%", "%"}},
        {"@/plain '#hash' 'semi;colon' 'a|b&c' '<in>' '~tilde' '*?' '(x)' =eq",
         {"@/plain", "#hash", "semi;colon", "a|b&c", "<in>", "~tilde", "*?", "(x)", "=eq"}},
        {"@/plain '  lead' 'tab\there'", {"@/plain", "  lead", "tab\there"}},
        {"@/plain 'ünï cødé' 日本", {"@/plain", "ünï cødé", "日本"}},
        // A whole-word field code stays one: the session fills in nothing for it.
        {"@/plain %U --x", {"@/plain", "--x"}},
    };
    // The programs are created for real, because the generator leaves out an entry whose program
    // does not exist. Two of the three paths contain a blank, one in the file name and one in the
    // folder.
    std::string bin = etc / "bin";
    for (const char* prog : {"plain", "my prog", "sp ace/run"}) {
        std::string path = bin + "/" + prog;
        testing_support::make_dirs(su::parent_of(path));
        write_file(path, "#!/bin/sh\n");
        chmod(path.c_str(), 0755);
    }
    // Replaces each "@" until none is left. The folder's own path must not contain one, or the
    // loop would keep finding it and never end.
    auto fill = [&](std::string s) {
        for (std::size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, bin);
        return s;
    };
    std::string out = etc / "units";
    for (const auto& c : cases) {
        std::string command = fill(c.command);
        SCOPED_TRACE(command);
        std::vector<std::string> want;
        for (const auto& a : c.argv) want.push_back(fill(a));
        // Clears the entry of the previous case, so that exactly one unit is generated and list[0]
        // is the entry just created.
        testing_support::remove_tree(user());
        std::string error;
        ASSERT_TRUE(autostart::create("Awkward", command, "", error)) << error;
        std::string unit = read_units(out);
        EXPECT_EQ(exec_start_argv(unit), want) << unit;

        // The dialog shows the stored entry as a command that splits into the same arguments.
        auto list = autostart::list();
        ASSERT_EQ(list.size(), 1u);
        std::vector<std::string> again;
        ASSERT_TRUE(autostart::split_command(autostart::command_of(list[0].exec), again));
        // Compared with the typed words and not with want, because the two differ for field codes:
        // "@/plain %U --x" splits into three words, while the session starts the program with one
        // argument only.
        std::vector<std::string> typed;
        ASSERT_TRUE(autostart::split_command(command, typed));
        EXPECT_EQ(again, typed) << list[0].exec;
    }
}

TEST_F(Autostart, SplitCommand) {
    // Splitting only removes quotes and backslashes. Nothing is expanded, so $HOME, ~ and * stay
    // as they are, unlike in a shell. An unclosed quote of either kind is an error.
    struct Case {
        const char* command;
        bool ok;
        std::vector<std::string> argv;
    } cases[] = {
        {"/a b", true, {"/a", "b"}},
        {"  /a\t 'b c'  ", true, {"/a", "b c"}},
        {"/a \"b\\\"c\" d\\ e", true, {"/a", "b\"c", "d e"}},
        {"/a $HOME ~ *", true, {"/a", "$HOME", "~", "*"}},
        {"/a 'open", false, {}},
        {"/a \"open", false, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv;
        EXPECT_EQ(autostart::split_command(c.command, argv), c.ok) << c.command;
        // After a failed split the contents of argv are not part of what is tested.
        if (c.ok) {
            EXPECT_EQ(argv, c.argv) << c.command;
        }
    }
    // The checks look at the command after its quotes are removed. 'relative prog' is therefore
    // judged as a relative path, and '' is one empty word, which counts as no command.
    struct Check {
        const char* command;
        const char* want;
    } checks[] = {{"'/opt/my app/run' --x", nullptr},
                  {"\"/opt/my app", "autostart.err_quotes"},
                  {"'relative prog'", "autostart.err_relative"},
                  {"''", "autostart.err_empty_command"}};
    for (const auto& c : checks) {
        const char* got = autostart::check_command(c.command);
        if (c.want)
            EXPECT_STREQ(got, c.want) << c.command;
        else
            EXPECT_EQ(got, nullptr) << c.command;
    }
}

TEST_F(Autostart, CheckProgram) {
    std::string exe = etc / "dir with blank/run", plain = etc / "plain.txt";
    write_file(exe, "#!/bin/sh\n");
    chmod(exe.c_str(), 0755);
    write_file(plain, "x");
    chmod(plain.c_str(), 0644);
    // The first row quotes the path and finds the program. The second gives the same path bare, so
    // the program looked for ends at "dir", which does not exist. The last row names a folder,
    // which is not a program even though folders carry execute bits.
    struct Case {
        std::string command;
        autostart::Program want;
    } cases[] = {
        {"'" + exe + "' --flag", autostart::Program::Ok},
        {exe, autostart::Program::Missing},  // unquoted, the blank ends the program
        {etc / "missing" + " x", autostart::Program::Missing},
        {plain, autostart::Program::NotExecutable},
        {etc.path(), autostart::Program::NotExecutable},
    };
    for (const auto& c : cases)
        EXPECT_EQ(autostart::check_program(c.command, std::chrono::seconds(5)), c.want) << c.command;
    if (!testing_support::is_root()) {
        // Only the mode changes here, so the same quoted path that was Ok above must now be
        // NotExecutable.
        chmod(exe.c_str(), 0644);
        EXPECT_EQ(autostart::check_program("'" + exe + "'", std::chrono::seconds(5)),
                  autostart::Program::NotExecutable);
    }
}

TEST_F(Autostart, AnEntryOfTwoSystemFoldersIsSwitchedThroughAUserOverride) {
    const std::string later = "[Desktop Entry]\nName=Later Foo\nExec=/usr/bin/later\n";
    write_file(sys1() + "/foo.desktop", kSystemFoo);
    write_file(sys2() + "/foo.desktop", later);
    // One entry is listed for both files, and it is the one from the folder named first in
    // XDG_CONFIG_DIRS.
    auto list = autostart::list();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].path, sys1() + "/foo.desktop");
    std::string error;
    ASSERT_TRUE(autostart::set_enabled(list[0], false, error)) << error;
    EXPECT_EQ(*read_file(sys1() + "/foo.desktop"), kSystemFoo);
    EXPECT_EQ(*read_file(sys2() + "/foo.desktop"), later);
    // The override has to be a copy of the file that was in effect. Its Exec line shows that it
    // came from the first folder and not from the later one.
    auto override_text = read_file(user() + "/foo.desktop");
    ASSERT_TRUE(override_text);
    EXPECT_NE(override_text->find("Hidden=true"), std::string::npos) << *override_text;
    EXPECT_NE(override_text->find("Exec=/usr/bin/foo --daemon"), std::string::npos) << *override_text;

    list = autostart::list();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].path, user() + "/foo.desktop");
    EXPECT_FALSE(list[0].enabled);
    EXPECT_TRUE(autostart::is_own(list[0]));

    // A list read before the override was written still switches the override, and keeps what
    // the user has in it.
    write_file(user() + "/foo.desktop", "[Desktop Entry]\nName=Mine\nExec=/usr/bin/mine\nHidden=true\n");
    // Still carries the system path, as an open window might after the override appeared.
    // Switching must find the user's file by name; copying the system file again would replace
    // "Mine" and its command.
    autostart::Entry stale{
        sys1() + "/foo.desktop", "Foo Helper", "", "/usr/bin/foo --daemon", false, true, true, false};
    ASSERT_TRUE(autostart::set_enabled(stale, true, error)) << error;
    EXPECT_EQ(*read_file(sys1() + "/foo.desktop"), kSystemFoo);
    list = autostart::list();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "Mine");
    EXPECT_EQ(list[0].exec, "/usr/bin/mine");
    EXPECT_TRUE(list[0].enabled);
}

TEST_F(Autostart, OnlyTheUsersOwnFilesAreWrittenOrDeleted) {
    write_file(sys1() + "/foo.desktop", kSystemFoo);
    write_file(etc / "loose.desktop", "[Desktop Entry]\nName=Loose\nExec=/x\n");
    write_file(user() + "/mine.desktop", "[Desktop Entry]\nName=Mine\nExec=/x\n");
    testing_support::make_dirs(home.home() + "/elsewhere");
    write_file(home.home() + "/elsewhere/in-home.desktop", "[Desktop Entry]\nName=In home\nExec=/x\n");
    // The last two paths begin with the user's autostart folder and then climb out of it with
    // "..", so comparing the start of the path is not enough to tell what lies inside. Calling
    // such an entry a system one must not open another way in.
    struct Case {
        std::string path;
        bool system;
        const char* error;  // of both set_enabled and remove
    } cases[] = {
        {etc / "loose.desktop", false, "autostart.err_outside_folders"},
        {home.home() + "/elsewhere/in-home.desktop", false, "autostart.err_outside_folders"},
        {user() + "/../../elsewhere/in-home.desktop", false, "autostart.err_outside_folders"},
        {user() + "/../../elsewhere/in-home.desktop", true, "autostart.err_outside_folders"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        autostart::Entry e{c.path, "x", "", "/x", true, c.system, c.system, false};
        auto before = read_file(c.path);
        // Also shows that the path, dots included, leads to a real file, so the refusals below are
        // not merely reports of a missing one.
        ASSERT_TRUE(before);
        std::string error;
        EXPECT_FALSE(autostart::set_enabled(e, false, error));
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(autostart::remove(e, error));
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(autostart::update(e, "new", "/usr/bin/new", "", error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(read_file(c.path), before);
        // Refusing to switch must not leave an override behind under the same file name either.
        EXPECT_FALSE(exists(user() + "/" + su::basename_of(c.path)));
    }
    // A system file is switched through an override but never deleted or edited.
    autostart::Entry sys{sys1() + "/foo.desktop", "Foo Helper", "", "/usr/bin/foo", true, true, false, false};
    std::string error;
    EXPECT_FALSE(autostart::remove(sys, error));
    EXPECT_EQ(error, "autostart.err_system_entry");
    EXPECT_FALSE(autostart::update(sys, "x", "/usr/bin/x", "", error));
    EXPECT_EQ(error, "autostart.err_system_entry");
    EXPECT_EQ(*read_file(sys1() + "/foo.desktop"), kSystemFoo);
    EXPECT_FALSE(exists(user() + "/foo.desktop"));
}

TEST_F(Autostart, OwnEntriesOutsideTheHomeCanBeDeleted) {
    std::string config = etc / "config";
    // Moves the user's configuration folder out of the home. Whether an entry is the user's own
    // has to follow from this variable and not from lying below the home.
    EnvGuard xdg("XDG_CONFIG_HOME", config);
    std::string error;
    ASSERT_TRUE(autostart::create("Mine", "/usr/bin/true", "", error)) << error;
    write_file(config + "/autostart-scripts/run.sh", "#!/bin/sh\n");
    chmod((config + "/autostart-scripts/run.sh").c_str(), 0755);
    write_file(sys1() + "/foo.desktop", kSystemFoo);
    // The list is sorted by name, so index 0 is "Foo Helper", ahead of "Mine" and "run.sh".
    // Switching it off writes an override, which makes three files of the user's.
    ASSERT_TRUE(autostart::set_enabled(autostart::list()[0], false, error)) << error;
    auto list = autostart::list();
    ASSERT_EQ(list.size(), 3u);
    for (const auto& e : list) {
        SCOPED_TRACE(e.path);
        EXPECT_TRUE(su::starts_with(e.path, config + "/"));
        EXPECT_TRUE(autostart::is_own(e));
        EXPECT_TRUE(autostart::remove(e, error)) << error;
        EXPECT_FALSE(exists(e.path));
    }
    // Deleting the override uncovers the system entry, so one entry remains although all three
    // were removed.
    list = autostart::list();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].path, sys1() + "/foo.desktop");
}

TEST_F(Autostart, EditingAnEntryKeepsWhatItDidNotChange) {
    const std::string original =
        "# written by hand\n"
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Sync\n"
        "Name[de]=Abgleich\n"
        "Comment=Keeps files in step\n"
        "Exec=/usr/bin/sync-tool --open %U 'single quoted'\n"
        "X-Extra=kept\n"
        "Hidden=false\n";
    write_file(user() + "/sync.desktop", original);
    // auto makes a copy here, which is needed because the list it comes from is destroyed at the
    // end of this statement.
    auto entry = autostart::list()[0];
    std::string error;

    // Only the note changed: the Exec the user never touched stays byte for byte.
    ASSERT_TRUE(
        autostart::update(entry, entry.name, autostart::command_of(entry.exec), "Now with a note", error))
        << error;
    GKeyFilePtr kf(g_key_file_new());
    const std::string file = user() + "/sync.desktop";
    // Without this flag GLib loads only the translations for the current language, and Name[de]
    // would seem to be lost.
    ASSERT_TRUE(g_key_file_load_from_file(kf.get(), file.c_str(), G_KEY_FILE_KEEP_TRANSLATIONS, nullptr));
    auto get = [&](const char* key) {
        GChars v(g_key_file_get_value(kf.get(), "Desktop Entry", key, nullptr));
        return v ? std::string(v.get()) : std::string("<none>");
    };
    EXPECT_EQ(get("Exec"), "/usr/bin/sync-tool --open %U 'single quoted'");
    EXPECT_EQ(get("Name[de]"), "Abgleich");
    EXPECT_EQ(get("Comment"), "Now with a note");
    EXPECT_EQ(get("X-Extra"), "kept");
    // The comment line is looked for in the file's text because the key file above was loaded
    // without the flag that keeps comments.
    EXPECT_NE(read_file(user() + "/sync.desktop")->find("# written by hand"), std::string::npos);

    // A new name replaces its translations; a new command is stored quoted.
    entry = autostart::list()[0];
    ASSERT_TRUE(autostart::update(entry, "Sync now", "'/opt/sync tool/run' --quiet", "", error)) << error;
    // Loading again replaces the earlier contents, and get refers to kf itself, so the same lambda
    // now reads the new file.
    ASSERT_TRUE(g_key_file_load_from_file(kf.get(), file.c_str(), G_KEY_FILE_KEEP_TRANSLATIONS, nullptr));
    EXPECT_EQ(get("Name"), "Sync now");
    EXPECT_EQ(get("Name[de]"), "<none>");
    EXPECT_EQ(get("Comment"), "<none>");
    // Typed with single quotes and stored with double ones, the only quoting the desktop entry
    // format knows for Exec.
    EXPECT_EQ(get("Exec"), "\"/opt/sync tool/run\" --quiet");
    EXPECT_EQ(get("Hidden"), "false");
    EXPECT_EQ(autostart::list()[0].name, "Sync now");

    // A command that cannot be stored changes nothing.
    std::string before = *read_file(user() + "/sync.desktop");
    entry = autostart::list()[0];
    EXPECT_FALSE(autostart::update(entry, "x", "relative", "", error));
    EXPECT_EQ(error, "autostart.err_relative");
    EXPECT_EQ(*read_file(user() + "/sync.desktop"), before);
}

TEST_F(Autostart, NamesThatAreNotUtf8AreRepaired) {
    // The byte E9 is é in Latin-1 and not valid UTF-8 in this place. A C++ hex escape takes in
    // every hex digit that follows, so these literals work only because a dot or a blank comes
    // next.
    write_file(user() + "/caf\xe9.desktop", "[Desktop Entry]\nExec=/x\n");
    write_file(sys1() + "/named.desktop", "[Desktop Entry]\nName=Bad \xff name\nExec=/x\n");
    write_file(scripts() + "/run-\xff.sh", "#!/bin/sh\n");
    chmod((scripts() + "/run-\xff.sh").c_str(), 0755);
    auto list = autostart::list();
    ASSERT_EQ(list.size(), 3u);
    std::vector<std::string> names;
    for (const auto& e : list) {
        // The length is passed along, so the check covers the entire name and would also reject a
        // zero byte inside it.
        EXPECT_TRUE(g_utf8_validate(e.name.data(), static_cast<gssize>(e.name.size()), nullptr)) << e.name;
        names.push_back(e.name);
    }
    // Sorted here so that the comparison does not depend on how the list orders repaired names.
    // Each bad byte has become U+FFFD, the three bytes EF BF BD.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Bad \xef\xbf\xbd name", "caf\xef\xbf\xbd.desktop",
                                               "run-\xef\xbf\xbd.sh"}));
    // The paths keep their bytes, so the files can still be deleted.
    std::string error;
    // The system entry is passed over, since only the user's own files may be deleted. If a path
    // had been repaired like the names, it would point to a file that does not exist and the
    // removal would fail.
    for (const auto& e : list)
        if (autostart::is_own(e)) {
            EXPECT_TRUE(autostart::remove(e, error)) << error;
        }
    EXPECT_FALSE(exists(user() + "/caf\xe9.desktop"));
    EXPECT_FALSE(exists(scripts() + "/run-\xff.sh"));
}

}  // namespace
