// The administrator instance: the program restarted through pkexec runs as root with
// PKEXEC_UID naming the user who asked for it, and must go on working in that user's
// home, settings, crontab and autostart folder. Run as root with a throwaway user whose
// home is a fixture folder; root's own HOME and XDG folders point into another one.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <set>

#include "core/autostart.h"
#include "core/catalog.h"
#include "core/cli.h"
#include "core/cron.h"
#include "core/cron_storage.h"
#include "core/deletion_guard.h"
#include "core/logger.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/window_manager.h"
#include "test_support.h"

namespace {

using testing_support::EnvGuard;
using testing_support::exists;
using testing_support::make_dirs;
using testing_support::read_file;
using testing_support::run;
using testing_support::TempDir;
using testing_support::write_file;

constexpr const char* kUser = "orchard-admintest";

struct Owner {
    uid_t uid = 0;
    gid_t gid = 0;
    // Compares both numbers, so a file with the right user but root's group still counts as
    // wrongly owned.
    bool operator==(const Owner&) const = default;
};

// GoogleTest finds this by argument lookup and prints a failed comparison as "1001:1001" instead
// of raw bytes.
void PrintTo(const Owner& o, std::ostream* os) {
    *os << o.uid << ":" << o.gid;
}

std::optional<Owner> owner_of(const std::string& path) {
    // Using lstat gives the owner of a link itself and not of its target. A missing path yields an
    // empty optional, which equals no Owner, so an ownership check on it fails.
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return std::nullopt;
    return Owner{st.st_uid, st.st_gid};
}

// A folder that cannot be opened gives the same empty list as one with nothing in it.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.emplace_back(e->d_name);
        closedir(d);
    }
    return out;
}

// These four keep state for the whole process. Whatever they learned under one user's home would
// be wrong under the next, so they are cleared each time PKEXEC_UID is set or removed.
void reset_caches() {
    catalog::invalidate();
    deletion_guard_testing::reset_cache();
    cron_testing::reset_cache();
    SettingsStore::instance().reset_for_testing();
}

class AdminInstance : public ::testing::Test {
  protected:
    // The order matters. The folder has to exist before a user can be added with it as home, the
    // numeric ids are known only once the user exists, and the caches are cleared last so that
    // they fill again under the new PKEXEC_UID.
    void SetUp() override {
        if (!testing_support::is_root()) GTEST_SKIP() << "the administrator instance runs as root";
        home = user_dir.path();
        chmod(home.c_str(), 0755);
        user.emplace(kUser, home);
        if (!user->ok()) GTEST_SKIP() << "could not add the throwaway user " << kUser;
        me = Owner{user->uid(), user->gid()};
        ASSERT_EQ(chown(home.c_str(), me.uid, me.gid), 0);
        pkexec_uid.emplace("PKEXEC_UID", std::to_string(me.uid));
        reset_caches();
    }
    // GoogleTest calls this after a skipped SetUp as well, when pkexec_uid may still be empty;
    // resetting an empty optional does nothing. The variable goes first, so the cleared caches
    // cannot fill again for the throwaway user.
    void TearDown() override {
        pkexec_uid.reset();
        reset_caches();
    }
    // Folders and files made by the test in the user's home belong to the user, as theirs would.
    void give_home_to_user() {
        // With -h a link changes owner itself and its target is left alone. The test that plants
        // links into root's folder depends on this, because otherwise root's files would be given
        // to the user here.
        ASSERT_EQ(run({"chown", "-R", "-h", std::to_string(me.uid) + ":" + std::to_string(me.gid), home})
                      .exit_status,
                  0);
    }
    std::string config() const { return home + "/.config/OrchardSweeper"; }

    testing_support::FakeHome root_home;  // root's own HOME and XDG folders
    // Members are destroyed in reverse order, so the user object goes before the folder that
    // serves as its home.
    TempDir user_dir;
    std::string home;
    std::optional<testing_support::ThrowawayUser> user;
    Owner me;
    // Optional because its value is known only after the user was added, and because TearDown has
    // to end it before the fixture itself goes.
    std::optional<EnvGuard> pkexec_uid;
};

TEST_F(AdminInstance, WorksInTheInvokingUsersHome) {
    // Both homes get the same folders. Code that looked into root's home by mistake would find
    // something there and return a root path, which the checks below then catch.
    for (const std::string& base : {home, root_home.home()}) {
        make_dirs(base + "/.cache/thumbnails/normal");
        make_dirs(base + "/.cache/some-app");
        make_dirs(base + "/.local/share/Trash/files");
    }
    // Renames the documents folder the way a German desktop does. Papiere can be recognised as
    // protected only by reading this file from the user's home.
    write_file(home + "/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Papiere\"\n");
    make_dirs(home + "/Papiere");
    give_home_to_user();

    EXPECT_EQ(real_home(), home);
    EXPECT_EQ(config_dir(), config());
    EXPECT_EQ(autostart::user_dir(), home + "/.config/autostart");
    std::vector<std::string> user_rows;
    for (const auto& def : catalog::all()) {
        if (def.scope != Scope::User) continue;
        SCOPED_TRACE(def.id);
        // rfind with position 0 can match only at the start, so this is a prefix test. The slash
        // keeps a neighbour such as "/tmp/ab2" from passing for "/tmp/ab".
        EXPECT_EQ(def.path.rfind(home + "/", 0), 0u) << def.path;
        user_rows.push_back(def.id);
    }
    for (const char* id : {"user.thumbnails", "user.cache", "user.trash"})
        EXPECT_NE(std::find(user_rows.begin(), user_rows.end(), id), user_rows.end()) << id;
    for (const char* rel : {"Documents", ".ssh", ".config", "Papiere"}) {
        SCOPED_TRACE(rel);
        EXPECT_TRUE(deletion_guard::is_protected(home + "/" + rel));
    }
    // The counterpart to the loop above: a guard that protected everything in the home would pass
    // that loop and fail here.
    EXPECT_FALSE(deletion_guard::is_protected(home + "/.cache/some-app"));

    // --usage without a folder measures the user's home.
    std::string out, err;
    EXPECT_EQ(cli::run({"--usage", "--json"}, out, err), cli::kDone) << err;
    nlohmann::json doc = nlohmann::json::parse(out);
    EXPECT_EQ(doc["path"], home);
    std::set<std::string> names;
    for (const auto& it : doc["items"]) names.insert(it["name"].get<std::string>());
    EXPECT_TRUE(names.count("Papiere")) << out;
}

TEST_F(AdminInstance, ReadsTheUsersSettingsAndGeometry) {
    write_file(config() + "/settings.json", "{\n  \"theme\": \"dark\",\n  \"delete_notice_seen\": true\n}\n");
    write_file(config() + "/geometry.json", "{\n  \"width\": 1234,\n  \"height\": 777\n}\n");
    give_home_to_user();
    // Root's file holds the opposite values, so a load from the wrong home shows up in both
    // fields.
    write_file(root_home.config_home() + "/OrchardSweeper/settings.json",
               "{\n  \"theme\": \"light\",\n  \"delete_notice_seen\": false\n}\n");

    SettingsStore::instance().load();
    EXPECT_TRUE(SettingsStore::instance().get().delete_notice_seen);
    EXPECT_EQ(SettingsStore::instance().get().theme, "dark");
    WindowGeometry g = WindowManager::instance().load();
    EXPECT_EQ(g.width, 1234);
    EXPECT_EQ(g.height, 777);
}

TEST_F(AdminInstance, WhatItWritesInTheUsersFoldersBelongsToThem) {
    TempDir system_config;
    write_file(system_config / "autostart/tray.desktop",
               "[Desktop Entry]\nType=Application\nName=Tray\n"
               "Exec=/usr/bin/tray\n");
    chmod(system_config.path().c_str(), 0755);  // as readable as /etc/xdg
    EnvGuard config_dirs("XDG_CONFIG_DIRS", system_config.path());
    std::string error;
    // Each writer performs one kind of write and returns the path it should have produced, and an
    // empty string reports failure. The loop below can then treat settings, log and autostart
    // files alike.
    struct Writer {
        const char* what;
        std::function<std::string()> write;  // the path written, or empty
    };
    // The rows run in order and build on each other: the edit looks for "My Tool", which the row
    // before it created. The edit changes the name in the entry while the file keeps its path.
    const Writer writers[] = {
        {"settings", [] { return SettingsStore::instance().save() ? SettingsStore::instance().path() : ""; }},
        {"geometry",
         [] {
             return WindowManager::instance().save(0, 0, 1100, 720, false) ? WindowManager::instance().path()
                                                                           : "";
         }},
        {"log",
         [] {
             auto log = Log::make_for_testing();
             log->write(Log::Level::Info, "Administrator-Instanz");
             return log->file_path();
         }},
        {"autostart entry",
         [&] {
             return autostart::create("My Tool", "/usr/bin/tool", "", error)
                        ? home + "/.config/autostart/my-tool.desktop"
                        : "";
         }},
        {"autostart entry edited",
         [&] {
             for (const auto& e : autostart::list())
                 if (e.name == "My Tool")
                     return autostart::update(e, "My Own Tool", "/usr/bin/tool", "", error) ? e.path : "";
             return std::string();
         }},
        {"autostart override",
         [&] {
             for (const auto& e : autostart::list())
                 if (e.system && e.name == "Tray")
                     return autostart::set_enabled(e, false, error) ? home + "/.config/autostart/tray.desktop"
                                                                    : "";
             return std::string();
         }},
    };
    for (const auto& w : writers) {
        SCOPED_TRACE(w.what);
        std::string path = w.write();
        ASSERT_FALSE(path.empty()) << error;
        ASSERT_EQ(path.rfind(home + "/", 0), 0u) << path;
        // Walks up from the file to just below the home, for example settings.json, then
        // OrchardSweeper, then .config. Folders created on the way count as much as the file,
        // because one owned by root would keep the user from writing in it.
        for (std::string p = path; p.size() > home.size(); p = p.substr(0, p.rfind('/'))) {
            SCOPED_TRACE(p);
            EXPECT_EQ(owner_of(p), me);
        }
    }
    // Nothing may have landed in root's own configuration folder along the way.
    EXPECT_TRUE(names_in(root_home.config_home()).empty());
}

// A user may plant links in their own folders; the administrator instance must never follow
// one into a place only root may write or read.
TEST_F(AdminInstance, LinksPlantedByTheUserLeadNowhereElse) {
    TempDir root_area;
    // The user may enter this folder, so links into it resolve. Root's secret is protected by its
    // own mode 0600 alone.
    chmod(root_area.path().c_str(), 0755);
    write_file(root_area / "target", "root's\n");
    write_file(root_area / "secret.json", "{\n  \"theme\": \"dark\",\n  \"delete_notice_seen\": true\n}\n");
    chmod((root_area / "secret.json").c_str(), 0600);
    make_dirs(root_area / "dir");
    make_dirs(home + "/.config");
    give_home_to_user();
    // Makes the parent folder, sets the link and hands everything to the user, so the link looks
    // like one they made themselves. The assertion inside leaves only this lambda, not the test.
    auto plant = [&](const std::string& link, const std::string& target) {
        std::string parent = link.substr(0, link.rfind('/'));
        make_dirs(parent);
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
        give_home_to_user();
    };

    {
        SCOPED_TRACE("configuration folder linked into root's folder");
        plant(config(), root_area / "dir");
        SettingsStore::instance().save();
        WindowManager::instance().save(0, 0, 1100, 720, false);
        Log::make_for_testing()->write(Log::Level::Info, "Administrator-Instanz");
        EXPECT_TRUE(names_in(root_area / "dir").empty());
        // unlink takes away the link and not the folder behind it. The next block needs the name
        // free to create a real configuration folder there.
        ASSERT_EQ(unlink(config().c_str()), 0);
    }
    {
        SCOPED_TRACE("files linked to root's files");
        // Opening this name for writing in the ordinary way would follow the link and overwrite
        // root's target. The log file's name is planted for the same reason, since appending
        // follows links too.
        plant(config() + "/settings.json.tmp", root_area / "target");
        plant(config() + "/OrchardSweeper.log", root_area / "target");
        SettingsStore::instance().save();
        Log::make_for_testing()->write(Log::Level::Info, "Administrator-Instanz");
        EXPECT_EQ(read_file(root_area / "target"), "root's\n");
    }
    {
        SCOPED_TRACE("settings linked to a file only root may read");
        ASSERT_EQ(unlink((config() + "/settings.json.tmp").c_str()), 0);
        (void)unlink((config() + "/settings.json").c_str());  // the save above wrote one
        plant(config() + "/settings.json", root_area / "secret.json");
        // Forgets what is in memory first; otherwise the values checked below could be left over
        // from before the load.
        SettingsStore::instance().reset_for_testing();
        SettingsStore::instance().load();
        // Nothing of root's file comes through: the defaults, not its "dark".
        EXPECT_FALSE(SettingsStore::instance().get().delete_notice_seen);
        // The first comparison expects the built-in default, and the second makes sure that this
        // default differs from the value in root's file, without which the first would prove
        // nothing.
        EXPECT_EQ(SettingsStore::instance().get().theme, Settings{}.theme);
        EXPECT_NE(SettingsStore::instance().get().theme, "dark");
    }
    {
        SCOPED_TRACE("autostart folder linked into root's folder");
        plant(home + "/.config/autostart", root_area / "dir");
        std::string error;
        // The result is not looked at. What counts is that no file arrives in root's folder,
        // whichever way the call ends.
        autostart::create("My Tool", "/usr/bin/tool", "", error);
        EXPECT_TRUE(names_in(root_area / "dir").empty());
    }
}

class AdminInstanceCrontab : public AdminInstance {
  protected:
    void SetUp() override {
        AdminInstance::SetUp();
        // GTEST_SKIP in the base class returns only from the base SetUp, so the skip has to be
        // asked for here before a crontab is installed for a user that may not exist.
        if (IsSkipped()) return;
        if (!testing_support::have_program("crontab")) GTEST_SKIP() << "crontab is not installed";
        install("0 5 * * * /bin/user-job\n");
    }
    void install(const std::string& text) {
        std::string file = root_home.home() + "/install.txt";
        write_file(file, text);
        ASSERT_EQ(run({"crontab", "-u", kUser, file}).exit_status, 0);
    }
    // Reads through the crontab program rather than through cron::read, so the code under test
    // does not confirm its own work.
    std::string crontab_of_user() { return run({"crontab", "-u", kUser, "-l"}).out; }
    // Only once the page shows the user's crontab may a test write: otherwise it would be root's.
    void expect_the_users_crontab_shown() {
        std::vector<cron::Entry> entries;
        std::string error;
        ASSERT_TRUE(cron::read(entries, error)) << error;
        ASSERT_EQ(entries.size(), 1u);
        ASSERT_EQ(entries[0].raw, "0 5 * * * /bin/user-job");
    }
};

TEST_F(AdminInstanceCrontab, ShowsAndEditsTheUsersCrontab) {
    expect_the_users_crontab_shown();
    // A fatal assertion inside a helper returns only from that helper. Without this line the test
    // would go on and might write to root's crontab.
    if (HasFatalFailure()) return;
    std::string error;
    // The list given is the complete new crontab, so the existing job has to be passed again to
    // survive.
    ASSERT_TRUE(cron::write(
        {cron::parse_line("0 5 * * * /bin/user-job"), cron::parse_line("0 6 * * * /bin/added")}, error))
        << error;
    EXPECT_EQ(crontab_of_user(), "0 5 * * * /bin/user-job\n0 6 * * * /bin/added\n");

    // The backup holds the state before the write, one job and not two, which is why restoring it
    // below removes the added job.
    std::string backup = cron::latest_backup();
    EXPECT_EQ(backup.rfind(config() + "/", 0), 0u) << backup;
    EXPECT_EQ(read_file(backup), "0 5 * * * /bin/user-job\n");
    for (std::string p = backup; p.size() > home.size(); p = p.substr(0, p.rfind('/'))) {
        SCOPED_TRACE(p);
        EXPECT_EQ(owner_of(p), me);
    }
    ASSERT_TRUE(cron::restore_backup(backup, error)) << error;
    EXPECT_EQ(crontab_of_user(), "0 5 * * * /bin/user-job\n");
}

TEST_F(AdminInstanceCrontab, ABackupLinkedToRootsFileIsNotInstalled) {
    expect_the_users_crontab_shown();
    if (HasFatalFailure()) return;
    TempDir root_area;
    chmod(root_area.path().c_str(), 0755);
    write_file(root_area / "secret", "0 1 * * * /root/secret-job\n");
    chmod((root_area / "secret").c_str(), 0600);
    std::string backups = config() + "/crontab-backups";
    make_dirs(backups);
    // The link sits in the real backup folder under a name shaped like a backup, so neither place
    // nor name gives a reason to refuse it. What is left is that it leads to a file of root's.
    std::string link = backups + "/crontab_2000-01-01_00-00-00.txt";
    ASSERT_EQ(symlink((root_area / "secret").c_str(), link.c_str()), 0);
    give_home_to_user();

    std::string error;
    EXPECT_FALSE(cron::restore_backup(link, error));
    EXPECT_EQ(crontab_of_user(), "0 5 * * * /bin/user-job\n");
}

}  // namespace
