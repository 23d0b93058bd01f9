/*
 * Draws text cells from stored Pango layouts, so that redrawing the same text at the same size
 * skips laying it out again. cached_render reads the cell's settings on the first draw, leaves
 * cells it can't imitate to GTK, and otherwise looks the layout up by text, size, state and
 * direction, calling lay_out on a miss. cached_notify throws away settings and layouts when a
 * property that shapes them changes. A changed Pango context drops the layouts alone. All of this
 * state sits in one Cache per renderer, created in init and deleted in finalize.
 */
#include "gui/cached_text_cell.h"

#include <cstring>
#include <string>
#include <unordered_map>

#include "core/gobj.h"

namespace {

constexpr std::size_t kMaxLayouts = 1000;

// The cell's settings that shape the layout besides its text, read again after
// any of them changes.
struct Settings {
    bool supported = false;  // false: GtkCellRendererText draws itself
    // This and `font` are owned here and released by clear alone. Copying a filled Settings would
    // leave two owners of the same pointers.
    PangoAttrList* attrs = nullptr;
    PangoFontDescription* font = nullptr;
    bool single_paragraph = false;
    bool foreground_set = false;
    GdkRGBA foreground{};
    bool strikethrough_set = false, strikethrough = false;
    bool scale_set = false;
    double scale = 1.0;
    bool underline_set = false;
    PangoUnderline underline = PANGO_UNDERLINE_NONE;
    bool language_set = false;
    std::string language;
    bool rise_set = false;
    int rise = 0;
    bool ellipsize_set = false;
    PangoEllipsizeMode ellipsize = PANGO_ELLIPSIZE_NONE;
    bool align_set = false;
    PangoAlignment align = PANGO_ALIGN_LEFT;

    // Has to run before read_settings fills the struct again, or the old list and font would leak.
    void clear() {
        if (attrs) pango_attr_list_unref(attrs);
        if (font) pango_font_description_free(font);
        *this = Settings{};
    }
};

// The offsets don't include the cell's own position, so one entry serves equal texts in different
// rows.
struct Laid {
    GObj<PangoLayout> layout;
    int x = 0, y = 0;  // where it is drawn, from the cell area's corner
};

struct Cache {
    bool settings_read = false;
    Settings settings;
    // Not owned; it is compared with the widget's context and not followed.
    PangoContext* context = nullptr;
    guint serial = 0;
    std::unordered_map<std::string, Laid> laid;
    // A member rather than a local, so its buffer is reused from one draw to the next.
    std::string key;

    ~Cache() { settings.clear(); }
    void forget() {
        settings_read = false;
        settings.clear();
        laid.clear();
    }
};

}  // namespace

// `parent` must come first, because the casts between the GTK type and this one rely on a shared
// address. GObject allocates the struct as raw memory and runs no C++ constructors, hence the
// plain pointer to a Cache.
struct OrswCachedText {
    GtkCellRendererText parent;
    Cache* cache;
};

struct OrswCachedTextClass {
    GtkCellRendererTextClass parent_class;
};

// Declares the static init and class_init functions defined further down and
// orsw_cached_text_parent_class. It stands outside the unnamed namespace so that those definitions
// match its declarations.
G_DEFINE_TYPE(OrswCachedText, orsw_cached_text, GTK_TYPE_CELL_RENDERER_TEXT)

namespace {

void read_settings(GtkCellRenderer* cell, Settings& s) {
    // g_object_get writes through these addresses with the property's C type. A gboolean is an
    // int, so passing the address of a bool in Settings would overwrite its neighbours; the values
    // go through locals instead.
    gboolean editable = FALSE, background_set = FALSE, single = FALSE, fg_set = FALSE, strike_set = FALSE,
             strike = FALSE, scale_set = FALSE, uline_set = FALSE, lang_set = FALSE, rise_set = FALSE,
             ellipsize_set = FALSE, align_set = FALSE;
    gint wrap_width = -1, rise = 0, uline = PANGO_UNDERLINE_NONE, ellipsize = PANGO_ELLIPSIZE_NONE,
         align = PANGO_ALIGN_LEFT;
    gdouble scale = 1.0;
    GdkRGBA* fg = nullptr;
    gchar* language = nullptr;
    // Attributes, font, colour and language come back as the caller's own: the first two stay in
    // `s`, the others are freed below. The closing nullptr ends the argument list.
    g_object_get(cell, "editable", &editable, "background-set", &background_set, "wrap-width", &wrap_width,
                 "attributes", &s.attrs, "font-desc", &s.font, "single-paragraph-mode", &single,
                 "foreground-set", &fg_set, "foreground-rgba", &fg, "strikethrough-set", &strike_set,
                 "strikethrough", &strike, "scale-set", &scale_set, "scale", &scale, "underline-set",
                 &uline_set, "underline", &uline, "language-set", &lang_set, "language", &language,
                 "rise-set", &rise_set, "rise", &rise, "ellipsize-set", &ellipsize_set, "ellipsize",
                 &ellipsize, "align-set", &align_set, "alignment", &align, nullptr);
    // cached_render paints no cell background and make_layout sets no wrap width, so cells that
    // use these are left to GTK, as are editable ones.
    s.supported = !editable && !background_set && wrap_width == -1;
    s.single_paragraph = single;
    s.foreground_set = fg_set;
    if (fg) s.foreground = *fg;
    gdk_rgba_free(fg);
    s.strikethrough_set = strike_set;
    s.strikethrough = strike;
    s.scale_set = scale_set;
    s.scale = scale;
    s.underline_set = uline_set;
    s.underline = static_cast<PangoUnderline>(uline);
    s.language_set = lang_set;
    s.language = language ? language : "";
    g_free(language);
    s.rise_set = rise_set;
    s.rise = rise;
    s.ellipsize_set = ellipsize_set;
    s.ellipsize = static_cast<PangoEllipsizeMode>(ellipsize);
    s.align_set = align_set;
    s.align = static_cast<PangoAlignment>(align);
}

void add_attr(PangoAttrList* list, PangoAttribute* attr) {
    // Covers the whole text whatever its length. The list takes over the attribute, so callers
    // don't free it.
    attr->start_index = 0;
    attr->end_index = G_MAXINT;
    pango_attr_list_insert(list, attr);
}

// GtkCellRendererText's layout of `text` in a cell, made the way it makes it.
PangoLayout* make_layout(const Settings& s, GtkWidget* widget, const char* text, GtkCellRendererState flags) {
    PangoLayout* layout = gtk_widget_create_pango_layout(widget, text);
    // A copy, because the attributes added below belong to this one layout and must not pile up in
    // the settings' list.
    PangoAttrList* list = s.attrs ? pango_attr_list_copy(s.attrs) : pango_attr_list_new();
    pango_layout_set_single_paragraph_mode(layout, s.single_paragraph);
    // A selected cell skips its own colour and gets the style's selection colour when drawn.
    if (s.foreground_set && (flags & GTK_CELL_RENDERER_SELECTED) == 0) {
        // Scales 0..1 to 16 bits with rounding: 0.5 gives 32768, and 1.0 gives 65535.5, which is
        // clamped to 65535.
        auto channel = [](double v) { return static_cast<guint16>(CLAMP(v * 65535. + 0.5, 0, 65535)); };
        add_attr(list, pango_attr_foreground_new(channel(s.foreground.red), channel(s.foreground.green),
                                                 channel(s.foreground.blue)));
        add_attr(list, pango_attr_foreground_alpha_new(channel(s.foreground.alpha)));
    }
    if (s.strikethrough_set) add_attr(list, pango_attr_strikethrough_new(s.strikethrough));
    add_attr(list, pango_attr_font_desc_new(s.font));
    if (s.scale_set && s.scale != 1.0) add_attr(list, pango_attr_scale_new(s.scale));
    PangoUnderline uline = s.underline_set ? s.underline : PANGO_UNDERLINE_NONE;
    if (s.language_set)
        add_attr(list, pango_attr_language_new(pango_language_from_string(s.language.c_str())));
    if ((flags & GTK_CELL_RENDERER_PRELIT) == GTK_CELL_RENDERER_PRELIT) {
        if (uline == PANGO_UNDERLINE_NONE)
            uline = PANGO_UNDERLINE_SINGLE;
        else if (uline == PANGO_UNDERLINE_SINGLE)
            uline = PANGO_UNDERLINE_DOUBLE;
    }
    // GTK adds the underline setting itself here, not the one just worked out.
    if (uline != PANGO_UNDERLINE_NONE) add_attr(list, pango_attr_underline_new(s.underline));
    if (s.rise_set) add_attr(list, pango_attr_rise_new(s.rise));
    pango_layout_set_attributes(layout, list);
    // The layout holds its own reference to the list.
    pango_attr_list_unref(list);
    pango_layout_set_ellipsize(layout, s.ellipsize_set ? s.ellipsize : PANGO_ELLIPSIZE_NONE);
    // No width limit yet: lay_out measures the natural size first and sets a width afterwards if
    // the text is to be ellipsized.
    pango_layout_set_width(layout, -1);
    pango_layout_set_wrap(layout, PANGO_WRAP_CHAR);
    if (s.align_set)
        pango_layout_set_alignment(layout, s.align);
    else
        pango_layout_set_alignment(layout, gtk_widget_get_direction(widget) == GTK_TEXT_DIR_RTL
                                               ? PANGO_ALIGN_RIGHT
                                               : PANGO_ALIGN_LEFT);
    return layout;
}

// Where GtkCellRendererText puts the layout in the cell, with the width it
// ellipsizes to.
Laid lay_out(GtkCellRenderer* cell, const Settings& s, GtkWidget* widget, const char* text,
             const GdkRectangle* area, GtkCellRendererState flags) {
    Laid laid;
    laid.layout.reset(make_layout(s, widget, text, flags));
    PangoLayout* layout = laid.layout.get();
    gint xpad = 0, ypad = 0;
    gtk_cell_renderer_get_padding(cell, &xpad, &ypad);
    gfloat xalign = 0, yalign = 0;
    gtk_cell_renderer_get_alignment(cell, &xalign, &yalign);
    PangoRectangle rect;
    pango_layout_get_pixel_extents(layout, nullptr, &rect);
    rect.height = MIN(rect.height, area->height - 2 * ypad);
    // Caps the text at the room between the paddings, so the offsets below don't turn negative for
    // long text. With a 100 px area and xpad 2, a 140 px text counts as 96 and x_offset becomes
    // xalign * (100 - 100) = 0; a 40 px text with xalign 0.5 starts at 0.5 * (100 - 44) = 28.
    rect.width = MIN(rect.width, area->width - 2 * xpad);
    bool ellipsizes = s.ellipsize_set && s.ellipsize != PANGO_ELLIPSIZE_NONE;
    gint x_offset = 0, y_offset = 0;
    if (gtk_widget_get_direction(widget) == GTK_TEXT_DIR_RTL)
        x_offset = static_cast<gint>((1.0 - xalign) * (area->width - (rect.width + 2 * xpad)));
    else
        x_offset = static_cast<gint>(xalign * static_cast<gfloat>(area->width - (rect.width + 2 * xpad)));
    if (ellipsizes) x_offset = MAX(x_offset, 0);
    y_offset = static_cast<gint>(yalign * static_cast<gfloat>(area->height - (rect.height + 2 * ypad)));
    y_offset = MAX(y_offset, 0);
    // Pango counts in units of 1/1024 pixel: with a 100 px area, no offset and xpad 2, the limit
    // is 96 px, or 98304 units.
    if (ellipsizes) pango_layout_set_width(layout, (area->width - x_offset - 2 * xpad) * PANGO_SCALE);
    // Measured again, since the width just set can shorten the text and shift it inside the
    // layout.
    pango_layout_get_pixel_extents(layout, nullptr, &rect);
    // Takes out the shift that alignment causes inside the layout. A 40 px text aligned right in
    // 96 px has rect.x 56, so with xpad 2 the layout is drawn at -54 and the text itself begins at
    // 2.
    laid.x = x_offset - rect.x + xpad;
    laid.y = y_offset + ypad;
    return laid;
}

// Appends the raw bytes, always the same number, so the key needs no separators between the
// numbers.
void append_int(std::string& key, int v) {
    key.append(reinterpret_cast<const char*>(&v), sizeof v);
}

void cached_render(GtkCellRenderer* cell, cairo_t* cr, GtkWidget* widget, const GdkRectangle* background,
                   const GdkRectangle* area, GtkCellRendererState flags) {
    Cache& c = *reinterpret_cast<OrswCachedText*>(cell)->cache;
    if (!c.settings_read) {
        read_settings(cell, c.settings);
        c.settings_read = true;
    }
    if (!c.settings.supported) {
        GTK_CELL_RENDERER_CLASS(orsw_cached_text_parent_class)
            ->render(cell, cr, widget, background, area, flags);
        return;
    }
    // The serial changes when the context does, for instance with another font or resolution;
    // layouts made before that would have stale measurements.
    PangoContext* context = gtk_widget_get_pango_context(widget);
    guint serial = pango_context_get_serial(context);
    if (context != c.context || serial != c.serial) {
        c.laid.clear();
        c.context = context;
        c.serial = serial;
    }
    gchar* text = nullptr;
    g_object_get(cell, "text", &text, nullptr);
    // A null text and an empty one share a key. The zero byte after it ends the text part, which
    // can't contain one itself.
    c.key.assign(text ? text : "");
    c.key.push_back('\0');
    // Size but not position, because lay_out uses nothing else of the area. Whatever else
    // make_layout or lay_out comes to depend on must join the key or make the cache forget.
    append_int(c.key, area->width);
    append_int(c.key, area->height);
    // Masked to the two flags make_layout looks at; others, such as focus, would store the same
    // layout twice.
    append_int(c.key, flags & (GTK_CELL_RENDERER_SELECTED | GTK_CELL_RENDERER_PRELIT));
    append_int(c.key, gtk_widget_get_direction(widget));
    auto found = c.laid.find(c.key);
    if (found == c.laid.end()) {
        // Empties the map instead of picking a victim: with 1000 entries stored, the next miss
        // leaves just the new one. It must come before the emplace, so that `found` points at a
        // live entry.
        if (c.laid.size() >= kMaxLayouts) c.laid.clear();
        found = c.laid.emplace(c.key, lay_out(cell, c.settings, widget, text, area, flags)).first;
    }
    g_free(text);
    cairo_save(cr);
    // Text that isn't ellipsized can be wider than the cell; the clip keeps it out of its
    // neighbours, and the restore lifts it again.
    gdk_cairo_rectangle(cr, area);
    cairo_clip(cr);
    // The style's text colour is applied here and is not part of the stored layout.
    gtk_render_layout(gtk_widget_get_style_context(widget), cr, area->x + found->second.x,
                      area->y + found->second.y, found->second.layout.get());
    cairo_restore(cr);
}

// Settings that a view sets per row without changing how text is laid out.
bool leaves_layouts(const char* name) {
    // "text" may change freely because it is in the key. A property outside this list that is set
    // per row, such as a colour, empties the cache with each notification.
    for (const char* kept : {"text", "is-expander", "is-expanded", "sensitive", "visible"})
        if (std::strcmp(name, kept) == 0) return true;
    return false;
}

// Any other change may change every layout.
void cached_notify(GObject* object, GParamSpec* pspec) {
    if (!leaves_layouts(pspec->name)) reinterpret_cast<OrswCachedText*>(object)->cache->forget();
    // GObject's own class leaves this handler null, so the parent may have none to call.
    if (G_OBJECT_CLASS(orsw_cached_text_parent_class)->notify)
        G_OBJECT_CLASS(orsw_cached_text_parent_class)->notify(object, pspec);
}

void cached_finalize(GObject* object) {
    delete reinterpret_cast<OrswCachedText*>(object)->cache;
    // Must be called last: the parent's finalize releases what the base types hold.
    G_OBJECT_CLASS(orsw_cached_text_parent_class)->finalize(object);
}

}  // namespace

static void orsw_cached_text_init(OrswCachedText* self) {
    // Runs before properties can be set on the instance, so cached_notify finds a Cache from the
    // first notification on.
    self->cache = new Cache;
}

static void orsw_cached_text_class_init(OrswCachedTextClass* klass) {
    GTK_CELL_RENDERER_CLASS(klass)->render = cached_render;
    G_OBJECT_CLASS(klass)->notify = cached_notify;
    G_OBJECT_CLASS(klass)->finalize = cached_finalize;
}

namespace cached_text_cell {

GtkCellRenderer* create() {
    // The new renderer has a floating reference, which the column or layout it is packed into
    // takes over.
    return GTK_CELL_RENDERER(g_object_new(orsw_cached_text_get_type(), nullptr));
}

}  // namespace cached_text_cell
