// The PackageKit service over D-Bus; declared in packages_internal.h.
#pragma once

#include "core/packages/packages_internal.h"
