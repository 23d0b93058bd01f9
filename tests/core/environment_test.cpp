/*
 * Checks which system-wide actions are reported as possible under each kind of packaging, and how
 * a privileged command is run and its failure reported. FakeMachine turns a table row into a
 * directory tree, environment variables and a socket, then points the path and environment code at
 * them; the matrix test compares all six capabilities with the row. PrivilegedRun instead puts a
 * script named pkexec on PATH and looks at what it received and what its exit turned into. Answers
 * are cached, so both set up the machine first and reset the caches before asking.
 */
#include "core/environment.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "core/paths.h"
#include "test_support.h"

namespace {

using testing_support::EnvGuard;
using testing_support::TempDir;
using testing_support::write_file;

// Both snap kinds set SNAP and SNAP_NAME, and SnapHostfs also has the host's files below
// /var/lib/snapd/hostfs. Flatpak is marked by a file in the root, AppImage by two variables, and
// Native by none of these.
enum class Pack { Native, Snap, SnapHostfs, Flatpak, AppImage };

struct Machine {
    const char* name;
    Pack pack;
    bool packagekit;
    std::vector<const char*> tools;  // programs on PATH
    std::vector<const char*> files;  // fixed system files present (display paths)
    bool snapd_socket = false;
};

// Builds the machine below a fixture root and points the program at it.
class FakeMachine {
  public:
    explicit FakeMachine(const Machine& m)
        : m_path("PATH", m_root / "bin"),
          m_snap("SNAP", is_snap(m) ? std::optional<std::string>("/snap/orchardsweeper/1") : std::nullopt),
          m_snap_name("SNAP_NAME", is_snap(m) ? std::optional<std::string>("orchardsweeper") : std::nullopt),
          m_appdir("APPDIR",
                   m.pack == Pack::AppImage ? std::optional<std::string>("/tmp/.mount_x") : std::nullopt),
          m_appimage("APPIMAGE",
                     m.pack == Pack::AppImage ? std::optional<std::string>("/a/x.AppImage") : std::nullopt) {
        testing_support::make_dirs(m_root / "bin");
        for (const char* tool : m.tools) {
            write_file(m_root / "bin" + "/" + tool, "#!/bin/sh\nexit 0\n");
            chmod((m_root / "bin" + "/" + tool).c_str(), 0755);
        }
        // Listed files are display paths, so a snap with host view stores /var/lib/dpkg/status as
        // /var/lib/snapd/hostfs/var/lib/dpkg/status below the root. The snapd socket takes no
        // prefix.
        std::string prefix = m.pack == Pack::SnapHostfs ? "/var/lib/snapd/hostfs" : "";
        if (m.pack == Pack::SnapHostfs) testing_support::make_dirs(m_root / "var/lib/snapd/hostfs");
        if (m.pack == Pack::Flatpak) write_file(m_root / ".flatpak-info", "[Application]\n");
        for (const char* f : m.files) {
            std::string target = m_root.path() + prefix + f;
            // A trailing slash marks a directory: "/var/log/" is created as one, while the dpkg
            // status path becomes an empty file.
            if (std::string(f).back() == '/')
                testing_support::make_dirs(target);
            else
                write_file(target, "");
        }
        if (m.snapd_socket) listen_on(m_root / "run/snapd.socket");
        paths_testing::set_system_root(m_root.path());
        // Resetting comes after the files, variables and root are in place, so the next query
        // looks at this machine and not at the previous row's.
        paths_testing::reset_cached_flags();
        env_testing::set_packagekit_answer(m.packagekit);
        env_testing::reset_cache();
    }
    // This body runs before the members are destroyed, so the root is switched back while the
    // temporary directory still exists.
    ~FakeMachine() {
        if (m_socket >= 0) ::close(m_socket);
        paths_testing::set_system_root("");
        paths_testing::reset_cached_flags();
        env_testing::set_packagekit_answer(std::nullopt);
        env_testing::reset_cache();
    }

  private:
    static bool is_snap(const Machine& m) { return m.pack == Pack::Snap || m.pack == Pack::SnapHostfs; }
    // Kept apart from the constructor because ASSERT macros return from the function they are in,
    // which needs a void function. A failed assertion ends only this helper.
    void listen_on(const std::string& path) {
        testing_support::make_dirs(path.substr(0, path.rfind('/')));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The zeroed address and the copy of one byte less than the field keep the path
        // terminated. A longer path would be cut, so the fixture root has to be short.
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        m_socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_EQ(::bind(m_socket, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        // Nobody calls accept; a client can still connect, because the kernel queues the
        // connection.
        ASSERT_EQ(::listen(m_socket, 4), 0);
    }
    // Must stay ahead of the guards, since m_path is built from it.
    TempDir m_root;
    EnvGuard m_path, m_snap, m_snap_name, m_appdir, m_appimage;
    int m_socket = -1;
};

struct Expect {
    bool read, del, list, remove, snaps, flatpaks;
    const char *read_why, *del_why, *list_why, *remove_why, *snaps_why, *flatpaks_why;
};

// A null why demands a null reason_key, so a capability that works but still carries a reason
// fails too.
void check(const env::Capability& c, bool available, const char* why) {
    EXPECT_EQ(c.available, available);
    if (why)
        EXPECT_STREQ(c.reason_key, why);
    else
        EXPECT_EQ(c.reason_key, nullptr);
}

const char* const kDpkg = "/var/lib/dpkg/status";
const char* const kLog = "/var/log/";

TEST(Capabilities, MatrixPerPackaging) {
    // Rows differ in few inputs to show what decides each answer. For example, the arch row has no
    // PackageKit but can still remove packages, while the dpkg row without pkexec can't. A snap
    // program without a socket gives limit.snapd_not_running, neither of them gives
    // limit.no_snapd, and the socket alone is enough in the first row.
    struct Case {
        Machine machine;
        Expect want;
        const char* packaging_name;
    } cases[] = {
        {{"native with PackageKit and pkexec",
          Pack::Native,
          true,
          {"pkexec", "flatpak"},
          {kDpkg, kLog},
          true},
         {true, true, true, true, true, true, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
         ".deb/RPM"},
        {{"arch without PackageKit",
          Pack::Native,
          false,
          {"pkexec", "snap"},
          {"/var/lib/pacman/local/", kLog}},
         {true, true, true, true, false, false, nullptr, nullptr, nullptr, nullptr, "limit.snapd_not_running",
          "limit.no_flatpak"},
         ".deb/RPM"},
        {{"neither PackageKit nor pkexec", Pack::Native, false, {}, {}},
         {false, false, false, false, false, false, "limit.no_read_access", "limit.no_pkexec",
          "limit.no_packagekit", "limit.no_packagekit", "limit.no_snapd", "limit.no_flatpak"},
         ".deb/RPM"},
        {{"dpkg but no pkexec", Pack::Native, false, {}, {kDpkg, kLog}},
         {true, false, true, false, false, false, nullptr, "limit.no_pkexec", nullptr, "limit.no_packagekit",
          "limit.no_snapd", "limit.no_flatpak"},
         ".deb/RPM"},
        {{"snap without host view", Pack::Snap, false, {"pkexec", "flatpak", "snap"}, {}},
         {false, false, false, false, false, false, "limit.snap_no_hostfs", "limit.snap_read_only",
          "limit.snap_no_hostfs", "limit.snap_no_packagekit", "limit.snap_no_snapd", "limit.snap_no_flatpak"},
         "Snap"},
        {{"snap with host view and snapd", Pack::SnapHostfs, true, {"pkexec"}, {kDpkg}, true},
         {true, false, true, false, true, false, nullptr, "limit.snap_read_only", nullptr,
          "limit.snap_no_packagekit", nullptr, "limit.snap_no_flatpak"},
         "Snap"},
        {{"flatpak", Pack::Flatpak, true, {"pkexec", "flatpak"}, {kLog}},
         {true, false, true, false, false, false, nullptr, "limit.flatpak_read_only", nullptr,
          "limit.flatpak_read_only", "limit.no_snapd", "limit.flatpak_no_flatpak"},
         "Flatpak"},
        {{"flatpak without host access", Pack::Flatpak, false, {}, {}},
         {false, false, false, false, false, false, "limit.flatpak_no_host", "limit.flatpak_read_only",
          "limit.no_packagekit", "limit.flatpak_read_only", "limit.no_snapd", "limit.flatpak_no_flatpak"},
         "Flatpak"},
        {{"appimage", Pack::AppImage, true, {"pkexec", "flatpak"}, {kDpkg, kLog}, true},
         {true, true, true, true, true, true, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
         "AppImage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.machine.name);
        // Lives for one iteration, so each row starts from a restored environment.
        FakeMachine machine(c.machine);
        EXPECT_STREQ(env::packaging_name(), c.packaging_name);
        check(env::read_system(), c.want.read, c.want.read_why);
        check(env::delete_system(), c.want.del, c.want.del_why);
        check(env::list_packages(), c.want.list, c.want.list_why);
        check(env::remove_packages(), c.want.remove, c.want.remove_why);
        check(env::manage_snaps(), c.want.snaps, c.want.snaps_why);
        check(env::manage_flatpaks(), c.want.flatpaks, c.want.flatpaks_why);
        EXPECT_EQ(env::privileged_possible(), c.want.del);
    }
}

TEST(Capabilities, OnlyTheMissingHostViewOffersACommand) {
    FakeMachine machine({"snap", Pack::Snap, false, {}, {}});
    EXPECT_EQ(env::read_system().fix_command,
              "sudo sh -c 'for i in system-backup log-observe; do snap connect orchardsweeper:$i; done'");
    auto limits = env::limitations();
    // Fatal on purpose: the loop below indexes order, which has six entries.
    ASSERT_EQ(limits.size(), 6u);
    const char* order[] = {"limit.what.read_system",   "limit.what.delete_system",
                           "limit.what.list_packages", "limit.what.remove_packages",
                           "limit.what.manage_snaps",  "limit.what.manage_flatpaks"};
    for (std::size_t i = 0; i < limits.size(); ++i) {
        EXPECT_STREQ(limits[i].what_key, order[i]);
        // Entries 0 and 2, reading the system and listing packages, are the two that fail for want
        // of the host view, so they alone carry the command.
        bool has_fix = i == 0 || i == 2;
        EXPECT_EQ(!limits[i].fix_command.empty(), has_fix) << order[i];
    }
}

TEST(Capabilities, NothingIsListedWhenEverythingWorks) {
    FakeMachine machine({"native", Pack::Native, true, {"pkexec", "flatpak"}, {kDpkg, kLog}, true});
    EXPECT_TRUE(env::limitations().empty());
    EXPECT_FALSE(env::is_sandboxed());
}

TEST(PackageKitProbe, AnUnreachableBusIsNoAnswerAndNoHang) {
    TempDir dir;
    EnvGuard bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir / "no-bus-here"));
    // Takes away any preset answer so that the real probe runs, against a socket path that doesn't
    // exist.
    env_testing::set_packagekit_answer(std::nullopt);
    env_testing::reset_cache();
    EXPECT_FALSE(env::packagekit_reachable());
}

// A stand-in pkexec that records its arguments (NUL-separated) and then behaves as told.
class PrivilegedRun : public ::testing::Test {
  protected:
    void SetUp() override {
        testing_support::make_dirs(bin.path());
        env_testing::reset_cache();
    }
    void TearDown() override {
        paths_testing::set_system_root("");
        paths_testing::reset_cached_flags();
        env_testing::reset_cache();
    }
    void stand_in(const std::string& body) {
        // NUL can't occur inside an argument, so the record stays exact even for arguments with
        // spaces, quotes or newlines. The body comes last and decides the exit.
        std::string script = "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + (bin / "argv") + "'\n" + body + "\n";
        write_file(bin / "pkexec", script);
        chmod((bin / "pkexec").c_str(), 0755);
    }
    std::vector<std::string> recorded() {
        std::vector<std::string> out;
        std::string raw = testing_support::read_file(bin / "argv").value_or("");
        // Each NUL closes one entry, so two in a row give an empty string and a trailing empty
        // argument isn't lost.
        for (std::size_t start = 0, end; (end = raw.find('\0', start)) != std::string::npos; start = end + 1)
            out.push_back(raw.substr(start, end - start));
        return out;
    }
    TempDir bin;
    EnvGuard path{"PATH", bin.path()};
    EnvGuard snap{"SNAP", std::nullopt};
    TempDir root;
};

TEST_F(PrivilegedRun, ArgumentsArriveUnchangedWithoutAShell) {
    stand_in("exec \"$@\"");
    std::string tricky = "a b \"c\" 'd'; $(touch " + (bin / "pwned") + ") `id` *";
    // Preset to show that a successful run clears the message left by an earlier one.
    std::string error = "stale";
    EXPECT_TRUE(env::run_privileged({"/bin/echo", tricky, ""}, error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(recorded(), (std::vector<std::string>{"/bin/echo", tricky, ""}));
    EXPECT_FALSE(testing_support::exists(bin / "pwned"));
}

TEST_F(PrivilegedRun, ExitCodesBecomeErrors) {
    // Exit 126 leaves the error empty even though the script wrote a message, so a dismissed
    // prompt shows nothing. Exit 127 maps to limit.no_pkexec. Other failures, death by signal
    // included, return stderr unchanged with its newline, or "command failed" when it is empty.
    struct Case {
        const char* name;
        std::string body;
        bool ok;
        std::string error;
    } cases[] = {
        {"success", "exit 0", true, ""},
        {"dismissed", "echo 'Not authorized' >&2; exit 126", false, ""},
        {"no agent", "exit 127", false, "limit.no_pkexec"},
        {"failure with message", "echo 'rm: cannot remove' >&2; exit 1", false, "rm: cannot remove\n"},
        {"failure without message", "exit 4", false, "command failed"},
        {"killed", "echo dying >&2; kill -KILL $$", false, "dying\n"},
        {"killed silently", "kill -TERM $$", false, "command failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stand_in(c.body);
        std::string error;
        EXPECT_EQ(env::run_privileged({"/bin/true"}, error), c.ok);
        EXPECT_EQ(error, c.error);
    }
}

TEST_F(PrivilegedRun, RefusedWithoutARouteOrArguments) {
    std::string error;
    // There is no pkexec here either, so the empty error shows that an empty command is turned
    // down before the route is looked at.
    EXPECT_FALSE(env::run_privileged({}, error));
    EXPECT_EQ(error, "");
    // No pkexec on PATH: no route at all.
    EXPECT_FALSE(env::run_privileged({"/bin/true"}, error));
    EXPECT_EQ(error, "no privileged route");
}

TEST_F(PrivilegedRun, InsideAFlatpakNothingRuns) {
    stand_in("exit 0");
    write_file(root / ".flatpak-info", "[Application]\n");
    paths_testing::set_system_root(root.path());
    paths_testing::reset_cached_flags();
    env_testing::reset_cache();
    std::string error;
    EXPECT_FALSE(env::run_privileged({"/bin/true"}, error));
    EXPECT_EQ(error, "no privileged route");
    // pkexec is on PATH, so the absent record proves that the refusal came before any launch.
    EXPECT_FALSE(testing_support::exists(bin / "argv"));
}

}  // namespace
