/*
 * Carries the selection of a tree view over to a list that has been filled anew. selected_keys()
 * turns the selected rows into texts, and select_keys() walks the new rows and selects those whose
 * text is among them. Both depend on the caller's RowKey giving the same text for the same thing
 * before and after.
 */
#include "gui/pages/page.h"

#include <algorithm>

namespace pages {

std::vector<std::string> selected_keys(GtkWidget* view, const RowKey& key) {
    std::vector<std::string> keys;
    if (!view) return keys;
    GtkTreeModel* model = nullptr;
    GList* rows =
        gtk_tree_selection_get_selected_rows(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), &model);
    for (GList* r = rows; r; r = r->next) {
        GtkTreeIter iter;
        if (!gtk_tree_model_get_iter(model, &iter, static_cast<GtkTreePath*>(r->data))) continue;
        if (std::string k = key(model, &iter); !k.empty()) keys.push_back(std::move(k));
    }
    // The caller owns both the list and the paths in it.
    g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
    return keys;
}

void select_keys(GtkWidget* view, const std::vector<std::string>& keys, const RowKey& key) {
    if (!view || keys.empty()) return;
    GtkTreeView* tree = GTK_TREE_VIEW(view);
    GtkTreeModel* model = gtk_tree_view_get_model(tree);
    GtkTreeSelection* selection = gtk_tree_view_get_selection(tree);
    bool first = true;
    // A std::function, because the walk calls itself by name for the children of a row.
    std::function<void(GtkTreeIter*)> walk = [&](GtkTreeIter* parent) {
        GtkTreeIter iter;
        for (bool ok = gtk_tree_model_iter_children(model, &iter, parent); ok;
             ok = gtk_tree_model_iter_next(model, &iter)) {
            if (std::find(keys.begin(), keys.end(), key(model, &iter)) != keys.end()) {
                GtkTreePath* path = gtk_tree_model_get_path(model, &iter);
                // A row inside a closed category can only be selected once it shows.
                if (gtk_tree_path_get_depth(path) > 1) gtk_tree_view_expand_to_path(tree, path);
                gtk_tree_selection_select_path(selection, path);
                // Only the first match in tree order scrolls; later ones would pull the view away
                // from it.
                if (first) gtk_tree_view_scroll_to_cell(tree, path, nullptr, FALSE, 0, 0);
                first = false;
                gtk_tree_path_free(path);
            }
            if (gtk_tree_model_iter_has_child(model, &iter)) walk(&iter);
        }
    };
    walk(nullptr);
}

}  // namespace pages
