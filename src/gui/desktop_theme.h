// Whether the desktop prefers a dark appearance, from the desktop portal's
// settings on the session bus with the toolkit's own settings as fallback.
#pragma once

#include <glib-object.h>

#include <functional>

namespace desktop_theme {

// True when the desktop prefers dark. Blocks for at most half a second.
bool prefers_dark();
// Calls on_change (on the main loop) whenever the portal reports a new colour
// scheme; a second call replaces the function. Nothing without a session bus.
void watch(std::function<void()> on_change);
// The toolkit's settings object (GtkSettings) that the fallback reads
// "gtk-application-prefer-dark-theme" and "gtk-theme-name" from. Without one the
// fallback says light.
void use_toolkit_settings(GObject* settings);

}  // namespace desktop_theme
