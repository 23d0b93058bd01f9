// The cron page: the user's crontab with its jobs, the job form, the text editor and the
// backups. Every change is written to the crontab at once.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "core/cron.h"
#include "gui/pages/page.h"
#include "gui/ui_thread.h"

namespace pages {

class CronPage final : public Page {
  public:
    explicit CronPage(Shell& shell) : m_shell(shell) {}

    const char* name() const override { return "cron"; }
    const char* title_key() const override { return "page.cron"; }
    bool wanted() const override;
    GtkWidget* build() override;
    void forget_widgets() override;
    void start() override { reload(); }
    // Reads the crontab on a worker; the page shows that it is reading.
    void reload() override;
    void fit_columns() override;
    bool delete_key(GtkWidget* focus) override;
    void keep_place() override;
    void rebuilt() override;
    void cancel() override { m_reads.stop(); }
    bool busy() const override { return m_reads.running() > 0; }

    // What tests may reach of the page.
    class Testing {
      public:
        explicit Testing(CronPage& page) : m_page(page) {}
        std::vector<cron::Entry>& entries() { return m_page.m_entries; }
        GtkListStore* store() const { return m_page.m_store; }
        // The list the page fits and fills.
        void set_view(GtkWidget* view) { m_page.m_view = view; }
        void refill() { m_page.refill(); }

      private:
        CronPage& m_page;
    };

  private:
    void take_read(bool ok, std::vector<cron::Entry> entries, std::string error);
    void refill();
    void update_footer();
    int selected_index();
    // Writes what the page holds; says so when that failed, and reads the crontab again.
    bool save();
    void toggled(const gchar* path);
    void action_delete();
    void action_undo();
    void action_add();
    void action_edit();
    void action_edit_raw();
    void run_dialog(int index);  // the job form, for the job at index or a new one
    bool install(const std::vector<cron::Entry>& entries, std::string& error);
    std::string row_key(GtkTreeModel* model, GtkTreeIter* iter);

    Shell& m_shell;
    std::vector<cron::Entry> m_entries;
    // Why the crontab could not be read; while set, nothing on the page may change it.
    std::string m_read_error;
    // A read is on its way: what the page holds may be stale, so nothing on it may change the crontab.
    bool m_loading = false;
    ui::Jobs m_reads;  // only the newest read's answer is taken
    // The filter and the selected jobs, across a rebuild.
    std::string m_kept_filter;
    std::vector<std::string> m_kept;

    GtkWidget* m_view = nullptr;
    GtkListStore* m_store = nullptr;
    GtkWidget* m_footer = nullptr;
    GtkWidget* m_edit = nullptr;
    GtkWidget* m_delete = nullptr;
    GtkWidget* m_undo = nullptr;
    GtkWidget* m_stack = nullptr;
    GtkWidget* m_empty = nullptr;
    GtkWidget* m_area = nullptr;  // the list, or a note in its place
    GtkWidget* m_add = nullptr;
    GtkWidget* m_raw = nullptr;
    GtkWidget* m_problem = nullptr;
    GtkWidget* m_filter = nullptr;
};

}  // namespace pages

// The readable time of a crontab backup file name (crontab_2024-03-01_17-05-09.txt
// reads 2024-03-01 17:05:09).
std::string cron_backup_stamp(const std::string& path);
