// Owners for reference-counted and freed GLib objects.
#pragma once

#include <gio/gio.h>
#include <glib-object.h>
#include <glib.h>

#include <memory>

// Drops one reference, the one the owner holds. A borrowed pointer needs g_object_ref before it
// goes in, or the object is released once too often.
template <class T>
struct GUnref {
    void operator()(T* p) const {
        if (p) g_object_unref(p);
    }
};
template <class T>
using GObj = std::unique_ptr<T, GUnref<T>>;

struct GFree {
    void operator()(void* p) const { g_free(p); }
};
using GChars = std::unique_ptr<char, GFree>;

// Frees the strings along with the array, so no single string may have another owner.
struct GStrvFree {
    void operator()(char** p) const { g_strfreev(p); }
};
using GStrvPtr = std::unique_ptr<char*, GStrvFree>;

struct GErrorFree {
    void operator()(GError* e) const {
        if (e) g_error_free(e);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// A floating variant handed to a call that consumes it must not sit here as well, unless it was
// sunk first.
struct GVariantUnref {
    void operator()(GVariant* v) const {
        if (v) g_variant_unref(v);
    }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

struct GKeyFileFree {
    void operator()(GKeyFile* k) const {
        if (k) g_key_file_free(k);
    }
};
using GKeyFilePtr = std::unique_ptr<GKeyFile, GKeyFileFree>;

struct GMainContextUnref {
    void operator()(GMainContext* c) const {
        if (c) g_main_context_unref(c);
    }
};
using GMainContextPtr = std::unique_ptr<GMainContext, GMainContextUnref>;

struct GMainLoopUnref {
    void operator()(GMainLoop* l) const {
        if (l) g_main_loop_unref(l);
    }
};
using GMainLoopPtr = std::unique_ptr<GMainLoop, GMainLoopUnref>;

// Receives a GError** for C calls and owns what they leave there.
class GErrorSlot {
  public:
    // GLib expects the location to be null before a call, and nothing here resets it, so take a
    // new slot for each call that can fail.
    GError** out() { return &m_error; }
    GError* get() const { return m_error; }
    explicit operator bool() const { return m_error != nullptr; }
    // The text belongs to the slot and ends with it.
    const char* message() const { return m_error ? m_error->message : ""; }
    ~GErrorSlot() {
        if (m_error) g_error_free(m_error);
    }
    GErrorSlot() = default;
    // A copy would free the same error twice.
    GErrorSlot(const GErrorSlot&) = delete;
    GErrorSlot& operator=(const GErrorSlot&) = delete;

  private:
    GError* m_error = nullptr;
};
