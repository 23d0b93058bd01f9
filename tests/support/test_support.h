// Helpers shared by the tests: temporary folders, environment changes that undo
// themselves, small file helpers and running a program by argument vector.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// A fresh directory below $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& rel) const { return m_path + "/" + rel; }

  private:
    std::string m_path;
};

// Sets (or, with nullopt, unsets) a variable and restores the old value on destruction.
class EnvGuard {
  public:
    EnvGuard(std::string name, std::optional<std::string> value);
    ~EnvGuard();
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

  private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// HOME and the XDG folders pointed into a temporary directory for one test.
class FakeHome {
  public:
    FakeHome();
    const std::string& home() const { return m_home; }
    std::string config_home() const { return m_home + "/.config"; }

  private:
    TempDir m_dir;
    std::string m_home;
    EnvGuard m_home_env, m_config_env, m_data_env, m_cache_env, m_runtime_env;
};

// A system user that exists while the object lives, with `home` as its home in the
// password database (root only: ok() is false elsewhere or when useradd fails). A user
// of the same name left behind by an interrupted run is taken over. Its crontab goes too.
class ThrowawayUser {
  public:
    ThrowawayUser(std::string name, const std::string& home);
    ~ThrowawayUser();
    ThrowawayUser(const ThrowawayUser&) = delete;
    ThrowawayUser& operator=(const ThrowawayUser&) = delete;
    bool ok() const { return m_ok; }
    const std::string& name() const { return m_name; }
    uid_t uid() const { return m_uid; }
    gid_t gid() const { return m_gid; }

  private:
    std::string m_name;
    bool m_ok = false;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
};

void make_dirs(const std::string& path);
void write_file(const std::string& path, const std::string& content);
std::optional<std::string> read_file(const std::string& path);
bool exists(const std::string& path);
void remove_tree(const std::string& path);

struct RunResult {
    int exit_status = -1;  // exit code, or -1 when it did not exit normally
    int signal = 0;
    std::string out;
    std::string err;
};
// Runs argv[0] found on PATH with the given arguments, no shell; waits for it.
RunResult run(const std::vector<std::string>& argv, const std::string& stdin_text = "");

// A private Xvfb on a free display number, the one way tests and benchmarks start one;
// sets DISPLAY while alive. It goes with this process, also when the process is killed.
class VirtualDisplay {
  public:
    explicit VirtualDisplay(int width = 1280, int height = 800);
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    bool ok() const { return !m_display.empty(); }
    const std::string& display() const { return m_display; }

  private:
    int m_pid = -1;
    std::string m_display;
    std::optional<EnvGuard> m_env;
};

// Where a test saves a screenshot: $ORCHARD_TEST_OUTPUT/screenshots/<name> (folders made).
std::string screenshot_path(const std::string& name);

bool is_root();

// Runs `body` in a forked child with a private mount namespace; the body returns an
// empty string on success or what went wrong. "SKIP: ..." when no namespace can be had.
std::string in_private_mount_namespace(const std::function<std::string()>& body);

// Runs `body` with a fresh tmpfs mounted on `dir` in a private mount namespace, or,
// where none can be had, right here on `dir` as it is. Returns what the body returns.
std::string on_scratch_tmpfs(const std::string& dir, const std::function<std::string()>& body);

// A chain of `levels` folders named "d" below `top`, made through descriptors (the
// path is longer than any the kernel takes at once).
bool make_deep_tree(const std::string& top, std::size_t levels);
bool have_program(const std::string& name);

}  // namespace testing_support
