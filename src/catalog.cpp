// The fixed tables of the catalog: group titles, icons and safety ratings.
#include "catalog.h"

namespace catalog {

// Returns an identifier, not display text. A group without a case yields "" rather than null, so
// the result can always be used as a C string.
const char* group_title(GroupKind group) {
    switch (group) {
        case GroupKind::Logs:
            return "group.logs";
        case GroupKind::PackageCache:
            return "group.package_cache";
        case GroupKind::Apps:
            return "group.apps";
        case GroupKind::UserCaches:
            return "group.user_caches";
        case GroupKind::Leftovers:
            return "group.leftovers";
        default:
            return "";
    }
}

// Falls back to the folder glyph, so a group without a case looks like UserCaches.
Glyph group_glyph(GroupKind group) {
    switch (group) {
        case GroupKind::Logs:
            return Glyph::Doc;
        case GroupKind::PackageCache:
            return Glyph::Box;
        case GroupKind::Apps:
            return Glyph::Package;
        case GroupKind::UserCaches:
            return Glyph::Folder;
        case GroupKind::Leftovers:
            return Glyph::Ghost;
        default:
            return Glyph::Folder;
    }
}

// Maps glyphs to symbolic icon theme names. Package, Snap and Flatpak share one icon, so the name
// cannot be mapped back to a glyph. A glyph without a case gives "".
const char* glyph_icon_name(Glyph glyph) {
    switch (glyph) {
        case Glyph::Doc:
            return "text-x-generic-symbolic";
        case Glyph::Journal:
            return "utilities-system-monitor-symbolic";
        case Glyph::Box:
            return "package-x-generic-symbolic";
        case Glyph::Package:
        case Glyph::Snap:
        case Glyph::Flatpak:
            return "system-software-install-symbolic";
        case Glyph::Kernel:
            return "drive-harddisk-symbolic";
        case Glyph::Crash:
            return "dialog-warning-symbolic";
        case Glyph::Trash:
            return "user-trash-symbolic";
        case Glyph::Image:
            return "image-x-generic-symbolic";
        case Glyph::Folder:
            return "folder-symbolic";
        case Glyph::Ghost:
            return "edit-clear-all-symbolic";
        default:
            return "";
    }
}

namespace {

struct SafetyRow {
    const char* title;
    const char* explanation;
    const char* color;
};

// The row order has to follow the numeric values of SafetyLevel, because safety_row() uses the
// value as the index.
constexpr SafetyRow kSafety[] = {
    {"safety.safe", "safety.safe.why", "#2A712E"},
    {"safety.caution", "safety.caution.why", "#8A5300"},
    {"safety.risky", "safety.risky.why", "#C62828"},
};
// Stands in for levels outside the table, with empty texts and a grey colour.
constexpr SafetyRow kUnknownSafety = {"", "", "#666666"};

// Accepts indexes 0 to 2; a level cast to 3 or -1 gets kUnknownSafety instead of reading past the
// array. The 3 has to grow with kSafety. The returned reference stays valid because both objects
// have static storage.
const SafetyRow& safety_row(SafetyLevel level) {
    int i = static_cast<int>(level);
    return i >= 0 && i < 3 ? kSafety[i] : kUnknownSafety;
}

}  // namespace

const char* safety_title(SafetyLevel level) {
    return safety_row(level).title;
}

const char* safety_explanation(SafetyLevel level) {
    return safety_row(level).explanation;
}

const char* safety_color(SafetyLevel level) {
    return safety_row(level).color;
}

}  // namespace catalog
