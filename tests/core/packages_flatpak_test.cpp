// The flatpak backend against a stand-in flatpak tool on PATH.
#include "core/environment.h"
#include "packages_fixture.h"

namespace {

using pkgtest::set_times;
using testing_support::EnvGuard;
using testing_support::read_file;

// Units count in powers of ten: "1.2 MB" gives 1.2 * 1000000 = 1200000. A bare number is taken as
// bytes, while binary units such as KiB, unknown units and a missing number give -1, the mark for
// an unknown size.
TEST(FlatpakSize, ParsesTheSizeColumn) {
    struct Case {
        const char* text;
        // Sixty-four bits are needed, since 3500000000 and 2000000000000 in the table do not fit
        // in 32. The rows "inf GB", "nan kB" and "1e300 TB" hold texts that a floating-point
        // parser accepts but that have no value in this type, so they must end as -1 before any
        // conversion.
        std::int64_t bytes;
    } cases[] = {
        {"1.2 MB", 1200000},
        {"512 bytes", 512},
        {"1 byte", 1},
        {"3.5 GB", 3500000000},
        {"2 TB", 2000000000000},
        {"12.3 kB", 12300},
        {"12.3\xc2\xa0kB", 12300},
        {"1.0?kB", 1000},
        {"7", 7},
        {"4 KiB", -1},
        {"4 MiB", -1},
        {"4 parsecs", -1},
        {"", -1},
        {"MB", -1},
        {"inf GB", -1},
        {"nan kB", -1},
        {"1e300 TB", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(pkg_flatpak_testing::parse_size(c.text), c.bytes);
    }
}

// The tests steer a shell script named flatpak that stands first on PATH. It answers each known
// command line from a text file in the same folder and ends with an exit status read from another,
// so a test sets the scene by rewriting files and afterwards reads in the log what was asked.
class Flatpak : public pkgtest::SysRoot {
  protected:
    void SetUp() override {
        SysRoot::SetUp();
        log = bin / "argv";
        // Each argument is logged in its own brackets, so "list --app" shows as [list][--app] and
        // a badly split argument can be seen. The case patterns compare the whole argument list,
        // so a changed column list gets no rows. The app_users query and uninstall take their exit
        // status from files of their own; the rest use rc, and a missing rc counts as 0.
        pkgtest::write_exec(
            bin / "flatpak",
            "#!/bin/sh\n"
            "printf '[%s]' \"$@\" >> " +
                log +
                "\n"
                "echo \" LC_ALL=$LC_ALL LANGUAGE=$LANGUAGE\" >> " +
                log +
                "\n"
                "d=" +
                bin.path() +
                "\n"
                "case \"$*\" in\n"
                "  'list --app --columns=ref,name,version,size,installation') cat $d/apps;;\n"
                "  'list --runtime --columns=ref,name,version,size,installation') cat $d/runtimes;;\n"
                "  'list --app --columns=runtime') cat $d/app_runtimes;;\n"
                "  'list --app --columns=application,runtime,installation') cat $d/app_users;"
                " exit $(cat $d/users_rc);;\n"
                "  'pin') cat $d/pins;;\n"
                "  'pin --user') cat $d/user_pins;;\n"
                "  uninstall*) cat $d/uninstall_err >&2; exit $(cat $d/uninstall_rc);;\n"
                "esac\n"
                "exit $(cat $d/rc 2>/dev/null || echo 0)\n");
        // The answer files start empty, so a query that a test did not prepare yields no rows
        // instead of a complaint from cat.
        for (const char* f :
             {"apps", "runtimes", "app_runtimes", "pins", "user_pins", "app_users", "uninstall_err"})
            tool(f, "");
        tool("uninstall_rc", "0");
        tool("users_rc", "0");
        // Emptied once the script is in place, so that nothing remembered from an earlier test
        // decides whether flatpak is there.
        env_testing::reset_cache();
    }
    void TearDown() override {
        env_testing::reset_cache();
        SysRoot::TearDown();
    }
    // The script reads its files anew on every run, so a change made here counts from the next
    // call of the backend on, without touching the script.
    void tool(const std::string& file, const std::string& text) {
        testing_support::write_file(bin / file, text);
    }
    // The order of these members matters: path is built from bin.path(), so bin has to be
    // constructed before it. Destruction runs the other way round, so the guard on PATH ends
    // before the folder object does.
    testing_support::TempDir bin;
    std::string log;
    EnvGuard path{"PATH", bin.path() + ":/usr/bin:/bin"};
    // A locale other than C in the test's own environment. The log must still show LC_ALL=C for
    // the child process, which proves that the backend sets it and does not merely inherit it.
    EnvGuard lang{"LC_ALL", "de_DE.UTF-8"};
};

// Five app lines give three records: the line with three fields and the empty one are dropped,
// while "broken" has all five fields and stays, with an unknown size. The single runtime follows
// after them, which makes four.
TEST_F(Flatpak, ListsAppsThenRuntimes) {
    tool("apps",
         "org.gimp.GIMP/x86_64/stable\tGNU Image Manipulation Program\t2.10.38\t412.5 MB\tsystem\n"
         "org.user.Tool/x86_64/beta\t\t1.0\t2 kB\tuser\n"
         "only/four/fields\ta\tb\n"
         "\n"
         "broken\t\t\t\tuser\n");
    tool("runtimes", "org.gnome.Platform/x86_64/46\tGNOME Application Platform\t\t1.1 GB\tsystem\n");
    std::string sys_deploy = root / "var/lib/flatpak/app/org.gimp.GIMP/x86_64/stable/active";
    pkgtest::make_dirs(sys_deploy);
    // The second of the two times must come back as the installation time. The first is 1, so
    // reading the wrong one would show.
    set_times(sys_deploy, 1, 4242);
    std::string user_deploy = home.home() + "/.local/share/flatpak/app/org.user.Tool/x86_64/beta/active";
    pkgtest::make_dirs(user_deploy);
    set_times(user_deploy, 1, 777);
    // The data folder's own time is old; a file deep inside was written later.
    std::string data = home.home() + "/.var/app/org.gimp.GIMP";
    pkgtest::make_dirs(data + "/config/GIMP/2.10");
    testing_support::write_file(data + "/config/GIMP/2.10/sessionrc", "x");
    set_times(data + "/config/GIMP/2.10/sessionrc", 1, 9999);
    // These come after the file is written, because creating an entry changes the modification
    // time of its folder. With every folder at 50, the 9999 expected below can come from nothing
    // but the file.
    for (const char* d : {"/config/GIMP/2.10", "/config/GIMP", "/config", ""}) set_times(data + d, 1, 50);
    std::string empty_data = home.home() + "/.var/app/org.user.Tool";
    pkgtest::make_dirs(empty_data);
    set_times(empty_data, 1, 8888);  // created once, nothing written inside

    auto list = pkg_flatpak::list(nullptr);
    ASSERT_EQ(list.size(), 4u);
    const auto& gimp = list[0];
    EXPECT_EQ(gimp.id, "org.gimp.GIMP/x86_64/stable");
    EXPECT_EQ(gimp.name, "GNU Image Manipulation Program");
    EXPECT_EQ(gimp.summary, "org.gimp.GIMP");
    EXPECT_EQ(gimp.version, "2.10.38");
    EXPECT_EQ(gimp.size, 412500000);
    EXPECT_EQ(gimp.installed, 4242);
    EXPECT_EQ(gimp.last_used, 9999);
    EXPECT_EQ(gimp.usage_basis, UsageBasis::Reported);
    EXPECT_EQ(gimp.source, PkgSource::Flatpak);
    EXPECT_TRUE(gimp.user_installed && gimp.user_installed_known);
    const auto& tool_rec = list[1];
    // The name column of this row is empty, so the application ID, the part of the ref before the
    // first slash, stands in for it.
    EXPECT_EQ(tool_rec.name, "org.user.Tool");
    EXPECT_EQ(tool_rec.installed, 777) << "per-user installation";
    // The data folder has the time 8888 but holds no file. A folder alone is no sign of use, so
    // the last use stays 0 and its basis Unknown.
    EXPECT_EQ(tool_rec.last_used, 0);
    EXPECT_EQ(tool_rec.usage_basis, UsageBasis::Unknown);
    EXPECT_EQ(list[2].id, "broken");
    EXPECT_EQ(list[2].size, -1);
    // A ref without architecture and branch leads to no deployed folder, hence no installation
    // time.
    EXPECT_EQ(list[2].installed, 0);
    const auto& rt = list[3];
    EXPECT_EQ(rt.name, "GNOME Application Platform");
    EXPECT_FALSE(rt.user_installed);
    EXPECT_TRUE(rt.user_installed_known);
    EXPECT_EQ(rt.last_used, 0);
    auto args = read_file(log).value_or("");
    EXPECT_NE(args.find("[list][--app][--columns=ref,name,version,size,installation] LC_ALL=C LANGUAGE=C\n"),
              std::string::npos)
        << args;
}

// Of seven runtimes two remain. Platform 46 is in use, its Locale belongs to it by the dot after
// the name, and branch 45 is not offered either, although no app lists it. PlatformX shares the
// leading letters but not the dot, so it counts as a runtime of its own. Both pinned SDKs drop
// out, one through the general pins and one through the user's.
TEST_F(Flatpak, UnusedRuntimes) {
    tool("runtimes",
         "org.gnome.Platform/x86_64/46\tGNOME\t\t1 GB\tsystem\n"
         "org.gnome.Platform/x86_64/45\tGNOME\t\t1 GB\tsystem\n"
         "org.gnome.Platform.Locale/x86_64/46\tLocale\t\t1 kB\tsystem\n"
         "org.gnome.PlatformX/x86_64/46\tNot an extension\t\t1 kB\tsystem\n"
         "org.gnome.Sdk/x86_64/46\tSDK\t\t2 GB\tsystem\n"
         "org.kde.Sdk/x86_64/6\tKDE SDK\t\t2 GB\tuser\n"
         "org.mine.Sdk/x86_64/1\tMine\t\t2 GB\tuser\n");
    tool("app_runtimes", "org.gnome.Platform/x86_64/46\n\n");
    tool("pins", "runtime/org.kde.Sdk/x86_64/6\n");
    // Pin lines carry a "runtime/" prefix that the list lacks, and here leading blanks as well;
    // both must be stripped before the refs can match.
    tool("user_pins", "  runtime/org.mine.Sdk/x86_64/1\n");
    auto unused = pkg_flatpak::unused_runtimes(nullptr);
    ASSERT_EQ(unused.size(), 2u);
    EXPECT_EQ(unused[0].id, "org.gnome.PlatformX/x86_64/46");
    EXPECT_EQ(unused[1].id, "org.gnome.Sdk/x86_64/46");
    for (const auto& r : unused) {
        EXPECT_TRUE(r.orphan);
        EXPECT_FALSE(r.user_installed);
        EXPECT_TRUE(r.user_installed_known);
    }
}

TEST_F(Flatpak, ToolFailuresGiveEmptyResults) {
    tool("apps", "org.a.A/x86_64/stable\tA\t1\t1 kB\tsystem\n");
    // The app row is still printed, so the empty result must come from the exit status and not
    // from missing output.
    tool("rc", "1");
    EXPECT_TRUE(pkg_flatpak::list(nullptr).empty());
    EXPECT_TRUE(pkg_flatpak::unused_runtimes(nullptr).empty());
    tool("rc", "0");
    std::string binary;
    // As 31 is odd, i * 31 runs through all 256 byte values in every 256 steps, so the text
    // contains NUL bytes, tabs and line breaks. The line after it is a million empty fields. How
    // many records survive is left open.
    for (int i = 0; i < 100000; ++i) binary += static_cast<char>((i * 31) & 0xff);
    tool("apps", binary + "\n" + std::string(1 << 20, '\t') + "\n");
    auto list = pkg_flatpak::list(nullptr);
    for (const auto& p : list) EXPECT_EQ(p.source, PkgSource::Flatpak);
}

TEST_F(Flatpak, RemovePassesTheRefAsOneArgument) {
    PackageInfo p{};
    // The semicolon and the blanks would split this into several commands if it ever passed
    // through a shell. In the log it must stand inside one pair of brackets. The record names no
    // installation, so no switch comes between --assumeyes and the ref.
    p.id = "org.gimp.GIMP/x86_64/stable; rm -rf ~";
    p.source = PkgSource::Flatpak;
    std::string error = "stale";
    EXPECT_TRUE(pkg_flatpak::remove(p, error));
    EXPECT_TRUE(error.empty());
    EXPECT_NE(
        read_file(log).value_or("").find("[uninstall][--assumeyes][org.gimp.GIMP/x86_64/stable; rm -rf ~]"),
        std::string::npos);
    tool("uninstall_rc", "1");
    EXPECT_FALSE(pkg_flatpak::remove(p, error));
    EXPECT_EQ(error, "error.flatpak_remove_failed");
}

TEST_F(Flatpak, RemoveNamesTheRecordsInstallation) {
    tool("uninstall_rc", "0");
    struct Case {
        const char* installation;
        const char* args;
    } cases[] = {{"user", "[uninstall][--assumeyes][--user][org.x.Y/x86_64/stable]"},
                 {"system", "[uninstall][--assumeyes][--system][org.x.Y/x86_64/stable]"},
                 {"extra", "[uninstall][--assumeyes][--installation=extra][org.x.Y/x86_64/stable]"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.installation);
        // The script appends to its log, so the file is removed to keep the calls of earlier cases
        // out of this one.
        std::remove(log.c_str());
        PackageInfo p{};
        p.id = "org.x.Y/x86_64/stable";
        p.source = PkgSource::Flatpak;
        p.installation = c.installation;
        std::string error;
        EXPECT_TRUE(pkg_flatpak::remove(p, error)) << error;
        EXPECT_NE(read_file(log).value_or("").find(c.args), std::string::npos) << read_file(log).value_or("");
    }
}

// The name is the ref up to its first slash: "org.b.Viewer/x86_64/stable" becomes "org.b.Viewer".
// An id without a slash is kept whole, because substr then gets npos as its length.
PackageInfo flatpak_record(const char* id, const char* installation, bool runtime) {
    PackageInfo p{};
    p.id = id;
    p.name = std::string(id).substr(0, std::string(id).find('/'));
    p.source = PkgSource::Flatpak;
    p.installation = installation;
    p.runtime = runtime;
    return p;
}

// The apps that still use a chosen runtime: only those of the runtime's own installation, not
// the ones chosen along; an unreadable or failing list leaves them unknown.
TEST_F(Flatpak, ChosenRuntimesNameTheAppsThatUseThem) {
    // For runtime 46 in the user installation the candidates are Editor and Viewer; Old uses
    // branch 45 and Sys lives in the system installation. When Viewer is chosen for removal too,
    // Editor alone is left to be named.
    const char* normal =
        "org.a.Editor\torg.gnome.Platform/x86_64/46\tuser\n"
        "org.b.Viewer\torg.gnome.Platform/x86_64/46\tuser\n"
        "org.c.Old\torg.gnome.Platform/x86_64/45\tuser\n"
        "org.d.Sys\torg.gnome.Platform/x86_64/46\tsystem\n";
    struct Case {
        const char* name;
        const char* list;
        const char* rc;
        std::vector<PackageInfo> chosen;
        bool known;
        std::vector<std::string> apps;
    } cases[] = {
        {"normal",
         normal,
         "0",
         {flatpak_record("org.gnome.Platform/x86_64/46", "user", true),
          flatpak_record("org.b.Viewer/x86_64/stable", "user", false)},
         true,
         {"org.a.Editor"}},
        {"system installation",
         normal,
         "0",
         {flatpak_record("org.gnome.Platform/x86_64/46", "system", true)},
         true,
         {"org.d.Sys"}},
        {"all users chosen",
         normal,
         "0",
         {flatpak_record("org.gnome.Platform/x86_64/45", "user", true),
          flatpak_record("org.c.Old/x86_64/stable", "user", false)},
         true,
         {}},
        {"same ref in two installations, the app chosen in the other one",
         "org.a.Editor\torg.gnome.Platform/x86_64/46\tuser\n"
         "org.a.Editor\torg.gnome.Platform/x86_64/46\tsystem\n",
         "0",
         {flatpak_record("org.gnome.Platform/x86_64/46", "user", true),
          flatpak_record("org.a.Editor/x86_64/stable", "system", false)},
         true,
         {"org.a.Editor"}},
        {"garbage",
         "\x01\xff<b>no tabs here</b>\n",
         "0",
         {flatpak_record("org.gnome.Platform/x86_64/46", "user", true)},
         false,
         {}},
        {"failure", normal, "1", {flatpak_record("org.gnome.Platform/x86_64/46", "user", true)}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tool("app_users", c.list);
        // Rows and exit status are set apart, so the "failure" case can print perfectly good rows
        // and still has to end as unknown.
        tool("users_rc", c.rc);
        std::atomic<bool> cancel{false};
        auto users = packages::runtime_users(c.chosen, &cancel);
        ASSERT_EQ(users.size(), 1u) << "one chosen runtime";
        EXPECT_EQ(users[0].known, c.known);
        EXPECT_EQ(users[0].apps, c.apps);
        std::string text = packages::runtime_users_text(users);
        for (const auto& a : c.apps) EXPECT_NE(text.find(a), std::string::npos) << text;
        // The text is empty in one situation: the users are known and there are none. Unknown
        // users must produce some text, or the caller would take silence for an unused runtime.
        EXPECT_EQ(text.empty(), c.known && c.apps.empty()) << text;
    }
    // No runtime chosen: flatpak is not asked.
    std::remove(log.c_str());
    EXPECT_TRUE(
        packages::runtime_users({flatpak_record("org.a.Editor/x86_64/stable", "user", false)}, nullptr)
            .empty());
    // Any run of the script creates the log, so its absence proves that flatpak was not started.
    EXPECT_FALSE(testing_support::exists(log));
}

TEST_F(Flatpak, ARefusedRuntimeRemovalNamesTheAppsFlatpakNamed) {
    tool("uninstall_rc", "1");
    tool("uninstall_err",
         "error: Can't remove org.gnome.Platform/x86_64/46, it is needed for: org.a.Editor, org.b.Viewer\n");
    std::string error;
    EXPECT_FALSE(pkg_flatpak::remove(flatpak_record("org.gnome.Platform/x86_64/46", "user", true), error));
    EXPECT_NE(error.find("org.a.Editor, org.b.Viewer"), std::string::npos) << error;
    EXPECT_NE(error, "error.flatpak_remove_failed");
    // An error text that names no apps falls back to the general message key.
    tool("uninstall_err", "error: something else\n");
    EXPECT_FALSE(pkg_flatpak::remove(flatpak_record("org.gnome.Platform/x86_64/46", "user", true), error));
    EXPECT_EQ(error, "error.flatpak_remove_failed");
}

TEST_F(Flatpak, SandboxWithoutFlatpakRunsNothing) {
    EnvGuard snap("SNAP", "/snap/orchardsweeper/1"), snap_name("SNAP_NAME", "orchardsweeper");
    // Both caches are emptied after the two variables are set; an answer remembered from before
    // would hide the sandbox.
    paths_testing::reset_cached_flags();
    env_testing::reset_cache();
    tool("apps", "org.a.A/x86_64/stable\tA\t1\t1 kB\tsystem\n");
    EXPECT_FALSE(pkg_flatpak::available());
    EXPECT_TRUE(pkg_flatpak::list(nullptr).empty());
    EXPECT_TRUE(pkg_flatpak::unused_runtimes(nullptr).empty());
    PackageInfo p{};
    p.id = "org.a.A/x86_64/stable";
    std::string error;
    EXPECT_FALSE(pkg_flatpak::remove(p, error));
    EXPECT_EQ(error, "limit.no_flatpak");
    EXPECT_FALSE(testing_support::exists(log)) << "the tool was run";
    // The flags worked out under SNAP must not reach later tests. The guards end right after this
    // line, so nothing may ask for the flags in between.
    paths_testing::reset_cached_flags();
}

}  // namespace
