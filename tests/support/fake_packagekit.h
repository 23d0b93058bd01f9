// A private message bus standing in for the system bus, and a scripted
// PackageKit service on it, for tests of the PackageKit client.
#pragma once

#include <gio/gio.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include "core/gobj.h"

#include "test_support.h"

namespace fakepk {

// One signal the service emits on a transaction after answering a method.
struct Signal {
    std::string name;
    GVariant* params;  // floating or owned; the service sinks it
};

// With every field at its default the method gets a plain success reply and no signals, so the
// transaction finishes only if `signals` includes a Finished. `no_reply` is checked before
// `dbus_error`, and with either of them set the signals are dropped.
struct Script {
    std::string dbus_error;  // answer the method with this D-Bus error name instead
    std::string error_message = "refused";
    std::vector<Signal> signals;
    bool no_reply = false;  // leave the method call unanswered (until the service ends)
};

// The helpers from here to item() return params that are still floating. Nobody owns them until
// Service::script() sinks them, so each Signal built here is meant to be handed to a script.
inline Signal package(guint32 info, const char* id, const char* summary) {
    return {"Package", g_variant_new("(uss)", info, id, summary)};
}
inline Signal finished(guint32 exit) {
    return {"Finished", g_variant_new("(uu)", exit, 10u)};
}
inline Signal error_code(guint32 code, const char* details) {
    return {"ErrorCode", g_variant_new("(us)", code, details)};
}
inline Signal status(guint32 s) {
    return {"StatusChanged", g_variant_new("(u)", s)};
}
// Current daemons announce the status as a property of the transaction.
inline Signal status_property(guint32 s) {
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", "Percentage", g_variant_new_uint32(40));
    g_variant_builder_add(&changed, "{sv}", "Status", g_variant_new_uint32(s));
    // g_variant_new() consumes the stack builder, so it needs no clearing. The null for the last
    // `as` yields an empty array of invalidated properties. Status travels beside Percentage, so a
    // client has to look it up by key instead of taking the first entry.
    return {"PropertiesChanged",
            g_variant_new("(sa{sv}as)", "org.freedesktop.PackageKit.Transaction", &changed, nullptr)};
}
inline Signal item(const char* id, guint32 s) {
    return {"ItemProgress", g_variant_new("(suu)", id, s, 50u)};
}

// Starts a dbus-daemon of its own and points the system bus of this process at it.
class PrivateBus {
  public:
    PrivateBus();
    ~PrivateBus();
    // The constructor puts m_pid back to 0 when the daemon can't be spawned or never accepts a
    // connection, so a positive pid means that a client has already connected once. The destructor
    // relies on the same test.
    bool ok() const { return m_pid > 0; }
    const std::string& address() const { return m_address; }

  private:
    testing_support::TempDir m_dir;
    GPid m_pid = 0;
    std::string m_address;
};

class Service {
  public:
    explicit Service(const std::string& address);
    ~Service();
    // The script for a method, or for one exact call (the method followed by its printed
    // arguments); Resolve is answered per name through `resolve`.
    void script(const std::string& method, Script s);
    void forget(const std::string& method);
    void resolve(const std::string& name, std::vector<std::string> ids);
    void set_network_state(guint32 state) { m_network = state; }
    void on_quit(std::function<void()> f) { m_on_quit = std::move(f); }
    // "Method(args)" of every call on a transaction, in order.
    std::vector<std::string> calls();
    void clear_calls();

  private:
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                        GDBusMethodInvocation*, gpointer);
    static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                            GError**, gpointer);
    void handle(const std::string& path, const std::string& method, GVariant* params,
                GDBusMethodInvocation* invocation);
    void thread_main();
    // The caller must hold m_mutex, and the iterator is good only while it stays held, because
    // script() and forget() change the map from the test's thread.
    std::map<std::string, Script>::iterator scripted(const std::string& method, const std::string& args);

    std::string m_address;
    std::thread m_thread;
    // The service thread creates and releases the context, the loop and the connection. The
    // destructor may use m_context and m_loop only before it joins that thread.
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    GDBusConnection* m_conn = nullptr;
    GDBusNodeInfo* m_manager = nullptr;
    GDBusNodeInfo* m_transaction = nullptr;
    // Guards m_ready, m_scripts, m_resolve and m_calls, which the test's thread and the service
    // thread share. m_next and m_held are touched on the service thread alone and need no lock.
    std::mutex m_mutex;
    std::condition_variable m_ready_cv;
    bool m_ready = false;
    int m_next = 1;
    std::map<std::string, Script> m_scripts;
    std::map<std::string, std::vector<std::string>> m_resolve;
    std::vector<std::string> m_calls;
    std::vector<GDBusMethodInvocation*> m_held;  // calls left unanswered
    guint32 m_network = 2;
    std::function<void()> m_on_quit;
};

inline PrivateBus::PrivateBus() {
    std::string sock = m_dir / "bus";
    std::string conf = m_dir / "bus.conf";
    // The policy lets any client own any name. Without the `own` rule the service could not claim
    // org.freedesktop.PackageKit on this bus.
    testing_support::write_file(
        conf,
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>unix:path=" +
            sock +
            "</listen><auth>EXTERNAL</auth>"
            "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
            "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    std::string arg = "--config-file=" + conf;
    // With --nofork the daemon stays the very process that was spawned, so m_pid is the right one
    // to signal and wait for.
    char* argv[] = {const_cast<char*>("dbus-daemon"), arg.data(), const_cast<char*>("--nofork"), nullptr};
    // The bus ends with the test program even when that exits without destructors, and it
    // never holds the test's output open (CTest waits for that to close).
    GSpawnChildSetupFunc die_with_parent = +[](gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); };
    // G_SPAWN_DO_NOT_REAP_CHILD makes the daemon a direct child. Without it GLib forks through a
    // short-lived intermediate process, whose exit would set off the parent-death signal at once,
    // and the destructor could not wait for the daemon. The kernel ties that signal to the
    // spawning thread, so the bus has to be built on a thread that outlives it.
    if (!g_spawn_async(nullptr, argv, nullptr,
                       static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                       die_with_parent, nullptr, &m_pid, nullptr)) {
        m_pid = 0;
        return;
    }
    m_address = "unix:path=" + sock;
    // Wait until the bus accepts connections (at most five seconds).
    for (int i = 0; i < 500; ++i) {
        // A full client handshake is the test, since the socket file can exist before the daemon
        // serves it. Each failed try sleeps 10 ms, and 500 tries make the five seconds.
        GDBusConnection* c = g_dbus_connection_new_for_address_sync(
            m_address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (c) {
            g_dbus_connection_close_sync(c, nullptr, nullptr);
            g_object_unref(c);
            // Set only once a connection has worked, so a failed start leaves the variable as it
            // was. A system bus connection opened earlier stays on its old address, hence the bus
            // must be up before the code under test connects.
            g_setenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.c_str(), TRUE);
            return;
        }
        g_usleep(10000);
    }
    kill(m_pid, SIGTERM);
    m_pid = 0;
}

inline PrivateBus::~PrivateBus() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int st = 0;
        // Reaps the child and ensures that the daemon has exited before m_dir, which holds its
        // socket and configuration, is destroyed after this body.
        waitpid(m_pid, &st, 0);
        g_spawn_close_pid(m_pid);
    }
}

// GDBus checks incoming calls against this description and itself rejects methods or argument
// types that aren't listed. A method added to handle() therefore stays unreachable until it is
// declared here or in kTransactionXml.
constexpr const char* kManagerXml =
    "<node><interface name='org.freedesktop.PackageKit'>"
    "<method name='CreateTransaction'><arg type='o' direction='out'/></method>"
    "<method name='SuggestDaemonQuit'/>"
    "<property name='NetworkState' type='u' access='read'/>"
    "</interface></node>";

// The signals are absent because g_dbus_connection_emit_signal() does not consult this
// description. Only incoming calls depend on it.
constexpr const char* kTransactionXml =
    "<node><interface name='org.freedesktop.PackageKit.Transaction'>"
    "<method name='SetHints'><arg type='as' direction='in'/></method>"
    "<method name='Resolve'><arg type='t' direction='in'/><arg type='as' direction='in'/></method>"
    "<method name='GetPackages'><arg type='t' direction='in'/></method>"
    "<method name='GetUpdates'><arg type='t' direction='in'/></method>"
    "<method name='RemovePackages'><arg type='t' direction='in'/><arg type='as' direction='in'/>"
    "<arg type='b' direction='in'/><arg type='b' direction='in'/></method>"
    "<method name='UpdatePackages'><arg type='t' direction='in'/><arg type='as' direction='in'/></method>"
    "<method name='Cancel'/>"
    "</interface></node>";

inline Service::Service(const std::string& address) : m_address(address) {
    m_manager = g_dbus_node_info_new_for_xml(kManagerXml, nullptr);
    m_transaction = g_dbus_node_info_new_for_xml(kTransactionXml, nullptr);
    m_thread = std::thread([this] { thread_main(); });
    std::unique_lock<std::mutex> lock(m_mutex);
    // Blocks until the thread has made its context and loop and tried to claim the name, so a
    // client may call as soon as the constructor returns. The predicate covers a notification sent
    // before the wait begins.
    m_ready_cv.wait(lock, [this] { return m_ready; });
}

inline Service::~Service() {
    // The quit is queued as a source in the service's own context instead of being called
    // directly. If the thread has signalled readiness but not yet entered g_main_loop_run(), a
    // direct quit would be lost and join() would hang.
    g_main_context_invoke(
        m_context,
        +[](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        m_loop);
    m_thread.join();
    // After the join no handler can be reading the scripts or the interface descriptions, so their
    // references can be dropped without the lock.
    for (auto& [name, s] : m_scripts)
        for (auto& sig : s.signals) g_variant_unref(sig.params);
    g_dbus_node_info_unref(m_manager);
    g_dbus_node_info_unref(m_transaction);
}

inline void Service::thread_main() {
    m_context = g_main_context_new();
    // GDBus delivers method calls to the context that is thread-default when an object is
    // registered. This push must precede the registration, or on_call() would not run from this
    // loop.
    g_main_context_push_thread_default(m_context);
    m_loop = g_main_loop_new(m_context, FALSE);
    m_conn = g_dbus_connection_new_for_address_sync(
        m_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {}};
    if (m_conn) {
        // The object is registered before the name is requested, so a client that sees the name on
        // the bus also finds the object behind it.
        g_dbus_connection_register_object(m_conn, "/org/freedesktop/PackageKit", m_manager->interfaces[0],
                                          &vtable, this, nullptr, nullptr);
        GVariant* r = g_dbus_connection_call_sync(m_conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.PackageKit", 4u),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (r) g_variant_unref(r);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set even when the connection failed, as the constructor would otherwise wait forever.
        // The loop then runs idle until the destructor quits it.
        m_ready = true;
    }
    m_ready_cv.notify_all();
    g_main_loop_run(m_loop);
    // Each held invocation is still owed one answer, which also releases it. They are answered
    // while the connection is still open, so the waiting callers get an error.
    for (GDBusMethodInvocation* held : m_held)
        g_dbus_method_invocation_return_dbus_error(held, "org.freedesktop.DBus.Error.NoReply",
                                                   "service ended");
    m_held.clear();
    if (m_conn) {
        g_dbus_connection_close_sync(m_conn, nullptr, nullptr);
        g_object_unref(m_conn);
    }
    g_main_loop_unref(m_loop);
    g_main_context_pop_thread_default(m_context);
    g_main_context_unref(m_context);
}

inline void Service::script(const std::string& method, Script s) {
    // Sinking takes over a floating reference and adds one to a value already owned. It happens
    // before the old script is released, so scripting the same variants again under the same key
    // can't free them in between.
    for (auto& sig : s.signals) g_variant_ref_sink(sig.params);
    std::lock_guard<std::mutex> lock(m_mutex);
    auto old = m_scripts.find(method);
    if (old != m_scripts.end())
        for (auto& sig : old->second.signals) g_variant_unref(sig.params);
    m_scripts[method] = std::move(s);
}

// A script for the exact call ("RemovePackages(uint64 4, ['id'], true, true)") before one for the method.
inline std::map<std::string, Script>::iterator Service::scripted(const std::string& method,
                                                                 const std::string& args) {
    // `args` is the type-annotated text from g_variant_print(), so the key must match it to the
    // letter: "GetUpdates(uint64 0,)" is found by the exact key only, with the trailing comma of a
    // one-element tuple.
    auto exact = m_scripts.find(method + args);
    return exact != m_scripts.end() ? exact : m_scripts.find(method);
}

// The key must be the same string that was given to script(); exact-call and bare-method entries
// are removed separately. A call being answered at that moment is unaffected, since handle() holds
// its own references.
inline void Service::forget(const std::string& method) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto old = m_scripts.find(method);
    if (old == m_scripts.end()) return;
    for (auto& sig : old->second.signals) g_variant_unref(sig.params);
    m_scripts.erase(old);
}

inline void Service::resolve(const std::string& name, std::vector<std::string> ids) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_resolve[name] = std::move(ids);
}

inline std::vector<std::string> Service::calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns a copy, so the test can walk the list while the service thread goes on appending.
    return m_calls;
}

inline void Service::clear_calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
}

inline GVariant* Service::on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* property, GError**, gpointer self) {
    auto* s = static_cast<Service*>(self);
    if (std::string(property) == "NetworkState") return g_variant_new_uint32(s->m_network);
    return nullptr;
}

// `self` is the Service passed at registration. Calls arrive on the service thread, one after
// another, and the destructor joins that thread before the object goes away.
inline void Service::on_call(GDBusConnection*, const gchar*, const gchar* path, const gchar*,
                             const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                             gpointer self) {
    static_cast<Service*>(self)->handle(path, method, params, invocation);
}

inline void Service::handle(const std::string& path, const std::string& method, GVariant* params,
                            GDBusMethodInvocation* invocation) {
    static const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {}};
    if (method == "CreateTransaction") {
        // The counter gives each transaction a path of its own: "/1_fake", then "/2_fake". The
        // object is registered before the reply names it, so the client's next call finds it.
        // CreateTransaction is not recorded in m_calls.
        std::string tid = "/" + std::to_string(m_next++) + "_fake";
        g_dbus_connection_register_object(m_conn, tid.c_str(), m_transaction->interfaces[0], &vtable, this,
                                          nullptr, nullptr);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", tid.c_str()));
        return;
    }
    if (method == "SuggestDaemonQuit") {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_calls.push_back("SuggestDaemonQuit");
        }
        // Runs on the service thread before the caller gets its reply. The lock is already
        // released, so the callback may use calls() or script(), but it must not destroy the
        // Service, whose destructor joins this thread.
        if (m_on_quit) m_on_quit();
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    // Cancel, like SetHints and SuggestDaemonQuit, never consults the scripts. It is recorded
    // without arguments, answered, and followed by Finished (3, 1) on the same path. A call held
    // by `no_reply` stays held.
    if (method == "Cancel") {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_calls.push_back("Cancel");
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
        g_dbus_connection_emit_signal(m_conn, nullptr, path.c_str(), "org.freedesktop.PackageKit.Transaction",
                                      "Finished", g_variant_new("(uu)", 3u, 1u), nullptr);
        return;
    }
    if (method == "SetHints") {
        GChars text(g_variant_print(params, TRUE));
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(method + text.get());
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    // The answer is collected under the lock and sent after it is released. Every variant in
    // to_emit carries a reference of its own, so the test may replace or forget the script in the
    // meantime.
    std::vector<GVariant*> to_emit;
    std::vector<std::string> emit_names;
    std::string dbus_error, message;
    bool no_reply = false;
    {
        GChars text(g_variant_print(params, TRUE));
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(method + text.get());
        // A script under the bare key "Resolve" switches off the per-name answers. Otherwise each
        // known id gives a Package and one Finished (1, 1) ends the list: with two ids set for "a"
        // and none for "b", resolving both emits two Package signals and then Finished. An unknown
        // name is no error.
        if (method == "Resolve" && !m_scripts.count("Resolve")) {
            guint64 filter = 0;
            const char** names = nullptr;
            g_variant_get(params, "(t^a&s)", &filter, &names);
            for (const char** n = names; n && *n; ++n)
                for (const auto& id : m_resolve[*n]) {
                    to_emit.push_back(g_variant_ref_sink(g_variant_new("(uss)", 1u, id.c_str(), "resolved")));
                    emit_names.push_back("Package");
                }
            // `^a&s` allocates only the array; the strings still belong to `params`, so g_free()
            // is enough.
            g_free(names);
            to_emit.push_back(g_variant_ref_sink(g_variant_new("(uu)", 1u, 1u)));
            emit_names.push_back("Finished");
        } else if (auto it = scripted(method, text.get()); it != m_scripts.end()) {
            dbus_error = it->second.dbus_error;
            message = it->second.error_message;
            no_reply = it->second.no_reply;
            for (auto& sig : it->second.signals) {
                to_emit.push_back(g_variant_ref(sig.params));
                emit_names.push_back(sig.name);
            }
        } else {
            // An unscripted method still gets a success reply, and its transaction ends with
            // Finished (2, 1) rather than the (1, 1) of a resolved one.
            to_emit.push_back(g_variant_ref_sink(g_variant_new("(uu)", 2u, 1u)));
            emit_names.push_back("Finished");
        }
    }
    if (no_reply) {
        // The invocation is kept unanswered and thread_main() answers it once the loop has ended.
        m_held.push_back(invocation);
        for (GVariant* v : to_emit) g_variant_unref(v);
        return;
    }
    if (!dbus_error.empty()) {
        g_dbus_method_invocation_return_dbus_error(invocation, dbus_error.c_str(), message.c_str());
    } else {
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    // The reply has gone out first, and the signals follow in script order on the same connection.
    // After a D-Bus error the loop merely drops the references.
    for (std::size_t i = 0; i < to_emit.size(); ++i) {
        // PropertiesChanged belongs to the standard properties interface; a client subscribed
        // there would miss it under the transaction's.
        const char* iface = emit_names[i] == "PropertiesChanged" ? "org.freedesktop.DBus.Properties"
                                                                 : "org.freedesktop.PackageKit.Transaction";
        if (dbus_error.empty())
            g_dbus_connection_emit_signal(m_conn, nullptr, path.c_str(), iface, emit_names[i].c_str(),
                                          to_emit[i], nullptr);
        g_variant_unref(to_emit[i]);
    }
}

// One private bus with the scripted service for a whole test program. The slot
// stays null where no dbus-daemon can run, and tests then skip.
class BusEnvironment : public ::testing::Environment {
  public:
    // The slot must hold null beforehand, as TearDown() deletes whatever it finds there, even if
    // SetUp() started no service.
    explicit BusEnvironment(Service** slot) : m_slot(slot) {}
    void SetUp() override {
        if (!testing_support::have_program("dbus-daemon")) return;
        m_bus = new PrivateBus;
        if (m_bus->ok()) *m_slot = new Service(m_bus->address());
    }
    void TearDown() override {
        // The service goes before the bus, because its thread still answers held calls and closes
        // its connection on the way out.
        delete *m_slot;
        *m_slot = nullptr;
        delete m_bus;
        m_bus = nullptr;
    }

  private:
    Service** m_slot;
    PrivateBus* m_bus = nullptr;
};

}  // namespace fakepk
