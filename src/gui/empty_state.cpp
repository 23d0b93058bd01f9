/*
 * Swaps a list for a centred note inside a two-page GtkStack. wrap() builds the stack with the
 * list on one page and an empty box, the slot, on the other; show() fills the slot and turns to
 * it, and hide() turns back. The slot pointer and the identity text of the note last built hang on
 * the stack as object data, so they live as long as it does. show() and hide() expect the widget
 * wrap() returned and ignore null.
 */
#include "gui/empty_state.h"

#include "core/i18n.h"
#include "core/strutil.h"
#include "gui/labels.h"

namespace empty_state {

namespace {

// Key of the stack's object data that holds identity() of the note now in the slot; unset until
// the first show().
constexpr const char* kShownKey = "orchard-empty-note";

GtkWidget* centred(GtkWidget* label) {
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
    gtk_label_set_xalign(GTK_LABEL(label), 0.5f);
    gtk_widget_set_halign(label, GTK_ALIGN_CENTER);
    return label;
}

// The press function is copied to the heap and handed to the widget, which deletes it along with
// its data. So the Button passed in may be a temporary.
GtkWidget* button(const Button& b) {
    GtkWidget* w = b.mnemonic ? gtk_button_new_with_mnemonic(tr(b.key))
                              : gtk_button_new_with_label(su::without_mnemonic(tr(b.key)).c_str());
    g_object_set_data_full(
        G_OBJECT(w), "orchard-press", new std::function<void()>(b.press),
        +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    g_signal_connect(w, "clicked", G_CALLBACK(+[](GtkButton* self, gpointer) {
                         // A copy: the press may replace the note and this button with it.
                         auto press = *static_cast<std::function<void()>*>(
                             g_object_get_data(G_OBJECT(self), "orchard-press"));
                         if (press) press();
                     }),
                     nullptr);
    return w;
}

// Joins the visible texts and the button keys, one per line. The press functions and the mnemonic
// flag take no part: a note that differs just in those counts as the same, and the buttons already
// shown stay with their first callbacks.
std::string identity(const Note& n) {
    std::string id = n.title + '\n' + n.mono + '\n' + n.text;
    for (const Button& b : n.buttons) id += std::string("\n") + b.key;
    return id;
}

}  // namespace

GtkWidget* note(const Note& n) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
    gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
    labels::set_margins(box, 20, 0, 0);
    GtkWidget* title = centred(labels::wrapping("", 60));
    // The title becomes Pango markup, so it is escaped first; a raw "<" or "&" in it would make
    // the markup invalid.
    std::string markup = "<b>" + escape(n.title) + "</b>";
    gtk_label_set_markup(GTK_LABEL(title), markup.c_str());
    gtk_box_pack_start(GTK_BOX(box), title, FALSE, FALSE, 0);
    if (!n.mono.empty()) {
        GtkWidget* mono = gtk_label_new(nullptr);
        std::string tt = "<tt>" + escape(n.mono) + "</tt>";
        gtk_label_set_markup(GTK_LABEL(mono), tt.c_str());
        gtk_label_set_xalign(GTK_LABEL(mono), 0.0f);
        gtk_widget_set_halign(mono, GTK_ALIGN_START);
        gtk_box_pack_start(GTK_BOX(box), mono, FALSE, FALSE, 0);
    }
    if (!n.text.empty()) {
        GtkWidget* text = centred(labels::wrapping(n.text.c_str(), 60));
        gtk_style_context_add_class(gtk_widget_get_style_context(text), "dim-text");
        gtk_box_pack_start(GTK_BOX(box), text, FALSE, FALSE, 0);
    }
    if (!n.buttons.empty()) {
        GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
        gtk_widget_set_halign(row, GTK_ALIGN_CENTER);
        gtk_widget_set_margin_top(row, 4);
        for (const Button& b : n.buttons) gtk_box_pack_start(GTK_BOX(row), button(b), FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 0);
    }
    gtk_widget_show_all(box);
    return box;
}

GtkWidget* wrap(GtkWidget* list) {
    GtkWidget* area = gtk_stack_new();
    gtk_stack_set_transition_type(GTK_STACK(area), GTK_STACK_TRANSITION_TYPE_NONE);
    // A tall note must not make the page taller than its list needs (small screens).
    gtk_stack_set_vhomogeneous(GTK_STACK(area), FALSE);
    gtk_stack_add_named(GTK_STACK(area), list, "list");
    GtkWidget* slot = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_stack_add_named(GTK_STACK(area), slot, "note");
    g_object_set_data(G_OBJECT(area), "orchard-slot", slot);
    return area;
}

void show(GtkWidget* area, const Note& n) {
    if (!area) return;
    auto* slot = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(area), "orchard-slot"));
    std::string id = identity(n);
    auto* shown = static_cast<const char*>(g_object_get_data(G_OBJECT(area), kShownKey));
    // hide() leaves the note in the slot, so showing the same one again only turns the page.
    if (!shown || id != shown) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(slot));
        for (GList* c = children; c; c = c->next) gtk_widget_destroy(GTK_WIDGET(c->data));
        // Frees the list nodes; the widgets themselves were destroyed in the loop above.
        g_list_free(children);
        gtk_box_pack_start(GTK_BOX(slot), note(n), TRUE, TRUE, 0);
        g_object_set_data_full(G_OBJECT(area), kShownKey, g_strdup(id.c_str()), g_free);
    }
    // The slot is never shown by wrap(), and a GtkStack does not turn to a child that is not
    // visible, so this must come before the page change.
    gtk_widget_show(slot);
    gtk_stack_set_visible_child_name(GTK_STACK(area), "note");
}

void hide(GtkWidget* area) {
    if (!area) return;
    gtk_stack_set_visible_child_name(GTK_STACK(area), "list");
}

}  // namespace empty_state
