// The PackageKit service over D-Bus; declared in packages_internal.h.
#pragma once

#include "packages_internal.h"
