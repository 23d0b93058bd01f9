// The process-wide diagnostic log: a text file in the configuration directory
// plus an in-memory ring of the most recent entries.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Several threads may write at once: m_mutex guards the ring, its position and the file, while
// m_debug is atomic so that it can be tested without the lock.
class Log {
  public:
    enum class Level { Debug = 0, Info = 1, Warn = 2, Error = 3 };

    struct Entry {
        std::int64_t unix_time = 0;
        // Seconds since the log was constructed; setting the wall clock does not affect it.
        double monotonic = 0;
        Level level = Level::Info;
        std::string thread;
        std::string text;
    };

    static constexpr std::size_t kRingSize = 40000;
    // 32 * 1024 * 1024 bytes, that is 32 MiB.
    static constexpr long long kRotateBytes = 33554432;

    static Log& instance();
    static void name_this_thread(const std::string& name);

    void write(Level level, const std::string& text);
    // The implicit this counts as argument 1, so the format is number 2 and its values start at 3.
    void infof(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void warnf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void errorf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void debugf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    void set_debug(bool on) { m_debug = on; }
    bool debug() const { return m_debug; }

    std::vector<Entry> recent() const;
    void clear();
    // Needs no lock: the path is set during construction and not changed afterwards.
    const std::string& file_path() const { return m_path; }
    const char* file_path_c_str() const { return m_path.c_str(); }

    ~Log();
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

#ifdef ORCHARD_TEST_HOOKS
    // A fresh log on the current configuration directory, for tests.
    static std::unique_ptr<Log> make_for_testing();
#endif

  private:
    Log();
    void open_file();
    void close_file();
    void rotate_locked();

    mutable std::mutex m_mutex;
    std::vector<Entry> m_ring;
    // The slot written next, which is also the oldest entry once m_ring_wrapped is set.
    std::size_t m_ring_pos = 0;
    bool m_ring_wrapped = false;
    std::string m_path;
    std::FILE* m_file = nullptr;
    std::int64_t m_bytes_written = 0;
    std::atomic<bool> m_debug{false};
    double m_start_time = 0;
};
