// Runs one outside program by argument vector with captured output, a time-out and a
// cancel flag; the program runs in its own process group, which is killed as a whole.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tool_run {

struct Options {
    std::chrono::milliseconds timeout;          // required; use a constant from below
    const std::atomic<bool>* cancel = nullptr;  // polled at least every 100 ms
    std::vector<std::string> env_set{};         // "NAME=value", added or replacing
    std::vector<std::string> env_unset{};       // names removed from the environment
    std::optional<std::string> stdin_data{};    // none: stdin is /dev/null
};

struct Result {
    bool started = false, timed_out = false, cancelled = false;
    int exit_code = -1;                    // -1 when not started or ended by a signal
    int signal = 0;                        // the signal that ended it, else 0
    std::string out, err;                  // raw bytes, may hold NUL
    std::string error;                     // empty on a normal exit, else names the tool:
                                           // "snap did not answer within 30 s"
    std::string tool;                      // the program's name as used in error
    std::chrono::milliseconds timeout{0};  // the time-out that applied
    bool ok() const { return started && !timed_out && !cancelled && exit_code == 0; }
};

// Runs argv (PATH searched) in its own process group; on time-out or cancel the whole group is
// killed (SIGTERM, then SIGKILL after a short grace) and run() returns within a second.
Result run(const std::vector<std::string>& argv, const Options& options);

inline constexpr std::chrono::milliseconds kQuery{30000};            // listing, status queries
inline constexpr std::chrono::milliseconds kCrontab{15000};          // crontab -l / install
inline constexpr std::chrono::milliseconds kPackageChange{1800000};  // removals, updates, pkexec
inline constexpr std::chrono::milliseconds kQuick{5000};             // version probes, tiny helpers

// The time-out run() applies for a requested one. Test builds scale it by the factor in
// ORCHARDSWEEPER_TEST_TIMEOUT_SCALE (for example 0.01), so tests and the programs they start
// see short time-outs; release builds return it unchanged.
std::chrono::milliseconds effective_timeout(std::chrono::milliseconds requested);

// "30 s", "0.5 s": how a time-out is named in messages.
std::string seconds_text(std::chrono::milliseconds t);

}  // namespace tool_run
