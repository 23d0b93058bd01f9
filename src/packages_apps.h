// Which packages are programs with a desktop launcher, and their icons;
// declared in packages_internal.h.
#pragma once

#include "packages_internal.h"
