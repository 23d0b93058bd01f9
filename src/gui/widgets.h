// The window's small widget kit: the message box and the confirmation every page uses, the dialog
// that hands the user a command to copy, the lock icon of list rows and its click, text columns
// and list stores declared as tables, and the constants the pages share.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace widgets {

// Between the parts of a footer or a line of a list ("12 jobs  ·  2 switched off").
inline constexpr const char* kJoin = "  \xC2\xB7  ";
// The widest a list column fitted to its content gets.
inline constexpr int kFitWidth = 420;

// A modal message with one Close button in the window's language; `body` is the secondary text
// when not empty. Runs it and destroys it. Both texts are shown as they are, never as markup.
void message(GtkWidget* parent, GtkMessageType type, const std::string& title, const std::string& body);

// A modal question with Cancel and `action_label`; true when the action was chosen. A destructive
// action is a warning whose button is marked as such; Cancel is the default unless
// `action_is_default`.
bool confirm(GtkWidget* parent, const std::string& title, const std::string& body, const char* action_label,
             bool destructive, bool action_is_default = false);

// Runs `dialog` until it answers anything but GTK_RESPONSE_APPLY, its Copy button; each Copy puts
// `text` on the clipboard and then calls `copied` (when given). Returns the last answer.
int run_copying(GtkDialog* dialog, const std::string& text, const std::function<void()>& copied = {});

// The dialog that explains why something needs a terminal and shows the commands, each on a
// line of its own behind sudo, with Copy (all of them) and Close. Without a command it has
// no Copy.
void copy_command_dialog(GtkWidget* parent, const char* explain, const std::vector<std::string>& commands);

// The lock icon at the end of a list's name column, its icon name from `model_column`.
void pack_lock_cell(GtkTreeViewColumn* column, int model_column);
// Names `lock` as the column's lock renderer for lock_hit (pack_lock_cell does this itself).
void mark_lock_cell(GtkTreeViewColumn* column, GtkCellRenderer* lock);
// A left click on the lock icon of a row of `name_col` whose `lock_column` names an icon.
bool lock_hit(GtkTreeView* view, GdkEventButton* event, GtkTreeViewColumn* name_col, int lock_column);

// A column that shows the text of one model column.
struct TextColumn {
    const char* title_key;  // translation key of the title
    int model_column;
    int sort_column = -1;      // a click on the title sorts by it; -1: no sorting
    float xalign = 0.0f;       // 1: the text stands at the end
    bool align_title = false;  // the title stands where the text does
    bool expand = false;
    bool mono = false;       // the monospace font of commands
    bool ellipsize = false;  // cut with "…" at the end when too narrow
    // > 0: the view sizes the column from its own rendering up to this width instead of
    // columns::fit_to_content (which measures in the view's font).
    int autosize_max = 0;
    // > 0: fixed sizing starting at this width, so a long list is not measured row by row
    // (the fitting sets it to the content).
    int fixed_width = 0;
    // The text renderer to use; null: GTK's own.
    GtkCellRenderer* (*make_cell)() = nullptr;
};
// Appends the column to `view` and returns it; it is fitted to its content unless autosized.
GtkTreeViewColumn* text_column(GtkTreeView* view, const TextColumn& spec);

// One column of a store. A table of them, in column order, declares a store once.
struct StoreColumn {
    int column;
    GType type;
};
// New stores with the table's columns; each entry's `column` must be its place in the table.
GtkListStore* list_store(std::initializer_list<StoreColumn> columns);
GtkTreeStore* tree_store(std::initializer_list<StoreColumn> columns);

}  // namespace widgets
