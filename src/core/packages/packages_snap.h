// Installed snaps and their kept revisions from snapd's folders; declared in packages_internal.h.
#pragma once

#include "core/packages/packages_internal.h"
