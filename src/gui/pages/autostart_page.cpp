/*
 * Lists the programs started at login and lets the user switch, add, edit and delete them.
 * reload() reads the entries in a background job, take_read() stores them in m_entries, and
 * refill() and update_footer() bring the rows and buttons in line with them. Each row carries its
 * index into m_entries, so rows and entries have to be replaced together. Changes go through the
 * autostart functions and are followed by a new read instead of being patched into the list. While
 * m_loading is set, the page refuses to edit, switch or delete, because its entries may be out of
 * date.
 */
#include "gui/pages/autostart_page.h"

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/autostart.h"
#include "core/environment.h"
#include "core/gobj.h"
#include "core/i18n.h"
#include "core/strutil.h"
#include "gui/columns.h"
#include "gui/empty_state.h"
#include "gui/labels.h"
#include "gui/widgets.h"

namespace {

// The columns of the list model. A_INDEX is the row's position in m_entries, by which handlers get
// back to the full entry; the texts are for display only.
enum AutoCol { A_ENABLED = 0, A_NAME, A_COMMAND, A_ORIGIN, A_INDEX, A_TOGGLEABLE, A_N };

using widgets::kFitWidth;

// How long Save waits for the program check before saving without it.
constexpr std::chrono::milliseconds kProgramCheck{2000};

const char* origin_key(const autostart::Entry& e) {
    // Tested first, so a script shows as a script whether or not its `system` flag is set.
    if (e.script) return "autostart.origin_script";
    return e.system ? "autostart.origin_system" : "autostart.origin_user";
}

// A wrapping label for a dialog. A dialog is as tall as its content at its narrowest, and a
// wrapping label without a minimum width is narrow and tall there; that left the Add dialog
// with a large empty band above its buttons.
GtkWidget* dialog_wrapping(const char* text, int max_chars) {
    GtkWidget* label = labels::wrapping(text, max_chars);
    // The minimum lies 8 characters below the maximum: 56 gives a label between 48 and 56
    // characters wide.
    gtk_label_set_width_chars(GTK_LABEL(label), max_chars - 8);
    return label;
}

// The page is handed to the handler as a bare pointer, so it must outlive the button.
GtkWidget* button(const char* key, void (*on_click)(GtkButton*, gpointer), pages::AutostartPage* page) {
    GtkWidget* b = gtk_button_new_with_mnemonic(tr(key));
    g_signal_connect(b, "clicked", G_CALLBACK(on_click), page);
    return b;
}

}  // namespace

namespace pages {

GtkWidget* AutostartPage::build() {
    GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* intro = labels::wrapping(tr("autostart.intro"), 110);
    labels::set_margins(intro, 10, 6, 8);
    gtk_box_pack_start(GTK_BOX(page), intro, FALSE, FALSE, 0);

    // Where autostart cannot be used, the page is just the intro and the reason. m_store, m_footer
    // and the other members stay unset, which is why reload(), refill() and update_footer() test
    // for null.
    if (!autostart::available()) {
        GtkWidget* why = labels::wrapping(tr(autostart::unavailable_reason()), 60);
        gtk_widget_set_valign(why, GTK_ALIGN_CENTER);
        gtk_style_context_add_class(gtk_widget_get_style_context(why), "dim-text");
        gtk_box_pack_start(GTK_BOX(page), why, TRUE, TRUE, 0);
        return page;
    }

    m_store = widgets::list_store({
        {A_ENABLED, G_TYPE_BOOLEAN},
        {A_NAME, G_TYPE_STRING},
        {A_COMMAND, G_TYPE_STRING},
        {A_ORIGIN, G_TYPE_STRING},
        {A_INDEX, G_TYPE_INT},
        {A_TOGGLEABLE, G_TYPE_BOOLEAN},
    });
    m_view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(m_store));
    g_object_unref(m_store);  // the view holds it now
    GtkTreeView* view = GTK_TREE_VIEW(m_view);
    labels::set_accessible_name(m_view, tr("list.autostart"));
    labels::plain_tooltips(view, A_COMMAND);

    // The renderer does not flip its own check mark; it reports the click, and the mark changes
    // when toggled() has the list read again.
    GtkCellRenderer* toggle = gtk_cell_renderer_toggle_new();
    g_signal_connect(toggle, "toggled", G_CALLBACK(+[](GtkCellRendererToggle*, gchar* path, gpointer p) {
                         static_cast<AutostartPage*>(p)->toggled(path);
                     }),
                     this);
    // A_TOGGLEABLE feeds both properties, so a script's check box looks greyed out and also
    // ignores clicks.
    GtkTreeViewColumn* on_col =
        gtk_tree_view_column_new_with_attributes(tr("col.active"), toggle, "active", A_ENABLED, "activatable",
                                                 A_TOGGLEABLE, "sensitive", A_TOGGLEABLE, nullptr);
    gtk_tree_view_append_column(view, on_col);
    widgets::text_column(view, {.title_key = "col.program", .model_column = A_NAME});
    widgets::text_column(view, {.title_key = "col.command",
                                .model_column = A_COMMAND,
                                .expand = true,
                                .mono = true,
                                .ellipsize = true});
    widgets::text_column(view, {.title_key = "col.origin", .model_column = A_ORIGIN});

    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    gtk_container_add(GTK_CONTAINER(scroller), m_view);
    // The wrapper is a stack; the loading page is added to it under a name so that refill() can
    // switch to it.
    m_area = empty_state::wrap(scroller);
    gtk_stack_add_named(GTK_STACK(m_area), labels::loading(tr("autostart.loading")), "loading");
    gtk_box_pack_start(GTK_BOX(page), m_area, TRUE, TRUE, 0);

    GtkWidget* footer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    labels::set_margins(footer, 10, 6, 8);
    // Starts blank; update_footer() writes the figures.
    m_footer = labels::footer("");
    gtk_box_pack_start(GTK_BOX(footer), m_footer, TRUE, TRUE, 0);
    gtk_box_pack_start(
        GTK_BOX(footer),
        button(
            "button.reload", +[](GtkButton*, gpointer a) { static_cast<AutostartPage*>(a)->reload(); }, this),
        FALSE, FALSE, 0);
    // Delete and Edit are kept in members because update_footer() switches them with the
    // selection. Reload and Add need no row and stay enabled.
    m_delete = button(
        "button.autostart_delete",
        +[](GtkButton*, gpointer a) { static_cast<AutostartPage*>(a)->action_delete(); }, this);
    gtk_box_pack_start(GTK_BOX(footer), m_delete, FALSE, FALSE, 0);
    m_edit = button(
        "button.autostart_edit",
        +[](GtkButton*, gpointer a) { static_cast<AutostartPage*>(a)->action_edit(); }, this);
    gtk_box_pack_start(GTK_BOX(footer), m_edit, FALSE, FALSE, 0);
    GtkWidget* add = button(
        "button.autostart_add", +[](GtkButton*, gpointer a) { static_cast<AutostartPage*>(a)->action_add(); },
        this);
    gtk_style_context_add_class(gtk_widget_get_style_context(add), "suggested-action");
    gtk_box_pack_start(GTK_BOX(footer), add, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(page), footer, FALSE, FALSE, 0);

    // Also fires when refill() clears a list with a selected row, so update_footer() has to cope
    // with rows and entries that are just being exchanged.
    g_signal_connect(
        gtk_tree_view_get_selection(view), "changed",
        G_CALLBACK(+[](GtkTreeSelection*, gpointer a) { static_cast<AutostartPage*>(a)->update_footer(); }),
        this);
    // Enter or a double click opens the entry; switching it is the On column's job alone.
    g_signal_connect(view, "row-activated",
                     G_CALLBACK(+[](GtkTreeView*, GtkTreePath*, GtkTreeViewColumn*, gpointer a) {
                         static_cast<AutostartPage*>(a)->action_edit();
                     }),
                     this);
    labels::enter_activates_row(view);
    return page;
}

// Inside a sandbox the page is not offered.
bool AutostartPage::wanted() const {
    return !env::is_sandboxed();
}

// Drops the pointers without destroying anything. The entries and m_kept stay, so rebuilt() can
// fill new widgets without another read.
void AutostartPage::forget_widgets() {
    m_view = m_footer = m_delete = m_edit = m_area = nullptr;
    m_store = nullptr;
}

// Returns at once; the new entries arrive through take_read(). Each successful change on this page
// ends here.
void AutostartPage::reload() {
    if (!autostart::available() || !m_store) return;
    // A folder on a stalled mount can hold a read for ever; a newer read does not wait for it,
    // and its late answer is dropped.
    m_loading = true;
    // The job itself captures nothing of the page; only the callback that receives the result
    // touches its members.
    m_reads.start([](const ui::Job&) { return autostart::list(); },
                  [this](std::vector<autostart::Entry> entries) { take_read(std::move(entries)); });
    // With m_loading set, this shows the loading page if there are no entries yet, and otherwise
    // lists the old ones again. The footer call then disables Edit and Delete until the answer is
    // in.
    refill();
    update_footer();
}

void AutostartPage::take_read(std::vector<autostart::Entry> entries) {
    // Has to be cleared before the two calls below: otherwise an empty result would leave the
    // loading page up, and the buttons would stay disabled.
    m_loading = false;
    m_entries = std::move(entries);
    refill();
    update_footer();
}

// Rebuilds the rows from m_entries and picks what the stack shows: the list, the loading page or
// the empty page. The selection is lost on the way; rebuilt() restores it by key where that
// matters.
void AutostartPage::refill() {
    if (!m_store) return;
    gtk_list_store_clear(m_store);
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const autostart::Entry& e = m_entries[i];
        // A script's command is its file name, which need not be UTF-8.
        std::string command = su::sanitize_utf8(e.exec);
        // Inserts each row with its values already in place, so the view does not see a
        // half-filled one. The first -1 appends the row, the last one ends the argument list.
        gtk_list_store_insert_with_values(m_store, nullptr, -1, A_ENABLED, e.enabled, A_NAME, e.name.c_str(),
                                          A_COMMAND, command.c_str(), A_ORIGIN, tr(origin_key(e)), A_INDEX,
                                          static_cast<int>(i), A_TOGGLEABLE, !e.script, -1);
    }
    // The column widths depend on the texts, so they are fitted after the last row is in.
    columns::fit_to_content(GTK_TREE_VIEW(m_view), kFitWidth);
    // A reload over a list that was read keeps it in view (and the keyboard focus in it).
    if (m_loading && m_entries.empty()) {
        // Reached only while nothing has been read so far or the last read found nothing.
        gtk_stack_set_visible_child_name(GTK_STACK(m_area), "loading");
        return;
    }
    if (!m_entries.empty()) {
        empty_state::hide(m_area);
        return;
    }
    // The footer's Add keeps its mnemonic.
    empty_state::show(m_area, {tr("autostart.empty_title"),
                               "",
                               tr("autostart.empty_text"),
                               {{"button.autostart_add", [this] { action_add(); }, false}}});
}

// Returns -1 when no row is selected.
int AutostartPage::selected_index() {
    return labels::selected_value(GTK_TREE_VIEW(m_view), A_INDEX);
}

// Brings the figures and the two row buttons in line with m_entries, the selection and m_loading.
// It has to run after a change to any of these; selection changes call it by signal.
void AutostartPage::update_footer() {
    if (!m_footer) return;
    int n = static_cast<int>(m_entries.size());
    int on = 0;
    // Counts the switched-on entries: with three entries of which two are on, the plural text gets
    // 3 and 2.
    for (const auto& e : m_entries) on += e.enabled ? 1 : 0;
    // The singular text shows only the switched-on count.
    std::string text = n == 1 ? trf("autostart.footer_one", on) : trf("autostart.footer", n, on);
    // With no entries the middle of the page already says that it is loading, so the footer stays
    // blank instead of repeating it.
    if (m_loading) text = n == 0 ? "" : tr("autostart.loading");
    gtk_label_set_text(GTK_LABEL(m_footer), text.c_str());

    // While a read is on its way, what the page holds may be stale: nothing is changed from it.
    int index = m_loading ? -1 : selected_index();
    bool any = index != -1;
    // Guards the lookups below: each tests `valid` first, so m_entries is not indexed with -1 or
    // with a row number from a longer list.
    bool valid = index >= 0 && index < n;
    bool deletable = valid && autostart::is_own(m_entries[index]);
    gtk_widget_set_sensitive(m_delete, deletable);
    const char* why =
        valid && m_entries[index].system ? "autostart.err_system_entry" : "autostart.err_outside_folders";
    // The tooltip explains a greyed-out Delete, but only when a row is selected; without one there
    // is nothing to explain, and null removes the old text.
    gtk_widget_set_tooltip_text(m_delete, any && !deletable ? tr(why) : nullptr);
    gtk_widget_set_sensitive(m_edit, valid && autostart::is_editable(m_entries[index]));
}

// `path` is the row's position as text, such as "3" for the fourth row. The entry is found through
// the row's A_INDEX, not through that position.
void AutostartPage::toggled(const gchar* path) {
    GtkTreeIter iter;
    if (!gtk_tree_model_get_iter_from_string(GTK_TREE_MODEL(m_store), &iter, path)) return;
    int index = -1;
    gtk_tree_model_get(GTK_TREE_MODEL(m_store), &iter, A_INDEX, &index, -1);
    // A click during a read is ignored; the row might stand for an entry that has changed since.
    if (index < 0 || index >= static_cast<int>(m_entries.size()) || m_loading) return;
    // A copy, so the entry stays intact even when m_entries is replaced.
    const autostart::Entry entry = m_entries[index];
    std::string error;
    // The row has not been touched yet, so a failure leaves the old mark and needs no undoing.
    // `error` comes back as a translation key.
    if (autostart::set_enabled(entry, !entry.enabled, error))
        reload();
    else
        widgets::message(m_shell.window(), GTK_MESSAGE_ERROR, tr(error.c_str()), "");
}

void AutostartPage::action_delete() {
    // Repeats the button's check, because an index of -1 must not reach m_entries.
    int index = m_loading ? -1 : selected_index();
    if (index < 0 || index >= static_cast<int>(m_entries.size())) return;
    // A copy, so that a list replaced while the question is open cannot change which entry is
    // deleted.
    autostart::Entry entry = m_entries[index];
    // For an entry that covers a system one, the text says what comes back instead of naming the
    // file. The path is made valid UTF-8 for display only; remove() gets the entry with its
    // original path.
    std::string detail = entry.name + "\n\n" +
                         (entry.system ? tr("autostart.restores_system") : su::sanitize_utf8(entry.path));
    if (!widgets::confirm(m_shell.window(), tr("autostart.confirm_delete"), detail,
                          tr("button.cron_delete_now"), true))
        return;
    std::string error;
    if (autostart::remove(entry, error))
        reload();
    else
        widgets::message(m_shell.window(), GTK_MESSAGE_ERROR, tr(error.c_str()), "");
}

}  // namespace pages

namespace {

// The Add and Edit dialog; editing when an entry is given. True when something was saved.
bool run_entry_dialog(GtkWidget* parent, const autostart::Entry* editing) {
    GtkWidget* dialog = gtk_dialog_new_with_buttons(
        tr(editing ? "autostart.edit_title" : "autostart.add_title"), GTK_WINDOW(parent),
        GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), tr("button.cancel"),
        GTK_RESPONSE_CANCEL, tr("button.save"), GTK_RESPONSE_ACCEPT, nullptr);
    // The width is fixed at the start; -1 leaves the height to the content.
    gtk_window_set_default_size(GTK_WINDOW(dialog), 560, -1);
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 8);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
    gtk_widget_set_margin_start(grid, 18);
    gtk_widget_set_margin_end(grid, 18);
    gtk_widget_set_margin_top(grid, 14);
    gtk_widget_set_margin_bottom(grid, 10);
    // Adds one labelled row: the label in column 0, the entry from column 1 across `width`
    // columns. The command takes a width of 1, which leaves column 2 for the Choose button; the
    // other fields take 2.
    auto field = [&](const char* key, int row, int width) {
        GtkWidget* label = gtk_label_new(tr(key));
        gtk_widget_set_halign(label, GTK_ALIGN_START);
        gtk_grid_attach(GTK_GRID(grid), label, 0, row, 1, 1);
        GtkWidget* entry = gtk_entry_new();
        gtk_widget_set_hexpand(entry, TRUE);
        gtk_grid_attach(GTK_GRID(grid), entry, 1, row, width, 1);
        labels::caption(label, entry);
        return entry;
    };
    GtkWidget* name = field("autostart.field_name", 0, 2);
    GtkWidget* command = field("autostart.field_command", 1, 1);
    gtk_entry_set_placeholder_text(GTK_ENTRY(command), "/usr/bin/nextcloud --background");
    GtkWidget* choose = gtk_button_new_with_mnemonic(tr("button.autostart_choose"));
    gtk_grid_attach(GTK_GRID(grid), choose, 2, 1, 1, 1);
    GtkWidget* hint = dialog_wrapping(tr("autostart.command_hint"), 56);
    gtk_style_context_add_class(gtk_widget_get_style_context(hint), "dim-text");
    gtk_grid_attach(GTK_GRID(grid), hint, 1, 2, 2, 1);
    GtkWidget* comment = field("autostart.field_comment", 3, 2);
    GtkWidget* problem = dialog_wrapping("", 56);
    // Keeps gtk_widget_show_all() from showing the empty message line; complain() shows it when
    // there is something to say.
    gtk_widget_set_no_show_all(problem, TRUE);
    gtk_grid_attach(GTK_GRID(grid), problem, 1, 4, 2, 1);
    gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), grid);
    if (editing) {
        gtk_entry_set_text(GTK_ENTRY(name), editing->name.c_str());
        // The stored Exec text is turned into the form the user types. The Save loop makes the
        // same conversion to find out whether the command was changed.
        gtk_entry_set_text(GTK_ENTRY(command), autostart::command_of(editing->exec).c_str());
        gtk_entry_set_text(GTK_ENTRY(comment), editing->comment.c_str());
    }
    // The chosen file replaces the program; the arguments typed after it stay.
    g_signal_connect(choose, "clicked", G_CALLBACK(+[](GtkButton*, gpointer entry) {
                         // The handler gets only the command entry, so the dialog that the chooser
                         // belongs to is looked up from it.
                         GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(entry));
                         GtkWidget* chooser = gtk_file_chooser_dialog_new(
                             tr("autostart.choose_title"), GTK_WINDOW(top), GTK_FILE_CHOOSER_ACTION_OPEN,
                             tr("button.cancel"), GTK_RESPONSE_CANCEL, tr("Choose"), GTK_RESPONSE_ACCEPT,
                             nullptr);
                         gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
                         std::vector<std::string> argv;
                         autostart::split_command(gtk_entry_get_text(GTK_ENTRY(entry)), argv);
                         // With an absolute path in the field, the chooser opens at that program;
                         // a bare name like "nextcloud" says nothing about its folder.
                         if (!argv.empty() && argv[0][0] == '/')
                             gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), argv[0].c_str());
                         if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
                             GChars file(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser)));
                             // A GtkEntry holds UTF-8 only, so a file name in another encoding
                             // leaves the field as it was.
                             if (file && su::is_valid_utf8(file.get())) {
                                 // With "/usr/bin/a --x" in the field and /opt/b chosen, argv goes
                                 // from {"/usr/bin/a", "--x"} to {"/opt/b", "--x"}. An empty field
                                 // gets the file as its only word.
                                 if (argv.empty())
                                     argv.emplace_back(file.get());
                                 else
                                     argv[0] = file.get();
                                 // Going through exec_of() and command_of() puts the words
                                 // together in the same form in which an existing entry is shown
                                 // for editing.
                                 std::string text = autostart::command_of(autostart::exec_of(argv));
                                 gtk_entry_set_text(GTK_ENTRY(entry), text.c_str());
                             }
                         }
                         gtk_widget_destroy(chooser);
                     }),
                     command);
    // A message about the command no longer holds once the command changes.
    g_signal_connect(command, "changed",
                     G_CALLBACK(+[](GtkEditable*, gpointer label) { gtk_widget_hide(GTK_WIDGET(label)); }),
                     problem);
    gtk_widget_show_all(dialog);

    // Shows a problem inside the dialog, which stays open with what was typed. Editing the command
    // hides the message again.
    auto complain = [&](const std::string& text) {
        gtk_label_set_text(GTK_LABEL(problem), text.c_str());
        gtk_widget_show(problem);
    };
    bool saved = false;
    std::string warned;  // a command whose program was found missing; a second Save keeps it
    // Each Save runs the checks once; `continue` goes back to the open dialog. Cancel, Escape or
    // closing the window end the loop with `saved` still false.
    while (!saved && gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        std::string name_text = gtk_entry_get_text(GTK_ENTRY(name));
        std::string command_text = gtk_entry_get_text(GTK_ENTRY(command));
        std::string comment_text = gtk_entry_get_text(GTK_ENTRY(comment));
        // Returns the translation key of the reason, or null for a usable command. A refusal here
        // is final, unlike the missing-program warning below, which a second Save overrides.
        if (const char* why = autostart::check_command(command_text)) {
            complain(tr(why));
            continue;
        }
        // An untouched command is not checked again, so the name or comment of an entry can be
        // edited even if its program is gone.
        bool unchanged = editing && command_text == autostart::command_of(editing->exec);
        // If "/opt/x" is missing, the first Save warns and remembers it, and a second Save of the
        // same text goes through. Changing it to "/opt/y" differs from `warned` and is checked
        // anew.
        if (!unchanged && command_text != warned) {
            std::vector<std::string> argv;
            autostart::split_command(command_text, argv);
            // Only the two findings below hold up the save; any other result, such as a check that
            // ran out of time, lets it go on.
            autostart::Program program = autostart::check_program(command_text, kProgramCheck);
            if (program == autostart::Program::Missing || program == autostart::Program::NotExecutable) {
                warned = command_text;
                // Uses the first word as the program's name, which relies on check_command()
                // having turned away a command without words.
                complain(trf(program == autostart::Program::Missing ? "autostart.warn_missing"
                                                                    : "autostart.warn_not_executable",
                             argv[0].c_str()));
                continue;
            }
        }
        std::string error;
        // An entry without a name is saved under its command, so its row does not appear blank.
        if (name_text.empty()) name_text = command_text;
        // On failure `saved` stays false, the reason is shown, and the loop waits for another
        // Save.
        saved = editing ? autostart::update(*editing, name_text, command_text, comment_text, error)
                        : autostart::create(name_text, command_text, comment_text, error);
        if (!saved) complain(tr(error.c_str()));
    }
    gtk_widget_destroy(dialog);
    return saved;
}

}  // namespace

namespace pages {

void AutostartPage::action_add() {
    // A cancelled dialog changed nothing, so the list is not read again.
    if (run_entry_dialog(m_shell.window(), nullptr)) reload();
}

void AutostartPage::action_edit() {
    int index = m_loading ? -1 : selected_index();
    if (index < 0 || index >= static_cast<int>(m_entries.size())) return;
    // The dialog works on this copy through a pointer, so it must last until the dialog returns,
    // even if m_entries is replaced meanwhile.
    const autostart::Entry entry = m_entries[index];
    // Needed in addition to the greyed-out button: Enter and a double click come here without
    // going through it.
    if (!autostart::is_editable(entry)) return;
    if (run_entry_dialog(m_shell.window(), &entry)) reload();
}

// Identifies a row by the entry's path, because its index can shift from one read to the next. A
// row without a valid entry gives an empty key.
std::string AutostartPage::row_key(GtkTreeModel* model, GtkTreeIter* iter) {
    int index = -1;
    gtk_tree_model_get(model, iter, A_INDEX, &index, -1);
    if (index < 0 || static_cast<std::size_t>(index) >= m_entries.size()) return {};
    const auto& e = m_entries[static_cast<std::size_t>(index)];
    return e.path;
}

// Does nothing while the page has no list, be it before build(), after forget_widgets() or where
// autostart is unavailable.
void AutostartPage::fit_columns() {
    if (m_view) columns::fit_to_content(GTK_TREE_VIEW(m_view), kFitWidth);
}

// True means the key was used here. It acts only with the focus in the list and relies on the
// button's state, so the rules in update_footer() hold for the keyboard as well.
bool AutostartPage::delete_key(GtkWidget* focus) {
    if (!focus || focus != m_view || !m_delete || !gtk_widget_is_sensitive(m_delete)) return false;
    action_delete();
    return true;
}

// The first half of a pair: called while the old widgets still exist, it notes the selected rows
// by path. rebuilt() uses the keys after build() has made new widgets.
void AutostartPage::keep_place() {
    m_kept = selected_keys(m_view,
                           [this](GtkTreeModel* model, GtkTreeIter* iter) { return row_key(model, iter); });
}

void AutostartPage::rebuilt() {
    // Fills the new list from the entries still in memory. The rows have to exist before
    // select_keys() can find the noted ones among them.
    refill();
    update_footer();
    select_keys(m_view, m_kept,
                [this](GtkTreeModel* model, GtkTreeIter* iter) { return row_key(model, iter); });
    // The keys are good for one rebuild; a later one starts with its own keep_place().
    m_kept.clear();
}

}  // namespace pages
