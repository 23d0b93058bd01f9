// The world of the GUI benchmarks.
#pragma once

#include <gtk/gtk.h>

#include <cstdio>

#include "core/i18n.h"
#include "test_support.h"

namespace bench_support {

// A GUI benchmark's world: a temporary home, no accessibility bus, settings in
// memory, and an X display of its own with GTK on it, in English.
class GuiSession {
  public:
    GuiSession() {
        m_ok = m_display.ok() && gtk_init_check(nullptr, nullptr);
        if (m_ok)
            I18n::instance().set_language("en");
        else
            std::fprintf(stderr, "no display: Xvfb and GTK are needed\n");
    }
    bool ok() const { return m_ok; }

  private:
    testing_support::FakeHome m_home;
    testing_support::EnvGuard m_no_bridge{"NO_AT_BRIDGE", "1"};
    testing_support::EnvGuard m_settings{"GSETTINGS_BACKEND", "memory"};
    testing_support::EnvGuard m_backend{"GDK_BACKEND", "x11"};
    testing_support::VirtualDisplay m_display;
    bool m_ok = false;
};

}  // namespace bench_support
