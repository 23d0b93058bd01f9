/*
 * Each message is formatted, stamped and stored twice under one mutex: as a line in a text file
 * and as an entry in a ring in memory. The first call of instance() builds the log, opens the file
 * and writes the start lines; recent() later reads the ring back, oldest entry first. A file that
 * grows past the limit becomes the ".1" copy and a new one is begun. If no file can be opened, the
 * ring carries on alone.
 */
#include "core/logger.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "core/build_info.h"
#include "core/paths.h"

namespace {

// Kept per thread, so write() can read it without the mutex. A thread that was not named shows up
// as "-".
thread_local std::string t_thread_name = "-";

double monotonic_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

const char* level_word(Log::Level level) {
    switch (level) {
        case Log::Level::Debug:
            return "DEBUG";
        case Log::Level::Warn:
            return "WARN ";
        case Log::Level::Error:
            return "ERROR";
        default:
            return "INFO ";
    }
}

// Works in two passes: the first only measures, the second fills a buffer with one extra byte for
// the terminating zero, which is then cut off. The measuring pass uses up its argument list, hence
// the copy. If measuring fails, the raw format string is returned.
std::string vformat(const char* fmt, va_list args) {
    va_list measure;
    va_copy(measure, args);
    int len = std::vsnprintf(nullptr, 0, fmt, measure);
    va_end(measure);
    if (len < 0) return fmt;
    std::string out(static_cast<std::size_t>(len) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), fmt, args);
    out.resize(static_cast<std::size_t>(len));
    return out;
}

}  // namespace

// The one log lives to the very end: threads that are never joined may still
// write while the process exits. Exit closes the file; later lines only reach
// the in-memory ring.
Log& Log::instance() {
    static Log* log = [] {
        auto* the_log = new Log();
        std::atexit([] { Log::instance().close_file(); });
        // The start lines go through the_log, because calling instance() here would re-enter a
        // static that is still being initialised.
        the_log->infof("=== Start: %s %s (Build %s) ===", build_info::PRODUCT, build_info::VERSION,
                       build_info::BUILD);
        if (auto user = invoking_user())
            the_log->infof("Administrator-Instanz für Benutzer %s (uid %u), Ordner %s", user->name.c_str(),
                           static_cast<unsigned>(user->uid), user->home.c_str());
        else if (geteuid() == 0 && std::getenv("PKEXEC_UID"))
            the_log->warnf("PKEXEC_UID nennt keinen Benutzer, es gilt der eigene Ordner");
        return the_log;
    }();
    return *log;
}

// The mutex keeps the file from being closed under a write() in another thread. The null pointer
// lets a second call do nothing and tells write() to skip the file.
void Log::close_file() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_file) std::fclose(m_file);
    m_file = nullptr;
}

#ifdef ORCHARD_TEST_HOOKS
std::unique_ptr<Log> Log::make_for_testing() {
    return std::unique_ptr<Log>(new Log());
}
#endif

void Log::name_this_thread(const std::string& name) {
    t_thread_name = name;
}

// The ring gets its slots up front, so write() assigns into them and does not grow it. The
// constructing thread is named "ui", replacing any name it had set before.
Log::Log() : m_ring(kRingSize) {
    m_start_time = monotonic_seconds();
    open_file();
    name_this_thread("ui");
}

Log::~Log() {
    close_file();
}

void Log::open_file() {
    m_path = config_dir() + "/OrchardSweeper.log";
    AsInvokingUser as_user;
    std::string old = m_path + ".1";
    struct stat st {};
    // An oversized file from an earlier run is moved aside before opening; one exactly at the
    // limit is still continued.
    if (stat(m_path.c_str(), &st) == 0 && st.st_size > kRotateBytes) {
        (void)std::remove(old.c_str());
        (void)std::rename(m_path.c_str(), old.c_str());
    }
    m_file = std::fopen(m_path.c_str(), "a");
    if (!m_file) return;
    // Line buffering hands each finished line to the system at once, so a crash does not take it
    // along.
    std::setvbuf(m_file, nullptr, _IOLBF, 0);
    // The file is appended to, so counting starts from the size it already has.
    m_bytes_written = (stat(m_path.c_str(), &st) == 0) ? st.st_size : 0;
}

// Call with m_mutex held and m_file open. One older copy is kept, so the previous ".1" goes first.
void Log::rotate_locked() {
    AsInvokingUser as_user;
    std::fclose(m_file);
    m_file = nullptr;
    std::string old = m_path + ".1";
    (void)std::remove(old.c_str());
    (void)std::rename(m_path.c_str(), old.c_str());
    m_file = std::fopen(m_path.c_str(), "a");
    m_bytes_written = 0;
    if (!m_file) return;
    std::setvbuf(m_file, nullptr, _IOLBF, 0);
    std::fprintf(m_file, "---- rotated at %lld bytes ----\n", kRotateBytes);
}

void Log::write(Level level, const std::string& text) {
    if (level == Level::Debug && !m_debug) return;
    Entry entry;
    entry.level = level;
    entry.text = text;
    entry.thread = t_thread_name;
    entry.monotonic = monotonic_seconds() - m_start_time;
    entry.unix_time = static_cast<std::int64_t>(std::time(nullptr));
    char stamp[16] = "";
    std::time_t now = static_cast<std::time_t>(entry.unix_time);
    std::tm local{};
    if (!localtime_r(&now, &local) || std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local) == 0)
        stamp[0] = '\0';
    int millis = static_cast<int>(static_cast<long long>(entry.monotonic * 1000) % 1000);

    // The entry is completed before locking to keep the wait for other threads short; entries of
    // two threads may therefore be stored slightly out of time order.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_file) {
        int n = std::fprintf(m_file, "%s.%03d %s [%-4s] %s\n", stamp, millis, level_word(level),
                             entry.thread.c_str(), entry.text.c_str());
        if (n > 0) m_bytes_written += n;
        if (m_bytes_written > kRotateBytes) rotate_locked();
    }
    // This moves the texts out of entry, so the file line has to be written first.
    m_ring[m_ring_pos] = std::move(entry);
    m_ring_pos = (m_ring_pos + 1) % kRingSize;
    if (m_ring_pos == 0) m_ring_wrapped = true;
}

// Expands inside a variadic member function whose last named parameter is called fmt; the closing
// semicolon comes from the place of use.
#define ORCHARD_LOG_FORMATTED(level)       \
    va_list args;                          \
    va_start(args, fmt);                   \
    std::string text = vformat(fmt, args); \
    va_end(args);                          \
    write(level, text)

void Log::infof(const char* fmt, ...) {
    ORCHARD_LOG_FORMATTED(Level::Info);
}
void Log::warnf(const char* fmt, ...) {
    ORCHARD_LOG_FORMATTED(Level::Warn);
}
void Log::errorf(const char* fmt, ...) {
    ORCHARD_LOG_FORMATTED(Level::Error);
}
void Log::debugf(const char* fmt, ...) {
    // Checked here as well as in write(), so a disabled debug line costs no formatting.
    if (!m_debug) return;
    ORCHARD_LOG_FORMATTED(Level::Debug);
}

#undef ORCHARD_LOG_FORMATTED

std::vector<Log::Entry> Log::recent() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Entry> out;
    // After a wrap the oldest entry sits at m_ring_pos: with position 3, slots 3 to 39999 come
    // first, then 0 to 2.
    if (m_ring_wrapped) {
        out.reserve(kRingSize);
        out.insert(out.end(), m_ring.begin() + static_cast<std::ptrdiff_t>(m_ring_pos), m_ring.end());
    }
    out.insert(out.end(), m_ring.begin(), m_ring.begin() + static_cast<std::ptrdiff_t>(m_ring_pos));
    return out;
}

void Log::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& e : m_ring) e = Entry{};
    m_ring_pos = 0;
    m_ring_wrapped = false;
}
