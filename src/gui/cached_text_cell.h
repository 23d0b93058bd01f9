// A text cell that keeps the laid-out texts it drew: drawing the same rows
// again (a page switch, a scroll back, the view after a keystroke) skips Pango's
// shaping and ellipsizing, which is most of what a long list's frame costs. It
// draws exactly what GtkCellRendererText draws and sizes cells as it does;
// settings it does not lay out itself (wrapping, editing, a cell background)
// are left to GtkCellRendererText.
#pragma once

#include <gtk/gtk.h>

namespace cached_text_cell {

GtkCellRenderer* create();

}  // namespace cached_text_cell
