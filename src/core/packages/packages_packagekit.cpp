/*
 * Talks to the PackageKit daemon over the D-Bus system bus to list, resolve, update and remove
 * packages, and turns its signals into records, error keys and progress calls. Listing, updating
 * and removing build a Transaction and call run(), which creates a transaction object at the
 * daemon, subscribes to its signals, sends one method and waits on a private main context until
 * Finished, a cancel or the time limit. Removals first go through resolve_exact, so the id they
 * send is one the daemon itself reported. network_offline and release_backend_lock make plain
 * synchronous calls to the manager instead.
 */
#include "core/packages/packages_packagekit.h"

#include <dirent.h>
#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/environment.h"
#include "core/gobj.h"
#include "core/paths.h"
#include "core/strutil.h"
#include "core/tool_run.h"

namespace {

constexpr const char* kService = "org.freedesktop.PackageKit";
constexpr const char* kManagerPath = "/org/freedesktop/PackageKit";
constexpr const char* kManagerIface = "org.freedesktop.PackageKit";
constexpr const char* kTransactionIface = "org.freedesktop.PackageKit.Transaction";
constexpr int kSignals = 6;  // the five signals of a transaction and its property changes
constexpr const char* kPropertiesIface = "org.freedesktop.DBus.Properties";
constexpr guint kCancelPollMs = 100;
constexpr int kCancelAnswerMs = 400;

// Filters and transaction flags travel as the D-Bus type 't', so these stay 64 bits wide:
// g_variant_new reads them as varargs, and a narrower type would make it read the wrong bytes.
constexpr guint64 kFilterNone = 0;
constexpr guint64 kFilterInstalled = 4;
constexpr guint64 kFlagsNone = 0;
constexpr guint64 kFlagsOnlyTrusted = 2;
constexpr guint64 kFlagsSimulate = 4;
constexpr guint32 kExitSuccess = 1;
constexpr guint32 kExitCancelled = 3;
constexpr guint32 kItemRunning = 3;
constexpr guint32 kStatusDownload = 8;
constexpr guint32 kStatusInstall = 9;
constexpr guint32 kStatusUpdate = 10;
constexpr guint32 kStatusWaitingForAuth = 31;
constexpr guint32 kErrorNotAuthorized = 48;  // PK_ERROR_ENUM_NOT_AUTHORIZED
constexpr guint32 kNetworkOffline = 1;

#ifdef ORCHARD_TEST_HOOKS
// A plain variable here, so that a test can shorten the limit through set_run_limit_ms.
guint g_run_limit_ms = 600000;
#else
constexpr guint g_run_limit_ms = 600000;
#endif

bool stopped(packages::Cancel cancel) {
    return cancel && cancel->load();
}

bool contains(const char* text, const char* what) {
    return text && std::strstr(text, what) != nullptr;
}

// The error's message without GDBus's "GDBus.Error:name: " prefix.
std::string error_text(const GErrorSlot& e, const char* fallback) {
    // An unset error and an error with an empty message both give the fallback, so the caller has
    // some text to show.
    if (!e || !*e.message()) return fallback;
    // Only a copy is stripped, because call_and_wait still searches the original message for the
    // error name that sits in the prefix.
    GErrorPtr copy(g_error_copy(e.get()));
    g_dbus_error_strip_remote_error(copy.get());
    std::string s = copy->message ? copy->message : "";
    return s.empty() ? fallback : s;
}

// One conversation with the daemon, run wholly on the calling thread. Members such as m_finished,
// m_stopped and m_done_ids are not reset by run(), so an object serves for a single run and the
// callers build a new one for each method.
class Transaction {
  public:
    // If ok is false and error is empty, the run was cancelled, refused or cut off at the time
    // limit, or the daemon gave no text. Callers must then supply their own message.
    struct Result {
        bool ok = false;
        // Set by three paths: the daemon's own exit code, the caller's cancel flag, and a method
        // call that was refused for lack of authorisation.
        bool cancelled = false;
        // Comes from an ErrorCode signal, after the daemon accepted the call; a refusal of the
        // call itself sets refused instead.
        bool not_authorized = false;
        bool refused = false;  // the call itself was refused for want of authorisation
        std::string error;
        std::vector<PackageInfo> packages;
        // Filled in step with packages, so infos[i] belongs to packages[i].
        std::vector<guint32> infos;
    };

    // A set cancel flag stops the wait within kCancelPollMs and asks the daemon to cancel.
    Result run(const char* method, GVariant* args, bool collect, pkg_pk::ProgressFn progress, int total,
               packages::Cancel cancel = nullptr);

  private:
    void finish_context();
    void subscribe(GDBusConnection* bus, const char* path, guint (&ids)[kSignals]);
    void call_and_wait(GDBusConnection* bus, const char* path, const char* method, GVariant* args, Result& r);
    GVariantPtr call(GDBusConnection* bus, const char* path, const char* iface, const char* method,
                     GVariant* args, const GVariantType* reply_type, int timeout_ms, GErrorSlot& error,
                     bool cancellable = true);
    void check_cancel();
    void report() {
        if (m_progress) m_progress(m_phase, static_cast<int>(m_done_ids.size()), m_total);
    }

    static void on_package(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* params, gpointer self);
    static void on_status(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* params, gpointer self);
    static void on_properties(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                              GVariant* params, gpointer self);
    static void on_item_progress(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                 GVariant* params, gpointer self);
    void take_status(guint32 status);
    static void on_error(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant* params, gpointer self);
    static void on_finished(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                            GVariant* params, gpointer self);

    pkg_pk::ProgressFn m_progress;
    guint32 m_status = 0;
    // A message key. It stays empty until a status that take_status maps to a phase has arrived.
    std::string m_phase;
    // Ids of items that have been reported as running. It is a set because the daemon may report
    // one item many times, and each should count once.
    std::set<std::string> m_done_ids;
    int m_total = 0;
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    // Points at the local result of run() while signals may arrive, and is null otherwise; the
    // signal handlers test it before writing.
    Result* m_result = nullptr;
    bool m_collect = false;
    bool m_finished = false;
    packages::Cancel m_cancel = nullptr;
    // Lives for one run. Cancelling it ends the pending D-Bus call, which the main loop's quit
    // could not do.
    GCancellable* m_cancellable = nullptr;
    bool m_stopped = false;  // the caller's cancel flag was seen
};

Transaction::Result Transaction::run(const char* method, GVariant* args, bool collect,
                                     pkg_pk::ProgressFn progress, int total, packages::Cancel cancel) {
    m_progress = std::move(progress);
    m_total = total;
    m_cancel = cancel;
    Result r;
    m_context = g_main_context_new();
    // GDBus delivers call replies and signals to the context that is the thread's default when the
    // call or subscription is made. The push must therefore come first, or the callbacks would go
    // to a context nobody iterates here.
    g_main_context_push_thread_default(m_context);
    m_cancellable = g_cancellable_new();
    // The cancel flag is a plain atomic that cannot wake a main context, so a timer looks at it.
    // The timer fires only while this thread iterates m_context, in call() or in the main loop.
    GSource* poll = g_timeout_source_new(kCancelPollMs);
    g_source_set_callback(
        poll,
        +[](gpointer self) -> gboolean {
            static_cast<Transaction*>(self)->check_cancel();
            return G_SOURCE_CONTINUE;
        },
        this, nullptr);
    g_source_attach(poll, m_context);
    // Looks once before any traffic: with a flag that is already set, the bus is not even opened.
    check_cancel();
    bool args_used = false;
    GErrorSlot error;
    GObj<GDBusConnection> bus(m_stopped ? nullptr : g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, error.out()));
    if (m_stopped) {
        // nothing asked yet
    } else if (!bus) {
        r.error = error_text(error, "no system bus");
    } else {
        GErrorSlot create_error;
        GVariantPtr reply(call(bus.get(), kManagerPath, kManagerIface, "CreateTransaction", nullptr,
                               G_VARIANT_TYPE("(o)"), 10000, create_error));
        if (!reply) {
            r.error = error_text(create_error, "CreateTransaction failed");
        } else {
            const char* path = nullptr;
            g_variant_get(reply.get(), "(&o)", &path);
            // The path borrowed from the reply is copied before it is used in the calls that
            // follow.
            std::string tid = path;
            m_collect = collect;
            m_loop = g_main_loop_new(m_context, FALSE);
            m_result = &r;
            guint ids[kSignals] = {};
            // Subscribing comes before the method is sent. A quick transaction could otherwise
            // emit Package or Finished unheard, and the wait would last until the time limit.
            subscribe(bus.get(), tid.c_str(), ids);
            // Tells the daemon that a user is present, so authorisation may ask for a password. A
            // failure of this call is ignored and the method is still sent.
            const char* hints[] = {"interactive=true", nullptr};
            GErrorSlot hints_error;
            GVariantPtr ignored(call(bus.get(), tid.c_str(), kTransactionIface, "SetHints",
                                     g_variant_new("(^as)", hints), nullptr, 5000, hints_error));
            // From here one of the two branches below disposes of args, so the cleanup at the end
            // of run() must not free it again.
            args_used = true;
            if (!m_stopped)
                call_and_wait(bus.get(), tid.c_str(), method, args, r);
            else
                g_variant_unref(g_variant_ref_sink(args));
            // Done before the Cancel below, so that a Finished signal caused by that Cancel cannot
            // change the result.
            for (guint id : ids) g_dbus_connection_signal_unsubscribe(bus.get(), id);
            // A transaction left running (cancelled, or past the time limit) is cancelled at
            // the daemon too, with a short wait for its answer.
            if (!m_finished) {
                GErrorSlot cancel_error;
                // The last argument keeps m_cancellable out of this call. After a stop it is
                // already cancelled and would end the Cancel request at once.
                GVariantPtr done(call(bus.get(), tid.c_str(), kTransactionIface, "Cancel", nullptr, nullptr,
                                      kCancelAnswerMs, cancel_error, false));
            }
            // r is about to leave this function, so no handler may keep a pointer to it.
            m_result = nullptr;
            g_main_loop_unref(m_loop);
            m_loop = nullptr;
        }
    }
    // A cancel that was seen wins over whatever the daemon reported, even a success that arrived
    // at the same moment. Callers see a plain cancel without error text.
    if (m_stopped) {
        r.ok = false;
        r.cancelled = true;
        r.not_authorized = r.refused = false;
        r.error.clear();
    }
    bus.reset();
    g_source_destroy(poll);
    g_source_unref(poll);
    g_object_unref(m_cancellable);
    m_cancellable = nullptr;
    finish_context();
    // Reached with args unused when the run stopped early, or when the bus or CreateTransaction
    // failed. No call took the floating reference, so it is freed here.
    if (!args_used && args) g_variant_unref(g_variant_ref_sink(args));
    return r;
}

// Runs from the poll timer and once at the start of run(). It acts the first time the flag is seen
// and later does nothing, since m_stopped stays set. Cancelling frees a wait in call(), quitting
// the loop frees a wait in call_and_wait; m_loop is null until a transaction exists.
void Transaction::check_cancel() {
    if (m_stopped || !m_cancel || !m_cancel->load()) return;
    m_stopped = true;
    g_cancellable_cancel(m_cancellable);
    if (m_loop) g_main_loop_quit(m_loop);
}

// One method call, answered on this thread's own context, so the cancel flag is
// seen while the daemon takes its time.
GVariantPtr Transaction::call(GDBusConnection* bus, const char* path, const char* iface, const char* method,
                              GVariant* args, const GVariantType* reply_type, int timeout_ms,
                              GErrorSlot& error, bool cancellable) {
    // Lives on the stack of call() while the callback holds its address, so call() must not return
    // before done is set, even after a cancel.
    struct Reply {
        GVariant* value = nullptr;
        GError* error = nullptr;
        bool done = false;
    } reply;
    g_dbus_connection_call(
        bus, kService, path, iface, method, args, reply_type, G_DBUS_CALL_FLAGS_NONE, timeout_ms,
        cancellable ? m_cancellable : nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer p) {
            auto* r = static_cast<Reply*>(p);
            r->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &r->error);
            r->done = true;
        },
        &reply);
    // A cancelled call still ends through its callback, soon after the cancel.
    while (!reply.done) g_main_context_iteration(m_context, TRUE);
    // Ownership of the GError passes to the caller's slot; value is null in that case.
    if (reply.error) *error.out() = reply.error;
    return GVariantPtr(reply.value);
}

void Transaction::subscribe(GDBusConnection* bus, const char* path, guint (&ids)[kSignals]) {
    struct Sig {
        const char* name;
        GDBusSignalCallback cb;
    } sigs[] = {{"Package", on_package},
                {"ErrorCode", on_error},
                {"Finished", on_finished},
                {"ItemProgress", on_item_progress},
                {"StatusChanged", on_status}};
    for (int i = 0; i < 5; ++i)
        ids[i] =
            g_dbus_connection_signal_subscribe(bus, kService, kTransactionIface, sigs[i].name, path, nullptr,
                                               G_DBUS_SIGNAL_FLAGS_NONE, sigs[i].cb, this, nullptr);
    // Current daemons no longer send StatusChanged; they change the Status property.
    ids[5] = g_dbus_connection_signal_subscribe(bus, kService, kPropertiesIface, "PropertiesChanged", path,
                                                kTransactionIface, G_DBUS_SIGNAL_FLAGS_NONE, on_properties,
                                                this, nullptr);
}

// Sends the method and then waits for Finished. The reply only says that the daemon accepted the
// request; the outcome is written to m_result by the signal handlers, and r is touched here only
// when the call itself fails.
void Transaction::call_and_wait(GDBusConnection* bus, const char* path, const char* method, GVariant* args,
                                Result& r) {
    GErrorSlot error;
    // A timeout of -1 selects GDBus's default. It covers only the reply, not the work that
    // follows.
    GVariantPtr reply(call(bus, path, kTransactionIface, method, args, nullptr, -1, error));
    if (!reply) {
        if (m_stopped) return;
        r.error = error_text(error, "call failed");
        // A refusal is stored as a cancel without text, plus refused. remove() can thus stay quiet
        // about it, while install_updates can still tell it from a real cancel.
        if (contains(error.message(), "NotAuthorized") || contains(error.message(), "not authorized")) {
            r.cancelled = true;
            r.refused = true;
            r.error.clear();
        }
        return;
    }
    // Either event may have come while call() was iterating the context. A quit sent to a loop
    // that is not yet running is lost, so entering it now would wait for the whole time limit.
    if (m_stopped || m_finished) return;
    // Limits the whole wait from the method's reply on, however much progress is reported: 600000
    // ms is ten minutes. When it fires, m_finished is still false, which makes run() send Cancel.
    GSource* timeout = g_timeout_source_new(g_run_limit_ms);
    g_source_set_callback(
        timeout,
        +[](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        m_loop, nullptr);
    g_source_attach(timeout, m_context);
    g_main_loop_run(m_loop);
    // Needed when Finished or a cancel ended the loop first, as the timer would otherwise stay
    // attached. Destroying a source that has already fired does no harm.
    g_source_destroy(timeout);
    g_source_unref(timeout);
}

// Must run on the thread that pushed the context, and only after the calls and subscriptions that
// rely on it have ended.
void Transaction::finish_context() {
    if (!m_context) return;
    g_main_context_pop_thread_default(m_context);
    g_main_context_unref(m_context);
    m_context = nullptr;
}

void Transaction::on_finished(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                              GVariant* params, gpointer self) {
    auto* t = static_cast<Transaction*>(self);
    // g_variant_get needs a matching type, so the handlers drop a signal of another shape instead
    // of unpacking it.
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) return;
    guint32 exit = 0, runtime = 0;
    g_variant_get(params, "(uu)", &exit, &runtime);
    t->m_finished = true;
    if (t->m_result) {
        // An exit code that is neither success nor cancelled leaves both flags false, and the text
        // from an earlier ErrorCode signal stays as the reason.
        t->m_result->ok = exit == kExitSuccess;
        t->m_result->cancelled = exit == kExitCancelled;
        if (exit == kExitCancelled) t->m_result->error.clear();
    }
    // Has no effect while call() is still waiting for the reply; call_and_wait checks m_finished
    // for that case.
    if (t->m_loop) g_main_loop_quit(t->m_loop);
}

// Only records the reason. The wait goes on until Finished, which decides whether the run
// succeeded.
void Transaction::on_error(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* params, gpointer self) {
    auto* t = static_cast<Transaction*>(self);
    if (!t->m_result || !g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) return;
    guint32 code = 0;
    const char* details = nullptr;
    g_variant_get(params, "(u&s)", &code, &details);
    if (details && *details) t->m_result->error = details;
    // The code alone does not settle it: a denied authorisation may also arrive under another
    // code, so the text is searched as well.
    if (code == kErrorNotAuthorized || contains(details, "not-authorized") ||
        contains(details, "NotAuthorized") || contains(details, "obtain authentication") ||
        contains(details, "RefusedByPolicy"))
        t->m_result->not_authorized = true;
}

void Transaction::on_package(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                             GVariant* params, gpointer self) {
    auto* t = static_cast<Transaction*>(self);
    if (!t->m_collect || !t->m_result || !g_variant_is_of_type(params, G_VARIANT_TYPE("(uss)"))) return;
    guint32 info = 0;
    const char* id = nullptr;
    const char* summary = nullptr;
    g_variant_get(params, "(u&s&s)", &info, &id, &summary);
    if (!id) return;
    // Pushed only after the id check, like the record below, which keeps both vectors at the same
    // length.
    t->m_result->infos.push_back(info);
    PackageInfo p{};
    p.id = id;
    p.summary = summary ? summary : "";
    // Splits the id at its semicolons. In "bash;5.2;x86_64;fedora" they stand at 4, 8 and 15,
    // which gives the name "bash", the version "5.2" (3 characters from 5) and the arch "x86_64"
    // (6 characters from 9). Without a second semicolon only the name is set, and without a third
    // the arch stays empty.
    auto first = p.id.find(';');
    p.name = p.id.substr(0, first);
    if (first != std::string::npos) {
        auto second = p.id.find(';', first + 1);
        if (second != std::string::npos) {
            p.version = p.id.substr(first + 1, second - first - 1);
            auto third = p.id.find(';', second + 1);
            if (third != std::string::npos) p.arch = p.id.substr(second + 1, third - second - 1);
        }
    }
    t->m_result->packages.push_back(std::move(p));
}

void Transaction::on_item_progress(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                   GVariant* params, gpointer self) {
    auto* t = static_cast<Transaction*>(self);
    if (!t->m_progress || !g_variant_is_of_type(params, G_VARIANT_TYPE("(suu)"))) return;
    const char* id = nullptr;
    guint32 status = 0, percentage = 0;
    g_variant_get(params, "(&suu)", &id, &status, &percentage);
    if (!id || status != kItemRunning) return;
    // Counts items that have started, not items that are complete. With three updates the first
    // one to run reports 1 of 3, and repeats of the same id report nothing.
    if (t->m_done_ids.insert(id).second) t->report();
}

void Transaction::on_status(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                            GVariant* params, gpointer self) {
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(u)"))) return;
    guint32 status = 0;
    g_variant_get(params, "(u)", &status);
    static_cast<Transaction*>(self)->take_status(status);
}

void Transaction::on_properties(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                GVariant* params, gpointer self) {
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(sa{sv}as)"))) return;
    GVariantPtr changed(g_variant_get_child_value(params, 1));
    guint32 status = 0;
    // The lookup fails when Status is not among the changed properties or is not a uint32, and the
    // signal is then ignored.
    if (g_variant_lookup(changed.get(), "Status", "u", &status))
        static_cast<Transaction*>(self)->take_status(status);
}

void Transaction::take_status(guint32 status) {
    // A daemon that sends both StatusChanged and the property change would otherwise report each
    // step twice.
    if (status == m_status) return;
    m_status = status;
    if (status == kStatusWaitingForAuth) {
        m_phase = "updates.phase_auth";
    } else if (status == kStatusDownload) {
        m_phase = "updates.phase_download";
    } else if (status == kStatusInstall || status == kStatusUpdate) {
        m_phase = "updates.installing";
    }
    // A status without a phase of its own keeps the earlier phase but is still reported.
    report();
}

// The version and architecture a record names, from its fields or its id
// ("name;version;arch;data").
void identity_of(const PackageInfo& pkg, std::string& version, std::string& arch) {
    version = pkg.version;
    arch = pkg.arch;
    auto first = pkg.id.find(';');
    auto second = first == std::string::npos ? first : pkg.id.find(';', first + 1);
    auto third = second == std::string::npos ? second : pkg.id.find(';', second + 1);
    // With fewer than three semicolons nothing is taken from the id, so a plain name as id leaves
    // the fields as the record had them.
    if (third == std::string::npos) return;
    if (version.empty()) version = pkg.id.substr(first + 1, second - first - 1);
    if (arch.empty()) arch = pkg.id.substr(second + 1, third - second - 1);
}

// The installed package PackageKit knows as exactly this record: same name and
// architecture, the same version when there is one of it. Never another
// architecture of the same name; with several and none known, none.
std::string matching_id(const PackageInfo& pkg, const std::vector<PackageInfo>& found, bool& ambiguous) {
    std::string version, arch;
    identity_of(pkg, version, arch);
    std::vector<const PackageInfo*> same;
    // An unknown arch lets each architecture of the name through; a known one must match exactly.
    for (const auto& f : found)
        if (f.name == pkg.name && (arch.empty() || f.arch == arch)) same.push_back(&f);
    for (const PackageInfo* f : same)
        if (!version.empty() && f->version == version) return f->id;
    // No version matched. A single candidate is still taken, and so is the first one when the arch
    // is known: a record of 1.0 for x86_64 finds an installed 1.1 for x86_64. With the arch
    // unknown and both i386 and x86_64 present, nothing is chosen and ambiguous is set.
    if (same.size() == 1 || (!arch.empty() && !same.empty())) return same.front()->id;
    ambiguous = same.size() > 1;
    return {};
}

// `failed`: the Resolve did not finish successfully (no bus, refused, cut off), unlike one
// that finished without knowing the name; `ambiguous`: installed under that name, but not
// as this record.
std::string resolve_exact(const PackageInfo& pkg, bool& failed, bool& ambiguous, std::string& error,
                          packages::Cancel cancel = nullptr) {
    // Points into pkg.name; the '^as' format copies the strings, so nothing refers to the array
    // once the variant is built.
    const char* names[] = {pkg.name.c_str(), nullptr};
    Transaction t;
    auto r = t.run("Resolve", g_variant_new("(t^as)", kFilterInstalled, names), true, {}, 0, cancel);
    failed = !r.ok;
    error = r.error;
    if (!r.ok) return {};
    return matching_id(pkg, r.packages, ambiguous);
}

// The format must fit the branch: two booleans follow the list when remove is set, as in
// "(t^asbb)", and none otherwise, as in "(t^as)". The strings are copied into the variant, so
// items need not outlive it.
GVariant* strv_variant(const char* format, guint64 flags, const std::vector<std::string>& items, bool remove,
                       bool autoremove = false) {
    std::vector<const char*> v;
    for (const auto& s : items) v.push_back(s.c_str());
    v.push_back(nullptr);
    // TRUE permits the daemon to remove packages that depend on the listed ones as well.
    if (remove) return g_variant_new(format, flags, v.data(), TRUE, autoremove ? TRUE : FALSE);
    return g_variant_new(format, flags, v.data());
}

std::string rstrip(std::string s) {
    auto end = s.find_last_not_of("\r ");
    s.erase(end == std::string::npos ? 0 : end + 1);
    return s;
}

bool daemon_running() {
    DIR* d = opendir(system_path("/proc").c_str());
    if (!d) return false;
    bool found = false;
    while (struct dirent* e = readdir(d)) {
        // Only entries that begin with a digit are processes in /proc.
        if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
        // A process may end while we read; that only means it is not the daemon.
        gchar* text = nullptr;
        std::string path = system_path("/proc/") + e->d_name + "/comm";
        if (!g_file_get_contents(path.c_str(), &text, nullptr, nullptr)) continue;
        GChars owner(text);
        // A prefix is compared because comm ends in a newline.
        if (su::starts_with(text, "packagekitd")) {
            found = true;
            break;
        }
    }
    closedir(d);
    return found;
}

}  // namespace

namespace pkg_pk {

bool available() {
    return env::packagekit_reachable();
}

std::vector<PackageInfo> list(packages::Cancel) {
    Transaction t;
    auto r = t.run("GetPackages", g_variant_new("(t)", kFilterInstalled), true, {}, 0);
    if (!r.ok) return {};
    std::vector<PackageInfo> out = std::move(r.packages);
    for (auto& p : out) {
        p.source = PkgSource::System;
        // Marks the size as unknown, since the Package signal carries none.
        p.size = -1;
    }
    auto users = dnf_user_installed();
    // An empty set means that dnf gave no answer, not that the user installed nothing, so
    // user_installed_known is not set then.
    if (!users.empty())
        for (auto& p : out) {
            p.user_installed = users.count(p.name) > 0;
            p.user_installed_known = true;
        }
    return out;
}

std::set<std::string> dnf_user_installed() {
    std::set<std::string> names;
    tool_run::Result r = tool_run::run({"dnf", "repoquery", "--userinstalled", "--qf", "%{name}\n"},
                                       {.timeout = tool_run::kQuery});
    if (!r.ok() || r.out.empty()) return names;
    const std::string& text = r.out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto nl = text.find('\n', start);
        // The last line may lack a newline. For "bash\nvim" the second search finds none, nl
        // becomes 8, "vim" is taken, and start = 9 ends the loop.
        if (nl == std::string::npos) nl = text.size();
        std::string line = rstrip(text.substr(start, nl - start));
        if (!line.empty()) names.insert(line);
        start = nl + 1;
    }
    return names;
}

// Resolves the record to an installed id and then removes that id in a second transaction. False
// without a new error text means that the user declined.
bool remove(const PackageInfo& pkg, std::string& error) {
    error.clear();
    bool failed = false, ambiguous = false;
    std::string id = resolve_exact(pkg, failed, ambiguous, error);
    if (failed) {
        // A Resolve that was cut off at the time limit leaves no text, so a key is filled in.
        if (error.empty()) error = "error.remove_failed";
        return false;
    }
    if (id.empty()) {
        error = ambiguous ? "error.remove_failed" : "error.package_not_found";
        return false;
    }
    Transaction t;
    auto r = t.run("RemovePackages", strv_variant("(t^asbb)", kFlagsNone, {id}, true), false, {}, 0);
    // A dismissed or refused password prompt is the user's no: a quiet cancel.
    if (r.cancelled || r.not_authorized) return false;
    if (r.ok) return true;
    error = !r.error.empty() ? r.error : "error.remove_failed";
    return false;
}

// Returns what would be removed in addition to pkgs. An empty list means "nothing else" only while
// error is empty too; otherwise the impact is not known.
std::vector<PackageInfo> simulate_remove(const std::vector<PackageInfo>& pkgs, std::string& error,
                                         packages::Cancel cancel, bool autoremove) {
    error.clear();
    if (pkgs.empty()) return {};
    std::vector<std::string> ids;
    for (const auto& p : pkgs) {
        bool failed = false, ambiguous = false;
        std::string id = resolve_exact(p, failed, ambiguous, error, cancel);
        // A name PackageKit could not be asked about, or one it knows only as
        // another package, leaves the impact unknown.
        if (failed || ambiguous) {
            if (stopped(cancel)) error = "guard.check_cancelled";
            if (error.empty()) error = "guard.impact_unknown";
            return {};
        }
        // A package that is not installed is left out without an error, as removing it changes
        // nothing.
        if (!id.empty()) ids.push_back(id);
    }
    // resolve_exact writes error on each round, so text from a Resolve that succeeded must not
    // survive into a good result.
    error.clear();
    if (ids.empty()) return {};
    Transaction t;
    // With the simulate flag the daemon reports the affected packages as Package signals and
    // removes nothing, which is why collect is on.
    auto r = t.run("RemovePackages", strv_variant("(t^asbb)", kFlagsSimulate, ids, true, autoremove), true,
                   {}, 0, cancel);
    if (!r.ok) {
        // A cancel counts as the caller's only if the flag is set. A refused authorisation also
        // has cancelled set but no text, and becomes "guard.impact_unknown".
        error = r.cancelled && stopped(cancel) ? "guard.check_cancelled"
                : r.error.empty()              ? "guard.impact_unknown"
                                               : r.error;
        return {};
    }
    std::vector<PackageInfo> out;
    for (auto& c : r.packages) {
        // By id: the amd64 package of the same name is not the chosen i386 one.
        bool chosen = std::find(ids.begin(), ids.end(), c.id) != ids.end();
        if (!chosen) out.push_back(std::move(c));
    }
    return out;
}

std::vector<RawUpdate> updates(std::string& error, packages::Cancel cancel) {
    error.clear();
    Transaction t;
    auto r = t.run("GetUpdates", g_variant_new("(t)", kFilterNone), true, {}, 0, cancel);
    if (!r.ok) {
        error = r.error.empty() ? "updates.err_check_failed" : r.error;
        return {};
    }
    std::vector<RawUpdate> out;
    for (std::size_t i = 0; i < r.packages.size(); ++i) {
        const auto& p = r.packages[i];
        // The info code is passed on as the daemon sent it, for the caller to interpret.
        out.push_back({p.id, p.name, p.summary, p.version, i < r.infos.size() ? r.infos[i] : 0});
    }
    return out;
}

bool install_updates(const std::vector<std::string>& ids, std::string& error, const ProgressFn& on_progress) {
    error.clear();
    if (ids.empty()) return true;
    Transaction t;
    // on_progress is called on this thread, from inside run(), so a slow callback also delays the
    // handling of signals.
    auto r = t.run("UpdatePackages", strv_variant("(t^as)", kFlagsOnlyTrusted, ids, false), false,
                   on_progress, static_cast<int>(ids.size()));
    if (r.ok) return true;
    // Must be tested before cancelled: a refused call sets both flags and would otherwise be shown
    // as a cancel.
    if (r.not_authorized || r.refused) {
        error = "updates.err_not_authorized";
    } else if (r.cancelled) {
        error = "updates.err_cancelled";
    } else {
        error = !r.error.empty() ? r.error : "updates.err_install_failed";
    }
    return false;
}

// True only when the daemon clearly says offline. No bus, no reply within 5 seconds or an
// unexpected type all give false, so an unknown state does not count as offline.
bool network_offline() {
    GObj<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr));
    if (!bus) return false;
    GVariantPtr reply(g_dbus_connection_call_sync(bus.get(), kService, kManagerPath, kPropertiesIface, "Get",
                                                  g_variant_new("(ss)", kManagerIface, "NetworkState"),
                                                  G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000,
                                                  nullptr, nullptr));
    if (!reply) return false;
    GVariantPtr inner;
    {
        GVariant* v = nullptr;
        g_variant_get(reply.get(), "(v)", &v);
        // Unpacking "(v)" returns a new reference, which inner takes over and releases.
        inner.reset(v);
    }
    return inner && g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_UINT32) &&
           g_variant_get_uint32(inner.get()) == kNetworkOffline;
}

// Asks the daemon to quit and watches the process list until it has gone. True means that no such
// process was found.
bool release_backend_lock(int wait_seconds) {
    // Comes before any bus call, since a call to a service that D-Bus can activate may start the
    // daemon.
    if (!daemon_running()) return true;
    GObj<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr));
    if (!bus) return false;
    // The reply is ignored because it is only a suggestion; whether the process is gone is what
    // counts.
    GVariantPtr ignored(g_dbus_connection_call_sync(bus.get(), kService, kManagerPath, kManagerIface,
                                                    "SuggestDaemonQuit", nullptr, nullptr,
                                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
    // Four looks per second: 5 seconds give 20 rounds of 250 ms. The check after the loop covers
    // the last sleep, and is the only one when wait_seconds is 0.
    for (int i = 0; i < wait_seconds * 4; ++i) {
        if (!daemon_running()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return !daemon_running();
}

}  // namespace pkg_pk

#ifdef ORCHARD_TEST_HOOKS
namespace pkg_pk_testing {
// The record has neither version nor arch, so an id comes back only if exactly one installed
// package has this name.
std::string resolve_id(const std::string& name) {
    PackageInfo pkg{};
    pkg.name = name;
    bool failed = false, ambiguous = false;
    std::string error;
    return resolve_exact(pkg, failed, ambiguous, error);
}
// Read when a wait begins, so it affects later waits and not one already running.
void set_run_limit_ms(unsigned ms) {
    g_run_limit_ms = ms;
}
}  // namespace pkg_pk_testing
#endif
