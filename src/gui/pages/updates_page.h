// The updates page: the available updates of the system, snaps and Flatpaks, checked the first
// time the page shows, ticked per update or per group, and installed together.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "core/packages/packages.h"
#include "core/packages/updates.h"
#include "gui/pages/page.h"

namespace pages {

class UpdatesPage final : public Page {
  public:
    // `packages` is the packages page's list, read for the installed version and dates of each
    // update.
    UpdatesPage(Shell& shell, const std::vector<PackageInfo>& packages)
        : m_shell(shell), m_packages(packages) {}

    const char* name() const override { return "updates"; }
    const char* title_key() const override { return "page.updates"; }
    GtkWidget* build() override;
    void forget_widgets() override;
    // Checks again, in a progress dialog that can stop the check.
    void reload() override { start_check(); }
    // The first showing checks once.
    void shown() override;
    void fit_columns() override;
    void keep_place() override;
    void rebuilt() override;
    void cancel() override;

    // What tests may reach of the page.
    class Testing {
      public:
        explicit Testing(UpdatesPage& page) : m_page(page) {}
        std::vector<updates::Update>& updates() { return m_page.m_updates; }
        bool& checked() { return m_page.m_checked; }
        bool& answered() { return m_page.m_answered; }
        std::string& error() { return m_page.m_error; }
        GtkWidget* view() const { return m_page.m_view; }
        GtkTreeStore* store() const { return m_page.m_store; }
        GtkWidget* footer() const { return m_page.m_footer; }
        GtkWidget* check_button() const { return m_page.m_check; }
        GtkWidget* install_button() const { return m_page.m_install; }
        // A click on the tick of the row at `path` ("1:0").
        void toggle(const char* path) { m_page.toggled(path); }
        gboolean key_press(GdkEventKey* event) { return m_page.key_press(event); }
        // The answer of a check, as if a check had just ended with it.
        void take_result(updates::Result result) { m_page.take_result(std::move(result)); }

      private:
        UpdatesPage& m_page;
    };

  private:
    void start_check();
    void take_result(updates::Result result);
    void refill();
    void update_footer();
    void toggled(const gchar* path);
    gboolean key_press(GdkEventKey* event);
    void action_install();
    void remember_scroll_position();
    std::string row_key(GtkTreeModel* model, GtkTreeIter* iter);
    // The updates the user unticked, and unticking them again in a refilled list.
    std::vector<std::string> unticked_keys();
    void untick(const std::vector<std::string>& keys);

    Shell& m_shell;
    const std::vector<PackageInfo>& m_packages;
    std::vector<updates::Update> m_updates;
    bool m_checking = false;
    bool m_checked = false;
    bool m_cancelled = false;  // the last check was stopped before its end
    bool m_answered = false;
    std::string m_error;
    std::atomic<std::atomic<bool>*> m_cancel{nullptr};  // the running check's dialog flag
    // Where the list was before an install refilled it.
    int m_restore_row = -1;
    std::string m_restore_name;
    // The selected and the unticked updates, across a rebuild.
    std::vector<std::string> m_kept, m_kept_unticked;

    GtkWidget* m_view = nullptr;
    GtkTreeStore* m_store = nullptr;
    GtkTreeViewColumn* m_name_col = nullptr;
    GtkWidget* m_footer = nullptr;
    GtkWidget* m_check = nullptr;
    GtkWidget* m_install = nullptr;
};

}  // namespace pages
