// Available updates from every software source, and installing a chosen subset.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/packages/packages.h"

namespace updates {

enum class Severity : std::int32_t { Normal = 0, Security = 1, Important = 2 };

struct Update {
    std::string id;
    std::string name;
    std::string summary;
    std::string version_new;
    std::string version_old;
    std::int64_t size = -1;
    Severity severity = Severity::Normal;
    PkgSource source = PkgSource::System;
};

struct Result {
    std::vector<Update> items;
    std::string error;
    bool any_source_answered = false;
    bool cancelled = false;  // stopped before every source answered: the list is partial
};

// (text, done, total)
using ProgressFn = std::function<void(const std::string&, int, int)>;

Result check(const std::atomic<bool>* cancel);
bool install(const std::vector<Update>& items, std::string& error, const ProgressFn& on_progress);
bool can_install();
const char* cannot_install_reason();
std::vector<std::string> update_tool_argv();

// PackageKit's info value of an update as a severity.
Severity severity_of(std::uint32_t info);

}  // namespace updates
