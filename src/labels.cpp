/*
 * Builds the small GTK, Pango and GdkPixbuf pieces that pages share. The dimming attributes are
 * made once and handed out by reference, while the icon is decoded from the built-in PNG on each
 * call.
 */
#include "labels.h"

#include <mutex>

#include "gobj.h"
#include "icon_data.h"

std::string escape(const std::string& text) {
    GChars escaped(g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size())));
    return escaped ? std::string(escaped.get()) : text;
}

PangoAttrList* dim_text_attrs() {
    static PangoAttrList* shared = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        shared = pango_attr_list_new();
        // Alpha runs to 65535, so 45000 is about 69% opaque.
        pango_attr_list_insert(shared, pango_attr_foreground_alpha_new(45000));
    });
    return pango_attr_list_ref(shared);
}

GdkPixbuf* app_icon(int size) {
    GObj<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    GErrorSlot error;
    if (!gdk_pixbuf_loader_write(loader.get(), icon_data::PNG, icon_data::PNG_SIZE, error.out())) {
        // A loader must be closed before its last reference goes, even after a failed write.
        gdk_pixbuf_loader_close(loader.get(), nullptr);
        return nullptr;
    }
    if (!gdk_pixbuf_loader_close(loader.get(), error.out())) return nullptr;
    GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!image) return nullptr;
    if (size >= 1) return gdk_pixbuf_scale_simple(image, size, size, GDK_INTERP_BILINEAR);
    // The loader owns the image, so the caller needs a reference of its own to outlive it.
    return GDK_PIXBUF(g_object_ref(image));
}

namespace labels {

GtkWidget* wrapping(const char* text, int max_chars) {
    GtkWidget* label = gtk_label_new(text);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_max_width_chars(GTK_LABEL(label), max_chars);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_widget_set_halign(label, GTK_ALIGN_START);
    return label;
}

}  // namespace labels
