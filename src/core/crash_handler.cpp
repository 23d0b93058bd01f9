/*
 * Turns a fatal signal into a text report on disk and a mail dialog run by a separate bash
 * process. install() gathers the path, the system and desktop lines and the clock offset into
 * fixed global buffers, and only then hooks the signals. At crash time the handler opens the
 * report, writes the prepared lines, the signal, the time and the backtrace, closes it, forks, and
 * raises the signal again so that the process still dies of it. The forked child assembles a shell
 * script in its own copy of the buffers and replaces itself with bash.
 */
#include "core/crash_handler.h"

#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/build_info.h"

extern char** environ;

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGABRT, SIGFPE, SIGBUS, SIGILL, SIGTRAP};
// backtrace() stores at most this many return addresses, innermost first, so a deeper stack loses
// its outermost callers.
constexpr int kMaxFrames = 32;
constexpr const char* kReportName = "OrchardSweeper_crash.txt";

struct SignalName {
    int signal;
    const char* description;
};
constexpr SignalName kSignalNames[] = {
    {SIGILL, "SIGILL (Illegal instruction)"},
    {SIGTRAP, "SIGTRAP (Trap — usually a fatal GLib/GTK error)"},
    {SIGABRT, "SIGABRT (Abort)"},
    {SIGBUS, "SIGBUS (Bus error)"},
    {SIGFPE, "SIGFPE (Floating point exception)"},
    {SIGSEGV, "SIGSEGV (Segmentation fault)"},
};

// title_suffix follows the product name and body is followed by the report's path, so each carries
// its own separating blank.
struct DialogTexts {
    const char* title_suffix;
    const char* ok;
    const char* cancel;
    const char* body;
};
constexpr DialogTexts kEnglish = {" - Can you describe when the error occurred?", "Send crash report",
                                  "Don't send", "Please attach this file: "};
constexpr DialogTexts kGerman = {" - Können Sie beschreiben, wann der Fehler aufgetreten ist?",
                                 "Absturzbericht senden", "Nicht senden", "Bitte die Datei anhaengen: "};

// A fixed-size text buffer for signal context: appends never allocate and
// silently stop at the capacity.
template <std::size_t N>
struct SafeBuf {
    // Kept NUL-terminated by clear() and put(), so data can be passed on as a C string. One byte
    // is reserved for the NUL: a SafeBuf<64> holds 63 characters.
    char data[N];
    std::size_t len = 0;

    void clear() {
        len = 0;
        data[0] = '\0';
    }
    // True for an exact fit as well as for a cut text, since the length alone cannot tell the two
    // apart.
    bool full() const { return len + 1 >= N; }
    void put(char c) {
        if (len + 1 < N) {
            data[len++] = c;
            data[len] = '\0';
        }
    }
    void add(const char* s) {
        while (s && *s) put(*s++);
    }
    // Digits are produced from the lowest up and then written in reverse. min_digits pads with
    // zeros and does not count the sign: 7 with min_digits 2 gives "07". Subtracting in unsigned
    // arithmetic gives the magnitude of the smallest long too, which plain negation could not
    // hold.
    void add_int(long v, int min_digits = 1) {
        char digits[24];
        int n = 0;
        bool negative = v < 0;
        unsigned long u = negative ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
        do {
            digits[n++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u != 0 && n < 24);
        while (n < min_digits && n < 24) digits[n++] = '0';
        if (negative) put('-');
        while (n > 0) put(digits[--n]);
    }
};

// Gives std::string the same put() as SafeBuf, so one encoder serves both. It may allocate, so the
// handler's own path uses SafeBuf instead.
struct StringSink {
    std::string& out;
    void put(char c) { out.push_back(c); }
};

// Works on unsigned bytes, so c >> 4 stays within 0 to 15 for bytes above 127. A blank becomes
// %20, and a two-byte UTF-8 letter becomes two %XX groups.
template <class Out>
void percent_encode_to(const char* s, Out& out) {
    constexpr char kHex[] = "0123456789ABCDEF";
    for (; *s; ++s) {
        auto c = static_cast<unsigned char>(*s);
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '/' || c == '_' || c == '~';
        if (keep) {
            out.put(static_cast<char>(c));
        } else {
            out.put('%');
            out.put(kHex[c >> 4]);
            out.put(kHex[c & 15]);
        }
    }
}

// Within single quotes the shell treats nothing but the closing quote as special. A quote in the
// text therefore closes the string, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'.
template <class Out>
void shell_quote_to(const char* s, Out& out) {
    out.put('\'');
    for (; *s; ++s) {
        if (*s == '\'') {
            out.put('\'');
            out.put('\\');
            out.put('\'');
            out.put('\'');
        } else {
            out.put(*s);
        }
    }
    out.put('\'');
}

// Everything the handler needs, filled by install().
SafeBuf<4096 + 64> g_report_path;
SafeBuf<1024> g_head;     // product, version, snap revision
SafeBuf<1024> g_system;   // uname line, may stay empty
SafeBuf<2048> g_desktop;  // desktop and snap lines
// Seconds east of UTC; stays 0, meaning UTC, if the local time cannot be had.
long g_utc_offset = 0;

// Filled at crash time; the child has its own copy after the fork.
SafeBuf<64> g_time;
SafeBuf<8192> g_report;
SafeBuf<1024> g_subject;
SafeBuf<65536> g_script;
// Holds one value at a time while the script is built; it must be quoted into g_script before the
// next clear().
SafeBuf<65536> g_scratch;

// A variable that is set but empty counts as unset. The fallback may be null, which lets a caller
// leave out a whole line.
const char* env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return (v && *v) ? v : fallback;
}

void prepare_static_lines() {
    g_head.clear();
    g_head.add("=== ");
    g_head.add(build_info::PRODUCT);
    g_head.add(" Crash Report ===\nVersion: ");
    g_head.add(build_info::VERSION);
    g_head.add(" (Build ");
    g_head.add(build_info::BUILD);
    g_head.add(")\n");
    if (const char* rev = env_or("SNAP_REVISION", nullptr)) {
        g_head.add("Snap revision: ");
        g_head.add(rev);
        g_head.add("\n");
    }

    g_system.clear();
    struct utsname u;
    if (uname(&u) == 0) {
        g_system.add("System: ");
        g_system.add(u.sysname);
        g_system.add(" ");
        g_system.add(u.release);
        g_system.add(" ");
        g_system.add(u.machine);
        g_system.add("\n");
    }

    g_desktop.clear();
    g_desktop.add("Desktop: ");
    g_desktop.add(env_or("XDG_CURRENT_DESKTOP", "unknown"));
    g_desktop.add(" (");
    g_desktop.add(env_or("XDG_SESSION_TYPE", "unknown"));
    g_desktop.add(")\n");
    // Unlike the revision above, a variable that is set but empty still counts as running in a
    // snap.
    if (const char* snap_version = std::getenv("SNAP_VERSION")) {
        g_desktop.add("Snap: yes (v");
        g_desktop.add(snap_version);
        g_desktop.add(")\n");
    } else {
        g_desktop.add("Snap: no\n");
    }
}

// An empty path is the sign for no report: open() fails on it, and the handler then only raises
// the signal again.
void prepare_report_path() {
    g_report_path.clear();
    g_report_path.add(env_or("XDG_RUNTIME_DIR", "/tmp"));
    g_report_path.add("/");
    g_report_path.add(kReportName);
    if (g_report_path.full()) g_report_path.clear();  // a cut path could name another file: no report
}

// The local time's offset is taken once here: localtime_r is not safe in a handler.
void prepare_clock() {
    std::time_t now = std::time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local)) g_utc_offset = local.tm_gmtoff;
}

// "%Y-%m-%d %H:%M:%S" of the current local time, by arithmetic only.
void format_now(SafeBuf<64>& out) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    long long t = static_cast<long long>(ts.tv_sec) + g_utc_offset;
    // Rounds down for times before 1970 as well, so secs stays within 0 to 86399. For t = -1 this
    // gives day -1 and second 86399, that is 23:59:59 on the day before.
    long long days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
    long secs = static_cast<long>(t - days * 86400);
    // Civil date from days since 1970-01-01.
    long long z = days + 719468;
    // Years are counted from 1 March, which puts the leap day last, in eras of 400 years or 146097
    // days. For day 0, z is 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10: day 1, month 1,
    // and year 369 + 1600 + 1 = 1970.
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long mp = (5 * doy + 2) / 153;
    long day = static_cast<long>(doy - (153 * mp + 2) / 5 + 1);
    long month = static_cast<long>(mp < 10 ? mp + 3 : mp - 9);
    long year = static_cast<long>(yoe + era * 400 + (month <= 2 ? 1 : 0));
    out.clear();
    out.add_int(year, 4);
    out.put('-');
    out.add_int(month, 2);
    out.put('-');
    out.add_int(day, 2);
    out.put(' ');
    out.add_int(secs / 3600, 2);
    out.put(':');
    out.add_int(secs / 60 % 60, 2);
    out.put(':');
    out.add_int(secs % 60, 2);
}

// write() may take only part of the data or be interrupted, so it goes on until all is written. A
// result of 0 counts as failure, which keeps the loop from spinning.
bool write_all(int fd, const char* data, std::size_t len) {
    while (len > 0) {
        ssize_t n = write(fd, data, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

// Opens the report for writing without following a planted link and without
// truncating anything that is not our own plain file.
int open_report() {
    // Non-blocking: a FIFO planted at the path must not hold the crashing process.
    int fd = open(g_report_path.data, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat st;
    // Checked on the open descriptor, so the answers hold for the very file that is written.
    // Truncation comes last, after type, owner and link count have passed; that is why open() has
    // no O_TRUNC.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1 ||
        ftruncate(fd, 0) != 0) {
        close(fd);
        return -1;
    }
    (void)fchmod(fd, 0600);
    // Non-blocking mode was needed for the open only; the writes that follow should wait normally.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

void write_report(int fd, int sig) {
    g_report.clear();
    g_report.add(g_head.data);
    g_report.add("Signal: ");
    g_report.add(crash_handler::signal_description(sig));
    g_report.add(" (");
    g_report.add_int(sig);
    g_report.add(")\nTime: ");
    g_report.add(g_time.data);
    g_report.add("\n");
    g_report.add(g_system.data);
    g_report.add(g_desktop.data);
    g_report.add("\nBacktrace:\n");
    // Written before the backtrace is taken, so these lines are in the file even if walking a
    // damaged stack fails.
    write_all(fd, g_report.data, g_report.len);

    // backtrace_symbols_fd() writes straight to the descriptor, where backtrace_symbols() would
    // allocate its result.
    void* frames[kMaxFrames];
    int n = backtrace(frames, kMaxFrames);
    backtrace_symbols_fd(frames, n, fd);

    constexpr char kEnd[] = "\n=== End Report ===\n";
    write_all(fd, kEnd, sizeof kEnd - 1);
}

bool starts_with_de(const char* v) {
    return v && v[0] == 'd' && v[1] == 'e';
}

const DialogTexts& dialog_texts() {
    for (const char* name : {"LANG", "LC_ALL", "LANGUAGE"}) {
        if (starts_with_de(std::getenv(name))) return kGerman;
    }
    return kEnglish;
}

void add_quoted(SafeBuf<65536>& out, const char* text) {
    shell_quote_to(text, out);
}

// The dialog script: every value goes in single-quoted, so it reaches the
// shell unchanged whatever it contains.
void build_script(int sig) {
    const DialogTexts& t = dialog_texts();
    SafeBuf<65536>& s = g_script;
    s.clear();
    g_scratch.clear();
    g_scratch.add(build_info::PRODUCT);
    g_scratch.add(t.title_suffix);
    s.add("DESC=$(zenity --text-info --editable --title=");
    add_quoted(s, g_scratch.data);
    s.add(" --width=500 --height=250 --ok-label=");
    add_quoted(s, t.ok);
    s.add(" --cancel-label=");
    add_quoted(s, t.cancel);
    // Cancelling the dialog makes zenity fail, and the script ends before anything is added or
    // mailed. The description is an argument of printf and not its format, so percent signs in it
    // are kept.
    s.add(" 2>/dev/null </dev/null) || exit 0\nprintf '\\n%s\\n%s\\n' 'User description:' \"$DESC\" >> ");
    add_quoted(s, g_report_path.data);
    s.add("\nBODY=");
    add_quoted(s, t.body);
    s.add("\nxdg-open ");

    g_subject.clear();
    g_subject.add(build_info::PRODUCT);
    g_subject.add(" Crash: ");
    g_subject.add(crash_handler::signal_description(sig));
    g_subject.add(" - ");
    g_subject.add(g_time.data);
    g_scratch.clear();
    g_scratch.add("mailto:");
    g_scratch.add(build_info::SUPPORT_EMAIL);
    g_scratch.add("?subject=");
    percent_encode_to(g_subject.data, g_scratch);
    g_scratch.add("&body=");
    add_quoted(s, g_scratch.data);
    // The three quoted pieces stand without blanks between them, so the shell joins them into one
    // argument for xdg-open.
    s.add("\"$BODY\"");
    g_scratch.clear();
    percent_encode_to(g_report_path.data, g_scratch);
    add_quoted(s, g_scratch.data);
    s.add(" 2>/dev/null\nexit 0\n");
}

pid_t safe_fork() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    return _Fork();  // skips the atfork handlers, which may take the allocator's locks
#else
    // With no flags but SIGCHLD and a null stack, clone behaves like fork: 0 in the child, the
    // child's id in the parent.
    return static_cast<pid_t>(syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0));
#endif
}

[[noreturn]] void run_dialog_child(int sig) {
    // The crashing signal is blocked while its handler runs, and a blocked mask survives execve().
    // Without this the shell and its programs would inherit it.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    build_script(sig);
    char bash[] = "/bin/bash";
    char dash_c[] = "-c";
    char* argv[] = {bash, dash_c, g_script.data, nullptr};
    // The child keeps the process's environment, DISPLAY, WAYLAND_DISPLAY and XAUTHORITY included.
    execve(bash, argv, environ);
    // Reached only if bash could not be started. _exit() runs no exit handlers and flushes no
    // buffers copied from the parent.
    _exit(0);
}

void crash_handler_fn(int sig) {
    signal(sig, SIG_DFL);
    int fd = open_report();
    if (fd < 0) {
        raise(sig);
        return;
    }
    format_now(g_time);
    write_report(fd, sig);
    // Closed before the fork, so the script appends the description to a finished report.
    close(fd);

    pid_t pid = safe_fork();
    if (pid == 0) run_dialog_child(sig);
    // The signal is still blocked here, so it stays pending and ends the process when the handler
    // returns. The parent does not wait for the dialog, and a failed fork only means that there is
    // none.
    raise(sig);
}

}  // namespace

// Call it once the environment is final: the report path and the desktop lines are not read again
// later. The signals are hooked last, so the handler cannot run on half-filled buffers.
void CrashHandler::install() {
    prepare_report_path();
    prepare_static_lines();
    prepare_clock();
    // The first backtrace() loads the unwinder, which allocates; do that now.
    void* frame[1];
    (void)backtrace(frame, 1);

    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = crash_handler_fn;
    sigemptyset(&sa.sa_mask);
    // The default action is back as soon as the handler starts, so a repeat of the same signal
    // kills the process instead of looping.
    sa.sa_flags = SA_RESETHAND;
    for (int sig : kSignals) sigaction(sig, &sa, nullptr);
}

namespace crash_handler {

const char* signal_description(int signal) {
    for (const auto& s : kSignalNames) {
        if (s.signal == signal) return s.description;
    }
    return "Unknown signal";
}

// Reads the text as a C string, so it ends at the first NUL byte; shell_quote() does the same.
std::string percent_encode(const std::string& text) {
    std::string out;
    StringSink sink{out};
    percent_encode_to(text.c_str(), sink);
    return out;
}

std::string shell_quote(const std::string& text) {
    std::string out;
    StringSink sink{out};
    shell_quote_to(text.c_str(), sink);
    return out;
}

}  // namespace crash_handler

#ifdef ORCHARD_TEST_HOOKS
#include <glib.h>

namespace crash_handler_testing {

// The sanitizer is kept off this function so that the null write raises a real SIGSEGV.
__attribute__((no_sanitize("undefined"))) void crash_if_asked() {
    const char* how = std::getenv("ORCHARD_TEST_CRASH");
    if (!how) return;
    if (std::strcmp(how, "segv") == 0) {
        volatile int* p = nullptr;
        *p = 1;
    } else if (std::strcmp(how, "abort") == 0) {
        std::abort();
    } else if (std::strcmp(how, "trap") == 0) {
        // Makes GLib treat a critical message as fatal, so the next line does not return.
        g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL));
        g_critical("test crash");
    }
}

}  // namespace crash_handler_testing
#endif
