// Installed Flatpak applications and runtimes through the flatpak tool;
// declared in packages_internal.h.
#pragma once

#include "core/packages/packages_internal.h"
