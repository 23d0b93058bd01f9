// Small helpers shared by the pages: markup escaping, the dimmed-text
// attributes, the application icon and a few label shapes.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "core/packages/packages.h"

// The text with GLib's markup escaping applied; the text unchanged when that fails.
std::string escape(const std::string& text);
// A new reference to the one shared attribute list that dims secondary text.
PangoAttrList* dim_text_attrs();
// The built-in icon, scaled to size x size for size >= 1, else as it is; null
// when it cannot be decoded. The caller owns the result.
GdkPixbuf* app_icon(int size);

namespace labels {
// A left-aligned label that wraps by word (and by character where a word is too
// long), at most max_chars wide.
GtkWidget* wrapping(const char* text, int max_chars);
// A page footer's figures beside its buttons: one line, cut with "…" where the buttons leave too
// little room and then shown in full as its tooltip, so a long translation cannot make the
// window taller than a small screen.
GtkWidget* footer(const char* text);
// What a list shows while it is being read: a turning spinner and the text, centred.
GtkWidget* loading(const char* text);
// The same margin left and right, and the given ones above and below.
void set_margins(GtkWidget* widget, int start_end, int top, int bottom);
// The name screen readers say for the widget (an icon-only button, a list as a whole, a field).
void set_accessible_name(GtkWidget* widget, const char* name);
// `label` captions `field`: its mnemonic moves the focus there, and screen readers name the field
// after it.
void caption(GtkWidget* label, GtkWidget* field);
// The tooltips of a list's rows from the text in `model_column`, shown as plain
// text: "&", "<b>" and the like in a path, a summary or a command appear as
// they are. Rows with an empty text get no tooltip.
void plain_tooltips(GtkTreeView* view, int model_column);
// A new icon that the theme finds under the first of `names` it has (GTK's own icons
// count); null for no names. The caller owns it.
GIcon* themed_icon(const std::vector<std::string>& names);
// The int in `column` of the row at `iter`, or -1.
int int_at(GtkTreeModel* model, GtkTreeIter* iter, int column);
// The element at a row's stored index, or null for an index that is out of range.
template <class Vec>
const typename Vec::value_type* at_index(const Vec& v, int i) {
    return i >= 0 && static_cast<std::size_t>(i) < v.size() ? &v[static_cast<std::size_t>(i)] : nullptr;
}
// The int in `column` of the selected row of a single-selection view, or -1.
int selected_value(GtkTreeView* view, int column);
// The int in `column` of every selected row, in selection order.
std::vector<int> selected_values(GtkTreeView* view, int column);
// Translation key of a package source ("source.system", "source.snap", "source.flatpak").
const char* source_key(PkgSource source);
// Enter on the cursor row activates it (opens it for editing) instead of toggling a check box there.
void enter_activates_row(GtkTreeView* view);
}  // namespace labels
