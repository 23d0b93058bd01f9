// The one GUI controller: the main window with its menus, page stack and status
// line, the list of pages (gui/pages/) and the services the pages share, and the
// packages page, which is still part of it. Its methods are spread over app.cpp,
// app_actions.cpp and app_pages.cpp.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/packages/packages.h"
#include "core/window_manager.h"
#include "gui/header.h"
#include "gui/pages/page.h"
#include "gui/ui_thread.h"

struct PackageFill;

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
    void cancel_all();  // every scan and check, when the window closes

    // Services for the pages (app_actions.cpp).
    void show_privileged_command(const std::string& command, const char* explain_key);
    // Several commands, each on a line of its own; Copy copies all of them.
    void show_privileged_commands(const std::vector<std::string>& commands, const char* explain_key);

    // Packages page (app_actions.cpp).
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
    // Gathers what the filter and the sort read of a filled store's rows, ahead of showing it.
    void prepare_package_store(GtkListStore* store);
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

    std::shared_ptr<PackageFill> m_pkg_fill;  // filled by the idle m_pkg_fill_source
    ui::Source m_pkg_fill_source;
    HeaderStats m_stats;  // what the header shows; the pages' figures go here

    // Each scan has jobs of its own: stopping or restarting one never cuts another short.
    ui::Jobs m_pkg_jobs;  // the newest package scan and its icons

    // For the page still part of App, kept across a language change: a row as a text that names
    // what it shows (empty for rows that name nothing).
    std::string package_row_key(GtkTreeModel* model, GtkTreeIter* iter);

  private:
    void make_pages();  // app_pages.cpp
    void forget_page_widgets();
};
