// The one way back to the ui thread: posting a function to it, jobs with a worker part and a ui
// part, and owners for GLib sources (timers, idles). Everything here runs on the default main
// context; it needs GLib only, not a display.
//
// A page owns a `Jobs` for each kind of work it starts and a `Source` for each timer or idle of
// its own; when the page goes, its timers stop and its late results are dropped.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <atomic>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

namespace ui {

// Any thread: runs `fn` once on the ui thread. Posts of one priority run in the order they were
// made. Nothing owns the call: `fn` must not reach anything that may be gone by then (a job's
// ui part, `Job::to_ui`, checks that for you).
template <class F>
void post(F&& fn, int priority = G_PRIORITY_DEFAULT_IDLE) {
    using Fn = std::decay_t<F>;
    g_idle_add_full(
        priority,
        +[](gpointer p) -> gboolean {
            (*static_cast<Fn*>(p))();
            return G_SOURCE_REMOVE;
        },
        new Fn(std::forward<F>(fn)), +[](gpointer p) { delete static_cast<Fn*>(p); });
}

// Owns one GLib source: the source is removed when its owner goes, is reset or is given another.
// A source that ended itself (its callback said so) leaves the owner holding nothing active, and
// resetting it then is harmless.
class Source {
  public:
    Source() = default;
    // Takes one reference to a source that is attached already.
    explicit Source(GSource* attached) : m_source(attached) {}
    ~Source() { reset(); }
    Source(Source&& other) noexcept : m_source(std::exchange(other.m_source, nullptr)) {}
    Source& operator=(Source&& other) noexcept {
        if (this != &other) {
            reset();
            m_source = std::exchange(other.m_source, nullptr);
        }
        return *this;
    }
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    // Removes the source (also from within its own callback).
    void reset() {
        if (!m_source) return;
        GSource* source = std::exchange(m_source, nullptr);
        g_source_destroy(source);
        g_source_unref(source);
    }
    // The source is attached and has not ended.
    bool active() const { return m_source && !g_source_is_destroyed(m_source); }
    explicit operator bool() const { return active(); }
    // The source's id while it is active, else 0.
    guint id() const { return active() ? g_source_get_id(m_source) : 0; }

  private:
    GSource* m_source = nullptr;
};

namespace detail {

template <class F>
Source attach(GSource* source, int priority, F&& fn) {
    using Fn = std::decay_t<F>;
    g_source_set_priority(source, priority);
    g_source_set_callback(
        source,
        +[](gpointer p) -> gboolean {
            return (*static_cast<Fn*>(p))() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        new Fn(std::forward<F>(fn)), +[](gpointer p) { delete static_cast<Fn*>(p); });
    g_source_attach(source, nullptr);
    return Source(source);
}

}  // namespace detail

// A timer: `tick` runs every `ms` milliseconds while it returns true.
template <class F>
[[nodiscard]] Source timeout(guint ms, F&& tick, int priority = G_PRIORITY_DEFAULT) {
    return detail::attach(g_timeout_source_new(ms), priority, std::forward<F>(tick));
}
// A timer of whole seconds, which GLib may shift to wake up together with others.
template <class F>
[[nodiscard]] Source timeout_seconds(guint seconds, F&& tick, int priority = G_PRIORITY_DEFAULT) {
    return detail::attach(g_timeout_source_new_seconds(seconds), priority, std::forward<F>(tick));
}
// `step` runs at each turn of the main loop with nothing more urgent to do, while it returns true.
template <class F>
[[nodiscard]] Source idle(F&& step, int priority = G_PRIORITY_DEFAULT_IDLE) {
    return detail::attach(g_idle_source_new(), priority, std::forward<F>(step));
}

// Gives `source` to `object` under `key`: it is removed when the object goes or when another
// source is tied under the same key (a second scroll of a view replaces the first).
inline void tie(GObject* object, const char* key, Source source) {
    g_object_set_data_full(
        object, key, new Source(std::move(source)), +[](gpointer p) { delete static_cast<Source*>(p); });
}

namespace detail {

// What an owner's jobs share with their workers and pending ui parts. `newest` and `alive` are
// read and written on the ui thread only.
struct JobsState {
    unsigned newest = 0;
    bool alive = true;
    std::atomic<int> running{0};
};

}  // namespace detail

// One job of a `Jobs`: its cancel flag and its generation. Copies share the flag.
class Job {
  public:
    Job() = default;

    // Any thread: the job was asked to stop.
    bool cancelled() const { return m_cancel && m_cancel->load(); }
    // The flag itself, for the display-free code that polls it.
    std::atomic<bool>* cancel_flag() const { return m_cancel.get(); }
    unsigned generation() const { return m_generation; }
    // Ui thread: still the newest job of an owner that still lives. Only a current job's ui parts
    // run.
    bool current() const { return m_state && m_state->alive && m_state->newest == m_generation; }

    // Any thread: runs `fn` on the ui thread if the job is current by then; a stale one is
    // dropped here, for every page alike.
    template <class F>
    void to_ui(F&& fn) const {
        post([job = *this, fn = std::forward<F>(fn)]() mutable {
            if (job.current()) fn();
        });
    }
    // Runs `fn(job)` on a thread of its own. The owner counts it among its running workers until
    // `fn` returns.
    template <class F>
    void to_worker(F&& fn) const {
        ++m_state->running;
        std::thread([job = *this, fn = std::forward<F>(fn)]() mutable {
            fn(static_cast<const Job&>(job));
            --job.m_state->running;
        }).detach();
    }

  private:
    friend class Jobs;
    Job(std::shared_ptr<detail::JobsState> state, std::shared_ptr<std::atomic<bool>> cancel,
        unsigned generation)
        : m_state(std::move(state)), m_cancel(std::move(cancel)), m_generation(generation) {}
    std::shared_ptr<detail::JobsState> m_state;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    unsigned m_generation = 0;
};

// The jobs of one kind that one owner starts (a page's list reads, say). Each new job is the
// newest: the one before it is cancelled and its ui parts are dropped. Ui thread only; the owner
// may go while workers still run, which then find nothing to hand back to.
class Jobs {
  public:
    Jobs() : m_state(std::make_shared<detail::JobsState>()) {}
    ~Jobs() {
        drop();
        m_state->alive = false;
    }
    Jobs(const Jobs&) = delete;
    Jobs& operator=(const Jobs&) = delete;

    // A new job, now the newest.
    Job next() {
        if (m_newest) *m_newest = true;
        m_newest = std::make_shared<std::atomic<bool>>(false);
        return Job(m_state, m_newest, ++m_state->newest);
    }
    // A new job whose worker part `work(job)` runs on a thread of its own; what it returns goes
    // to the ui part `done(result)` or `done(result, job)` on the ui thread if the job is current
    // then. The ui part may go on with another worker step of the same job (`job.to_worker`).
    template <class Work, class Done>
    Job start(Work work, Done done) {
        Job job = next();
        job.to_worker([work = std::move(work), done = std::move(done)](const Job& j) mutable {
            using Result = std::invoke_result_t<Work&, const Job&>;
            if constexpr (std::is_void_v<Result>) {
                work(j);
                j.to_ui([done = std::move(done), j]() mutable {
                    if constexpr (std::is_invocable_v<Done&, const Job&>)
                        done(j);
                    else
                        done();
                });
            } else {
                j.to_ui([done = std::move(done), j, result = work(j)]() mutable {
                    if constexpr (std::is_invocable_v<Done&, Result&&, const Job&>)
                        done(std::move(result), j);
                    else
                        done(std::move(result));
                });
            }
        });
        return job;
    }
    // Asks the newest job to stop; its ui parts still run, with what its worker made of it.
    void stop() {
        if (m_newest) *m_newest = true;
    }
    // Stops the newest job and drops its ui parts.
    void drop() {
        stop();
        m_newest.reset();
        ++m_state->newest;
    }
    // The generation of the newest job (or of the last drop).
    unsigned generation() const { return m_state->newest; }
    // Any thread: workers of these jobs still on their threads, the dropped ones too.
    int running() const { return m_state->running.load(); }

  private:
    std::shared_ptr<detail::JobsState> m_state;
    std::shared_ptr<std::atomic<bool>> m_newest;
};

}  // namespace ui
