// Installed packages from dpkg's own database files; declared in packages_internal.h.
#pragma once

#include "core/packages/packages_internal.h"
