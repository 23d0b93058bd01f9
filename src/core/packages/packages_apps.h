// Which packages are programs with a desktop launcher, and their icons;
// declared in packages_internal.h.
#pragma once

#include "core/packages/packages_internal.h"
