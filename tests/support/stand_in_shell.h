// A window shell for one page on its own: it records what the page tells the status line and
// which list's lock was clicked, so a test can run a page without the whole window.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "gui/pages/page.h"
#include "gui/widgets.h"

class StandInShell final : public pages::Shell {
  public:
    GtkWidget* window() const override { return top; }
    void set_page_status(const std::string& page, const char* key) override {
        statuses.push_back(page + ":" + (key ? key : ""));
    }
    bool lock_clicked(GtkTreeView* view, GdkEventButton* event, GtkTreeViewColumn* name_col, int lock_column,
                      const char* list) override {
        bool hit = widgets::lock_hit(view, event, name_col, lock_column);
        if (hit) locks.push_back(list);
        return hit;
    }
    GtkWidget* top = nullptr;
    std::vector<std::string> statuses;
    std::vector<std::string> locks;
};
