// Icons for GUI tests and benchmarks: names the icon theme has, and small
// images written to files.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "core/gobj.h"

namespace icon_fixture {

// Up to `count` of the names the default icon theme lists.
inline std::vector<std::string> theme_icon_names(std::size_t count) {
    GList* names = gtk_icon_theme_list_icons(gtk_icon_theme_get_default(), nullptr);
    std::vector<std::string> out;
    for (GList* n = names; n && out.size() < count; n = n->next) out.push_back(static_cast<char*>(n->data));
    g_list_free_full(names, g_free);
    return out;
}

// A square PNG of one colour (0xRRGGBBAA); false when it could not be written.
inline bool write_png(const std::string& path, int size, guint32 rgba = 0x3377ccff) {
    GObj<GdkPixbuf> png(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size));
    gdk_pixbuf_fill(png.get(), rgba);
    return gdk_pixbuf_save(png.get(), path.c_str(), "png", nullptr, nullptr);
}

}  // namespace icon_fixture
