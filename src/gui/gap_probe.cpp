/*
 * Measures how long the main loop is held up: a repeating timer takes the time since its previous
 * run, keeps the longest and reports those over a threshold to a listener. All of it shares one
 * static State. start() clears the record but keeps the listener, so listen() may come first.
 */
#include "gui/gap_probe.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "gui/ui_thread.h"

namespace gap_probe {

namespace {

constexpr std::int64_t kLoggedOverUs = 20000;

struct State {
    ui::Source timer;
    int tick_ms = 5;
    gint64 last = 0;
    Gap longest;
    std::int64_t over_us = 0;
    Listener listener = nullptr;
    void* data = nullptr;
};

State& state() {
    static State s;
    return s;
}

bool on_tick() {
    State& s = state();
    gint64 now = g_get_monotonic_time();
    // The normal interval counts too: with a 5 ms tick an idle loop gives gaps of about 5000 µs,
    // not 0.
    Gap gap{now - s.last, now};
    s.last = now;
    if (gap.us > s.longest.us) s.longest = gap;
    if (s.listener && gap.us > s.over_us) s.listener(gap, s.data);
    return true;
}

}  // namespace

void start(int tick_ms) {
    stop();
    State& s = state();
    s.tick_ms = tick_ms;
    // Without this the first gap would reach back to the previous run, or to time 0.
    s.last = g_get_monotonic_time();
    s.longest = {};
    s.timer = ui::timeout(static_cast<guint>(tick_ms), on_tick, G_PRIORITY_HIGH);
}

void stop() {
    State& s = state();
    s.timer.reset();
}

bool running() {
    return state().timer.active();
}

Gap longest() {
    return state().longest;
}

void reset() {
    State& s = state();
    s.longest = {};
}

void listen(std::int64_t over_us, Listener listener, void* data) {
    State& s = state();
    s.over_us = over_us;
    s.listener = listener;
    s.data = data;
}

void start_from_environment() {
#ifdef ORCHARD_TEST_HOOKS
    const char* file = std::getenv("ORCHARDSWEEPER_TEST_GAP_LOG");
    if (!file || !*file) return;
    // Static, because a lambda passed as a plain function pointer cannot capture the path.
    static std::string path;
    path = file;
    listen(
        kLoggedOverUs,
        +[](const Gap& gap, void*) {
            if (FILE* f = std::fopen(path.c_str(), "a")) {
                std::fprintf(f, "%lld %lld\n", static_cast<long long>(gap.end_us),
                             static_cast<long long>(gap.us));
                std::fclose(f);
            }
        },
        nullptr);
    start();
#endif
}

}  // namespace gap_probe
