// Fitting tree-view columns to their content.
#pragma once

#include <gtk/gtk.h>

namespace columns {

// Marks the column as a text column to be fitted, measuring model_column.
void remember_text_column(GtkTreeViewColumn* column, int model_column);
// Gives every fitted column the width of its widest text (title included) plus
// room for padding, at most max_width; expanding columns get a fixed 180 px.
void fit_to_content(GtkTreeView* view, int max_width);

}  // namespace columns
