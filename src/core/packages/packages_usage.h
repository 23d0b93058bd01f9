// Last-used times from file access times; declared in packages_internal.h.
#pragma once

#include "core/packages/packages_internal.h"
