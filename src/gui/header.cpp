/*
 * Draws the window's header: an animated aquarium with the product name, and three cards for disk,
 * cleanable space and packages. header_new() makes a drawing area, ties a Context to it as object
 * data and starts a timer that moves the fish and bubbles and redraws their rectangle. on_draw()
 * takes positions from header_geometry() and card contents from header_card(), which reads the
 * caller's HeaderStats afresh on each draw. After changing those stats the caller runs
 * header_refresh(). The fish and bubbles are process-wide, while layouts and layers belong to one
 * widget.
 */
#include "gui/header.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include "core/format.h"
#include "core/i18n.h"
#include "core/palette.h"
#include "gui/labels.h"
#include "gui/ui_thread.h"

namespace {

// 10 px of margin above and below the cards: 10 + 84 + 10 = 104.
constexpr int kHeight = 104;
constexpr double kTop = 10;
constexpr double kCardHeight = 84;
constexpr double kBottom = kTop + kCardHeight;
constexpr guint kTickMs = 40;
constexpr std::size_t kMaxLayouts = 48;
constexpr const char* kProduct = "OrchardSweeper";

// x and y are fractions of the aquarium's width and height, and vx is the fraction moved per tick,
// negative for leftwards. bob is a phase in radians that grows by bob_speed; size is a fraction of
// the card height.
struct Fish {
    double x, y, vx, bob, bob_speed, size, r, g, b;
};
// x, y and speed are fractions as for the fish, but radius is in pixels. A bubble rises, so its
// speed is taken off y.
struct Bubble {
    double x, y, radius, speed;
};

// The first fish covers the 0.88 between its turning points in 0.88 / 0.0016 = 550 ticks, or 22
// seconds at 40 ms each.
constexpr Fish kFishStart[] = {
    {0.2, 0.34, 0.0016, 0.0, 0.031, 0.115, 1.0, 0.72, 0.28},
    {0.7, 0.62, -0.0011, 2.1, 0.026, 0.09, 0.98, 0.85, 0.35},
    {0.45, 0.78, 0.0008, 4.2, 0.019, 0.072, 0.55, 0.85, 0.95},
};
constexpr Bubble kBubblesStart[] = {
    {0.12, 0.9, 3.2, 0.0075},  {0.28, 0.55, 2.3, 0.009},  {0.41, 0.2, 4.0, 0.006},
    {0.57, 0.75, 2.8, 0.0082}, {0.66, 0.35, 3.5, 0.0068}, {0.83, 0.62, 2.5, 0.0095},
    {0.92, 0.15, 3.0, 0.0072},
};

// Process-wide: the aquarium keeps moving across window rebuilds.
Fish g_fish[3] = {kFishStart[0], kFishStart[1], kFishStart[2]};
Bubble g_bubbles[7] = {kBubblesStart[0], kBubblesStart[1], kBubblesStart[2], kBubblesStart[3],
                       kBubblesStart[4], kBubblesStart[5], kBubblesStart[6]};
int g_ticks_moved = 0;

// Owned by the drawing area through its object data and deleted in on_destroy(). stats is borrowed
// and must outlive the widget; the surfaces and layouts are owned here.
struct Context {
    const HeaderStats* stats = nullptr;
    GdkPixbuf* icon = nullptr;
    cairo_surface_t* icon_surface = nullptr;  // the icon, converted once
    ui::Source timer;
    // Laid-out texts and the aquarium's still parts, kept between frames: the
    // animation redraws 25 times a second.
    std::map<std::string, PangoLayout*> layouts;
    cairo_surface_t* back = nullptr;   // card, water and weeds
    cairo_surface_t* front = nullptr;  // icon, plate and texts over the fish
    double layer_width = 0;

    // The layers go too, since the front one holds texts already drawn from these layouts.
    void forget_layouts() {
        for (auto& [key, layout] : layouts) g_object_unref(layout);
        layouts.clear();
        forget_layers();
    }
    void forget_layers() {
        if (back) cairo_surface_destroy(back);
        if (front) cairo_surface_destroy(front);
        back = front = nullptr;
    }
};

Context* context_of(GtkWidget* w) {
    return static_cast<Context*>(g_object_get_data(G_OBJECT(w), "orsw-header"));
}

void animate() {
    for (Fish& f : g_fish) {
        f.x += f.vx;
        // A fish past a turning point is put back on it and sent the other way: 0.9392 + 0.0016
        // gives 0.9408, which becomes 0.94, and the next tick leads to 0.9384.
        if (f.x < 0.06 || f.x > 0.94) {
            f.vx = -f.vx;
            f.x = std::clamp(f.x, 0.06, 0.94);
        }
        f.bob += f.bob_speed;
    }
    for (Bubble& b : g_bubbles) {
        double y = b.y - b.speed;
        // The jump from top to bottom happens out of sight: 0.06 of 84 px is about 5 px beyond the
        // edge, and the largest radius is 4. Each round shifts the bubble to the right, wrapping
        // near the edge: 0.92 + 0.037 = 0.957 becomes 0.057.
        if (y < -0.06) {
            b.y = 1.06;
            b.x += 0.037;
            if (b.x > 0.95) b.x -= 0.9;
        } else {
            b.y = y;
        }
    }
    ++g_ticks_moved;
}

// Only adds the outline to the path; the caller fills, strokes or clips it. The new sub-path keeps
// cairo from joining the current point to the first arc with a line.
void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// What the drawing helpers pass along. layer() copies it and swaps cr, so the same helpers draw on
// the window or on a layer.
struct Paint {
    cairo_t* cr;
    GtkWidget* widget;
    Context* ctx;
    GdkRGBA fg;
    bool dark;  // light foreground: a dark theme
};

Paint paint_of(GtkWidget* widget, cairo_t* cr, Context* ctx) {
    Paint p{cr, widget, ctx, {0, 0, 0, 1}, false};
    GtkStyleContext* style = gtk_widget_get_style_context(widget);
    gtk_style_context_get_color(style, gtk_style_context_get_state(style), &p.fg);
    // The theme is judged by its text colour: an average of the three channels above 0.5 means
    // light text, hence a dark background.
    p.dark = (p.fg.red + p.fg.green + p.fg.blue) / 3.0 > 0.5;
    return p;
}

void card_ground(const Paint& p, double x, double w) {
    rounded_rect(p.cr, x, kTop, w, kCardHeight, 8);
    double c = p.dark ? 1.0 : 0.0;
    cairo_set_source_rgba(p.cr, c, c, c, p.dark ? 0.06 : 0.035);
    // Keeps the path, so the border is stroked along the same outline.
    cairo_fill_preserve(p.cr);
    cairo_set_source_rgba(p.cr, c, c, c, p.dark ? 0.10 : 0.09);
    cairo_set_line_width(p.cr, 1);
    cairo_stroke(p.cr);
}

struct TextStyle {
    double points;
    bool bold;
    double max_width;  // 0: no limit
};

// Owned by the context's cache.
PangoLayout* text_layout(const Paint& p, const std::string& text, const TextStyle& s) {
    // Everything that shapes the layout is in the key; the colour is not, as it is set on the
    // cairo context when drawing. One layout therefore serves both the product name and its
    // shadow.
    std::string key =
        text + '\x1f' + std::to_string(s.points) + (s.bold ? "b" : "") + std::to_string(s.max_width);
    if (auto it = p.ctx->layouts.find(key); it != p.ctx->layouts.end()) return it->second;
    if (p.ctx->layouts.size() >= kMaxLayouts) p.ctx->forget_layouts();  // figures come and go
    PangoLayout* layout = gtk_widget_create_pango_layout(p.widget, text.c_str());
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, I18n::instance().ui_font_family());
    pango_font_description_set_size(font, static_cast<int>(s.points * PANGO_SCALE));
    if (s.bold) pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    // Pango shortens a text only when it has a width to fit, so a style with no limit gets neither
    // setting.
    if (s.max_width > 0) {
        pango_layout_set_width(layout, static_cast<int>(s.max_width * PANGO_SCALE));
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
        if (gtk_widget_get_direction(p.widget) == GTK_TEXT_DIR_RTL) {
            // Figures read left to right too, but stand at the right edge of a mirrored card.
            pango_layout_set_auto_dir(layout, FALSE);
            pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT);
        }
    }
    p.ctx->layouts.emplace(std::move(key), layout);
    return layout;
}

void draw_text(const Paint& p, const std::string& text, double x, double y, const TextStyle& s, double r,
               double g, double b, double alpha) {
    PangoLayout* layout = text_layout(p, text, s);
    cairo_set_source_rgba(p.cr, r, g, b, alpha);
    cairo_move_to(p.cr, x, y);
    pango_cairo_show_layout(p.cr, layout);
}

void draw_fg_text(const Paint& p, const std::string& text, double x, double y, const TextStyle& s,
                  double alpha) {
    draw_text(p, text, x, y, s, p.fg.red, p.fg.green, p.fg.blue, alpha);
}

void draw_weeds(cairo_t* cr, double a) {
    cairo_set_line_width(cr, 3);
    cairo_set_source_rgba(cr, 0.2, 0.62, 0.45, 0.3);
    for (int i = 0; i < 7; ++i) {
        double x = 10 + a * (0.05 + 0.145 * i);
        // Three heights in turn, as (7 * i) % 3 runs 0, 1, 2: 0.2, 0.3 and 0.4 of 84 px, so 16.8,
        // 25.2 and 33.6.
        double h = kCardHeight * (0.2 + 0.1 * ((7 * i) % 3));
        cairo_move_to(cr, x, kBottom);
        cairo_curve_to(cr, x - 6, kBottom - 0.5 * h, x + 7, kBottom - 0.75 * h, x + 2, kBottom - h);
    }
    cairo_stroke(cr);  // one path: one request to the display
}

void draw_fish(cairo_t* cr, double a, const Fish& f) {
    double s = kCardHeight * f.size;
    cairo_save(cr);
    // The fish sways by 0.035 of the card height, about 3 px either way, around its own y.
    cairo_translate(cr, 10 + a * f.x, kTop + kCardHeight * f.y + kCardHeight * 0.035 * std::sin(f.bob));
    // The shape below faces right; for a fish swimming left the axis is mirrored, which turns tail
    // and eye together.
    if (f.vx < 0) cairo_scale(cr, -1, 1);
    cairo_save(cr);
    // The unit circle is stretched into the body inside its own save and restore, so the tail and
    // eye that follow are drawn in unstretched units of s.
    cairo_scale(cr, 1.45 * s, s);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(cr);
    cairo_set_source_rgba(cr, f.r, f.g, f.b, 0.88);
    cairo_fill(cr);
    // The tail starts at 1.35 s, inside the body's end at 1.45 s, so no gap shows between them.
    cairo_move_to(cr, -1.35 * s, 0);
    cairo_line_to(cr, -2.25 * s, -0.85 * s);
    cairo_line_to(cr, -2.25 * s, 0.85 * s);
    cairo_close_path(cr);
    cairo_set_source_rgba(cr, f.r, f.g, f.b, 0.72);
    cairo_fill(cr);
    cairo_arc(cr, 0.72 * s, -0.22 * s, 0.2 * s, 0, 2 * M_PI);
    cairo_set_source_rgba(cr, 0.1, 0.12, 0.16, 0.9);
    cairo_fill(cr);
    cairo_restore(cr);
}

void draw_bubbles(cairo_t* cr, double a) {
    cairo_set_line_width(cr, 1);
    for (const Bubble& b : g_bubbles) {
        // Starts each circle apart; without it a line would join one bubble to the next.
        cairo_new_sub_path(cr);
        cairo_arc(cr, 10 + a * b.x, kTop + kCardHeight * b.y, b.radius, 0, 2 * M_PI);
    }
    cairo_set_source_rgba(cr, 1, 1, 1, 0.42);
    cairo_fill_preserve(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.62);
    cairo_stroke(cr);
}

void draw_title(const Paint& p, const Context& ctx, double a) {
    cairo_t* cr = p.cr;
    double icon_w = ctx.icon ? gdk_pixbuf_get_width(ctx.icon) : 0;
    if (ctx.icon_surface) {
        // The icon's width also stands for its height when centring: at 56 px the top is 10 + (84
        // - 56) / 2 = 24.
        cairo_set_source_surface(cr, ctx.icon_surface, 20, kTop + (kCardHeight - icon_w) / 2);
        cairo_paint(cr);
    }
    double t = ctx.icon ? 20 + icon_w + 10 : 20;
    // The plate runs from 7 px left of the text to a + 5, which is 5 px short of the aquarium's
    // right edge at a + 10. With a 56 px icon and a = 240, t is 86 and the plate spans 79 to 245.
    rounded_rect(cr, t - 7, 26, a - t + 12, 50, 7);
    if (p.dark)
        cairo_set_source_rgba(cr, 0.08, 0.10, 0.14, 0.55);
    else
        cairo_set_source_rgba(cr, 1, 1, 1, 0.55);
    cairo_fill(cr);

    const TextStyle name_style{14, true, 0};
    // A shadow, 1 px right of and below the coloured name, so it has to be drawn first.
    draw_text(p, kProduct, t + 1, 31, name_style, 0, 0, 0, 0.55);
    PangoLayout* layout = text_layout(p, kProduct, name_style);
    int text_w = 0;
    pango_layout_get_pixel_size(layout, &text_w, nullptr);
    // The gradient spans the measured text, so its colours fit the name at any font width; the
    // minimum of 1 keeps its two ends apart.
    cairo_pattern_t* grad = cairo_pattern_create_linear(t, 0, t + std::max(text_w, 1), 0);
    cairo_pattern_add_color_stop_rgb(grad, 0, 0.30, 0.82, 0.88);
    cairo_pattern_add_color_stop_rgb(grad, 0.45, 0.12, 0.53, 0.90);
    cairo_pattern_add_color_stop_rgb(grad, 1, 0.36, 0.42, 0.75);
    cairo_set_source(cr, grad);
    cairo_move_to(cr, t, 30);
    pango_cairo_show_layout(cr, layout);
    cairo_pattern_destroy(grad);

    draw_fg_text(p, tr("header.by"), t, 56, {9, false, a - t}, palette::kPlateTextAlpha);
}

void draw_water(const Paint& p, double a) {
    cairo_t* cr = p.cr;
    rounded_rect(cr, 10, kTop, a, kCardHeight, 8);
    // Holds weeds and water within the rounded corners. The clip is not undone here, so this needs
    // a cairo context that is dropped afterwards, as layer() gives it.
    cairo_clip(cr);
    card_ground(p, 10, a);
    cairo_pattern_t* water = cairo_pattern_create_linear(0, kTop, 0, kBottom);
    cairo_pattern_add_color_stop_rgba(water, 0, 0.35, 0.68, 0.92, 0.20);
    cairo_pattern_add_color_stop_rgba(water, 1, 0.09, 0.28, 0.55, 0.26);
    rounded_rect(cr, 10, kTop, a, kCardHeight, 8);
    cairo_set_source(cr, water);
    cairo_fill(cr);
    cairo_pattern_destroy(water);
    draw_weeds(cr, a);
}

// A layer over the aquarium's rectangle (1 px around it), on the display's side.
cairo_surface_t* layer(const Paint& p, double a, const std::function<void(const Paint&)>& draw) {
    cairo_surface_t* s =
        cairo_surface_create_similar(cairo_get_target(p.cr), CAIRO_CONTENT_COLOR_ALPHA,
                                     static_cast<int>(std::ceil(a)) + 2, static_cast<int>(kCardHeight) + 2);
    cairo_t* cr = cairo_create(s);
    // Callers draw in the header's own coordinates; this moves (9, 9) to the surface's corner, and
    // draw_aquarium() paints the surface back at that point. The offset and the 2 px of extra size
    // must stay in step. The returned surface belongs to the caller.
    cairo_translate(cr, -(10 - 1), -(kTop - 1));
    Paint on = p;
    on.cr = cr;
    draw(on);
    cairo_destroy(cr);
    return s;
}

// The still parts are drawn again only when the back layer is gone or the width has changed;
// otherwise a frame paints two surfaces with the fish and bubbles between them. That order keeps
// the name readable over the fish.
void draw_aquarium(const Paint& p, Context& ctx, double a) {
    if (!ctx.back || ctx.layer_width != a) {
        ctx.forget_layers();
        ctx.layer_width = a;
        ctx.back = layer(p, a, [a](const Paint& on) { draw_water(on, a); });
        ctx.front = layer(p, a, [&ctx, a](const Paint& on) { draw_title(on, ctx, a); });
    }
    cairo_t* cr = p.cr;
    cairo_set_source_surface(cr, ctx.back, 10 - 1, kTop - 1);
    cairo_paint(cr);
    cairo_save(cr);
    rounded_rect(cr, 10, kTop, a, kCardHeight, 8);
    cairo_clip(cr);
    for (const Fish& f : g_fish) draw_fish(cr, a, f);
    draw_bubbles(cr, a);
    cairo_restore(cr);
    cairo_set_source_surface(cr, ctx.front, 10 - 1, kTop - 1);
    cairo_paint(cr);
}

void draw_meter_card(const Paint& p, double x, double width, const HeaderCard& card, bool rtl) {
    cairo_t* cr = p.cr;
    double left = x + 10;
    double inner = width - 20;
    card_ground(p, x, width);
    draw_fg_text(p, card.caption, left, 18, {9, true, inner}, palette::kCardTextAlpha);
    // Without a value there is just the caption and the "unknown" text; the other fields of the
    // card are not read.
    if (!card.have_value) {
        draw_fg_text(p, tr("header.unknown"), left, 44, {13, false, inner}, palette::kCardTextAlpha);
        return;
    }
    palette::Rgb c = palette::ink(card.accent, p.dark);
    draw_text(p, card.big, left, 36, {17, true, inner}, c.r, c.g, c.b, 1.0);
    // A negative fraction means no bar.
    if (card.fraction >= 0) {
        rounded_rect(cr, left, 66, inner, 7, 3.5);
        cairo_set_source_rgba(cr, p.fg.red, p.fg.green, p.fg.blue, 0.12);
        cairo_fill(cr);
        // At least 2 px, so a share near zero still shows; a fraction above 1 fills the bar and no
        // more. In right-to-left text the bar grows from the right: 0.25 of 200 px starts 150 px
        // in.
        double filled = std::max(2.0, inner * std::clamp(card.fraction, 0.0, 1.0));
        rounded_rect(cr, rtl ? left + inner - filled : left, 66, filled, 7, 3.5);
        cairo_set_source_rgba(cr, c.r, c.g, c.b, 0.95);
        cairo_fill(cr);
    }
    if (!card.sub.empty()) draw_fg_text(p, card.sub, left, 75, {9, false, inner}, palette::kCardTextAlpha);
}

gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer) {
    Context* ctx = context_of(widget);
    if (!ctx || !ctx->stats) return FALSE;
    Paint p = paint_of(widget, cr, ctx);
    bool rtl = gtk_widget_get_direction(widget) == GTK_TEXT_DIR_RTL;
    HeaderGeometry g = header_geometry(gtk_widget_get_allocated_width(widget), rtl);
    // The animation's redraws cover the aquarium only; the cards are left alone then.
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    auto visible = [&](double x, double w) { return x < x2 && x + w > x1; };
    if (visible(g.aquarium_x, g.aquarium_width)) {
        cairo_save(cr);
        // The aquarium's code takes x = 10 as its left edge, so the whole drawing is shifted to
        // where the geometry puts it.
        cairo_translate(cr, g.aquarium_x - 10, 0);
        draw_aquarium(p, *ctx, g.aquarium_width);
        cairo_restore(cr);
    }
    for (int i = 0; i < 3; ++i) {
        if (!visible(g.card_x[i], g.card_width)) continue;
        // The index serves both as position and as HeaderCardKind, so the enum's values must
        // follow the order of card_x.
        draw_meter_card(p, g.card_x[i], g.card_width,
                        header_card(*ctx->stats, static_cast<HeaderCardKind>(i)), rtl);
    }
    return FALSE;
}

gboolean on_tick(gpointer data) {
    auto* widget = static_cast<GtkWidget*>(data);
    if (!GTK_IS_WIDGET(widget)) return G_SOURCE_REMOVE;
    // A hidden header keeps its timer but neither moves nor redraws, so the animation picks up
    // where it stopped. The setting below is read on each tick, so switching animations on or off
    // takes effect at once.
    if (!gtk_widget_is_drawable(widget)) return G_SOURCE_CONTINUE;
    gboolean animations = TRUE;
    g_object_get(gtk_widget_get_settings(widget), "gtk-enable-animations", &animations, nullptr);
    if (!animations) return G_SOURCE_CONTINUE;
    animate();
    HeaderGeometry g = header_geometry(gtk_widget_get_allocated_width(widget),
                                       gtk_widget_get_direction(widget) == GTK_TEXT_DIR_RTL);
    gtk_widget_queue_draw_area(widget, static_cast<int>(std::floor(g.aquarium_x)), static_cast<int>(kTop),
                               static_cast<int>(std::ceil(g.aquarium_width)), static_cast<int>(kCardHeight));
    return G_SOURCE_CONTINUE;
}

// The timer's callback holds a bare pointer to the widget, so it is stopped before anything is
// freed. Clearing the object data makes a second "destroy" or a late draw find no context and
// return.
void on_destroy(GtkWidget* widget, gpointer) {
    Context* ctx = context_of(widget);
    if (!ctx) return;
    ctx->timer.reset();
    if (ctx->icon_surface) cairo_surface_destroy(ctx->icon_surface);
    if (ctx->icon) g_object_unref(ctx->icon);
    ctx->forget_layouts();
    g_object_set_data(G_OBJECT(widget), "orsw-header", nullptr);
    delete ctx;
}

HeaderCard disk_card(const HeaderStats& s) {
    HeaderCard c;
    c.caption = tr("header.disk");
    c.have_value = s.disk_total >= 1;
    if (!c.have_value) return c;
    c.big = fmt::bytes_short(s.disk_free);
    c.sub = trf("header.disk_sub", fmt::bytes_short(s.disk_total).c_str());
    // Used share, with the thresholds exclusive: of 500 in total, 30 free gives 0.94 (Alert), 75
    // free gives 0.85 (Warn) and 200 free gives 0.6 (Ok).
    c.fraction = static_cast<double>(s.disk_total - s.disk_free) / static_cast<double>(s.disk_total);
    c.accent = c.fraction > 0.92  ? palette::Ink::Alert
               : c.fraction > 0.8 ? palette::Ink::Warn
                                  : palette::Ink::Ok;
    return c;
}

HeaderCard cleanable_card(const HeaderStats& s) {
    HeaderCard c;
    c.caption = tr("header.cleanable");
    c.have_value = s.scan_done;
    if (!c.have_value) return c;
    c.big = fmt::bytes_short(s.cleanable);
    c.sub = trf_n("header.cleanable_sub_one", "header.cleanable_sub", s.categories, s.categories);
    if (s.disk_free >= 1)
        c.fraction = static_cast<double>(s.cleanable) / static_cast<double>(s.disk_free + s.cleanable);
    c.accent = palette::Ink::Blue;
    return c;
}

// What the cards show, for screen readers: one card a line, in the cards' own texts.
void describe(GtkWidget* area) {
    const auto* ctx = static_cast<const Context*>(g_object_get_data(G_OBJECT(area), "orsw-header"));
    if (!ctx || !ctx->stats) return;
    std::string text;
    for (auto kind : {HeaderCardKind::Disk, HeaderCardKind::Cleanable, HeaderCardKind::Packages}) {
        HeaderCard card = header_card(*ctx->stats, kind);
        if (!text.empty()) text += "\n";
        text += card.caption + "  \xC2\xB7  ";
        text += card.have_value ? card.big + (card.sub.empty() ? "" : "  \xC2\xB7  " + card.sub)
                                : std::string(tr("header.unknown"));
    }
    AtkObject* acc = gtk_widget_get_accessible(area);
    // Set only when the text differs, so a refresh that changes nothing does not announce the
    // description again.
    if (g_strcmp0(atk_object_get_description(acc), text.c_str()) != 0)
        atk_object_set_description(acc, text.c_str());
}

HeaderCard packages_card(const HeaderStats& s) {
    HeaderCard c;
    c.caption = tr("header.packages");
    c.have_value = s.packages_done && s.packages_readable;
    if (!c.have_value) return c;
    c.big = fmt::count(s.packages);
    // A negative count stands for no usage data: the card then says so and its fraction is left
    // unset.
    if (s.unused < 0) {
        c.sub = tr("header.no_usage");
    } else {
        c.sub = trf_n("header.packages_sub_one", "header.packages_sub", s.unused, s.unused);
        if (s.packages >= 1) c.fraction = static_cast<double>(s.unused) / static_cast<double>(s.packages);
    }
    c.accent = palette::Ink::Warn;
    return c;
}

}  // namespace

// Splits the width into the aquarium and three equal cards, with 10 px at the sides and 8 px
// between. At 1000 px, usable is 980, the aquarium 274.4 and a card (980 - 274.4 - 24) / 3 =
// 227.2; the cards start at 292.4, 527.6 and 762.8, and the last ends at 990.
HeaderGeometry header_geometry(int width, bool rtl) {
    HeaderGeometry g;
    double usable = width - 20.0;
    g.aquarium_width = std::clamp(0.28 * usable, 240.0, 300.0);
    double a = g.aquarium_width;
    g.card_width = (usable - a - 24) / 3;
    g.card_x[0] = a + 18;
    g.card_x[1] = a + 26 + g.card_width;
    g.card_x[2] = a + 34 + 2 * g.card_width;
    if (rtl) {
        g.aquarium_x = width - 10 - a;
        // Mirrors each card about the middle: the one at 292.4 moves to 1000 - 292.4 - 227.2 =
        // 480.4, so the first card stays next to the aquarium.
        for (double& x : g.card_x) x = width - x - g.card_width;
    }
    return g;
}

HeaderCard header_card(const HeaderStats& stats, HeaderCardKind kind) {
    switch (kind) {
        case HeaderCardKind::Disk:
            return disk_card(stats);
        case HeaderCardKind::Cleanable:
            return cleanable_card(stats);
        case HeaderCardKind::Packages:
            return packages_card(stats);
    }
    return {};
}

// Keeps the stats pointer rather than a copy, so the caller's object must stay in place for the
// widget's life. The widget frees everything else itself when destroyed.
GtkWidget* header_new(const HeaderStats* stats) {
    GtkWidget* area = gtk_drawing_area_new();
    gtk_widget_set_size_request(area, -1, kHeight);
    auto* ctx = new Context();
    ctx->stats = stats;
    ctx->icon = app_icon(56);
    if (ctx->icon) ctx->icon_surface = gdk_cairo_surface_create_from_pixbuf(ctx->icon, 1, nullptr);
    g_object_set_data(G_OBJECT(area), "orsw-header", ctx);
    g_signal_connect(area, "draw", G_CALLBACK(on_draw), nullptr);
    g_signal_connect(area, "destroy", G_CALLBACK(on_destroy), nullptr);
    // Fonts, colours or text direction changed: lay the texts out again.
    for (const char* signal : {"style-updated", "direction-changed", "screen-changed"})
        g_signal_connect(area, signal, G_CALLBACK(+[](GtkWidget* w, gpointer) {
                             if (Context* c = context_of(w)) c->forget_layouts();
                         }),
                         nullptr);
    ctx->timer = ui::timeout(kTickMs, [area] { return on_tick(area) == G_SOURCE_CONTINUE; });
    atk_object_set_name(gtk_widget_get_accessible(area), "OrchardSweeper");
    describe(area);
    return area;
}

// To be called after the stats change: the timer redraws just the aquarium, so the cards and the
// screen reader's text would otherwise stay old.
void header_refresh(GtkWidget* header) {
    if (!header) return;
    describe(header);
    gtk_widget_queue_draw(header);
}

void header_read_disk(const std::string& path, HeaderStats& stats) {
    struct statvfs vfs {};
    // On failure the stats keep their earlier figures.
    if (statvfs(path.c_str(), &vfs) != 0) return;
    // Block counts are in units of f_frsize, with f_bsize used where that is 0: 1,000,000 blocks
    // of 4096 make 4,096,000,000 bytes.
    auto fragment = static_cast<std::int64_t>(vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize);
    stats.disk_total = static_cast<std::int64_t>(vfs.f_blocks) * fragment;
    // f_bavail is what ordinary users may fill, so blocks reserved for root count as used on the
    // disk card.
    stats.disk_free = static_cast<std::int64_t>(vfs.f_bavail) * fragment;
}

#ifdef ORCHARD_TEST_HOOKS
namespace header_testing {
void animate_step() {
    animate();
}
FishState fish(int index) {
    return {g_fish[index].x, g_fish[index].vx};
}
double bubble_y(int index) {
    return g_bubbles[index].y;
}
// Puts the shared animation back to its start, since positions otherwise carry over from one
// header to the next.
void reset_animation() {
    std::copy(std::begin(kFishStart), std::end(kFishStart), g_fish);
    std::copy(std::begin(kBubblesStart), std::end(kBubblesStart), g_bubbles);
    g_ticks_moved = 0;
}
int ticks_moved() {
    return g_ticks_moved;
}
}  // namespace header_testing
#endif
