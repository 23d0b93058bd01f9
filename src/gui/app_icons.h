// The packages page's 16 px icons, kept for the run. A scan decodes the images
// of the names not seen yet on a worker thread; the icon theme is asked only on
// the ui thread, which turns names into files first.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/gobj.h"

namespace app_icons {

inline constexpr int kSize = 16;

struct Request {
    std::string name;  // icon name as the package gives it
    std::string file;  // the image to decode
};

struct Decoded {
    std::string name;
    GObj<GdkPixbuf> pixbuf;  // null when it could not be read
};

// Ui thread: the files behind the names that are not cached yet. A name
// beginning with "/" is a file itself; anything else is looked up in the icon
// theme. Names the theme serves without a file are left to `get`.
std::vector<Request> files_to_decode(const std::vector<std::string>& names);

// Any thread: decodes each file at kSize, stopping early when `cancel` is set.
std::vector<Decoded> decode(const std::vector<Request>& requests, const std::atomic<bool>* cancel);

// Ui thread: keeps the decoded images (moving them out of `decoded`).
void keep(std::vector<Decoded>& decoded);

// Ui thread: the image for a name, from the cache or loaded now; borrowed,
// null when there is none. The cache is emptied when the icon theme changes.
GdkPixbuf* get(const std::string& name);

// Ui thread: the image of a package row: its own icon, else the theme's generic one for a
// program or a package, else GTK's own document icon; borrowed.
GdkPixbuf* row_icon(const std::string& name, bool is_app);

}  // namespace app_icons
