// The clean-up page: what the scan found, category by category, with ticking, the keep list's
// "Never clean this" and the clean-up with its progress dialog.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/catalog.h"
#include "core/clean_model.h"
#include "gui/pages/page.h"
#include "gui/ui_thread.h"

class UsageChart;

// Model columns of the clean-up tree.
enum CleanCol {
    C_SELECTED = 0,
    C_NAME,
    C_DETAIL,
    C_SIZE_TEXT,
    C_SIZE,
    C_SAFETY,
    C_SAFETY_COLOR,
    C_DATE,
    C_GROUP,
    C_ITEM,
    C_IS_CATEGORY,
    C_INCONSISTENT,
    C_SENSITIVE,
    C_PATH,
    C_LOCK,
    C_ICON,
    C_WEIGHT,
    C_N
};

namespace pages {

struct CleanFill;

class CleanPage final : public Page {
  public:
    // What a shown scan found, for the window's header.
    struct Figures {
        std::int64_t cleanable = 0;  // bytes
        int categories = 0;
    };
    // `scanned` is told the figures each time a scan's result shows.
    CleanPage(Shell& shell, std::function<void(const Figures&)> scanned);
    ~CleanPage() override;

    const char* name() const override { return "clean"; }
    const char* title_key() const override { return "page.clean"; }
    GtkWidget* build() override;
    void forget_widgets() override;
    void start() override { scan(); }
    // Scans again; nothing while a scan is under way.
    void reload() override { scan(); }
    void fit_columns() override;
    void keep_place() override;
    void rebuilt() override;
    // A stopped scan still hands back what it found.
    void cancel() override;
    bool busy() const override { return m_scans.running() > 0; }

    // Opens or closes every category.
    void expand_all(bool open);
    // The keep list's editor; the page scans again when a path was taken off the list.
    void show_keep_list();

    // What tests may reach of the page.
    class Testing {
      public:
        explicit Testing(CleanPage& page) : m_page(page) {}
        std::vector<CleanGroup>& groups() { return m_page.m_groups; }
        GtkWidget* view() const { return m_page.m_view; }
        // The list the page fits.
        void set_view(GtkWidget* view) { m_page.m_view = view; }
        GtkTreeStore* store() const { return m_page.m_store; }
        GtkWidget* footer() const { return m_page.m_footer; }
        GtkWidget* clean_button() const { return m_page.m_clean_button; }
        GtkWidget* progress() const { return m_page.m_progress; }
        GtkWidget* notice() const { return m_page.m_notice; }
        GtkWidget* notice_label() const { return m_page.m_notice_label; }
        GtkTreeViewColumn* check_column() const { return m_page.m_check_col; }
        GtkTreeViewColumn* entry_column() const { return m_page.m_entry_col; }
        // The newest scan has not shown its result yet.
        bool scanning() const { return m_page.m_scanning; }
        // A scan's worker has not ended yet.
        bool scan_running() const { return m_page.busy(); }
        unsigned scan_generation() const { return m_page.m_scans.generation(); }
        // A scan's result is going into the tree a slice at a time.
        bool fill_pending() const { return m_page.m_fill_source.active(); }
        // The check box of the row at `path` was clicked.
        void toggled(const char* path);
        gboolean button_press(GdkEventButton* event);
        gboolean key_press(GdkEventKey* event);
        void select_safe() { m_page.action_select_safe(); }
        void clean_selected() { m_page.action_clean_selected(); }
        bool confirm_delete(const std::vector<const CleanItem*>& items, std::int64_t bytes) {
            return m_page.confirm_delete(items, bytes);
        }
        void refill() { m_page.refill(); }
        UsageChart& chart() { return *m_page.m_chart; }
        // The stack of the list and the chart.
        GtkWidget* views() const { return m_page.m_views; }

      private:
        CleanPage& m_page;
    };

  private:
    void scan();
    // The list or the disk-use chart came into view; the chart's walk starts the first time.
    void view_shown();
    // The chart asks for the row of a clean-up item: it is selected (not ticked) and scrolled to.
    void select_item(const std::string& path);
    // The scan's hand-back: the tree is filled a slice at a time between turns of the main loop;
    // until it is complete, the page shows the previous result.
    void fill_scan_result(std::vector<CleanGroup> groups, std::vector<std::vector<char>> sensitive,
                          bool leftovers_unreadable);
    // Completes a pending fill at once (before the page is built again).
    void finish_fill();
    void show_fill();
    // These groups in the tree at once, as a scan's result.
    void take_scan_result(std::vector<CleanGroup> groups, bool leftovers_unreadable);
    void scan_result_shown(bool leftovers_unreadable);
    void refill();
    void refill_keeping(const std::set<std::string>& expanded, std::vector<CleanGroup> groups);
    void show_filled(CleanFill& f, const std::set<std::string>& expanded);
    std::set<std::string> expanded_ids() const;
    void sync_category_ticks();
    void update_notice();
    void update_footer();

    GtkWidget* build_notice();
    // The tree of what the scan found, in its scroller: the page's view of the result, between
    // the notice and the footer.
    GtkWidget* build_tree();
    // The list and the chart in a stack (m_views).
    GtkWidget* build_views();
    GtkWidget* build_footer();
    void add_columns();

    void apply_toggle(const std::vector<GtkTreeIter>& rows, bool on);
    void toggled(const char* path);
    gboolean button_press(GtkTreeView* view, GdkEventButton* event);
    gboolean key_press(GtkTreeView* view, GdkEventKey* event);
    // A right click or the menu key on an item offers "Never clean this".
    void popup_keep_menu(GtkTreeView* view, GdkEventButton* event);
    // Takes kept items off the page at once.
    void drop_kept_items();
    void action_select_safe();
    void action_clean_selected();
    bool confirm_delete(const std::vector<const CleanItem*>& items, std::int64_t bytes);
    std::string row_key(GtkTreeModel* model, GtkTreeIter* iter) const;
    RowKey key();

    Shell& m_shell;
    std::function<void(const Figures&)> m_scanned;

    std::vector<CleanGroup> m_groups;  // what the tree's rows point into
    bool m_scanning = false;
    bool m_leftovers_unreadable = false;
    std::vector<catalog::Skipped> m_skipped;  // categories the last scan could not read
    // Each scan is a job: a newer one drops what an older one hands back.
    ui::Jobs m_scans;
    std::shared_ptr<CleanFill> m_fill;  // filled by the idle m_fill_source
    ui::Source m_fill_source;
    // Across a rebuild: the selected rows and the open categories.
    std::vector<std::string> m_kept_selected, m_kept_open;

    std::unique_ptr<UsageChart> m_chart;
    bool m_chart_started = false;
    std::string m_shown_view = "list";  // of m_views, across a rebuild
    GtkWidget* m_views = nullptr;
    GtkWidget* m_view = nullptr;
    GtkTreeViewColumn* m_check_col = nullptr;
    GtkTreeViewColumn* m_entry_col = nullptr;
    GtkTreeStore* m_store = nullptr;
    GtkWidget* m_footer = nullptr;
    GtkWidget* m_clean_button = nullptr;
    GtkWidget* m_progress = nullptr;
    GtkWidget* m_notice = nullptr;
    GtkWidget* m_notice_label = nullptr;
};

}  // namespace pages
