/*
 * Checks how user settings and the window's position and size are written to JSON files and read
 * back, including damaged, missing or odd files and failed or competing saves. The settings store
 * is a process-wide singleton that holds its values in memory, so a test must reset it before a
 * load can show what the file alone yields. Window geometry comes back as a value from each load
 * instead. Both fixtures hold a FakeHome for the length of each test. The clamp and command rules
 * are pure functions and are tested without a fixture.
 */
#include "core/settings.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/paths.h"
#include "core/window_manager.h"
#include "test_support.h"

namespace {

using testing_support::FakeHome;
using testing_support::read_file;
using testing_support::write_file;

// Names in the settings folder other than the files themselves: temporary files left behind.
std::vector<std::string> strays(const std::string& dir) {
    // A folder that cannot be opened yields an empty list, so an empty result alone does not prove
    // that the folder exists.
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != ".." && n != "settings.json" && n != "geometry.json") out.push_back(n);
        }
        closedir(d);
    }
    return out;
}

// googletest builds a new fixture for each test, so the home member is constructed before SetUp
// touches the store. The reset is needed because the singleton would otherwise carry values from
// one test into the next.
class SettingsTest : public ::testing::Test {
  protected:
    void SetUp() override { store().reset_for_testing(); }
    SettingsStore& store() { return SettingsStore::instance(); }
    // Pushes text through the real file. The reset between writing and loading drops what memory
    // held, so a field the text lacks shows its fallback and not an earlier value. The result is a
    // copy and stays unchanged by later loads.
    Settings load(const std::string& text) {
        write_file(store().path(), text);
        store().reset_for_testing();
        store().load();
        return store().get();
    }
    FakeHome home;
};

// With no file the theme is "auto", whereas a file that exists but has no usable theme gives
// "light", as the damaged-value cases below expect.
TEST_F(SettingsTest, MissingFileGivesDefaults) {
    store().load();
    const Settings& s = store().get();
    EXPECT_EQ(s.language, "auto");
    EXPECT_EQ(s.theme, "auto");
    EXPECT_TRUE(s.show_permission_notice);
    EXPECT_FALSE(s.delete_notice_seen);
    EXPECT_EQ(s.cron_last_frequency, 1);
}

TEST_F(SettingsTest, SavesTheExactLayout) {
    // This is a reference into the store itself, so the assignments below are what save writes,
    // with no separate set step.
    Settings& s = store().mutable_get();
    s.language = "de";
    s.theme = "dark";
    s.projects_root = "/srv";
    s.file_manager_command = "nautilus";
    s.show_permission_notice = false;
    s.delete_notice_seen = true;
    s.cron_last_frequency = 4;
    ASSERT_TRUE(store().save());
    // The comparison is byte for byte, so key order, indentation and the final newline are all
    // part of the format. The frequency is an int in memory but a quoted string in the file: 4
    // becomes "4".
    EXPECT_EQ(*read_file(store().path()),
              "{\n  \"language\": \"de\",\n  \"theme\": \"dark\",\n  \"projects_root\": \"/srv\",\n"
              "  \"file_manager_command\": \"nautilus\",\n  \"show_permission_notice\": false,\n"
              "  \"delete_notice_seen\": true,\n  \"cron_last_frequency\": \"4\"\n}\n");
    EXPECT_EQ(strays(config_dir()), std::vector<std::string>{});
}

// Each field is judged alone, so one bad value does not spoil its neighbours. For the frequency,
// "9" and a number too big for an int both fall back to 1, but "abc" gives 0. The junk case passes
// an explicit length because its text starts with a NUL byte, where a plain C string would end.
TEST_F(SettingsTest, DamagedValuesFallBackFieldByField) {
    struct Case {
        const char* name;
        std::string text;
        std::string language, theme;
        int frequency;
        bool permission_notice;
    } cases[] = {
        {"unknown language and theme", R"({"language": "xx", "theme": "blue"})", "auto", "light", 1, true},
        {"valid values", R"({"language": "ja", "theme": "auto", "cron_last_frequency": "6"})", "ja", "auto",
         6, true},
        {"frequency out of range", R"({"cron_last_frequency": "9"})", "auto", "light", 1, true},
        {"frequency not a number", R"({"cron_last_frequency": "abc"})", "auto", "light", 0, true},
        {"wrong types", R"({"language": 7, "theme": true, "show_permission_notice": "yes"})", "auto", "light",
         1, true},
        {"truncated", "{\n  \"language\": \"de", "auto", "light", 1, true},
        {"binary junk", std::string("\0\xff\x01\"language\"\x00:", 14), "auto", "light", 1, true},
        {"stored light theme stays", R"({"theme": "light"})", "auto", "light", 1, true},
        {"stored false survives", R"({"show_permission_notice": false})", "auto", "light", 1, false},
        {"huge number", R"({"cron_last_frequency": "99999999999999999999"})", "auto", "light", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings s = load(c.text);
        EXPECT_EQ(s.language, c.language);
        EXPECT_EQ(s.theme, c.theme);
        EXPECT_EQ(s.cron_last_frequency, c.frequency);
        EXPECT_EQ(s.show_permission_notice, c.permission_notice);
    }
}

// The rule applies in both directions: a command with an escaped quote is dropped on load, and one
// with a backslash set directly in memory is written as an empty string, while the save still
// succeeds.
TEST_F(SettingsTest, FileManagerCommandWithAQuoteIsDroppedAndWrittenEmpty) {
    Settings s = load(R"({"file_manager_command": "nautilus \"x"})");
    EXPECT_EQ(s.file_manager_command, "");
    store().mutable_get().file_manager_command = "bad\\cmd";
    ASSERT_TRUE(store().save());
    EXPECT_NE(read_file(store().path())->find("\"file_manager_command\": \"\","), std::string::npos);
}

TEST_F(SettingsTest, ProjectsRootMustBeAnExistingDirectory) {
    EXPECT_EQ(load(R"({"projects_root": "relative"})").projects_root, "");
    EXPECT_EQ(load(R"({"projects_root": "/no/such/dir"})").projects_root, "");
    // The fake home serves as a folder sure to exist, which makes this the one accepted path of
    // the three.
    EXPECT_EQ(load("{\"projects_root\": \"" + home.home() + "\"}").projects_root, home.home());
}

TEST_F(SettingsTest, PermissionNoticeFalseSurvivesRepeatedSaves) {
    load(R"({"show_permission_notice": false})");
    // Three full rounds of save, reset and load, so a false that was lost on either the writing or
    // the reading side would turn up as the default true.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(store().save());
        store().reset_for_testing();
        store().load();
    }
    EXPECT_FALSE(store().get().show_permission_notice);
}

TEST_F(SettingsTest, FailedSaveLeavesThePreviousFileAndNoTemporary) {
    ASSERT_TRUE(store().save());
    // Taken while the file still holds the default theme. The child inherits the changed theme
    // "dark" through fork, so a save that did replace the file would differ from this text.
    std::string before = *read_file(store().path());
    store().mutable_get().theme = "dark";
    // A file size limit makes the write itself fail half-way (as a full disk would); in a
    // child, so the limit stays there.
    pid_t pid = fork();
    if (pid == 0) {
        // Going over the file size limit raises SIGXFSZ, which kills the process by default. Once
        // ignored, the write returns an error instead, and save gets the chance to report it and
        // clean up.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit small {
            // Soft and hard limit in bytes. The opening brace and the first two settings alone
            // take 43 bytes, so the file cannot fit.
            40, 40
        };
        setrlimit(RLIMIT_FSIZE, &small);
        // Code 7 means that save returned false, which sets it apart from success and from a
        // crash. _exit skips destructors and exit handlers, so the child does not tear down the
        // fixture it shares with the parent.
        _exit(store().save() ? 0 : 7);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
    EXPECT_EQ(*read_file(store().path()), before);
    EXPECT_EQ(strays(config_dir()), std::vector<std::string>{});
}

// Two instances saving at once: every read sees one whole file, never an empty or half one.
TEST_F(SettingsTest, ConcurrentSavesNeverShowATornFile) {
    // The two reference texts come from real saves. Their roots differ in letter and in length,
    // 3000 against 5000, so a cut-off file or a mix of both matches neither text. The light save
    // also leaves a whole file in place before the first read.
    const std::string dark_text = [&] {
        store().mutable_get().theme = "dark";
        store().mutable_get().projects_root = std::string(3000, 'd');
        store().save();
        return *read_file(store().path());
    }();
    store().mutable_get().theme = "light";
    store().mutable_get().projects_root = std::string(5000, 'l');
    ASSERT_TRUE(store().save());
    const std::string light_text = *read_file(store().path());
    std::vector<pid_t> writers;
    for (const char* theme : {"dark", "light"}) {
        pid_t pid = fork();
        if (pid == 0) {
            store().mutable_get().theme = theme;
            // The theme's first letter picks both the length and the fill character, so "dark"
            // gives 3000 times 'd'. This must match the values used for the reference texts, or
            // good reads would count as torn.
            store().mutable_get().projects_root = std::string(*theme == 'd' ? 3000 : 5000, *theme);
            bool ok = true;
            // save stands before the && so that it runs in all 400 rounds, even after one has
            // failed.
            for (int i = 0; i < 400; ++i) ok = store().save() && ok;
            _exit(ok ? 0 : 1);
        }
        writers.push_back(pid);
    }
    int torn = 0, reads = 0;
    for (bool running = true; running;) {
        auto text = read_file(store().path());
        ++reads;
        if (!text || (*text != dark_text && *text != light_text)) ++torn;
        running = false;
        // With WNOHANG, waitpid returns 0 while a child still runs, its pid once when it has
        // ended, and -1 after that. The loop therefore stops only when both writers are gone,
        // which the check for strays needs, since a save in progress may have a temporary file.
        for (pid_t pid : writers) running = running || waitpid(pid, nullptr, WNOHANG) == 0;
    }
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    EXPECT_EQ(strays(config_dir()), std::vector<std::string>{});
}

// A FIFO, a folder or a device where a file should be is passed over at once.
TEST_F(SettingsTest, FilesThatAreNotRegularGiveDefaultsWithoutWaiting) {
    using namespace std::chrono_literals;
    for (std::string kind : {"fifo", "dir", "device"}) {
        SCOPED_TRACE(kind);
        for (const std::string& path : {store().path(), WindowManager::instance().path()}) {
            // Clears what the previous round left, as mkfifo and symlink both fail on a name that
            // already exists.
            testing_support::remove_tree(path);
            if (kind == "fifo") {
                ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
            } else if (kind == "dir") {
                testing_support::make_dirs(path);
            } else {
                // /dev/zero never reaches an end, so code that reads until end of file would not
                // return.
                ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
            }
        }
        // Should a read block on the FIFO anyway, a late writer ends it so the test fails instead of hanging.
        std::atomic<bool> done{false};
        std::thread unblock([&] {
            for (int i = 0; !done; ++i) {
                std::this_thread::sleep_for(10ms);
                // 300 waits of 10 ms give about 3 seconds of grace. That is well past the 1 second
                // limit below, so a read that had to be rescued still fails the test.
                if (i < 300) continue;
                for (const std::string& path : {store().path(), WindowManager::instance().path()}) {
                    // Opening a FIFO for writing without blocking fails at once when nobody reads,
                    // so this thread cannot get stuck itself. If a reader is waiting, the open
                    // releases it and the close gives it end of file.
                    int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
                    if (fd >= 0) close(fd);
                }
            }
        });
        auto start = std::chrono::steady_clock::now();
        store().reset_for_testing();
        store().load();
        WindowGeometry g = WindowManager::instance().load();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
        // The flag must be set before join, or the thread would loop forever. Checks between the
        // thread's start and its join use EXPECT, since an ASSERT would return early and destroy a
        // running std::thread, which ends the program.
        done = true;
        unblock.join();
        EXPECT_EQ(store().get().language, "auto");
        EXPECT_FALSE(g.valid);
    }
}

TEST_F(SettingsTest, SettingsFileThatIsADirectoryGivesDefaults) {
    testing_support::make_dirs(store().path());
    store().load();
    EXPECT_EQ(store().get().language, "auto");
}

// A command may have up to 300 characters and may contain spaces between words. Empty or blank
// text, a tab, a DEL character, a quote and a backslash are refused.
TEST(ValidFileManagerCommand, Rules) {
    struct Case {
        std::string cmd;
        bool ok;
    } cases[] = {{"nautilus", true},
                 {"", false},
                 {std::string(300, 'a'), true},
                 {std::string(301, 'a'), false},
                 {" \t ", false},
                 {"a\tb", false},
                 {"x\"y", false},
                 {"x\\y", false},
                 {"x\x7fy", false},
                 {"thunar --daemon", true}};
    for (const auto& c : cases) EXPECT_EQ(settings_util::valid_file_manager_command(c.cmd), c.ok) << c.cmd;
}

class GeometryTest : public ::testing::Test {
  protected:
    // No reset is needed here, unlike in SettingsTest, because load hands back the geometry it has
    // read.
    WindowGeometry load(const std::string& text) {
        write_file(WindowManager::instance().path(), text);
        return WindowManager::instance().load();
    }
    FakeHome home;
};

// Size is cut to the work area first, then the position is moved so that the window fits. On a
// 1920x1080 area, x 5000 with width 1100 becomes 1920 - 1100 = 820, and y 4000 with height 720
// becomes 360. Positions near the int limit must give the same result, though x plus width would
// overflow. Without a stored position only the size changes, and an area of zero size leaves
// everything as it was.
TEST(GeometryClamp, FitsTheWorkArea) {
    struct Case {
        const char* name;
        int x, y, width, height;
        bool has_position;
        WorkArea area;
        int want_x, want_y, want_width, want_height;
    };
    constexpr int kMax = 2147483647;
    const Case cases[] = {
        {"fits already", 100, 50, 1100, 720, true, {0, 27, 1920, 1053}, 100, 50, 1100, 720},
        {"huge stored size", 0, 0, kMax, kMax, true, {0, 27, 1920, 1053}, 0, 27, 1920, 1053},
        {"off to the right and below", 5000, 4000, 1100, 720, true, {0, 0, 1920, 1080}, 820, 360, 1100, 720},
        {"far negative", -kMax, -kMax, 1100, 720, true, {0, 0, 1920, 1080}, 0, 0, 1100, 720},
        {"position near int's end", kMax, kMax, 1100, 720, true, {0, 0, 1920, 1080}, 820, 360, 1100, 720},
        {"second monitor", 1950, 10, 1100, 720, true, {1920, 0, 1280, 1024}, 1950, 10, 1100, 720},
        {"small screen", 0, 0, 1100, 720, true, {0, 0, 800, 600}, 0, 0, 800, 600},
        {"no position keeps none", 7, 7, 3000, 720, false, {0, 0, 1920, 1080}, 7, 7, 1920, 720},
        {"no monitor known", 5, 5, kMax, 720, true, {0, 0, 0, 0}, 5, 5, kMax, 720},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowGeometry g;
        g.x = c.x;
        g.y = c.y;
        g.width = c.width;
        g.height = c.height;
        g.has_position = c.has_position;
        g.valid = true;
        WindowGeometry r = clamp_to_area(g, c.area);
        EXPECT_EQ(r.x, c.want_x);
        EXPECT_EQ(r.y, c.want_y);
        EXPECT_EQ(r.width, c.want_width);
        EXPECT_EQ(r.height, c.want_height);
        EXPECT_TRUE(r.valid);
    }
}

TEST_F(GeometryTest, NoFileIsNotValid) {
    // Only the missing file makes the result invalid here; damaged files still count as valid and
    // get defaults, as the last test shows.
    EXPECT_FALSE(WindowManager::instance().load().valid);
}

TEST_F(GeometryTest, SaveWritesTheExactLayoutAndLoadReadsItBack) {
    // The arguments are x, y, width, height and maximized, while the file lists the size first. A
    // negative y is kept, as on a monitor placed above the main one.
    ASSERT_TRUE(WindowManager::instance().save(10, -20, 1200, 800, false));
    EXPECT_EQ(*read_file(WindowManager::instance().path()),
              "{\n  \"width\": 1200,\n  \"height\": 800,\n  \"x\": 10,\n  \"y\": -20,\n  \"maximized\": "
              "false\n}\n");
    WindowGeometry g = WindowManager::instance().load();
    EXPECT_TRUE(g.valid);
    EXPECT_TRUE(g.has_position);
    EXPECT_EQ(g.x, 10);
    EXPECT_EQ(g.y, -20);
    EXPECT_EQ(g.width, 1200);
    EXPECT_EQ(g.height, 800);
    EXPECT_FALSE(g.maximized);
}

TEST_F(GeometryTest, SmallWindowsAreNotRememberedUnlessMaximised) {
    // A width of 799 is one below the smallest remembered, so save returns false and creates no
    // file. Being maximised lifts that limit, and even 640x480 is saved.
    EXPECT_FALSE(WindowManager::instance().save(0, 0, 799, 600, false));
    EXPECT_FALSE(testing_support::exists(WindowManager::instance().path()));
    EXPECT_TRUE(WindowManager::instance().save(0, 0, 640, 480, true));
    EXPECT_TRUE(WindowManager::instance().load().maximized);
}

// Width and height fall back separately: 799 becomes 1100 while the height 900 beside it stays. A
// position counts only if both x and y are readable numbers. The maximized flag is recognised only
// with a space after the colon, as save writes it.
TEST_F(GeometryTest, DamagedFilesGiveDefaultsFieldByField) {
    struct Case {
        const char* name;
        std::string text;
        int width, height;
        bool has_position, maximized;
    } cases[] = {
        {"narrow", R"({"width": 799, "height": 900, "x": 1, "y": 2})", 1100, 900, true, false},
        {"small screen", R"({"width": 800, "height": 560, "x": 1, "y": 2})", 800, 560, true, false},
        {"x missing", R"({"width": 1200, "height": 750, "y": 5})", 1200, 750, false, false},
        {"huge numbers", R"({"width": 99999999999, "height": -99999999999, "x": 1, "y": 1})", 1100, 720, true,
         false},
        {"not numbers", R"({"width": "wide", "height": null, "x": "a", "y": 0})", 1100, 720, false, false},
        {"maximized needs exact spacing", R"({"maximized":true})", 1100, 720, false, false},
        {"maximized", "{\n  \"maximized\": true\n}", 1100, 720, false, true},
        {"junk", std::string("\x01\x02\xff", 3), 1100, 720, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowGeometry g = load(c.text);
        EXPECT_TRUE(g.valid);
        EXPECT_EQ(g.width, c.width);
        EXPECT_EQ(g.height, c.height);
        EXPECT_EQ(g.has_position, c.has_position);
        EXPECT_EQ(g.maximized, c.maximized);
    }
}

}  // namespace
