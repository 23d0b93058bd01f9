// Bringing a row of a refilled list back into view: by the text it shows, or else by its place.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace scroll_back {

// Scrolls `view` until the row whose `name_col` shows `anchor` (or else top-level row `row`, or the
// last one) is in view, selecting it, over the next turns of the main loop while the view settles.
// The tries go with the view; a newer scroll of the same view replaces them.
void to_row(GtkTreeView* view, int row, const std::string& anchor, int name_col);

}  // namespace scroll_back
