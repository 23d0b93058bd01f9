// Small helpers shared by the pages: markup escaping, the dimmed-text
// attributes, the application icon and a few label shapes.
#pragma once

#include <gtk/gtk.h>

#include <string>

// The text with GLib's markup escaping applied; the text unchanged when that fails.
std::string escape(const std::string& text);
// A new reference to the one shared attribute list that dims secondary text.
PangoAttrList* dim_text_attrs();
// The built-in icon, scaled to size x size for size >= 1, else as it is; null
// when it cannot be decoded. The caller owns the result.
GdkPixbuf* app_icon(int size);

namespace labels {
// A left-aligned label that wraps by word (and by character where a word is too
// long), at most max_chars wide.
GtkWidget* wrapping(const char* text, int max_chars);
}  // namespace labels
