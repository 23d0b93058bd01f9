// The caching text cell against GtkCellRendererText: the same pixels for every
// setting the window uses (and a few it does not), drawn fresh and from what it
// kept, after a setting changes, in both text directions and row states.
#include "gui/cached_text_cell.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/gobj.h"
#include "display_fixture.h"

namespace {

// Registering from a namespace-scope initializer puts the environment in place before the tests
// start, so its set-up runs ahead of the first one. GoogleTest takes ownership of the object, so
// nothing here may delete it.
[[maybe_unused]] auto* const kDisplay =
    ::testing::AddGlobalTestEnvironment(new gui_testing::DisplayEnvironment);

using CellSetup = std::function<void(GtkCellRenderer*)>;

// Both cells are drawn against one shown tree view, so they read the same style, font and
// direction from it, and any difference in pixels comes from the cells themselves. Neither is
// packed into a column; draw() calls them directly.
class CachedTextCell : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_DISPLAY();
        m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        m_view = gtk_tree_view_new();
        gtk_container_add(GTK_CONTAINER(m_window), m_view);
        gtk_widget_show_all(m_window);
        // New cell renderers come with a floating reference. Sinking it gives the fixture a full
        // reference of its own to hold.
        m_stock.reset(g_object_ref_sink(gtk_cell_renderer_text_new()));
        m_cached.reset(g_object_ref_sink(cached_text_cell::create()));
    }
    void TearDown() override {
        // TearDown also runs when SetUp ended early, and then the window is still null. Destroying
        // the window takes the view inside it along.
        if (m_window) gtk_widget_destroy(m_window);
    }

    // The cell drawn on grey into an image a little larger than its area.
    std::vector<unsigned char> draw(GtkCellRenderer* cell, const std::string& text, int width, int height,
                                    GtkCellRendererState flags) {
        g_object_set(cell, "text", text.c_str(), nullptr);
        // The area sits at (10, 5), which leaves a margin of 10 pixels at each side and 5 above
        // and below. A 200 by 24 cell gets a 220 by 34 image, so drawing that spills out of the
        // cell is compared too.
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width + 20, height + 10);
        cairo_t* cr = cairo_create(surface);
        cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
        cairo_paint(cr);
        GdkRectangle area{10, 5, width, height};
        gtk_cell_renderer_render(cell, cr, m_view, &area, &area, flags);
        cairo_destroy(cr);
        // Cairo must finish pending drawing before the pixel memory is read directly.
        cairo_surface_flush(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        // The pixels belong to the surface, so they are copied before it is destroyed.
        std::vector<unsigned char> pixels(
            data, data + static_cast<std::size_t>(cairo_image_surface_get_stride(surface)) * (height + 10));
        cairo_surface_destroy(surface);
        return pixels;
    }

    GtkWidget* m_window = nullptr;
    GtkWidget* m_view = nullptr;
    GObj<GtkCellRenderer> m_stock, m_cached;
};

// Tells whether anything was drawn over draw()'s background. Half grey is stored as 0x7f or 0x80
// depending on rounding, and the opaque alpha byte is 0xff. A fully white pixel therefore counts
// as background, and white text is noticed by its blended edges.
bool inked(const std::vector<unsigned char>& pixels) {
    for (unsigned char b : pixels)
        if (b != 0x80 && b != 0x7f && b != 0xff) return true;
    return false;
}

TEST_F(CachedTextCell, DrawsWhatGtksTextCellDraws) {
    struct Case {
        const char* what;
        std::string text;
        int width, height;
        CellSetup setup;
    };
    // The setup lambda captures this pointer without a reference of its own, so the list has to
    // live until the loops are done. An alpha of 40000 out of 65535 is about 61% opaque.
    PangoAttrList* dim = pango_attr_list_new();
    pango_attr_list_insert(dim, pango_attr_foreground_alpha_new(40000));
    const std::string arabic =
        "\xd9\x85\xd9\x83\xd8\xaa\xd8\xa8\xd8\xa9 \xd9\x84\xd9\x84\xd8\xb1\xd8\xb3\xd9\x85";
    const std::vector<Case> cases = {
        {"plain", "Firefox ESR", 200, 24, [](GtkCellRenderer*) {}},
        {"ellipsized", "a library of some sort with a long description", 120, 24,
         [](GtkCellRenderer* c) { g_object_set(c, "ellipsize", PANGO_ELLIPSIZE_END, nullptr); }},
        {"smaller, dimmed and ellipsized", "Terminal emulator number 7 with many words", 150, 24,
         [dim](GtkCellRenderer* c) {
             // The arguments are variadic and get no conversion to the property's type: "scale"
             // needs a floating-point literal, since a plain 1 would be passed as an int and
             // misread.
             g_object_set(c, "ellipsize", PANGO_ELLIPSIZE_END, "scale", 0.85, "attributes", dim, nullptr);
         }},
        {"right-aligned", "12.3 MB", 80, 24,
         [](GtkCellRenderer* c) { g_object_set(c, "xalign", 1.0f, nullptr); }},
        {"padded with a fixed width", "package-name", 240, 28,
         [](GtkCellRenderer* c) {
             g_object_set(c, "ellipsize", PANGO_ELLIPSIZE_END, "width", 240, "ypad", 2, "xpad", 3, nullptr);
         }},
        {"wider than the cell, not ellipsized", "a text far wider than the narrow cell it is in", 60, 24,
         [](GtkCellRenderer*) {}},
        {"markup characters as text", "<b>&amp; not bold</b>", 200, 24, [](GtkCellRenderer*) {}},
        {"empty", "", 100, 24, [](GtkCellRenderer*) {}},
        {"right-to-left text", arabic, 70, 24,
         [](GtkCellRenderer* c) { g_object_set(c, "ellipsize", PANGO_ELLIPSIZE_START, nullptr); }},
        {"coloured, underlined, raised", "3 years ago", 120, 30,
         [](GtkCellRenderer* c) {
             GdkRGBA red{0.8, 0.1, 0.1, 1};
             // The rise is in Pango units, 1024 to a device unit, so 2048 lifts the text by two.
             g_object_set(c, "foreground-rgba", &red, "underline", PANGO_UNDERLINE_SINGLE, "rise", 2048,
                          "strikethrough", TRUE, "yalign", 0.0f, nullptr);
         }},
    };
    for (GtkTextDirection direction : {GTK_TEXT_DIR_LTR, GTK_TEXT_DIR_RTL}) {
        gtk_widget_set_direction(m_view, direction);
        for (const Case& c : cases) {
            for (GtkCellRendererState flags :
                 {GtkCellRendererState(0), GTK_CELL_RENDERER_SELECTED, GTK_CELL_RENDERER_PRELIT}) {
                SCOPED_TRACE(std::string(c.what) + (direction == GTK_TEXT_DIR_RTL ? ", right to left" : "") +
                             ", flags " + std::to_string(flags));
                // New cells for each combination keep settings from the one before, such as the
                // 1.3 scale set at the end of this loop, from leaking in, and make the first draw
                // start with nothing kept.
                m_stock.reset(g_object_ref_sink(gtk_cell_renderer_text_new()));
                m_cached.reset(g_object_ref_sink(cached_text_cell::create()));
                c.setup(m_stock.get());
                c.setup(m_cached.get());
                auto expected = draw(m_stock.get(), c.text, c.width, c.height, flags);
                // Guards against two blank images passing as equal: every text except the empty
                // one must leave a mark.
                EXPECT_EQ(inked(expected), !c.text.empty());
                // Comparing inside EXPECT_TRUE keeps a failure from printing thousands of bytes.
                EXPECT_TRUE(draw(m_cached.get(), c.text, c.width, c.height, flags) == expected)
                    << "laid out anew";
                // Another text at the same size and flags comes in between, so the next draw has
                // to return to the first text instead of repeating the latest one. This image is
                // not checked.
                draw(m_cached.get(), "something else between", c.width, c.height, flags);
                EXPECT_TRUE(draw(m_cached.get(), c.text, c.width, c.height, flags) == expected) << "kept";
                // A changed setting lays out again.
                for (GtkCellRenderer* cell : {m_stock.get(), m_cached.get()})
                    g_object_set(cell, "scale", 1.3, "xalign", 0.5f, nullptr);
                EXPECT_TRUE(draw(m_cached.get(), c.text, c.width, c.height, flags) ==
                            draw(m_stock.get(), c.text, c.width, c.height, flags))
                    << "after a change of settings";
            }
        }
    }
    pango_attr_list_unref(dim);
}

// A view turns rows insensitive (and marks expanders) per row; what was kept
// for a sensitive row is drawn in the insensitive row's colour.
TEST_F(CachedTextCell, PerRowStatesReuseWhatWasKept) {
    for (GtkCellRenderer* cell : {m_stock.get(), m_cached.get()})
        g_object_set(cell, "ellipsize", PANGO_ELLIPSIZE_MIDDLE, "scale", 0.85, nullptr);
    const std::string text = "/home/user/.cache/thumbnails/normal/some-long-file-name.png";
    EXPECT_TRUE(draw(m_cached.get(), text, 150, 24, GtkCellRendererState(0)) ==
                draw(m_stock.get(), text, 150, 24, GtkCellRendererState(0)));
    // Only the row state changes here, after a sensitive draw of the same text, width and
    // settings.
    for (GtkCellRenderer* cell : {m_stock.get(), m_cached.get()})
        g_object_set(cell, "sensitive", FALSE, "is-expander", TRUE, nullptr);
    auto insensitive = draw(m_stock.get(), text, 150, 24, GtkCellRendererState(0));
    EXPECT_TRUE(draw(m_cached.get(), text, 150, 24, GtkCellRendererState(0)) == insensitive);
    // The cell is still insensitive, and selecting it must change the pixels. This shows that the
    // comparison can tell row states apart.
    EXPECT_FALSE(insensitive == draw(m_stock.get(), text, 150, 24, GTK_CELL_RENDERER_SELECTED));
}

// Editing, wrapping and a cell background are GtkCellRendererText's own drawing.
TEST_F(CachedTextCell, LeavesWrappingEditingAndBackgroundsToGtk) {
    // Captured by reference below, so it must outlive the setups.
    GdkRGBA yellow{1, 1, 0.5, 1};
    const std::vector<CellSetup> setups = {
        [](GtkCellRenderer* c) { g_object_set(c, "wrap-width", 50, nullptr); },
        [](GtkCellRenderer* c) {
            g_object_set(c, "editable", TRUE, "placeholder-text", "type here", nullptr);
        },
        [&yellow](GtkCellRenderer* c) { g_object_set(c, "cell-background-rgba", &yellow, nullptr); },
    };
    for (std::size_t i = 0; i < setups.size(); ++i) {
        // The index names the failing setup: 0 wraps, 1 is editable, 2 has a background.
        SCOPED_TRACE(i);
        m_stock.reset(g_object_ref_sink(gtk_cell_renderer_text_new()));
        m_cached.reset(g_object_ref_sink(cached_text_cell::create()));
        setups[i](m_stock.get());
        setups[i](m_cached.get());
        // The empty text matters most for the editable setup, where the placeholder is drawn in
        // its place.
        for (const char* text : {"words that wrap in a narrow cell", ""})
            EXPECT_TRUE(draw(m_cached.get(), text, 120, 60, GtkCellRendererState(0)) ==
                        draw(m_stock.get(), text, 120, 60, GtkCellRendererState(0)))
                << text;
    }
}

}  // namespace
