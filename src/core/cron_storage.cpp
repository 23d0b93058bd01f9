// The crontab's storage: the crontab program, backups and undo.
#include "core/cron_storage.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>

#include "core/format.h"
#include "core/gobj.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/strutil.h"
#include "core/tool_run.h"

namespace cron {
namespace {

std::string trim(const std::string& s) {
    const char* ws = " \t\r\n";
    std::size_t a = s.find_first_not_of(ws);
    if (a == std::string::npos) return {};
    std::size_t b = s.find_last_not_of(ws);
    return s.substr(a, b - a + 1);
}

std::mutex g_cache_mutex;
std::optional<std::string> g_crontab_path;
std::optional<bool> g_daemon_running;

bool executable_file(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

std::string find_crontab() {
    if (GChars found{g_find_program_in_path("crontab")}) return found.get();
    for (const char* p :
         {"/usr/bin/crontab", "/bin/crontab", "/usr/sbin/crontab", "/usr/local/bin/crontab", "/sbin/crontab"})
        if (executable_file(p)) return p;
    return {};
}

bool find_daemon() {
    constexpr const char* kNames[] = {"cron", "crond", "cronie", "fcron", "dcron"};
    std::string proc = system_path("/proc");
    DIR* d = opendir(proc.c_str());
    if (!d) return false;
    bool found = false;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        gchar* text = nullptr;
        std::string comm = proc + "/" + e->d_name + "/comm";
        if (!g_file_get_contents(comm.c_str(), &text, nullptr, nullptr)) continue;
        GChars owner(text);
        std::string name = text;
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
        for (const char* n : kNames) found = found || name == n;
        if (found) break;
    }
    closedir(d);
    return found;
}

// The crontab program's command line; every call goes through here.
std::vector<std::string> crontab_argv(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv{program};
    if (auto user = invoking_user()) argv.insert(argv.end(), {"-u", user->name});
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// Runs the crontab program. `out` receives its output byte for byte (a NUL included).
bool run_crontab(const std::vector<std::string>& args, std::string* out, std::string& error,
                 const std::atomic<bool>* cancel = nullptr) {
    error.clear();
    std::string program = crontab_path();
    if (program.empty()) {
        error = "cron.limit_no_crontab";
        return false;
    }
    tool_run::Result r =
        tool_run::run(crontab_argv(program, args),
                      {.timeout = tool_run::kCrontab, .cancel = cancel, .env_set = {"LC_ALL=C"}});
    if (!r.started || r.timed_out || r.cancelled) {
        error = r.error;
        return false;
    }
    const std::string& err_s = r.err;
    if (out) *out = std::move(r.out);
    if (r.ok()) return true;
    if (err_s.find("no crontab for") != std::string::npos) {
        if (out) out->clear();
        return true;
    }
    error = trim(err_s);
    if (error.empty()) error = r.error.empty() ? "crontab failed" : r.error;
    return false;
}

const char* sandbox_reason() {
    if (running_in_snap()) return "cron.limit_snap";
    if (running_in_flatpak()) return "cron.limit_flatpak";
    return nullptr;
}

constexpr std::size_t kBackupsKept = 3;

// When a backup was taken, from its name: the current names carry the UTC time and a counter
// (crontab_2024-03-01T16-05-09Z-1.txt), older ones the local time (crontab_2024-03-01_17-05-09.txt).
// Anything else in the folder is not a backup of this program.
struct BackupName {
    std::string name;
    std::time_t when = 0;
    int counter = 0;
};

std::optional<BackupName> parse_backup_name(const std::string& name) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, counter = 0, used = 0;
    std::tm tm{};
    BackupName b{name};
    auto set_tm = [&] {
        tm = std::tm{};
        tm.tm_sec = sec;
        tm.tm_min = mi;
        tm.tm_hour = h;
        tm.tm_mday = d;
        tm.tm_mon = mo - 1;
        tm.tm_year = y - 1900;
    };
    if (std::sscanf(name.c_str(), "crontab_%4d-%2d-%2dT%2d-%2d-%2dZ-%6d.txt%n", &y, &mo, &d, &h, &mi, &sec,
                    &counter, &used) == 7 &&
        static_cast<std::size_t>(used) == name.size()) {
        set_tm();
        b.when = timegm(&tm);
        b.counter = counter;
    } else if (std::sscanf(name.c_str(), "crontab_%4d-%2d-%2d_%2d-%2d-%2d.txt%n", &y, &mo, &d, &h, &mi, &sec,
                           &used) == 6 &&
               static_cast<std::size_t>(used) == name.size() && name.size() == 31) {
        set_tm();
        tm.tm_isdst = -1;
        b.when = std::mktime(&tm);
    } else {
        return std::nullopt;
    }
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60 || b.when == -1)
        return std::nullopt;
    return b;
}

// The program's own backups, oldest first.
std::vector<BackupName> backup_names() {
    std::vector<BackupName> names;
    std::string dir = backup_dir();
    DIR* d = dir.empty() ? nullptr : opendir(dir.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d))
        if (auto b = parse_backup_name(e->d_name)) names.push_back(*b);
    closedir(d);
    std::sort(names.begin(), names.end(), [](const BackupName& a, const BackupName& b) {
        if (a.when != b.when) return a.when < b.when;
        if (a.counter != b.counter) return a.counter < b.counter;
        return a.name < b.name;
    });
    return names;
}

std::string utc_stamp(std::time_t now) {
    std::tm utc{};
    char buf[64];
    if (!gmtime_r(&now, &utc) || std::strftime(buf, sizeof buf, "%Y-%m-%dT%H-%M-%SZ", &utc) == 0)
        return "1970-01-01T00-00-00Z";
    return buf;
}

std::optional<std::string> file_bytes(const std::string& path) {
    gchar* data = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &data, &length, nullptr)) return std::nullopt;
    GChars owner(data);
    return std::string(data, length);
}

bool write_all(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes a new backup file that no other backup (of this second) has; `why` on failure.
bool store_backup(const std::string& dir, const std::string& text, std::string& path, std::string& why) {
    std::string stamp = utc_stamp(std::time(nullptr));
    for (int counter = 1; counter < 1000; ++counter) {
        path = dir + "/crontab_" + stamp + "-" + std::to_string(counter) + ".txt";
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) {
            why = g_strerror(errno);
            return false;
        }
        bool ok = write_all(fd, text);
        int saved = errno;
        ok = ::close(fd) == 0 && ok;
        if (!ok) {
            why = g_strerror(saved ? saved : errno);
            g_unlink(path.c_str());
            return false;
        }
        return true;
    }
    why = g_strerror(EEXIST);
    return false;
}

// The crontab's text as it goes to the crontab program.
std::string text_of(const std::vector<Entry>& entries) {
    std::string text;
    for (const auto& e : entries) text += render(e) + "\n";
    if (entries.empty()) text = "\n";
    return text;
}

// The crontab program names a refused line by the number of lines it read before
// ("/tmp/x":3: bad minute is the fourth); the message gets the line itself as well.
std::string name_refused_line(const std::string& message, const std::vector<Entry>& entries) {
    std::size_t at = message.find("\":");
    if (at == std::string::npos) return message;
    std::size_t number = 0, i = at + 2;
    while (i < message.size() && message[i] >= '0' && message[i] <= '9' && number < 1000000)
        number = number * 10 + static_cast<std::size_t>(message[i++] - '0');
    if (i == at + 2 || i >= message.size() || message[i] != ':') return message;
    // A line short of fields is noticed only on the next one, after its line feed was counted.
    if (number > 0 && number <= entries.size() &&
        std::string_view(validate(entries[number - 1]) ? validate(entries[number - 1]) : "") ==
            "cron.err_incomplete_line")
        --number;
    if (number >= entries.size()) return message;
    std::string line = su::sanitize_utf8(render(entries[number]));
    return message + "\n" + trf("cron.err_line", static_cast<int>(number + 1), line.c_str());
}

}  // namespace

std::string crontab_path() {
    std::lock_guard<std::mutex> lock(g_cache_mutex);
    if (!g_crontab_path) g_crontab_path = find_crontab();
    return *g_crontab_path;
}

bool daemon_running() {
    std::lock_guard<std::mutex> lock(g_cache_mutex);
    if (!g_daemon_running) g_daemon_running = find_daemon();
    return *g_daemon_running;
}

bool available() {
    return !sandbox_reason() && !crontab_path().empty();
}

const char* unavailable_reason() {
    if (const char* why = sandbox_reason()) return why;
    if (crontab_path().empty()) return "cron.limit_no_crontab";
    return nullptr;
}

bool read(std::vector<Entry>& entries, std::string& error, const std::atomic<bool>* cancel) {
    entries.clear();
    error.clear();
    if (const char* why = unavailable_reason()) {
        error = why;
        return false;
    }
    std::string out;
    if (!run_crontab({"-l"}, &out, error, cancel)) return false;
    entries = parse_text(out);
    for (auto& e : entries)
        if (!e.raw.empty() && e.raw.back() == '\r') e = parse_line(e.raw.substr(0, e.raw.size() - 1));
    return true;
}

bool write(const std::vector<Entry>& entries, std::string& error) {
    error.clear();
    if (!available()) {
        const char* why = unavailable_reason();
        error = why ? why : "cron.limit_no_crontab";
        return false;
    }
    // Our own checks are for what the form and the editor make; here only what would break the
    // file apart. Whether a line is acceptable is the crontab program's call.
    for (const auto& e : entries)
        if (render(e).find('\n') != std::string::npos) {
            error = "cron.err_newline";
            return false;
        }
    // Without a backup of the state it replaces, nothing is installed: that is what undo needs,
    // and a crontab that cannot be read is never replaced.
    std::string backup;
    if (!backup_now(backup, error)) return false;
    std::string text = text_of(entries);

    gchar* tmp_name = nullptr;
    GErrorSlot tmp_error;
    // Created 0600 and written through its own descriptor, so the copy stays private until removed.
    int fd = g_file_open_tmp("orchardsweeper-crontab-XXXXXX", &tmp_name, tmp_error.out());
    if (fd < 0) {
        error = tmp_error && *tmp_error.message() ? tmp_error.message() : "could not create a temporary file";
        if (!backup.empty()) g_unlink(backup.c_str());
        return false;
    }
    GChars tmp_path(tmp_name);
    bool ok = write_all(fd, text);
    if (!ok) error = std::string("could not write the temporary file: ") + g_strerror(errno);
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = std::string("could not write the temporary file: ") + g_strerror(errno);
    }
    if (ok) {
        ok = run_crontab({tmp_path.get()}, nullptr, error);
        if (!ok) error = name_refused_line(error, entries);
    }
    g_unlink(tmp_path.get());
    // A backup of a state that stayed in place is no step back.
    if (!ok && !backup.empty()) g_unlink(backup.c_str());
    return ok;
}

std::string backup_dir() {
    std::string dir = config_dir();
    return dir.empty() ? "" : dir + "/crontab-backups";
}

bool backup_now(std::string& written_path, std::string& error) {
    written_path.clear();
    error.clear();
    std::string dir = backup_dir();
    if (dir.empty()) {
        error = trf("cron.err_backup", "no configuration folder");
        return false;
    }
    std::string out;
    if (!run_crontab({"-l"}, &out, error)) {
        if (error.rfind("cron.", 0) != 0) error = trf("cron.err_read", error.c_str());
        return false;
    }
    AsInvokingUser as_user;
    auto names = backup_names();
    if (!names.empty() && file_bytes(dir + "/" + names.back().name) == out) return true;
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
        error = trf("cron.err_backup", (dir + ": " + g_strerror(errno)).c_str());
        return false;
    }
    std::string path, why;
    if (!store_backup(dir, out, path, why)) {
        error = trf("cron.err_backup", (path + ": " + why).c_str());
        return false;
    }
    written_path = path;
    names = backup_names();
    for (std::size_t i = 0; names.size() - i > kBackupsKept; ++i)
        g_unlink((dir + "/" + names[i].name).c_str());
    return true;
}

std::vector<std::string> backups() {
    auto names = backup_names();
    std::vector<std::string> out;
    for (auto it = names.rbegin(); it != names.rend(); ++it) out.push_back(backup_dir() + "/" + it->name);
    return out;
}

std::string latest_backup() {
    auto names = backup_names();
    return names.empty() ? "" : backup_dir() + "/" + names.back().name;
}

std::optional<std::time_t> backup_time(const std::string& path) {
    auto b = parse_backup_name(su::basename_of(path));
    if (!b) return std::nullopt;
    return b->when;
}

bool restore_backup(const std::string& path, std::string& error) {
    error.clear();
    std::optional<std::string> content;
    if (!path.empty()) {
        AsInvokingUser as_user;  // a backup is the user's file: never read one of root's through a link
        content = file_bytes(path);
    }
    if (!content) {
        error = "cron.err_no_backup";
        return false;
    }
    // write() takes the one backup of the state this replaces.
    return write(parse_text(*content), error);
}

}  // namespace cron

namespace cron_testing {
void reset_cache() {
#ifdef ORCHARD_TEST_HOOKS
    std::lock_guard<std::mutex> lock(cron::g_cache_mutex);
    cron::g_crontab_path.reset();
    cron::g_daemon_running.reset();
#endif
}
}  // namespace cron_testing
