// The crash handler, exercised by crashing the real program through its test
// hook, with stand-ins for zenity and xdg-open that record what they were given.
#include "core/crash_handler.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "core/build_info.h"
#include "core/safe_file.h"
#include "test_support.h"

namespace {

using testing_support::exists;
using testing_support::make_dirs;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Each argument is written with a closing NUL, so arguments holding spaces or quotes can be told
// apart later. FAKE_DESC goes to stdout as the typed text, without a newline of its own, and the
// exit status is 0 unless FAKE_ZENITY_STATUS is set. printf is a bash builtin, so the script runs
// although PATH holds nothing but the fake directories.
constexpr const char* kFakeZenity =
    "#!/bin/bash\n"
    "printf '%s\\0' \"$@\" > \"$FAKE_LOG/zenity.args\"\n"
    "printf '%s' \"$FAKE_DESC\"\n"
    "exit \"${FAKE_ZENITY_STATUS:-0}\"\n";
constexpr const char* kFakeXdgOpen =
    "#!/bin/bash\n"
    "printf '%s\\0' \"$@\" > \"$FAKE_LOG/xdg-open.args\"\n";

// A closing separator adds no empty part, but empty parts in between are kept: "a\n\nb\n" gives
// "a", "", "b". Empty text gives no parts at all.
std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, sep)) parts.push_back(part);
    return parts;
}

struct Outcome {
    int status = 0;
    std::string report;
    std::optional<std::vector<std::string>> zenity_args;
    std::optional<std::vector<std::string>> xdg_open_args;
};

class CrashHandlerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* binary = std::getenv("ORCHARD_BINARY");
        if (!binary || !exists(binary)) GTEST_SKIP() << "ORCHARD_BINARY is not set";
        m_binary = binary;
        // Orphaned dialog processes come back to us, so the test can wait for them.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        make_dirs(m_dir / "zenity-bin");
        make_dirs(m_dir / "xdg-bin");
        make_dirs(m_dir / "log");
        make_dirs(m_dir / "home");
        write_file(m_dir / "zenity-bin/zenity", kFakeZenity);
        write_file(m_dir / "xdg-bin/xdg-open", kFakeXdgOpen);
        chmod((m_dir / "zenity-bin/zenity").c_str(), 0755);
        chmod((m_dir / "xdg-bin/xdg-open").c_str(), 0755);
        // This map is the child's whole environment, so the desktop, locale and snap variables of
        // the host cannot change the report. In PATH the / binds tighter than the +, and the colon
        // sits at the end of the first name: /t/zenity-bin:/t/xdg-bin.
        m_env = {{"HOME", m_dir / "home"},
                 {"XDG_CONFIG_HOME", m_dir / "home/.config"},
                 {"PATH", m_dir / "zenity-bin:" + m_dir / "xdg-bin"},
                 {"FAKE_LOG", m_dir / "log"},
                 {"FAKE_DESC", "It froze\nwhen I clicked"}};
        for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
            if (const char* v = std::getenv(keep)) m_env[keep] = v;
        set_runtime_dir(m_dir / "run");
    }

    // The directory must exist before the crash. report_path() reads the same variable, so a test
    // that moves the directory moves the expected report with it.
    void set_runtime_dir(const std::string& dir) {
        make_dirs(dir);
        m_env["XDG_RUNTIME_DIR"] = dir;
    }
    std::string report_path() const { return m_env.at("XDG_RUNTIME_DIR") + "/OrchardSweeper_crash.txt"; }

    Outcome crash(const char* how) {
        m_env["ORCHARD_TEST_CRASH"] = how;
        std::vector<std::string> env_strings;
        for (const auto& [k, v] : m_env) env_strings.push_back(k + "=" + v);
        std::vector<char*> envp;
        // These pointers lead into env_strings, so they are taken in a second loop, once that
        // vector has stopped growing; a reallocation could move short strings and leave the
        // pointers dangling.
        for (auto& s : env_strings) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::string binary = m_binary;
        char* argv[] = {binary.data(), nullptr};
        pid_t pid = fork();
        if (pid == 0) {
            // Value initialisation sets both the soft and the hard limit to 0, and the limit
            // survives execve, so the deliberate crash leaves no core file.
            struct rlimit no_core {};
            setrlimit(RLIMIT_CORE, &no_core);
            // Relative paths used by the program and its children resolve inside the temporary
            // directory. A failure here or in execve ends in a normal exit with 120 or 121, which
            // the WIFSIGNALED checks reject.
            if (chdir(m_dir.path().c_str()) != 0) _exit(120);
            execve(binary.c_str(), argv, envp.data());
            _exit(121);
        }
        Outcome out;
        // The program has to be reaped by its pid first: the helper below waits for any child and
        // throws the status away. The files are read last, because the dialog processes may still
        // be writing after the program is dead.
        waitpid(pid, &out.status, 0);
        wait_for_dialog_processes();
        out.report = safe_file::read_regular(report_path()).value_or("");  // the path may be a FIFO
        if (auto z = read_file(m_dir / "log/zenity.args")) out.zenity_args = split(*z, '\0');
        if (auto x = read_file(m_dir / "log/xdg-open.args")) out.xdg_open_args = split(*x, '\0');
        return out;
    }

    // Relies on the subreaper setting from SetUp, which makes orphaned grandchildren children of
    // this process. A positive result means one was reaped and the loop asks again at once; 0
    // means some still run. After 20 seconds it records a failure but returns, so crash() still
    // delivers its outcome.
    static void wait_for_dialog_processes() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            pid_t done = waitpid(-1, &status, WNOHANG);
            if (done < 0) return;  // no children left
            if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "the dialog processes did not end";
    }

    TempDir m_dir;
    std::string m_binary;
    // Changes stay in force for later crash() calls of the same test, so loops over cases must
    // reset what they set.
    std::map<std::string, std::string> m_env;
};

std::vector<std::string> lines_of(const std::string& text) {
    return split(text, '\n');
}

// The report's lines up to and including "Backtrace:", the frames, and what follows them.
struct Report {
    std::vector<std::string> head;
    std::vector<std::string> frames;
    std::vector<std::string> tail;
};
// The first empty line after "Backtrace:" ends the frames and becomes the first tail line, which
// is why expected tails start with "". Without a "Backtrace:" line everything lands in head, and
// the other two stay empty.
Report parse_report(const std::string& text) {
    Report r;
    std::vector<std::string> lines = lines_of(text);
    std::size_t i = 0;
    for (; i < lines.size(); ++i) {
        r.head.push_back(lines[i]);
        if (lines[i] == "Backtrace:") break;
    }
    // The extra ++i steps over the "Backtrace:" line, which is already in head.
    for (++i; i < lines.size() && !lines[i].empty(); ++i) r.frames.push_back(lines[i]);
    for (; i < lines.size(); ++i) r.tail.push_back(lines[i]);
    return r;
}

// rfind with position 0 matches at the start of the line alone, and 6 is the length of "Time: ".
// Returns an empty string if no line matches.
std::string time_of(const Report& r) {
    for (const auto& line : r.head)
        if (line.rfind("Time: ", 0) == 0) return line.substr(6);
    return {};
}

TEST(CrashHandlerText, SignalDescriptions) {
    struct Case {
        int signal;
        const char* text;
    };
    const Case cases[] = {
        {SIGILL, "SIGILL (Illegal instruction)"},
        {SIGTRAP, "SIGTRAP (Trap — usually a fatal GLib/GTK error)"},
        {SIGABRT, "SIGABRT (Abort)"},
        {SIGBUS, "SIGBUS (Bus error)"},
        {SIGFPE, "SIGFPE (Floating point exception)"},
        {SIGSEGV, "SIGSEGV (Segmentation fault)"},
        {SIGUSR1, "Unknown signal"},
    };
    // Wrapping the expected text in std::string makes this a comparison of contents, even if the
    // other side is a plain char pointer.
    for (const auto& c : cases) EXPECT_EQ(crash_handler::signal_description(c.signal), std::string(c.text));
}

TEST(CrashHandlerText, PercentEncoding) {
    EXPECT_EQ(crash_handler::percent_encode("/run/user/1000/a b.txt"), "/run/user/1000/a%20b.txt");
    EXPECT_EQ(crash_handler::percent_encode("Az09-._~/"), "Az09-._~/");
    EXPECT_EQ(crash_handler::percent_encode("&?=%'\"$"), "%26%3F%3D%25%27%22%24");
    // Encoding works on bytes, not characters: the dash is three bytes in UTF-8 and becomes three
    // escapes.
    EXPECT_EQ(crash_handler::percent_encode("—"), "%E2%80%94");
}

TEST(CrashHandlerText, ShellQuoting) {
    // A single quote cannot be escaped within single quotes, so the string is closed, an escaped
    // quote added, and the string opened again.
    EXPECT_EQ(crash_handler::shell_quote("Don't send"), "'Don'\\''t send'");
    EXPECT_EQ(crash_handler::shell_quote("$(x) `y` \"z\""), "'$(x) `y` \"z\"'");
}

TEST_F(CrashHandlerTest, SegfaultWritesReportAndOffersMail) {
    m_env["XDG_CURRENT_DESKTOP"] = "GNOME";
    m_env["XDG_SESSION_TYPE"] = "x11";
    Outcome out = crash("segv");
    ASSERT_TRUE(WIFSIGNALED(out.status)) << out.status;
    EXPECT_EQ(WTERMSIG(out.status), SIGSEGV);

    Report r = parse_report(out.report);
    // Indexes 0 to 8, with "Backtrace:" as the last. The check is fatal because the lines below
    // index into head.
    ASSERT_EQ(r.head.size(), 9u) << out.report;
    EXPECT_EQ(r.head[0], "=== OrchardSweeper Crash Report ===");
    EXPECT_EQ(r.head[1], "Version: 1.0.1 (Build 1071)");
    EXPECT_EQ(r.head[2], "Signal: SIGSEGV (Segmentation fault) (11)");
    EXPECT_TRUE(std::regex_match(r.head[3], std::regex(R"(Time: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
        << r.head[3];
    EXPECT_EQ(r.head[4].rfind("System: Linux ", 0), 0u) << r.head[4];
    EXPECT_EQ(r.head[5], "Desktop: GNOME (x11)");
    EXPECT_EQ(r.head[6], "Snap: no");
    EXPECT_EQ(r.head[7], "");
    EXPECT_GE(r.frames.size(), 1u);
    EXPECT_LE(r.frames.size(), 32u);
    // The description holds one newline and so takes up two lines of the report.
    const std::vector<std::string> tail = {
        "", "=== End Report ===", "", "User description:", "It froze", "when I clicked"};
    EXPECT_EQ(r.tail, tail);

    const std::vector<std::string> zenity = {
        "--text-info",
        "--editable",
        "--title=OrchardSweeper - Can you describe when the error occurred?",
        "--width=500",
        "--height=250",
        "--ok-label=Send crash report",
        "--cancel-label=Don't send"};
    ASSERT_TRUE(out.zenity_args);
    EXPECT_EQ(*out.zenity_args, zenity);

    // The time is taken from the report itself, so the mail subject and the file must carry the
    // same timestamp.
    std::string subject = "OrchardSweeper Crash: SIGSEGV (Segmentation fault) - " + time_of(r);
    // The subject and the path are encoded, while the fixed body text keeps its plain spaces.
    std::string link = std::string("mailto:") + build_info::SUPPORT_EMAIL +
                       "?subject=" + crash_handler::percent_encode(subject) +
                       "&body=Please attach this file: " + crash_handler::percent_encode(report_path());
    ASSERT_TRUE(out.xdg_open_args);
    EXPECT_EQ(*out.xdg_open_args, std::vector<std::string>{link});
}

TEST_F(CrashHandlerTest, EachSignalEndsTheProcessWithItself) {
    struct Case {
        const char* how;
        int signal;
        const char* line;
    };
    const Case cases[] = {
        {"abort", SIGABRT, "Signal: SIGABRT (Abort) (6)"},
        {"trap", SIGTRAP, "Signal: SIGTRAP (Trap — usually a fatal GLib/GTK error) (5)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        Outcome out = crash(c.how);
        ASSERT_TRUE(WIFSIGNALED(out.status)) << out.status;
        EXPECT_EQ(WTERMSIG(out.status), c.signal);
        Report r = parse_report(out.report);
        ASSERT_GE(r.head.size(), 3u) << out.report;
        EXPECT_EQ(r.head[2], c.line);
        EXPECT_LE(r.frames.size(), 32u);
    }
}

TEST_F(CrashHandlerTest, CancelledOrMissingDialogSendsNothing) {
    struct Case {
        const char* name;
        bool zenity_present;
    };
    for (const Case c : {Case{"cancelled", true}, Case{"zenity missing", false}}) {
        SCOPED_TRACE(c.name);
        // Status 1 stands for a cancelled dialog. The fake still prints its description, so the
        // short tail expected below also shows that this output is dropped.
        m_env["FAKE_ZENITY_STATUS"] = "1";
        // xdg-open stays reachable in both cases, so its missing log means it was not started
        // rather than not found.
        m_env["PATH"] = c.zenity_present ? m_dir / "zenity-bin:" + m_dir / "xdg-bin" : m_dir / "xdg-bin";
        Outcome out = crash("abort");
        ASSERT_TRUE(WIFSIGNALED(out.status));
        EXPECT_EQ(WTERMSIG(out.status), SIGABRT);
        EXPECT_EQ(parse_report(out.report).tail, (std::vector<std::string>{"", "=== End Report ==="}));
        EXPECT_EQ(out.zenity_args.has_value(), c.zenity_present);
        EXPECT_FALSE(out.xdg_open_args.has_value());
        // Without this the second case would find the log of the first and report a dialog that
        // did not run.
        std::remove((m_dir / "log/zenity.args").c_str());
    }
}

TEST_F(CrashHandlerTest, EmptyDescriptionStillAppendsItsLines) {
    m_env["FAKE_DESC"] = "";
    Outcome out = crash("segv");
    // The last "" is the empty description: the text ends in "User description:\n\n", and
    // splitting drops just the final newline.
    EXPECT_EQ(parse_report(out.report).tail,
              (std::vector<std::string>{"", "=== End Report ===", "", "User description:", ""}));
}

TEST_F(CrashHandlerTest, HostileReportPathReachesTheScriptUnchanged) {
    // One directory name combines spaces, both kinds of quotes, command substitutions, semicolons
    // and an ampersand, each of which a shell would act on if the path were unquoted.
    std::string dir = m_dir / "run dir 'q' \"dq\" $(touch PWNED) `touch PWNED2` ; touch PWNED3 &";
    set_runtime_dir(dir);
    Outcome out = crash("segv");
    ASSERT_TRUE(WIFSIGNALED(out.status));
    EXPECT_EQ(parse_report(out.report).tail.back(), "when I clicked") << "description went elsewhere";
    ASSERT_TRUE(out.xdg_open_args);
    ASSERT_EQ(out.xdg_open_args->size(), 1u);
    const std::string& link = out.xdg_open_args->front();
    std::string encoded = crash_handler::percent_encode(report_path());
    // Compares the end of the link alone, since the subject before it contains a changing time.
    EXPECT_EQ(link.substr(link.size() - encoded.size()), encoded);
    for (const char* planted : {"PWNED", "PWNED2", "PWNED3"})
        EXPECT_FALSE(exists(m_dir / planted)) << planted;
}

TEST_F(CrashHandlerTest, DialogLanguage) {
    struct Case {
        std::map<std::string, std::string> env;
        const char* title;
        const char* ok;
        const char* cancel;
        const char* body;
    };
    // In the first case LANGUAGE wins over an English LANG and gives German. In the second
    // LC_ALL=C gives English.
    const Case cases[] = {
        {{{"LANG", "en_GB.UTF-8"}, {"LANGUAGE", "de"}},
         "--title=OrchardSweeper - Können Sie beschreiben, wann der Fehler aufgetreten ist?",
         "--ok-label=Absturzbericht senden",
         "--cancel-label=Nicht senden",
         "&body=Bitte die Datei anhaengen: "},
        {{{"LC_ALL", "C"}},
         "--title=OrchardSweeper - Can you describe when the error occurred?",
         "--ok-label=Send crash report",
         "--cancel-label=Don't send",
         "&body=Please attach this file: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // m_env outlives the loop pass, so LANGUAGE=de from the first case would otherwise still
        // be set in the second.
        for (const char* name : {"LANG", "LC_ALL", "LANGUAGE"}) m_env.erase(name);
        for (const auto& [k, v] : c.env) m_env[k] = v;
        Outcome out = crash("segv");
        ASSERT_TRUE(out.zenity_args);
        ASSERT_EQ(out.zenity_args->size(), 7u);
        EXPECT_EQ((*out.zenity_args)[2], c.title);
        EXPECT_EQ((*out.zenity_args)[5], c.ok);
        EXPECT_EQ((*out.zenity_args)[6], c.cancel);
        ASSERT_TRUE(out.xdg_open_args);
        EXPECT_NE(out.xdg_open_args->front().find(c.body), std::string::npos) << out.xdg_open_args->front();
    }
}

TEST_F(CrashHandlerTest, SnapLines) {
    m_env["SNAP_REVISION"] = "42";
    m_env["SNAP_VERSION"] = "1.0.1";
    Report r = parse_report(crash("segv").report);
    ASSERT_GE(r.head.size(), 9u);
    // The revision line is inserted at index 2 and pushes the rest down by one: the signal moves
    // from 2 to 3 and the snap line from 6 to 7.
    EXPECT_EQ(r.head[2], "Snap revision: 42");
    EXPECT_EQ(r.head[3], "Signal: SIGSEGV (Segmentation fault) (11)");
    EXPECT_EQ(r.head[7], "Snap: yes (v1.0.1)");
}

TEST_F(CrashHandlerTest, PlantedLinkIsNotFollowed) {
    std::string victim = m_dir / "victim.txt";
    write_file(victim, "precious\n");
    ASSERT_EQ(symlink(victim.c_str(), report_path().c_str()), 0);
    Outcome out = crash("segv");
    ASSERT_TRUE(WIFSIGNALED(out.status));
    EXPECT_EQ(WTERMSIG(out.status), SIGSEGV);
    EXPECT_EQ(read_file(victim).value_or(""), "precious\n");
    // No report could be written, so no dialog may ask for a description of it.
    EXPECT_FALSE(out.zenity_args.has_value());
}

// A FIFO at the report path (another local user can plant one under /tmp) does not hold
// the crashing process: it ends with its signal at once and writes no report.
TEST_F(CrashHandlerTest, PlantedFifoDoesNotHoldTheCrash) {
    using namespace std::chrono_literals;
    ASSERT_EQ(mkfifo(report_path().c_str(), 0600), 0);
    std::atomic<bool> done{false};
    // Should the handler block on the FIFO anyway, a late reader ends it so the test fails instead of
    // hanging.
    std::thread unblock([&] {
        for (int i = 0; !done; ++i) {
            std::this_thread::sleep_for(10ms);
            // 500 rounds of 10 ms make at least 5 seconds, which lies beyond the 4 second limit
            // below, so a run that needed this rescue still fails.
            if (i < 500) continue;
            for (int mode : {O_RDONLY, O_WRONLY}) {
                // Opening either end releases a process blocked on the other. O_NONBLOCK keeps
                // this thread from blocking itself; a write open without a reader then fails,
                // hence the check of fd.
                int fd = open(report_path().c_str(), mode | O_NONBLOCK);
                if (fd >= 0) close(fd);
            }
        }
    });
    auto start = std::chrono::steady_clock::now();
    Outcome out = crash("segv");
    auto took = std::chrono::steady_clock::now() - start;
    done = true;
    // The thread uses locals by reference and must be joined before the function returns. Fatal
    // assertions therefore come after this line: an early return would destroy a joinable thread
    // and terminate the test program.
    unblock.join();
    EXPECT_LT(took, 4s);
    ASSERT_TRUE(WIFSIGNALED(out.status));
    EXPECT_EQ(WTERMSIG(out.status), SIGSEGV);
    EXPECT_FALSE(out.zenity_args.has_value());
}

TEST_F(CrashHandlerTest, ReportIsPrivateAndReplacesTheOldOne) {
    // The old content is made far longer than a report, so writing over it without truncating
    // would leave the marker at the end.
    write_file(report_path(), std::string(20000, '@') + "LEFTOVER");
    // A creation mode has no effect on a file that already exists, so starting from 0644 shows
    // that the handler also tightens, or replaces, an old file.
    chmod(report_path().c_str(), 0644);
    EXPECT_EQ(crash("segv").report.find("LEFTOVER"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat(report_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
