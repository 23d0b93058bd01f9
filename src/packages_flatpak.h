// Installed Flatpak applications and runtimes through the flatpak tool;
// declared in packages_internal.h.
#pragma once

#include "packages_internal.h"
