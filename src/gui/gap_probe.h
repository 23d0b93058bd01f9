// How long the main loop goes without turning: a timer at high priority that
// records the longest interval between two of its runs. Test builds start it
// from the environment (ORCHARDSWEEPER_TEST_GAP_LOG names a file that gets a
// line "<monotonic µs at the end> <gap µs>" for every gap over 20 ms); tests and
// benchmarks also drive it directly. Main thread only.
#pragma once

#include <cstdint>

namespace gap_probe {

struct Gap {
    std::int64_t us = 0;      // the interval between two runs of the timer
    std::int64_t end_us = 0;  // g_get_monotonic_time() at its end
};

// Starts the timer (every `tick_ms`) on the default main context; again: restarts it.
void start(int tick_ms = 5);
void stop();
bool running();
// The longest gap since start() or the last reset().
Gap longest();
void reset();
// Calls back (on the main thread) for every gap longer than `over_us`, as it ends.
using Listener = void (*)(const Gap& gap, void* data);
void listen(std::int64_t over_us, Listener listener, void* data);

// Test builds: starts the probe when ORCHARDSWEEPER_TEST_GAP_LOG is set.
void start_from_environment();

}  // namespace gap_probe
