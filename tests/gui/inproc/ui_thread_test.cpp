// Posting to the ui thread, jobs and source owners, on the default main context without a display.
#include "gui/ui_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Turns the default main context until `done` holds or `ms` have passed.
bool pump_until(const std::function<bool()>& done, int ms = 5000) {
    // The monotonic clock counts microseconds, so the default 5000 ms becomes 5,000,000. Widening
    // before the multiplication keeps a large ms from overflowing int.
    gint64 end = g_get_monotonic_time() + gint64{ms} * 1000;
    // The condition is tested before the clock, so one that already holds succeeds even when the
    // time is up.
    while (!done()) {
        if (g_get_monotonic_time() > end) return false;
        // The iteration does not block, so the deadline is looked at regularly; the 1 ms sleep
        // when nothing was dispatched avoids a busy loop.
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    return true;
}

// The condition never holds, so the full time is spent. Tests use this to give a callback that
// must not come the chance to come.
void pump_for(int ms) {
    pump_until([] { return false; }, ms);
}

// A worker waits here until the test lets it go on.
class Gate {
  public:
    void open() {
        std::lock_guard lock(m_mutex);
        // Set under the mutex, so a worker between its check and its sleep cannot miss the
        // notification.
        m_open = true;
        m_changed.notify_all();
    }
    void wait() {
        std::unique_lock lock(m_mutex);
        // The predicate lets a late worker straight through an open gate and ignores spurious
        // wakeups.
        m_changed.wait(lock, [this] { return m_open; });
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Nothing sets this back to false: once opened, a gate stays open for every later wait.
    bool m_open = false;
};

// GLib's criticals (removing a source twice, say) fail the test instead of scrolling past.
class UiThread : public ::testing::Test {
  protected:
    void SetUp() override {
        m_fatal = g_log_set_always_fatal(GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
    }
    void TearDown() override {
        // Sources still due are dispatched before the old mask returns, so a critical they raise
        // is still fatal.
        pump_for(20);
        g_log_set_always_fatal(m_fatal);
    }
    GLogLevelFlags m_fatal{};
};

TEST_F(UiThread, PostsRunOnTheUiThreadInTheOrderMade) {
    std::vector<int> order;
    std::thread::id ui = std::this_thread::get_id();
    bool all_on_ui = true;
    // The worker is joined before the context is first turned, so all 50 posts are queued from
    // another thread and none has run yet. Only this thread then touches order, which needs no
    // lock.
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i)
            ui::post([&, i] {
                all_on_ui = all_on_ui && std::this_thread::get_id() == ui;
                order.push_back(i);
            });
    });
    worker.join();
    ASSERT_TRUE(pump_until([&] { return order.size() == 50; }));
    EXPECT_TRUE(all_on_ui);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST_F(UiThread, PostTakesMoveOnlyState) {
    auto value = std::make_unique<int>(7);
    int seen = 0;
    // The captured unique_ptr makes this closure move-only, so a post that stored it in a
    // std::function, which needs a copyable target, would not compile.
    ui::post([&seen, v = std::move(value)] { seen = *v; });
    ASSERT_TRUE(pump_until([&] { return seen == 7; }));
}

// What becomes of a job's ui part when something happens to the job while its worker runs.
enum class Meanwhile { Nothing, NewerJob, Stop, Drop, OwnerGone };
struct StaleCase {
    const char* name;
    Meanwhile meanwhile;
    bool ui_part_runs;
    bool worker_saw_cancel;
};
// Stopping and dropping both raise the cancel flag, but only a stopped job still delivers its ui
// part; a dropped one, a superseded one and one whose owner is gone do not.
constexpr StaleCase kStaleCases[] = {
    {"nothing happens", Meanwhile::Nothing, true, false},
    {"a newer job starts", Meanwhile::NewerJob, false, true},
    {"the job is stopped", Meanwhile::Stop, true, true},
    {"the job is dropped", Meanwhile::Drop, false, true},
    {"the owner goes", Meanwhile::OwnerGone, false, true},
};

TEST_F(UiThread, AJobsUiPartRunsOnlyWhileItIsTheNewestOfALivingOwner) {
    for (const StaleCase& c : kStaleCases) {
        SCOPED_TRACE(c.name);
        auto jobs = std::make_unique<ui::Jobs>();
        Gate gate;
        std::atomic<bool> saw_cancel{false};
        // Keeps -1 unless the ui part runs, which would put the worker's 41 here.
        int done_with = -1;
        std::atomic<bool> ended{false};
        ui::Job job = jobs->start(
            [&](const ui::Job& j) {
                // Holds the worker until the switch below has acted, so the flag is read after the
                // event in each row.
                gate.wait();
                saw_cancel = j.cancelled();
                ended = true;
                return 41;
            },
            [&](int value) { done_with = value; });
        int newer_done = -1;
        switch (c.meanwhile) {
            case Meanwhile::Nothing:
                break;
            case Meanwhile::NewerJob:
                // This job does not wait at the gate, so it can finish while the older worker is
                // still held.
                jobs->start([](const ui::Job&) { return 2; }, [&](int v) { newer_done = v; });
                break;
            case Meanwhile::Stop:
                jobs->stop();
                break;
            case Meanwhile::Drop:
                jobs->drop();
                break;
            case Meanwhile::OwnerGone:
                jobs.reset();
                break;
        }
        gate.open();
        ASSERT_TRUE(pump_until([&] { return ended.load(); }));
        // The flag ended is set before the worker returns its value, so the ui part may come
        // later; in the rows where it must not run, only waiting can show that.
        pump_for(30);
        EXPECT_EQ(done_with, c.ui_part_runs ? 41 : -1);
        EXPECT_EQ(saw_cancel.load(), c.worker_saw_cancel);
        // The handle outlives its owner: in the last row jobs is already destroyed when this asks
        // for the flag.
        EXPECT_TRUE(job.cancelled() == c.worker_saw_cancel);
        if (c.meanwhile == Meanwhile::NewerJob) {
            EXPECT_EQ(newer_done, 2) << "the newer job hands back";
        }
        // The pointer is null once the owner is gone. In the other rows the workers must have
        // returned before this round's locals, which their functions refer to, go out of scope.
        if (jobs) {
            ASSERT_TRUE(pump_until([&] { return jobs->running() == 0; }));
        }
    }
}

TEST_F(UiThread, AJobsUiPartsRunInTheOrderItsWorkerHandsThemBack) {
    ui::Jobs jobs;
    std::vector<std::string> seen;
    jobs.start(
        [&](const ui::Job& j) {
            for (const char* step : {"first", "second", "third"})
                j.to_ui([&seen, step] { seen.emplace_back(step); });
            return std::string("result");
        },
        [&](std::string r) { seen.push_back(std::move(r)); });
    ASSERT_TRUE(pump_until([&] { return seen.size() == 4; }));
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "second", "third", "result"}));
}

// A job in steps: worker, ui, worker again, ui; the second worker step keeps the job's flag and
// generation, so a newer job dropping in between drops the rest.
TEST_F(UiThread, AJobGoesOnFromItsUiPartWithAnotherWorkerStep) {
    for (bool newer_in_between : {false, true}) {
        SCOPED_TRACE(newer_in_between ? "a newer job in between" : "alone");
        ui::Jobs jobs;
        Gate gate;
        std::vector<std::string> steps;
        std::atomic<bool> second_ended{false};
        jobs.next().to_worker([&](const ui::Job& j) {
            // The handle is copied, so the ui part still has one after the first worker function
            // has returned.
            j.to_ui([&, j] {
                steps.emplace_back("ui 1");
                j.to_worker([&](const ui::Job& k) {
                    // Holds the second step until the test has decided whether to begin a newer
                    // job, so "ui 2" is handed back after that decision.
                    gate.wait();
                    k.to_ui([&] { steps.emplace_back("ui 2"); });
                    // Set after the hand-back, so once the test sees it the callback has been
                    // offered, and pumping on shows whether it runs.
                    second_ended = true;
                });
            });
        });
        ASSERT_TRUE(pump_until([&] { return !steps.empty(); }));
        // Asking for the next job is enough to make the earlier one stale; no worker has to be
        // started for it.
        if (newer_in_between) jobs.next();
        gate.open();
        ASSERT_TRUE(pump_until([&] { return second_ended.load(); }));
        ASSERT_TRUE(pump_until([&] { return jobs.running() == 0; }));
        pump_for(30);
        const std::vector<std::string> expected =
            newer_in_between ? std::vector<std::string>{"ui 1"} : std::vector<std::string>{"ui 1", "ui 2"};
        EXPECT_EQ(steps, expected);
    }
}

TEST_F(UiThread, RunningCountsWorkersUntilTheyReturnDroppedOnesToo) {
    ui::Jobs jobs;
    Gate gate;
    jobs.start([&](const ui::Job&) { gate.wait(); }, [] {});
    // The count is 1 as soon as start returns, and the closed gate keeps the worker from ending
    // before it is read.
    EXPECT_EQ(jobs.running(), 1);
    jobs.drop();
    EXPECT_EQ(jobs.running(), 1) << "a dropped worker still runs";
    gate.open();
    ASSERT_TRUE(pump_until([&] { return jobs.running() == 0; }));
}

TEST_F(UiThread, ATimerStopsWhenItsOwnerGoes) {
    int ticks = 0;
    {
        // The inner scope ends the owner's life while the timer is still returning true, so only
        // its destruction can stop the ticks.
        ui::Source timer = ui::timeout(1, [&] {
            ++ticks;
            return true;
        });
        EXPECT_TRUE(timer.active());
        EXPECT_NE(timer.id(), 0u);
        ASSERT_TRUE(pump_until([&] { return ticks >= 2; }));
    }
    int after = ticks;
    // A 1 ms timer still alive would tick many times in these 30 ms.
    pump_for(30);
    EXPECT_EQ(ticks, after);
}

TEST_F(UiThread, ASourceThatEndsItselfLeavesNothingToRemove) {
    int runs = 0;
    ui::Source once = ui::idle([&] {
        ++runs;
        // Returning false ends the source from inside; the owner must notice by itself, giving
        // inactive and id 0 before any reset.
        return false;
    });
    ASSERT_TRUE(pump_until([&] { return runs == 1; }));
    EXPECT_FALSE(once.active());
    EXPECT_EQ(once.id(), 0u);
    once.reset();  // no "source not found" critical
    pump_for(10);
    EXPECT_EQ(runs, 1);
}

TEST_F(UiThread, ASourceResetFromItsOwnCallbackEndsThere) {
    int runs = 0;
    // Declared before it is assigned so that the callback can refer to the owner that holds it.
    ui::Source timer;
    timer = ui::timeout(1, [&] {
        ++runs;
        timer.reset();
        return true;  // would go on, but its owner has removed it
    });
    ASSERT_TRUE(pump_until([&] { return runs >= 1; }));
    pump_for(20);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(timer.active());
}

TEST_F(UiThread, GivingAnOwnerAnotherSourceRemovesTheFirst) {
    int first = 0, second = 0;
    // The comma expression counts the call and then returns true, which keeps the timer going.
    ui::Source timer = ui::timeout(1, [&] { return ++first, true; });
    // The context has not been turned since the first timer was made, so first must stay at 0 if
    // assignment removes the old source.
    timer = ui::timeout(1, [&] { return ++second, true; });
    ASSERT_TRUE(pump_until([&] { return second >= 2; }));
    EXPECT_EQ(first, 0);
    // Moving hands the running source over and leaves the old owner inactive, so just one of them
    // removes it.
    ui::Source moved = std::move(timer);
    EXPECT_FALSE(timer.active());
    EXPECT_TRUE(moved.active());
}

TEST_F(UiThread, ASourceTiedToAnObjectGoesWithItOrWithTheNextUnderItsKey) {
    int first = 0, second = 0;
    GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    ui::tie(object, "timer", ui::timeout(1, [&] { return ++first, true; }));
    ASSERT_TRUE(pump_until([&] { return first >= 1; }));
    ui::tie(object, "timer", ui::timeout(1, [&] { return ++second, true; }));
    // Taken after the second tie with no iteration in between, so any later rise would mean that
    // the first timer survived its replacement.
    int first_then = first;
    ASSERT_TRUE(pump_until([&] { return second >= 2; }));
    EXPECT_EQ(first, first_then) << "the first source was replaced";
    // Gives up the reference from creation, which ends the object; its tied source must go with
    // it, as nothing here resets the timer.
    g_object_unref(object);
    int second_then = second;
    pump_for(30);
    EXPECT_EQ(second, second_then) << "the source went with the object";
}

}  // namespace
