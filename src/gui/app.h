// The one GUI controller: the main window with its menus, page stack and status
// line, the list of pages (gui/pages/) and the services the pages share. Its
// methods are spread over app.cpp, app_actions.cpp and app_pages.cpp.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/window_manager.h"
#include "gui/header.h"
#include "gui/pages/page.h"
#include "gui/ui_thread.h"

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
    void apply_theme();
    void set_theme(const std::string& mode);
    void set_language(const std::string& code);
    void remember_geometry();
    static void on_window_size_allocate(GtkWidget* widget, GdkRectangle* allocation, App* app);
    static gboolean on_window_key(GtkWidget* widget, GdkEventKey* event, App* app);
    void reload_visible_page();
    // The status line tells each page's last action (a translation key, "" for none) while that
    // page shows; another page's comes up with it.
    void set_page_status(const std::string& page, const char* key) override;
    GtkWidget* window() const override { return m_window; }
    void fit_visible_columns(const std::string& page_name);
    void cancel_all();  // every scan and check, when the window closes

    // Services for the pages (app_actions.cpp).
    void show_privileged_command(const std::string& command, const char* explain_key);
    // Several commands, each on a line of its own; Copy copies all of them.
    void show_privileged_commands(const std::vector<std::string>& commands, const char* explain_key);

    // Information dialogs and the restart as administrator (app_actions.cpp).
    void action_about();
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

    bool lock_clicked(GtkTreeView* view, GdkEventButton* event, GtkTreeViewColumn* name_col, int lock_column,
                      const char* list) override {
        return lock_click(view, event, this, name_col, lock_column, list);
    }

    int m_last_fit_width = 0;
    ui::Source m_fit_timer;
    GtkWidget* m_window = nullptr;
    GtkWidget* m_stack = nullptr;
    GtkWidget* m_status = nullptr;

    HeaderStats m_stats;  // what the header shows; the pages' figures go here

  private:
    GtkWidget* build_menubar();
    static gboolean on_window_configure(GtkWidget* widget, GdkEventConfigure* event, App* app);
    void show_page_status();
    std::map<std::string, std::string> m_page_status;
    void action_shortcuts();
    void action_licenses(GtkWidget* parent);
    // A click on a row's lock icon offers the restart as administrator (app_actions.cpp).
    // `list` names the list in the log.
    static gboolean lock_click(GtkTreeView* view, GdkEventButton* event, App* app,
                               GtkTreeViewColumn* name_col, int lock_column, const char* list);
    WindowGeometry m_normal;  // the window's size and place when neither maximised nor full screen
    GtkWidget* m_header = nullptr;
    void make_pages();  // app_pages.cpp
    void forget_page_widgets();
};
