/*
 * Lets the user scan for removable files, tick entries in a tree and delete them, next to a
 * disk-use chart in the same stack. scan() runs scan_worker on a background job; its groups go
 * into a new GtkTreeStore in idle slices, and show_filled then swaps store and m_groups in
 * together. Each row carries C_GROUP and C_ITEM, indices into m_groups, so the store under the
 * view and m_groups have to change as a pair. Ticks are written to both, and the footer and the
 * clean-up read m_groups. When the widgets are built anew, keep_place has to run while the old
 * tree still exists, and rebuilt after build.
 */
#include "gui/pages/clean_page.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/catalog.h"
#include "core/clean_model.h"
#include "core/elevate.h"
#include "core/environment.h"
#include "core/format.h"
#include "core/gobj.h"
#include "core/i18n.h"
#include "core/keep_list.h"
#include "core/logger.h"
#include "core/palette.h"
#include "core/paths.h"
#include "gui/cached_text_cell.h"
#include "gui/columns.h"
#include "gui/fill_slice.h"
#include "gui/keep_ui.h"
#include "gui/labels.h"
#include "gui/progress_dialog.h"
#include "gui/usage_chart.h"
#include "gui/widgets.h"

namespace {

using widgets::kFitWidth;
using widgets::kJoin;
// The confirmation names at most this many paths; the rest are given as a count.
constexpr int kConfirmListed = 8;
// A positive nice value lowers the priority of the scan against the threads that draw and take
// input.
constexpr int kScanNice = 10;

// What the scan's thread hands to the window's thread. The outer vector of sensitive runs parallel
// to groups and each inner one to that group's items, so sensitive[2][5] belongs to
// groups[2].items[5].
struct ScanResult {
    std::vector<CleanGroup> groups;
    std::vector<std::vector<char>> sensitive;
    bool leftovers_unreadable;
    std::vector<catalog::Skipped> skipped;
};

// Runs on the job's thread and touches no widget or page member; everything it finds leaves
// through the return value. The cancel flag is passed into the scan, so a stop takes effect inside
// clean_model::scan.
ScanResult scan_worker(const ui::Job& job) {
    // Background work: below the window's thread, so scrolling and redraws keep going
    // on a busy machine. Threads started from here inherit it.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kScanNice);
    std::vector<CategoryDef> rows = clean_model::rows();
    std::vector<catalog::Skipped> skipped = clean_model::skipped_rows();
    clean_model::ScanOutcome outcome = clean_model::scan(rows, job.cancel_flag());
    std::vector<std::vector<char>> sensitive;
    // The verdicts are worked out here, so that fill_rows can build rows on the window's thread
    // without judging each path. Exactly one vector is added per group, also for a group without
    // items, which keeps the indices parallel.
    for (const CleanGroup& g : outcome.groups) {
        auto& flags = sensitive.emplace_back();
        for (const CleanItem& it : g.items) flags.push_back(clean_model::item_sensitive(g.def, it));
    }
    return {std::move(outcome.groups), std::move(sensitive), outcome.leftovers_unreadable,
            std::move(skipped)};
}

// Gives the icon name for the lock cell: a lock for a category of system scope as long as the
// process is not root, otherwise an empty name. Item rows take it from their category.
const char* lock_icon(const CategoryDef& def) {
    return def.scope == Scope::System && !elevate::running_as_root() ? "changes-prevent-symbolic" : "";
}

// The part of a row that the page's logic needs. An index of -1 means there is none; a category
// row has a group but its item is -1.
struct RowRead {
    bool selected = false, sensitive = false, is_category = false;
    int group = -1, item = -1;
};

RowRead read_row(GtkTreeModel* model, GtkTreeIter* iter) {
    RowRead r;
    // gtk_tree_model_get writes a whole gboolean, which is the size of an int, through each
    // pointer. Passing the address of a one-byte bool would overwrite its neighbours, hence the
    // locals and the copies below.
    gboolean selected = FALSE, sensitive = FALSE, is_category = FALSE;
    gtk_tree_model_get(model, iter, C_SELECTED, &selected, C_SENSITIVE, &sensitive, C_IS_CATEGORY,
                       &is_category, C_GROUP, &r.group, C_ITEM, &r.item, -1);
    r.selected = selected;
    r.sensitive = sensitive;
    r.is_category = is_category;
    return r;
}

// Turns a row's two indices into the item itself, or null when either is out of range. The
// negative check comes before the cast, since -1 as a size_t would be a huge number; this is also
// how a category row ends up with null.
CleanItem* item_at(std::vector<CleanGroup>& groups, int group, int item) {
    if (group < 0 || static_cast<std::size_t>(group) >= groups.size()) return nullptr;
    auto& items = groups[static_cast<std::size_t>(group)].items;
    if (item < 0 || static_cast<std::size_t>(item) >= items.size()) return nullptr;
    return &items[static_cast<std::size_t>(item)];
}

// Creates an empty store with the row layout used by both the first tree and each later fill.
// Values set or read through GTK's variadic calls must match these types exactly, as the compiler
// does not check them. C_SIZE holds the number to sort by, C_SIZE_TEXT the words shown for it.
GtkTreeStore* new_store() {
    return widgets::tree_store({
        {C_SELECTED, G_TYPE_BOOLEAN},
        {C_NAME, G_TYPE_STRING},
        {C_DETAIL, G_TYPE_STRING},
        {C_SIZE_TEXT, G_TYPE_STRING},
        {C_SIZE, G_TYPE_INT64},
        {C_SAFETY, G_TYPE_STRING},
        {C_SAFETY_COLOR, G_TYPE_STRING},
        {C_DATE, G_TYPE_STRING},
        {C_GROUP, G_TYPE_INT},
        {C_ITEM, G_TYPE_INT},
        {C_IS_CATEGORY, G_TYPE_BOOLEAN},
        {C_INCONSISTENT, G_TYPE_BOOLEAN},
        {C_SENSITIVE, G_TYPE_BOOLEAN},
        {C_PATH, G_TYPE_STRING},
        {C_LOCK, G_TYPE_STRING},
        {C_ICON, G_TYPE_ICON},
        {C_WEIGHT, G_TYPE_INT},
    });
}

// Adds a top-level row for group gi and hands its iterator back through row, for the items to hang
// under. The tick starts empty and is worked out later by sync_category_ticks, once the items are
// in.
void append_category(GtkTreeStore* store, const CleanGroup& g, int gi, GtkTreeIter* row) {
    const CategoryDef& def = g.def;
    GObj<GIcon> icon(labels::themed_icon(catalog::glyph_icon_names(def.glyph)));
    // Inserting with the values reports one finished row instead of an empty one that is changed
    // afterwards. The braces in gint64{...} fix the argument's width, which a variadic call would
    // not convert.
    gtk_tree_store_insert_with_values(
        store, row, nullptr, -1, C_SELECTED, FALSE, C_NAME, tr(def.title.c_str()), C_DETAIL,
        tr(def.subtitle.c_str()), C_SIZE_TEXT, fmt::bytes(g.total_bytes).c_str(), C_SIZE,
        gint64{g.total_bytes}, C_SAFETY, tr(catalog::safety_title(def.safety)), C_SAFETY_COLOR,
        catalog::safety_color(def.safety), C_DATE, "", C_GROUP, gi, C_ITEM, -1, C_IS_CATEGORY, TRUE,
        C_INCONSISTENT, FALSE, C_SENSITIVE, clean_model::changeable(def), C_PATH, def.path.c_str(), C_LOCK,
        lock_icon(def), C_ICON, icon.get(), C_WEIGHT, 700, -1);
}

// Adds item ii of the group under its category row. The sensitive flag comes from the caller,
// because it may have been judged on the scan's thread already.
void append_item(GtkTreeStore* store, const CleanGroup& g, int gi, std::size_t ii, GtkTreeIter* parent,
                 bool sensitive) {
    const CleanItem& it = g.items[ii];
    // A modification time of 0 or less counts as unknown and shows a dash instead of a relative
    // date.
    std::string date = it.modified > 0 ? fmt::relative(it.modified) : "—";
    GtkTreeIter child;
    gtk_tree_store_insert_with_values(
        store, &child, parent, -1, C_SELECTED, it.selected, C_NAME, it.name.c_str(), C_DETAIL,
        it.detail.c_str(), C_SIZE_TEXT, clean_model::size_text(it).c_str(), C_SIZE, gint64{it.bytes},
        C_SAFETY, "", C_SAFETY_COLOR, catalog::safety_color(g.def.safety), C_DATE, date.c_str(), C_GROUP, gi,
        C_ITEM, static_cast<int>(ii), C_IS_CATEGORY, FALSE, C_INCONSISTENT, FALSE, C_SENSITIVE, sensitive,
        C_PATH, it.path.c_str(), C_LOCK, lock_icon(g.def), C_ICON, nullptr, C_WEIGHT, 400, -1);
}

// Collects iterators rather than paths: GtkTreeStore iterators stay valid while their row exists,
// even if rows are moved, so the caller may change rows while going through the list. Rows come in
// tree order, from top to bottom.
std::vector<GtkTreeIter> highlighted_rows(GtkTreeView* view) {
    std::vector<GtkTreeIter> rows;
    GtkTreeModel* model = nullptr;
    GList* paths = gtk_tree_selection_get_selected_rows(gtk_tree_view_get_selection(view), &model);
    for (GList* l = paths; l; l = l->next) {
        GtkTreeIter iter;
        if (gtk_tree_model_get_iter(model, &iter, static_cast<GtkTreePath*>(l->data))) rows.push_back(iter);
    }
    g_list_free_full(paths, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
    return rows;
}

// Sets one row's check box and, for an item row, the same state in m_groups, which the footer and
// the clean-up read. A category has no tick of its own in the groups, so only its row changes.
// Parent rows are left to sync_category_ticks.
void set_row_tick(GtkTreeStore* store, GtkTreeIter* iter, std::vector<CleanGroup>& groups, bool on) {
    gtk_tree_store_set(store, iter, C_SELECTED, on, C_INCONSISTENT, FALSE, -1);
    RowRead r = read_row(GTK_TREE_MODEL(store), iter);
    if (r.is_category) return;
    if (CleanItem* it = item_at(groups, r.group, r.item)) it->selected = on;
}

// The pointers lead into the given groups, so they are valid only until those vectors are changed,
// moved or replaced. An empty result means nothing is ticked.
std::vector<const CleanItem*> ticked_items(const std::vector<CleanGroup>& groups) {
    std::vector<const CleanItem*> chosen;
    for (const auto& g : groups)
        for (const auto& it : g.items)
            if (it.selected) chosen.push_back(&it);
    return chosen;
}

std::int64_t bytes_of(const std::vector<const CleanItem*>& items) {
    std::int64_t sum = 0;
    for (const CleanItem* it : items) sum += it->bytes;
    return sum;
}

// The clean-up itself, in the progress dialog, which then shows what was freed and what stayed.
void run_clean_job(GtkWindow* parent, const clean_model::Plan& plan,
                   const std::map<std::string, std::int64_t>& sizes) {
    // The dialog's run returns only the freed bytes; the message, the root failure and the failed
    // paths come out through this variable, which the job's lambda captures by reference. It
    // therefore has to be declared outside the lambda.
    clean_model::JobOutcome outcome;
    ProgressDialog dialog(parent, tr("progress.title"));
    std::int64_t freed = dialog.run([&](const ProgressDialog::Report& report, std::atomic<bool>& cancelled) {
        outcome = clean_model::run_job(
            plan, sizes,
            [&report](const clean_model::JobStep& s) {
                report({s.fraction, s.label, s.freed});
            },
            cancelled);
    });
    Log::instance().infof("Aufraeumen fertig: %lld Bytes freigegeben, root_failed=%s, Meldung='%s'",
                          static_cast<long long>(freed), outcome.root_failed ? "ja" : "nein",
                          outcome.message.c_str());
    // Any one of the three signs is enough: a run that freed most of its bytes but could not
    // remove one path is still shown as partly failed, with that path and its reason in the list.
    bool failed = !outcome.message.empty() || outcome.root_failed || !outcome.failures.empty();
    std::vector<std::string> lines;
    for (const auto& f : outcome.failures) lines.push_back(f.path + kJoin + f.reason);
    dialog.show_result(trf("progress.freed", fmt::bytes(freed).c_str()),
                       failed ? tr("dialog.partly_failed") : "", failed, lines);
}

GtkWidget* root_banner() {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_set_margin_start(box, 10);
    gtk_widget_set_margin_end(box, 10);
    gtk_widget_set_margin_top(box, 2);
    gtk_widget_set_margin_bottom(box, 4);
    GtkWidget* icon = gtk_image_new_from_icon_name("changes-allow-symbolic", GTK_ICON_SIZE_MENU);
    // An image has no text for a screen reader, so it is given the same words as the label beside
    // it.
    atk_object_set_name(gtk_widget_get_accessible(icon), tr("root.running_as_root"));
    gtk_box_pack_start(GTK_BOX(box), icon, FALSE, FALSE, 0);
    GtkWidget* label = labels::wrapping("", 80);
    // The label parses this as Pango markup, so the translated texts are escaped first; a bare
    // ampersand or angle bracket in a translation would otherwise make the markup invalid.
    std::string markup =
        "<b>" + escape(tr("root.running_as_root")) + "</b>  " + escape(tr("root.running_hint"));
    gtk_label_set_markup(GTK_LABEL(label), markup.c_str());
    gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
    return box;
}

// Packs the new button at the end of the box, so the order of the calls is the order on screen. An
// underscore in the translated text marks the keyboard mnemonic.
GtkWidget* footer_button(GtkWidget* box, const char* key) {
    GtkWidget* button = gtk_button_new_with_mnemonic(tr(key));
    gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
    return button;
}

// Builds the main column out of four cells: icon, name, lock and path. Only the path cell is
// packed to expand, so it takes up the spare width, and each cell follows C_SENSITIVE, which greys
// out a row that cannot be ticked.
GtkTreeViewColumn* entry_column(GtkTreeView* view) {
    GtkTreeViewColumn* col = gtk_tree_view_column_new();
    gtk_tree_view_column_set_title(col, tr("col.item"));
    gtk_tree_view_column_set_resizable(col, TRUE);
    gtk_tree_view_column_set_expand(col, TRUE);
    GtkCellRenderer* icon = gtk_cell_renderer_pixbuf_new();
    g_object_set(icon, "stock-size", GTK_ICON_SIZE_MENU, "xpad", 3, nullptr);
    gtk_tree_view_column_pack_start(col, icon, FALSE);
    gtk_tree_view_column_set_attributes(col, icon, "gicon", C_ICON, "sensitive", C_SENSITIVE, nullptr);
    GtkCellRenderer* name = gtk_cell_renderer_text_new();
    // The set width together with the ellipsis keeps a long name from pushing the lock and the
    // path to the right.
    g_object_set(name, "ellipsize", PANGO_ELLIPSIZE_END, "width", 285, "ypad", 3, nullptr);
    gtk_tree_view_column_pack_start(col, name, FALSE);
    gtk_tree_view_column_set_attributes(col, name, "text", C_NAME, "weight", C_WEIGHT, "sensitive",
                                        C_SENSITIVE, nullptr);
    GtkCellRenderer* lock = gtk_cell_renderer_pixbuf_new();
    g_object_set(lock, "stock-size", GTK_ICON_SIZE_MENU, "xpad", 4, nullptr);
    gtk_tree_view_column_pack_start(col, lock, FALSE);
    gtk_tree_view_column_set_attributes(col, lock, "icon-name", C_LOCK, "sensitive", C_SENSITIVE, nullptr);
    widgets::mark_lock_cell(col, lock);
    GtkCellRenderer* path = cached_text_cell::create();
    PangoAttrList* dim = dim_text_attrs();
    // Paths are shortened in the middle, so that both the folder they start in and the file name
    // at the end stay readable.
    g_object_set(path, "ellipsize", PANGO_ELLIPSIZE_MIDDLE, "scale", 0.85, "attributes", dim, nullptr);
    // The renderer took its own reference to the attribute list when the property was set, so the
    // one held here is given back.
    pango_attr_list_unref(dim);
    gtk_tree_view_column_pack_start(col, path, TRUE);
    gtk_tree_view_column_set_attributes(col, path, "text", C_PATH, "sensitive", C_SENSITIVE, nullptr);
    gtk_tree_view_append_column(view, col);
    return col;
}

// The item path of the row at the pointer (or of the cursor row without an event); empty for a category.
std::string item_path_at(GtkTreeView* view, GdkEventButton* event) {
    GtkTreePath* raw = nullptr;
    if (event) {
        if (!gtk_tree_view_get_path_at_pos(view, static_cast<int>(event->x), static_cast<int>(event->y), &raw,
                                           nullptr, nullptr, nullptr))
            return {};
    } else {
        gtk_tree_view_get_cursor(view, &raw, nullptr);
        if (!raw) return {};
    }
    // From here on the path belongs to the smart pointer, which frees it on each of the returns
    // below.
    std::unique_ptr<GtkTreePath, decltype(&gtk_tree_path_free)> path(raw, &gtk_tree_path_free);
    GtkTreeModel* model = gtk_tree_view_get_model(view);
    GtkTreeIter iter;
    if (!gtk_tree_model_get_iter(model, &iter, path.get())) return {};
    gboolean is_category = FALSE;
    gchar* item_path = nullptr;
    gtk_tree_model_get(model, &iter, C_IS_CATEGORY, &is_category, C_PATH, &item_path, -1);
    // Owns the string that gtk_tree_model_get allocated. The return value is built as a
    // std::string copy before this local is destroyed, so returning item_path directly is fine.
    GChars owned(item_path);
    // Only an absolute path is handed on. An item whose path field does not start with a slash
    // gives an empty result, and popup_keep_menu then opens no menu.
    if (is_category || !item_path || item_path[0] != '/') return {};
    return item_path;
}

}  // namespace

namespace pages {

// A scan's groups going into a new store, a slice at a time or all at once.
// The view keeps showing the old store, and m_groups stays the groups that
// store was built from, until the new one is complete: a tick during the fill
// still reaches the item its row shows.
struct CleanFill {
    std::vector<CleanGroup> groups;
    // Whether each item can be ticked, judged on the scan's thread (the guard
    // resolves paths); empty: judged here as the rows are built.
    std::vector<std::vector<char>> sensitive;
    bool leftovers_unreadable = false;
    GObj<GtkTreeStore> store;
    std::vector<std::pair<GtkTreeIter, std::string>> categories;  // row and category id
    // The place to go on from after a slice. With group 2 and item 40, items 0 to 39 of groups[2]
    // are in the store and item 40 is next.
    std::size_t group = 0, item = 0;
    // True once the current group's category row has been added, so that a slice starting in the
    // middle of a group does not add it a second time.
    bool in_group = false;
};

}  // namespace pages

namespace {

using pages::CleanFill;

// Appends rows until the monotonic time `deadline` or a slice's row count (no
// limit with a deadline of 0); true when all are in.
bool fill_rows(CleanFill& f, gint64 deadline) {
    int rows = 0;
    // Counts item rows and says when to pause. The clock is read only once every
    // rows_between_clock_reads rows, so a slice can run somewhat past its deadline; max_rows ends
    // it regardless of the clock.
    auto slice_done = [&] {
        if (!deadline) return false;
        ++rows;
        return rows >= kFillSlice.max_rows ||
               (rows % kFillSlice.rows_between_clock_reads == 0 && g_get_monotonic_time() >= deadline);
    };
    // Leaving a group clears in_group in the same step that moves to the next one, so the next
    // group starts with its own category row. An early return skips this step and leaves the
    // position as it was.
    for (; f.group < f.groups.size(); ++f.group, f.in_group = false) {
        const CleanGroup& g = f.groups[f.group];
        // A group without items gets no row, but keeps its index. If groups[1] is empty, the
        // second category appended carries C_GROUP 2, so a row's position must not be used as a
        // group index.
        if (g.items.empty()) continue;
        int gi = static_cast<int>(f.group);
        if (!f.in_group) {
            GtkTreeIter row;
            append_category(f.store.get(), g, gi, &row);
            f.categories.emplace_back(row, g.def.id);
            f.in_group = true;
            f.item = 0;
        }
        // Fetched again for each group and each slice, because adding to categories may move the
        // vector's contents. The iterator itself stays good, since later inserts do not invalidate
        // iterators of a GtkTreeStore.
        GtkTreeIter* parent = &f.categories.back().first;
        while (f.item < g.items.size()) {
            // Uses the verdict from the scan's thread where there is one. A fill made by
            // refill_keeping brings none, so the item is judged here, on the window's thread.
            bool sensitive = f.group < f.sensitive.size() && f.item < f.sensitive[f.group].size()
                                 ? f.sensitive[f.group][f.item] != 0
                                 : clean_model::item_sensitive(g.def, g.items[f.item]);
            append_item(f.store.get(), g, gi, f.item, parent, sensitive);
            // Advanced before the pause check, so the next slice starts with the following item
            // and no row is added twice. If the pause falls on the very last item, the next call
            // adds nothing and returns true.
            ++f.item;
            if (slice_done()) return false;
        }
    }
    return true;
}

// Shared ownership lets the idle callback and m_fill hold the same fill. The store is created
// unsorted and gets its sort order in show_filled.
std::shared_ptr<CleanFill> new_fill(std::vector<CleanGroup> groups) {
    auto f = std::make_shared<CleanFill>();
    f->groups = std::move(groups);
    f->store.reset(new_store());
    return f;
}

}  // namespace

namespace pages {

// The scanned callback may be empty and is checked before each call. The chart belongs to the
// page, so the pointer to the page in its callback does not outlive the page through the chart.
CleanPage::CleanPage(Shell& shell, std::function<void(const Figures&)> scanned)
    : m_shell(shell), m_scanned(std::move(scanned)), m_chart(std::make_unique<UsageChart>()) {
    m_chart->on_select_item([this](const std::string& path) { select_item(path); });
}

CleanPage::~CleanPage() = default;

void CleanPage::cancel() {
    m_scans.stop();
    m_chart->cancel();
}

// Remembers the visible child by name, so that build_views can restore it in a new stack. The
// chart walks the disk only once it is first shown; m_chart_started outlives a rebuild, so showing
// the chart again does not start another walk.
void CleanPage::view_shown() {
    if (!m_views) return;
    const char* name = gtk_stack_get_visible_child_name(GTK_STACK(m_views));
    m_shown_view = name ? name : "list";
    if (m_shown_view != "chart" || m_chart_started) return;
    m_chart_started = true;
    std::vector<std::string> roots{real_home()};
    // The administrator sees the root file system too (the walk stays on it).
    if (elevate::running_as_root()) roots.push_back("/");
    m_chart->set_roots(std::move(roots));
    // The chart needs the groups of the scan already shown; later results reach it through
    // scan_result_shown.
    m_chart->set_groups(m_groups);
    m_chart->reload();
}

// Looks through the item rows for the first whose path equals the given one, opens its category
// and makes it the only highlighted row. Nothing changes when no row matches. The ticks stay as
// they are.
void CleanPage::select_item(const std::string& path) {
    if (!m_view || !m_store) return;
    GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(m_view));
    GtkTreeIter cat, item;
    for (bool c = gtk_tree_model_get_iter_first(model, &cat); c; c = gtk_tree_model_iter_next(model, &cat))
        for (bool i = gtk_tree_model_iter_children(model, &item, &cat); i;
             i = gtk_tree_model_iter_next(model, &item)) {
            gchar* p = nullptr;
            gtk_tree_model_get(model, &item, C_PATH, &p, -1);
            // The comparison has to happen before the string is freed on the next line.
            bool match = p && path == p;
            g_free(p);
            if (!match) continue;
            GtkTreePath* row = gtk_tree_model_get_path(model, &item);
            GtkTreePath* parent = gtk_tree_model_get_path(model, &cat);
            // GTK does not select a row inside a collapsed parent, so the category is opened
            // before the selection is made.
            gtk_tree_view_expand_row(GTK_TREE_VIEW(m_view), parent, FALSE);
            GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(m_view));
            gtk_tree_selection_unselect_all(sel);
            gtk_tree_selection_select_path(sel, row);
            gtk_tree_view_set_cursor(GTK_TREE_VIEW(m_view), row, nullptr, FALSE);
            // Places the row about a third of the way down the list, so that some of its
            // neighbours above are visible too.
            gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(m_view), row, nullptr, TRUE, 0.3f, 0);
            gtk_tree_path_free(parent);
            gtk_tree_path_free(row);
            Log::instance().infof("Belegungsdiagramm: Zeile von %s in der Liste ausgewaehlt", path.c_str());
            return;
        }
}

GtkWidget* CleanPage::build() {
    GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    if (elevate::running_as_root()) gtk_box_pack_start(GTK_BOX(page), root_banner(), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(page), build_notice(), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(page), build_views(), TRUE, TRUE, 0);
    m_progress = gtk_progress_bar_new();
    // Keeps a show_all on a parent from revealing the bar; its visibility then follows m_scanning,
    // so a page rebuilt during a scan shows it straight away.
    gtk_widget_set_no_show_all(m_progress, TRUE);
    gtk_widget_set_visible(m_progress, m_scanning);
    gtk_box_pack_start(GTK_BOX(page), m_progress, FALSE, FALSE, 0);
    GtkWidget* footer = build_footer();
    GtkWidget* switcher = gtk_stack_switcher_new();
    // The switcher needs the stack, so build_views has to have run before this line.
    gtk_stack_switcher_set_stack(GTK_STACK_SWITCHER(switcher), GTK_STACK(m_views));
    gtk_widget_set_valign(switcher, GTK_ALIGN_CENTER);
    gtk_box_pack_start(GTK_BOX(footer), switcher, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(footer), switcher, 0);
    gtk_box_pack_start(GTK_BOX(page), footer, FALSE, FALSE, 0);
    return page;
}

// The list and the disk-use chart take turns in the same place: at 1024 × 600 neither would
// leave the other room enough beside it.
GtkWidget* CleanPage::build_views() {
    m_views = gtk_stack_new();
    gtk_stack_add_titled(GTK_STACK(m_views), build_tree(), "list", tr("usage.view_list"));
    GtkWidget* chart = m_chart->build();
    gtk_widget_set_margin_start(chart, 10);
    gtk_widget_set_margin_end(chart, 10);
    gtk_widget_set_margin_top(chart, 6);
    gtk_stack_add_titled(GTK_STACK(m_views), chart, "chart", tr("usage.view_chart"));
    // A GtkStack only switches to a child that is visible, so the children are shown before the
    // remembered view is chosen.
    gtk_widget_show_all(m_views);
    gtk_stack_set_visible_child_name(GTK_STACK(m_views), m_shown_view.c_str());
    // Connected after the view was restored, so that restoring it does not run view_shown; only
    // later switches do.
    g_signal_connect(m_views, "notify::visible-child", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                         static_cast<CleanPage*>(self)->view_shown();
                     }),
                     this);
    return m_views;
}

GtkWidget* CleanPage::build_tree() {
    // Starts with an empty store. Each fill brings a complete store of its own and replaces this
    // one.
    m_store = new_store();
    // Largest first is the starting order. show_filled copies the current order to the next store,
    // so a column the user sorted by survives a rescan.
    gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(m_store), C_SIZE, GTK_SORT_DESCENDING);
    m_view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(m_store));
    g_object_unref(m_store);  // the view holds it
    GtkTreeView* view = GTK_TREE_VIEW(m_view);
    labels::set_accessible_name(m_view, tr("list.clean"));
    gtk_tree_view_set_enable_tree_lines(view, TRUE);
    labels::plain_tooltips(view, C_DETAIL);
    gtk_tree_selection_set_mode(gtk_tree_view_get_selection(view), GTK_SELECTION_MULTIPLE);
    g_signal_connect(
        gtk_tree_view_get_selection(view), "changed",
        G_CALLBACK(+[](GtkTreeSelection*, gpointer self) { static_cast<CleanPage*>(self)->update_footer(); }),
        this);
    g_signal_connect(m_view, "button-press-event",
                     G_CALLBACK(+[](GtkWidget* v, GdkEventButton* event, gpointer self) -> gboolean {
                         return static_cast<CleanPage*>(self)->button_press(GTK_TREE_VIEW(v), event);
                     }),
                     this);
    // The keyboard's menu key comes without a mouse event; the null tells item_path_at to take the
    // cursor row instead of a pointer position.
    g_signal_connect(m_view, "popup-menu", G_CALLBACK(+[](GtkWidget* v, gpointer self) -> gboolean {
                         static_cast<CleanPage*>(self)->popup_keep_menu(GTK_TREE_VIEW(v), nullptr);
                         return TRUE;
                     }),
                     this);
    g_signal_connect(m_view, "key-press-event",
                     G_CALLBACK(+[](GtkWidget* v, GdkEventKey* event, gpointer self) -> gboolean {
                         return static_cast<CleanPage*>(self)->key_press(GTK_TREE_VIEW(v), event);
                     }),
                     this);
    add_columns();

    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    gtk_container_add(GTK_CONTAINER(scroll), m_view);
    return scroll;
}

GtkWidget* CleanPage::build_notice() {
    m_notice = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    gtk_widget_set_margin_start(m_notice, 10);
    gtk_widget_set_margin_end(m_notice, 10);
    gtk_widget_set_margin_bottom(m_notice, 6);
    // Since a show_all skips the notice and all it holds, the label and the button are shown one
    // by one below, and update_notice decides when the box itself appears.
    gtk_widget_set_no_show_all(m_notice, TRUE);
    m_notice_label = labels::wrapping("", 80);
    gtk_box_pack_start(GTK_BOX(m_notice), m_notice_label, TRUE, TRUE, 0);
    gtk_widget_show(m_notice_label);
    GtkWidget* copy = gtk_button_new_with_mnemonic(tr("button.copy"));
    gtk_widget_set_valign(copy, GTK_ALIGN_CENTER);
    gtk_widget_show(copy);
    // Attached to the box under a key, where update_notice looks the button up to show or hide it.
    g_object_set_data(G_OBJECT(m_notice), "copy", copy);
    g_signal_connect(copy, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                         // The command is read at the time of the click, and an empty one leaves
                         // the clipboard untouched.
                         const std::string& cmd = env::read_system().fix_command;
                         if (cmd.empty()) return;
                         gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), cmd.c_str(), -1);
                         static_cast<CleanPage*>(self)->m_shell.set_page_status("clean", "status.copied");
                     }),
                     this);
    gtk_box_pack_start(GTK_BOX(m_notice), copy, FALSE, FALSE, 0);
    return m_notice;
}

GtkWidget* CleanPage::build_footer() {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    gtk_widget_set_margin_start(box, 10);
    gtk_widget_set_margin_end(box, 10);
    gtk_widget_set_margin_top(box, 6);
    gtk_widget_set_margin_bottom(box, 8);
    m_footer = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(m_footer), 0.0f);
    gtk_label_set_ellipsize(GTK_LABEL(m_footer), PANGO_ELLIPSIZE_END);
    gtk_box_pack_start(GTK_BOX(box), m_footer, TRUE, TRUE, 0);
    g_signal_connect(footer_button(box, "button.reload"), "clicked",
                     G_CALLBACK(+[](GtkButton*, gpointer self) { static_cast<CleanPage*>(self)->scan(); }),
                     this);
    g_signal_connect(
        footer_button(box, "button.select_safe"), "clicked",
        G_CALLBACK(+[](GtkButton*, gpointer self) { static_cast<CleanPage*>(self)->action_select_safe(); }),
        this);
    m_clean_button = footer_button(box, "button.clean");
    gtk_style_context_add_class(gtk_widget_get_style_context(m_clean_button), "destructive-action");
    // Nothing can be cleaned before something is ticked; update_footer switches the button on and
    // off from then on.
    gtk_widget_set_sensitive(m_clean_button, FALSE);
    g_signal_connect(m_clean_button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                         static_cast<CleanPage*>(self)->action_clean_selected();
                     }),
                     this);
    return box;
}

void CleanPage::add_columns() {
    GtkTreeView* view = GTK_TREE_VIEW(m_view);
    GtkCellRenderer* toggle = gtk_cell_renderer_toggle_new();
    g_signal_connect(toggle, "toggled", G_CALLBACK(+[](GtkCellRendererToggle*, gchar* path, gpointer self) {
                         static_cast<CleanPage*>(self)->toggled(path);
                     }),
                     this);
    // Binding activatable as well as sensitive to C_SENSITIVE means a row that cannot be ticked
    // does not emit toggled at all, besides looking greyed out.
    m_check_col = gtk_tree_view_column_new_with_attributes("", toggle, "active", C_SELECTED, "inconsistent",
                                                           C_INCONSISTENT, "sensitive", C_SENSITIVE,
                                                           "activatable", C_SENSITIVE, nullptr);
    // As the first column it also holds the expander arrows and the indentation by default, so the
    // fixed width has to leave room for more than the check box.
    gtk_tree_view_column_set_sizing(m_check_col, GTK_TREE_VIEW_COLUMN_FIXED);
    gtk_tree_view_column_set_fixed_width(m_check_col, 68);
    gtk_tree_view_column_set_min_width(m_check_col, 68);
    gtk_tree_view_append_column(view, m_check_col);
    m_entry_col = entry_column(view);

    // Shows the text but sorts by the number in C_SIZE; sorted as text, 10 GB would come before 9
    // MB.
    widgets::text_column(view, {.title_key = "col.size",
                                .model_column = C_SIZE_TEXT,
                                .sort_column = C_SIZE,
                                .xalign = 1.0f,
                                .make_cell = cached_text_cell::create});
    widgets::text_column(view, {.title_key = "col.changed",
                                .model_column = C_DATE,
                                .xalign = 1.0f,
                                .make_cell = cached_text_cell::create});
    GtkCellRenderer* safety = gtk_cell_renderer_text_new();
    GtkTreeViewColumn* col =
        gtk_tree_view_column_new_with_attributes(tr("col.safety"), safety, "text", C_SAFETY, nullptr);
    // The store holds the light theme's colour; a dark theme shows its lighter counterpart.
    gtk_tree_view_column_set_cell_data_func(
        col, safety,
        +[](GtkTreeViewColumn*, GtkCellRenderer* cell, GtkTreeModel* model, GtkTreeIter* iter,
            gpointer widget) {
            gchar* color = nullptr;
            gtk_tree_model_get(model, iter, C_SAFETY_COLOR, &color, -1);
            GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(widget));
            GdkRGBA fg{};
            gtk_style_context_get_color(style, gtk_style_context_get_state(style), &fg);
            // Judges the theme by its text colour: near-white text averages close to 1 and means a
            // dark background, near-black text averages close to 0. The style is read at each
            // drawing, so a change of theme needs no change in the store.
            bool dark = (fg.red + fg.green + fg.blue) / 3.0 > 0.5;
            std::string shown = palette::on_theme(color ? color : "", dark);
            // One renderer draws all the rows, so a row without a colour has to reset the property
            // with null, or it would keep the colour of the row drawn before it.
            g_object_set(cell, "foreground", shown.empty() ? nullptr : shown.c_str(), nullptr);
            g_free(color);
        },
        view, nullptr);
    gtk_tree_view_append_column(view, col);
}

// Drops the pointers without destroying anything. Methods that can run without widgets test them
// for null, so a scan result may still arrive in between; m_groups is kept, and rebuilt fills the
// new tree from it.
void CleanPage::forget_widgets() {
    m_chart->forget_widgets();
    m_views = nullptr;
    m_view = m_footer = m_clean_button = m_progress = m_notice = m_notice_label = nullptr;
    m_check_col = m_entry_col = nullptr;
    m_store = nullptr;
}

void CleanPage::fit_columns() {
    if (m_view) columns::fit_to_content(GTK_TREE_VIEW(m_view), kFitWidth);
}

void CleanPage::expand_all(bool open) {
    if (!m_view) return;
    if (open)
        gtk_tree_view_expand_all(GTK_TREE_VIEW(m_view));
    else
        gtk_tree_view_collapse_all(GTK_TREE_VIEW(m_view));
}

// Names a row by content instead of position, so that it can be found in another store. A category
// with id c gives "category", a newline and c; an item in it gives c, a newline and its path. An
// index with no match in m_groups gives an empty key.
std::string CleanPage::row_key(GtkTreeModel* model, GtkTreeIter* iter) const {
    gboolean category = FALSE;
    gtk_tree_model_get(model, iter, C_IS_CATEGORY, &category, -1);
    const CleanGroup* g = labels::at_index(m_groups, labels::int_at(model, iter, C_GROUP));
    if (!g) return {};
    if (category) return "category\n" + g->def.id;
    const CleanItem* item = labels::at_index(g->items, labels::int_at(model, iter, C_ITEM));
    return item ? g->def.id + "\n" + item->path : std::string();
}

RowKey CleanPage::key() {
    return [this](GtkTreeModel* model, GtkTreeIter* iter) { return row_key(model, iter); };
}

void CleanPage::keep_place() {
    // A fill under way completes in the old tree, so its rows can be found again.
    finish_fill();
    // Called before the old view goes: row_key reads the old store together with the m_groups it
    // was built from. rebuilt uses up both lists and clears them.
    m_kept_selected = selected_keys(m_view, key());
    m_kept_open.clear();
    if (!m_view) return;
    gtk_tree_view_map_expanded_rows(
        GTK_TREE_VIEW(m_view),
        +[](GtkTreeView* view, GtkTreePath* path, gpointer data) {
            auto* self = static_cast<CleanPage*>(data);
            GtkTreeModel* model = gtk_tree_view_get_model(view);
            GtkTreeIter iter;
            if (gtk_tree_model_get_iter(model, &iter, path))
                self->m_kept_open.push_back(self->row_key(model, &iter));
        },
        this);
}

// Puts the groups into the new tree, then brings back what keep_place recorded. The new view has
// no open rows for refill to carry over, which is why the categories are opened from m_kept_open
// here.
void CleanPage::rebuilt() {
    refill();
    update_footer();
    if (m_view) {
        GtkTreeView* view = GTK_TREE_VIEW(m_view);
        GtkTreeModel* model = gtk_tree_view_get_model(view);
        GtkTreeIter iter;
        for (bool ok = gtk_tree_model_get_iter_first(model, &iter); ok;
             ok = gtk_tree_model_iter_next(model, &iter)) {
            const std::string row = row_key(model, &iter);
            if (std::find(m_kept_open.begin(), m_kept_open.end(), row) == m_kept_open.end()) continue;
            GtkTreePath* path = gtk_tree_model_get_path(model, &iter);
            gtk_tree_view_expand_row(view, path, FALSE);
            gtk_tree_path_free(path);
        }
    }
    // Has to follow the expanding, as rows under a collapsed category cannot be selected.
    select_keys(m_view, m_kept_selected, key());
    m_kept_selected.clear();
    m_kept_open.clear();
}

// Starts a scan unless one is running. m_scanning stays set past the worker's end until
// scan_result_shown, so the filling of the tree counts as part of the scan.
void CleanPage::scan() {
    if (m_scanning) return;
    m_scanning = true;
    // Reload and a finished clean-up walk the chart's folders anew too, once it was shown.
    if (m_chart_started) m_chart->reload();
    m_shell.set_page_status("clean", "status.scanning");
    if (m_progress) {
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(m_progress), 0);
        gtk_widget_show(m_progress);
    }
    // A stopped scan still hands back what it found.
    m_scans.start(scan_worker, [this](ScanResult r) {
        // Stored before the fill starts, because update_notice reads it when the finished store is
        // shown.
        m_skipped = std::move(r.skipped);
        fill_scan_result(std::move(r.groups), std::move(r.sensitive), r.leftovers_unreadable);
    });
}

// Shows groups that are already at hand, in one go instead of in slices. The ids of the open
// categories are collected before m_groups is replaced.
void CleanPage::take_scan_result(std::vector<CleanGroup> groups, bool leftovers_unreadable) {
    refill_keeping(expanded_ids(), std::move(groups));
    scan_result_shown(leftovers_unreadable);
}

void CleanPage::fill_scan_result(std::vector<CleanGroup> groups, std::vector<std::vector<char>> sensitive,
                                 bool leftovers_unreadable) {
    // Stops a fill that is still under way, so that two fills do not take turns; its partly filled
    // store was not yet shown and is simply given up.
    m_fill_source.reset();
    std::shared_ptr<CleanFill> f = new_fill(std::move(groups));
    f->sensitive = std::move(sensitive);
    f->leftovers_unreadable = leftovers_unreadable;
    m_fill = f;
    // Below redraws and input: between two slices the window is drawn and answers.
    m_fill_source = ui::idle([this, f] {
        // Returning true keeps the idle source alive for another slice, and the position stored in
        // the fill lets the next call go on where this one paused.
        if (!fill_rows(*f, g_get_monotonic_time() + kFillSlice.time_us)) return true;
        m_fill_source.reset();  // complete: no longer pending while it shows
        show_fill();
        m_fill.reset();
        return false;
    });
}

// Completes a pending fill at once; without one it does nothing, since m_fill_source doubles as
// the sign that a fill is pending. The deadline of 0 removes the limit, and the rows already added
// by earlier slices are kept.
void CleanPage::finish_fill() {
    if (!m_fill_source) return;
    fill_rows(*m_fill, 0);
    show_fill();
    m_fill_source.reset();
    m_fill.reset();
}

void CleanPage::show_fill() {
    // expanded_ids is evaluated as an argument, that is, before show_filled replaces the groups
    // and the store it reads.
    show_filled(*m_fill, expanded_ids());
    scan_result_shown(m_fill->leftovers_unreadable);
}

// The common end of each way a result gets shown. It runs after the groups are in place, since the
// footer, the figures and the chart all read m_groups, and it clears the scanning state so that
// scan() works again.
void CleanPage::scan_result_shown(bool leftovers_unreadable) {
    m_scanning = false;
    m_leftovers_unreadable = leftovers_unreadable;
    if (m_progress) gtk_widget_hide(m_progress);
    update_footer();
    Figures figures;
    for (const auto& g : m_groups) figures.cleanable += g.total_bytes;
    figures.categories = static_cast<int>(m_groups.size());
    if (m_scanned) m_scanned(figures);
    m_chart->set_groups(m_groups);
    m_shell.set_page_status("clean", "");
}

// The ids of the expanded category rows, judged by the groups the tree was filled from.
std::set<std::string> CleanPage::expanded_ids() const {
    std::set<std::string> ids;
    if (!m_view || !m_store) return ids;
    GtkTreeModel* model = GTK_TREE_MODEL(m_store);
    GtkTreeIter iter;
    for (bool more = gtk_tree_model_get_iter_first(model, &iter); more;
         more = gtk_tree_model_iter_next(model, &iter)) {
        RowRead r = read_row(model, &iter);
        // A row whose index has no group is skipped rather than looked up out of range.
        if (r.group < 0 || static_cast<std::size_t>(r.group) >= m_groups.size()) continue;
        GtkTreePath* path = gtk_tree_model_get_path(model, &iter);
        if (gtk_tree_view_row_expanded(GTK_TREE_VIEW(m_view), path))
            ids.insert(m_groups[static_cast<std::size_t>(r.group)].def.id);
        gtk_tree_path_free(path);
    }
    return ids;
}

// The complete store under the view, keeping its sort order and the categories the user had open.
void CleanPage::show_filled(CleanFill& f, const std::set<std::string>& expanded) {
    // The groups are taken even without a view, so a result that arrives while the widgets are
    // gone is kept and shown by rebuilt.
    m_groups = std::move(f.groups);
    if (!m_view) return;
    GtkTreeView* view = GTK_TREE_VIEW(m_view);
    int sort_column = C_SIZE;
    GtkSortType order = GTK_SORT_DESCENDING;
    // Read from the old store before set_model below, which drops the view's reference to it and
    // with that may free it.
    if (m_store) gtk_tree_sortable_get_sort_column_id(GTK_TREE_SORTABLE(m_store), &sort_column, &order);
    // Sorted once, complete: sorted as they came, each row would be moved into place.
    gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(f.store.get()), sort_column, order);
    m_store = f.store.get();
    gtk_tree_view_set_model(view, GTK_TREE_MODEL(m_store));  // the view holds it
    // Works on m_store and m_groups, so both must already be the new ones.
    sync_category_ticks();
    // The stored iterators still point to their rows after sorting, while the rows' positions have
    // changed; so each path is worked out now, not when the row was added.
    for (auto& [row, id] : f.categories) {
        if (!expanded.count(id)) continue;
        GtkTreePath* path = gtk_tree_model_get_path(GTK_TREE_MODEL(m_store), &row);
        gtk_tree_view_expand_row(view, path, FALSE);
        gtk_tree_path_free(path);
    }
    update_notice();
    columns::fit_to_content(view, kFitWidth);
}

// Builds the whole tree in this one call. It passes no verdicts, so each item's sensitivity is
// judged afresh, which picks up changes made since the scan.
void CleanPage::refill_keeping(const std::set<std::string>& expanded, std::vector<CleanGroup> groups) {
    std::shared_ptr<CleanFill> f = new_fill(std::move(groups));
    fill_rows(*f, 0);
    show_filled(*f, expanded);
}

void CleanPage::refill() {
    // Collected before the groups are moved out of m_groups: expanded_ids looks the category ids
    // up there and would no longer find them afterwards.
    std::set<std::string> expanded = expanded_ids();
    refill_keeping(expanded, std::move(m_groups));
}

// The notice above the list: what this app cannot read here, and which
// categories were left out because their folders could not be read.
void CleanPage::update_notice() {
    if (!m_notice) return;
    const env::Capability& read = env::read_system();
    // An unreadable system alone is no reason for this message; it is shown only if the list is
    // empty as well. Skipped categories are listed below in either case.
    bool nothing_readable = m_groups.empty() && !read.available;
    std::string text;
    if (nothing_readable) text = tr(read.reason_key ? read.reason_key : "limit.generic");
    for (const catalog::Skipped& s : m_skipped) {
        if (!text.empty()) text += "\n";
        text += "\u2022 " + std::string(tr(s.title.c_str())) + kJoin +
                tr(s.reason_key ? s.reason_key : "limit.generic");
    }
    if (text.empty()) {
        gtk_widget_hide(m_notice);
        return;
    }
    // The copy button appears only together with the command, which is added to the text so that
    // the user sees what will be copied.
    bool copy = nothing_readable && !read.fix_command.empty();
    if (copy) text += "\n\n" + read.fix_command;
    gtk_label_set_text(GTK_LABEL(m_notice_label), text.c_str());
    if (auto* button = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(m_notice), "copy")))
        gtk_widget_set_visible(button, copy);
    gtk_widget_show(m_notice);
}

// Every category row's check box from its item rows: ticked, partly (inconsistent) or empty.
// The rows hold each item's tick and whether it can be ticked, so no path is judged again here.
void CleanPage::sync_category_ticks() {
    GtkTreeModel* model = GTK_TREE_MODEL(m_store);
    GtkTreeIter iter;
    for (bool more = gtk_tree_model_get_iter_first(model, &iter); more;
         more = gtk_tree_model_iter_next(model, &iter)) {
        RowRead r = read_row(model, &iter);
        if (!r.is_category || r.group < 0 || static_cast<std::size_t>(r.group) >= m_groups.size()) continue;
        std::size_t sensitive = 0, ticked = 0;
        GtkTreeIter child;
        for (bool kid = gtk_tree_model_iter_children(model, &child, &iter); kid;
             kid = gtk_tree_model_iter_next(model, &child)) {
            RowRead c = read_row(model, &child);
            // Rows that cannot be ticked do not count. Of 5 items with 3 sensitive, 3 ticks fill
            // the category's box and 2 make it inconsistent.
            if (!c.sensitive) continue;
            ++sensitive;
            if (c.selected) ++ticked;
        }
        // The test for more than 0 matters when no item is sensitive: 0 equals 0 there, and the
        // category would otherwise appear ticked.
        bool all = ticked > 0 && ticked == sensitive;
        gtk_tree_store_set(m_store, &iter, C_SELECTED, all, C_INCONSISTENT, ticked > 0 && !all, -1);
    }
}

void CleanPage::update_footer() {
    // Reads the ticks from m_groups, not from the rows. With any tick the text gives the number
    // and size of the ticked items, without one the total found.
    std::vector<const CleanItem*> ticked = ticked_items(m_groups);
    std::string text;
    if (!ticked.empty()) {
        text = trf_n("footer.selected_one", "footer.selected", static_cast<long long>(ticked.size()),
                     fmt::bytes(bytes_of(ticked)).c_str(), static_cast<int>(ticked.size()));
    } else {
        std::int64_t total = 0;
        for (const auto& g : m_groups) total += g.total_bytes;
        text = trf("footer.found", fmt::bytes(total).c_str());
    }
    if (m_leftovers_unreadable) text += std::string(kJoin) + tr("leftover.not_readable");
    if (m_footer) gtk_label_set_text(GTK_LABEL(m_footer), text.c_str());
    // Only ticks choose what is cleaned; a highlighted row never does.
    if (m_clean_button) gtk_widget_set_sensitive(m_clean_button, !ticked.empty());
}

// Brings all the given rows to the same state. A category passes it on to those of its items that
// can be ticked, and rows that cannot be ticked are left out. If a category and one of its items
// are both given, the item is merely set to the same value twice.
void CleanPage::apply_toggle(const std::vector<GtkTreeIter>& rows, bool on) {
    GtkTreeModel* model = GTK_TREE_MODEL(m_store);
    // Each iterator is copied because GTK's calls take a non-const pointer, while the list is
    // const.
    for (GtkTreeIter iter : rows) {
        RowRead r = read_row(model, &iter);
        if (!r.sensitive) continue;
        set_row_tick(m_store, &iter, m_groups, on);
        if (!r.is_category) continue;
        GtkTreeIter child;
        for (bool more = gtk_tree_model_iter_children(model, &child, &iter); more;
             more = gtk_tree_model_iter_next(model, &child)) {
            if (read_row(model, &child).sensitive) set_row_tick(m_store, &child, m_groups, on);
        }
    }
    // Replaces the state just written to category rows by one counted from their items: ticking
    // one of three items leaves the category inconsistent.
    sync_category_ticks();
    update_footer();
}

void CleanPage::toggled(const char* path_text) {
    GtkTreeModel* model = GTK_TREE_MODEL(m_store);
    GtkTreeIter iter;
    if (!gtk_tree_model_get_iter_from_string(model, &iter, path_text)) return;
    RowRead r = read_row(model, &iter);
    if (!r.sensitive) return;
    GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(m_view));
    // A click on a highlighted row's box applies to all highlighted rows, a click on any other row
    // to that row alone. The clicked row decides the direction, so a mixed selection ends up
    // uniform.
    bool many = gtk_tree_selection_iter_is_selected(selection, &iter) &&
                gtk_tree_selection_count_selected_rows(selection) > 1;
    apply_toggle(many ? highlighted_rows(GTK_TREE_VIEW(m_view)) : std::vector{iter}, !r.selected);
}

gboolean CleanPage::button_press(GtkTreeView* view, GdkEventButton* event) {
    if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_SECONDARY) {
        popup_keep_menu(view, event);
        // Handled here, so the press does not reach the tree view, and the highlighted rows stay
        // as they are.
        return TRUE;
    }
    if (event->type != GDK_BUTTON_PRESS || event->button != 1) return FALSE;
    if (m_shell.lock_clicked(view, event, m_entry_col, C_LOCK, "Aufraeum-Liste")) return TRUE;
    GtkTreePath* path = nullptr;
    GtkTreeViewColumn* column = nullptr;
    if (!gtk_tree_view_get_path_at_pos(view, static_cast<int>(event->x), static_cast<int>(event->y), &path,
                                       &column, nullptr, nullptr))
        return FALSE;
    std::unique_ptr<GtkTreePath, decltype(&gtk_tree_path_free)> owned(path, &gtk_tree_path_free);
    GtkTreeSelection* selection = gtk_tree_view_get_selection(view);
    // Only a press on the check box of a row within a multiple selection is taken over. Left to
    // GTK, the press would first reduce the selection to the clicked row and the others would lose
    // their turn. Returning TRUE below also keeps the toggle from being handled a second time.
    if (column != m_check_col || !gtk_tree_selection_path_is_selected(selection, path) ||
        gtk_tree_selection_count_selected_rows(selection) < 2)
        return FALSE;
    GtkTreeIter iter;
    if (!gtk_tree_model_get_iter(GTK_TREE_MODEL(m_store), &iter, path)) return FALSE;
    bool on = !read_row(GTK_TREE_MODEL(m_store), &iter).selected;
    apply_toggle(highlighted_rows(view), on);
    return TRUE;
}

// Space ticks or unticks every highlighted row at once, as a click on one of their check boxes does.
gboolean CleanPage::key_press(GtkTreeView* view, GdkEventKey* event) {
    if (event->keyval != GDK_KEY_space && event->keyval != GDK_KEY_KP_Space) return FALSE;
    // With Control, Shift or Alt held, Space is left to the tree view's own key bindings.
    if (event->state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK)) return FALSE;
    std::vector<GtkTreeIter> rows = highlighted_rows(view);
    GtkTreeModel* model = GTK_TREE_MODEL(m_store);
    auto first = std::find_if(rows.begin(), rows.end(),
                              [model](GtkTreeIter& it) { return read_row(model, &it).sensitive; });
    // If rows are highlighted but none can be ticked, the key counts as handled and does nothing;
    // with no rows highlighted it goes on to GTK.
    if (first == rows.end()) return !rows.empty();
    // The first row that can be ticked sets the direction for all. If it is empty, the whole
    // selection becomes ticked, including rows that were ticked already.
    apply_toggle(rows, !read_row(model, &*first).selected);
    return TRUE;
}

void CleanPage::popup_keep_menu(GtkTreeView* view, GdkEventButton* event) {
    std::string path = item_path_at(view, event);
    if (path.empty()) return;
    // The path is captured by value, so the callback does not depend on a row that may be gone by
    // the time the user chooses.
    keep_ui::offer_keep(GTK_WIDGET(view), event, [this, path] {
        if (keep_ui::keep_path(m_shell.window(), path)) drop_kept_items();
    });
}

// A folder that holds a kept path turns insensitive through the deletion guard when the rows are
// built again.
void CleanPage::drop_kept_items() {
    std::vector<CleanGroup> groups;
    for (auto& g : m_groups) {
        // Removes the items the keep list now covers from the groups at hand, which spares a new
        // scan.
        std::erase_if(g.items, [](const CleanItem& it) { return keep_list::covers(it.path); });
        if (g.items.empty()) continue;
        g.total_bytes = 0;
        for (auto& it : g.items) {
            // Items carry the index of their group, which shifts when an earlier group drops out.
            // If the middle one of three groups loses all its items, those of the third change
            // from index 2 to 1; groups.size() is that new index, as the group is added only after
            // the loop.
            it.category_index = groups.size();
            g.total_bytes += it.bytes;
        }
        groups.push_back(std::move(g));
    }
    take_scan_result(std::move(groups), m_leftovers_unreadable);
}

void CleanPage::show_keep_list() {
    // A path taken off the list comes back with the next scan.
    if (keep_ui::edit(m_shell.window())) scan();
}

void CleanPage::action_select_safe() {
    clean_model::select_safe(m_groups);
    // select_safe changes the ticks in m_groups only, so the rows are built again from there;
    // refill does not touch the footer, which is why it is updated separately.
    refill();
    update_footer();
}

bool CleanPage::confirm_delete(const std::vector<const CleanItem*>& items, std::int64_t bytes) {
    int n = static_cast<int>(items.size());
    std::string title = trf_n("confirm.title_one", "confirm.title", n, n);
    std::string body = trf("confirm.body", fmt::bytes(bytes).c_str()) + "\n";
    // With 11 items the first 8 paths are listed, and the line after them gives the remaining 3 as
    // a number. The title and the size cover all 11.
    for (int i = 0; i < n && i < kConfirmListed; ++i)
        body += "\n• " + items[static_cast<std::size_t>(i)]->path;
    if (n > kConfirmListed)
        body += "\n" + trf_n("confirm.more_one", "confirm.more", n - kConfirmListed, n - kConfirmListed);
    return widgets::confirm(m_shell.window(), title, body, tr("button.delete_now"), true);
}

void CleanPage::action_clean_selected() {
    std::vector<const CleanItem*> chosen = ticked_items(m_groups);
    if (chosen.empty()) {
        Log::instance().infof("Aufraeumen gedrueckt, aber nichts ausgewaehlt — nichts zu tun");
        return;
    }
    std::int64_t bytes = bytes_of(chosen);
    Log::instance().infof("Aufraeumen: %zu Eintraege, %lld Bytes vorgesehen", chosen.size(),
                          static_cast<long long>(bytes));
    clean_model::Plan plan = clean_model::sort_chosen(m_groups, chosen);
    const env::Capability& root = env::delete_system();
    // If part of the plan needs root rights that cannot be had here, the user gets the commands
    // for a terminal and nothing is deleted by this call, not even the paths that need no such
    // rights.
    if ((!plan.system_paths.empty() || !plan.commands.empty()) && !root.available) {
        widgets::copy_command_dialog(m_shell.window(),
                                     tr(root.reason_key ? root.reason_key : "limit.generic"),
                                     clean_model::terminal_commands(plan));
        return;
    }
    // A scan that was already running may deliver while the confirmation waits and
    // replace the groups `chosen` points into: everything needed is copied first.
    std::map<std::string, std::int64_t> sizes = clean_model::known_sizes(chosen);
    if (!confirm_delete(chosen, bytes)) return;
    // The pointers may be stale once the dialog has been answered; emptying the list keeps later
    // code from using them. From here on only plan and sizes count.
    chosen.clear();
    // Applied after the answer, as the last change to the plan before the job runs with it.
    clean_model::drop_protected(plan);
    GtkWidget* window = m_shell.window();
    run_clean_job(window ? GTK_WINDOW(window) : nullptr, plan, sizes);
    // Scans again after the job whatever its outcome, so that the list shows what is really left
    // rather than what was planned.
    scan();
}

void CleanPage::Testing::toggled(const char* path) {
    m_page.toggled(path);
}

gboolean CleanPage::Testing::button_press(GdkEventButton* event) {
    // Passes the page's own view, so a test supplies only the event and goes through the same code
    // as a real press.
    return m_page.button_press(GTK_TREE_VIEW(m_page.m_view), event);
}

gboolean CleanPage::Testing::key_press(GdkEventKey* event) {
    return m_page.key_press(GTK_TREE_VIEW(m_page.m_view), event);
}

}  // namespace pages
