// Installed packages from pacman's local database; declared in packages_internal.h.
#pragma once

#include "core/packages/packages_internal.h"
