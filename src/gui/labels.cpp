/*
 * Builds small GTK pieces and reads values out of list views, so that pages need not repeat the
 * ownership and signal details. The helpers keep no state between calls, except for one attribute
 * list that is created on first use and then shared. Functions that build a widget return it
 * unparented for the caller to pack, and the tooltip and key helpers attach handlers that live as
 * long as the view. The selection readers return integers stored in the model, with -1 standing
 * for no row.
 */
#include "gui/labels.h"

#include "core/i18n.h"

#include <memory>
#include <mutex>

#include "core/gobj.h"
#include "gui/icon_data.h"

std::string escape(const std::string& text) {
    // The length is passed along, so GLib need not look for the end of the text.
    GChars escaped(g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size())));
    return escaped ? std::string(escaped.get()) : text;
}

PangoAttrList* dim_text_attrs() {
    static PangoAttrList* shared = nullptr;
    static std::once_flag once;
    // Creates the list once even if several threads ask at the same time. The reference held in
    // `shared` is not given up, so the list stays alive for the whole run.
    std::call_once(once, [] {
        shared = pango_attr_list_new();
        // Alpha goes up to 65535, so 45000 is about 69 % opaque. Dimming through alpha keeps the
        // theme's own text colour. The list takes ownership of the attribute.
        pango_attr_list_insert(shared, pango_attr_foreground_alpha_new(45000));
    });
    return pango_attr_list_ref(shared);
}

// Decodes the image anew on each call; a caller that needs it often should keep the result.
GdkPixbuf* app_icon(int size) {
    GObj<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    GErrorSlot error;
    if (!gdk_pixbuf_loader_write(loader.get(), icon_data::PNG, icon_data::PNG_SIZE, error.out())) {
        // A loader must be closed before it is released, even after a failed write. The error slot
        // is already in use, so this close reports nothing.
        gdk_pixbuf_loader_close(loader.get(), nullptr);
        return nullptr;
    }
    // Closing ends the decoding, so data that stops too early shows up here and not in the write.
    if (!gdk_pixbuf_loader_close(loader.get(), error.out())) return nullptr;
    // This pointer belongs to the loader, which goes at the end of the function. The caller
    // therefore gets a scaled copy or, for sizes below 1, an extra reference.
    GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!image) return nullptr;
    if (size >= 1) return gdk_pixbuf_scale_simple(image, size, size, GDK_INTERP_BILINEAR);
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

GtkWidget* loading(const char* text) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
    GtkWidget* spinner = gtk_spinner_new();
    gtk_spinner_start(GTK_SPINNER(spinner));
    gtk_box_pack_start(GTK_BOX(box), spinner, FALSE, FALSE, 0);
    GtkWidget* label = gtk_label_new(text);
    gtk_style_context_add_class(gtk_widget_get_style_context(label), "dim-text");
    gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
    return box;
}

GtkWidget* footer(const char* text) {
    GtkWidget* label = gtk_label_new(text);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    // An ellipsized label could shrink to almost nothing; this asks for room for about ten
    // characters.
    gtk_label_set_width_chars(GTK_LABEL(label), 10);
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    // The plus sign turns the lambda into a plain function pointer, so it serves both the direct
    // call and the signal. A null text removes the tooltip.
    auto sync = +[](GtkLabel* l, GParamSpec*, gpointer) {
        const char* shown = gtk_label_get_text(l);
        gtk_widget_set_tooltip_text(GTK_WIDGET(l), shown && *shown ? shown : nullptr);
    };
    // The first text was set before the handler exists, so its tooltip is set by hand.
    sync(GTK_LABEL(label), nullptr, nullptr);
    g_signal_connect(label, "notify::label", G_CALLBACK(sync), nullptr);
    return label;
}

void set_accessible_name(GtkWidget* widget, const char* name) {
    atk_object_set_name(gtk_widget_get_accessible(widget), name);
}

void caption(GtkWidget* label, GtkWidget* field) {
    gtk_label_set_mnemonic_widget(GTK_LABEL(label), field);
    // The name is copied once; a later change to the label's text does not reach it.
    set_accessible_name(field, gtk_label_get_text(GTK_LABEL(label)));
    atk_object_add_relationship(gtk_widget_get_accessible(field), ATK_RELATION_LABELLED_BY,
                                gtk_widget_get_accessible(label));
}

void set_margins(GtkWidget* widget, int start_end, int top, int bottom) {
    gtk_widget_set_margin_start(widget, start_end);
    gtk_widget_set_margin_end(widget, start_end);
    gtk_widget_set_margin_top(widget, top);
    gtk_widget_set_margin_bottom(widget, bottom);
}

int int_at(GtkTreeModel* model, GtkTreeIter* iter, int column) {
    // The model writes through an int pointer, so `column` must be of type G_TYPE_INT.
    int value = -1;
    gtk_tree_model_get(model, iter, column, &value, -1);
    return value;
}

int selected_value(GtkTreeView* view, int column) {
    if (!view) return -1;
    GtkTreeModel* model = nullptr;
    GtkTreeIter iter;
    // Works for single selection only; a view in multiple mode needs selected_values().
    if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(view), &model, &iter)) return -1;
    return int_at(model, &iter, column);
}

void plain_tooltips(GtkTreeView* view, int model_column) {
    gtk_widget_set_has_tooltip(GTK_WIDGET(view), TRUE);
    g_signal_connect(view, "query-tooltip",
                     G_CALLBACK(+[](GtkWidget* widget, gint x, gint y, gboolean keyboard, GtkTooltip* tooltip,
                                    gpointer column) -> gboolean {
                         GtkTreeView* tree = GTK_TREE_VIEW(widget);
                         GtkTreeModel* model = nullptr;
                         GtkTreePath* path = nullptr;
                         GtkTreeIter iter;
                         // Finds the row under the pointer, or the cursor row when the tooltip was
                         // asked for by keyboard. On success the path is ours to free.
                         if (!gtk_tree_view_get_tooltip_context(tree, &x, &y, keyboard, &model, &path, &iter))
                             return FALSE;
                         gchar* text = nullptr;
                         gtk_tree_model_get(model, &iter, GPOINTER_TO_INT(column), &text, -1);
                         GChars owned(text);
                         bool shown = text && *text;
                         if (shown) {
                             gtk_tooltip_set_text(tooltip, text);
                             // Ties the tooltip to the row's area, so it is asked for anew when
                             // the pointer moves to another row.
                             gtk_tree_view_set_tooltip_row(tree, tooltip, path);
                         }
                         gtk_tree_path_free(path);
                         return shown;
                     }),
                     GINT_TO_POINTER(model_column));
}

GIcon* themed_icon(const std::vector<std::string>& names) {
    if (names.empty()) return nullptr;
    std::vector<const char*> list;
    for (const auto& n : names) list.push_back(n.c_str());
    // The list borrows the strings of `names`, which GIO copies. The length is given, so no
    // closing null is needed.
    return g_themed_icon_new_from_names(const_cast<char**>(list.data()), static_cast<int>(list.size()));
}

std::vector<int> selected_values(GtkTreeView* view, int column) {
    std::vector<int> values;
    GtkTreeModel* model = nullptr;
    GList* rows = gtk_tree_selection_get_selected_rows(gtk_tree_view_get_selection(view), &model);
    for (GList* r = rows; r; r = r->next) {
        GtkTreeIter iter;
        // A path that no longer leads to a row is skipped, so the result can be shorter than the
        // selection.
        if (!gtk_tree_model_get_iter(model, &iter, static_cast<GtkTreePath*>(r->data))) continue;
        int value = -1;
        gtk_tree_model_get(model, &iter, column, &value, -1);
        values.push_back(value);
    }
    // The list and the paths in it are both ours; this frees them together.
    g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
    return values;
}

const char* source_key(PkgSource source) {
    switch (source) {
        case PkgSource::Snap:
            return "source.snap";
        case PkgSource::Flatpak:
            return "source.flatpak";
        default:
            return "source.system";
    }
}

void enter_activates_row(GtkTreeView* view) {
    g_signal_connect(view, "key-press-event",
                     G_CALLBACK(+[](GtkWidget* w, GdkEventKey* ev, gpointer) -> gboolean {
                         guint key = ev->keyval;
                         if (key != GDK_KEY_Return && key != GDK_KEY_KP_Enter && key != GDK_KEY_ISO_Enter)
                             return FALSE;
                         GtkTreePath* path = nullptr;
                         GtkTreeViewColumn* column = nullptr;
                         gtk_tree_view_get_cursor(GTK_TREE_VIEW(w), &path, &column);
                         // Without a cursor row nothing is activated, yet the key still counts as
                         // handled below.
                         if (path) {
                             gtk_tree_view_row_activated(GTK_TREE_VIEW(w), path, column);
                             gtk_tree_path_free(path);
                         }
                         return TRUE;
                     }),
                     nullptr);
}

}  // namespace labels
