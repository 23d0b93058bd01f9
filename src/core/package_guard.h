// Decides whether removing a system package could leave the machine unable to
// boot, to log in or to install software again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/packages/packages.h"

namespace package_guard {

enum class Verdict : std::int32_t {
    Allowed = 0,
    Essential = 1,
    SystemCritical = 2,
    RunningKernel = 3,
    DesktopSession = 4
};

struct Review {
    bool allowed = false;
    std::vector<std::string> blocked;
    const char* reason_key = nullptr;
    int collateral = 0;
    bool large_impact = false;
    bool impact_unknown = false;
};

Verdict judge(const PackageInfo& pkg);
Review review(const std::vector<PackageInfo>& chosen, const std::vector<PackageInfo>& impact,
              bool impact_failed);
const char* reason_key(Verdict v);
bool is_protected_name(const std::string& name);

}  // namespace package_guard

#ifdef ORCHARD_TEST_HOOKS
namespace package_guard_testing {
// Judges kernels as if the machine ran `release` (nullptr: the real release again).
void set_release(const char* release);
}  // namespace package_guard_testing
#endif
