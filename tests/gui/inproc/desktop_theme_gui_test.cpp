// The toolkit fallback of the dark preference, with no session bus to ask.
#include "gui/desktop_theme.h"

#include <gtest/gtest.h>

#include "display_fixture.h"

namespace {

// Checks how the dark preference follows from GTK's settings object: light when none is
// registered, then theme names and the prefer-dark flag, both written to the default settings
// before each question.
[[maybe_unused]] auto* const kDisplay =
    ::testing::AddGlobalTestEnvironment(new gui_testing::DisplayEnvironment);

TEST(DesktopThemeFallback, ToolkitThemeNameAndPreference) {
    REQUIRE_DISPLAY();
    GtkSettings* settings = gtk_settings_get_default();
    desktop_theme::use_toolkit_settings(nullptr);
    EXPECT_FALSE(desktop_theme::prefers_dark()) << "without toolkit settings the answer is light";

    desktop_theme::use_toolkit_settings(G_OBJECT(settings));
    struct Case {
        const char* theme;
        bool prefer_dark;
        bool dark;
    };
    // The name counts in any letter case and position, as "Yaru-DARK-blue" shows; the last row has
    // a plain name, so the flag alone must turn it dark.
    const Case cases[] = {
        {"Adwaita", false, false},
        {"Adwaita-dark", false, true},
        {"Yaru-DARK-blue", false, true},
        {"Adwaita", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.theme);
        g_object_set(settings, "gtk-theme-name", c.theme, "gtk-application-prefer-dark-theme", c.prefer_dark,
                     nullptr);
        EXPECT_EQ(desktop_theme::prefers_dark(), c.dark);
    }
    desktop_theme::watch([] { ADD_FAILURE() << "no bus, so nothing to watch"; });
}

}  // namespace
