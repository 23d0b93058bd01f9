/*
 * Draws the sizes of a folder tree as rings around the folder on show, to be explored by mouse,
 * keyboard, crumbs or list. start_walk begins reading a root, and a timer calls poll, which turns
 * the tree so far into a snapshot, marks what can be cleaned, lays out the pieces and refills the
 * widgets. Piece numbers are indexes into the latest layout and end with it; a node id lasts as
 * long as its walk, a relative path longer still. The widgets may come and go: build makes them,
 * forget_widgets clears the pointers, and the data stays.
 */
#include "gui/usage_chart.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/format.h"
#include "core/gobj.h"
#include "core/i18n.h"
#include "core/logger.h"
#include "core/palette.h"
#include "core/paths.h"

namespace {

using usage_tree::kNoNode;
using usage_tree::kRoot;
using usage_tree::NodeId;

constexpr guint kPollMs = 120;
// Until the first picture, so that it comes soon after the walk starts.
constexpr guint kFirstPollMs = 30;
constexpr int kLevels = 2;
// Categories take these inks in turn; each is readable on both themes' grounds.
constexpr palette::Ink kCategoryInks[] = {palette::Ink::Blue,  palette::Ink::Ok,   palette::Ink::Warn,
                                          palette::Ink::Risky, palette::Ink::Safe, palette::Ink::Caution,
                                          palette::Ink::Alert};

// File names are bytes; what the chart shows of them is valid UTF-8.
std::string shown_text(const std::string& raw) {
    // Meant for reading only: bytes that cannot be decoded are replaced, so the result may not
    // lead back to the file.
    GChars s(g_filename_display_name(raw.c_str()));
    return s ? std::string(s.get()) : std::string();
}

// Judges by the text colour of the widget: white text averages 1.0 and means a dark theme, a dark
// grey of 0.2 a light one.
bool dark_theme(GtkWidget* w) {
    GtkStyleContext* style = gtk_widget_get_style_context(w);
    GdkRGBA fg{};
    gtk_style_context_get_color(style, gtk_style_context_get_state(style), &fg);
    return (fg.red + fg.green + fg.blue) / 3.0 > 0.5;
}

// A fill as strong as it may be while the theme's text stays readable on it.
palette::Rgb readable_fill(const palette::Rgb& ink, bool dark) {
    const palette::Rgb ground = palette::list_ground(dark), fg = palette::foreground(dark);
    // Tries the strongest mix first and steps down by 0.05 until the text's contrast reaches 4.5.
    // If no step does, the faintest mix of 0.05 is used.
    for (double alpha = 0.7; alpha > 0.05; alpha -= 0.05) {
        palette::Rgb fill = palette::over(ink, alpha, ground);
        if (palette::contrast(fg, fill) >= 4.5) return fill;
    }
    return palette::over(ink, 0.05, ground);
}

// With seven inks the eighth category starts over: category 9 gets ink 9 % 7 = 2, Warn. Two
// categories may thus share a colour.
palette::Rgb category_fill(std::size_t category, bool dark) {
    return readable_fill(palette::ink(kCategoryInks[category % std::size(kCategoryInks)], dark), dark);
}

void set_source(cairo_t* cr, const palette::Rgb& c) {
    cairo_set_source_rgb(cr, c.r, c.g, c.b);
}

// Climbs from the node to the root and puts each name in front: for log below var, first log, then
// var/log. The root itself gives an empty string, which poll reads as no folder to look for.
std::string relative_path(const usage_tree::Tree& t, NodeId id) {
    std::string rel;
    for (NodeId n = id; n != kRoot && n != kNoNode; n = t.parent(n))
        rel = rel.empty() ? t.name(n) : t.name(n) + "/" + rel;
    return rel;
}

void clear_box(GtkWidget* box) {
    // The list is GTK's copy, so destroying children does not disturb the loop; only the list
    // itself is freed here.
    GList* children = gtk_container_get_children(GTK_CONTAINER(box));
    for (GList* c = children; c; c = c->next) gtk_widget_destroy(GTK_WIDGET(c->data));
    g_list_free(children);
}

}  // namespace

// There is at least one root from here on: set_roots refuses an empty list and keeps m_root in
// range, so m_roots[m_root] can be read without a check.
UsageChart::UsageChart() {
    m_roots.push_back(real_home());
}

UsageChart::~UsageChart() {
    cancel();
    // Its widgets' handlers reach this object: they go with it.
    if (m_outer) gtk_widget_destroy(m_outer);
}

// Offers the roots without reading them: a walk under way goes on until reload or the combo box
// starts another. An index past the new end, say 2 of two roots, falls back to 0.
void UsageChart::set_roots(std::vector<std::string> roots) {
    if (roots.empty()) return;
    m_roots = std::move(roots);
    if (m_root >= m_roots.size()) m_root = 0;
    fill_roots();
}

void UsageChart::cancel() {
    if (m_walk) m_walk->cancel();
}

bool UsageChart::walk_finished() const {
    return m_walk && m_walk->finished();
}

std::string UsageChart::shown_path() const {
    return m_walk ? shown_text(to_display_path(m_walk->tree().path(m_shown))) : std::string();
}

void UsageChart::reload() {
    start_walk();
}

// Node ids belong to one walk, so the view falls back to the root, while m_shown_relative is kept
// and lets poll find the same folder in the new tree. Setting m_timer removes the timer of the
// walk before.
void UsageChart::start_walk() {
    cancel();
    m_walk = usage_tree::start(to_scan_path(m_roots[m_root]), 0, nullptr);
    m_shown = kRoot;
    m_seen_changes = ~0ull;
    m_seen_finished = false;
    m_fast = true;
    m_timer = ui::timeout(kFirstPollMs, [this] { return poll(false); });
    // Draws at once rather than at the first tick. It comes after m_timer is set, since poll may
    // already put the slower timer in its place.
    poll(true);
}

// Titles are looked up by category number, so they are kept in the order of the groups. The paths
// are turned into scan paths, the form the walk was started with, because item_path_of compares
// them with paths from its tree. Before the first walk the poll at the end does nothing.
void UsageChart::set_groups(const std::vector<CleanGroup>& groups) {
    m_cleanables = usage_marks::from_groups(groups);
    for (auto& c : m_cleanables) c.path = to_scan_path(c.path);
    m_category_titles.clear();
    for (const auto& g : groups) m_category_titles.push_back(g.def.title);
    m_seen_changes = ~0ull;
    poll(true);
}

// Takes a new snapshot when the walk changed the tree since the last one.
bool UsageChart::poll(bool force) {
    // The result keeps the timer going: false without a walk or once a finished one has been
    // drawn, true while it runs.
    if (!m_walk) return false;
    const usage_tree::Tree& tree = m_walk->tree();
    bool finished = m_walk->finished();
    // The wanted folder may not have been read yet. The root is shown until it turns up, then the
    // view jumps to it; after a move to the root the path is empty and nothing jumps.
    if (!m_shown_relative.empty() && m_shown == kRoot) {
        NodeId found = tree.find(m_shown_relative);
        if (found != kNoNode) {
            m_shown = found;
            force = true;
        }
    }
    // Taken before the snapshot, like finished above: a change that comes in while the snapshot is
    // made differs from this count and is drawn on the next tick.
    std::uint64_t changes = tree.changes();
    if (!force && changes == m_seen_changes && finished == m_seen_finished) return !finished;
    m_seen_changes = changes;
    m_seen_finished = finished;
    // The order matters: marks refer to items of this snapshot, the layout is made from it, and
    // the list and legend read the results.
    m_snapshot = usage_tree::snapshot(tree, m_shown, kLevels, finished);
    m_marks = usage_marks::mark(tree, m_snapshot, m_cleanables);
    relayout();
    fill_crumbs();
    fill_list();
    fill_legend();
    if (m_area) gtk_widget_queue_draw(m_area);
    ++m_redraws;
    // Once pieces are on show the quick timer gives way to the slower one. This may run inside the
    // tick of the very timer it replaces, which Source allows; the value returned below then no
    // longer matters to the old one.
    if (m_fast && !m_layout.pieces.empty() && !finished) {
        m_fast = false;
        m_timer = ui::timeout(kPollMs, [this] { return poll(false); });
    }
    return !finished;
}

// For an area of 600 x 400 the radius is 400 / 2 - 8 = 192: the centre takes 0.3 of it, 57.6, and
// each of the two rings (192 - 57.6) / 2 = 67.2. Without widgets the same size is assumed, so a
// layout exists all the same.
void UsageChart::relayout() {
    ring_layout::Options o;
    double w = 600, h = 400;
    if (m_area) {
        w = std::max(1, gtk_widget_get_allocated_width(m_area));
        h = std::max(1, gtk_widget_get_allocated_height(m_area));
    }
    double r = std::max(60.0, std::min(w, h) / 2 - 8);
    o.centre_radius = r * 0.3;
    o.ring_width = (r - o.centre_radius) / kLevels;
    o.rings = kLevels;
    o.mirrored = I18n::instance().is_rtl();
    m_layout = ring_layout::layout(m_snapshot, o);
    // Old piece numbers mean nothing in the new layout. The focus is found again by its node id,
    // which works for folders alone; hover waits for the next pointer motion.
    m_hover = -1;
    m_focus = -1;
    if (m_focus_node != kNoNode)
        for (std::size_t i = 0; i < m_layout.pieces.size(); ++i) {
            const auto& p = m_layout.pieces[i];
            if (p.kind == ring_layout::Kind::Folder && m_snapshot.items[p.item].id == m_focus_node)
                m_focus = static_cast<int>(i);
        }
}

// The id must come from the current walk. Its path is noted so that the folder can be found again
// after a reload.
void UsageChart::show_node(NodeId id) {
    if (!m_walk) return;
    m_shown = id;
    m_shown_relative = relative_path(m_walk->tree(), id);
    m_focus_node = kNoNode;
    // The timer ends itself when a finished walk has been drawn and then counts as unset. One
    // started here for such a walk stops at its first tick.
    if (!m_timer) m_timer = ui::timeout(kPollMs, [this] { return poll(false); });
    poll(true);
}

void UsageChart::up() {
    if (!m_walk || m_shown == kRoot) return;
    NodeId from = m_shown;
    show_node(m_walk->tree().parent(m_shown));
    // show_node has cleared the focus, so the folder just left is set as focus afterwards and a
    // second layout finds its piece. Going up from a/b thus focuses b, unless b has no piece of
    // its own there.
    m_focus_node = from;
    relayout();
    if (m_focus >= 0) set_focus_piece(m_focus);
    if (m_area) gtk_widget_queue_draw(m_area);
}

// Finds the innermost cleanable folder that holds the item: with cache and cache/thumbs both
// listed, cache/thumbs/large gives cache/thumbs. The slash in the test keeps cache2 from counting
// as part of cache. Empty when none holds it.
std::string UsageChart::item_path_of(std::uint32_t item) const {
    std::string path = m_walk->tree().path(m_snapshot.items[item].id);
    const usage_marks::Cleanable* best = nullptr;
    for (const auto& c : m_cleanables)
        if ((path == c.path || path.starts_with(c.path + "/")) &&
            (!best || c.path.size() > best->path.size()))
            best = &c;
    return best ? to_display_path(best->path) : std::string();
}

// Opens folders only, and ignores a number past the end. For a cleanable folder m_select hears the
// path first, then the view moves.
void UsageChart::descend_piece(std::size_t piece) {
    if (piece >= m_layout.pieces.size()) return;
    const auto& p = m_layout.pieces[piece];
    if (p.kind != ring_layout::Kind::Folder) return;
    std::uint32_t item = p.item;
    if (item < m_marks.category.size() && m_marks.category[item] >= 0 && m_select) {
        std::string path = item_path_of(item);
        if (!path.empty()) m_select(path);
    }
    show_node(m_snapshot.items[item].id);
}

std::string UsageChart::piece_name(std::size_t piece) const {
    const auto& p = m_layout.pieces[piece];
    switch (p.kind) {
        case ring_layout::Kind::Folder:
            return shown_text(m_snapshot.items[p.item].name);
        case ring_layout::Kind::Files:
            return tr("usage.files_here");
        case ring_layout::Kind::Smaller:
            return trf("usage.smaller", fmt::count(p.merged).c_str());
    }
    return {};
}

std::string UsageChart::piece_text(std::size_t piece) const {
    const auto& p = m_layout.pieces[piece];
    const auto& item = m_snapshot.items[p.item];
    std::string path = shown_text(to_display_path(m_walk->tree().path(item.id)));
    std::string text = path;
    if (p.kind != ring_layout::Kind::Folder) text += "\n" + piece_name(piece);
    text += "\n" + fmt::bytes(p.bytes);
    if (p.kind == ring_layout::Kind::Folder) {
        if (item.flags & usage_tree::kUnreadable) text += "\n" + std::string(tr("usage.unreadable"));
        int cat = p.item < m_marks.category.size() ? m_marks.category[p.item] : -1;
        if (cat >= 0 && static_cast<std::size_t>(cat) < m_category_titles.size())
            text += "\n" + trf("usage.piece_cleanable", tr(m_category_titles[cat].c_str()),
                               fmt::bytes(m_marks.cleanable[p.item]).c_str());
    }
    return text;
}

void UsageChart::centre(double& x, double& y) const {
    x = m_area ? gtk_widget_get_allocated_width(m_area) / 2.0 : 0;
    y = m_area ? gtk_widget_get_allocated_height(m_area) / 2.0 : 0;
}

// Gives a piece number, -2 for the centre or -1 for nothing. The layout counts from its middle, so
// a click at (300, 200) in a 600 x 400 area becomes (0, 0), the centre.
int UsageChart::piece_at(double x, double y) const {
    double cx, cy;
    centre(cx, cy);
    ring_layout::Hit h = ring_layout::hit_point(m_layout, x - cx, y - cy);
    if (h.what == ring_layout::Hit::What::Piece) return static_cast<int>(h.piece);
    if (h.what == ring_layout::Hit::What::Centre) return -2;
    return -1;
}

std::string UsageChart::text_at(double x, double y) const {
    if (!m_walk || m_snapshot.items.empty()) return {};
    int piece = piece_at(x, y);
    if (piece >= 0) return piece_text(static_cast<std::size_t>(piece));
    // Item 0 of a snapshot is the folder on show itself.
    if (piece == -2)
        return shown_text(to_display_path(m_snapshot.path)) + "\n" + fmt::bytes(m_snapshot.items[0].bytes);
    return {};
}

// The piece must be a number of the current layout, or negative to have none. The node id is kept
// beside it so that relayout can find a folder again; for other kinds there is none.
void UsageChart::set_focus_piece(int piece) {
    m_focus = piece;
    if (piece < 0) return;
    const auto& p = m_layout.pieces[piece];
    m_focus_node = p.kind == ring_layout::Kind::Folder ? m_snapshot.items[p.item].id : kNoNode;
    if (m_area) {
        // A screen reader tells the piece that has the keyboard's attention.
        atk_object_set_description(gtk_widget_get_accessible(m_area), piece_text(piece).c_str());
        gtk_widget_queue_draw(m_area);
    }
    if (m_list) {
        GList* rows = gtk_container_get_children(GTK_CONTAINER(m_list));
        for (GList* r = rows; r; r = r->next)
            if (GPOINTER_TO_INT(g_object_get_data(G_OBJECT(r->data), "piece")) == piece + 1)
                gtk_list_box_select_row(GTK_LIST_BOX(m_list), GTK_LIST_BOX_ROW(r->data));
        g_list_free(rows);
    }
}

// True means the key was used up; other keys, Tab among them, go back to GTK. Without pieces only
// BackSpace works, so an empty folder can be left again.
bool UsageChart::key(GdkEventKey* e) {
    if (m_layout.pieces.empty()) return e->keyval == GDK_KEY_BackSpace ? (up(), true) : false;
    bool rtl = m_layout.options.mirrored;
    // The first arrow press lands on piece 0 whatever its direction.
    auto move = [&](ring_layout::Step how) {
        std::size_t to =
            m_focus < 0 ? 0 : ring_layout::step(m_layout, static_cast<std::size_t>(m_focus), how);
        set_focus_piece(static_cast<int>(to));
        return true;
    };
    switch (e->keyval) {
        case GDK_KEY_Right:
        case GDK_KEY_KP_Right:
            // The layout is mirrored for right-to-left, so left and right swap to keep following
            // the eye.
            return move(rtl ? ring_layout::Step::Previous : ring_layout::Step::Next);
        case GDK_KEY_Left:
        case GDK_KEY_KP_Left:
            return move(rtl ? ring_layout::Step::Next : ring_layout::Step::Previous);
        case GDK_KEY_Up:
        case GDK_KEY_KP_Up:
            return move(ring_layout::Step::Out);
        case GDK_KEY_Down:
        case GDK_KEY_KP_Down:
            return move(ring_layout::Step::In);
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
        case GDK_KEY_ISO_Enter:
            if (m_focus >= 0) descend_piece(static_cast<std::size_t>(m_focus));
            return true;
        case GDK_KEY_BackSpace:
            up();
            return true;
        default:
            return false;
    }
}

void UsageChart::draw(cairo_t* cr) {
    GtkWidget* w = m_area;
    bool dark = dark_theme(w);
    GtkStyleContext* style = gtk_widget_get_style_context(w);
    GdkRGBA fg_rgba{};
    gtk_style_context_get_color(style, gtk_style_context_get_state(style), &fg_rgba);
    const palette::Rgb fg{fg_rgba.red, fg_rgba.green, fg_rgba.blue};
    const palette::Rgb ground = palette::list_ground(dark);
    double cx, cy;
    centre(cx, cy);
    const auto& l = m_layout;
    // Nothing to show before the first snapshot; item 0 is read without a check further down.
    if (m_snapshot.items.empty()) return;

    // The shown folder in the middle.
    cairo_arc(cr, cx, cy, l.options.centre_radius, 0, 2 * M_PI);
    set_source(cr, palette::over(fg, 0.06, ground));
    cairo_fill(cr);

    for (std::size_t i = 0; i < l.pieces.size(); ++i) {
        const auto& p = l.pieces[i];
        double from, to;
        ring_layout::screen_arc(l, p, from, to);
        double inner = l.inner_radius(p.ring), outer = l.outer_radius(p.ring);
        // One closed outline: along the outer arc, then back along the inner one, with cairo
        // drawing the straight sides between them.
        cairo_new_path(cr);
        cairo_arc(cr, cx, cy, outer, from, to);
        cairo_arc_negative(cr, cx, cy, inner, to, from);
        cairo_close_path(cr);
        int cat = p.kind != ring_layout::Kind::Smaller && p.item < m_marks.category.size()
                      ? m_marks.category[p.item]
                      : -1;
        palette::Rgb fill = cat >= 0 ? category_fill(static_cast<std::size_t>(cat), dark)
                            : p.kind == ring_layout::Kind::Folder
                                ? palette::over(fg, p.ring == 1 ? 0.16 : 0.10, ground)
                                : palette::over(fg, 0.04, ground);
        if (static_cast<int>(i) == m_hover) fill = palette::over(fg, 0.12, fill);
        set_source(cr, fill);
        // The outline is kept for the stroke, which in the ground's colour leaves a thin gap
        // between neighbours.
        cairo_fill_preserve(cr);
        set_source(cr, ground);
        cairo_set_line_width(cr, 1.5);
        cairo_stroke(cr);
    }
    // The focused piece outlined, over its neighbours' edges.
    if (m_focus >= 0 && static_cast<std::size_t>(m_focus) < l.pieces.size() && gtk_widget_has_focus(w)) {
        const auto& p = l.pieces[m_focus];
        double from, to;
        ring_layout::screen_arc(l, p, from, to);
        cairo_new_path(cr);
        // Drawn 1.5 inside both edges, half the line's width of 3, so the outline does not spill
        // over the ring's radii.
        cairo_arc(cr, cx, cy, l.outer_radius(p.ring) - 1.5, from, to);
        cairo_arc_negative(cr, cx, cy, l.inner_radius(p.ring) + 1.5, to, from);
        cairo_close_path(cr);
        set_source(cr, fg);
        cairo_set_line_width(cr, 3);
        cairo_stroke(cr);
    }

    // Names and sizes where they fit, the biggest first.
    set_source(cr, fg);
    for (std::size_t i = 0; i < l.pieces.size(); ++i) {
        const auto& p = l.pieces[i];
        if (p.kind != ring_layout::Kind::Folder) continue;
        std::string text = piece_name(i) + "\n" + fmt::bytes(p.bytes);
        GObj<PangoLayout> pl(gtk_widget_create_pango_layout(w, nullptr));
        pango_layout_set_text(pl.get(), text.c_str(), -1);
        pango_layout_set_alignment(pl.get(), PANGO_ALIGN_CENTER);
        int tw, th;
        pango_layout_get_pixel_size(pl.get(), &tw, &th);
        // Measured first, then dropped if it does not fit with 4 and 2 pixels to spare; the piece
        // can still be read by tooltip.
        if (!ring_layout::label_fits(l, p, tw + 4, th + 2)) continue;
        double dx, dy;
        ring_layout::label_point(l, p, dx, dy);
        cairo_move_to(cr, cx + dx - tw / 2.0, cy + dy - th / 2.0);
        pango_cairo_show_layout(cr, pl.get());
    }
    std::string middle = (m_shown == kRoot ? shown_text(to_display_path(m_snapshot.path))
                                           : shown_text(m_snapshot.items[0].name)) +
                         "\n" + fmt::bytes(m_snapshot.items[0].bytes);
    GObj<PangoLayout> pl(gtk_widget_create_pango_layout(w, nullptr));
    pango_layout_set_text(pl.get(), middle.c_str(), -1);
    pango_layout_set_alignment(pl.get(), PANGO_ALIGN_CENTER);
    // 1.7 radii wide and begun 0.85 radii left of the middle, so the block is centred: at a radius
    // of 57.6 it is 97 pixels wide, starting about 49 left of the middle. Longer names are cut in
    // their middle.
    pango_layout_set_width(pl.get(), static_cast<int>(l.options.centre_radius * 1.7) * PANGO_SCALE);
    pango_layout_set_ellipsize(pl.get(), PANGO_ELLIPSIZE_MIDDLE);
    int tw, th;
    pango_layout_get_pixel_size(pl.get(), &tw, &th);
    cairo_move_to(cr, cx - l.options.centre_radius * 0.85, cy - th / 2.0);
    pango_cairo_show_layout(cr, pl.get());
}

void UsageChart::fill_crumbs() {
    if (!m_crumbs || !m_walk) return;
    const usage_tree::Tree& tree = m_walk->tree();
    std::string key = tree.path(m_shown);
    // A running walk may lead here several times a second; the buttons are rebuilt only for
    // another folder, so one with the keyboard focus is not pulled away.
    if (key == m_crumbs_for) return;
    m_crumbs_for = key;
    clear_box(m_crumbs);
    std::vector<NodeId> chain;
    for (NodeId n = m_shown; n != kNoNode; n = tree.parent(n)) chain.insert(chain.begin(), n);
    for (std::size_t i = 0; i < chain.size(); ++i) {
        // A right-to-left label shows the mirrored glyph by itself.
        if (i > 0) gtk_box_pack_start(GTK_BOX(m_crumbs), gtk_label_new("›"), FALSE, FALSE, 0);
        std::string name = chain[i] == kRoot ? shown_text(to_display_path(tree.root_path()))
                                             : shown_text(tree.name(chain[i]));
        GtkWidget* b = gtk_button_new_with_label(name.c_str());
        gtk_button_set_relief(GTK_BUTTON(b), GTK_RELIEF_NONE);
        gtk_widget_set_focus_on_click(b, FALSE);
        // Stored plus one, so that an id of 0 differs from no data at all.
        g_object_set_data(G_OBJECT(b), "node", GUINT_TO_POINTER(chain[i] + 1));
        if (i + 1 == chain.size()) gtk_widget_set_sensitive(b, FALSE);
        g_signal_connect(b, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer self) {
                             // The id is read first: show_node refills the crumbs, which destroys
                             // this very button.
                             auto id = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(b), "node")) - 1;
                             static_cast<UsageChart*>(self)->show_node(id);
                         }),
                         this);
        gtk_box_pack_start(GTK_BOX(m_crumbs), b, FALSE, FALSE, 0);
    }
    gtk_widget_show_all(m_crumbs);
    if (m_back) gtk_widget_set_sensitive(m_back, m_shown != kRoot);
}

void UsageChart::fill_list() {
    if (!m_list) return;
    std::vector<std::string> texts;
    std::vector<int> pieces;
    for (std::size_t i = 0; i < m_layout.pieces.size(); ++i)
        if (m_layout.pieces[i].ring == 1) {
            texts.push_back(piece_name(i) + "\t" + fmt::bytes(m_layout.pieces[i].bytes));
            pieces.push_back(static_cast<int>(i));
        }
    // Nothing new to read: the rows stay, and with them the selection and the scroll position.
    if (texts == m_list_texts) return;
    m_list_texts = texts;
    clear_box(m_list);
    for (std::size_t k = 0; k < texts.size(); ++k) {
        std::size_t tab = texts[k].find('\t');
        std::string name = texts[k].substr(0, tab), size = texts[k].substr(tab + 1);
        GtkWidget* row = gtk_list_box_row_new();
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
        GtkWidget* n = gtk_label_new(name.c_str());
        gtk_label_set_ellipsize(GTK_LABEL(n), PANGO_ELLIPSIZE_MIDDLE);
        gtk_label_set_xalign(GTK_LABEL(n), 0);
        GtkWidget* s = gtk_label_new(size.c_str());
        gtk_box_pack_start(GTK_BOX(box), n, TRUE, TRUE, 0);
        gtk_box_pack_end(GTK_BOX(box), s, FALSE, FALSE, 0);
        gtk_container_add(GTK_CONTAINER(row), box);
        g_object_set(box, "margin", 4, nullptr);
        atk_object_set_name(gtk_widget_get_accessible(row), (name + ", " + size).c_str());
        g_object_set_data(G_OBJECT(row), "piece", GINT_TO_POINTER(pieces[k] + 1));
        gtk_list_box_insert(GTK_LIST_BOX(m_list), row, -1);
    }
    gtk_widget_show_all(m_list);
}

void UsageChart::fill_legend() {
    if (!m_legend) return;
    std::int64_t total = m_snapshot.items.empty() ? 0 : m_snapshot.items[0].bytes;
    std::int64_t can = m_marks.shown_cleanable();
    std::string head = can > 0 ? trf("usage.cleanable", fmt::bytes(can).c_str(), fmt::bytes(total).c_str())
                               : std::string(tr("usage.nothing_cleanable"));
    // The key is made of the formatted sizes, so growth too small to change the text rebuilds
    // nothing. The status is set each time, as it can change while the sizes do not.
    std::string key = head;
    for (const auto& [cat, bytes] : m_marks.by_category)
        key += "|" + std::to_string(cat) + ":" + fmt::bytes(bytes);
    if (key != m_legend_for) {
        m_legend_for = key;
        fill_legend_rows(head);
    }
    fill_status();
}

void UsageChart::fill_legend_rows(const std::string& head) {
    clear_box(m_legend);
    GtkWidget* h = gtk_label_new(head.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(h), TRUE);
    gtk_label_set_xalign(GTK_LABEL(h), 0);
    gtk_box_pack_start(GTK_BOX(m_legend), h, FALSE, FALSE, 0);
    bool dark = dark_theme(m_legend);
    for (const auto& [cat, bytes] : m_marks.by_category) {
        // Skips empty categories, and numbers beyond the titles, which would be read out of range
        // below.
        if (bytes <= 0 || cat >= m_category_titles.size()) continue;
        GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        GtkWidget* swatch = gtk_drawing_area_new();
        gtk_widget_set_size_request(swatch, 14, 14);
        gtk_widget_set_valign(swatch, GTK_ALIGN_CENTER);
        palette::Rgb c = category_fill(cat, dark);
        // The handler needs a colour that outlives this loop; the copy is deleted along with the
        // signal connection.
        auto* colour = new palette::Rgb(c);
        g_signal_connect_data(
            swatch, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer p) {
                set_source(cr, *static_cast<palette::Rgb*>(p));
                cairo_paint(cr);
                return FALSE;
            }),
            colour, +[](gpointer p, GClosure*) { delete static_cast<palette::Rgb*>(p); }, GConnectFlags(0));
        std::string text = std::string(tr(m_category_titles[cat].c_str())) + ": " + fmt::bytes(bytes);
        GtkWidget* label = gtk_label_new(text.c_str());
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
        gtk_box_pack_start(GTK_BOX(row), swatch, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(row), label, TRUE, TRUE, 0);
        gtk_box_pack_start(GTK_BOX(m_legend), row, FALSE, FALSE, 0);
    }
    gtk_widget_show_all(m_legend);
}

void UsageChart::fill_status() {
    if (m_status && m_walk) {
        std::string status;
        if (m_walk->state() == usage_tree::State::Running)
            status = tr("usage.reading");
        else if (m_walk->state() == usage_tree::State::Failed)
            status =
                trf("usage.walk_failed", shown_text(m_roots[m_root]).c_str(), std::strerror(m_walk->error()));
        else if (!m_snapshot.items.empty() && (m_snapshot.items[0].flags & usage_tree::kIncomplete))
            status = tr("usage.incomplete");
        gtk_label_set_text(GTK_LABEL(m_status), status.c_str());
        // With nothing to say the label is hidden, so it takes up no room; no_show_all in build
        // keeps show_all from bringing it back.
        gtk_widget_set_visible(m_status, !status.empty());
    }
}

void UsageChart::fill_roots() {
    if (!m_bar) return;
    if (m_roots_combo) gtk_widget_destroy(m_roots_combo);
    m_roots_combo = nullptr;
    if (m_roots.size() > 1) {
        m_roots_combo = gtk_combo_box_text_new();
        for (const auto& r : m_roots)
            gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(m_roots_combo), shown_text(r).c_str());
        // Set before the handler is connected, so filling the box does not count as a choice.
        gtk_combo_box_set_active(GTK_COMBO_BOX(m_roots_combo), static_cast<int>(m_root));
        atk_object_set_name(gtk_widget_get_accessible(m_roots_combo), tr("usage.root"));
        g_signal_connect(m_roots_combo, "changed", G_CALLBACK(+[](GtkComboBox* c, gpointer self) {
                             auto* me = static_cast<UsageChart*>(self);
                             int i = gtk_combo_box_get_active(c);
                             if (i < 0 || static_cast<std::size_t>(i) == me->m_root) return;
                             me->m_root = static_cast<std::size_t>(i);
                             // Another root starts at its top, not at a folder that happens to
                             // have the same relative path.
                             me->m_shown_relative.clear();
                             me->start_walk();
                         }),
                         this);
        gtk_box_pack_end(GTK_BOX(m_bar), m_roots_combo, FALSE, FALSE, 0);
    }
    if (m_roots_combo) gtk_widget_show(m_roots_combo);
}

// May be called again: the new widgets take over the pointers while old ones may still get
// signals, which is why several handlers compare their widget with m_area. The data of a walk
// under way is carried over.
GtkWidget* UsageChart::build() {
    m_outer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    // Widgets of an earlier build may go after this one was made: only the newest are forgotten.
    g_signal_connect(m_outer, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer self) {
                         auto* me = static_cast<UsageChart*>(self);
                         if (me->m_outer == w) me->forget_widgets();
                     }),
                     this);

    GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    m_back = gtk_button_new_from_icon_name("go-up-symbolic", GTK_ICON_SIZE_BUTTON);
    // A click on it leaves the keyboard where it was, on the chart.
    gtk_widget_set_focus_on_click(m_back, FALSE);
    gtk_widget_set_tooltip_text(m_back, tr("usage.up"));
    atk_object_set_name(gtk_widget_get_accessible(m_back), tr("usage.up"));
    g_signal_connect(m_back, "clicked",
                     G_CALLBACK(+[](GtkButton*, gpointer self) { static_cast<UsageChart*>(self)->up(); }),
                     this);
    gtk_box_pack_start(GTK_BOX(bar), m_back, FALSE, FALSE, 0);
    m_crumbs = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    atk_object_set_name(gtk_widget_get_accessible(m_crumbs), tr("usage.crumbs"));
    GtkWidget* crumbs_scroll = gtk_scrolled_window_new(nullptr, nullptr);
    // Scrolls without a bar, so a deep path does not force the window wider.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(crumbs_scroll), GTK_POLICY_EXTERNAL, GTK_POLICY_NEVER);
    gtk_container_add(GTK_CONTAINER(crumbs_scroll), m_crumbs);
    gtk_box_pack_start(GTK_BOX(bar), crumbs_scroll, TRUE, TRUE, 0);
    m_bar = bar;
    fill_roots();
    gtk_box_pack_start(GTK_BOX(m_outer), bar, FALSE, FALSE, 0);

    GtkWidget* main = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    m_area = gtk_drawing_area_new();
    gtk_widget_set_size_request(m_area, 200, 120);
    gtk_widget_set_can_focus(m_area, TRUE);
    gtk_widget_set_has_tooltip(m_area, TRUE);
    gtk_widget_add_events(m_area, GDK_BUTTON_PRESS_MASK | GDK_POINTER_MOTION_MASK | GDK_LEAVE_NOTIFY_MASK |
                                      GDK_KEY_PRESS_MASK | GDK_FOCUS_CHANGE_MASK);
    AtkObject* acc = gtk_widget_get_accessible(m_area);
    atk_object_set_name(acc, tr("usage.chart"));
    atk_object_set_role(acc, ATK_ROLE_CHART);
    g_signal_connect(m_area, "draw", G_CALLBACK(+[](GtkWidget* w, cairo_t* cr, gpointer self) {
                         // An area of an earlier build, not yet gone, draws nothing.
                         if (w == static_cast<UsageChart*>(self)->m_area)
                             static_cast<UsageChart*>(self)->draw(cr);
                         return FALSE;
                     }),
                     this);
    g_signal_connect(m_area, "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle*, gpointer self) {
                         auto* me = static_cast<UsageChart*>(self);
                         // relayout can only find a folder again; focus on another kind of piece
                         // is put back by its number, as a resize uses the same snapshot.
                         int focus = me->m_focus;
                         me->relayout();
                         if (me->m_focus < 0 && focus >= 0) me->m_focus = focus;
                     }),
                     this);
    g_signal_connect(
        m_area, "query-tooltip",
        G_CALLBACK(+[](GtkWidget* w, gint x, gint y, gboolean keyboard, GtkTooltip* tip, gpointer self) {
            auto* me = static_cast<UsageChart*>(self);
            if (w != me->m_area) return gboolean(FALSE);
            // A tooltip asked for by keyboard is about the focused piece; x and y say where the
            // pointer is and count only otherwise.
            std::string text;
            if (keyboard && me->m_focus >= 0)
                text = me->piece_text(static_cast<std::size_t>(me->m_focus));
            else if (!keyboard)
                text = me->text_at(x, y);
            if (text.empty()) return gboolean(FALSE);
            gtk_tooltip_set_text(tip, text.c_str());  // plain text: names are never markup
            return gboolean(TRUE);
        }),
        this);
    g_signal_connect(
        m_area, "motion-notify-event", G_CALLBACK(+[](GtkWidget* w, GdkEventMotion* e, gpointer self) {
            auto* me = static_cast<UsageChart*>(self);
            if (w != me->m_area) return FALSE;
            int p = me->piece_at(e->x, e->y);
            if (p < -1) p = -1;
            if (p != me->m_hover) {
                me->m_hover = p;
                // What the tooltip shows, also for assistive technology.
                if (p >= 0)
                    atk_object_set_description(gtk_widget_get_accessible(w),
                                               me->piece_text(static_cast<std::size_t>(p)).c_str());
                gtk_widget_queue_draw(w);
            }
            return FALSE;
        }),
        this);
    g_signal_connect(m_area, "leave-notify-event",
                     G_CALLBACK(+[](GtkWidget* w, GdkEventCrossing*, gpointer self) {
                         static_cast<UsageChart*>(self)->m_hover = -1;
                         gtk_widget_queue_draw(w);
                         return FALSE;
                     }),
                     this);
    g_signal_connect(m_area, "button-press-event",
                     G_CALLBACK(+[](GtkWidget* w, GdkEventButton* e, gpointer self) {
                         auto* me = static_cast<UsageChart*>(self);
                         // A double click sends two plain presses and then one of type
                         // GDK_2BUTTON_PRESS; that last one is left out, or it would open one
                         // level more.
                         if (w != me->m_area || e->type != GDK_BUTTON_PRESS || e->button != 1)
                             return gboolean(FALSE);
                         gtk_widget_grab_focus(w);
                         int p = me->piece_at(e->x, e->y);
                         if (p == -2)
                             me->up();
                         else if (p >= 0)
                             me->descend_piece(static_cast<std::size_t>(p));
                         return gboolean(TRUE);
                     }),
                     this);
    g_signal_connect(m_area, "key-press-event", G_CALLBACK(+[](GtkWidget* w, GdkEventKey* e, gpointer self) {
                         auto* me = static_cast<UsageChart*>(self);
                         return gboolean(w == me->m_area && me->key(e));
                     }),
                     this);
    // The outline in draw depends on the focus, so gaining or losing it needs a redraw. FALSE lets
    // GTK's own handling go on.
    auto redraw = +[](GtkWidget* w, GdkEvent*, gpointer) {
        gtk_widget_queue_draw(w);
        return FALSE;
    };
    g_signal_connect(m_area, "focus-in-event", G_CALLBACK(redraw), nullptr);
    g_signal_connect(m_area, "focus-out-event", G_CALLBACK(redraw), nullptr);
    gtk_box_pack_start(GTK_BOX(main), m_area, TRUE, TRUE, 0);

    GtkWidget* side = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_widget_set_size_request(side, 250, -1);
    m_legend = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_box_pack_start(GTK_BOX(side), m_legend, FALSE, FALSE, 0);
    m_status = gtk_label_new("");
    gtk_label_set_line_wrap(GTK_LABEL(m_status), TRUE);
    gtk_label_set_xalign(GTK_LABEL(m_status), 0);
    gtk_widget_set_no_show_all(m_status, TRUE);
    gtk_box_pack_start(GTK_BOX(side), m_status, FALSE, FALSE, 0);
    m_list = gtk_list_box_new();
    atk_object_set_name(gtk_widget_get_accessible(m_list), tr("usage.folders"));
    gtk_list_box_set_activate_on_single_click(GTK_LIST_BOX(m_list), FALSE);
    g_signal_connect(m_list, "row-activated", G_CALLBACK(+[](GtkListBox*, GtkListBoxRow* row, gpointer self) {
                         int piece = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(row), "piece")) - 1;
                         if (piece >= 0)
                             static_cast<UsageChart*>(self)->descend_piece(static_cast<std::size_t>(piece));
                     }),
                     this);
    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroll), GTK_SHADOW_IN);
    gtk_container_add(GTK_CONTAINER(scroll), m_list);
    gtk_box_pack_start(GTK_BOX(side), scroll, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(main), side, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(m_outer), main, TRUE, TRUE, 0);
    gtk_widget_show_all(m_outer);

    // These hold what the earlier widgets showed. Left in place, they would match and the fill
    // functions would leave the new boxes empty.
    m_crumbs_for.clear();
    m_list_texts.clear();
    m_legend_for.clear();
    if (m_walk) {
        relayout();
        fill_crumbs();
        fill_list();
        fill_legend();
    }
    return m_outer;
}

// With the pointers null the fill functions return early while a walk may go on; poll keeps the
// snapshot up to date for the next build.
void UsageChart::forget_widgets() {
    m_outer = m_bar = m_area = m_back = m_crumbs = m_roots_combo = m_list = m_legend = m_status = nullptr;
    m_crumbs_for.clear();
    m_list_texts.clear();
    m_legend_for.clear();
}
