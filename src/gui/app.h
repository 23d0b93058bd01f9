// The one GUI controller: the main window with its menus, page stack and status
// line, the list of pages (gui/pages/) and the services the pages share, and the
// clean-up and packages pages, which are still part of it. Its methods are spread
// over app.cpp, app_actions.cpp and app_pages.cpp.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/catalog.h"
#include "core/clean_model.h"
#include "core/packages/packages.h"
#include "core/window_manager.h"
#include "gui/header.h"
#include "gui/pages/page.h"
#include "gui/ui_thread.h"

struct CleanFill;
struct PackageFill;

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

// Packages page: the columns of its list store and the entries of its show selector.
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

struct ThemeOpt {
    const char* key;   // translation key of the label
    const char* mode;  // value stored in the setting "theme"
};
inline constexpr ThemeOpt kThemes[] = {
    {"theme.auto", "auto"},
    {"theme.light", "light"},
    {"theme.dark", "dark"},
};

class App : public pages::Shell {
  public:
    App();
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // The whole life of the GUI; returns 0.
    int run(int argc, char** argv);

    // Window and pages (app.cpp).
    void build_window();
    GtkWidget* build_menubar();
    GtkWidget* build_clean_page();
    GtkWidget* build_packages_page();
    void apply_theme();
    void set_theme(const std::string& mode);
    void set_language(const std::string& code);
    void remember_geometry();
    static gboolean on_window_configure(GtkWidget* widget, GdkEventConfigure* event, App* app);
    static void on_window_size_allocate(GtkWidget* widget, GdkRectangle* allocation, App* app);
    static gboolean on_window_key(GtkWidget* widget, GdkEventKey* event, App* app);
    void reload_visible_page();
    // The status line tells each page's last action (a translation key, "" for none) while that
    // page shows; another page's comes up with it.
    void set_page_status(const std::string& page, const char* key) override;
    GtkWidget* window() const override { return m_window; }
    void show_page_status();
    std::map<std::string, std::string> m_page_status;
    void action_shortcuts();
    void fit_visible_columns(const std::string& page_name);
    void cancel_scan();  // the clean-up scan only
    void cancel_all();   // every scan and check, when the window closes

    // Services for the pages (app_actions.cpp).
    void show_privileged_command(const std::string& command, const char* explain_key);
    // Several commands, each on a line of its own; Copy copies all of them.
    void show_privileged_commands(const std::vector<std::string>& commands, const char* explain_key);

    // Clean-up and packages pages (app_actions.cpp).
    void start_scan();
    void refill_clean_view();
    // The scan's hand-back: the tree is filled a slice at a time between turns
    // of the main loop; until it is complete, the page shows the previous result.
    void fill_scan_result(std::vector<CleanGroup> groups, std::vector<std::vector<char>> sensitive,
                          bool leftovers_unreadable);
    bool clean_fill_pending() const;
    // Completes a pending fill at once (before the window is built again).
    void finish_clean_fill();
    static GtkTreeStore* new_clean_store();
    void update_clean_footer();
    void start_package_scan();
    // The package scan's hand-back fills a new store a slice at a time, as the
    // clean-up tree's; a refill meanwhile takes the new list at once.
    bool package_fill_pending() const;
    void refill_package_view();
    void update_package_footer();

    // Packages page and the uninstall flow (app.cpp, app_actions.cpp).
    static gboolean on_pkg_button_press(GtkWidget* widget, GdkEventButton* event, App* app);
    // An empty store of the page's columns; new filter and sort models over a
    // store (which the caller keeps its reference to) put under the view,
    // keeping the sort order the view had.
    static GtkListStore* new_package_store();
    void show_package_store(GtkListStore* store);
    void action_remove_selected_packages();
    // `along`, when given, receives what the removal would take besides pkgs.
    bool confirm_remove_packages(const std::vector<PackageInfo>& pkgs,
                                 std::vector<PackageInfo>* along = nullptr);
    // Removes confirmed packages behind the progress dialog and shows the result; returns what
    // the user then chose to remove as well (what the removal left unneeded), else nothing.
    std::vector<PackageInfo> run_removal(const std::vector<PackageInfo>& pkgs,
                                         const std::vector<PackageInfo>& along, int& removed);
    std::vector<PackageInfo> m_packages;

    // Information dialogs and the restart as administrator (app_actions.cpp).
    void action_about();
    void action_licenses(GtkWidget* parent);
    void action_limitations();
    void show_permission_notice(bool at_startup);
    void show_first_run_notice();
    void action_restart_as_root();

    // The pages, in the order the window shows them (app_pages.cpp).
    std::vector<std::unique_ptr<pages::Page>> m_pages;
    // The page of this type, or null.
    template <class P>
    P* page() const {
        for (const auto& p : m_pages)
            if (auto* found = dynamic_cast<P*>(p.get())) return found;
        return nullptr;
    }
    // The page of this name, or null.
    pages::Page* page_named(const std::string& name) const;

    // A click on a row's lock icon offers the restart as administrator (app_actions.cpp).
    // `list` names the list in the log.
    static gboolean lock_click(GtkTreeView* view, GdkEventButton* event, App* app,
                               GtkTreeViewColumn* name_col, int lock_column, const char* list);
    bool lock_clicked(GtkTreeView* view, GdkEventButton* event, GtkTreeViewColumn* name_col, int lock_column,
                      const char* list) override {
        return lock_click(view, event, this, name_col, lock_column, list);
    }

    GtkTreeViewColumn* m_pkg_name_col = nullptr;
    int m_pkg_restore_row = -1;
    std::string m_pkg_restore_name;
    WindowGeometry m_normal;  // the window's size and place when neither maximised nor full screen
    int m_last_fit_width = 0;
    ui::Source m_fit_timer;
    GtkWidget* m_window = nullptr;
    GtkWidget* m_stack = nullptr;
    GtkWidget* m_status = nullptr;
    GtkWidget* m_header = nullptr;

    GtkWidget* m_clean_view = nullptr;
    GtkTreeViewColumn* m_clean_check_col = nullptr;
    GtkTreeViewColumn* m_clean_entry_col = nullptr;
    GtkTreeStore* m_clean_store = nullptr;
    GtkWidget* m_clean_footer = nullptr;
    GtkWidget* m_clean_button = nullptr;
    GtkWidget* m_clean_progress = nullptr;
    GtkWidget* m_clean_notice = nullptr;
    GtkWidget* m_clean_notice_label = nullptr;

    GtkWidget* m_pkg_view = nullptr;
    GtkListStore* m_pkg_store = nullptr;
    GtkTreeModel* m_pkg_filter = nullptr;
    GtkTreeModel* m_pkg_sorted = nullptr;
    GtkWidget* m_pkg_search = nullptr;
    GtkWidget* m_pkg_footer = nullptr;
    GtkWidget* m_pkg_button = nullptr;
    GtkWidget* m_pkg_only_manual = nullptr;
    GtkWidget* m_pkg_show = nullptr;
    GtkWidget* m_pkg_area = nullptr;
    // The note in place of the list when the search or the filters leave no row.
    void update_package_note(int visible, int total);
    bool m_pkg_loading = false;  // the newest package scan has not handed back yet

    // Clean-up page and action (app_actions.cpp), header figures.
    void take_scan_result(std::vector<CleanGroup> groups, bool leftovers_unreadable);
    void show_clean_fill();
    void scan_result_shown(bool leftovers_unreadable);
    std::shared_ptr<CleanFill> m_clean_fill;  // filled by the idle m_clean_fill_source
    ui::Source m_clean_fill_source;
    std::shared_ptr<PackageFill> m_pkg_fill;  // filled by the idle m_pkg_fill_source
    ui::Source m_pkg_fill_source;
    void apply_clean_toggle(const std::vector<GtkTreeIter>& rows, bool on);
    static void on_clean_toggled(GtkCellRendererToggle* renderer, gchar* path, App* app);
    static gboolean on_clean_button_press(GtkWidget* view, GdkEventButton* event, App* app);
    static gboolean on_clean_key_press(GtkWidget* view, GdkEventKey* event, App* app);
    void action_select_safe();
    void action_clean_selected();
    bool confirm_delete(const std::vector<const CleanItem*>& items, std::int64_t bytes);
    HeaderStats m_stats;
    std::vector<CleanGroup> m_groups;

    // Each scan has jobs of its own: stopping or restarting one never cuts another short.
    ui::Jobs m_clean_jobs;
    ui::Jobs m_pkg_jobs;  // the newest package scan and its icons
    // The clean-up scan's worker has not ended yet.
    bool scan_running() const { return m_clean_jobs.running() > 0; }
    bool m_scanning = false;
    bool m_leftovers_unreadable = false;
    std::vector<catalog::Skipped> m_skipped;  // categories the last scan could not read

    // For the pages still part of App, kept across a language change: a row as a text that names
    // what it shows (empty for rows that name nothing).
    std::string clean_row_key(GtkTreeModel* model, GtkTreeIter* iter);
    std::string package_row_key(GtkTreeModel* model, GtkTreeIter* iter);

  private:
    void make_pages();  // app_pages.cpp
    void forget_page_widgets();
};
