/*
 * Loads small icons by name and holds them in one map for the whole process. A batch goes through
 * files_to_decode, decode and keep in that order, so that the slow image reading in the middle
 * step touches neither the map nor the icon theme. A name that missed the batch is loaded by get
 * on the spot. The map has no lock, which is why the steps around decode must stay on one thread.
 * Pointers handed out belong to the map and can die when the theme changes or keep replaces an
 * entry.
 */
#include "gui/app_icons.h"

#include <gtk/gtk.h>

#include <map>
#include <set>

#include "core/gobj.h"
#include "core/paths.h"
#include "core/safe_file.h"

namespace {

using Cache = std::map<std::string, GObj<GdkPixbuf>>;

// The first call connects the "changed" handler, once, so GTK must be initialised by then.
Cache& cache() {
    static Cache icons;
    [[maybe_unused]] static const gulong watch =
        g_signal_connect(gtk_icon_theme_get_default(), "changed",
                         G_CALLBACK(+[](GtkIconTheme*, gpointer) { icons.clear(); }), nullptr);
    return icons;
}

// A name beginning with "/" is a file; anything else comes from the icon theme.
GdkPixbuf* load_app_icon(const std::string& name, int size) {
    if (name[0] == '/') {
        // The path comes from a launcher anyone may have written: a FIFO there must not stall.
        auto data = safe_file::read_regular(to_scan_path(name), 16u << 20);
        if (!data) return nullptr;
        // The stream's bytes own a copy of the data (a memory stream frees its data pointer, not ours).
        GBytes* bytes = g_bytes_new(data->data(), data->size());
        // The stream takes its own reference to the bytes, so ours can be dropped before the image
        // is read.
        GObj<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
        g_bytes_unref(bytes);
        // TRUE keeps the proportions: a 64x32 image asked for at 16 becomes 16x8.
        return gdk_pixbuf_new_from_stream_at_scale(stream.get(), size, size, TRUE, nullptr, nullptr);
    }
    return gtk_icon_theme_load_icon(gtk_icon_theme_get_default(), name.c_str(), size,
                                    GTK_ICON_LOOKUP_FORCE_SIZE, nullptr);
}

std::string theme_file(const std::string& name) {
    GObj<GtkIconInfo> info(gtk_icon_theme_lookup_icon(gtk_icon_theme_get_default(), name.c_str(),
                                                      app_icons::kSize, GTK_ICON_LOOKUP_FORCE_SIZE));
    // The filename belongs to `info` and is null for an icon without a file; the return copies it
    // before `info` is freed.
    const char* file = info ? gtk_icon_info_get_filename(info.get()) : nullptr;
    return file ? file : "";
}

}  // namespace

namespace app_icons {

std::vector<Request> files_to_decode(const std::vector<std::string>& names) {
    std::vector<Request> requests;
    std::set<std::string> seen;
    const Cache& known = cache();
    for (const auto& name : names) {
        // The insert comes last, so `seen` holds just the uncached names: for "a", "a", "" the
        // theme is asked once.
        if (name.empty() || known.count(name) || !seen.insert(name).second) continue;
        std::string file = name[0] == '/' ? to_scan_path(name) : theme_file(name);
        if (!file.empty()) requests.push_back({name, file});
    }
    return requests;
}

std::vector<Decoded> decode(const std::vector<Request>& requests, const std::atomic<bool>* cancel) {
    std::vector<Decoded> out;
    out.reserve(requests.size());
    for (const auto& r : requests) {
        // A null `cancel` means run to the end. After a stop the result is shorter than
        // `requests`, and what was decoded so far is still usable.
        if (cancel && cancel->load()) break;
        out.push_back({r.name, GObj<GdkPixbuf>(
                                   gdk_pixbuf_new_from_file_at_size(r.file.c_str(), kSize, kSize, nullptr))});
    }
    return out;
}

void keep(std::vector<Decoded>& decoded) {
    Cache& icons = cache();
    for (auto& d : decoded)
        if (d.pixbuf) icons[d.name] = std::move(d.pixbuf);
}

GdkPixbuf* get(const std::string& name) {
    if (name.empty()) return nullptr;
    Cache& icons = cache();
    if (auto it = icons.find(name); it != icons.end()) return it->second.get();
    GdkPixbuf* loaded = load_app_icon(name, kSize);
    // Failures are not stored, so the next call for this name tries the load again.
    if (!loaded) return nullptr;
    return (icons[name] = GObj<GdkPixbuf>(loaded)).get();
}

GdkPixbuf* row_icon(const std::string& name, bool is_app) {
    if (GdkPixbuf* own = get(name)) return own;
    for (const char* generic : {is_app ? "application-x-executable" : "package-x-generic", "text-x-generic"})
        if (GdkPixbuf* icon = get(generic)) return icon;
    return nullptr;
}

}  // namespace app_icons
