// The last word on whether a path may be deleted at all: refuses the roots of
// the system, mount points, read-only places, other users' homes, the
// well-known folders of the home and whatever resolves into them.
#pragma once

#include <string>

namespace deletion_guard {

// Why `path` (a display path) must not be deleted, as a translation key whose
// English text is the key itself; null when it may be.
const char* reason_key(const std::string& path);
bool is_protected(const std::string& path);

}  // namespace deletion_guard

namespace deletion_guard_testing {
// Test builds only: build the protected lists again (home, user folders) on the next call.
void reset_cache();
}  // namespace deletion_guard_testing
