/*
 * Scrolls a tree view to a remembered row after its content was filled in again. to_row only
 * starts a timer; each tick of restore_tick looks the row up afresh, ends if it is in view and
 * otherwise scrolls once more, because a new list may need several turns before its row heights
 * are known.
 */
#include "gui/scroll_back.h"

#include <algorithm>
#include <memory>

#include "core/gobj.h"
#include "core/logger.h"
#include "gui/ui_thread.h"

namespace scroll_back {

namespace {

constexpr guint kScrollTickMs = 30;
constexpr int kScrollMaxTries = 30;

struct Restore {
    GtkTreeView* view;
    int row;
    std::string anchor;
    int name_col;
    int tries;
};

// A null cell matches nothing. GTK hands out a copy of the text, which owned takes over; name_col
// has to be a string column.
bool row_has_anchor(GtkTreeModel* model, GtkTreeIter* iter, int name_col, const std::string& anchor) {
    gchar* text = nullptr;
    gtk_tree_model_get(model, iter, name_col, &text, -1);
    GChars owned(text);
    return text && anchor == text;
}

// Depth-first, parents before their children.
GtkTreePath* find_anchor(GtkTreeModel* model, GtkTreeIter* parent, int name_col, const std::string& anchor) {
    // The caller owns the path found; of rows with the same text the first in this order wins.
    GtkTreeIter iter;
    for (bool more = gtk_tree_model_iter_children(model, &iter, parent); more;
         more = gtk_tree_model_iter_next(model, &iter)) {
        if (row_has_anchor(model, &iter, name_col, anchor)) return gtk_tree_model_get_path(model, &iter);
        if (GtkTreePath* below = find_anchor(model, &iter, name_col, anchor)) return below;
    }
    return nullptr;
}

bool in_visible_range(GtkTreeView* view, GtkTreePath* target) {
    GtkTreePath* start = nullptr;
    GtkTreePath* end = nullptr;
    // Fails while the view has no rows laid out yet, which counts as not in view.
    if (!gtk_tree_view_get_visible_range(view, &start, &end)) return false;
    bool inside = gtk_tree_path_compare(start, target) <= 0 && gtk_tree_path_compare(target, end) <= 0;
    gtk_tree_path_free(start);
    gtk_tree_path_free(end);
    return inside;
}

// One try to bring the row into view; true to try again.
bool restore_tick(Restore* r) {
    GtkTreeModel* model = gtk_tree_view_get_model(r->view);
    if (!model) return false;
    int top_rows = gtk_tree_model_iter_n_children(model, nullptr);
    if (top_rows == 0) return false;

    GtkTreePath* target = nullptr;
    if (!r->anchor.empty() && r->name_col >= 0) target = find_anchor(model, nullptr, r->name_col, r->anchor);
    // The row number is cut to the list: 12 in a list of 5 gives the last row, 4. It must not be
    // negative, as -1 ends the index list.
    if (!target) target = gtk_tree_path_new_from_indices(std::min(r->row, top_rows - 1), -1);
    std::unique_ptr<GtkTreePath, decltype(&gtk_tree_path_free)> owned(target, &gtk_tree_path_free);

    if (in_visible_range(r->view, target)) {
        GChars where(gtk_tree_path_to_string(target));
        Log::instance().infof("Liste: Stelle %s steht (nach %d Versuchen, Anker '%s')", where.get(), r->tries,
                              r->anchor.c_str());
        return false;
    }
    // The 31st look gives up, so the tries span about 30 x 30 ms, or 0.9 seconds.
    if (++r->tries > kScrollMaxTries) {
        Log::instance().warnf("Liste: Stelle nicht erreicht (Anker '%s', Zeile %d von %d)", r->anchor.c_str(),
                              r->row, top_rows);
        return false;
    }
    // Opened and selected once only, so later tries do not undo what the user closes or selects
    // meanwhile.
    if (r->tries == 1) {
        gtk_tree_view_expand_to_path(r->view, target);
        gtk_tree_view_set_cursor(r->view, target, nullptr, FALSE);
    }
    gtk_tree_view_scroll_to_cell(r->view, target, nullptr, TRUE, 0.5f, 0.0f);
    return true;
}

}  // namespace

void to_row(GtkTreeView* view, int row, const std::string& anchor, int name_col) {
    if (!view) return;
    // The tries go with the view; a newer scroll of the same view replaces them.
    ui::tie(G_OBJECT(view), "orchard-scroll-back",
            ui::timeout(
                kScrollTickMs,
                [r = Restore{view, row, anchor, name_col, 0}]() mutable { return restore_tick(&r); },
                G_PRIORITY_DEFAULT_IDLE));
}

}  // namespace scroll_back
