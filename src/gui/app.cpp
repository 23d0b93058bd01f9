/*
 * Builds the main GTK window, runs the program's main loop and handles what belongs to no single
 * page: menus, keys, theme, language, window geometry and the status line. App::run loads the
 * settings and language before build_window, because the texts are translated while the widgets
 * are made. The page objects in m_pages outlive the window: a language change destroys it and
 * builds another around the same pages. The menu, key and window callbacks receive a raw App
 * pointer, so the App must outlive the window. Leaving the main loop cancels the pages' work and
 * waits a limited time for it.
 */
#include "gui/app.h"

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/build_info.h"
#include "core/elevate.h"
#include "core/environment.h"
#include "core/gobj.h"
#include "core/i18n.h"
#include "core/logger.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/strutil.h"
#include "core/window_manager.h"
#include "gui/desktop_theme.h"
#include "gui/gap_probe.h"
#include "gui/labels.h"
#include "gui/pages/clean_page.h"
#include "gui/ui_thread.h"
#include "gui/widgets.h"

namespace {

// Small enough for a 1024 x 600 netbook screen with a panel.
constexpr int kMinWidth = 800;
constexpr int kMinHeight = 560;
constexpr int kDefaultWidth = 1100;
constexpr int kDefaultHeight = 720;
using widgets::kFitWidth;
// A width must differ by at least this many pixels from the last fitted width before columns are
// fitted again, which keeps a drag from refitting at every pixel.
constexpr int kRefitStep = 60;
constexpr guint kRefitDelayMs = 250;
constexpr int kLanguageRows = 11;
constexpr int kQuitWaitMs = 3000;

constexpr const char* kStyleSheet =
    ".dim-text { opacity: 0.65; }.card-plain { border-radius: 6px; }.card-good  { border-radius: 6px; "
    "border: "
    "2px solid #2E7D32; }";

// The handler is passed for its type only: the callback makes a fresh F when the item is
// activated. F must therefore be a lambda without captures, and what it needs has to come through
// the App pointer.
template <class F>
void on_activate(GtkWidget* item, App* app, F) {
    g_signal_connect(item, "activate",
                     G_CALLBACK(+[](GtkMenuItem*, gpointer self) { F{}(static_cast<App*>(self)); }), app);
}

// Returns the empty submenu, not the item shown in the bar, so the result can go straight to
// add_item or serve as the parent of a nested menu, as the theme and language menus do.
GtkWidget* add_menu(GtkWidget* bar, const char* key) {
    GtkWidget* top = gtk_menu_item_new_with_mnemonic(tr(key));
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    return menu;
}

GtkWidget* add_item(GtkWidget* menu, const char* key) {
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(tr(key));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    return item;
}

void add_separator(GtkWidget* menu) {
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
}

void add_theme_menu(GtkWidget* view_menu, App* app) {
    GtkWidget* submenu = add_menu(view_menu, "menu.theme");
    const std::string& current = SettingsStore::instance().get().theme;
    GSList* group = nullptr;
    // Passing the group on from item to item makes the radio items exclude each other. The stored
    // choice is set on each item before its own handler is connected, so building the menu does
    // not count as choosing a theme.
    for (const ThemeOpt& opt : kThemes) {
        GtkWidget* item = gtk_radio_menu_item_new_with_label(group, tr(opt.key));
        group = gtk_radio_menu_item_get_group(GTK_RADIO_MENU_ITEM(item));
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), current == opt.mode);
        // Only the pointer is stored, with no copy and no free function, so the mode string has to
        // live at least as long as the menu item.
        g_object_set_data(G_OBJECT(item), "mode", const_cast<char*>(opt.mode));
        g_signal_connect(item, "toggled", G_CALLBACK(+[](GtkCheckMenuItem* it, gpointer self) {
                             // A choice emits "toggled" twice, once for the item that loses the
                             // mark and once for the one that gains it. Only the second may set
                             // the theme; the first can also arrive while the menu is still being
                             // filled.
                             if (!gtk_check_menu_item_get_active(it)) return;
                             auto* mode = static_cast<const char*>(g_object_get_data(G_OBJECT(it), "mode"));
                             static_cast<App*>(self)->set_theme(mode);
                         }),
                         app);
        gtk_menu_shell_append(GTK_MENU_SHELL(submenu), item);
    }
}

// The window (and this menu with it) is rebuilt for the new language, so the
// change runs once the menu has finished handling the click.
void on_language_toggled(GtkCheckMenuItem* item, gpointer self) {
    if (!gtk_check_menu_item_get_active(item)) return;
    // Copied into a string because the item owns the stored code and is destroyed with the old
    // window, while the posted call still needs it.
    std::string code = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "code"));
    ui::post([app = static_cast<App*>(self), code] { app->set_language(code); });
}

// The group is passed by pointer and updated here, so the caller can add items one after another
// and they all stay in one radio group.
GtkWidget* language_item(GSList** group, const char* label, const std::string& code, App* app) {
    GtkWidget* item = gtk_radio_menu_item_new_with_label(*group, label);
    *group = gtk_radio_menu_item_get_group(GTK_RADIO_MENU_ITEM(item));
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item),
                                   SettingsStore::instance().get().language == code);
    // The item gets its own copy of the code, freed with it, because the list the code comes from
    // is local to add_language_menu and gone when the user clicks.
    g_object_set_data_full(G_OBJECT(item), "code", g_strdup(code.c_str()), g_free);
    g_signal_connect(item, "toggled", G_CALLBACK(on_language_toggled), app);
    return item;
}

// "Follow system", a separator, then the languages in columns of eleven.
void add_language_menu(GtkWidget* view_menu, App* app) {
    GtkWidget* submenu = add_menu(view_menu, "menu.language");
    std::vector<LanguageInfo> languages = I18n::instance().available();
    // Division rounded up: 22 languages give (22 + 10) / 11 = 2 columns, 23 give 3. An empty list
    // gives 0, which is raised to 1 because the two full-width rows must span at least one column.
    guint columns = static_cast<guint>((languages.size() + kLanguageRows - 1) / kLanguageRows);
    if (columns == 0) columns = 1;
    GSList* group = nullptr;
    GtkMenu* menu = GTK_MENU(submenu);
    gtk_menu_attach(menu, language_item(&group, tr("language.auto"), "auto", app), 0, columns, 0, 1);
    gtk_menu_attach(menu, gtk_separator_menu_item_new(), 0, columns, 1, 2);
    for (std::size_t i = 0; i < languages.size(); ++i) {
        guint col = static_cast<guint>(i / kLanguageRows);
        // Rows 0 and 1 hold the automatic entry and the separator, hence the 2. Index 13 lands in
        // column 13 / 11 = 1 and row 13 % 11 + 2 = 4.
        guint row = static_cast<guint>(i % kLanguageRows + 2);
        GtkWidget* item = language_item(&group, languages[i].native_name.c_str(), languages[i].code, app);
        gtk_menu_attach(menu, item, col, col + 1, row, row + 1);
    }
}

std::string window_title() {
    std::string title = build_info::PRODUCT;
    if (elevate::running_as_root()) title += std::string(" (") + tr("root.running_as_root") + ")";
    return title;
}

// The work area of the monitor at (x, y), or of the primary one.
WorkArea work_area_at(GtkWindow* window, bool at_point, int x, int y) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkMonitor* monitor = at_point ? gdk_display_get_monitor_at_point(display, x, y) : nullptr;
    // A display need not have a primary monitor, so the first one in the list stands in for it.
    // With no monitor at all the caller gets a default WorkArea.
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return {};
    GdkRectangle r{};
    gdk_monitor_get_workarea(monitor, &r);
    return {r.x, r.y, r.width, r.height};
}

// Sizes the new window from the stored geometry; returns its size and place when not maximised.
WindowGeometry apply_geometry(GtkWindow* window) {
    GdkGeometry hints{};
    hints.min_width = kMinWidth;
    hints.min_height = kMinHeight;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    // Neither the default nor a size stored on a larger screen may reach past the work area.
    GdkRectangle area{0, 0, 1 << 15, 1 << 15};
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
    if (monitor) gdk_monitor_get_workarea(monitor, &area);
    // The minimum is applied last and wins over the room: 1100 wanted on a 1024 wide area gives
    // 1024, but on a 700 wide area it gives 800. With no monitor found, the area of 32768 by 32768
    // sets no practical limit.
    auto fit = [](int want, int room, int least) { return std::max(least, std::min(want, room)); };
    WindowGeometry g = WindowManager::instance().load();
    WorkArea room = work_area_at(window, g.has_position, g.x, g.y);
    // Older versions stored a maximised window's own size: that size is no size to restore to.
    if (g.valid && g.maximized && room.width > 0 && g.width >= room.width && g.height >= room.height) {
        // For example, 1920 x 1080 stored as maximised on a 1920 x 1050 work area becomes 1100 x
        // 720 without a position. The maximised flag stays, so the window still opens maximised
        // but has a smaller size to return to.
        g.width = kDefaultWidth;
        g.height = kDefaultHeight;
        g.has_position = false;
    }
    if (g.valid) g = clamp_to_area(g, room);
    // Tested again rather than joined to the line above with an else, so a geometry that is no
    // longer valid after clamping also gets the centred default.
    if (!g.valid) {
        g.width = fit(kDefaultWidth, area.width, kMinWidth);
        g.height = fit(kDefaultHeight, area.height, kMinHeight);
        g.has_position = g.maximized = false;
        gtk_window_set_default_size(window, g.width, g.height);
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
        return g;
    }
    g.width = fit(g.width, area.width, kMinWidth);
    g.height = fit(g.height, area.height, kMinHeight);
    gtk_window_set_default_size(window, g.width, g.height);
    if (g.has_position)
        gtk_window_move(window, g.x, g.y);
    else
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    // Comes after size and position are set, so that those are what the window returns to when the
    // user ends the maximised state. The caller keeps the same values in m_normal.
    if (g.maximized) gtk_window_maximize(window);
    return g;
}

GtkWidget* status_line() {
    GtkWidget* label = labels::wrapping("", 72);
    gtk_widget_set_margin_start(label, 10);
    gtk_widget_set_margin_end(label, 10);
    gtk_widget_set_margin_top(label, 4);
    gtk_widget_set_margin_bottom(label, 6);
    gtk_style_context_add_class(gtk_widget_get_style_context(label), "dim-text");
    return label;
}

}  // namespace

// Runs the whole session and returns 0 even when a page is still busy at the end. Pages are
// started only after the window has been built, themed and shown, and the notices are posted so
// that they do not hold up the way to the main loop.
int App::run(int argc, char** argv) {
    gtk_init(&argc, &argv);
    gap_probe::start_from_environment();
    // gtk_init sets the locale from the environment, so this has to follow it. It keeps the
    // decimal point a dot in C number formatting and parsing, whatever the user's locale.
    std::setlocale(LC_NUMERIC, "C");
    SettingsStore::instance().load();
    I18n::instance().set_language(SettingsStore::instance().get().language);
    desktop_theme::use_toolkit_settings(G_OBJECT(gtk_settings_get_default()));
    build_window();
    apply_theme();
    desktop_theme::watch([this] { apply_theme(); });
    gtk_widget_show_all(m_window);
    for (auto& p : m_pages)
        if (p->wanted()) p->start();
    ui::post([this] {
        show_first_run_notice();
        show_permission_notice(true);
    });
    gtk_main();
    cancel_all();
    // Every tool stops within a second of its cancel; a worker stuck past that (a read
    // that does not return) is left behind rather than holding the process open.
    auto busy = [this] {
        return std::any_of(m_pages.begin(), m_pages.end(), [](const auto& p) { return p->busy(); });
    };
    // At most 3000 / 50 = 60 sleeps, ending early once no page is busy. The sleep blocks this
    // thread and the main loop has already ended, so a page has to become idle without help from
    // main loop callbacks.
    for (int waited = 0; busy() && waited < kQuitWaitMs; waited += 50) g_usleep(50 * 1000);
    if (auto* clean = page<pages::CleanPage>(); clean && clean->busy())
        Log::instance().warnf("Suche endet nicht, Programm beendet sich trotzdem");
    return 0;
}

App::App() {
    make_pages();
}

App::~App() = default;

// These pointers refer to widgets of the window being replaced. Clearing them before new ones
// exist lets the null checks elsewhere catch calls that arrive during the rebuild, instead of
// using destroyed widgets.
void App::forget_page_widgets() {
    m_stack = m_status = m_header = nullptr;
    for (auto& p : m_pages) p->forget_widgets();
}

// Used at the start and again by set_language, which destroys the old window first. It only
// builds: the callers apply the theme, show the window, and start the pages or tell them they were
// rebuilt.
void App::build_window() {
    Log::instance().infof("Fenster wird aufgebaut — Version %s (Build %s), Verpackung %s, root=%s",
                          build_info::VERSION, build_info::BUILD, env::packaging_name(),
                          elevate::running_as_root() ? "ja" : "nein");
    forget_page_widgets();
    // The chosen language decides the direction, not the desktop's locale.
    gtk_widget_set_default_direction(I18n::instance().is_rtl() ? GTK_TEXT_DIR_RTL : GTK_TEXT_DIR_LTR);
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(m_window);
    gtk_window_set_title(window, window_title().c_str());
    if (GObj<GdkPixbuf> icon(app_icon(128)); icon) gtk_window_set_icon(window, icon.get());
    m_normal = apply_geometry(window);

    g_signal_connect(m_window, "size-allocate", G_CALLBACK(&App::on_window_size_allocate), this);
    g_signal_connect(m_window, "configure-event", G_CALLBACK(&App::on_window_configure), this);
    g_signal_connect(m_window, "key-press-event", G_CALLBACK(&App::on_window_key), this);
    g_signal_connect(m_window, "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         // The geometry has to be read while the window still exists. Returning
                         // FALSE lets GTK go on to destroy it, and the "destroy" handler below
                         // then clears m_window.
                         static_cast<App*>(self)->remember_geometry();
                         gtk_main_quit();
                         return FALSE;
                     }),
                     this);
    g_signal_connect(m_window, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer self) {
                         auto* app = static_cast<App*>(self);
                         // Clears the pointer only if it still refers to the window being
                         // destroyed, so a late signal from an old window cannot wipe out the new
                         // one. Afterwards remember_geometry and set_language see null and leave
                         // the window alone.
                         if (app->m_window == w) app->m_window = nullptr;
                     }),
                     this);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // The window asks its content for the height it needs at the content's own minimum width,
    // where wrapping labels take many lines; long translations would push the window off the screen.
    gtk_widget_set_size_request(box, kMinWidth, -1);
    gtk_container_add(GTK_CONTAINER(m_window), box);
    gtk_box_pack_start(GTK_BOX(box), build_menubar(), FALSE, FALSE, 0);
    header_read_disk(real_home(), m_stats);
    m_header = header_new(&m_stats);
    gtk_box_pack_start(GTK_BOX(box), m_header, FALSE, FALSE, 0);

    m_stack = gtk_stack_new();
    gtk_stack_set_transition_type(GTK_STACK(m_stack), GTK_STACK_TRANSITION_TYPE_NONE);
    // Each page asks only for its own height: the tallest of five must not set the window's minimum.
    gtk_stack_set_vhomogeneous(GTK_STACK(m_stack), FALSE);
    GtkWidget* switcher = gtk_stack_switcher_new();
    gtk_stack_switcher_set_stack(GTK_STACK_SWITCHER(switcher), GTK_STACK(m_stack));
    gtk_widget_set_halign(switcher, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_top(switcher, 8);
    gtk_widget_set_margin_bottom(switcher, 8);
    gtk_box_pack_start(GTK_BOX(box), switcher, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), m_stack, TRUE, TRUE, 0);

    for (auto& p : m_pages)
        if (p->wanted()) gtk_stack_add_titled(GTK_STACK(m_stack), p->build(), p->name(), tr(p->title_key()));
    // Connected after the pages have been added, so adding them does not report a page as shown.
    // The name is null when no page is visible. On a switch the status line changes first, then
    // the page is told, then its columns are fitted.
    g_signal_connect(m_stack, "notify::visible-child-name",
                     G_CALLBACK(+[](GObject* s, GParamSpec*, gpointer self) {
                         auto* app = static_cast<App*>(self);
                         const char* name = gtk_stack_get_visible_child_name(GTK_STACK(s));
                         if (!name) return;
                         app->show_page_status();
                         if (pages::Page* page = app->page_named(name)) page->shown();
                         app->fit_visible_columns(name);
                     }),
                     this);

    m_status = status_line();
    gtk_box_pack_start(GTK_BOX(box), m_status, FALSE, FALSE, 0);
}

GtkWidget* App::build_menubar() {
    GtkWidget* bar = gtk_menu_bar_new();
    GtkAccelGroup* accel = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(m_window), accel);
    // The window holds its own reference to the group, so the local one can go here. The pointer
    // stays valid for the accelerators added below as long as the window lives.
    g_object_unref(accel);

    GtkWidget* file = add_menu(bar, "menu.file");
    GtkWidget* rescan = add_item(file, "menu.rescan");
    gtk_widget_add_accelerator(rescan, "activate", accel, GDK_KEY_F5, GdkModifierType(0), GTK_ACCEL_VISIBLE);
    on_activate(rescan, this, [](App* app) { app->reload_visible_page(); });
    // The entry appears only on a clear Yes; any other availability leaves it out together with
    // its separator.
    if (elevate::availability() == elevate::Availability::Yes) {
        add_separator(file);
        on_activate(add_item(file, "menu.restart_as_root"), this,
                    [](App* app) { app->action_restart_as_root(); });
    }
    add_separator(file);
    GtkWidget* quit = add_item(file, "menu.quit");
    gtk_widget_add_accelerator(quit, "activate", accel, GDK_KEY_q, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE);
    on_activate(quit, this, [](App* app) {
        app->remember_geometry();
        gtk_main_quit();
    });

    GtkWidget* view = add_menu(bar, "menu.view");
    // The clean-up page's: its categories, and the keep list it leaves out.
    on_activate(add_item(view, "menu.expand_all"), this, [](App* app) {
        if (auto* clean = app->page<pages::CleanPage>()) clean->expand_all(true);
    });
    on_activate(add_item(view, "menu.collapse_all"), this, [](App* app) {
        if (auto* clean = app->page<pages::CleanPage>()) clean->expand_all(false);
    });
    on_activate(add_item(view, "menu.keep_list"), this, [](App* app) {
        if (auto* clean = app->page<pages::CleanPage>()) clean->show_keep_list();
    });
    add_separator(view);
    add_theme_menu(view, this);
    add_language_menu(view, this);

    GtkWidget* help = add_menu(bar, "menu.help");
    if (env::is_sandboxed() && !env::limitations().empty()) {
        on_activate(add_item(help, "menu.limitations"), this, [](App* app) { app->action_limitations(); });
        add_separator(help);
    }
    on_activate(add_item(help, "menu.permissions"), this,
                [](App* app) { app->show_permission_notice(false); });
    GtkWidget* shortcuts = add_item(help, "menu.shortcuts");
    gtk_widget_add_accelerator(shortcuts, "activate", accel, GDK_KEY_F1, GdkModifierType(0),
                               GTK_ACCEL_VISIBLE);
    // A second way to the same action. It lacks GTK_ACCEL_VISIBLE, so the menu shows only F1.
    // Shift is part of the combination because many keyboard layouts need it to type a question
    // mark.
    gtk_widget_add_accelerator(shortcuts, "activate", accel, GDK_KEY_question,
                               GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK), GtkAccelFlags(0));
    on_activate(shortcuts, this, [](App* app) { app->action_shortcuts(); });
    on_activate(add_item(help, "menu.about"), this, [](App* app) { app->action_about(); });
    return bar;
}

void App::apply_theme() {
    static bool css_installed = false;
    // This method runs again for every theme change and language rebuild, but the style sheet
    // belongs to the screen and outlives a window. The flag keeps a further copy from being added
    // each time.
    if (!css_installed) {
        css_installed = true;
        GObj<GtkCssProvider> css(gtk_css_provider_new());
        gtk_css_provider_load_from_data(css.get(), kStyleSheet, -1, nullptr);
        gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css.get()),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    const std::string& theme = SettingsStore::instance().get().theme;
    // Only "dark", or "auto" on a desktop that prefers dark, turns the dark variant on. Any other
    // stored value, an unknown one included, gives the light one.
    bool dark = theme == "dark" || (theme == "auto" && desktop_theme::prefers_dark());
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE,
                 nullptr);
}

void App::set_theme(const std::string& mode) {
    Settings& settings = SettingsStore::instance().mutable_get();
    if (mode == settings.theme) return;
    // Stored before apply_theme is called, because that method reads the theme from the settings
    // and takes no argument.
    settings.theme = mode;
    SettingsStore::instance().save();
    apply_theme();
}

// Destroys and rebuilds the window, so it must not run inside a signal handler of that window; the
// language menu posts it for this reason. Choosing the current language returns before anything is
// touched.
void App::set_language(const std::string& code) {
    Settings& settings = SettingsStore::instance().mutable_get();
    if (code == settings.language) return;
    // Where the user was survives the rebuild, and what the pages hold stays with them.
    for (auto& p : m_pages)
        if (p->wanted()) p->keep_place();
    const char* shown = m_stack ? gtk_stack_get_visible_child_name(GTK_STACK(m_stack)) : nullptr;
    // Copied because the name belongs to the stack, which is destroyed with the window before the
    // name is used again.
    std::string page = shown ? shown : "";
    settings.language = code;
    SettingsStore::instance().save();
    I18n::instance().set_language(code);
    // Has to come before the window is destroyed, since it reads the window. build_window then
    // loads the saved geometry, so the new window opens with the size and place of the old one.
    remember_geometry();

    if (m_window) gtk_widget_destroy(m_window);
    build_window();
    apply_theme();

    gtk_widget_show_all(m_window);
    for (auto& p : m_pages)
        if (p->wanted()) p->rebuilt();
    // Done after the window is shown, because a stack switches only to a child that is itself
    // visible. The lookup avoids asking for a name the new stack does not have.
    if (!page.empty() && m_stack && gtk_stack_get_child_by_name(GTK_STACK(m_stack), page.c_str()))
        gtk_stack_set_visible_child_name(GTK_STACK(m_stack), page.c_str());
    // Called directly because no change is signalled when the restored page is the one the new
    // stack already shows.
    show_page_status();
}

void App::remember_geometry() {
    if (!m_window) return;
    GtkWindow* window = GTK_WINDOW(m_window);
    // A maximised window keeps the size and place it had before, to go back to them.
    bool maximized = gtk_window_is_maximized(window);
    WindowGeometry g = m_normal;
    // The live size is used unless the window is maximised and a normal size is known. If a
    // maximised window has no known normal size, its full size is saved, which apply_geometry
    // later replaces with the default.
    if (!maximized || g.width <= 0) {
        gtk_window_get_position(window, &g.x, &g.y);
        gtk_window_get_size(window, &g.width, &g.height);
        g.has_position = true;
    }
    if (!g.has_position) {
        // Never placed by hand: where the window manager centred it.
        GdkRectangle area{};
        if (GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(m_window),
                                                                    gtk_widget_get_window(m_window)))
            gdk_monitor_get_workarea(monitor, &area);
        // A 1100 x 720 window in a 1920 x 1050 area at the origin gets x = 820 / 2 = 410 and y =
        // 330 / 2 = 165.
        g.x = area.x + (area.width - g.width) / 2;
        g.y = area.y + (area.height - g.height) / 2;
        g.has_position = true;
    }
    // The window's middle picks the monitor, so a window lying across two screens is clamped to
    // the one holding its centre. With the numbers above the middle is (960, 525).
    g = clamp_to_area(g, work_area_at(window, true, g.x + g.width / 2, g.y + g.height / 2));
    WindowManager::instance().save(g.x, g.y, g.width, g.height, maximized);
}

gboolean App::on_window_configure(GtkWidget* widget, GdkEventConfigure*, App* app) {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    constexpr auto kNotNormal =
        GdkWindowState(GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED);
    // Maximised, fullscreen and tiled sizes are not recorded, so m_normal keeps the last size and
    // place the user gave the window. remember_geometry relies on that when the window is closed
    // maximised.
    if (!gdk || (gdk_window_get_state(gdk) & kNotNormal)) return FALSE;
    GtkWindow* window = GTK_WINDOW(widget);
    // Asked of GTK rather than taken from the event, because gtk_window_get_position gives the
    // values that gtk_window_move expects when the window is next opened.
    gtk_window_get_position(window, &app->m_normal.x, &app->m_normal.y);
    gtk_window_get_size(window, &app->m_normal.width, &app->m_normal.height);
    app->m_normal.has_position = true;
    return FALSE;
}

void App::on_window_size_allocate(GtkWidget*, GdkRectangle* allocation, App* app) {
    // Compared with the last fitted width, not the previous allocation, so small steps add up:
    // from 1100, a width of 1150 is ignored and 1160 starts a fit.
    if (std::abs(allocation->width - app->m_last_fit_width) < kRefitStep) return;
    app->m_last_fit_width = allocation->width;
    app->m_fit_timer = ui::timeout(kRefitDelayMs, [app] {
        // The stack is looked up when the timer fires, not when it is set, because a language
        // change may have replaced it in between.
        if (app->m_stack) {
            if (const char* name = gtk_stack_get_visible_child_name(GTK_STACK(app->m_stack)))
                app->fit_visible_columns(name);
        }
        return false;
    });
}

namespace {

// The first text field of a page, in the order the page shows them.
GtkWidget* first_entry(GtkWidget* widget) {
    // Tested at every level because this flag covers only the widget itself, so a hidden container
    // rules out everything inside it. The search goes depth first, and an insensitive entry is
    // passed over in favour of a later one.
    if (!gtk_widget_get_visible(widget)) return nullptr;
    if (GTK_IS_ENTRY(widget) && gtk_widget_get_sensitive(widget)) return widget;
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkWidget* found = nullptr;
    for (GList* c = children; c && !found; c = c->next) found = first_entry(GTK_WIDGET(c->data));
    g_list_free(children);
    return found;
}

}  // namespace

gboolean App::on_window_key(GtkWidget*, GdkEventKey* event, App* app) {
    if (!app->m_stack) return FALSE;
    // Drops Caps Lock, Num Lock and similar bits, which would otherwise make the exact comparisons
    // below fail.
    auto mods = event->state & gtk_accelerator_get_default_mod_mask();
    GtkStack* stack = GTK_STACK(app->m_stack);
    if (mods == GDK_MOD1_MASK && event->keyval >= GDK_KEY_1 && event->keyval <= GDK_KEY_9) {
        GList* pages = gtk_container_get_children(GTK_CONTAINER(stack));
        // Alt+3 takes the child at index 2. A digit beyond the last page yields null, and the key
        // is then passed on unhandled.
        auto* page = static_cast<GtkWidget*>(g_list_nth_data(pages, event->keyval - GDK_KEY_1));
        g_list_free(pages);
        if (!page) return FALSE;
        gtk_stack_set_visible_child(stack, page);
        return TRUE;
    }
    GtkWidget* page = gtk_stack_get_visible_child(stack);
    // Both letter cases are accepted because Caps Lock changes the key value while its modifier
    // bit has been masked out.
    if (mods == GDK_CONTROL_MASK && (event->keyval == GDK_KEY_f || event->keyval == GDK_KEY_F)) {
        GtkWidget* field = page ? first_entry(page) : nullptr;
        if (!field) return FALSE;
        gtk_widget_grab_focus(field);
        return TRUE;
    }
    if (mods == 0 && (event->keyval == GDK_KEY_Delete || event->keyval == GDK_KEY_KP_Delete)) {
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(app->m_window));
        // The pages are asked in order and the first to accept the focused widget ends the search.
        // If none does, FALSE lets the key reach that widget, so Delete still edits text in a
        // field.
        for (auto& p : app->m_pages)
            if (p->wanted() && p->delete_key(focus)) return TRUE;
    }
    return FALSE;
}

void App::set_page_status(const std::string& page, const char* key) {
    // The translation key is kept rather than the translated text, so show_page_status gives the
    // right wording after a language change. A null key clears the page's status.
    m_page_status[page] = key ? key : "";
    const char* shown = m_stack ? gtk_stack_get_visible_child_name(GTK_STACK(m_stack)) : nullptr;
    if (shown && page == shown) show_page_status();
}

void App::show_page_status() {
    // Either pointer can be null while the window is being built: the page switch handler is
    // connected before the status label exists.
    if (!m_status || !m_stack) return;
    const char* page = gtk_stack_get_visible_child_name(GTK_STACK(m_stack));
    auto it = page ? m_page_status.find(page) : m_page_status.end();
    bool any = it != m_page_status.end() && !it->second.empty();
    gtk_label_set_text(GTK_LABEL(m_status), any ? tr(it->second.c_str()) : "");
}

void App::reload_visible_page() {
    const char* name = m_stack ? gtk_stack_get_visible_child_name(GTK_STACK(m_stack)) : nullptr;
    pages::Page* page = page_named(name ? name : "");
    // With no visible page, or a name that matches none, the first page is reloaded instead.
    if (!page && !m_pages.empty()) page = m_pages.front().get();
    if (page) page->reload();
}

namespace {

// The shortcuts window's title bar buttons show only icons, and GTK names its close button in the
// desktop's language: both get names in the window's.
void name_title_buttons(GtkWidget* widget, gpointer) {
    // The toggle test must come first, since a GtkToggleButton is also a GtkButton. Other
    // containers are searched with gtk_container_forall, which also visits internal children such
    // as a header bar's own buttons.
    if (GTK_IS_TOGGLE_BUTTON(widget))
        labels::set_accessible_name(widget, tr("shortcuts.search_button"));
    else if (GTK_IS_BUTTON(widget) &&
             gtk_style_context_has_class(gtk_widget_get_style_context(widget), "close"))
        labels::set_accessible_name(widget, tr("dialog.close"));
    else if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(GTK_CONTAINER(widget), name_title_buttons, nullptr);
}

}  // namespace

// Makes a new window on each call, so its texts follow the current language. The entries are for
// display only: the keys themselves are bound in build_menubar and on_window_key, and a change
// there has to be repeated here.
void App::action_shortcuts() {
    GtkWidget* window = GTK_WIDGET(g_object_new(GTK_TYPE_SHORTCUTS_WINDOW, "modal", TRUE, nullptr));
    gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(m_window));
    std::string title = su::without_mnemonic(tr("menu.shortcuts"));
    gtk_window_set_title(GTK_WINDOW(window), title.c_str());
    // The header's own label comes in the system's language; it shows the window's instead.
    GtkWidget* bar = gtk_window_get_titlebar(GTK_WINDOW(window));
    GtkWidget* custom =
        bar && GTK_IS_HEADER_BAR(bar) ? gtk_header_bar_get_custom_title(GTK_HEADER_BAR(bar)) : nullptr;
    if (custom && GTK_IS_CONTAINER(custom)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(custom));
        for (GList* c = children; c; c = c->next)
            if (GTK_IS_LABEL(c->data)) gtk_label_set_text(GTK_LABEL(c->data), title.c_str());
        g_list_free(children);
    }
    GtkWidget* section = GTK_WIDGET(g_object_new(GTK_TYPE_SHORTCUTS_SECTION, "section-name", "main", "title",
                                                 build_info::PRODUCT, "visible", TRUE, nullptr));
    auto group = [section](const char* key) {
        GtkWidget* g =
            GTK_WIDGET(g_object_new(GTK_TYPE_SHORTCUTS_GROUP, "title", tr(key), "visible", TRUE, nullptr));
        gtk_container_add(GTK_CONTAINER(section), g);
        return g;
    };
    auto shortcut = [](GtkWidget* g, const char* accelerator, const std::string& title) {
        gtk_container_add(GTK_CONTAINER(g),
                          GTK_WIDGET(g_object_new(GTK_TYPE_SHORTCUTS_SHORTCUT, "accelerator", accelerator,
                                                  "title", title.c_str(), "visible", TRUE, nullptr)));
    };
    GtkWidget* general = group("shortcuts.general");
    // The accelerator text has its own notation: three dots show a range, and a space, as in the
    // F1 entry below, separates alternatives.
    shortcut(general, "<Alt>1...5", tr("shortcuts.switch_page"));
    shortcut(general, "F5", tr("shortcuts.reload"));
    shortcut(general, "F1 <Primary>question", tr("shortcuts.help"));
    shortcut(general, "<Primary>q", su::without_mnemonic(tr("menu.quit")));
    GtkWidget* lists = group("shortcuts.lists");
    shortcut(lists, "<Primary>f", tr("shortcuts.search"));
    shortcut(lists, "Delete", tr("shortcuts.delete"));
    gtk_container_add(GTK_CONTAINER(window), section);
    gtk_widget_show_all(window);
    if (bar) name_title_buttons(bar, nullptr);
}

void App::fit_visible_columns(const std::string& page_name) {
    if (pages::Page* page = page_named(page_name)) page->fit_columns();
}

// Asks every page to stop, whether wanted or not, and does not wait; the wait is in run.
void App::cancel_all() {
    for (auto& p : m_pages) p->cancel();
}
