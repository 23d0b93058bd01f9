/*
 * Shows the crontab as a list of jobs that can be filtered, switched on and off, added, changed
 * and deleted, by form or as plain text. A reload reads the crontab in a background job; the
 * hand-back stores the entries, and the list and the footer are then redrawn from them. Comments
 * and settings stay among the stored entries without getting a row, so each row carries its
 * entry's index. An edit builds a full list of entries and passes it to one install step, which
 * writes it and reloads; restoring a backup bypasses that step but reloads too. While a read is
 * under way or has failed, changes are refused.
 */
#include "gui/pages/cron_page.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/cron.h"
#include "core/cron_presets.h"
#include "core/cron_storage.h"
#include "core/environment.h"
#include "core/gobj.h"
#include "core/i18n.h"
#include "core/settings.h"
#include "core/strutil.h"
#include "gui/columns.h"
#include "gui/empty_state.h"
#include "gui/labels.h"
#include "gui/widgets.h"

using pages::CronPage;

namespace {

// CR_INDEX is the entry's position in m_entries, not the row number: comments and settings have no
// row and the filter hides jobs. With a comment, a job, a setting and a job as entries 0 to 3, the
// two rows carry 1 and 3.
enum CronCol { CR_ENABLED = 0, CR_WHEN, CR_NEXT, CR_EXPR, CR_COMMAND, CR_INDEX, CR_N };

using widgets::kFitWidth;
using widgets::kJoin;

// A signal handler gets a single data pointer, and a pointer to a member function does not fit in
// one, so page and method travel together in this heap object.
struct Bind {
    CronPage* page;
    void (CronPage::*fn)();
};

// Makes a button that calls a method of the page when clicked. Each button owns its own Bind,
// which GLib deletes through the closure's destroy notice when the handler goes away with the
// button. The page pointer is borrowed, so the page has to outlive the button.
GtkWidget* bound_button(const char* key, CronPage* page, void (CronPage::*fn)()) {
    GtkWidget* b = gtk_button_new_with_mnemonic(tr(key));
    g_signal_connect_data(
        b, "clicked", G_CALLBACK(+[](GtkButton*, gpointer p) {
            auto* bind = static_cast<Bind*>(p);
            (bind->page->*bind->fn)();
        }),
        new Bind{page, fn}, +[](gpointer p, GClosure*) { delete static_cast<Bind*>(p); }, GConnectFlags(0));
    return b;
}

void add_dim(GtkWidget* w) {
    gtk_style_context_add_class(gtk_widget_get_style_context(w), "dim-text");
}

// A wrapping label for a dialog. A dialog is as tall as its content at its narrowest, and a
// wrapping label without a minimum width is narrow and tall there; that left a dialog with a
// large empty band above its buttons.
GtkWidget* dialog_wrapping(const char* text, int max_chars) {
    // The minimum width is set 8 characters under the maximum, so a label made with 62 asks for at
    // least 54 and one made with 90 for at least 82. A max_chars of 8 or less would leave no
    // useful minimum.
    GtkWidget* label = labels::wrapping(text, max_chars);
    gtk_label_set_width_chars(GTK_LABEL(label), max_chars - 8);
    return label;
}

// The schedule as one string: a special word such as @reboot stands alone in place of the five
// fields, otherwise the fields are joined in crontab order. Minute 30, hour 3 and three stars give
// "30 3 * * *". run_dialog also compares two jobs by this string to see whether the schedule
// changed.
std::string expression_of(const cron::Entry& e) {
    if (!e.special.empty()) return e.special;
    return e.minute + " " + e.hour + " " + e.day_of_month + " " + e.month + " " + e.day_of_week;
}

}  // namespace

// The readable local time of a backup from its name (UTC names and older local ones alike).
std::string cron_backup_stamp(const std::string& path) {
    // When the name holds no time, or the time cannot be converted or formatted, the file name
    // itself is shown, repaired to valid UTF-8. The 0 from value_or only gives t a value; it is
    // not shown, because the test of when comes first.
    auto when = cron::backup_time(path);
    std::tm local{};
    char buf[64];
    std::time_t t = when.value_or(0);
    if (!when || !localtime_r(&t, &local) || std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local) == 0)
        return su::sanitize_utf8(su::basename_of(path));
    return buf;
}

// Builds the widgets with no data in them; the rows come from refill once reload has read the
// crontab. The signal handlers pass this as a plain pointer, so the widgets must not outlive the
// page.
GtkWidget* CronPage::build() {
    GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* explainer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    labels::set_margins(explainer, 10, 4, 6);
    gtk_box_pack_start(GTK_BOX(explainer), labels::wrapping(tr("cron.autosave"), 110), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(page), explainer, FALSE, FALSE, 0);

    // Without cron the page is just the explanation. The list, filter and footer are not created
    // on this path, which is why reload, refill and update_footer test m_store or m_footer before
    // they do anything.
    if (!cron::available()) {
        GtkWidget* why = labels::wrapping(tr(cron::unavailable_reason()), 60);
        gtk_widget_set_valign(why, GTK_ALIGN_CENTER);
        add_dim(why);
        gtk_box_pack_start(GTK_BOX(page), why, TRUE, TRUE, 0);
        return page;
    }
    // A stopped daemon is a warning only: the crontab can still be read and edited, so the rest of
    // the page is built as usual.
    if (!cron::daemon_running()) {
        GtkWidget* warn = labels::wrapping(tr("cron.no_daemon"), 110);
        gtk_widget_set_margin_start(warn, 10);
        gtk_widget_set_margin_end(warn, 10);
        gtk_widget_set_margin_bottom(warn, 6);
        gtk_box_pack_start(GTK_BOX(page), warn, FALSE, FALSE, 0);
    }

    // Hidden until take_read has an error to tell. The no-show-all flag keeps a later
    // gtk_widget_show_all on a parent from revealing an empty label.
    m_problem = labels::wrapping("", 72);
    labels::set_margins(m_problem, 10, 0, 6);
    gtk_widget_set_no_show_all(m_problem, TRUE);
    gtk_box_pack_start(GTK_BOX(page), m_problem, FALSE, FALSE, 0);
    m_filter = gtk_entry_new();
    gtk_entry_set_placeholder_text(GTK_ENTRY(m_filter), tr("cron.filter"));
    atk_object_set_name(gtk_widget_get_accessible(m_filter), tr("cron.filter"));
    labels::set_margins(m_filter, 10, 0, 6);
    gtk_box_pack_start(GTK_BOX(page), m_filter, FALSE, FALSE, 0);
    // Every change of the text rebuilds the rows from the entries in memory; the crontab is not
    // read again.
    g_signal_connect(m_filter, "changed",
                     G_CALLBACK(+[](GtkEntry*, gpointer a) { static_cast<CronPage*>(a)->refill(); }), this);

    m_store = widgets::list_store({
        {CR_ENABLED, G_TYPE_BOOLEAN},
        {CR_WHEN, G_TYPE_STRING},
        {CR_NEXT, G_TYPE_STRING},
        {CR_EXPR, G_TYPE_STRING},
        {CR_COMMAND, G_TYPE_STRING},
        {CR_INDEX, G_TYPE_INT},
    });
    m_view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(m_store));
    // From here m_store is a borrowed pointer that lives as long as the view, so forget_widgets
    // has to clear both together.
    g_object_unref(m_store);  // the view holds it now
    GtkTreeView* view = GTK_TREE_VIEW(m_view);
    labels::set_accessible_name(m_view, tr("list.cron"));
    labels::plain_tooltips(view, CR_COMMAND);
    // The filter above searches command and comments; GTK's type-ahead would cover the footer.
    gtk_tree_view_set_enable_search(view, FALSE);
    // The toggle does not flip its own cell. The click only reports the row, and the box changes
    // when refill writes CR_ENABLED again from the entries.
    GtkCellRenderer* toggle = gtk_cell_renderer_toggle_new();
    g_signal_connect(toggle, "toggled", G_CALLBACK(+[](GtkCellRendererToggle*, gchar* path, gpointer p) {
                         static_cast<CronPage*>(p)->toggled(path);
                     }),
                     this);
    gtk_tree_view_append_column(view, gtk_tree_view_column_new_with_attributes(
                                          tr("col.active"), toggle, "active", CR_ENABLED, nullptr));
    widgets::text_column(view, {.title_key = "col.when", .model_column = CR_WHEN});
    widgets::text_column(view, {.title_key = "col.next_run", .model_column = CR_NEXT});
    // Column fitting measures in the view's font, narrower than the monospace one, and cut off the
    // longer expressions; the view sizes this column from its own rendering instead.
    widgets::text_column(
        view,
        {.title_key = "col.expr", .model_column = CR_EXPR, .mono = true, .autosize_max = widgets::kFitWidth});
    widgets::text_column(view, {.title_key = "col.command",
                                .model_column = CR_COMMAND,
                                .expand = true,
                                .mono = true,
                                .ellipsize = true});
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    gtk_container_add(GTK_CONTAINER(scroller), m_view);

    // Left out of show_all because the stack decides which child is visible; refill picks it by
    // the names given below, so those names and the ones in refill must agree.
    m_empty = empty_state::note({tr("cron.empty_title"), tr("cron.legend"), tr("cron.empty_hint"), {}});
    gtk_widget_set_no_show_all(m_empty, TRUE);
    m_stack = gtk_stack_new();
    gtk_stack_set_transition_type(GTK_STACK(m_stack), GTK_STACK_TRANSITION_TYPE_NONE);
    // The wrapper around the list is what refill lays the "no match" note over, so a filter
    // without hits is told apart from a crontab without entries, which has its own stack child.
    m_area = empty_state::wrap(scroller);
    gtk_stack_add_named(GTK_STACK(m_stack), m_area, "list");
    gtk_stack_add_named(GTK_STACK(m_stack), m_empty, "empty");
    gtk_stack_add_named(GTK_STACK(m_stack), labels::loading(tr("cron.loading")), "loading");
    gtk_box_pack_start(GTK_BOX(page), m_stack, TRUE, TRUE, 0);

    GtkWidget* footer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    labels::set_margins(footer, 10, 6, 8);
    m_footer = labels::footer("");
    gtk_box_pack_start(GTK_BOX(footer), m_footer, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(footer), bound_button("button.reload", this, &CronPage::reload), FALSE, FALSE,
                       0);
    // The buttons that change the crontab are kept in members because update_footer sets their
    // sensitivity. Reload is not kept: it stays usable after a failed read, as the way to try
    // again.
    m_undo = bound_button("button.cron_undo", this, &CronPage::action_undo);
    gtk_box_pack_start(GTK_BOX(footer), m_undo, FALSE, FALSE, 0);
    m_raw = bound_button("button.cron_raw", this, &CronPage::action_edit_raw);
    gtk_box_pack_start(GTK_BOX(footer), m_raw, FALSE, FALSE, 0);
    m_delete = bound_button("button.cron_delete", this, &CronPage::action_delete);
    gtk_box_pack_start(GTK_BOX(footer), m_delete, FALSE, FALSE, 0);
    m_edit = bound_button("button.cron_edit", this, &CronPage::action_edit);
    gtk_box_pack_start(GTK_BOX(footer), m_edit, FALSE, FALSE, 0);
    m_add = bound_button("button.cron_add", this, &CronPage::action_add);
    gtk_style_context_add_class(gtk_widget_get_style_context(m_add), "suggested-action");
    gtk_box_pack_start(GTK_BOX(footer), m_add, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(page), footer, FALSE, FALSE, 0);

    // Connected after the buttons exist, since update_footer touches all of them. Clearing the
    // store in refill can fire this too, when the selected row goes.
    g_signal_connect(
        gtk_tree_view_get_selection(view), "changed",
        G_CALLBACK(+[](GtkTreeSelection*, gpointer a) { static_cast<CronPage*>(a)->update_footer(); }), this);
    // Enter or a double click opens the job; switching it is the On column's job alone.
    g_signal_connect(view, "row-activated",
                     G_CALLBACK(+[](GtkTreeView*, GtkTreePath*, GtkTreeViewColumn*, gpointer a) {
                         static_cast<CronPage*>(a)->action_edit();
                     }),
                     this);
    labels::enter_activates_row(view);
    return page;
}

namespace {

// What the reading job hands back, moved as a whole into take_read so that the job and the page
// share no data while the read runs.
struct CronRead {
    bool ok = false;
    std::vector<cron::Entry> entries;
    std::string error;
};

}  // namespace

// Starts a read and returns at once; the entries arrive later through take_read. Does nothing on a
// page built without cron or whose widgets are gone.
void CronPage::reload() {
    if (!cron::available() || !m_store) return;
    // A newer read replaces an older one, which stops; its late answer is dropped.
    m_loading = true;
    // The reading function captures nothing, so it cannot touch the page's members while the main
    // loop uses them. Only the hand-back below holds this.
    m_reads.start(
        [](const ui::Job& job) {
            CronRead read;
            read.ok = cron::read(read.entries, read.error, job.cancel_flag());
            return read;
        },
        [this](CronRead r) { take_read(r.ok, std::move(r.entries), std::move(r.error)); });
    // Drawn once before the answer comes, so that m_loading takes effect now: the old rows stay
    // listed, the loading view shows if there are none, and the buttons that change the crontab go
    // insensitive.
    refill();
    update_footer();
}

// Ends a read: stores what it found or why it failed, then redraws. m_loading is cleared before
// the widget test, so a page that lost its widgets in the meantime does not stay locked as
// loading.
void CronPage::take_read(bool ok, std::vector<cron::Entry> entries, std::string error) {
    m_loading = false;
    if (!m_store) return;
    if (!ok) {
        // Nothing read is nothing to write back: the page stays unchangeable until a read works.
        m_read_error = error.empty() ? "crontab failed" : error;
        m_entries.clear();
        std::string text = trf("cron.err_read", tr(m_read_error.c_str()));
        gtk_label_set_text(GTK_LABEL(m_problem), text.c_str());
        gtk_widget_show(m_problem);
    } else {
        m_read_error.clear();
        gtk_widget_hide(m_problem);
        m_entries = std::move(entries);
    }
    refill();
    update_footer();
}

namespace {

// The comment lines right above a job (settings between them included), which the filter searches too.
std::string comment_above(const std::vector<cron::Entry>& entries, std::size_t i) {
    // Walks upwards from the job and stops at the first entry that is neither a comment nor a
    // setting, such as another job. With "# backup", a setting and then the job, the setting is
    // passed over and the result is "# backup" plus a newline. Of two jobs in a row under one
    // comment, only the upper one gets it. Lines are collected nearest first, which does not
    // matter for a search.
    std::string text;
    while (i > 0 && (entries[i - 1].kind == cron::Entry::Kind::Comment ||
                     entries[i - 1].kind == cron::Entry::Kind::Assignment)) {
        --i;
        if (entries[i].kind == cron::Entry::Kind::Comment) text += entries[i].raw + "\n";
    }
    return text;
}

// @reboot has no clock time, so it gets words before cron::next_run is asked. A schedule without a
// next run, or a time that cannot be converted, leaves the cell empty.
std::string next_run_text(const cron::Entry& e) {
    if (e.special == "@reboot") return tr("cron.next_startup");
    auto next = cron::next_run(e, std::time(nullptr));
    if (!next) return "";
    std::tm local{};
    char buf[64];
    std::time_t t = *next;
    if (!localtime_r(&t, &local) || std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &local) == 0) return "";
    return buf;
}

}  // namespace

// Rebuilds every row from m_entries, the filter text and the loading and error state, then picks
// the visible child of the stack. It reads nothing from disk, so it can run on each keystroke.
// Callers that changed the entries or the state follow it with update_footer.
void CronPage::refill() {
    if (!m_store) return;
    // Taken before the store is cleared, since clearing drops the selection with the rows. It is
    // an entry index, so it still fits when the filter moves the job to another row.
    int keep = selected_index();
    GtkTreePath* cursor = nullptr;
    gtk_tree_view_get_cursor(GTK_TREE_VIEW(m_view), &cursor, nullptr);
    if (cursor) gtk_tree_path_free(cursor);
    // The text as typed is kept for the "no match" message; only the lowered copy is used for
    // matching. Lowering covers ASCII letters alone, on both sides, so an accented capital matches
    // only itself.
    std::string typed = gtk_entry_get_text(GTK_ENTRY(m_filter));
    std::string filter = su::lower_ascii(typed);
    gtk_list_store_clear(m_store);
    // shown counts the rows added so far and is thus the row number of the next one. keep_row
    // stays -1 when the selected job is filtered out, and then no cursor is set at the end. If
    // entry 3 was selected and is the second job to pass the filter, keep_row becomes 1.
    int shown = 0, keep_row = -1;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const cron::Entry& e = m_entries[i];
        if (e.kind != cron::Entry::Kind::Job) continue;
        if (!filter.empty() &&
            su::lower_ascii(su::sanitize_utf8(e.command + "\n" + comment_above(m_entries, i))).find(filter) ==
                std::string::npos)
            continue;
        // Three sources, the last that has something wins: the description of the schedule, the
        // general "custom" wording if that is empty, and the preset's own words if the command is
        // one that cron_presets knows.
        std::string when = cron::describe(e).description;
        if (when.empty()) when = tr("cron.custom_schedule");
        if (std::string preset = cron_presets::describe(e.command, when); !preset.empty()) when = preset;
        if (static_cast<int>(i) == keep) keep_row = shown;
        // Shown repaired when not UTF-8; the entry keeps its bytes.
        gtk_list_store_insert_with_values(
            m_store, nullptr, -1, CR_ENABLED, !e.disabled, CR_WHEN, when.c_str(), CR_NEXT,
            next_run_text(e).c_str(), CR_EXPR, su::sanitize_utf8(expression_of(e)).c_str(), CR_COMMAND,
            su::sanitize_utf8(e.command).c_str(), CR_INDEX, static_cast<int>(i), -1);
        ++shown;
    }
    columns::fit_to_content(GTK_TREE_VIEW(m_view), kFitWidth);
    // True for a crontab without a single entry. One that holds only comments has entries but no
    // jobs, so it shows the list without rows rather than this note.
    bool none = m_entries.empty() && m_read_error.empty();
    // A reload over a list that was read keeps it in view (and the keyboard focus in it).
    bool nothing_read = m_entries.empty() || !m_read_error.empty();
    // A first read shows "loading", a good read without entries "empty". A failed read falls
    // through to "list": no rows, made insensitive by update_footer, with the reason in m_problem
    // above it.
    const char* child = m_loading && nothing_read ? "loading" : none ? "empty" : "list";
    gtk_stack_set_visible_child_name(GTK_STACK(m_stack), child);
    if (shown == 0 && !filter.empty()) {
        // The button empties the filter entry, which fires "changed" and so runs refill again;
        // with no filter left, that run takes the other branch and hides this note.
        empty_state::show(m_area,
                          {trf("empty.no_match", typed.c_str()), "", "", {{"button.clear_search", [this] {
                                                                               gtk_entry_set_text(
                                                                                   GTK_ENTRY(m_filter), "");
                                                                           }}}});
    } else {
        empty_state::hide(m_area);
    }
    // The cursor stays on the job it was on.
    if (keep_row >= 0) {
        GtkTreePath* path = gtk_tree_path_new_from_indices(keep_row, -1);
        gtk_tree_view_set_cursor(GTK_TREE_VIEW(m_view), path, nullptr, FALSE);
        gtk_tree_path_free(path);
    }
}

// The index in m_entries of the selected row's job, negative when no row is selected. Callers test
// for that before they use it.
int CronPage::selected_index() {
    return labels::selected_value(GTK_TREE_VIEW(m_view), CR_INDEX);
}

// Writes the job count and sets which buttons may be used, from the entries, the selection, the
// loading flag and the read error. With three jobs of which one is switched off, the text counts 3
// and adds a part counting 1; with none off, that part is left out.
void CronPage::update_footer() {
    if (!m_footer) return;
    int jobs = 0, off = 0;
    for (const auto& e : m_entries) {
        if (e.kind != cron::Entry::Kind::Job) continue;
        ++jobs;
        off += e.disabled ? 1 : 0;
    }
    std::string text = trf_n("cron.footer_one", "cron.footer", jobs, jobs);
    if (off > 0) text += kJoin + trf_n("cron.footer_off_one", "cron.footer_off", off, off);
    // While a read is on its way, what the page holds may be stale: nothing changes the crontab.
    if (m_loading) text = m_entries.empty() || !m_read_error.empty() ? "" : tr("cron.loading");
    gtk_label_set_text(GTK_LABEL(m_footer), text.c_str());
    // The same two conditions that install and the actions test. The buttons show the state, but
    // the actions check again themselves, since Enter and the toggle column reach them without a
    // button.
    bool readable = m_read_error.empty() && !m_loading;
    bool selected = readable && selected_index() >= 0;
    gtk_widget_set_sensitive(m_edit, selected);
    gtk_widget_set_sensitive(m_delete, selected);
    gtk_widget_set_sensitive(m_undo, readable && !cron::latest_backup().empty());
    gtk_widget_set_sensitive(m_add, readable);
    gtk_widget_set_sensitive(m_raw, readable);
    // Unlike the buttons, the list stays sensitive while a read is under way, so a reload does not
    // take the keyboard focus from it.
    gtk_widget_set_sensitive(m_view, m_read_error.empty());
}

// Writes a complete list of entries as the new crontab; on success a reload brings m_entries in
// line with what cron then holds, so callers do not store their list. On failure it returns false
// with the reason in error and leaves m_entries alone.
bool CronPage::install(const std::vector<cron::Entry>& entries, std::string& error) {
    // Tested here as well as in the actions because a read can start while a dialog is open:
    // restoring a backup from the text editor's second tab reloads the page, and a Save right
    // after it lands here.
    if (m_loading) {
        error = "cron.err_loading";
        return false;
    }
    if (!m_read_error.empty()) {
        error = trf("cron.err_read", tr(m_read_error.c_str()));
        return false;
    }
    if (!cron::write(entries, error)) return false;
    reload();
    m_shell.set_page_status(name(), "cron.saved");
    return true;
}

// For changes already made in m_entries itself, by toggled and action_delete. The dialogs call
// install with a copy instead, so that they can stay open on an error.
bool CronPage::save() {
    std::string error;
    if (install(m_entries, error)) return true;
    widgets::message(m_shell.window(), GTK_MESSAGE_ERROR, tr("cron.save_failed"), tr(error.c_str()));
    // Show what cron really holds, so a change that could not be saved is not
    // written later by accident together with another one.
    reload();
    return false;
}

// The path names a row in the store, such as "1" for the second; the entry is found through that
// row's CR_INDEX. A click during a read or after a failed one is ignored, before anything is
// changed.
void CronPage::toggled(const gchar* path) {
    GtkTreeIter iter;
    if (!gtk_tree_model_get_iter_from_string(GTK_TREE_MODEL(m_store), &iter, path)) return;
    int index = -1;
    gtk_tree_model_get(GTK_TREE_MODEL(m_store), &iter, CR_INDEX, &index, -1);
    if (index < 0 || index >= static_cast<int>(m_entries.size()) || !m_read_error.empty() || m_loading)
        return;
    // The cursor moves to the job switched, and stays there through the reload.
    GtkTreePath* row = gtk_tree_path_new_from_string(path);
    gtk_tree_view_set_cursor(GTK_TREE_VIEW(m_view), row, nullptr, FALSE);
    gtk_tree_path_free(row);
    // Only the flag in memory changes here. save writes the whole list, and the reload after it,
    // on success or failure, redraws the box from what was read.
    m_entries[index].disabled = !m_entries[index].disabled;
    save();
}

void CronPage::action_delete() {
    // A page that may not be changed is treated like one without a selection, so one range test
    // covers both.
    int index = m_read_error.empty() && !m_loading ? selected_index() : -1;
    if (index < 0 || index >= static_cast<int>(m_entries.size())) return;
    if (!widgets::confirm(m_shell.window(), tr("cron.confirm_delete"),
                          su::sanitize_utf8(m_entries[index].command), tr("button.cron_delete_now"), true))
        return;
    // Only the job's own entry goes. Comments and settings above it are entries of their own and
    // stay in the crontab.
    m_entries.erase(m_entries.begin() + index);
    save();
}

void CronPage::action_undo() {
    if (!m_read_error.empty() || m_loading) return;
    // Looked up once, and the same path is then named in the question and restored, so the user
    // gets the backup that was confirmed even if a newer one appears meanwhile.
    std::string latest = cron::latest_backup();
    if (latest.empty()) {
        widgets::message(m_shell.window(), GTK_MESSAGE_INFO, tr("cron.err_no_backup"), "");
        return;
    }
    std::string body = trf("cron.undo_body", cron_backup_stamp(latest).c_str());
    if (!widgets::confirm(m_shell.window(), tr("cron.undo_title"), body, tr("button.cron_undo_now"), false))
        return;
    std::string error;
    // The backup is restored by cron itself, not through install, so the reload has to be asked
    // for here.
    if (cron::restore_backup(latest, error)) {
        reload();
        m_shell.set_page_status(name(), "cron.undo_done");
    } else {
        widgets::message(m_shell.window(), GTK_MESSAGE_ERROR, tr("cron.save_failed"), tr(error.c_str()));
    }
}

// -1 tells run_dialog to add a job instead of changing one.
void CronPage::action_add() {
    if (m_read_error.empty() && !m_loading) run_dialog(-1);
}

void CronPage::action_edit() {
    int index = m_read_error.empty() && !m_loading ? selected_index() : -1;
    if (index >= 0) run_dialog(index);
}

// ---- The job form ----

namespace {

// The form's widgets, borrowed from the dialog that owns them. The row_ and lbl_ pairs are what
// cron_form_update shows and hides; where a row is one widget, row_ and the field point to the
// same one. Signal handlers keep a pointer to this struct, so it must stay in place as long as the
// dialog lives.
struct CronForm {
    GtkWidget *frequency, *hour, *minute, *weekday, *monthday, *interval, *custom, *command;
    GtkWidget *row_time, *row_weekday, *row_monthday, *row_interval, *row_custom;
    GtkWidget *lbl_time, *lbl_weekday, *lbl_monthday, *lbl_interval, *lbl_custom;
    GtkWidget *preview_text, *preview_expr, *problem, *ok_button;
};

// The position in this list is cast straight to cron::Frequency and back, and is also saved in the
// settings, so the order has to follow the enum. The first four entries are those that take a time
// of day or a minute.
constexpr const char* kFrequencyKeys[] = {"cron.freq_hourly",  "cron.freq_daily",   "cron.freq_weekly",
                                          "cron.freq_monthly", "cron.freq_every_n", "cron.freq_reboot",
                                          "cron.freq_custom"};
// The row number becomes the day of the week unchanged: Sunday is 0 and Saturday 6, as in cron's
// own numbering.
constexpr const char* kDayKeys[] = {"cron.sunday",   "cron.monday", "cron.tuesday", "cron.wednesday",
                                    "cron.thursday", "cron.friday", "cron.saturday"};

int spin_value(GtkWidget* spin) {
    return gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(spin));
}

// Reads all fields, hidden ones included; cron::from_recipe is left to use those the frequency
// needs. A combo without a choice gives -1, which is taken as row 1, daily, instead of being cast
// to a value outside the enum.
cron::Recipe recipe_from_form(const CronForm& f) {
    cron::Recipe r;
    int row = gtk_combo_box_get_active(GTK_COMBO_BOX(f.frequency));
    r.frequency = static_cast<cron::Frequency>(row < 0 ? 1 : row);
    r.hour = spin_value(f.hour);
    r.minute = spin_value(f.minute);
    r.day_of_week = gtk_combo_box_get_active(GTK_COMBO_BOX(f.weekday));
    r.day_of_month = spin_value(f.monthday);
    r.interval = spin_value(f.interval);
    r.custom = gtk_entry_get_text(GTK_ENTRY(f.custom));
    r.command = gtk_entry_get_text(GTK_ENTRY(f.command));
    return r;
}

void show_row(GtkWidget* label, GtkWidget* row, bool visible) {
    gtk_widget_set_visible(label, visible);
    gtk_widget_set_visible(row, visible);
}

// Brings the whole dialog in line with its fields: which rows show, the preview, the problem text
// and whether Save can be pressed. It runs on each change and keeps no state between runs, so the
// fields can be changed in any order.
void cron_form_update(CronForm* f) {
    cron::Recipe r = recipe_from_form(*f);
    int kind = static_cast<int>(r.frequency);
    // Rows 0 to 3, hourly to monthly, use the time fields. Hourly needs the minute only, so the
    // hour stays in view but cannot be changed.
    show_row(f->lbl_time, f->row_time, kind < 4);
    show_row(f->lbl_weekday, f->row_weekday, r.frequency == cron::Frequency::Weekly);
    show_row(f->lbl_monthday, f->row_monthday, r.frequency == cron::Frequency::Monthly);
    show_row(f->lbl_interval, f->row_interval, r.frequency == cron::Frequency::EveryNMinutes);
    show_row(f->lbl_custom, f->row_custom, r.frequency == cron::Frequency::Custom);
    gtk_widget_set_sensitive(f->hour, r.frequency != cron::Frequency::Hourly);

    // The same conversion that run_dialog uses when saving, so the preview describes the job that
    // would be written.
    cron::Entry e = cron::from_recipe(r);
    // The schedule first, so the preview never puts into words what cron would not run.
    const char* problem = nullptr;
    // A custom expression that does not parse comes back as something other than a job and gets
    // its own message; cron::schedule_problem is asked about the rest.
    if (r.frequency == cron::Frequency::Custom && e.kind != cron::Entry::Kind::Job)
        problem = "cron.err_custom_fields";
    else
        problem = cron::schedule_problem(e);
    std::string words = problem ? std::string() : cron::describe(e).description;
    gtk_label_set_text(GTK_LABEL(f->preview_text),
                       problem ? "" : (words.empty() ? tr("cron.custom_schedule") : words.c_str()));
    // A custom expression is shown as typed, because one that failed to parse leaves no usable
    // fields in the entry to join.
    std::string expr = r.frequency == cron::Frequency::Custom ? r.custom : expression_of(e);
    // The label takes markup, so the typed text has to be escaped: a bare "<" or "&" would
    // otherwise make Pango reject the whole string. Repairing the UTF-8 comes first for the same
    // reason.
    gtk_label_set_markup(GTK_LABEL(f->preview_expr),
                         ("<tt>" + escape(su::sanitize_utf8(expr)) + "</tt>").c_str());

    // The command is checked last and only if the schedule is fine, so the schedule's problem is
    // the one named first, and an empty or bad command does not blank the preview above.
    if (!problem) problem = cron::check_command(r.command);
    gtk_label_set_text(GTK_LABEL(f->problem), problem ? tr(problem) : "");
    gtk_widget_set_visible(f->problem, problem != nullptr);
    gtk_widget_set_sensitive(f->ok_button, problem == nullptr);
}

// Swapped, so that the handler gets the form as its first argument whatever the widget's signal
// passes. One function can then serve both "changed" and "value-changed".
void connect_update(GtkWidget* widget, const char* signal, CronForm* form) {
    g_signal_connect_swapped(widget, signal, G_CALLBACK(cron_form_update), form);
}

// A number field that shows a leading zero, so 3 appears as "03". Returning TRUE from "output"
// tells GTK that the text has been set; otherwise it would write the plain number over it.
GtkWidget* two_digit_spin(int lo, int hi, int value) {
    GtkWidget* spin = gtk_spin_button_new_with_range(lo, hi, 1);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(spin), value);
    gtk_entry_set_width_chars(GTK_ENTRY(spin), 3);
    g_signal_connect(spin, "output", G_CALLBACK(+[](GtkSpinButton* s, gpointer) -> gboolean {
                         GChars text(g_strdup_printf("%02d", gtk_spin_button_get_value_as_int(s)));
                         gtk_entry_set_text(GTK_ENTRY(s), text.get());
                         return TRUE;
                     }),
                     nullptr);
    return spin;
}

GtkWidget* caption(GtkWidget* grid, const char* key, int row) {
    GtkWidget* label = gtk_label_new(tr(key));
    gtk_widget_set_halign(label, GTK_ALIGN_START);
    gtk_grid_attach(GTK_GRID(grid), label, 0, row, 1, 1);
    return label;
}

void attach(GtkWidget* grid, GtkWidget* label, GtkWidget* value, int row) {
    // Values go into column 1, beside the captions that caption() puts into column 0 of the same
    // row.
    gtk_grid_attach(GTK_GRID(grid), value, 1, row, 1, 1);
    // A row of several fields names each of them itself.
    if (label && !GTK_IS_BOX(value)) labels::caption(label, value);
}

// Row i shows the text of keys[i], so n must not exceed the length of the list. An active of -1
// leaves the combo without a choice.
GtkWidget* combo_of(const char* const* keys, int n, int active) {
    GtkWidget* combo = gtk_combo_box_text_new();
    for (int i = 0; i < n; ++i) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), tr(keys[i]));
    gtk_combo_box_set_active(GTK_COMBO_BOX(combo), active);
    return combo;
}

// Creates the fields in a two-column grid, rows 0 to 10, with defaults for a new job. No update
// handler is connected yet, so run_dialog can fill in an existing job afterwards without running
// cron_form_update for each field.
void build_form(CronForm& f, GtkWidget* grid) {
    // The frequency of the job last saved through this form. An edited job overrides it in
    // load_job_into.
    int last = SettingsStore::instance().get().cron_last_frequency;
    f.frequency = combo_of(kFrequencyKeys, 7, last);
    gtk_widget_set_hexpand(f.frequency, TRUE);
    attach(grid, caption(grid, "cron.field_frequency", 0), f.frequency, 0);

    f.lbl_time = caption(grid, "cron.field_time", 1);
    f.row_time = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    f.hour = two_digit_spin(0, 23, 3);
    f.minute = two_digit_spin(0, 59, 30);
    gtk_box_pack_start(GTK_BOX(f.row_time), f.hour, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(f.row_time), gtk_label_new(":"), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(f.row_time), f.minute, FALSE, FALSE, 0);
    attach(grid, f.lbl_time, f.row_time, 1);
    // The time row is a box, which attach does not link to its caption, so the caption is tied to
    // the hour and both fields get names of their own.
    gtk_label_set_mnemonic_widget(GTK_LABEL(f.lbl_time), f.hour);
    labels::set_accessible_name(f.hour, tr("cron.field_hour"));
    labels::set_accessible_name(f.minute, tr("cron.field_minute"));

    f.lbl_weekday = caption(grid, "cron.field_weekday", 2);
    // The field is its own row here and in the three blocks below, so hiding the row hides the
    // field.
    f.row_weekday = f.weekday = combo_of(kDayKeys, 7, 1);
    attach(grid, f.lbl_weekday, f.weekday, 2);

    f.lbl_monthday = caption(grid, "cron.field_monthday", 3);
    f.row_monthday = f.monthday = gtk_spin_button_new_with_range(1, 31, 1);
    gtk_widget_set_halign(f.monthday, GTK_ALIGN_START);
    attach(grid, f.lbl_monthday, f.monthday, 3);

    f.lbl_interval = caption(grid, "cron.field_interval", 4);
    f.row_interval = f.interval = gtk_spin_button_new_with_range(1, 59, 1);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(f.interval), 15);
    gtk_widget_set_halign(f.interval, GTK_ALIGN_START);
    attach(grid, f.lbl_interval, f.interval, 4);

    f.lbl_custom = caption(grid, "cron.field_custom", 5);
    f.row_custom = f.custom = gtk_entry_new();
    gtk_entry_set_placeholder_text(GTK_ENTRY(f.custom), "*/15 * * * 1-5");
    attach(grid, f.lbl_custom, f.custom, 5);

    f.command = gtk_entry_new();
    gtk_entry_set_placeholder_text(GTK_ENTRY(f.command), "/usr/bin/rsync -a ~/Documents /backup");
    attach(grid, caption(grid, "cron.field_command", 6), f.command, 6);
    GtkWidget* hint = dialog_wrapping(tr("cron.command_hint"), 62);
    add_dim(hint);
    GtkWidget* below_command = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_box_pack_start(GTK_BOX(below_command), hint, FALSE, FALSE, 0);
    // The ready-made command is offered only where cron_presets can supply one.
    if (std::string ready = cron_presets::clean_safe_command(); !ready.empty()) {
        GtkWidget* preset = gtk_button_new_with_label(tr("cron.preset_button"));
        gtk_widget_set_halign(preset, GTK_ALIGN_START);
        gtk_widget_set_tooltip_text(preset, ready.c_str());
        // The string above ends with this block, so the button gets a copy of its own, freed along
        // with it. Setting the entry's text on a click fires "changed", which updates the preview
        // like typing does.
        g_object_set_data_full(G_OBJECT(preset), "command", g_strdup(ready.c_str()), g_free);
        g_signal_connect(preset, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer entry) {
                             const char* cmd =
                                 static_cast<const char*>(g_object_get_data(G_OBJECT(b), "command"));
                             gtk_entry_set_text(GTK_ENTRY(entry), cmd);
                         }),
                         f.command);
        gtk_box_pack_start(GTK_BOX(below_command), preset, FALSE, FALSE, 0);
    }
    gtk_grid_attach(GTK_GRID(grid), below_command, 1, 7, 1, 1);

    GtkWidget* sep = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_widget_set_margin_top(sep, 6);
    gtk_grid_attach(GTK_GRID(grid), sep, 0, 8, 2, 1);
    GtkWidget* preview = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    f.preview_text = gtk_label_new("");
    gtk_widget_set_halign(f.preview_text, GTK_ALIGN_START);
    f.preview_expr = gtk_label_new("");
    gtk_widget_set_halign(f.preview_expr, GTK_ALIGN_START);
    gtk_label_set_selectable(GTK_LABEL(f.preview_expr), TRUE);
    add_dim(f.preview_expr);
    gtk_box_pack_start(GTK_BOX(preview), f.preview_text, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(preview), f.preview_expr, FALSE, FALSE, 0);
    attach(grid, caption(grid, "cron.preview", 9), preview, 9);
    f.problem = dialog_wrapping("", 62);
    // run_dialog calls show_all on the grid after this; without the flag, an empty problem line
    // would take up room.
    gtk_widget_set_no_show_all(f.problem, TRUE);
    gtk_grid_attach(GTK_GRID(grid), f.problem, 1, 10, 1, 1);
}

// Opens a job in the frequency that makes it, with its fields filled; anything else as an expression.
void load_job_into(CronForm& f, const cron::Entry& job) {
    // The entry widget needs valid UTF-8, so the form may hold a repaired command rather than the
    // job's own bytes. run_dialog allows for that when it compares the two.
    gtk_entry_set_text(GTK_ENTRY(f.command), su::sanitize_utf8(job.command).c_str());
    if (auto r = cron::recipe_of(job)) {
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(f.hour), r->hour);
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(f.minute), r->minute);
        gtk_combo_box_set_active(GTK_COMBO_BOX(f.weekday), r->day_of_week);
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(f.monthday), r->day_of_month);
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(f.interval), r->interval);
        gtk_combo_box_set_active(GTK_COMBO_BOX(f.frequency), static_cast<int>(r->frequency));
        return;
    }
    // A job that no recipe can express keeps its schedule as text, so opening and saving it does
    // not bend it into a simpler frequency. A special word other than those with a recipe also
    // ends up here.
    gtk_combo_box_set_active(GTK_COMBO_BOX(f.frequency), static_cast<int>(cron::Frequency::Custom));
    gtk_entry_set_text(GTK_ENTRY(f.custom), su::sanitize_utf8(expression_of(job)).c_str());
}

// An empty text hides the label, so the same call shows a problem and takes it away.
void show_problem(GtkWidget* label, const std::string& text) {
    gtk_label_set_text(GTK_LABEL(label), text.c_str());
    gtk_widget_set_visible(label, !text.empty());
}

}  // namespace

// Runs the form for the job at index, or for a new one when index is negative or past the end. The
// job is built from the fields on Save, checked, put into a copy of the entries and given to
// install.
void CronPage::run_dialog(int index) {
    bool editing = index >= 0 && index < static_cast<int>(m_entries.size());
    GtkWidget* dialog = gtk_dialog_new_with_buttons(
        tr(editing ? "cron.edit_title" : "cron.add_title"), GTK_WINDOW(m_shell.window()),
        GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), tr("button.cancel"),
        GTK_RESPONSE_CANCEL, nullptr);
    // Freed when this method returns, which is after the dialog has been destroyed, so no handler
    // can be left with a dead pointer.
    auto form = std::make_unique<CronForm>();
    form->ok_button = gtk_dialog_add_button(GTK_DIALOG(dialog), tr("button.save"), GTK_RESPONSE_ACCEPT);
    gtk_style_context_add_class(gtk_widget_get_style_context(form->ok_button), "suggested-action");
    gtk_window_set_default_size(GTK_WINDOW(dialog), 620, -1);
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 8);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
    labels::set_margins(grid, 18, 14, 10);
    build_form(*form, grid);
    if (editing) load_job_into(*form, m_entries[index]);
    gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), grid);

    // Combos and text entries report "changed" and number fields "value-changed", hence two loops
    // over the fields.
    for (GtkWidget* w : {form->frequency, form->weekday, form->custom, form->command})
        connect_update(w, "changed", form.get());
    for (GtkWidget* w : {form->hour, form->minute, form->monthday, form->interval})
        connect_update(w, "value-changed", form.get());
    // Sized with only the rows of the chosen frequency showing; when the frequency changes later,
    // the dialog shrinks to its content again.
    gtk_widget_show_all(grid);
    // Has to come after show_all, which makes all the rows visible; this call then hides those the
    // frequency does not use.
    cron_form_update(form.get());
    // Connected after cron_form_update on the same signal, so it runs second, when the rows have
    // already been shown or hidden. The height of 1 is below what the content needs, and GTK
    // raises it to the smallest that fits.
    g_signal_connect(form->frequency, "changed", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                         GtkWidget* top = gtk_widget_get_toplevel(w);
                         int width = 0;
                         gtk_window_get_size(GTK_WINDOW(top), &width, nullptr);
                         gtk_window_resize(GTK_WINDOW(top), width, 1);
                     }),
                     nullptr);

    // The dialog stays open with what was typed until the job is installed or the user cancels.
    while (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        // Built again from the fields and put through the full cron::validate, which has the last
        // word over the live checks that enable the button.
        cron::Entry job = cron::from_recipe(recipe_from_form(*form));
        const char* problem =
            job.kind == cron::Entry::Kind::Job ? cron::validate(job) : "cron.err_custom_fields";
        if (problem) {
            show_problem(form->problem, tr(problem));
            continue;
        }
        // A copy, so a failed install leaves m_entries as read and the next try starts from the
        // same list.
        std::vector<cron::Entry> entries = m_entries;
        if (editing) {
            const cron::Entry& before = m_entries[index];
            // The form has no on/off field, so a job that was switched off stays off when edited.
            // It is set before rendering, since the raw line is made from the whole entry.
            job.disabled = before.disabled;
            // The comparison below repairs both commands first because the field only ever held
            // the repaired text. A command with a byte that is not UTF-8, opened and saved without
            // a change, would otherwise be written back with the replacement character in its
            // place.
            job.raw = cron::render(job);
            // A job left as it was keeps its own bytes.
            if (su::sanitize_utf8(job.command) == su::sanitize_utf8(before.command) &&
                expression_of(job) == expression_of(before))
                job = before;
            entries[index] = job;
        } else {
            entries.push_back(job);
        }
        std::string error;
        // The error stays in view until the next change in the form, when cron_form_update sets
        // the label again.
        if (!install(entries, error)) {
            show_problem(form->problem, tr(error.c_str()));
            continue;
        }
        int row = gtk_combo_box_get_active(GTK_COMBO_BOX(form->frequency));
        // Remembered only once the job is installed, so a cancelled dialog does not change the
        // default. The settings file is written only if the choice differs.
        if (row >= 0 && row != SettingsStore::instance().get().cron_last_frequency) {
            SettingsStore::instance().mutable_get().cron_last_frequency = row;
            SettingsStore::instance().save();
        }
        break;
    }
    gtk_widget_destroy(dialog);
}

// ---- The text editor ----

namespace {

// The backups tab; its list is read from the disk each time the tab is shown.
struct Backups {
    // files and the combo's rows run in parallel: row i of pick is files[i]. The widgets are
    // borrowed from the dialog, while the struct itself belongs to the tab's box.
    CronPage* page;
    GtkWidget *dialog, *pick, *view;
    std::vector<std::string> files;
};

// The text must be valid UTF-8, as a GTK text buffer takes nothing else. A view that is not
// editable also loses its cursor, so it does not look like a place to type.
GtkWidget* mono_view(const std::string& text, bool editable) {
    GtkWidget* view = gtk_text_view_new();
    gtk_text_view_set_monospace(GTK_TEXT_VIEW(view), TRUE);
    gtk_text_view_set_editable(GTK_TEXT_VIEW(view), editable);
    gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(view), editable);
    gtk_text_view_set_left_margin(GTK_TEXT_VIEW(view), 6);
    gtk_text_view_set_top_margin(GTK_TEXT_VIEW(view), 4);
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), text.c_str(), -1);
    return view;
}

GtkWidget* scrolled(GtkWidget* child) {
    GtkWidget* s = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(s), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    gtk_container_add(GTK_CONTAINER(s), child);
    gtk_widget_set_vexpand(s, TRUE);
    return s;
}

void show_backup(GtkComboBox* pick, Backups* b) {
    int row = gtk_combo_box_get_active(pick);
    // A combo without a choice reports -1, which also happens while fill_backups empties the list;
    // the text then stays for fill_backups to set.
    if (row < 0 || row >= static_cast<int>(b->files.size())) return;
    gchar* data = nullptr;
    gsize length = 0;
    GErrorSlot error;
    std::string text;
    if (g_file_get_contents(b->files[row].c_str(), &data, &length, error.out())) {
        // Takes over the buffer that GLib allocated, so it is freed when this block ends. An empty
        // file gets a sentence of its own, because a blank view would look as if nothing had been
        // loaded.
        GChars owner(data);
        text.assign(data, length);
        if (text.empty()) text = tr("cron.backup_was_empty");
    } else {
        // An unreadable backup is not an empty one.
        text = trf("cron.backup_unreadable", su::sanitize_utf8(error.message()).c_str());
    }
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(b->view)),
                             su::sanitize_utf8(text).c_str(), -1);
}

void fill_backups(Backups* b) {
    // The paths are replaced before the combo changes, since selecting row 0 below runs
    // show_backup at once and that looks up files[0].
    b->files = cron::backups();
    gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(b->pick));
    for (const auto& f : b->files)
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(b->pick), cron_backup_stamp(f).c_str());
    gtk_combo_box_set_active(GTK_COMBO_BOX(b->pick), 0);  // shows the newest at once
    // With no rows, selecting row 0 fires nothing, so the text of a backup shown earlier has to be
    // cleared by hand.
    if (b->files.empty()) gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(b->view)), "", -1);
}

// Puts the chosen backup back as the crontab. The page then reads again in the background and the
// list of backups is filled anew, which moves the choice to the first row.
void restore_chosen(GtkButton*, Backups* b) {
    int row = gtk_combo_box_get_active(GTK_COMBO_BOX(b->pick));
    if (row < 0 || row >= static_cast<int>(b->files.size())) return;
    std::string error;
    if (cron::restore_backup(b->files[row], error)) {
        b->page->reload();
        fill_backups(b);
        widgets::message(b->dialog, GTK_MESSAGE_INFO, tr("cron.undo_done"), "");
    } else {
        widgets::message(b->dialog, GTK_MESSAGE_ERROR, tr("cron.save_failed"), tr(error.c_str()));
    }
}

GtkWidget* backup_tab(CronPage* page, GtkWidget* dialog, GtkWidget* notebook) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_widget_set_margin_start(box, 8);
    gtk_widget_set_margin_end(box, 8);
    gtk_widget_set_margin_top(box, 8);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    GtkWidget* pick = gtk_combo_box_text_new();
    labels::set_accessible_name(pick, tr("cron.backup_pick"));
    gtk_box_pack_start(GTK_BOX(row), pick, TRUE, TRUE, 0);
    GtkWidget* restore = gtk_button_new_with_mnemonic(tr("button.cron_restore_this"));
    gtk_box_pack_start(GTK_BOX(row), restore, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 0);
    GtkWidget* view = mono_view("", false);
    labels::set_accessible_name(view, tr("cron.backup_view"));
    gtk_box_pack_start(GTK_BOX(box), scrolled(view), TRUE, TRUE, 0);

    auto* state = new Backups{page, dialog, pick, view, {}};
    // The box owns the state, so it is deleted together with the tab, whichever way the dialog
    // closes. The handlers below use it as a plain pointer and belong to widgets of the same
    // dialog.
    g_object_set_data_full(
        G_OBJECT(box), "orchard-backups", state, +[](gpointer p) { delete static_cast<Backups*>(p); });
    g_signal_connect(pick, "changed", G_CALLBACK(show_backup), state);
    g_signal_connect(restore, "clicked", G_CALLBACK(restore_chosen), state);
    // The signal fires for every tab, so the page switched to is compared with this tab's box, and
    // the list is read again only when they match.
    g_signal_connect(
        notebook, "switch-page", G_CALLBACK(+[](GtkNotebook*, GtkWidget* page, guint, gpointer tab) {
            if (page == tab)
                fill_backups(static_cast<Backups*>(g_object_get_data(G_OBJECT(page), "orchard-backups")));
        }),
        box);
    // Filled once here too, so the tab has content before it is first switched to.
    fill_backups(state);
    return box;
}

std::string buffer_text(GtkWidget* view) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    GtkTextIter begin, end;
    gtk_text_buffer_get_bounds(buffer, &begin, &end);
    // GTK returns a newly allocated string, which GChars frees. FALSE leaves out hidden
    // characters.
    GChars text(gtk_text_buffer_get_text(buffer, &begin, &end, FALSE));
    return text ? text.get() : "";
}

}  // namespace

// Opens the whole crontab as text, with a tab for the backups if there are some. It refuses to
// open without a good and finished read, since saving would replace the crontab with whatever the
// page holds.
void CronPage::action_edit_raw() {
    if (!m_read_error.empty() || m_loading) return;
    GtkWidget* dialog = gtk_dialog_new_with_buttons(
        tr("cron.raw_title"), GTK_WINDOW(m_shell.window()),
        GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), tr("button.cancel"),
        GTK_RESPONSE_CANCEL, tr("button.save"), GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_default_size(GTK_WINDOW(dialog), 820, 520);
    GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));

    std::string hint_text =
        std::string(tr("cron.raw_hint")) + "\n" + trf("cron.backup_hint", cron::backup_dir().c_str());
    GtkWidget* hint = gtk_label_new(hint_text.c_str());
    gtk_widget_set_halign(hint, GTK_ALIGN_START);
    gtk_label_set_xalign(GTK_LABEL(hint), 0);
    gtk_widget_set_margin_start(hint, 12);
    gtk_widget_set_margin_end(hint, 12);
    gtk_widget_set_margin_top(hint, 10);
    add_dim(hint);
    gtk_box_pack_start(GTK_BOX(content), hint, FALSE, FALSE, 0);

    // A text view holds valid UTF-8 only and refuses other text whole; the editor gets the lines
    // repaired, and each line left as shown goes back with its own bytes.
    cron::EditorText shown = cron::editor_text(m_entries);
    // The template is only for display when there are no entries; shown remains the text made from
    // the entries, and that is what from_editor gets on Save.
    std::string text = m_entries.empty() ? std::string(tr("cron.raw_template")) : shown.text;
    GtkWidget* editor = mono_view(text, true);
    labels::set_accessible_name(editor, tr("cron.raw_tab_mine"));
    GtkWidget* editor_scroll = scrolled(editor);
    GtkWidget* problem = dialog_wrapping("", 90);
    labels::set_margins(problem, 12, 0, 4);
    gtk_widget_set_no_show_all(problem, TRUE);
    // Packed from the end, so it stays below the editor or the notebook, which are added later.
    gtk_box_pack_end(GTK_BOX(content), problem, FALSE, FALSE, 0);

    std::vector<std::string> files = cron::backups();
    // Without backups the editor stands alone, with no notebook around it.
    if (files.empty()) {
        labels::set_margins(editor_scroll, 12, 8, 10);
        gtk_box_pack_start(GTK_BOX(content), editor_scroll, TRUE, TRUE, 0);
    } else {
        GtkWidget* notebook = gtk_notebook_new();
        labels::set_margins(notebook, 12, 8, 10);
        gtk_notebook_append_page(GTK_NOTEBOOK(notebook), editor_scroll,
                                 gtk_label_new(tr("cron.raw_tab_mine")));
        gtk_notebook_append_page(GTK_NOTEBOOK(notebook), backup_tab(this, dialog, notebook),
                                 gtk_label_new(tr("cron.raw_tab_backups")));
        gtk_box_pack_start(GTK_BOX(content), notebook, TRUE, TRUE, 0);
    }
    // Shows everything but the problem line, which is marked to stay hidden until there is
    // something to say.
    gtk_widget_show_all(dialog);
    // Saving what the editor did not receive whole would lose the rest of the crontab.
    if (buffer_text(editor) != text) {
        show_problem(problem, tr("cron.err_editor_text"));
        gtk_widget_set_sensitive(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT),
                                 FALSE);
    }
    // Stays open until the text is installed or the dialog is closed, so a refused line can be
    // corrected without typing everything again.
    while (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        cron::EditorResult typed = cron::from_editor(buffer_text(editor), shown);
        // Only lines the user typed are held to this program's checks; the rest is cron's call.
        std::string why;
        for (std::size_t i = 0; i < typed.entries.size() && why.empty(); ++i)
            if (const char* bad = typed.typed[i] ? cron::validate(typed.entries[i]) : nullptr)
                why = trf("cron.err_line", static_cast<int>(i + 1), tr(bad));
        // install is reached only when no line was refused, and it writes its own reason into why
        // on failure, so the line below has a text to show in both cases.
        if (why.empty() && install(typed.entries, why)) break;
        show_problem(problem, tr(why.c_str()));
    }
    gtk_widget_destroy(dialog);
}

// Names a row by its crontab line, which still finds the job after a rebuild or when entries
// before it came or went and its index moved. Two identical lines share a key. An index outside
// the entries gives an empty key.
std::string CronPage::row_key(GtkTreeModel* model, GtkTreeIter* iter) {
    int index = -1;
    gtk_tree_model_get(model, iter, CR_INDEX, &index, -1);
    if (index < 0 || static_cast<std::size_t>(index) >= m_entries.size()) return {};
    const auto& e = m_entries[static_cast<std::size_t>(index)];
    return e.raw;
}

bool CronPage::wanted() const {
    return !env::is_sandboxed();
}

// The widgets belong to GTK and go with the page's widget tree; these are borrowed pointers.
// Cleared, they make refill, update_footer and a late take_read return early instead of touching
// destroyed widgets.
void CronPage::forget_widgets() {
    m_view = m_footer = m_edit = m_delete = m_undo = m_stack = m_empty = m_area = nullptr;
    m_add = m_raw = m_problem = m_filter = nullptr;
    m_store = nullptr;
}

void CronPage::fit_columns() {
    if (m_view) columns::fit_to_content(GTK_TREE_VIEW(m_view), kFitWidth);
}

// Takes the Delete key only when the list itself has the focus, so that it still erases text in
// the filter. The button's sensitivity stands for "a job is selected and the page may be changed".
// True means the key was used, even if the user then declines the question.
bool CronPage::delete_key(GtkWidget* focus) {
    if (!focus || focus != m_view || !m_delete || !gtk_widget_is_sensitive(m_delete)) return false;
    action_delete();
    return true;
}

// Runs before the widgets are replaced and saves the filter text and the selected jobs by row_key;
// rebuilt puts them back.
void CronPage::keep_place() {
    m_kept_filter = m_filter ? gtk_entry_get_text(GTK_ENTRY(m_filter)) : "";
    m_kept = pages::selected_keys(
        m_view, [this](GtkTreeModel* model, GtkTreeIter* iter) { return row_key(model, iter); });
}

// Restores the filter first and the selection last, since keys can only be found among rows that
// refill has already added. refill is called outright because setting an empty text in a new,
// empty entry fires no "changed".
void CronPage::rebuilt() {
    if (m_filter) gtk_entry_set_text(GTK_ENTRY(m_filter), m_kept_filter.c_str());
    refill();
    update_footer();
    pages::select_keys(m_view, m_kept,
                       [this](GtkTreeModel* model, GtkTreeIter* iter) { return row_key(model, iter); });
    m_kept.clear();
}
