/*
 * Shows pending updates as a two-level tree, one group row per source with its updates below, and
 * installs the ticked ones. A check fills an updates::Result inside a progress dialog;
 * take_result() stores it in m_updates, and refill() and update_footer() draw rows and status from
 * there. Each update row carries its index into m_updates, so the two have to be replaced
 * together. An install ends with a new check that goes the same way. Across a language change,
 * keep_place() saves keys while the old rows exist and rebuilt() applies them to the new ones.
 */
#include "gui/pages/updates_page.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/elevate.h"
#include "core/format.h"
#include "core/i18n.h"
#include "core/logger.h"
#include "core/packages/updates.h"
#include "gui/columns.h"
#include "gui/labels.h"
#include "gui/progress_dialog.h"
#include "gui/scroll_back.h"
#include "gui/widgets.h"

using pages::UpdatesPage;

namespace {

// Column ids of the tree store. U_INST_SORT and U_USED_SORT hold the raw times behind the texts in
// U_INSTALLED and U_USED. U_INDEX is the row's position in m_updates, -1 on a group row.
enum UpdCol {
    U_SELECTED = 0,
    U_NAME,
    U_VERSION,
    U_INSTALLED,
    U_INST_SORT,
    U_USED,
    U_USED_SORT,
    U_SEVERITY,
    U_SOURCE,
    U_INDEX,
    U_IS_GROUP,
    U_LOCK,
    U_TIP,
    U_N
};

using widgets::kFitWidth;
constexpr std::size_t kConfirmLines = 12;
using widgets::kJoin;
constexpr const char* kDash = "\xE2\x80\x94";

const char* severity_key(updates::Severity s) {
    switch (s) {
        case updates::Severity::Security:
            return "updates.sev_security";
        case updates::Severity::Important:
            return "updates.sev_important";
        default:
            return "updates.sev_normal";
    }
}

// Zero and negative times count as unknown; refill() starts from 0, so an update with no matching
// package shows dashes.
std::string relative_or_dash(std::int64_t t) {
    return t >= 1 ? fmt::relative(t) : kDash;
}

struct CheckOutcome {
    updates::Result result;
};

}  // namespace

GtkWidget* UpdatesPage::build() {
    GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* intro = labels::wrapping(tr("updates.intro"), 110);
    gtk_widget_set_margin_start(intro, 10);
    gtk_widget_set_margin_end(intro, 10);
    gtk_widget_set_margin_top(intro, 6);
    gtk_widget_set_margin_bottom(intro, 8);
    gtk_box_pack_start(GTK_BOX(page), intro, FALSE, FALSE, 0);

    m_store = widgets::tree_store({
        {U_SELECTED, G_TYPE_BOOLEAN},
        {U_NAME, G_TYPE_STRING},
        {U_VERSION, G_TYPE_STRING},
        {U_INSTALLED, G_TYPE_STRING},
        {U_INST_SORT, G_TYPE_INT64},
        {U_USED, G_TYPE_STRING},
        {U_USED_SORT, G_TYPE_INT64},
        {U_SEVERITY, G_TYPE_STRING},
        {U_SOURCE, G_TYPE_STRING},
        {U_INDEX, G_TYPE_INT},
        {U_IS_GROUP, G_TYPE_BOOLEAN},
        {U_LOCK, G_TYPE_STRING},
        {U_TIP, G_TYPE_STRING},
    });
    m_view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(m_store));
    // From here m_store is a borrowed pointer that lives only as long as the view, which is why
    // forget_widgets() clears both.
    g_object_unref(m_store);  // the view holds it now
    GtkTreeView* view = GTK_TREE_VIEW(m_view);
    labels::set_accessible_name(m_view, tr("list.updates"));
    gtk_tree_view_set_enable_tree_lines(view, TRUE);
    labels::plain_tooltips(view, U_TIP);

    GtkCellRenderer* toggle = gtk_cell_renderer_toggle_new();
    // The renderer only reports the click; the tick changes when toggled() writes U_SELECTED, the
    // column the cell reads.
    g_signal_connect(toggle, "toggled", G_CALLBACK(+[](GtkCellRendererToggle*, gchar* path, gpointer p) {
                         static_cast<UpdatesPage*>(p)->toggled(path);
                     }),
                     this);
    GtkTreeViewColumn* tick =
        gtk_tree_view_column_new_with_attributes("", toggle, "active", U_SELECTED, nullptr);
    gtk_tree_view_column_set_sizing(tick, GTK_TREE_VIEW_COLUMN_FIXED);
    gtk_tree_view_column_set_fixed_width(tick, 68);
    gtk_tree_view_column_set_min_width(tick, 68);
    gtk_tree_view_append_column(view, tick);

    GtkCellRenderer* name_cell = gtk_cell_renderer_text_new();
    g_object_set(name_cell, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
    m_name_col =
        gtk_tree_view_column_new_with_attributes(tr("col.package"), name_cell, "text", U_NAME, nullptr);
    widgets::pack_lock_cell(m_name_col, U_LOCK);
    gtk_tree_view_column_set_expand(m_name_col, TRUE);
    gtk_tree_view_column_set_resizable(m_name_col, TRUE);
    gtk_tree_view_column_set_sort_column_id(m_name_col, U_NAME);
    gtk_tree_view_append_column(view, m_name_col);
    columns::remember_text_column(m_name_col, U_NAME);
    // Each entry is title key, shown column and sort column. The two dates sort by their numeric
    // column, since their relative texts would sort by spelling.
    for (auto [key, text, sort] : {std::tuple{"col.new", U_VERSION, U_VERSION},
                                   {"col.installed", U_INSTALLED, U_INST_SORT},
                                   {"col.last_used", U_USED, U_USED_SORT},
                                   {"col.kind", U_SEVERITY, U_SEVERITY},
                                   {"col.source", U_SOURCE, U_SOURCE}})
        widgets::text_column(view, {.title_key = key, .model_column = text, .sort_column = sort});
    g_signal_connect(m_view, "button-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer p) {
                         auto* page = static_cast<UpdatesPage*>(p);
                         return gboolean(page->m_shell.lock_clicked(
                             GTK_TREE_VIEW(page->m_view), event, page->m_name_col, U_LOCK, "Update-Liste"));
                     }),
                     this);
    // Connected handlers run before the tree view's own key handling, so a TRUE from key_press()
    // keeps Space from also reaching GTK's binding for the row.
    g_signal_connect(m_view, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer p) {
                         return static_cast<UpdatesPage*>(p)->key_press(event);
                     }),
                     this);
    g_signal_connect(
        gtk_tree_view_get_selection(view), "changed",
        G_CALLBACK(+[](GtkTreeSelection*, gpointer a) { static_cast<UpdatesPage*>(a)->update_footer(); }),
        this);
    gtk_tree_selection_set_mode(gtk_tree_view_get_selection(view), GTK_SELECTION_MULTIPLE);

    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    gtk_container_add(GTK_CONTAINER(scroller), m_view);
    gtk_box_pack_start(GTK_BOX(page), scroller, TRUE, TRUE, 0);

    GtkWidget* footer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_set_margin_start(footer, 10);
    gtk_widget_set_margin_end(footer, 10);
    gtk_widget_set_margin_top(footer, 6);
    gtk_widget_set_margin_bottom(footer, 8);
    m_footer = labels::footer(tr("updates.not_checked"));
    gtk_box_pack_start(GTK_BOX(footer), m_footer, TRUE, TRUE, 0);
    m_check = gtk_button_new_with_mnemonic(tr("button.check_updates"));
    g_signal_connect_swapped(m_check, "clicked", G_CALLBACK(+[](UpdatesPage* page) { page->start_check(); }),
                             this);
    gtk_box_pack_start(GTK_BOX(footer), m_check, FALSE, FALSE, 0);
    m_install = gtk_button_new_with_mnemonic(tr("button.install_updates"));
    gtk_style_context_add_class(gtk_widget_get_style_context(m_install), "suggested-action");
    gtk_widget_set_sensitive(m_install, FALSE);
    g_signal_connect_swapped(m_install, "clicked",
                             G_CALLBACK(+[](UpdatesPage* page) { page->action_install(); }), this);
    gtk_box_pack_start(GTK_BOX(footer), m_install, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(page), footer, FALSE, FALSE, 0);
    return page;
}

void UpdatesPage::refill() {
    // Without widgets there is nothing to fill; the results stay in the members, and rebuilt()
    // draws them once build() has made a new store.
    if (!m_store) return;
    gtk_tree_store_clear(m_store);
    bool root = elevate::running_as_root();
    // Groups are built in this order, and a source without updates gets no group row. With
    // m_updates holding a snap, a system package and another snap, the system group lists index 1
    // and the snap group indices 0 and 2, titled with "(2)".
    for (PkgSource source : {PkgSource::System, PkgSource::Snap, PkgSource::Flatpak}) {
        std::vector<int> indices;
        int security = 0;
        for (std::size_t i = 0; i < m_updates.size(); ++i) {
            if (m_updates[i].source != source) continue;
            indices.push_back(static_cast<int>(i));
            security += m_updates[i].severity == updates::Severity::Security ? 1 : 0;
        }
        if (indices.empty()) continue;
        const char* lock = source == PkgSource::System && !root ? "changes-prevent-symbolic" : "";
        std::string group_name =
            std::string(tr(labels::source_key(source))) + "  (" + std::to_string(indices.size()) + ")";
        std::string group_sec =
            security > 0 ? trf_n("updates.group_security_one", "updates.group_security", security, security)
                         : "";
        GtkTreeIter group;
        // The values travel as varargs, so their types have to match the columns: a plain 0 for a
        // G_TYPE_INT64 column would be passed as an int and misread.
        gtk_tree_store_insert_with_values(
            m_store, &group, nullptr, -1, U_SELECTED, TRUE, U_NAME, group_name.c_str(), U_VERSION, "",
            U_INSTALLED, "", U_INST_SORT, gint64{0}, U_USED, "", U_USED_SORT, gint64{0}, U_SEVERITY,
            group_sec.c_str(), U_SOURCE, "", U_INDEX, -1, U_IS_GROUP, TRUE, U_LOCK, lock, U_TIP, "", -1);
        for (int i : indices) {
            const updates::Update& u = m_updates[i];
            std::int64_t installed = 0, used = 0;
            // A version named by the update itself wins; the package list fills in only when that
            // is empty. An old "1.2" and a new "1.3" show both with an arrow, while an unknown or
            // equal old version leaves the new one alone.
            std::string old_version = u.version_old;
            for (const auto& p : m_packages) {
                if (p.source == u.source && p.name == u.name) {
                    installed = p.installed;
                    used = p.last_used;
                    if (old_version.empty()) old_version = p.version;
                    break;
                }
            }
            // The installed version beside the new one, where it is known.
            std::string versions = old_version.empty() || old_version == u.version_new
                                       ? u.version_new
                                       : old_version + " \xE2\x86\x92 " + u.version_new;
            // Every row starts ticked, so a refill drops what the user unticked; rebuilt() puts
            // that back through untick(). The temporary strings live until the call returns, and
            // the store copies their text.
            gtk_tree_store_insert_with_values(
                m_store, nullptr, &group, -1, U_SELECTED, TRUE, U_NAME, u.name.c_str(), U_VERSION,
                versions.c_str(), U_INSTALLED, relative_or_dash(installed).c_str(), U_INST_SORT,
                static_cast<gint64>(installed), U_USED, relative_or_dash(used).c_str(), U_USED_SORT,
                static_cast<gint64>(used), U_SEVERITY, tr(severity_key(u.severity)), U_SOURCE,
                tr(labels::source_key(u.source)), U_INDEX, i, U_IS_GROUP, FALSE, U_LOCK, lock, U_TIP,
                u.summary.c_str(), -1);
        }
    }
    gtk_tree_view_expand_all(GTK_TREE_VIEW(m_view));
    // Set by remember_scroll_position() before an install and used once; -1 means there is no
    // place to return to.
    if (m_restore_row >= 0) {
        scroll_back::to_row(GTK_TREE_VIEW(m_view), m_restore_row, m_restore_name, U_NAME);
        m_restore_row = -1;
        m_restore_name.clear();
    }
    columns::fit_to_content(GTK_TREE_VIEW(m_view), kFitWidth);
}

namespace {

// Calls `visit(iter)` for every update row (the children of the groups), in
// tree order.
template <class Visit>
void for_each_update_row(GtkTreeModel* model, Visit visit) {
    GtkTreeIter group;
    for (bool g = gtk_tree_model_get_iter_first(model, &group); g;
         g = gtk_tree_model_iter_next(model, &group)) {
        GtkTreeIter child;
        for (bool c = gtk_tree_model_iter_children(model, &child, &group); c;
             c = gtk_tree_model_iter_next(model, &child))
            visit(&child);
    }
}

// The ticked updates, in tree order. Highlighting a row never chooses it.
std::vector<int> ticked_indices(GtkTreeView* view) {
    // Group rows are passed over, so a group's own tick never counts as an update. The order
    // follows the sorting of the list, not m_updates, and the confirmation and the install take it
    // over.
    std::vector<int> ticked;
    GtkTreeModel* model = gtk_tree_view_get_model(view);
    for_each_update_row(model, [&](GtkTreeIter* row) {
        gboolean on = FALSE;
        int index = -1;
        gtk_tree_model_get(model, row, U_SELECTED, &on, U_INDEX, &index, -1);
        if (on) ticked.push_back(index);
    });
    return ticked;
}

// Sets the tick of a row, and of all its updates when it is a group.
void set_update_tick(GtkTreeStore* store, GtkTreeIter* iter, bool on) {
    GtkTreeModel* model = GTK_TREE_MODEL(store);
    gboolean group = FALSE;
    gtk_tree_model_get(model, iter, U_IS_GROUP, &group, -1);
    gtk_tree_store_set(store, iter, U_SELECTED, on, -1);
    // Ticks pass down from a group but not up: changing one update leaves its group's tick as it
    // was. Installing reads the children alone.
    if (!group) return;
    GtkTreeIter child;
    for (bool c = gtk_tree_model_iter_children(model, &child, iter); c;
         c = gtk_tree_model_iter_next(model, &child))
        gtk_tree_store_set(store, &child, U_SELECTED, on, -1);
}

}  // namespace

void UpdatesPage::update_footer() {
    if (!m_footer) return;
    std::string text;
    // The order of the tests matters: a stopped check leaves m_updates empty and would otherwise
    // be told as a finished one. m_error holds a translation key, not a finished text.
    if (!m_checked) {
        text = tr("updates.not_checked");
    } else if (m_cancelled) {
        text = tr("updates.check_cancelled");
    } else if (!m_error.empty()) {
        text = std::string(tr("updates.check_failed")) + kJoin + tr(m_error.c_str());
    } else if (m_updates.empty()) {
        text = tr(m_answered ? "updates.none" : "updates.no_source");
    } else {
        int n = static_cast<int>(m_updates.size()), s = 0;
        for (const auto& u : m_updates) s += u.severity == updates::Severity::Security ? 1 : 0;
        text = n == 1 ? trf("updates.footer_one", s) : trf("updates.footer", n, s);
        // The button follows the ticks as they are now, not the highlighted rows, so toggled() and
        // key_press() call here after changing one.
        bool chosen = !ticked_indices(GTK_TREE_VIEW(m_view)).empty();
        gtk_widget_set_sensitive(m_install, chosen && updates::can_install());
    }
    if (!updates::can_install() && m_checked && !m_updates.empty()) {
        if (const char* why = updates::cannot_install_reason()) text += std::string(kJoin) + tr(why);
        gtk_widget_set_sensitive(m_install, FALSE);
    }
    gtk_label_set_text(GTK_LABEL(m_footer), text.c_str());
}

void UpdatesPage::toggled(const gchar* path) {
    GtkTreeModel* model = GTK_TREE_MODEL(m_store);
    GtkTreeIter iter;
    if (!gtk_tree_model_get_iter_from_string(model, &iter, path)) return;
    gboolean ticked = FALSE;
    gtk_tree_model_get(model, &iter, U_SELECTED, &ticked, -1);
    set_update_tick(m_store, &iter, !ticked);
    update_footer();
}

// Space ticks or unticks every highlighted row at once.
gboolean UpdatesPage::key_press(GdkEventKey* event) {
    if (event->keyval != GDK_KEY_space && event->keyval != GDK_KEY_KP_Space) return FALSE;
    if (event->state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK)) return FALSE;
    GtkTreeModel* model = GTK_TREE_MODEL(m_store);
    GList* paths =
        gtk_tree_selection_get_selected_rows(gtk_tree_view_get_selection(GTK_TREE_VIEW(m_view)), nullptr);
    // A tree store's iterators last as long as their rows, so they stay valid while the ticks are
    // written and the paths can be freed first.
    std::vector<GtkTreeIter> iters;
    for (GList* p = paths; p; p = p->next) {
        GtkTreeIter iter;
        if (gtk_tree_model_get_iter(model, &iter, static_cast<GtkTreePath*>(p->data))) iters.push_back(iter);
    }
    g_list_free_full(paths, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
    if (iters.empty()) return FALSE;
    gboolean first = FALSE;
    // The first highlighted row decides for all, so a mixed selection ends in one state: ticked,
    // unticked, ticked becomes three unticked rows.
    gtk_tree_model_get(model, &iters.front(), U_SELECTED, &first, -1);
    for (GtkTreeIter& iter : iters) set_update_tick(m_store, &iter, !first);
    update_footer();
    return TRUE;
}

void UpdatesPage::take_result(updates::Result result) {
    Log::instance().infof(
        "Update-Suche fertig: %zu Updates, Quelle antwortete=%s, abgebrochen=%s, Fehler='%s'",
        result.items.size(), result.any_source_answered ? "ja" : "nein", result.cancelled ? "ja" : "nein",
        result.error.c_str());
    // A stopped check's list lacks the sources that had not answered: it is not shown as the list.
    m_cancelled = result.cancelled;
    // Only the items and the error are dropped. m_checked is still set below, so a stopped check
    // counts as made and shown() does not start another.
    if (result.cancelled) {
        result.items.clear();
        result.error.clear();
    }
    // The members change before refill(), since clearing the store can alter the selection and so
    // call update_footer() in the middle of it.
    m_updates = std::move(result.items);
    m_error = std::move(result.error);
    m_answered = result.any_source_answered;
    m_checking = false;
    m_checked = true;
    if (m_check) gtk_widget_set_sensitive(m_check, TRUE);
    refill();
    update_footer();
}

void UpdatesPage::start_check() {
    // take_result() lowers this flag again, so a path out of here that skipped it would block
    // further checks.
    if (m_checking) return;
    m_checking = true;
    if (m_check) gtk_widget_set_sensitive(m_check, FALSE);
    if (m_footer) gtk_label_set_text(GTK_LABEL(m_footer), tr("updates.checking"));
    Log::instance().infof("Update-Suche gestartet");
    updates::Result result;
    {
        ProgressDialog dialog(GTK_WINDOW(m_shell.window()), tr("updates.checking"));
        dialog.run([&](const ProgressDialog::Report& report, std::atomic<bool>& cancelled) {
            report({-1, tr("updates.checking"), 0});
            // m_cancel points at the dialog's flag only while the check runs, so that cancel() can
            // stop it from outside the dialog. It has to be null again before the dialog is
            // destroyed, or cancel() would write through a dangling pointer.
            m_cancel = &cancelled;
            result = updates::check(&cancelled);
            m_cancel = nullptr;
            report({1, "", 0});
        });
    }
    take_result(std::move(result));
}

void UpdatesPage::shown() {
    // take_result() sets m_checked after a failed or stopped check too; from then on, coming back
    // to the page starts none.
    if (!m_checked && !m_checking) start_check();
}

namespace {

std::string confirm_lines(const std::vector<updates::Update>& chosen) {
    std::string body;
    // Lists at most kConfirmLines updates and sums up the rest: 12 chosen give 12 lines, 14 give
    // 12 lines and one more telling of 2.
    for (std::size_t i = 0; i < chosen.size() && i < kConfirmLines; ++i)
        body +=
            (i ? "\n" : "") + std::string("\xE2\x80\xA2 ") + chosen[i].name + "  " + chosen[i].version_new;
    if (chosen.size() > kConfirmLines)
        body += "\n" + trf_n("confirm.more_one", "confirm.more",
                             static_cast<long long>(chosen.size() - kConfirmLines),
                             static_cast<int>(chosen.size() - kConfirmLines));
    return body;
}

ProgressDialog::Step install_step(const std::string& text, int done, int total) {
    std::string label = tr(text.empty() ? "updates.installing" : text.c_str());
    if (done >= 1 && total >= 1) {
        std::string count = std::to_string(done) + " / " + std::to_string(total);
        // Step 3 of 12 gives 0.25 and "3 / 12" before the label. Without the cast, integer
        // division would give 0 until the last step.
        return {static_cast<double>(done) / total, label.empty() ? count : count + kJoin + label, 0};
    }
    // Without usable counts the share is unknown, reported as -1.
    return {-1, label, 0};
}

}  // namespace

void UpdatesPage::action_install() {
    // The choice is copied, so the confirmation and the install work on the same updates whatever
    // becomes of the ticks or m_updates meanwhile.
    std::vector<updates::Update> chosen;
    for (int i : ticked_indices(GTK_TREE_VIEW(m_view)))
        if (i >= 0 && i < static_cast<int>(m_updates.size())) chosen.push_back(m_updates[i]);
    if (chosen.empty()) return;
    Log::instance().infof("Updates einspielen: %zu von %zu (Haken)", chosen.size(), m_updates.size());

    int n = static_cast<int>(chosen.size());
    std::string title = trf_n("updates.confirm_title_one", "updates.confirm_title", n, n);
    if (!widgets::confirm(m_shell.window(), title, confirm_lines(chosen), tr("button.install_now"), false,
                          true))
        return;

    gtk_widget_set_sensitive(m_install, FALSE);
    gtk_label_set_text(GTK_LABEL(m_footer), tr("updates.installing"));
    // Has to happen while the old rows and their selection still exist; the refill() after the
    // check uses it.
    remember_scroll_position();

    bool ok = false;
    std::string error;
    updates::Result fresh;
    {
        ProgressDialog dialog(GTK_WINDOW(m_shell.window()), tr("updates.installing"));
        dialog.run([&](const ProgressDialog::Report& report, std::atomic<bool>& cancelled) {
            report({-1, tr("updates.installing"), 0});
            // The install is not given the dialog's flag, so a stop asked for during it can take
            // effect only in the check that follows. cancel() reaches nothing at this stage, as
            // m_cancel is still null.
            ok = updates::install(chosen, error, [&](const std::string& text, int done, int total) {
                report(install_step(text, done, total));
            });
            report({-1, tr("updates.checking"), 0});
            m_cancel = &cancelled;
            // Runs after a failed install as well, so the list shows what is open now and not what
            // was open before the attempt.
            fresh = updates::check(&cancelled);
            m_cancel = nullptr;
            report({1, "", 0});
        });
        // Comes after run() has returned but inside the scope, since the message is shown in the
        // same dialog.
        if (!ok && !error.empty())
            dialog.show_result(tr("updates.err_install_failed"), tr(error.c_str()), true);
    }
    Log::instance().infof("Updates eingespielt: %zu Pakete, ok=%s, Meldung='%s'; danach %zu offen",
                          chosen.size(), ok ? "ja" : "nein", error.c_str(), fresh.items.size());
    take_result(std::move(fresh));
}

void UpdatesPage::remember_scroll_position() {
    GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(m_view));
    GtkTreeModel* model = nullptr;
    GList* rows = gtk_tree_selection_get_selected_rows(sel, &model);
    if (!rows) return;
    GtkTreePath* first = static_cast<GtkTreePath*>(rows->data);
    m_restore_row = gtk_tree_path_get_indices(first)[0];
    // Highlighted rows may be gone after the install, so the name kept is that of the row below
    // the last of them. gtk_tree_path_next() only raises the last index, "0:2" to "0:3"; if no row
    // lies there, the lookup fails and the last highlighted row itself is taken.
    GtkTreePath* after = gtk_tree_path_copy(static_cast<GtkTreePath*>(g_list_last(rows)->data));
    gtk_tree_path_next(after);
    GtkTreeIter iter;
    gchar* name = nullptr;
    if (gtk_tree_model_get_iter(model, &iter, after) ||
        gtk_tree_model_get_iter(model, &iter, static_cast<GtkTreePath*>(g_list_last(rows)->data)))
        gtk_tree_model_get(model, &iter, U_NAME, &name, -1);
    m_restore_name = name ? name : "";
    g_free(name);
    gtk_tree_path_free(after);
    g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
}

std::string UpdatesPage::row_key(GtkTreeModel* model, GtkTreeIter* iter) {
    gboolean group = FALSE;
    gtk_tree_model_get(model, iter, U_IS_GROUP, &group, -1);
    if (group) return {};
    int index = -1;
    gtk_tree_model_get(model, iter, U_INDEX, &index, -1);
    // The index is meaningful only while the store was filled from the present m_updates; a stale
    // one could name another update.
    if (index < 0 || static_cast<std::size_t>(index) >= m_updates.size()) return {};
    const auto& e = m_updates[static_cast<std::size_t>(index)];
    // The source is part of the key so that the same id from two sources stays two updates. The
    // row's position is left out, so the key still fits when the rows are ordered differently.
    return e.id + "\n" + std::to_string(static_cast<int>(e.source));
}

std::vector<std::string> UpdatesPage::unticked_keys() {
    std::vector<std::string> keys;
    if (!m_store) return keys;
    GtkTreeModel* model = GTK_TREE_MODEL(m_store);
    for_each_update_row(model, [&](GtkTreeIter* row) {
        gboolean on = TRUE;
        gtk_tree_model_get(model, row, U_SELECTED, &on, -1);
        if (!on) keys.push_back(row_key(model, row));
    });
    return keys;
}

void UpdatesPage::untick(const std::vector<std::string>& keys) {
    // Expects a freshly refilled store in which everything is ticked, as it only takes ticks away.
    if (!m_store || keys.empty()) return;
    GtkTreeModel* model = GTK_TREE_MODEL(m_store);
    GtkTreeIter group;
    for (bool g = gtk_tree_model_get_iter_first(model, &group); g;
         g = gtk_tree_model_iter_next(model, &group)) {
        bool any_on = false, any = false;
        GtkTreeIter child;
        for (bool c = gtk_tree_model_iter_children(model, &child, &group); c;
             c = gtk_tree_model_iter_next(model, &child)) {
            any = true;
            bool off = std::find(keys.begin(), keys.end(), row_key(model, &child)) != keys.end();
            if (off) gtk_tree_store_set(m_store, &child, U_SELECTED, FALSE, -1);
            // With two updates below a group and both in `keys`, any_on stays false and the group
            // loses its tick; with only one of them there, the group keeps it.
            any_on = any_on || !off;
        }
        // A group whose updates are all unticked was unticked as a whole.
        if (any && !any_on) gtk_tree_store_set(m_store, &group, U_SELECTED, FALSE, -1);
    }
}

// refill(), update_footer() and fit_columns() test for these nulls before they touch a widget.
void UpdatesPage::forget_widgets() {
    m_view = m_footer = m_check = m_install = nullptr;
    m_store = nullptr;
    m_name_col = nullptr;
}

void UpdatesPage::fit_columns() {
    if (m_view) columns::fit_to_content(GTK_TREE_VIEW(m_view), kFitWidth);
}

void UpdatesPage::keep_place() {
    // Has to run before forget_widgets(), as both lists are read from the old rows. Selection and
    // ticks are kept apart because a row can have either without the other.
    m_kept = pages::selected_keys(
        m_view, [this](GtkTreeModel* model, GtkTreeIter* iter) { return row_key(model, iter); });
    m_kept_unticked = unticked_keys();
}

void UpdatesPage::rebuilt() {
    // Comes first because it creates the rows, all ticked, that untick() and select_keys() then
    // search. No new check is made; m_updates is shown as it stands.
    refill();
    update_footer();
    untick(m_kept_unticked);
    pages::select_keys(m_view, m_kept,
                       [this](GtkTreeModel* model, GtkTreeIter* iter) { return row_key(model, iter); });
    m_kept.clear();
    m_kept_unticked.clear();
}

void UpdatesPage::cancel() {
    // The pointer is loaded once into a local, so the test and the write use the same value even
    // if the worker clears m_cancel in between. With no check running this does nothing.
    if (std::atomic<bool>* check = m_cancel) *check = true;
}
