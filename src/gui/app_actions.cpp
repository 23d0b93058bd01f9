// Actions and services of the packages page, the services the pages share, the
// information dialogs' menu entries and the restart as administrator.
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/elevate.h"
#include "core/environment.h"
#include "core/format.h"
#include "core/gobj.h"
#include "core/i18n.h"
#include "core/logger.h"
#include "core/package_guard.h"
#include "core/packages/packages.h"
#include "core/paths.h"
#include "core/strutil.h"
#include "gui/app.h"
#include "gui/app_icons.h"
#include "gui/columns.h"
#include "gui/dialogs/about.h"
#include "gui/dialogs/first_run.h"
#include "gui/dialogs/limitations.h"
#include "gui/dialogs/permissions.h"
#include "gui/header.h"
#include "gui/labels.h"
#include "gui/progress_dialog.h"
#include "gui/scroll_back.h"
#include "gui/ui_thread.h"
#include "gui/widgets.h"

namespace {

using widgets::kJoin;

}  // namespace

void App::show_privileged_command(const std::string& command, const char* explain_key) {
    show_privileged_commands({command}, explain_key);
}

void App::show_privileged_commands(const std::vector<std::string>& commands, const char* explain_key) {
    widgets::copy_command_dialog(m_window, tr(explain_key ? explain_key : "limit.generic"), commands);
}

gboolean App::lock_click(GtkTreeView* view, GdkEventButton* event, App* app, GtkTreeViewColumn* name_col,
                         int lock_column, const char* list) {
    if (!widgets::lock_hit(view, event, name_col, lock_column)) return FALSE;
    Log::instance().infof("Klick auf das Schloss (%s) → Neustart als Administrator", list);
    app->action_restart_as_root();
    return TRUE;
}

// A package scan's list going into a new store, a slice at a time. The view
// keeps showing the old store, and m_packages stays the records its rows point
// into, until the new one is complete.
struct PackageFill {
    std::vector<PackageInfo> packages;
    GObj<GtkListStore> store;
    std::size_t next = 0;
    bool newest = false;  // the newest scan's list: showing it ends the page's loading
    bool controls_set = false, prepared = false;
};

namespace {

constexpr std::time_t kYear = 31536000;
constexpr std::size_t kListedMax = 10;
// A fill's slice: rows until this time or this count, the clock read every so many rows.
constexpr gint64 kFillSliceUs = 8000;
constexpr int kMaxSliceRows = 400;
constexpr int kRowsBetweenClockReads = 16;

std::string when_text(std::time_t t) {
    return t < 1 ? "—" : fmt::relative(t);
}

std::vector<GtkTreePath*> selected_paths(GtkTreeView* view) {
    std::vector<GtkTreePath*> out;
    GList* rows = gtk_tree_selection_get_selected_rows(gtk_tree_view_get_selection(view), nullptr);
    for (GList* r = rows; r; r = r->next) out.push_back(static_cast<GtkTreePath*>(r->data));
    g_list_free(rows);
    return out;
}

void free_paths(std::vector<GtkTreePath*>& paths) {
    for (GtkTreePath* p : paths) gtk_tree_path_free(p);
    paths.clear();
}

int path_row(GtkTreePath* path) {
    return gtk_tree_path_get_indices(path)[0];
}

std::string name_at_row(GtkTreeModel* model, int row) {
    GtkTreeIter iter;
    if (row < 0 || !gtk_tree_model_iter_nth_child(model, &iter, nullptr, row)) return {};
    gchar* name = nullptr;
    gtk_tree_model_get(model, &iter, P_NAME, &name, -1);
    GChars owned(name);
    return name ? name : "";
}

void append_package_row(GtkListStore* store, const PackageInfo& p, int index, bool locked) {
    GtkTreeIter iter;
    GdkPixbuf* pixbuf = app_icons::row_icon(p.icon_name, p.is_app);
    bool system = p.source == PkgSource::System;
    std::string version = p.held ? p.version + " (" + tr("packages.held") + ")" : p.version;
    std::string source = tr(labels::source_key(p.source));
    if (std::string d = packages::distinction(p); !d.empty()) source += " · " + d;
    gtk_list_store_insert_with_values(
        store, &iter, -1, P_NAME, p.name.c_str(), P_VERSION, version.c_str(), P_SIZE_TEXT,
        p.size < 0 ? "—" : fmt::bytes(p.size).c_str(), P_SIZE, static_cast<gint64>(p.size), P_INST_TEXT,
        when_text(p.installed).c_str(), P_INST, static_cast<gint64>(p.installed), P_USED_TEXT,
        when_text(p.last_used).c_str(), P_USED, static_cast<gint64>(p.last_used), P_SOURCE, source.c_str(),
        P_SUMMARY, p.summary.c_str(), P_INDEX, index, P_ESSENTIAL, p.essential, P_MANUAL, p.user_installed,
        P_IS_APP, p.is_app, P_ICON, p.icon_name.c_str(), P_PIXBUF, pixbuf, P_LOCK,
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
    HeaderStats& stats = app->m_stats;
    stats.packages_done = true;
    stats.packages = static_cast<int>(app->m_packages.size());
    stats.packages_readable = !app->m_packages.empty() || env::list_packages().available;
    if (packages::usage_times_available())
        stats.unused = unused_packages(app->m_packages, std::time(nullptr));
    header_refresh(app->m_header);
}

// The show selector and the only-manual button follow the list they filter.
// A refill (also the one after a language change) applies them before the rows
// go through the filter. The store shown next reads them: their own handlers,
// which refilter and refit the list on show, are held meanwhile.
void apply_package_controls(App* app, const std::vector<PackageInfo>& packages) {
    for (GtkWidget* control : {app->m_pkg_show, app->m_pkg_only_manual})
        if (control)
            g_signal_handlers_block_matched(control, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, app);
    if (app->m_pkg_show) {
        bool apps = packages::program_count(packages) > 0;
        gtk_widget_set_visible(app->m_pkg_show, apps);
        if (!apps) gtk_combo_box_set_active(GTK_COMBO_BOX(app->m_pkg_show), static_cast<int>(PkgShow::All));
    }
    if (app->m_pkg_only_manual) {
        bool known = std::any_of(packages.begin(), packages.end(),
                                 [](const PackageInfo& r) { return r.user_installed_known; });
        gtk_widget_set_visible(app->m_pkg_only_manual, known);
        if (!known) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(app->m_pkg_only_manual), FALSE);
    }
    for (GtkWidget* control : {app->m_pkg_show, app->m_pkg_only_manual})
        if (control)
            g_signal_handlers_unblock_matched(control, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, app);
}

// Appends the fill's rows until the monotonic time `deadline` or a slice's row
// count (no limit with a deadline of 0); true when all are in.
bool fill_package_rows(PackageFill& f, gint64 deadline) {
    bool locked = !elevate::running_as_root();
    int rows = 0;
    while (f.next < f.packages.size()) {
        append_package_row(f.store.get(), f.packages[f.next], static_cast<int>(f.next), locked);
        ++f.next;
        if (!deadline) continue;
        ++rows;
        if (rows >= kMaxSliceRows ||
            (rows % kRowsBetweenClockReads == 0 && g_get_monotonic_time() >= deadline))
            break;
    }
    return f.next >= f.packages.size();
}

// A filled store under the view in place of the old one, keeping the selected
// row's place and the sort order.
void show_package_rows(App& app, GtkListStore* store) {
    int saved_row = app.m_pkg_restore_row;
    app.m_pkg_restore_row = -1;
    GtkTreeView* view = app.m_pkg_view ? GTK_TREE_VIEW(app.m_pkg_view) : nullptr;
    if (saved_row < 0 && view) {
        std::vector<GtkTreePath*> paths = selected_paths(view);
        if (!paths.empty()) {
            saved_row = path_row(paths.front());
            app.m_pkg_restore_name = name_at_row(app.m_pkg_sorted, saved_row);
        }
        free_paths(paths);
    }
    if (!app.m_pkg_store) return;

    apply_package_controls(&app, app.m_packages);
    if (view) {
        app.show_package_store(store);
        columns::fit_to_content(view, widgets::kFitWidth);
    }
    if (saved_row >= 0 && view) scroll_back::to_row(view, saved_row, app.m_pkg_restore_name, P_NAME);
    app.m_pkg_restore_name.clear();
}

// The records a finished or adopted fill was built from become the page's.
void take_package_records(App& app, PackageFill& f) {
    app.m_packages = std::move(f.packages);
    if (f.newest) app.m_pkg_loading = false;
}

// The newest package scan's list, on the ui thread: a new store filled a slice
// at a time below redraws and input, shown when complete.
void fill_package_list(App* app, std::vector<PackageInfo> packages) {
    app->m_pkg_fill_source.reset();
    auto fill = std::make_shared<PackageFill>(
        PackageFill{std::move(packages), GObj<GtkListStore>(App::new_package_store()), 0, true});
    app->m_pkg_fill = fill;
    app->m_pkg_fill_source = ui::idle([app, fill] {
        if (!fill_package_rows(*fill, g_get_monotonic_time() + kFillSliceUs)) return true;
        // The controls first, in a turn of their own: showing one of them the first time takes a while.
        if (!fill->controls_set) {
            apply_package_controls(app, fill->packages);
            fill->controls_set = true;
            return true;
        }
        if (!fill->prepared) {
            app->prepare_package_store(fill->store.get());
            fill->prepared = true;
            return true;
        }
        app->m_pkg_fill_source.reset();  // complete: no longer pending while it shows
        take_package_records(*app, *fill);
        show_package_rows(*app, fill->store.get());
        app->update_package_footer();
        publish_package_figures(app);
        app->m_pkg_fill.reset();
        return false;
    });
}

}  // namespace

void App::start_package_scan() {
    m_pkg_loading = true;
    // A newer scan replaces an older one, which may stop; only the newest one's list is shown.
    m_pkg_jobs.start(
        [](const ui::Job& job) {
            // The footer asks it when the list is empty; its probe of PackageKit may take seconds.
            env::list_packages();
            return packages::list_all(job.cancel_flag());
        },
        // On the ui thread: the icon theme turns the new icon names into files, which a
        // second worker of the same scan decodes.
        [this](std::vector<PackageInfo> packages, const ui::Job& job) {
            std::vector<std::string> names;
            for (const auto& pkg : packages) names.push_back(pkg.icon_name);
            std::vector<app_icons::Request> requests = app_icons::files_to_decode(names);
            if (requests.empty()) return fill_package_list(this, std::move(packages));
            job.to_worker([this, packages = std::move(packages),
                           requests = std::move(requests)](const ui::Job& j) mutable {
                // The images are kept even when a newer scan has come: it need not decode them again.
                ui::post([icons = app_icons::decode(requests, j.cancel_flag())]() mutable {
                    app_icons::keep(icons);
                });
                j.to_ui([this, packages = std::move(packages)]() mutable {
                    fill_package_list(this, std::move(packages));
                });
            });
        });
    update_package_footer();
}

void App::refill_package_view() {
    // A scan's list still going in is taken whole and built again here: its
    // rows may have been made in the language before a change.
    bool adopted = m_pkg_fill_source.active();
    if (adopted) {
        take_package_records(*this, *m_pkg_fill);
        m_pkg_fill_source.reset();
        m_pkg_fill.reset();
    }
    // A new store, filled before anything listens to it: attached, every row
    // would pass through the filter and the sort model one by one, each
    // shifting the positions of all rows after it.
    PackageFill fill{{}, GObj<GtkListStore>(new_package_store()), 0, false};
    std::swap(fill.packages, m_packages);
    fill_package_rows(fill, 0);
    std::swap(fill.packages, m_packages);
    show_package_rows(*this, fill.store.get());
    if (adopted) {
        update_package_footer();
        publish_package_figures(this);
    }
}

bool App::package_fill_pending() const {
    return m_pkg_fill_source.active();
}

void App::update_package_footer() {
    if (!m_pkg_footer) return;
    int selected =
        m_pkg_view
            ? gtk_tree_selection_count_selected_rows(gtk_tree_view_get_selection(GTK_TREE_VIEW(m_pkg_view)))
            : 0;
    int visible = m_pkg_filter ? gtk_tree_model_iter_n_children(m_pkg_filter, nullptr) : 0;
    int total = static_cast<int>(m_packages.size());
    std::string text = trf_n("footer.packages_one", "footer.packages", total, visible, total);
    if (m_pkg_loading) {
        gtk_label_set_text(GTK_LABEL(m_pkg_footer), total == 0 ? "" : tr("packages.loading"));
        if (m_pkg_button) gtk_widget_set_sensitive(m_pkg_button, selected >= 1);
        update_package_note(visible, total);
        return;
    }
    const env::Capability& cap = env::list_packages();
    if (m_packages.empty() && !cap.available && cap.reason_key) {
        text = std::string(tr("packages.not_readable")) + kJoin + tr(cap.reason_key);
    } else if (!packages::usage_times_available()) {
        text += kJoin;
        text += tr("packages.no_atime");
    }
    gtk_label_set_text(GTK_LABEL(m_pkg_footer), text.c_str());
    if (m_pkg_button) gtk_widget_set_sensitive(m_pkg_button, selected >= 1);
    update_package_note(visible, total);
}

gboolean App::on_pkg_button_press(GtkWidget*, GdkEventButton* event, App* app) {
    if (event->type != GDK_BUTTON_PRESS || event->button != 1) return FALSE;
    return App::lock_click(GTK_TREE_VIEW(app->m_pkg_view), event, app, app->m_pkg_name_col, P_LOCK,
                           "Paketliste");
}

namespace {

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
    for (std::size_t i = 0; i < pkgs.size() && i < limit; ++i) {
        std::string d = packages::distinction(pkgs[i]);
        out += "• " + pkgs[i].name + (d.empty() ? "" : " (" + d + ")") + "\n";
    }
    return out;
}

std::int64_t positive_sizes(const std::vector<PackageInfo>& pkgs) {
    std::int64_t sum = 0;
    for (const auto& p : pkgs)
        if (p.size > 0) sum += p.size;
    return sum;
}

std::string confirm_title(std::size_t chosen, std::size_t extra) {
    if (extra == 0)
        return trf_n("confirm.uninstall_title_one", "confirm.uninstall_title", static_cast<long long>(chosen),
                     static_cast<int>(chosen));
    long long total = static_cast<long long>(chosen + extra);
    return trf_n("confirm.uninstall_title_deps_one", "confirm.uninstall_title_deps", total,
                 static_cast<int>(total));
}

// notes: what the check found besides, such as runtimes still in use.
std::string confirm_body(const std::vector<PackageInfo>& pkgs, const std::vector<PackageInfo>& extra,
                         const package_guard::Review& review, const std::string& notes) {
    std::string body = bullet_lines(pkgs, pkgs.size());
    if (!extra.empty()) {
        body += "\n" + std::string(tr("confirm.needed_by")) + "\n";
        body += bullet_lines(extra, kListedMax);
        if (extra.size() > kListedMax)
            body +=
                trf_n("confirm.more_one", "confirm.more", static_cast<long long>(extra.size() - kListedMax),
                      static_cast<int>(extra.size() - kListedMax)) +
                "\n";
        int n = static_cast<int>(extra.size());
        body += "\n" + trf_n("confirm.also_removed_one", "confirm.also_removed", n, n) + "\n";
    }
    if (review.large_impact)
        body += "\n" +
                trf_n("guard.large_impact_one", "guard.large_impact", review.collateral, review.collateral) +
                "\n";
    if (!notes.empty()) body += "\n" + notes + "\n";
    std::int64_t freed = positive_sizes(pkgs) + positive_sizes(extra);
    if (freed != 0) body += "\n" + trf("confirm.frees", fmt::bytes(freed).c_str());
    return body;
}

void make_labels_selectable(GtkWidget* area) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(area));
    for (GList* c = children; c; c = c->next)
        if (GTK_IS_LABEL(c->data)) gtk_label_set_selectable(GTK_LABEL(c->data), TRUE);
    g_list_free(children);
}

// impact_error: why the impact is unknown, a key or the package manager's own words.
void show_refusal(GtkWindow* parent, const std::vector<PackageInfo>& pkgs,
                  const package_guard::Review& review, const std::string& impact_error) {
    std::string names = join_names(review.blocked, kListedMax);
    std::string cmd = packages::remove_command(pkgs);
    std::string body = tr(review.reason_key ? review.reason_key : "guard.system_critical");
    if (!names.empty()) body += "\n\n" + names;
    if (review.impact_unknown && !impact_error.empty() && impact_error != "guard.impact_unknown")
        body += "\n\n" + std::string(tr(impact_error.c_str()));
    if (!cmd.empty()) body += "\n\n" + std::string(tr("guard.do_it_yourself")) + "\n\nsudo " + cmd;

    GtkWidget* dialog = gtk_message_dialog_new(
        parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_ERROR,
        GTK_BUTTONS_NONE, "%s",
        // "would break the system" only where that is known
        tr(review.blocked.empty() && review.impact_unknown ? "guard.unknown_title" : "guard.refused_title"));
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", body.c_str());
    make_labels_selectable(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog)));
    if (!cmd.empty()) gtk_dialog_add_button(GTK_DIALOG(dialog), tr("button.copy"), GTK_RESPONSE_APPLY);
    gtk_dialog_add_button(GTK_DIALOG(dialog), tr("dialog.close"), GTK_RESPONSE_CLOSE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
    widgets::run_copying(GTK_DIALOG(dialog), "sudo " + cmd);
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

void App::action_remove_selected_packages() {
    m_pkg_restore_row = -1;
    m_pkg_restore_name.clear();
    if (!m_pkg_view) return;
    std::vector<GtkTreePath*> paths = selected_paths(GTK_TREE_VIEW(m_pkg_view));
    if (!paths.empty()) {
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
        if (index < 0 || index >= static_cast<int>(m_packages.size())) continue;
        const PackageInfo& record = m_packages[static_cast<std::size_t>(index)];
        if (record.essential)
            essential.push_back(record.name);
        else
            chosen.push_back(record);
    }
    free_paths(paths);

    if (!essential.empty()) {
        widgets::message(m_window, GTK_MESSAGE_WARNING, tr("dialog.essential_title"),
                         trf("dialog.essential_body", join_names(essential, essential.size()).c_str()));
        if (chosen.empty()) return;
    }
    const env::Capability& cap = env::remove_packages();
    if (!cap.available && chosen.front().source == PkgSource::System) {
        std::string cmd = packages::remove_command(chosen);
        if (cmd.empty())
            widgets::message(m_window, GTK_MESSAGE_INFO,
                             tr(cap.reason_key ? cap.reason_key : "limit.generic"), "");
        else
            show_privileged_command(cmd, cap.reason_key);
        return;
    }
    int removed = 0;
    // What a removal leaves unneeded is offered afterwards; taking the offer is one more
    // removal with the same check, guard and confirmation.
    for (std::vector<PackageInfo> next = std::move(chosen); !next.empty();) {
        std::vector<PackageInfo> along;
        if (!confirm_remove_packages(next, &along)) break;
        next = run_removal(next, along, removed);
    }
    if (removed > 0) {
        Log::instance().infof("uninstall: %d entfernt, merke Listenzeile %d fuer den Neuaufbau", removed,
                              m_pkg_restore_row);
        start_package_scan();
    }
}

namespace {

// The offer's lines: each package with its size where that is known.
std::vector<std::string> unneeded_lines(const std::vector<PackageInfo>& pkgs) {
    std::vector<std::string> lines;
    for (const auto& p : pkgs) {
        std::string d = packages::distinction(p);
        std::string line = "• " + p.name + (d.empty() ? "" : " (" + d + ")");
        if (p.size >= 0) line += " — " + fmt::bytes(p.size);
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

std::vector<PackageInfo> App::run_removal(const std::vector<PackageInfo>& pkgs,
                                          const std::vector<PackageInfo>& along, int& removed) {
    GtkWindow* parent = m_window ? GTK_WINDOW(m_window) : nullptr;
    const bool system = std::any_of(pkgs.begin(), pkgs.end(),
                                    [](const PackageInfo& p) { return p.source == PkgSource::System; });
    packages::RemovalJob job;
    packages::Unneeded unneeded;
    ProgressDialog progress(parent, tr("progress.title"));
    progress.run([&](const ProgressDialog::Report& report, std::atomic<bool>& cancelled) {
        // Asked before: once the packages are gone, what they needed can no longer be told.
        if (system) {
            report({-1.0, tr("progress.checking_unneeded"), 0});
            unneeded = packages::unneeded_before(pkgs, along, &cancelled);
        }
        job = packages::remove_all(pkgs, &cancelled, [&](const PackageInfo& record) {
            report({-1.0, record.name, 0});
        });
        // Only a removal done in full leaves exactly that unneeded.
        if (system && !job.cancelled && job.failed.empty() && unneeded.known) {
            report({-1.0, tr("progress.checking_unneeded"), 0});
            unneeded = packages::unneeded_after(unneeded, &cancelled);
        }
        report({1.0, "", 0});
    });
    removed += job.removed;
    if (!job.error.empty()) {
        progress.show_result(tr("dialog.remove_failed"), tr(job.error.c_str()), true);
        return {};
    }
    if (job.cancelled) {
        progress.show_result(tr("dialog.remove_cancelled"), "", false);
        return {};
    }
    if (!system) return {};
    if (!unneeded.known) {
        Log::instance().warnf("nicht festzustellen, was nach der Entfernung nicht mehr gebraucht wird: %s",
                              unneeded.error.c_str());
        return {};
    }
    std::vector<PackageInfo> offer = std::move(unneeded.pkgs);
    packages::take_records(offer, m_packages);
    // A held package stays where it is; removing it would only be refused.
    offer.erase(std::remove_if(offer.begin(), offer.end(), [](const PackageInfo& p) { return p.held; }),
                offer.end());
    Log::instance().infof("nach der Entfernung nicht mehr gebraucht: %zu Pakete", offer.size());
    if (offer.empty()) return {};
    const long long n = static_cast<long long>(offer.size());
    std::string detail = trf_n("dialog.unneeded_body_one", "dialog.unneeded_body", n);
    std::int64_t frees = positive_sizes(offer);
    if (frees > 0) detail += "\n" + trf("confirm.frees", fmt::bytes(frees).c_str());
    bool take = progress.show_result(
        trf_n("dialog.unneeded_title_one", "dialog.unneeded_title", n, static_cast<int>(n)), detail, false,
        unneeded_lines(offer), trf_n("button.remove_unneeded_one", "button.remove_unneeded", n));
    return take ? offer : std::vector<PackageInfo>{};
}

bool App::confirm_remove_packages(const std::vector<PackageInfo>& pkgs, std::vector<PackageInfo>* along) {
    std::string err;
    std::vector<PackageInfo> extra;
    GtkWindow* parent = m_window ? GTK_WINDOW(m_window) : nullptr;
    std::vector<packages::RuntimeUsers> users;
    bool system = std::any_of(pkgs.begin(), pkgs.end(),
                              [](const PackageInfo& p) { return p.source == PkgSource::System; });
    bool runtimes = std::any_of(pkgs.begin(), pkgs.end(), [](const PackageInfo& p) {
        return p.source == PkgSource::Flatpak && p.runtime;
    });
    if (system || runtimes) {
        // The package system may take its time: the window goes on meanwhile, and Cancel ends the check.
        std::string step = tr("guard.checking");
        bool stopped = false;
        ProgressDialog check(parent, step);
        check.run([&](const ProgressDialog::Report& report, std::atomic<bool>& cancelled) {
            report({-1.0, step, 0});
            extra = packages::removal_impact(pkgs, err, &cancelled);
            users = packages::runtime_users(pkgs, &cancelled);
            stopped = cancelled.load();
            report({1.0, "", 0});
        });
        Log::instance().infof("Auswirkung der Entfernung: %zu weitere, Fehler='%s', abgebrochen=%s",
                              extra.size(), err.c_str(), stopped ? "ja" : "nein");
        for (const auto& u : users)
            Log::instance().infof("Laufzeit '%s': %s", u.runtime.c_str(),
                                  u.known ? (std::to_string(u.apps.size()) + " Apps nutzen sie noch").c_str()
                                          : "Nutzer unbekannt");
        if (stopped) {
            check.show_result(tr("guard.check_cancelled"), "", false);
            return false;
        }
    }
    package_guard::Review review = package_guard::review(pkgs, extra, !err.empty());
    if (!review.allowed) {
        show_refusal(parent, pkgs, review, err);
        return false;
    }
    if (along) *along = extra;
    return widgets::confirm(m_window, confirm_title(pkgs.size(), extra.size()),
                            confirm_body(pkgs, extra, review, packages::runtime_users_text(users)),
                            tr("button.uninstall_now"), true);
}

namespace {

// The administrator instance has ended: it either ran and was closed, or pkexec
// gave up (refused or dismissed authorisation, or no agent).
void root_instance_ended(GPid pid, gint status, gpointer self) {
    g_spawn_close_pid(pid);
    auto* app = static_cast<App*>(self);
    if (g_spawn_check_wait_status(status, nullptr)) {
        Log::instance().infof("Administrator-Instanz beendet, diese zieht nach");
        gtk_main_quit();
        return;
    }
    Log::instance().warnf("Neustart als Administrator kam nicht zustande");
    if (app->m_window) gtk_widget_show(app->m_window);
    widgets::message(app->m_window, GTK_MESSAGE_INFO, su::without_mnemonic(tr("menu.restart_as_root")),
                     tr("root.not_granted"));
}

}  // namespace

void App::action_about() {
    dialogs::about(m_window);
}

void App::action_licenses(GtkWidget* parent) {
    dialogs::licenses(parent);
}

void App::action_limitations() {
    dialogs::limitations(m_window);
}

void App::show_permission_notice(bool at_startup) {
    dialogs::permission_notice(m_window, at_startup, m_status, [this] {
        const char* page = m_stack ? gtk_stack_get_visible_child_name(GTK_STACK(m_stack)) : nullptr;
        if (page) set_page_status(page, "status.copied");
    });
}

void App::show_first_run_notice() {
    dialogs::first_run_notice(m_window);
}

void App::action_restart_as_root() {
    int x = 0, y = 0, width = 0, height = 0;
    if (m_window) {
        gtk_window_get_position(GTK_WINDOW(m_window), &x, &y);
        gtk_window_get_size(GTK_WINDOW(m_window), &width, &height);
    }
    Log::instance().infof("Neustart als Administrator angefordert (Fenster %dx%d+%d+%d)", width, height, x,
                          y);
    std::string error;
    GPid pid = 0;
    if (!elevate::restart_as_root(x, y, width, height, error, &pid)) {
        widgets::message(m_window, GTK_MESSAGE_WARNING, su::without_mnemonic(tr("menu.restart_as_root")),
                         tr(error.c_str()));
        return;
    }
    remember_geometry();
    if (m_window) gtk_widget_hide(m_window);
    g_child_watch_add(pid, root_instance_ended, this);
}
