/*
 * Answers whether a dark appearance is wanted by asking the portal over D-Bus first, and turns to
 * the toolkit's settings object only when the portal gives neither 1 nor 2. The settings object,
 * the change callback and the subscription are globals shared without a lock, so they belong to
 * one thread. A change signal passes no value on: the callback has to call prefers_dark() to learn
 * the new state.
 */
#include "gui/desktop_theme.h"

#include <cstring>

#include "core/gobj.h"

namespace {

constexpr const char* kService = "org.freedesktop.portal.Desktop";
constexpr const char* kObject = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";
constexpr int kTimeoutMs = 500;

GObject* g_toolkit = nullptr;
GDBusConnection* g_watched_bus = nullptr;  // kept for the life of the process
// 0 means not subscribed yet; GDBus does not hand out 0 as an id.
guint g_subscription = 0;
std::function<void()> g_on_change;

GObj<GDBusConnection> session_bus() {
    GErrorSlot error;
    return GObj<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
}

// The portal's colour scheme (0 none, 1 dark, 2 light), or -1 without an answer.
int portal_color_scheme() {
    GObj<GDBusConnection> bus = session_bus();
    if (!bus) return -1;
    GErrorSlot error;
    GVariantPtr reply(g_dbus_connection_call_sync(
        bus.get(), kService, kObject, kInterface, "Read", g_variant_new("(ss)", kNamespace, kKey),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, error.out()));
    if (!reply) return -1;
    GVariantPtr value(g_variant_get_child_value(reply.get(), 0));
    // The setting can arrive in more than one layer of variant, so this unwraps until a plain
    // value is left. Its type is checked before reading, as g_variant_get_uint32 accepts nothing
    // else.
    while (value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_VARIANT))
        value.reset(g_variant_get_variant(value.get()));
    if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)) return -1;
    return static_cast<int>(g_variant_get_uint32(value.get()));
}

bool toolkit_prefers_dark() {
    if (!g_toolkit) return false;
    gboolean prefer = FALSE;
    gchar* name = nullptr;
    g_object_get(g_toolkit, "gtk-application-prefer-dark-theme", &prefer, "gtk-theme-name", &name, nullptr);
    GChars owned(name);
    if (prefer) return true;
    if (!name) return false;
    // Lowercased first, so that "Adwaita-dark" and "Adwaita-Dark" both match.
    GChars lower(g_ascii_strdown(name, -1));
    return std::strstr(lower.get(), "dark") != nullptr;
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* params, gpointer) {
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ssv)"))) return;
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    // "&s" borrows the strings from params, so they are not freed here; the null skips the new
    // value.
    g_variant_get(params, "(&s&sv)", &ns, &key, nullptr);
    if (std::strcmp(ns, kNamespace) != 0 || std::strcmp(key, kKey) != 0) return;
    if (g_on_change) g_on_change();
}

}  // namespace

namespace desktop_theme {

bool prefers_dark() {
    int scheme = portal_color_scheme();
    if (scheme == 1) return true;
    if (scheme == 2) return false;
    return toolkit_prefers_dark();
}

void watch(std::function<void()> on_change) {
    GObj<GDBusConnection> bus = session_bus();
    if (!bus) return;
    g_on_change = std::move(on_change);
    // A later call has already swapped the callback above; subscribing again would run it twice
    // for one change.
    if (g_subscription != 0) return;
    g_watched_bus = bus.release();
    g_subscription = g_dbus_connection_signal_subscribe(g_watched_bus, kService, kInterface, "SettingChanged",
                                                        kObject, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                        on_setting_changed, nullptr, nullptr);
}

void use_toolkit_settings(GObject* settings) {
    // Taking the new reference before dropping the old one keeps the object alive when the same
    // one is passed again. Null clears the fallback.
    if (settings) g_object_ref(settings);
    if (g_toolkit) g_object_unref(g_toolkit);
    g_toolkit = settings;
}

}  // namespace desktop_theme
