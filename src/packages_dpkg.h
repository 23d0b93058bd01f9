// Installed packages from dpkg's own database files; declared in packages_internal.h.
#pragma once

#include "packages_internal.h"
