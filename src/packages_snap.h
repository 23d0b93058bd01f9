// Installed snaps and their kept revisions from snapd's folders; declared in packages_internal.h.
#pragma once

#include "packages_internal.h"
