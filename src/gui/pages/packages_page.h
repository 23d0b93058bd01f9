// The packages page: the installed packages of every source with search and filters, and the
// uninstall with its check, its progress dialog and the offer of what the removal left unneeded.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/packages/packages.h"
#include "gui/pages/page.h"
#include "gui/ui_thread.h"

// The columns of the page's list store and the entries of its show selector.
enum PkgCol {
    P_NAME = 0,
    P_VERSION,
    P_SIZE_TEXT,
    P_SIZE,
    P_INST_TEXT,
    P_INST,
    P_USED_TEXT,
    P_USED,
    P_SOURCE,
    P_SUMMARY,
    P_INDEX,
    P_ESSENTIAL,
    P_MANUAL,
    P_IS_APP,
    P_ICON,
    P_PIXBUF,
    P_LOCK,
    P_N
};
enum class PkgShow : int { Apps = 0, System = 1, All = 2 };

namespace pages {

struct PackageFill;

class PackagesPage final : public Page {
  public:
    // What a shown list holds, for the window's header.
    struct Figures {
        int packages = 0;
        bool readable = false;  // the list could be read (or is not empty)
        int unused = -1;        // not used for over a year; -1 where use is not recorded
    };
    // `listed` is told the figures each time a scan's list shows.
    PackagesPage(Shell& shell, std::function<void(const Figures&)> listed)
        : m_shell(shell), m_listed(std::move(listed)) {}
    ~PackagesPage() override;

    const char* name() const override { return "packages"; }
    const char* title_key() const override { return "page.packages"; }
    GtkWidget* build() override;
    void forget_widgets() override;
    void start() override { scan(); }
    void reload() override { scan(); }
    void fit_columns() override;
    void keep_place() override;
    void rebuilt() override;
    // A stopped scan's list may be partial: it never stands for the newest.
    void cancel() override { m_jobs.drop(); }
    bool busy() const override { return m_jobs.running() > 0; }

    // The newest list shown (the updates page reads it for installed versions and dates).
    const std::vector<PackageInfo>& packages() const { return m_packages; }

    // What tests may reach of the page.
    class Testing {
      public:
        explicit Testing(PackagesPage& page) : m_page(page) {}
        std::vector<PackageInfo>& packages() { return m_page.m_packages; }
        GtkWidget*& view() { return m_page.m_view; }
        GtkListStore* store() const { return m_page.m_store; }
        GtkTreeModel* filter() const { return m_page.m_filter; }
        GtkTreeModel* sorted() const { return m_page.m_sorted; }
        GtkWidget* search() const { return m_page.m_search; }
        GtkWidget* footer() const { return m_page.m_footer; }
        GtkWidget* button() const { return m_page.m_button; }
        GtkWidget* only_manual() const { return m_page.m_only_manual; }
        GtkWidget* show() const { return m_page.m_show; }
        GtkTreeViewColumn* name_column() const { return m_page.m_name_col; }
        // The newest scan has not handed back yet.
        bool& loading() { return m_page.m_loading; }
        ui::Jobs& jobs() { return m_page.m_jobs; }
        void scan() { m_page.scan(); }
        // The scan's list is going into a new store a slice at a time.
        bool fill_pending() const { return m_page.fill_pending(); }
        void refill() { m_page.refill(); }
        void update_footer() { m_page.update_footer(); }
        void remove_selected() { m_page.remove_selected(); }
        gboolean button_press(GdkEventButton* event) { return m_page.button_press(event); }

      private:
        PackagesPage& m_page;
    };

  private:
    void scan();
    // The scan's hand-back fills a new store a slice at a time, as the clean-up tree's; a refill
    // meanwhile takes the new list at once.
    bool fill_pending() const;
    void fill_list(std::vector<PackageInfo> packages);
    void take_records(PackageFill& f);
    void show_rows(GtkListStore* store);
    void refill();
    void publish_figures();
    void update_footer();
    // The note in place of the list when the search or the filters leave no row.
    void update_note(int visible, int total);
    void apply_controls(const std::vector<PackageInfo>& packages);
    void filter_changed();

    GtkWidget* build_top_bar();
    GtkWidget* build_footer();
    gboolean button_press(GdkEventButton* event);
    // An empty store of the page's columns; new filter and sort models over a store (which the
    // caller keeps its reference to) put under the view, keeping the sort order the view had.
    static GtkListStore* new_store();
    void show_store(GtkListStore* store);
    // Gathers what the filter and the sort read of a filled store's rows, ahead of showing it.
    void prepare_store(GtkListStore* store);

    void remove_selected();
    // `along`, when given, receives what the removal would take besides pkgs.
    bool confirm_remove(const std::vector<PackageInfo>& pkgs, std::vector<PackageInfo>* along = nullptr);
    // Removes confirmed packages behind the progress dialog and shows the result; returns what
    // the user then chose to remove as well (what the removal left unneeded), else nothing.
    std::vector<PackageInfo> run_removal(const std::vector<PackageInfo>& pkgs,
                                         const std::vector<PackageInfo>& along, int& removed);
    // A row as a text that names what it shows (empty for rows that name nothing).
    std::string row_key(GtkTreeModel* model, GtkTreeIter* iter);
    RowKey key();

    Shell& m_shell;
    std::function<void(const Figures&)> m_listed;

    std::vector<PackageInfo> m_packages;  // what the rows' P_INDEX points into
    bool m_loading = false;               // the newest package scan has not handed back yet
    // The newest package scan and its icons.
    ui::Jobs m_jobs;
    std::shared_ptr<PackageFill> m_fill;  // filled by the idle m_fill_source
    ui::Source m_fill_source;
    // The row to scroll back to after an uninstall.
    int m_restore_row = -1;
    std::string m_restore_name;
    // Across a rebuild: the filters and the selected rows.
    std::string m_kept_search;
    int m_kept_show = -1;
    bool m_kept_only_manual = true;
    std::vector<std::string> m_kept_selected;

    GtkWidget* m_view = nullptr;
    GtkListStore* m_store = nullptr;
    GtkTreeModel* m_filter = nullptr;
    GtkTreeModel* m_sorted = nullptr;
    GtkTreeViewColumn* m_name_col = nullptr;
    GtkWidget* m_search = nullptr;
    GtkWidget* m_footer = nullptr;
    GtkWidget* m_button = nullptr;
    GtkWidget* m_only_manual = nullptr;
    GtkWidget* m_show = nullptr;
    GtkWidget* m_area = nullptr;
};

}  // namespace pages
