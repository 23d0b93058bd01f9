// Actions and services of the clean-up and packages pages, the information
// dialogs and the restart as administrator.
#include <algorithm>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "app_actions.h"
#include "columns.h"
#include "elevate.h"
#include "environment.h"
#include "format.h"
#include "gobj.h"
#include "i18n.h"
#include "labels.h"
#include "logger.h"
#include "package_guard.h"
#include "packages.h"
#include "packages_internal.h"
#include "paths.h"
#include "progress_dialog.h"

namespace {

// Drives the package list from scan to removal, with the dialogs around it and a timer that brings
// a refilled list back to its old place. A scan runs on its own thread; an idle callback swaps its
// result into m_packages on the ui thread, then refills the store, refilters and rewrites the
// footer. Store rows carry an index into m_packages, so the two must be replaced together. A
// removal first notes a row and a surviving name in m_pkg_restore_row and m_pkg_restore_name, then
// asks, removes and rescans; the next refill consumes both and hands them to the scroll timer.
constexpr guint kScrollTickMs = 30;
constexpr const char* kJoin = "  ·  ";
// With a tick of 30 ms, 30 scroll attempts take about 0.9 s; the tick after them logs a warning
// and gives up.
constexpr int kScrollMaxTries = 30;

void not_built_yet(const char* what) {
    Log::instance().infof("Noch nicht eingebaut: %s", what);
}

// A modal message box with the standard close button; runs it and destroys it.
void message(GtkWindow* parent, GtkMessageType type, const std::string& title, const std::string& body) {
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               type, GTK_BUTTONS_CLOSE, "%s", title.c_str());
    // An empty body leaves the secondary text unset, so the box shows the title alone. Both texts
    // go through "%s", which keeps a percent sign in them from being read as a format.
    if (!body.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", body.c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

// Heap state for the timer that puts the copy icon back; the timer callback owns and deletes it.
struct CopiedIcon {
    GtkEntry* entry;  // weak: null once the entry is gone
};

// "icon-press" of the read-only command fields: the copy icon copies the text.
[[maybe_unused]] void command_field_copied(GtkEntry* entry, GtkEntryIconPosition position, GdkEvent*,
                                           gpointer) {
    if (position != GTK_ENTRY_ICON_SECONDARY) return;
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), gtk_entry_get_text(entry), -1);
    gtk_entry_set_icon_from_icon_name(entry, GTK_ENTRY_ICON_SECONDARY, "object-select-symbolic");
    auto* back = new CopiedIcon{entry};
    // The entry may be destroyed during the two seconds; GObject then sets back->entry to null and
    // the timer leaves the widget alone.
    g_object_add_weak_pointer(G_OBJECT(entry), reinterpret_cast<gpointer*>(&back->entry));
    g_timeout_add_seconds(
        2,
        +[](gpointer p) -> gboolean {
            std::unique_ptr<CopiedIcon> icon(static_cast<CopiedIcon*>(p));
            if (icon->entry) {
                // The weak pointer must be dropped before icon is deleted at the end of the
                // callback, or GObject would later write null into freed memory.
                g_object_remove_weak_pointer(G_OBJECT(icon->entry),
                                             reinterpret_cast<gpointer*>(&icon->entry));
                gtk_entry_set_icon_from_icon_name(icon->entry, GTK_ENTRY_ICON_SECONDARY,
                                                  "edit-copy-symbolic");
            }
            return G_SOURCE_REMOVE;
        },
        back);
    // The status label is optional: it is looked up under the entry's "status" data and skipped
    // when missing or not a label.
    auto* status = static_cast<GObject*>(g_object_get_data(G_OBJECT(entry), "status"));
    if (status && GTK_IS_LABEL(status)) gtk_label_set_text(GTK_LABEL(status), tr("status.copied"));
}

// State of one scroll-back, shared by the ticks of its timer. anchor is the name to look for and
// row the fallback; tries counts the scroll attempts so far.
struct Restore {
    GtkTreeView* view;  // weak: null once the view is gone
    int row;
    std::string anchor;
    int name_col;
    int tries;
};

bool row_has_anchor(GtkTreeModel* model, GtkTreeIter* iter, int name_col, const std::string& anchor) {
    gchar* text = nullptr;
    gtk_tree_model_get(model, iter, name_col, &text, -1);
    GChars owned(text);
    // A null cell matches no anchor, not even an empty one.
    return text && anchor == text;
}

// Depth-first, parents before their children.
GtkTreePath* find_anchor(GtkTreeModel* model, GtkTreeIter* parent, int name_col, const std::string& anchor) {
    // Returns a new path that the caller must free, or null when no row matches. With duplicate
    // names the first in walking order wins. A null parent starts at the top level.
    GtkTreeIter iter;
    for (bool more = gtk_tree_model_iter_children(model, &iter, parent); more;
         more = gtk_tree_model_iter_next(model, &iter)) {
        if (row_has_anchor(model, &iter, name_col, anchor)) return gtk_tree_model_get_path(model, &iter);
        if (GtkTreePath* below = find_anchor(model, &iter, name_col, anchor)) return below;
    }
    return nullptr;
}

// Both ends count as visible. When GTK has no range to give, the answer is false, so restore_tick
// simply tries again.
bool in_visible_range(GtkTreeView* view, GtkTreePath* target) {
    GtkTreePath* start = nullptr;
    GtkTreePath* end = nullptr;
    if (!gtk_tree_view_get_visible_range(view, &start, &end)) return false;
    bool inside = gtk_tree_path_compare(start, target) <= 0 && gtk_tree_path_compare(target, end) <= 0;
    gtk_tree_path_free(start);
    gtk_tree_path_free(end);
    return inside;
}

// One timer tick: finds the target anew, stops if it is on screen, else scrolls and waits for the
// next tick. Looking it up each time keeps the target right if the rows change between ticks.
// Every way out with G_SOURCE_REMOVE makes GLib call free_restore.
gboolean restore_tick(gpointer p) {
    auto* r = static_cast<Restore*>(p);
    if (!r->view || !GTK_IS_TREE_VIEW(r->view)) return G_SOURCE_REMOVE;
    GtkTreeModel* model = gtk_tree_view_get_model(r->view);
    if (!model) return G_SOURCE_REMOVE;
    int top_rows = gtk_tree_model_iter_n_children(model, nullptr);
    // With no rows the fallback below would compute index -1, which is the end marker of the index
    // list and would give a path without any row.
    if (top_rows == 0) return G_SOURCE_REMOVE;

    GtkTreePath* target = nullptr;
    if (!r->anchor.empty() && r->name_col >= 0) target = find_anchor(model, nullptr, r->name_col, r->anchor);
    // Used when there is no anchor or its row has gone. The row is clamped to the list: row 12 in
    // a list of 10 becomes row 9.
    if (!target) target = gtk_tree_path_new_from_indices(std::min(r->row, top_rows - 1), -1);
    std::unique_ptr<GtkTreePath, decltype(&gtk_tree_path_free)> owned(target, &gtk_tree_path_free);

    if (in_visible_range(r->view, target)) {
        GChars where(gtk_tree_path_to_string(target));
        Log::instance().infof("Liste: Stelle %s steht (nach %d Versuchen, Anker '%s')", where.get(), r->tries,
                              r->anchor.c_str());
        return G_SOURCE_REMOVE;
    }
    if (++r->tries > kScrollMaxTries) {
        Log::instance().warnf("Liste: Stelle nicht erreicht (Anker '%s', Zeile %d von %d)", r->anchor.c_str(),
                              r->row, top_rows);
        return G_SOURCE_REMOVE;
    }
    // Expanding and moving the cursor happen on the first attempt only, so later ticks do not keep
    // overriding a selection made in the meantime.
    if (r->tries == 1) {
        gtk_tree_view_expand_to_path(r->view, target);
        gtk_tree_view_set_cursor(r->view, target, nullptr, FALSE);
    }
    // The alignment 0.5 asks for the row in the middle of the view, not just inside its edge.
    gtk_tree_view_scroll_to_cell(r->view, target, nullptr, TRUE, 0.5f, 0.0f);
    return G_SOURCE_CONTINUE;
}

// Destroy notify of the scroll timer. The weak pointer has to go before the delete, because it
// points into the Restore itself.
void free_restore(gpointer p) {
    auto* r = static_cast<Restore*>(p);
    if (r->view) g_object_remove_weak_pointer(G_OBJECT(r->view), reinterpret_cast<gpointer*>(&r->view));
    delete r;
}

GtkWidget* command_label(const std::string& command) {
    GtkWidget* label = gtk_label_new(nullptr);
    // The command is escaped because the label parses markup: an "&&" or "<" in it would otherwise
    // break the text.
    std::string markup = "<tt>" + escape("sudo " + command) + "</tt>";
    gtk_label_set_markup(GTK_LABEL(label), markup.c_str());
    gtk_label_set_selectable(GTK_LABEL(label), TRUE);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    // Breaking inside words as well lets a long path or package name wrap instead of widening the
    // dialog.
    gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_widget_set_halign(label, GTK_ALIGN_START);
    gtk_widget_set_margin_top(label, 6);
    gtk_widget_set_margin_bottom(label, 6);
    return label;
}

}  // namespace

// Shows a command for the user to run in a terminal, with an explanation above it. A null
// explain_key falls back to the generic text. The command is passed without "sudo", which is added
// both to the label and to the copied text.
void App::show_privileged_command(const std::string& command, const char* explain_key) {
    GtkWidget* dialog = gtk_dialog_new_with_buttons(
        tr("dialog.needs_terminal"), m_window ? GTK_WINDOW(m_window) : nullptr,
        GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), tr("button.copy"),
        GTK_RESPONSE_APPLY, tr("dialog.close"), GTK_RESPONSE_CLOSE, nullptr);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_widget_set_margin_start(box, 20);
    gtk_widget_set_margin_end(box, 20);
    gtk_widget_set_margin_top(box, 16);
    gtk_widget_set_margin_bottom(box, 10);
    gtk_box_pack_start(GTK_BOX(box), labels::wrapping(tr(explain_key ? explain_key : "limit.generic"), 60),
                       FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), command_label(command), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), box, TRUE, TRUE, 0);
    gtk_widget_show_all(box);

    // Built apart from the label's text, which is escaped; the clipboard needs the plain command.
    std::string with_sudo = "sudo " + command;
    // Copying reruns the same dialog, so it stays open and the user can copy again; any other
    // response ends the loop.
    while (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_APPLY)
        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), with_sudo.c_str(), -1);
    gtk_widget_destroy(dialog);
}

// Starts the timer that restores the list position. The anchor is copied into the Restore, so the
// caller may clear its own string straight away, as refill_package_view does.
void App::scroll_back_to_row(GtkTreeView* view, int row, const std::string& anchor, int name_col) {
    auto* r = new Restore{view, row, anchor, name_col, 0};
    if (view) g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&r->view));
    // GLib calls free_restore when the source ends, whichever way restore_tick finished, so the
    // tick itself never deletes its state.
    g_timeout_add_full(G_PRIORITY_DEFAULT_IDLE, kScrollTickMs, restore_tick, r, free_restore);
}

void App::start_scan() {
    not_built_yet("start_scan");
}
void App::refill_clean_view() {}
void App::update_clean_footer() {}

namespace {

// Carries a finished scan from the worker thread to package_scan_done, which takes ownership.
struct PackageResult {
    App* app;
    std::vector<PackageInfo> packages;
};

// 365 days of 86,400 seconds.
constexpr std::time_t kYear = 31536000;
constexpr int kIconSize = 16;
constexpr std::size_t kListedMax = 10;

// Zero and negative times mean there is no time to show and give a dash.
std::string when_text(std::time_t t) {
    return t < 1 ? "—" : fmt::relative(t);
}

const char* source_key(PkgSource s) {
    switch (s) {
        case PkgSource::Snap:
            return "source.snap";
        case PkgSource::Flatpak:
            return "source.flatpak";
        default:
            return "source.system";
    }
}

// A name beginning with "/" is a file; anything else comes from the icon theme.
GdkPixbuf* load_app_icon(const std::string& name, int size) {
    if (name.empty()) return nullptr;
    if (name[0] == '/')
        return gdk_pixbuf_new_from_file_at_size(to_scan_path(name).c_str(), size, size, nullptr);
    return gtk_icon_theme_load_icon(gtk_icon_theme_get_default(), name.c_str(), size,
                                    GTK_ICON_LOOKUP_FORCE_SIZE, nullptr);
}

// One refill often meets the same icon many times; each is loaded once.
class IconCache {
  public:
    // Releases the cache's own references. The list store holds its own reference to each pixbuf
    // set in a row, so the icons stay in the list after the cache is gone.
    ~IconCache() {
        for (auto& [name, pixbuf] : m_icons)
            if (pixbuf) g_object_unref(pixbuf);
    }
    // The returned pixbuf is borrowed from the cache. A failed load is remembered as null too, so
    // a missing icon is looked for once per refill and not once per row.
    GdkPixbuf* get(const std::string& name) {
        auto [it, fresh] = m_icons.try_emplace(name, nullptr);
        if (fresh) it->second = load_app_icon(name, kIconSize);
        return it->second;
    }

  private:
    std::map<std::string, GdkPixbuf*> m_icons;
};

std::vector<GtkTreePath*> selected_paths(GtkTreeView* view) {
    std::vector<GtkTreePath*> out;
    GList* rows = gtk_tree_selection_get_selected_rows(gtk_tree_view_get_selection(view), nullptr);
    for (GList* r = rows; r; r = r->next) out.push_back(static_cast<GtkTreePath*>(r->data));
    // g_list_free drops the list nodes alone; the paths now belong to the returned vector, and the
    // caller hands them to free_paths.
    g_list_free(rows);
    return out;
}

void free_paths(std::vector<GtkTreePath*>& paths) {
    for (GtkTreePath* p : paths) gtk_tree_path_free(p);
    paths.clear();
}

// The package list is flat, so the first index of a path is its row number. The path must not be
// empty.
int path_row(GtkTreePath* path) {
    return gtk_tree_path_get_indices(path)[0];
}

// Gives an empty string for a row outside the model. surviving_neighbour relies on this when it
// asks for row -1.
std::string name_at_row(GtkTreeModel* model, int row) {
    GtkTreeIter iter;
    if (row < 0 || !gtk_tree_model_iter_nth_child(model, &iter, nullptr, row)) return {};
    gchar* name = nullptr;
    gtk_tree_model_get(model, &iter, P_NAME, &name, -1);
    GChars owned(name);
    return name ? name : "";
}

// Appends one package as a row. Sizes and times are stored twice, as text and as a number. index
// is the package's place in m_packages and lets a row be traced back to its record however the
// view is sorted or filtered. The lock icon appears for system packages when the program does not
// run as root.
void append_package_row(GtkListStore* store, const PackageInfo& p, int index, IconCache& icons, bool locked) {
    GtkTreeIter iter;
    GdkPixbuf* pixbuf = p.icon_name.empty() ? nullptr : icons.get(p.icon_name);
    bool system = p.source == PkgSource::System;
    // The arguments are variadic column and value pairs ended by -1. The gint64 casts matter,
    // since nothing converts a value of another width here.
    gtk_list_store_insert_with_values(
        store, &iter, -1, P_NAME, p.name.c_str(), P_VERSION, p.version.c_str(), P_SIZE_TEXT,
        p.size < 0 ? "—" : fmt::bytes(p.size).c_str(), P_SIZE, static_cast<gint64>(p.size), P_INST_TEXT,
        when_text(p.installed).c_str(), P_INST, static_cast<gint64>(p.installed), P_USED_TEXT,
        when_text(p.last_used).c_str(), P_USED, static_cast<gint64>(p.last_used), P_SOURCE,
        tr(source_key(p.source)), P_SUMMARY, p.summary.c_str(), P_INDEX, index, P_ESSENTIAL, p.essential,
        P_MANUAL, p.user_installed, P_IS_APP, p.is_app, P_ICON, p.icon_name.c_str(), P_PIXBUF, pixbuf, P_LOCK,
        system && locked ? "changes-prevent-symbolic" : "", -1);
}

// Packages not used for over a year, counted only where use is recorded.
int unused_packages(const std::vector<PackageInfo>& pkgs, std::time_t now) {
    return static_cast<int>(std::count_if(pkgs.begin(), pkgs.end(), [now](const PackageInfo& p) {
        return p.usage_basis != UsageBasis::Unknown && p.last_used > 0 && p.last_used < now - kYear;
    }));
}

// The header's package figures.
void publish_package_figures(App* app) {
    (void)app;
    (void)unused_packages;
}

// The hand-back of the package scan, on the ui thread.
gboolean package_scan_done(gpointer p) {
    std::unique_ptr<PackageResult> result(static_cast<PackageResult*>(p));
    App* app = result->app;
    // The records are replaced before the refill, which builds the rows and their indexes from
    // them.
    app->m_packages = std::move(result->packages);
    app->refill_package_view();

    if (app->m_pkg_show) {
        bool apps = pkg_apps::available();
        gtk_widget_set_visible(app->m_pkg_show, apps);
        // A hidden selector must not keep filtering, so it goes back to showing everything.
        if (!apps) gtk_combo_box_set_active(GTK_COMBO_BOX(app->m_pkg_show), static_cast<int>(PkgShow::All));
    }
    if (app->m_pkg_only_manual) {
        // One package with a known install origin is enough to offer the button. When none has
        // one, the button is hidden and released so that it cannot filter unseen.
        bool known = std::any_of(app->m_packages.begin(), app->m_packages.end(),
                                 [](const PackageInfo& r) { return r.user_installed_known; });
        gtk_widget_set_visible(app->m_pkg_only_manual, known);
        if (!known) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(app->m_pkg_only_manual), FALSE);
    }
    // The show selector and the button change what the filter lets through.
    if (app->m_pkg_filter) gtk_tree_model_filter_refilter(GTK_TREE_MODEL_FILTER(app->m_pkg_filter));
    // Comes after the refilter because the footer counts the rows the filter lets through.
    app->update_package_footer();
    publish_package_figures(app);
    return G_SOURCE_REMOVE;
}

}  // namespace

// Lists the packages on a detached thread, so the ui stays responsive. The thread touches no
// widget: g_idle_add may be called from any thread and runs package_scan_done in the main loop.
// m_cancel is handed to the listing.
void App::start_package_scan() {
    std::thread([this] {
        auto* result = new PackageResult{this, packages::list_all(&m_cancel)};
        g_idle_add(package_scan_done, result);
    }).detach();
}

// Rebuilds the rows from m_packages and returns to the earlier place. A position left by a removal
// comes first; without one, the first selected row and its name are used.
void App::refill_package_view() {
    int saved_row = m_pkg_restore_row;
    // Taken once and reset, so a later refill does not jump back to an old removal.
    m_pkg_restore_row = -1;
    GtkTreeView* view = m_pkg_view ? GTK_TREE_VIEW(m_pkg_view) : nullptr;
    if (saved_row < 0 && view) {
        // The selection has to be read before the store is cleared, as clearing removes the
        // selected rows.
        std::vector<GtkTreePath*> paths = selected_paths(view);
        if (!paths.empty()) {
            saved_row = path_row(paths.front());
            m_pkg_restore_name = name_at_row(m_pkg_sorted, saved_row);
        }
        free_paths(paths);
    }
    if (!m_pkg_store) return;

    gtk_list_store_clear(m_pkg_store);
    IconCache icons;
    bool locked = !elevate::running_as_root();
    for (std::size_t i = 0; i < m_packages.size(); ++i)
        append_package_row(m_pkg_store, m_packages[i], static_cast<int>(i), icons, locked);
    // Measured after the rows are in, because the widths depend on their content.
    if (view) columns::fit_to_content(view, 420);
    if (saved_row >= 0 && view) scroll_back_to_row(view, saved_row, m_pkg_restore_name, P_NAME);
    m_pkg_restore_name.clear();
}

// Shows how many packages pass the filter out of all of them, and enables the remove button from
// one selected row on. If the list is empty because packages cannot be listed, the reason replaces
// the counts; otherwise a note is added when usage times are not available.
void App::update_package_footer() {
    if (!m_pkg_footer) return;
    int selected =
        m_pkg_view
            ? gtk_tree_selection_count_selected_rows(gtk_tree_view_get_selection(GTK_TREE_VIEW(m_pkg_view)))
            : 0;
    int visible = m_pkg_filter ? gtk_tree_model_iter_n_children(m_pkg_filter, nullptr) : 0;
    std::string text = trf("footer.packages", visible, static_cast<int>(m_packages.size()));
    const env::Capability& cap = env::list_packages();
    if (m_packages.empty() && !cap.available && cap.reason_key) {
        text = std::string(tr("packages.not_readable")) + kJoin + tr(cap.reason_key);
    } else if (!packages::usage_times_available()) {
        text += kJoin;
        text += tr("packages.no_atime");
    }
    gtk_label_set_text(GTK_LABEL(m_pkg_footer), text.c_str());
    if (m_pkg_button) gtk_widget_set_sensitive(m_pkg_button, selected >= 1);
}

gboolean App::on_pkg_button_press(GtkWidget*, GdkEventButton* event, App* app) {
    if (event->type != GDK_BUTTON_PRESS || event->button != 1) return FALSE;
    (void)app;
    return FALSE;
}

namespace {

// Joins at most limit names and marks a cut: 12 names with a limit of 10 give ten names and " …".
std::string join_names(const std::vector<std::string>& names, std::size_t limit) {
    std::string out;
    for (std::size_t i = 0; i < names.size() && i < limit; ++i) {
        if (i) out += ", ";
        out += names[i];
    }
    if (names.size() > limit) out += " …";
    return out;
}

std::string bullet_lines(const std::vector<PackageInfo>& pkgs, std::size_t limit) {
    std::string out;
    for (std::size_t i = 0; i < pkgs.size() && i < limit; ++i) out += "• " + pkgs[i].name + "\n";
    return out;
}

// A negative size means unknown and is left out, so it cannot lower the sum: 500, -1 and 200 give
// 700.
std::int64_t positive_sizes(const std::vector<PackageInfo>& pkgs) {
    std::int64_t sum = 0;
    for (const auto& p : pkgs)
        if (p.size > 0) sum += p.size;
    return sum;
}

// Without dependents the title counts the chosen packages; with them it counts everything that
// goes, so 2 chosen and 3 extra are announced as 5.
std::string confirm_title(std::size_t chosen, std::size_t extra) {
    if (extra == 0)
        return trf_n("confirm.uninstall_title_one", "confirm.uninstall_title", static_cast<long long>(chosen),
                     static_cast<int>(chosen));
    long long total = static_cast<long long>(chosen + extra);
    return trf_n("confirm.uninstall_title_deps_one", "confirm.uninstall_title_deps", total,
                 static_cast<int>(total));
}

// Lists every chosen package but at most ten of the extra ones: 13 extras show ten names and a
// line for the other 3. The freed size still covers all of them, and its line is dropped when no
// size is known.
std::string confirm_body(const std::vector<PackageInfo>& pkgs, const std::vector<PackageInfo>& extra,
                         const package_guard::Review& review) {
    std::string body = bullet_lines(pkgs, pkgs.size());
    if (!extra.empty()) {
        body += "\n" + std::string(tr("confirm.needed_by")) + "\n";
        body += bullet_lines(extra, kListedMax);
        if (extra.size() > kListedMax)
            body += trf("confirm.more", static_cast<int>(extra.size() - kListedMax)) + "\n";
        int n = static_cast<int>(extra.size());
        body += "\n" + trf_n("confirm.also_removed_one", "confirm.also_removed", n, n) + "\n";
    }
    if (review.large_impact)
        body += "\n" +
                trf_n("guard.large_impact_one", "guard.large_impact", review.collateral, review.collateral) +
                "\n";
    std::int64_t freed = positive_sizes(pkgs) + positive_sizes(extra);
    if (freed != 0) body += "\n" + trf("confirm.frees", fmt::bytes(freed).c_str());
    return body;
}

bool ask_uninstall(GtkWindow* parent, const std::string& title, const std::string& body) {
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", body.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), tr("button.cancel"), GTK_RESPONSE_CANCEL);
    GtkWidget* go =
        gtk_dialog_add_button(GTK_DIALOG(dialog), tr("button.uninstall_now"), GTK_RESPONSE_ACCEPT);
    gtk_style_context_add_class(gtk_widget_get_style_context(go), "destructive-action");
    // Cancel is the default, so pressing Enter at once removes nothing.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    // Closing the window or pressing Escape gives another response and counts as a no.
    return response == GTK_RESPONSE_ACCEPT;
}

// Reaches direct children only. The list is freed, but the widgets still belong to the container.
void make_labels_selectable(GtkWidget* area) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(area));
    for (GList* c = children; c; c = c->next)
        if (GTK_IS_LABEL(c->data)) gtk_label_set_selectable(GTK_LABEL(c->data), TRUE);
    g_list_free(children);
}

// Explains why a removal is refused, names up to ten blocking packages and, if there is a command
// for it, shows that command to run by hand. The copy button exists only with a command, so the
// copy loop below cannot run without one.
void show_refusal(GtkWindow* parent, const std::vector<PackageInfo>& pkgs,
                  const package_guard::Review& review) {
    std::string names = join_names(review.blocked, kListedMax);
    std::string cmd = packages::remove_command(pkgs);
    std::string body = tr(review.reason_key ? review.reason_key : "guard.system_critical");
    if (!names.empty()) body += "\n\n" + names;
    if (!cmd.empty()) body += "\n\n" + std::string(tr("guard.do_it_yourself")) + "\n\nsudo " + cmd;

    GtkWidget* dialog =
        gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s", tr("guard.refused_title"));
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", body.c_str());
    make_labels_selectable(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog)));
    if (!cmd.empty()) gtk_dialog_add_button(GTK_DIALOG(dialog), tr("button.copy"), GTK_RESPONSE_APPLY);
    gtk_dialog_add_button(GTK_DIALOG(dialog), tr("dialog.close"), GTK_RESPONSE_CLOSE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
    std::string with_sudo = "sudo " + cmd;
    while (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_APPLY)
        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), with_sudo.c_str(), -1);
    gtk_widget_destroy(dialog);
}

// The neighbour that survives the removal: the row after the last selected one,
// else the row before the first.
std::string surviving_neighbour(GtkTreeModel* model, const std::vector<GtkTreePath*>& paths) {
    int rows = gtk_tree_model_iter_n_children(model, nullptr);
    int after = path_row(paths.back()) + 1;
    if (after < rows) return name_at_row(model, after);
    return name_at_row(model, path_row(paths.front()) - 1);
}

}  // namespace

// Notes the position, sorts out essential packages, asks for confirmation, removes one package
// after the other and rescans if any went. Without the right to remove system packages it shows a
// command instead.
void App::action_remove_selected_packages() {
    m_pkg_restore_row = -1;
    m_pkg_restore_name.clear();
    if (!m_pkg_view) return;
    std::vector<GtkTreePath*> paths = selected_paths(GTK_TREE_VIEW(m_pkg_view));
    if (!paths.empty()) {
        // Read from the sorted model while the old rows still exist, since the rescan replaces
        // them.
        m_pkg_restore_row = path_row(paths.front());
        m_pkg_restore_name = surviving_neighbour(m_pkg_sorted, paths);
    }
    Log::instance().infof("uninstall angefordert, markierte Listenzeile = %d, Anker = '%s'",
                          m_pkg_restore_row, m_pkg_restore_name.c_str());
    if (paths.empty()) return;

    std::vector<std::string> essential;
    std::vector<PackageInfo> chosen;
    for (GtkTreePath* path : paths) {
        GtkTreeIter iter;
        if (!gtk_tree_model_get_iter(m_pkg_sorted, &iter, path)) continue;
        int index = -1;
        gtk_tree_model_get(m_pkg_sorted, &iter, P_INDEX, &index, -1);
        // A row whose index does not fit m_packages is skipped rather than read out of bounds.
        if (index < 0 || index >= static_cast<int>(m_packages.size())) continue;
        const PackageInfo& record = m_packages[static_cast<std::size_t>(index)];
        if (record.essential)
            essential.push_back(record.name);
        else
            chosen.push_back(record);
    }
    free_paths(paths);

    GtkWindow* parent = m_window ? GTK_WINDOW(m_window) : nullptr;
    if (!essential.empty()) {
        message(parent, GTK_MESSAGE_WARNING, tr("dialog.essential_title"),
                trf("dialog.essential_body", join_names(essential, essential.size()).c_str()));
        // Essential packages are left out, but the others in the selection still go ahead.
        if (chosen.empty()) return;
    }
    const env::Capability& cap = env::remove_packages();
    if (!cap.available && chosen.front().source == PkgSource::System) {
        std::string cmd = packages::remove_command(chosen);
        // With no command to offer, only the reason is shown.
        if (cmd.empty())
            message(parent, GTK_MESSAGE_INFO, tr(cap.reason_key ? cap.reason_key : "limit.generic"), "");
        else
            show_privileged_command(cmd, cap.reason_key);
        return;
    }
    if (!confirm_remove_packages(chosen)) return;

    int removed = 0;
    std::string last_error;
    ProgressDialog progress(parent, tr("progress.title"));
    progress.run([&](const ProgressDialog::Report& report, std::atomic<bool>& cancelled) {
        for (const PackageInfo& record : chosen) {
            // Checked between packages, so a cancel keeps the rest from being started but does not
            // undo those already removed.
            if (cancelled) break;
            report({-1.0, record.name, 0});
            std::string err;
            if (packages::remove(record, err)) {
                ++removed;
            } else if (err.empty()) {
                // A failure without an error text ends the run quietly. One with a text is kept
                // and the loop goes on, so the dialog reports the last error.
                break;
            } else {
                last_error = err;
            }
        }
        report({1.0, "", 0});
    });
    if (!last_error.empty()) progress.show_result(tr("dialog.remove_failed"), tr(last_error.c_str()), true);
    // The list is read again even if some removals failed, because one success already makes it
    // outdated.
    if (removed > 0) {
        Log::instance().infof("uninstall: %d entfernt, merke Listenzeile %d fuer den Neuaufbau", removed,
                              m_pkg_restore_row);
        start_package_scan();
    }
}

// Works out what else would be removed and lets package_guard judge it before the user is asked.
// An error while finding the impact is passed on to that review. A refusal shows its own dialog
// and returns false, so the question never appears.
bool App::confirm_remove_packages(const std::vector<PackageInfo>& pkgs) {
    std::string err;
    std::vector<PackageInfo> extra = packages::removal_impact(pkgs, err);
    package_guard::Review review = package_guard::review(pkgs, extra, !err.empty());
    GtkWindow* parent = m_window ? GTK_WINDOW(m_window) : nullptr;
    if (!review.allowed) {
        show_refusal(parent, pkgs, review);
        return false;
    }
    return ask_uninstall(parent, confirm_title(pkgs.size(), extra.size()), confirm_body(pkgs, extra, review));
}

void App::action_about() {
    not_built_yet("action_about");
}
void App::action_licenses(GtkWidget*) {
    not_built_yet("action_licenses");
}
void App::action_limitations() {
    not_built_yet("action_limitations");
}
void App::show_permission_notice(bool) {
    not_built_yet("show_permission_notice");
}
void App::show_first_run_notice() {
    not_built_yet("show_first_run_notice");
}
void App::action_restart_as_root() {
    not_built_yet("action_restart_as_root");
}

#ifdef ORCHARD_TEST_HOOKS
namespace app_actions_testing {
// The leading :: in the body picks the file-local function; without it this wrapper would call
// itself.
void message(GtkWindow* parent, GtkMessageType type, const std::string& title, const std::string& body) {
    ::message(parent, type, title, body);
}
// Passes null for the event and the user data, which the handler does not use.
void command_field_copied(GtkEntry* entry, GtkEntryIconPosition position) {
    ::command_field_copied(entry, position, nullptr, nullptr);
}
}  // namespace app_actions_testing
#endif
