// The keep list in the window: "Never clean this" in the context menu of a
// clean-up item, and the dialog that shows and edits the list.
#include "gui/keep_ui.h"

#include <memory>
#include <utility>
#include <vector>

#include "core/gobj.h"
#include "core/i18n.h"
#include "core/keep_list.h"
#include "core/logger.h"
#include "gui/labels.h"
#include "gui/ui_thread.h"
#include "gui/widgets.h"

namespace {

// ---- The dialog ------------------------------------------------------------------------

struct Dialog {
    // The pointers are borrowed: the widgets belong to the window and the store to its view, so
    // none may be used once edit() has destroyed the window.
    GtkWidget* window;
    GtkListStore* store;
    GtkWidget* view;
    GtkWidget* remove;
    GtkWidget* empty;
    // Set after a successful add or remove and not taken back; edit() returns it.
    bool changed = false;
};

// Rebuilds the rows from the keep list instead of patching them, so the view shows what the list
// holds after each add or remove.
void refill(Dialog& d) {
    gtk_list_store_clear(d.store);
    std::vector<std::string> kept = keep_list::paths();
    for (const auto& p : kept) {
        GtkTreeIter it;
        gtk_list_store_append(d.store, &it);
        // The store copies the string, so the row does not depend on `kept`. The last -1 ends the
        // column and value pairs.
        gtk_list_store_set(d.store, &it, 0, p.c_str(), -1);
    }
    gtk_widget_set_visible(d.empty, kept.empty());
    // Clearing the store took the selection with it; the "changed" handler in edit() enables the
    // button again once a row is selected.
    gtk_widget_set_sensitive(d.remove, FALSE);
}

void add_folder(Dialog& d) {
    GtkWidget* chooser = gtk_file_chooser_dialog_new(
        tr("keep.choose"), GTK_WINDOW(d.window), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, tr("button.cancel"),
        GTK_RESPONSE_CANCEL, tr("keep.choose_button"), GTK_RESPONSE_ACCEPT, nullptr);
    if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
        GChars folder(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser)));
        // keep_path() reports its own failure, so a refused folder just leaves `changed` as it
        // was.
        if (folder && keep_ui::keep_path(d.window, folder.get())) d.changed = true;
    }
    gtk_widget_destroy(chooser);
    // Runs after a cancel too, which merely lists the same paths again.
    refill(d);
}

void remove_selected(Dialog& d) {
    GtkTreeModel* model = nullptr;
    GtkTreeIter it;
    if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(d.view)), &model, &it))
        return;
    gchar* raw = nullptr;
    gtk_tree_model_get(model, &it, 0, &raw, -1);
    // The model hands out a newly allocated copy; GChars takes it over, so the path stays usable
    // whatever happens to the row.
    GChars path(raw);
    std::string error;
    // On failure the row stays listed and `changed` keeps its value.
    if (!keep_list::remove(path.get(), error)) {
        widgets::message(d.window, GTK_MESSAGE_ERROR, trf("keep.err_write", keep_list::file_path().c_str()),
                         error);
        return;
    }
    Log::instance().infof("Behalteliste: %s entfernt", path.get());
    d.changed = true;
    refill(d);
}

// Positive numbers, because GTK's own response ids are negative: gtk_dialog_run() can then tell
// these buttons from Close or a closed window.
enum Response { kAdd = 1, kRemove = 2 };

}  // namespace

namespace keep_ui {

bool keep_path(GtkWidget* parent, const std::string& path) {
    std::string error;
    if (keep_list::add(path, error)) {
        Log::instance().infof("Behalteliste: %s aufgenommen", path.c_str());
        return true;
    }
    widgets::message(parent, GTK_MESSAGE_ERROR, trf("keep.err_write", keep_list::file_path().c_str()), error);
    return false;
}

// Returns while the menu is still open; `chosen` runs later from the item's "activate", or not at
// all when the menu is dismissed.
void offer_keep(GtkWidget* view, GdkEventButton* event, std::function<void()> chosen) {
    GtkWidget* menu = gtk_menu_new();
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(tr("keep.menu_item"));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    using Chosen = std::function<void()>;
    // The callback has to outlive this call, so it moves to the heap. The destroy notify deletes
    // it when the handler goes with the item, whether or not it was picked.
    g_signal_connect_data(
        item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer p) { (*static_cast<Chosen*>(p))(); }),
        new Chosen(std::move(chosen)), +[](gpointer p, GClosure*) { delete static_cast<Chosen*>(p); },
        GConnectFlags(0));
    gtk_widget_show_all(menu);
    gtk_menu_attach_to_widget(GTK_MENU(menu), view, nullptr);
    // The menu goes when it closes.
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* m, gpointer) {
                         // GTK closes the menu before it activates the picked item. Destroying the
                         // menu right here would take the handler away before it ran, so the
                         // destruction is posted for later.
                         ui::post([m] { gtk_widget_destroy(GTK_WIDGET(m)); });
                     }),
                     nullptr);
    // Without a button event there is no pointer position to use, so the menu opens from the
    // centre of the view.
    if (event)
        gtk_menu_popup_at_pointer(GTK_MENU(menu), reinterpret_cast<GdkEvent*>(event));
    else
        gtk_menu_popup_at_widget(GTK_MENU(menu), view, GDK_GRAVITY_CENTER, GDK_GRAVITY_NORTH_WEST, nullptr);
}

bool edit(GtkWidget* parent) {
    keep_list::reload();  // another instance or the command line may have changed it
    Dialog d{nullptr, nullptr, nullptr, nullptr, nullptr};
    d.window = gtk_dialog_new_with_buttons(tr("keep.title"), parent ? GTK_WINDOW(parent) : nullptr,
                                           GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                           tr("keep.add"), kAdd, tr("keep.remove"), kRemove,
                                           tr("dialog.close"), GTK_RESPONSE_CLOSE, nullptr);
    gtk_window_set_default_size(GTK_WINDOW(d.window), 560, 360);
    d.remove = gtk_dialog_get_widget_for_response(GTK_DIALOG(d.window), kRemove);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    labels::set_margins(box, 16, 12, 8);
    gtk_box_pack_start(GTK_BOX(box), labels::wrapping(tr("keep.intro"), 70), FALSE, FALSE, 0);
    d.store = gtk_list_store_new(1, G_TYPE_STRING);
    d.view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(d.store));
    // The view holds its own reference; from here on d.store lives as long as the view.
    g_object_unref(d.store);
    gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(d.view), FALSE);
    gtk_tree_view_set_enable_search(GTK_TREE_VIEW(d.view), FALSE);
    GtkCellRenderer* cell = gtk_cell_renderer_text_new();
    // The list does not scroll sideways, so long paths are cut in the middle, which keeps both the
    // start and the last folder readable.
    g_object_set(cell, "ellipsize", PANGO_ELLIPSIZE_MIDDLE, nullptr);
    gtk_tree_view_append_column(GTK_TREE_VIEW(d.view),
                                gtk_tree_view_column_new_with_attributes("", cell, "text", 0, nullptr));
    atk_object_set_name(gtk_widget_get_accessible(d.view), tr("keep.list_name"));
    g_signal_connect(gtk_tree_view_get_selection(GTK_TREE_VIEW(d.view)), "changed",
                     G_CALLBACK(+[](GtkTreeSelection* s, gpointer remove) {
                         gtk_widget_set_sensitive(GTK_WIDGET(remove),
                                                  gtk_tree_selection_count_selected_rows(s) > 0);
                     }),
                     d.remove);
    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroll), GTK_SHADOW_IN);
    gtk_container_add(GTK_CONTAINER(scroll), d.view);
    gtk_box_pack_start(GTK_BOX(box), scroll, TRUE, TRUE, 0);
    d.empty = labels::wrapping(tr("keep.empty"), 70);
    gtk_box_pack_start(GTK_BOX(box), d.empty, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(d.window))), box, TRUE, TRUE, 0);
    // Must come before refill(), which hides the "empty" label when there are rows; showing
    // everything afterwards would bring it back.
    gtk_widget_show_all(box);
    refill(d);
    // gtk_dialog_run() returns on each response but leaves the window standing. Add and Remove
    // therefore go round again, while Close, Escape or closing the window end the loop.
    for (int response; (response = gtk_dialog_run(GTK_DIALOG(d.window))) == kAdd || response == kRemove;) {
        if (response == kAdd)
            add_folder(d);
        else
            remove_selected(d);
    }
    gtk_widget_destroy(d.window);
    return d.changed;
}

}  // namespace keep_ui
