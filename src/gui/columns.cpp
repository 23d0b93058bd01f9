/*
 * Gives the marked text columns of a tree view fixed widths measured from their own texts.
 * remember_text_column() has to run first: it leaves the model column's number on the tree column,
 * and fit_to_content() passes over non-expanding columns without that mark. The fit walks the rows
 * with one WidestText per column, which asks the WidthCache kept on the view, so a later fit
 * reuses earlier widths. A single Pango layout made from the view does the measuring within one
 * fit.
 */
#include "gui/columns.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/gobj.h"

namespace {

constexpr const char* kTextColumnKey = "orsw-text-col";
constexpr const char* kWidthCacheKey = "orsw-text-widths";
// A full cache is emptied as a whole, so a view holds at most 20000 measured texts.
constexpr std::size_t kMaxCachedWidths = 20000;
// With up to 200 children under each of 400 top rows, one column reads at most 400 + 400 * 200 =
// 80400 texts; rows beyond these limits do not influence the width.
constexpr int kMaxTopRows = 400;
constexpr int kMaxChildRows = 200;
constexpr int kPadding = 34;
constexpr int kExpandingWidth = 180;

void set_fixed(GtkTreeViewColumn* column, int width) {
    gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
    gtk_tree_view_column_set_fixed_width(column, width);
    gtk_tree_view_column_set_resizable(column, TRUE);
}

bool has_text_renderer(GtkTreeViewColumn* column) {
    GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(column));
    bool found = false;
    for (GList* c = cells; c && !found; c = c->next) found = GTK_IS_CELL_RENDERER_TEXT(c->data);
    // Frees only the list; the renderers in it still belong to the column.
    g_list_free(cells);
    return found;
}

int text_width(PangoLayout* layout, const char* text) {
    if (!text || !*text) return 0;
    pango_layout_set_text(layout, text, -1);
    int width = 0;
    pango_layout_get_pixel_size(layout, &width, nullptr);
    return width;
}

// The widths of the texts a view's columns were fitted to, while the view's
// font stays the same: fitting again after a page switch or a refill of mostly
// the same rows measures only the new texts.
struct WidthCache {
    PangoContext* context = nullptr;
    guint serial = 0;
    std::unordered_map<std::string, int> widths;

    // text must not be null, since it becomes a std::string key. Emptying the full map loses no
    // result, because WidestText keeps its running maximum itself.
    int width(PangoLayout* layout, const char* text) {
        auto found = widths.find(text);
        if (found != widths.end()) return found->second;
        if (widths.size() >= kMaxCachedWidths) widths.clear();
        int w = text_width(layout, text);
        widths.emplace(text, w);
        return w;
    }
};

// The cache hangs on the view and is deleted with it. A new cache has a null context, so its first
// use always takes the resetting branch. Later, a changed serial tells that the context's font or
// a similar setting changed and the stored widths no longer hold.
WidthCache& width_cache(GtkTreeView* view, PangoLayout* layout) {
    auto* cache = static_cast<WidthCache*>(g_object_get_data(G_OBJECT(view), kWidthCacheKey));
    if (!cache) {
        cache = new WidthCache;
        g_object_set_data_full(
            G_OBJECT(view), kWidthCacheKey, cache, +[](gpointer p) { delete static_cast<WidthCache*>(p); });
    }
    PangoContext* context = pango_layout_get_context(layout);
    guint serial = pango_context_get_serial(context);
    if (cache->context != context || cache->serial != serial) {
        cache->widths.clear();
        cache->context = context;
        cache->serial = serial;
    }
    return *cache;
}

// Texts that repeat down a column (dates, sources, sizes) are measured once.
class WidestText {
  public:
    WidestText(GtkTreeModel* model, int model_column, PangoLayout* layout, WidthCache& cache)
        : m_model(model), m_column(model_column), m_layout(layout), m_cache(cache) {}
    // gtk_tree_model_get hands out a copy of the string, so it needs an owner here. A null text is
    // skipped, and a text already seen in this column does not even reach the cache.
    void add(GtkTreeIter* iter) {
        gchar* text = nullptr;
        gtk_tree_model_get(m_model, iter, m_column, &text, -1);
        GChars owned(text);
        if (text && m_seen.insert(text).second) m_widest = std::max(m_widest, m_cache.width(m_layout, text));
    }
    int widest() const { return m_widest; }

  private:
    GtkTreeModel* m_model;
    int m_column;
    PangoLayout* m_layout;
    WidthCache& m_cache;
    std::unordered_set<std::string> m_seen;
    int m_widest = 0;
};

int widest_text(GtkTreeModel* model, int model_column, PangoLayout* layout, WidthCache& cache) {
    WidestText widest(model, model_column, layout, cache);
    GtkTreeIter top;
    bool more = gtk_tree_model_get_iter_first(model, &top);
    for (int i = 0; more && i < kMaxTopRows; ++i, more = gtk_tree_model_iter_next(model, &top)) {
        widest.add(&top);
        GtkTreeIter child;
        bool more_children = gtk_tree_model_iter_children(model, &child, &top);
        for (int j = 0; more_children && j < kMaxChildRows;
             ++j, more_children = gtk_tree_model_iter_next(model, &child))
            widest.add(&child);
    }
    return widest.widest();
}

}  // namespace

namespace columns {

// Stores the number plus 1 because missing object data reads back as 0: model column 0 is kept as
// 1, while an unmarked column becomes 0 - 1 = -1 in fit_to_content() and is skipped.
void remember_text_column(GtkTreeViewColumn* column, int model_column) {
    g_object_set_data(G_OBJECT(column), kTextColumnKey, GINT_TO_POINTER(model_column + 1));
}

void fit_to_content(GtkTreeView* view, int max_width) {
    if (!view) return;
    GtkTreeModel* model = gtk_tree_view_get_model(view);
    if (!model) return;
    GObj<PangoLayout> layout(gtk_widget_create_pango_layout(GTK_WIDGET(view), nullptr));
    WidthCache& cache = width_cache(view, layout.get());
    GList* all = gtk_tree_view_get_columns(view);
    for (GList* c = all; c; c = c->next) {
        auto* column = GTK_TREE_VIEW_COLUMN(c->data);
        // Expanding columns take this path whether marked or not, and max_width does not limit
        // them.
        if (gtk_tree_view_column_get_expand(column)) {
            set_fixed(column, kExpandingWidth);
            continue;
        }
        int model_column = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(column), kTextColumnKey)) - 1;
        if (model_column < 0 || !has_text_renderer(column)) continue;
        // The title goes straight to text_width(), which counts a null title as 0; the cache would
        // need a string for its key.
        int widest = std::max(text_width(layout.get(), gtk_tree_view_column_get_title(column)),
                              widest_text(model, model_column, layout.get(), cache));
        // With max_width 300, a widest text of 120 gives 154, and one of 290 gives 324, cut to
        // 300.
        set_fixed(column, std::min(widest + kPadding, max_width));
    }
    g_list_free(all);
}

}  // namespace columns
