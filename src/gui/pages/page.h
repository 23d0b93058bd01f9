// A page of the window. Each page owns what it shows: its widgets, its data, its timers and its
// workers. The window keeps a list of pages and talks to them through `Page` alone; a page asks
// the window for what it needs through `Shell`. A new page is its own files and one line in the
// window's list of pages (App::make_pages).
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace pages {

// What a page may ask of the window it sits in.
class Shell {
  public:
    // The main window, the parent of the page's dialogs; null while there is none.
    virtual GtkWidget* window() const = 0;
    // Tells a page's last action on the status line while that page shows (a translation key,
    // "" for none).
    virtual void set_page_status(const std::string& page, const char* key) = 0;
    // A click on the lock icon of a row of `name_col` offers the restart as administrator; true
    // when the click was on one. `list` names the list in the log.
    virtual bool lock_clicked(GtkTreeView* view, GdkEventButton* event, GtkTreeViewColumn* name_col,
                              int lock_column, const char* list) = 0;

  protected:
    ~Shell() = default;
};

// The window asks only the pages it has (see wanted) to build, start, reload, show, fit, take
// Delete and keep their place; it asks all of them to forget their widgets and to cancel.
class Page {
  public:
    Page() = default;
    virtual ~Page() = default;
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;

    // The page's name in the window's stack ("cron") and the translation key of its title.
    virtual const char* name() const = 0;
    virtual const char* title_key() const = 0;
    // Whether the window has this page here (a sandbox has no crontab or autostart folders).
    virtual bool wanted() const { return true; }

    // Builds the page's widgets, at the start and again after a language change, and returns the
    // outermost one. What the page holds stays; rebuilt() shows it again.
    virtual GtkWidget* build() = 0;
    // The window and the page's widgets with it are gone: the page forgets them.
    virtual void forget_widgets() = 0;

    // The window is up for the first time: the page starts reading what it shows.
    virtual void start() {}
    // F5 on the page: it reads again.
    virtual void reload() = 0;
    // The page came into view.
    virtual void shown() {}
    // Fits the columns of the page's lists to their content (when it comes into view and after the
    // window was resized).
    virtual void fit_columns() {}
    // Delete was pressed with the keyboard focus on `focus`; true when the page acted on it.
    virtual bool delete_key(GtkWidget* focus) {
        (void)focus;
        return false;
    }

    // A language change builds the window anew. Before, the page keeps where the user was on it
    // (filters, selected and open rows); after, it shows what it holds in its new widgets, there.
    virtual void keep_place() {}
    virtual void rebuilt() = 0;

    // The window closes: the page's workers are asked to stop.
    virtual void cancel() {}
    // A worker of the page may still have an outside program running; the program waits a while
    // for it before it ends.
    virtual bool busy() const { return false; }
};

// A row of a list as a text that names what it shows, so a rebuilt list finds it again wherever
// it now lies; empty for rows that name nothing.
using RowKey = std::function<std::string(GtkTreeModel*, GtkTreeIter*)>;
// The keys of the selected rows of a tree view (none for a null view).
std::vector<std::string> selected_keys(GtkWidget* view, const RowKey& key);
// Selects the rows with these keys (opening closed parents), scrolled to the first.
void select_keys(GtkWidget* view, const std::vector<std::string>& keys, const RowKey& key);

}  // namespace pages
