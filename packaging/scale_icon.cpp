// Build-time helper: writes the application icon scaled to size x size pixels.
// Usage: scale_icon <input.png> <size> <output.png>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>

// Loads an image, scales it to a square of the given size and saves it as a PNG at compression
// level 9. The aspect ratio is not kept, so a 200 x 100 input at size 48 comes out as 48 x 48. The
// exit status is 2 for bad arguments and 1 when loading, scaling or saving fails.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <input.png> <size> <output.png>\n", argv[0]);
        return 2;
    }
    int size = std::atoi(argv[2]);
    if (size < 1) {
        std::fprintf(stderr, "bad size: %s\n", argv[2]);
        return 2;
    }
    GError* error = nullptr;
    GdkPixbuf* source = gdk_pixbuf_new_from_file(argv[1], &error);
    if (!source) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error->message);
        g_error_free(error);
        return 1;
    }
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(source, size, size, GDK_INTERP_HYPER);
    g_object_unref(source);
    if (!scaled) {
        std::fprintf(stderr, "out of memory\n");
        return 1;
    }
    gboolean saved = gdk_pixbuf_save(scaled, argv[3], "png", &error, "compression", "9", nullptr);
    g_object_unref(scaled);
    if (!saved) {
        std::fprintf(stderr, "%s: %s\n", argv[3], error->message);
        g_error_free(error);
        return 1;
    }
    return 0;
}
