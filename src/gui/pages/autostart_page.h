// The autostart page: the session's autostart entries and scripts, with switching them on and
// off, adding, editing and deleting.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "core/autostart.h"
#include "gui/pages/page.h"
#include "gui/ui_thread.h"

namespace pages {

class AutostartPage final : public Page {
  public:
    explicit AutostartPage(Shell& shell) : m_shell(shell) {}

    const char* name() const override { return "autostart"; }
    const char* title_key() const override { return "page.autostart"; }
    bool wanted() const override;
    GtkWidget* build() override;
    void forget_widgets() override;
    void start() override { reload(); }
    // Reads the folders on a worker; the page shows that it is reading.
    void reload() override;
    void fit_columns() override;
    bool delete_key(GtkWidget* focus) override;
    void keep_place() override;
    void rebuilt() override;

    // What tests may reach of the page.
    class Testing {
      public:
        explicit Testing(AutostartPage& page) : m_page(page) {}
        std::vector<autostart::Entry>& entries() { return m_page.m_entries; }
        void refill() { m_page.refill(); }

      private:
        AutostartPage& m_page;
    };

  private:
    void take_read(std::vector<autostart::Entry> entries);
    void refill();
    void update_footer();
    int selected_index();
    void toggled(const gchar* path);
    void action_delete();
    void action_add();
    void action_edit();
    std::string row_key(GtkTreeModel* model, GtkTreeIter* iter);

    Shell& m_shell;
    std::vector<autostart::Entry> m_entries;
    bool m_loading = false;
    ui::Jobs m_reads;                 // only the newest read's answer is taken
    std::vector<std::string> m_kept;  // the selected entries, across a rebuild

    GtkWidget* m_view = nullptr;
    GtkListStore* m_store = nullptr;
    GtkWidget* m_footer = nullptr;
    GtkWidget* m_delete = nullptr;
    GtkWidget* m_edit = nullptr;
    GtkWidget* m_area = nullptr;
};

}  // namespace pages
