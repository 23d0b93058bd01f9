// The fixed list of clean-up categories: where each lies, how its items are
// found, how safe deleting them is, and the system tool that would clean it.
#pragma once

#include <string>
#include <vector>

enum class GroupKind : int {
    Logs = 0,
    PackageCache = 1,
    Apps = 2,
    UserCaches = 3,
    Leftovers = 4,
    _Count = 5
};

enum class Glyph : int {
    Doc = 0,
    Journal = 1,
    Box = 2,
    Package = 3,
    Kernel = 4,
    Crash = 5,
    Trash = 6,
    Image = 7,
    Snap = 8,
    Flatpak = 9,
    Folder = 10,
    Ghost = 11,
    Pencil = 12,
    Clock = 13,
};

enum class SafetyLevel : int { Safe = 0, Caution = 1, Risky = 2 };

enum class Scope : int { User = 0, System = 1 };

enum class ListingKind : int {
    ChildDirectories = 0,
    ChildItems = 1,
    SelfFolder = 2,
    MatchingFiles = 3,
    Recursive = 4,
    Provided = 5,
};

struct CategoryDef {
    std::string id;
    GroupKind group = GroupKind::Logs;
    std::string title;     // translation key
    std::string subtitle;  // translation key
    Glyph glyph = Glyph::Doc;
    std::string path;  // display path
    ListingKind listing = ListingKind::SelfFolder;
    std::vector<std::string> patterns;  // shell wildcards for MatchingFiles
    std::vector<std::string> names;     // exact names for Recursive
    int max_depth = 4;
    std::vector<std::string> exclude_names;
    Scope scope = Scope::User;
    SafetyLevel safety = SafetyLevel::Safe;
    std::string privileged_cmd;
};

namespace catalog {

struct Skipped {
    std::string id;
    std::string title;
    const char* reason_key = nullptr;
};

// Built on first use (and after invalidate); not locked: only the clean-up scan
// worker builds and reads them, and no reference may be held across invalidate.
const std::vector<CategoryDef>& all();
const std::vector<Skipped>& skipped();
void invalidate();

const char* group_title(GroupKind group);
Glyph group_glyph(GroupKind group);
// Icon names of a glyph, best first; the last one is one GTK carries itself, so a theme
// without the others still shows an icon.
const std::vector<std::string>& glyph_icon_names(Glyph glyph);
const char* glyph_icon_name(Glyph glyph);  // the first of them
const char* safety_title(SafetyLevel level);
const char* safety_explanation(SafetyLevel level);
const char* safety_color(SafetyLevel level);

}  // namespace catalog
