// The packages page: the installed packages of every source with search and filters, and the
// uninstall with its check, its progress dialog and the offer of what the removal left unneeded.
#include "gui/pages/packages_page.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/elevate.h"
#include "core/environment.h"
#include "core/format.h"
#include "core/gobj.h"
#include "core/i18n.h"
#include "core/logger.h"
#include "core/package_guard.h"
#include "core/packages/packages.h"
#include "core/strutil.h"
#include "gui/app_icons.h"
#include "gui/cached_text_cell.h"
#include "gui/columns.h"
#include "gui/empty_state.h"
#include "gui/fill_slice.h"
#include "gui/labels.h"
#include "gui/progress_dialog.h"
#include "gui/scroll_back.h"
#include "gui/ui_thread.h"
#include "gui/widgets.h"

namespace pages {

namespace {

using widgets::kFitWidth;
using widgets::kJoin;

}  // namespace

namespace {

// The show selector's entries, in the order of PkgShow.
constexpr const char* kShowKeys[] = {"packages.show_apps", "packages.show_system", "packages.show_all"};

// The view's sortable columns: number and text columns GTK would compare itself.
constexpr int kPkgSortColumns[] = {P_NAME, P_VERSION, P_SIZE, P_INST, P_USED, P_SOURCE};

// What the filter and the sort read of every row, gathered once per store (it
// never changes after it is shown): a keystroke's refilter and the sort of the
// rows that pass then read no cell through the models. Rows are known by their
// store iterators, which stay valid while the row exists.
class PkgRowFacts {
  public:
    // Reads the rows once, in store order, so the store has to be filled before its facts are
    // made. A row added later would have no entry here: visible() would let it through and
    // compare() would call it equal to all others.
    explicit PkgRowFacts(GtkListStore* store) : m_store(GTK_TREE_MODEL(store)) {
        GtkTreeIter iter;
        for (bool ok = gtk_tree_model_get_iter_first(m_store, &iter); ok;
             ok = gtk_tree_model_iter_next(m_store, &iter)) {
            gchar* name = nullptr;
            gchar* summary = nullptr;
            gboolean is_app = FALSE, manual = TRUE;
            gtk_tree_model_get(m_store, &iter, P_NAME, &name, P_SUMMARY, &summary, P_IS_APP, &is_app,
                               P_MANUAL, &manual, -1);
            // gtk_tree_model_get hands out copies of the strings; the owners free them at the end
            // of this turn, after their lower-case forms have been stored.
            GChars owned_name(name), owned_summary(summary);
            // A list store's iterators for one row carry the same user_data, which makes it usable
            // as the row's key. The value is the position in m_rows, taken before the row is
            // pushed, so the first row gets 0.
            m_row.emplace(iter.user_data, static_cast<int>(m_rows.size()));
            m_rows.push_back({su::lower_ascii(name ? name : ""), su::lower_ascii(summary ? summary : ""),
                              is_app != FALSE, manual != FALSE, iter});
        }
    }

    // The filter's settings, read from the page's controls at each change.
    void read_controls(GtkWidget* show, GtkWidget* only_manual, GtkWidget* search_entry) {
        // A hidden selector counts as All. apply_controls hides it when the list has no programs,
        // and a leftover Apps setting would then let no row through.
        m_show = show && gtk_widget_get_visible(show)
                     ? static_cast<PkgShow>(gtk_combo_box_get_active(GTK_COMBO_BOX(show)))
                     : PkgShow::All;
        // Visibility is not asked here, unlike for the selector: apply_controls switches this
        // button off when it hides it.
        m_only_manual = only_manual && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(only_manual));
        const char* search = search_entry ? gtk_entry_get_text(GTK_ENTRY(search_entry)) : "";
        // The needle goes through the same lowering as the stored names and summaries, so
        // visible() can use a plain substring search without converting anything per row.
        m_needle = su::lower_ascii(search ? search : "");
    }

    // Works out the order by `column` now rather than at the first sort.
    void prepare(int column) {
        // Columns outside the sortable list are passed over, because ranks() can read only text
        // and 64-bit number columns.
        for (int sortable : kPkgSortColumns)
            if (column == sortable) ranks(column);
    }

    // The tests run from cheap to dear: kind, manually installed, then the text. The search
    // matches when the needle is in the name or in the summary, so with the needle "edit" a
    // package whose name lacks it still shows if its summary says "text editor". An empty needle
    // matches all rows.
    bool visible(GtkTreeIter* iter) const {
        const Row* r = row(iter);
        if (!r) return true;
        if (m_show == PkgShow::Apps && !r->is_app) return false;
        if (m_show == PkgShow::System && r->is_app) return false;
        if (m_only_manual && !r->manual) return false;
        return m_needle.empty() || r->name.find(m_needle) != std::string::npos ||
               r->summary.find(m_needle) != std::string::npos;
    }

    // The order GTK's own sort gives by `column` (strings collated, numbers by
    // value; equal values compare equal), as a rank per row, made on first use.
    int compare(int column, GtkTreeIter* a, GtkTreeIter* b) {
        // On the first call for a column this works out all ranks; the comparisons after it are
        // two lookups and an integer compare, however long the strings are.
        const std::vector<int>& rank = ranks(column);
        const Row* ra = row(a);
        const Row* rb = row(b);
        if (!ra || !rb) return 0;
        // row() returns a pointer into m_rows, so its distance from the start is the row's
        // position, which is also its index in the rank list.
        int x = rank[static_cast<std::size_t>(ra - m_rows.data())];
        int y = rank[static_cast<std::size_t>(rb - m_rows.data())];
        return x < y ? -1 : x > y ? 1 : 0;
    }

  private:
    struct Row {
        std::string name, summary;  // lower case
        bool is_app = false, manual = true;
        // Kept so that ranks() can go back to the store for a column nobody has sorted by yet.
        GtkTreeIter iter;
    };

    const Row* row(GtkTreeIter* iter) const {
        auto found = m_row.find(iter->user_data);
        return found == m_row.end() ? nullptr : &m_rows[static_cast<std::size_t>(found->second)];
    }

    // Ranks are made once per column and kept. A rank list as long as m_rows is taken as finished,
    // which holds because m_rows does not change after the constructor.
    const std::vector<int>& ranks(int column) {
        std::vector<int>& rank = m_ranks[column];
        if (rank.size() == m_rows.size()) return rank;
        std::vector<int> order(m_rows.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
        // The first row in sorted order keeps this 0; the loop in assign starts at the second one.
        rank.assign(m_rows.size(), 0);
        auto assign = [&](auto less) {
            std::stable_sort(order.begin(), order.end(), less);
            for (std::size_t i = 1; i < order.size(); ++i)
                rank[static_cast<std::size_t>(order[i])] = less(order[i - 1], order[i])
                                                               ? static_cast<int>(i)
                                                               : rank[static_cast<std::size_t>(order[i - 1])];
        };
        if (gtk_tree_model_get_column_type(m_store, column) == G_TYPE_STRING) {
            std::vector<std::string> keys;
            keys.reserve(m_rows.size());
            for (auto& r : m_rows) {
                gchar* text = nullptr;
                gtk_tree_model_get(m_store, &r.iter, column, &text, -1);
                // Comparing collation keys with strcmp gives the order g_utf8_collate would give
                // for the texts. Making each key once per row saves redoing that work in each
                // comparison of the sort. A missing text sorts as an empty one.
                GChars key(g_utf8_collate_key(text ? text : "", -1));
                g_free(text);
                keys.emplace_back(key.get());
            }
            assign([&](int x, int y) {
                return std::strcmp(keys[static_cast<std::size_t>(x)].c_str(),
                                   keys[static_cast<std::size_t>(y)].c_str()) < 0;
            });
        } else {
            std::vector<gint64> values;
            values.reserve(m_rows.size());
            for (auto& r : m_rows) {
                // The remaining sortable columns, size, installed and last used, are G_TYPE_INT64
                // in new_store. gtk_tree_model_get writes a value of the column's own type, so a
                // sortable column of another width would need a branch of its own.
                gint64 v = 0;
                gtk_tree_model_get(m_store, &r.iter, column, &v, -1);
                values.push_back(v);
            }
            assign([&](int x, int y) {
                return values[static_cast<std::size_t>(x)] < values[static_cast<std::size_t>(y)];
            });
        }
        return rank;
    }

    GtkTreeModel* m_store;  // not held: the facts live on the store
    std::vector<Row> m_rows;
    // From an iterator's user_data to the row's position in m_rows.
    std::unordered_map<gpointer, int> m_row;
    // Model column to the rank of each row, indexed like m_rows. A std::map keeps references to
    // its entries valid when others are added, so the reference ranks() hands out stays good.
    std::map<int, std::vector<int>> m_ranks;
    PkgShow m_show = PkgShow::All;
    bool m_only_manual = false;
    std::string m_needle;
};

constexpr const char* kRowFactsKey = "orsw-row-facts";

// The facts are made at the first request and hang on the store, so refiltering the same store
// finds them again with their ranks, and they are deleted with it. Ask for them only once the
// store has all its rows, since the constructor reads them a single time.
PkgRowFacts& row_facts(GtkListStore* store) {
    auto* facts = static_cast<PkgRowFacts*>(g_object_get_data(G_OBJECT(store), kRowFactsKey));
    if (!facts) {
        facts = new PkgRowFacts(store);
        g_object_set_data_full(
            G_OBJECT(store), kRowFactsKey, facts, +[](gpointer p) { delete static_cast<PkgRowFacts*>(p); });
    }
    return *facts;
}

gboolean pkg_row_visible(GtkTreeModel*, GtkTreeIter* iter, gpointer facts) {
    return static_cast<PkgRowFacts*>(facts)->visible(iter);
}

// What one sort function needs. Both pointers are borrowed: the sort model that owns this struct
// holds the filter, the filter holds the store, and the facts live on the store.
struct PkgSort {
    PkgRowFacts* facts;
    GtkTreeModelFilter* filter;
    int column;
};

gint pkg_sort_compare(GtkTreeModel*, GtkTreeIter* a, GtkTreeIter* b, gpointer data) {
    auto* sort = static_cast<PkgSort*>(data);
    GtkTreeIter ca, cb;
    // The sort model compares rows of its child, the filter, while the facts know only the store's
    // iterators. One conversion step down bridges the two.
    gtk_tree_model_filter_convert_iter_to_child_iter(sort->filter, &ca, a);
    gtk_tree_model_filter_convert_iter_to_child_iter(sort->filter, &cb, b);
    return sort->facts->compare(sort->column, &ca, &cb);
}

// Selects rows by their index into the package list rather than by path, since a new filter or
// sort order moves paths. An index whose row is filtered out is not met in the walk and so is not
// selected.
void select_indices(GtkTreeView* view, const std::vector<int>& indices) {
    if (indices.empty()) return;
    GtkTreeModel* model = gtk_tree_view_get_model(view);
    GtkTreeSelection* selection = gtk_tree_view_get_selection(view);
    GtkTreeIter iter;
    for (bool ok = gtk_tree_model_get_iter_first(model, &iter); ok;
         ok = gtk_tree_model_iter_next(model, &iter)) {
        int index = -1;
        gtk_tree_model_get(model, &iter, P_INDEX, &index, -1);
        if (std::find(indices.begin(), indices.end(), index) != indices.end())
            gtk_tree_selection_select_iter(selection, &iter);
    }
}

GtkTreeViewColumn* pkg_name_column() {
    GtkTreeViewColumn* col = gtk_tree_view_column_new();
    gtk_tree_view_column_set_title(col, tr("col.package"));
    GtkCellRenderer* icon = gtk_cell_renderer_pixbuf_new();
    g_object_set(icon, "stock-size", GTK_ICON_SIZE_MENU, "xpad", 3, nullptr);
    gtk_tree_view_column_pack_start(col, icon, FALSE);
    gtk_tree_view_column_add_attribute(col, icon, "pixbuf", P_PIXBUF);

    GtkCellRenderer* name = cached_text_cell::create();
    // The name gets a set width so that the summaries start at the same place in each row; the
    // summary cell takes the space that is left.
    g_object_set(name, "ellipsize", PANGO_ELLIPSIZE_END, "width", 240, "ypad", 2, nullptr);
    gtk_tree_view_column_pack_start(col, name, FALSE);
    gtk_tree_view_column_add_attribute(col, name, "text", P_NAME);

    GtkCellRenderer* summary = cached_text_cell::create();
    PangoAttrList* dim = dim_text_attrs();
    g_object_set(summary, "ellipsize", PANGO_ELLIPSIZE_END, "scale", 0.85, "attributes", dim, nullptr);
    // The cell renderer holds its own reference to the attributes after g_object_set, so the one
    // from dim_text_attrs is given back here.
    pango_attr_list_unref(dim);
    gtk_tree_view_column_pack_start(col, summary, TRUE);
    gtk_tree_view_column_add_attribute(col, summary, "text", P_SUMMARY);

    widgets::pack_lock_cell(col, P_LOCK);

    gtk_tree_view_column_set_sort_column_id(col, P_NAME);
    gtk_tree_view_column_set_resizable(col, TRUE);
    gtk_tree_view_column_set_expand(col, TRUE);
    // The fixed-height mode that build() turns on needs fixed sizing on the columns of the view,
    // this one included.
    gtk_tree_view_column_set_sizing(col, GTK_TREE_VIEW_COLUMN_FIXED);
    return col;
}

}  // namespace

// Size and times are stored twice: as text for the cells and as a 64-bit number for the sort,
// since "9 MB" and "10 MB" would sort wrongly as text. P_INDEX ties a row to its record in the
// package list. The caller owns the returned reference.
GtkListStore* PackagesPage::new_store() {
    return widgets::list_store({
        {P_NAME, G_TYPE_STRING},
        {P_VERSION, G_TYPE_STRING},
        {P_SIZE_TEXT, G_TYPE_STRING},
        {P_SIZE, G_TYPE_INT64},
        {P_INST_TEXT, G_TYPE_STRING},
        {P_INST, G_TYPE_INT64},
        {P_USED_TEXT, G_TYPE_STRING},
        {P_USED, G_TYPE_INT64},
        {P_SOURCE, G_TYPE_STRING},
        {P_SUMMARY, G_TYPE_STRING},
        {P_INDEX, G_TYPE_INT},
        {P_ESSENTIAL, G_TYPE_BOOLEAN},
        {P_MANUAL, G_TYPE_BOOLEAN},
        {P_IS_APP, G_TYPE_BOOLEAN},
        {P_ICON, G_TYPE_STRING},
        {P_PIXBUF, GDK_TYPE_PIXBUF},
        {P_LOCK, G_TYPE_STRING},
    });
}

// Puts store, filter and sort model together anew and hands them to the view. Used both for a new
// store and, from filter_changed, for the one already shown. The store must be filled, since
// row_facts reads it here, and the selection does not survive the change of model; callers who
// want it back save it first.
void PackagesPage::show_store(GtkListStore* store) {
    int sort_column = P_SIZE;
    GtkSortType order = GTK_SORT_DESCENDING;
    // Read from the old sort model before m_sorted is replaced, so the user's sort order carries
    // over. The first time there is none and the largest packages come first.
    if (m_sorted) gtk_tree_sortable_get_sort_column_id(GTK_TREE_SORTABLE(m_sorted), &sort_column, &order);
    m_store = store;
    PkgRowFacts& facts = row_facts(store);
    // The filter function sees only what is read here, not the widgets. A change to a control
    // therefore shows only after another call of show_store.
    facts.read_controls(m_show, m_only_manual, m_search);
    m_filter = gtk_tree_model_filter_new(GTK_TREE_MODEL(m_store), nullptr);
    gtk_tree_model_filter_set_visible_func(GTK_TREE_MODEL_FILTER(m_filter), pkg_row_visible, &facts, nullptr);
    m_sorted = gtk_tree_model_sort_new_with_model(m_filter);
    for (int column : kPkgSortColumns)
        gtk_tree_sortable_set_sort_func(
            GTK_TREE_SORTABLE(m_sorted), column, pkg_sort_compare,
            new PkgSort{&facts, GTK_TREE_MODEL_FILTER(m_filter), column},
            +[](gpointer p) { delete static_cast<PkgSort*>(p); });
    // Sorted before the view is attached, so that the view does not have to follow the reordering.
    gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(m_sorted), sort_column, order);
    gtk_tree_view_set_model(GTK_TREE_VIEW(m_view), m_sorted);
    // The view holds the chain now; the members stay borrowed pointers.
    g_object_unref(m_sorted);
    // The sort model keeps the filter alive and the filter the store, so only the view's reference
    // to the top of the chain is needed. When the view takes another model, the old chain goes
    // with it unless something else holds a part.
    g_object_unref(m_filter);
}

// Works out the ranks for the current sort column ahead of time, so that show_store later finds
// them ready. It uses the same sort column and the same default as show_store; if the user clicks
// another header in between, the ranks are simply made at that sort.
void PackagesPage::prepare_store(GtkListStore* store) {
    int sort_column = P_SIZE;
    GtkSortType order = GTK_SORT_DESCENDING;
    if (m_sorted) gtk_tree_sortable_get_sort_column_id(GTK_TREE_SORTABLE(m_sorted), &sort_column, &order);
    row_facts(store).prepare(sort_column);
}

// Chooses what stands in the list's place: the loading note while nothing has been read, the list
// itself when rows are visible or there are no packages at all, and otherwise a note saying which
// settings hide them, with buttons to undo those.
void PackagesPage::update_note(int visible, int total) {
    if (!m_area) return;
    // A rescan over a list that was read keeps it in view.
    if (m_loading && total == 0) {
        gtk_stack_set_visible_child_name(GTK_STACK(m_area), "loading");
        return;
    }
    if (visible > 0 || total == 0) {
        empty_state::hide(m_area);
        return;
    }
    // A hidden selector counts as All here too, as in read_controls, so the note does not blame a
    // setting the user cannot see.
    int shown_kind = m_show && gtk_widget_get_visible(m_show)
                         ? gtk_combo_box_get_active(GTK_COMBO_BOX(m_show))
                         : static_cast<int>(PkgShow::All);
    // An empty combo box reports -1, which must not be used as an index into kShowKeys.
    bool by_kind = shown_kind >= 0 && shown_kind != static_cast<int>(PkgShow::All);
    bool by_manual = m_only_manual && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(m_only_manual));
    std::string why;
    if (by_kind) why = trf("packages.hidden_kind", tr(kShowKeys[shown_kind]));
    if (by_manual)
        why += (why.empty() ? "" : " ") + trf("packages.hidden_manual", tr("packages.only_manual"));
    std::string search = m_search ? gtk_entry_get_text(GTK_ENTRY(m_search)) : "";
    empty_state::Note note;
    note.text = why;
    if (!search.empty()) {
        note.title = trf("empty.no_match", search.c_str());
        note.buttons.push_back(
            {"button.clear_search", [this] { gtk_entry_set_text(GTK_ENTRY(m_search), ""); }});
    } else {
        note.title = trf_n("packages.empty_hidden_one", "packages.empty_hidden", total, total);
    }
    if (by_kind || by_manual) {
        note.buttons.push_back({"button.show_everything", [this] {
                                    // Each control fires its handler on a change, so the list is
                                    // refiltered and the note updated without a further call. The
                                    // search text is left as it is; it has its own button.
                                    if (m_show && gtk_widget_get_visible(m_show))
                                        gtk_combo_box_set_active(GTK_COMBO_BOX(m_show),
                                                                 static_cast<int>(PkgShow::All));
                                    if (m_only_manual)
                                        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(m_only_manual), FALSE);
                                }});
    }
    empty_state::show(m_area, note);
}

GtkWidget* PackagesPage::build() {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(box), build_top_bar(), FALSE, FALSE, 0);

    m_view = gtk_tree_view_new();
    GtkTreeView* view = GTK_TREE_VIEW(m_view);
    labels::set_accessible_name(m_view, tr("list.packages"));
    // The temporary owner gives up its reference at the end of this statement; by then the filter
    // inside the model chain holds the store. This empty store stands in until the first refill or
    // scan delivers rows.
    show_store(GObj<GtkListStore>(new_store()).get());
    gtk_tree_selection_set_mode(gtk_tree_view_get_selection(view), GTK_SELECTION_MULTIPLE);
    labels::plain_tooltips(view, P_SUMMARY);
    // The search field above finds what the user means; GTK's own type-ahead would cover the footer.
    gtk_tree_view_set_enable_search(view, FALSE);

    m_name_col = pkg_name_column();
    gtk_tree_view_append_column(view, m_name_col);
    // Fixed widths (set to the content by every refill) let the view skip measuring each row of a long list.
    struct PkgText {
        const char* key;
        int text, sort;
        bool right;
    };
    for (PkgText c : {PkgText{"col.version", P_VERSION, P_VERSION, false},
                      {"col.size", P_SIZE_TEXT, P_SIZE, true},
                      {"col.installed", P_INST_TEXT, P_INST, true},
                      {"col.last_used", P_USED_TEXT, P_USED, true},
                      {"col.source", P_SOURCE, P_SOURCE, false}})
        widgets::text_column(view, {.title_key = c.key,
                                    .model_column = c.text,
                                    .sort_column = c.sort,
                                    .xalign = c.right ? 1.0f : 0.0f,
                                    .align_title = c.right,
                                    .fixed_width = 80,
                                    .make_cell = cached_text_cell::create});
    // GTK then takes one row's height for all and skips measuring the rest. That works only with
    // fixed-size columns, so a column added later has to be given a fixed width as well.
    gtk_tree_view_set_fixed_height_mode(view, TRUE);

    g_signal_connect(m_view, "button-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer self) {
                         // The return value goes back to GTK: TRUE ends the handling of the click,
                         // FALSE lets the view select the row as usual.
                         return static_cast<PackagesPage*>(self)->button_press(event);
                     }),
                     this);
    g_signal_connect(gtk_tree_view_get_selection(view), "changed",
                     G_CALLBACK(+[](GtkTreeSelection*, gpointer self) {
                         static_cast<PackagesPage*>(self)->update_footer();
                     }),
                     this);

    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    gtk_container_add(GTK_CONTAINER(scroll), m_view);
    // The wrapped area is a stack. The loading label is added to it under the name that
    // update_note switches to.
    m_area = empty_state::wrap(scroll);
    gtk_box_pack_start(GTK_BOX(box), m_area, TRUE, TRUE, 0);
    gtk_stack_add_named(GTK_STACK(m_area), labels::loading(tr("packages.loading")), "loading");
    gtk_box_pack_start(GTK_BOX(box), build_footer(), FALSE, FALSE, 0);
    return box;
}

// Names a row by package id and source instead of by its index, which may differ after a rebuild
// or a new scan. The source keeps the same id from two sources apart: id "foo" with source value 1
// gives "foo", a line break and "1". A row without a record gives an empty key.
std::string PackagesPage::row_key(GtkTreeModel* model, GtkTreeIter* iter) {
    const PackageInfo* p = labels::at_index(m_packages, labels::int_at(model, iter, P_INDEX));
    return p ? p->id + "\n" + std::to_string(static_cast<int>(p->source)) : std::string();
}

// A package scan's list going into a new store, a slice at a time. The view
// keeps showing the old store, and m_packages stays the records its rows point
// into, until the new one is complete.
struct PackageFill {
    // Each row's P_INDEX is a position in this list, so it must not be reordered or shortened once
    // rows have been added.
    std::vector<PackageInfo> packages;
    GObj<GtkListStore> store;
    // The first package without a row yet; the next slice goes on from here.
    std::size_t next = 0;
    bool newest = false;  // the newest scan's list: showing it ends the page's loading
    // Steps between the last row and showing the store, each done once in its own idle turn by
    // fill_list.
    bool controls_set = false, prepared = false;
};

namespace {

// 365 days of 86400 seconds.
constexpr std::time_t kYear = 31536000;
constexpr std::size_t kListedMax = 10;

// Times below 1 mean that none is known and show as a dash, rather than as a date around 1970.
std::string when_text(std::time_t t) {
    return t < 1 ? "—" : fmt::relative(t);
}

// The paths of the selected rows from top to bottom; callers rely on that and take front() and
// back() as the first and last one. g_list_free drops only the list's links, so the paths pass to
// the caller, who must hand them to free_paths.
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

// The list has no child rows, so the first index of a path is the whole position.
int path_row(GtkTreePath* path) {
    return gtk_tree_path_get_indices(path)[0];
}

std::string name_at_row(GtkTreeModel* model, int row) {
    GtkTreeIter iter;
    // A negative row is a normal input: surviving_neighbour passes -1 when nothing stands above
    // the selection. It gives an empty name, as does a row past the end.
    if (row < 0 || !gtk_tree_model_iter_nth_child(model, &iter, nullptr, row)) return {};
    gchar* name = nullptr;
    gtk_tree_model_get(model, &iter, P_NAME, &name, -1);
    GChars owned(name);
    return name ? name : "";
}

// Adds one row for the package at position `index` of the list the store belongs to. An unknown
// size is negative: its text is a dash and its raw value sorts below a size of 0. The lock shows
// only on system packages, and only when the program does not run as root.
void append_package_row(GtkListStore* store, const PackageInfo& p, int index, bool locked) {
    GtkTreeIter iter;
    GdkPixbuf* pixbuf = app_icons::row_icon(p.icon_name, p.is_app);
    bool system = p.source == PkgSource::System;
    std::string version = p.held ? p.version + " (" + tr("packages.held") + ")" : p.version;
    std::string source = tr(labels::source_key(p.source));
    if (std::string d = packages::distinction(p); !d.empty()) source += " · " + d;
    // All columns are set in one call, so the row is inserted complete. The strings made on the
    // spot live until the call returns, and the store keeps copies.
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
        // A last use of 0 means none was recorded, not one long ago, so it is left out. With now
        // at 1700000000 the limit is 1668464000, and only an earlier recorded use counts.
        return p.usage_basis != UsageBasis::Unknown && p.last_used > 0 && p.last_used < now - kYear;
    }));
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
        // The clock is read only after a batch of rows, since asking it for each would cost time
        // as well: with a batch of 8 it would be looked at after rows 8, 16 and so on. The check
        // follows the insertion, so a call with rows left adds at least one even when the deadline
        // has passed, and the fill gets to its end.
        if (rows >= kFillSlice.max_rows ||
            (rows % kFillSlice.rows_between_clock_reads == 0 && g_get_monotonic_time() >= deadline))
            break;
    }
    return f.next >= f.packages.size();
}

}  // namespace

// A new filter and sort model over the same store: refiltering in place sends
// a change through the sort model and the view for every row, which made each
// keystroke in the search field slow on a long list. Selected rows that still
// pass stay selected.
void PackagesPage::filter_changed() {
    if (m_filter && m_view) {
        GtkTreeView* view = GTK_TREE_VIEW(m_view);
        // Taken before show_store, because the new model comes without a selection. The same store
        // stays in use, so the P_INDEX values still name the same packages.
        std::vector<int> kept = labels::selected_values(view, P_INDEX);
        show_store(m_store);
        select_indices(view, kept);
    }
    // Last, because the footer counts the rows of the new filter.
    update_footer();
}

// Builds the search field, the show selector and the only-manual button. The starting values are
// set before the signals are connected, so building the bar does not refilter the list.
GtkWidget* PackagesPage::build_top_bar() {
    GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    gtk_widget_set_margin_start(bar, 10);
    gtk_widget_set_margin_end(bar, 10);
    gtk_widget_set_margin_bottom(bar, 6);

    m_search = gtk_search_entry_new();
    gtk_entry_set_placeholder_text(GTK_ENTRY(m_search), tr("packages.search_hint"));
    AtkObject* search_acc = gtk_widget_get_accessible(m_search);
    atk_object_set_name(search_acc, tr("packages.search_hint"));
    // The entry's first accessible child, if it has one, is given the same name, so that a screen
    // reader does not meet it unnamed.
    if (GObj<AtkObject> icon(atk_object_ref_accessible_child(search_acc, 0)); icon)
        atk_object_set_name(icon.get(), tr("packages.search_hint"));
    gtk_box_pack_start(GTK_BOX(bar), m_search, TRUE, TRUE, 0);

    m_show = gtk_combo_box_text_new();
    labels::set_accessible_name(m_show, tr("packages.show_label"));
    for (const char* key : kShowKeys) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(m_show), tr(key));
    gtk_combo_box_set_active(GTK_COMBO_BOX(m_show), static_cast<int>(PkgShow::Apps));
    // Left out of gtk_widget_show_all, as is the button below: apply_controls decides from the
    // package list whether each has anything to filter, and showing the whole window must not
    // override that.
    gtk_widget_set_no_show_all(m_show, TRUE);
    gtk_box_pack_start(GTK_BOX(bar), m_show, FALSE, FALSE, 0);

    m_only_manual = gtk_check_button_new_with_label(tr("packages.only_manual"));
    gtk_widget_set_tooltip_text(m_only_manual, tr("packages.only_manual.tip"));
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(m_only_manual), TRUE);
    gtk_widget_set_no_show_all(m_only_manual, TRUE);
    gtk_box_pack_start(GTK_BOX(bar), m_only_manual, FALSE, FALSE, 0);

    auto changed = +[](GtkWidget*, gpointer self) { static_cast<PackagesPage*>(self)->filter_changed(); };
    // GtkSearchEntry holds this signal back for a moment while the user types, so a quick run of
    // keys leads to one refilter instead of one per key.
    g_signal_connect(m_search, "search-changed", G_CALLBACK(changed), this);
    // These two change which kind of rows are listed, so the columns are fitted
    // to them again (typing a search does not, or the columns would jump).
    auto kind_changed = +[](GtkWidget*, gpointer self) {
        auto* a = static_cast<PackagesPage*>(self);
        a->filter_changed();
        if (a->m_view) columns::fit_to_content(GTK_TREE_VIEW(a->m_view), kFitWidth);
    };
    // The data has to stay `this` for both controls: apply_controls finds the handlers to block by
    // that value.
    g_signal_connect(m_show, "changed", G_CALLBACK(kind_changed), this);
    g_signal_connect(m_only_manual, "toggled", G_CALLBACK(kind_changed), this);
    return bar;
}

GtkWidget* PackagesPage::build_footer() {
    GtkWidget* footer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    gtk_widget_set_margin_start(footer, 10);
    gtk_widget_set_margin_end(footer, 10);
    gtk_widget_set_margin_top(footer, 6);
    gtk_widget_set_margin_bottom(footer, 8);
    m_footer = labels::footer("");
    gtk_box_pack_start(GTK_BOX(footer), m_footer, TRUE, TRUE, 0);

    GtkWidget* reload = gtk_button_new_with_mnemonic(tr("button.reload"));
    g_signal_connect(reload, "clicked",
                     G_CALLBACK(+[](GtkButton*, gpointer self) { static_cast<PackagesPage*>(self)->scan(); }),
                     this);
    gtk_box_pack_start(GTK_BOX(footer), reload, FALSE, FALSE, 0);

    m_button = gtk_button_new_with_mnemonic(tr("button.uninstall"));
    gtk_style_context_add_class(gtk_widget_get_style_context(m_button), "destructive-action");
    // Greyed out until update_footer sees a selected row; the selection's change signal leads
    // there.
    gtk_widget_set_sensitive(m_button, FALSE);
    g_signal_connect(m_button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                         static_cast<PackagesPage*>(self)->remove_selected();
                     }),
                     this);
    gtk_box_pack_start(GTK_BOX(footer), m_button, FALSE, FALSE, 0);
    return footer;
}

// The header's package figures.
void PackagesPage::publish_figures() {
    Figures figures;
    figures.packages = static_cast<int>(m_packages.size());
    // A list with packages was plainly readable. Only an empty one needs the question whether
    // packages can be listed here at all.
    figures.readable = !m_packages.empty() || env::list_packages().available;
    // Without usable access times the figure stays at its default instead of claiming that 0
    // packages are unused.
    if (packages::usage_times_available()) figures.unused = unused_packages(m_packages, std::time(nullptr));
    m_listed(figures);
}

// The show selector and the only-manual button follow the list they filter.
// A refill (also the one after a language change) applies them before the rows
// go through the filter. The store shown next reads them: their own handlers,
// which refilter and refit the list on show, are held meanwhile.
void PackagesPage::apply_controls(const std::vector<PackageInfo>& packages) {
    for (GtkWidget* control : {m_show, m_only_manual})
        if (control)
            g_signal_handlers_block_matched(control, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
    if (m_show) {
        // Without a single program the selector's starting value, Apps, would hide the whole list.
        // So it is hidden and set to All.
        bool apps = packages::program_count(packages) > 0;
        gtk_widget_set_visible(m_show, apps);
        if (!apps) gtk_combo_box_set_active(GTK_COMBO_BOX(m_show), static_cast<int>(PkgShow::All));
    }
    if (m_only_manual) {
        // One record that tells whether the user installed it is enough to offer the button. If
        // none does, the button is hidden and switched off, since its filter would have nothing to
        // go by.
        bool known = std::any_of(packages.begin(), packages.end(),
                                 [](const PackageInfo& r) { return r.user_installed_known; });
        gtk_widget_set_visible(m_only_manual, known);
        if (!known) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(m_only_manual), FALSE);
    }
    for (GtkWidget* control : {m_show, m_only_manual})
        if (control)
            g_signal_handlers_unblock_matched(control, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
}

// A filled store under the view in place of the old one, keeping the selected
// row's place and the sort order.
void PackagesPage::show_rows(GtkListStore* store) {
    // The place to return to comes from remove_selected when a removal led here, otherwise from
    // the first selected row. The stored row is used up at once, so that a later refill does not
    // jump back to it.
    int saved_row = m_restore_row;
    m_restore_row = -1;
    GtkTreeView* view = m_view ? GTK_TREE_VIEW(m_view) : nullptr;
    if (saved_row < 0 && view) {
        std::vector<GtkTreePath*> paths = selected_paths(view);
        if (!paths.empty()) {
            saved_row = path_row(paths.front());
            // Read from the old sort model, which show_store is about to replace; row numbers
            // count in the order the user sees.
            m_restore_name = name_at_row(m_sorted, saved_row);
        }
        free_paths(paths);
    }
    // Without a store there is no built page to fill, for instance after forget_widgets. The
    // records are the page's own by then, and the next refill makes rows from them.
    if (!m_store) return;

    // Before show_store, which reads the controls once for the whole filter.
    apply_controls(m_packages);
    if (view) {
        show_store(store);
        columns::fit_to_content(view, widgets::kFitWidth);
    }
    if (saved_row >= 0 && view) scroll_back::to_row(view, saved_row, m_restore_name, P_NAME);
    m_restore_name.clear();
}

// The records a finished or adopted fill was built from become the page's.
void PackagesPage::take_records(PackageFill& f) {
    m_packages = std::move(f.packages);
    if (f.newest) m_loading = false;
}

// The newest package scan's list, on the ui thread: a new store filled a slice
// at a time below redraws and input, shown when complete.
void PackagesPage::fill_list(std::vector<PackageInfo> packages) {
    // Ends an older fill that is still going in, so that it cannot show its list after this one.
    m_fill_source.reset();
    auto fill = std::make_shared<PackageFill>(
        PackageFill{std::move(packages), GObj<GtkListStore>(PackagesPage::new_store()), 0, true});
    m_fill = fill;
    // Returning true asks for another turn, false ends the source. The turns come in a set order:
    // slices of rows, then the controls, then the ranks for the sort, and last the switch to the
    // new store. The lambda shares ownership of the fill, so the fill outlives the reset of m_fill
    // within the last turn.
    m_fill_source = ui::idle([this, fill] {
        if (!fill_package_rows(*fill, g_get_monotonic_time() + kFillSlice.time_us)) return true;
        // The controls first, in a turn of their own: showing one of them the first time takes a while.
        if (!fill->controls_set) {
            apply_controls(fill->packages);
            fill->controls_set = true;
            return true;
        }
        if (!fill->prepared) {
            prepare_store(fill->store.get());
            fill->prepared = true;
            return true;
        }
        m_fill_source.reset();  // complete: no longer pending while it shows
        // Records first, then rows: show_rows sets the controls from m_packages, and the new rows'
        // indices refer to it. Footer and figures follow, because they count the list and the
        // filter now in place.
        take_records(*fill);
        show_rows(fill->store.get());
        update_footer();
        publish_figures();
        m_fill.reset();
        return false;
    });
}

// The list travels from a worker to the ui thread, to a second worker if icons need decoding, and
// back to the ui thread, where fill_list takes it. Until then the page keeps the old list, and
// m_loading makes the footer say that it is being read.
void PackagesPage::scan() {
    m_loading = true;
    // A newer scan replaces an older one, which may stop; only the newest one's list is shown.
    m_jobs.start(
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
            // On a rescan the icons are often known already; then the second worker is skipped.
            if (requests.empty()) return fill_list(std::move(packages));
            job.to_worker([this, packages = std::move(packages),
                           requests = std::move(requests)](const ui::Job& j) mutable {
                // The images are kept even when a newer scan has come: it need not decode them again.
                ui::post([icons = app_icons::decode(requests, j.cancel_flag())]() mutable {
                    app_icons::keep(icons);
                });
                j.to_ui([this, packages = std::move(packages)]() mutable { fill_list(std::move(packages)); });
            });
        });
    update_footer();
}

// Builds the whole list in one go, without slices, from the records the page has. It serves a
// rebuilt page or a change that alters the texts in the rows.
void PackagesPage::refill() {
    // A scan's list still going in is taken whole and built again here: its
    // rows may have been made in the language before a change.
    bool adopted = m_fill_source.active();
    if (adopted) {
        // Before the reset, which gives up the page's hold on the fill. The records are complete
        // even if only part of their rows were in, and the half-filled store is dropped.
        take_records(*m_fill);
        m_fill_source.reset();
        m_fill.reset();
    }
    // A new store, filled before anything listens to it: attached, every row
    // would pass through the filter and the sort model one by one, each
    // shifting the positions of all rows after it.
    PackageFill fill{{}, GObj<GtkListStore>(new_store()), 0, false};
    // Lends the records to the fill without copying them. They have to be swapped back before
    // show_rows, which reads m_packages, and nothing in between may use it, as it is empty
    // meanwhile.
    std::swap(fill.packages, m_packages);
    fill_package_rows(fill, 0);
    std::swap(fill.packages, m_packages);
    show_rows(fill.store.get());
    // The idle turn that would have updated footer and figures for the adopted list was cancelled
    // above, so its last steps are done here. In the other case the caller sees to the footer, as
    // rebuilt() does.
    if (adopted) {
        update_footer();
        publish_figures();
    }
}

bool PackagesPage::fill_pending() const {
    return m_fill_source.active();
}

// Brings the footer text, the uninstall button and the note in the list's place up to date. Called
// after each change of the list, the filter or the selection.
void PackagesPage::update_footer() {
    if (!m_footer) return;
    int selected =
        m_view ? gtk_tree_selection_count_selected_rows(gtk_tree_view_get_selection(GTK_TREE_VIEW(m_view)))
               : 0;
    // The filter's top-level rows are those that pass; the total counts all packages. The total
    // picks the singular or plural text, and both numbers go into it.
    int visible = m_filter ? gtk_tree_model_iter_n_children(m_filter, nullptr) : 0;
    int total = static_cast<int>(m_packages.size());
    std::string text = trf_n("footer.packages_one", "footer.packages", total, visible, total);
    if (m_loading) {
        // While a scan runs, this branch returns before asking env::list_packages, which could
        // hold up the ui thread; the scan's worker asks it first. With no packages yet the text
        // stays empty, since the loading note fills the list's place.
        gtk_label_set_text(GTK_LABEL(m_footer), total == 0 ? "" : tr("packages.loading"));
        if (m_button) gtk_widget_set_sensitive(m_button, selected >= 1);
        update_note(visible, total);
        return;
    }
    const env::Capability& cap = env::list_packages();
    if (m_packages.empty() && !cap.available && cap.reason_key) {
        // Only an empty list with a known reason replaces the count. With packages present the
        // count stays, and a missing record of use is added behind it.
        text = std::string(tr("packages.not_readable")) + kJoin + tr(cap.reason_key);
    } else if (!packages::usage_times_available()) {
        text += kJoin;
        text += tr("packages.no_atime");
    }
    gtk_label_set_text(GTK_LABEL(m_footer), text.c_str());
    if (m_button) gtk_widget_set_sensitive(m_button, selected >= 1);
    update_note(visible, total);
}

gboolean PackagesPage::button_press(GdkEventButton* event) {
    // Only a single press of the left button can ask about a lock. Double clicks arrive with a
    // type of their own and, like the other buttons, are left to the view.
    if (event->type != GDK_BUTTON_PRESS || event->button != 1) return FALSE;
    return m_shell.lock_clicked(GTK_TREE_VIEW(m_view), event, m_name_col, P_LOCK, "Paketliste");
}

namespace {

// With a limit of 2 the names a, b, c give "a, b …". The ellipsis appears only when names were
// left out.
std::string join_names(const std::vector<std::string>& names, std::size_t limit) {
    std::string out;
    for (std::size_t i = 0; i < names.size() && i < limit; ++i) {
        if (i) out += ", ";
        out += names[i];
    }
    if (names.size() > limit) out += " …";
    return out;
}

// One line per package, with what tells it apart from others of the same name in brackets. Lines
// past the limit are dropped without a hint, so a caller that sets a limit has to mention the rest
// itself.
std::string bullet_lines(const std::vector<PackageInfo>& pkgs, std::size_t limit) {
    std::string out;
    for (std::size_t i = 0; i < pkgs.size() && i < limit; ++i) {
        std::string d = packages::distinction(pkgs[i]);
        out += "• " + pkgs[i].name + (d.empty() ? "" : " (" + d + ")") + "\n";
    }
    return out;
}

// An unknown size is negative and would lower the sum, so it is skipped: 500, -1 and 200 give 700.
// The result is therefore a lower bound when sizes are missing.
std::int64_t positive_sizes(const std::vector<PackageInfo>& pkgs) {
    std::int64_t sum = 0;
    for (const auto& p : pkgs)
        if (p.size > 0) sum += p.size;
    return sum;
}

// The number in the title covers everything that goes: 2 chosen packages that take 3 others along
// give the text with dependencies and a total of 5.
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
    // The chosen packages are listed in full, so the user can check each one. Those that go along
    // are cut off at kListedMax: with 13 of them, 10 are named, a line counts the other 3, and the
    // sentence after it gives the full 13.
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
    // Left out at 0, where no size is known and a claim about freed space would mean nothing.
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
    // The text is put together from the guard's reason, the blocked packages, the cause of an
    // unknown impact and, if there is one, the command to run by hand. Parts without content are
    // skipped along with their blank lines.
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
    // Passed through "%s" so that a percent sign in a package name or an error message is not read
    // as a format.
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", body.c_str());
    make_labels_selectable(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog)));
    // Without a command there is no copy button, so the bare "sudo " passed to run_copying has no
    // button to copy it.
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
    // Of 10 rows with 3 and 5 selected, this gives row 6. With 8 and 9 selected nothing follows,
    // so it gives row 7, and with all rows selected it ends at -1 and an empty name. The paths
    // must not be empty and must run from top to bottom.
    int after = path_row(paths.back()) + 1;
    if (after < rows) return name_at_row(model, after);
    return name_at_row(model, path_row(paths.front()) - 1);
}

}  // namespace

void PackagesPage::remove_selected() {
    // A place remembered by an earlier removal must not steer the rebuild after this one.
    m_restore_row = -1;
    m_restore_name.clear();
    if (!m_view) return;
    std::vector<GtkTreePath*> paths = selected_paths(GTK_TREE_VIEW(m_view));
    if (!paths.empty()) {
        // The number is that of the first selected row, but the name belongs to a row that stays,
        // since the selected packages will be gone when the list is built again. show_rows passes
        // both on to find the place.
        m_restore_row = path_row(paths.front());
        m_restore_name = surviving_neighbour(m_sorted, paths);
    }
    Log::instance().infof("uninstall angefordert, markierte Listenzeile = %d, Anker = '%s'", m_restore_row,
                          m_restore_name.c_str());
    if (paths.empty()) return;

    std::vector<std::string> essential;
    std::vector<PackageInfo> chosen;
    for (GtkTreePath* path : paths) {
        GtkTreeIter iter;
        if (!gtk_tree_model_get_iter(m_sorted, &iter, path)) continue;
        int index = -1;
        gtk_tree_model_get(m_sorted, &iter, P_INDEX, &index, -1);
        if (index < 0 || index >= static_cast<int>(m_packages.size())) continue;
        // The record is copied into the selection below. The dialogs that follow keep the ui
        // running, and a scan finishing meanwhile replaces m_packages and would leave references
        // dangling.
        const PackageInfo& record = m_packages[static_cast<std::size_t>(index)];
        if (record.essential)
            essential.push_back(record.name);
        else
            chosen.push_back(record);
    }
    free_paths(paths);

    // Essential packages are named and left out; the removal goes on with the others, and ends
    // here if there are none.
    if (!essential.empty()) {
        widgets::message(m_shell.window(), GTK_MESSAGE_WARNING, tr("dialog.essential_title"),
                         trf("dialog.essential_body", join_names(essential, essential.size()).c_str()));
        if (chosen.empty()) return;
    }
    const env::Capability& cap = env::remove_packages();
    if (!cap.available && chosen.front().source == PkgSource::System) {
        std::string cmd = packages::remove_command(chosen);
        // Where no command can be given, only the reason is shown; otherwise the user gets the
        // command to copy and run.
        if (cmd.empty())
            widgets::message(m_shell.window(), GTK_MESSAGE_INFO,
                             tr(cap.reason_key ? cap.reason_key : "limit.generic"), "");
        else
            widgets::copy_command_dialog(m_shell.window(),
                                         tr(cap.reason_key ? cap.reason_key : "limit.generic"), {cmd});
        return;
    }
    // Counts over all rounds of the loop, so the list is read again once at the end instead of
    // after each round.
    int removed = 0;
    // What a removal leaves unneeded is offered afterwards; taking the offer is one more
    // removal with the same check, guard and confirmation.
    for (std::vector<PackageInfo> next = std::move(chosen); !next.empty();) {
        std::vector<PackageInfo> along;
        // Declining an offer ends the loop but not the method: packages removed in earlier rounds
        // still lead to the scan below.
        if (!confirm_remove(next, &along)) break;
        next = run_removal(next, along, removed);
    }
    if (removed > 0) {
        Log::instance().infof("uninstall: %d entfernt, merke Listenzeile %d fuer den Neuaufbau", removed,
                              m_restore_row);
        scan();
    }
}

namespace {

// The offer's lines: each package with its size where that is known.
std::vector<std::string> unneeded_lines(const std::vector<PackageInfo>& pkgs) {
    std::vector<std::string> lines;
    for (const auto& p : pkgs) {
        std::string d = packages::distinction(p);
        std::string line = "• " + p.name + (d.empty() ? "" : " (" + d + ")");
        // A size of 0 is known and shown; only a negative one means unknown.
        if (p.size >= 0) line += " — " + fmt::bytes(p.size);
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

// Carries out one confirmed removal and returns the packages the user wants removed next, or an
// empty list, which ends the loop in remove_selected. `along` is what confirm_remove found would
// go too; it is needed to tell what the removal leaves unneeded.
std::vector<PackageInfo> PackagesPage::run_removal(const std::vector<PackageInfo>& pkgs,
                                                   const std::vector<PackageInfo>& along, int& removed) {
    GtkWindow* parent = m_shell.window() ? GTK_WINDOW(m_shell.window()) : nullptr;
    const bool system = std::any_of(pkgs.begin(), pkgs.end(),
                                    [](const PackageInfo& p) { return p.source == PkgSource::System; });
    // Declared outside the work because it fills them by reference; they are read only after run()
    // has returned.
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
    // Added before the error and cancel branches: a removal that stopped halfway has still changed
    // what is installed, and the list must be read again.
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
    // Not knowing is no failure of the removal itself, so it goes to the log and the user simply
    // gets no offer.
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
    // The offer is made in the progress dialog's result. Taking it only returns the packages;
    // nothing is removed before confirm_remove has passed them.
    bool take = progress.show_result(
        trf_n("dialog.unneeded_title_one", "dialog.unneeded_title", n, static_cast<int>(n)), detail, false,
        unneeded_lines(offer), trf_n("button.remove_unneeded_one", "button.remove_unneeded", n));
    return take ? offer : std::vector<PackageInfo>{};
}

// Works out what else would go, lets the guard judge it, and only then asks the user. Returns true
// only for a confirmed removal. A stopped check or a refusal returns false without asking.
bool PackagesPage::confirm_remove(const std::vector<PackageInfo>& pkgs, std::vector<PackageInfo>* along) {
    std::string err;
    std::vector<PackageInfo> extra;
    GtkWindow* parent = m_shell.window() ? GTK_WINDOW(m_shell.window()) : nullptr;
    std::vector<packages::RuntimeUsers> users;
    bool system = std::any_of(pkgs.begin(), pkgs.end(),
                              [](const PackageInfo& p) { return p.source == PkgSource::System; });
    bool runtimes = std::any_of(pkgs.begin(), pkgs.end(), [](const PackageInfo& p) {
        return p.source == PkgSource::Flatpak && p.runtime;
    });
    // Other selections need no check: `extra`, `users` and `err` stay empty, and the guard judges
    // the chosen packages alone.
    if (system || runtimes) {
        // The package system may take its time: the window goes on meanwhile, and Cancel ends the check.
        std::string step = tr("guard.checking");
        bool stopped = false;
        ProgressDialog check(parent, step);
        check.run([&](const ProgressDialog::Report& report, std::atomic<bool>& cancelled) {
            report({-1.0, step, 0});
            extra = packages::removal_impact(pkgs, err, &cancelled);
            users = packages::runtime_users(pkgs, &cancelled);
            // Kept in a local, since the cancel flag is handed only to the work while the decision
            // falls after the dialog's run.
            stopped = cancelled.load();
            report({1.0, "", 0});
        });
        Log::instance().infof("Auswirkung der Entfernung: %zu weitere, Fehler='%s', abgebrochen=%s",
                              extra.size(), err.c_str(), stopped ? "ja" : "nein");
        for (const auto& u : users)
            Log::instance().infof("Laufzeit '%s': %s", u.runtime.c_str(),
                                  u.known ? (std::to_string(u.apps.size()) + " Apps nutzen sie noch").c_str()
                                          : "Nutzer unbekannt");
        // Tested before the guard, because a check that was stopped may have found only part of
        // what would go, and that must not pass as the full impact.
        if (stopped) {
            check.show_result(tr("guard.check_cancelled"), "", false);
            return false;
        }
    }
    // An error text from the check means that the impact is unknown. The guard is told so, as an
    // empty `extra` would otherwise look like a removal that touches nothing else.
    package_guard::Review review = package_guard::review(pkgs, extra, !err.empty());
    if (!review.allowed) {
        show_refusal(parent, pkgs, review, err);
        return false;
    }
    if (along) *along = extra;
    return widgets::confirm(m_shell.window(), confirm_title(pkgs.size(), extra.size()),
                            confirm_body(pkgs, extra, review, packages::runtime_users_text(users)),
                            tr("button.uninstall_now"), true);
}

PackagesPage::~PackagesPage() = default;

// The widgets are about to go and these pointers own nothing, so they are only set to null; the
// page's methods test them before use. The package list stays, and a fill still under way can
// finish: show_rows stops without a store and keeps the records for the next build.
void PackagesPage::forget_widgets() {
    m_view = m_search = m_footer = m_button = m_only_manual = m_show = m_area = nullptr;
    m_store = nullptr;
    m_filter = m_sorted = nullptr;
    m_name_col = nullptr;
}

void PackagesPage::fit_columns() {
    if (m_view) columns::fit_to_content(GTK_TREE_VIEW(m_view), kFitWidth);
}

// Has to run while the old widgets still exist, before forget_widgets. A missing selector is kept
// as -1, which rebuilt() takes as leave it alone, and a missing button as switched on, the value
// build_top_bar starts with.
void PackagesPage::keep_place() {
    m_kept_search = m_search ? gtk_entry_get_text(GTK_ENTRY(m_search)) : "";
    m_kept_show = m_show ? gtk_combo_box_get_active(GTK_COMBO_BOX(m_show)) : -1;
    m_kept_only_manual = !m_only_manual || gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(m_only_manual));
    m_kept_selected = selected_keys(m_view, key());
}

void PackagesPage::rebuilt() {
    // The filters first, so the refill shows the rows they let through.
    if (m_show && m_kept_show >= 0) gtk_combo_box_set_active(GTK_COMBO_BOX(m_show), m_kept_show);
    if (m_only_manual) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(m_only_manual), m_kept_only_manual);
    if (m_search) gtk_entry_set_text(GTK_ENTRY(m_search), m_kept_search.c_str());
    refill();
    update_footer();
    // After refill(), because a new model starts without a selection. The keys are package ids and
    // sources, so they fit the new rows even where positions differ.
    select_keys(m_view, m_kept_selected, key());
    m_kept_selected.clear();
}

RowKey PackagesPage::key() {
    // The function looks in m_packages when it is called, not when it is made. Use it only with a
    // model whose rows belong to the current list, and not beyond the page's life.
    return [this](GtkTreeModel* model, GtkTreeIter* iter) { return row_key(model, iter); };
}

}  // namespace pages
