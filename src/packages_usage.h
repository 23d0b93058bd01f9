// Last-used times from file access times; declared in packages_internal.h.
#pragma once

#include "packages_internal.h"
