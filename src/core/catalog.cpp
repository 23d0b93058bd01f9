// The fixed tables of the catalog: group titles, icons and safety ratings.
#include "core/catalog.h"

namespace catalog {

// The default branch also takes _Count and values cast from outside the enum, so the result is an
// empty string and never null.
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

// Values without a case get Folder, which has a row in glyph_table, so the icon lookup still finds
// a themed chain.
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

namespace {

// Best first; each chain ends in a name GTK itself carries, so any theme shows something.
struct GlyphIcons {
    Glyph glyph;
    std::vector<std::string> names;
};
// Built on the first call and kept until the program ends, so references into the rows stay valid.
// A new Glyph needs a row here with at least one name, because glyph_icon_name takes the front of
// the list.
const std::vector<GlyphIcons>& glyph_table() {
    static const std::vector<GlyphIcons> table = {
        {Glyph::Doc, {"text-x-generic-symbolic", "text-x-generic"}},
        {Glyph::Journal, {"document-open-recent-symbolic", "text-x-generic-symbolic", "text-x-generic"}},
        {Glyph::Box, {"package-x-generic-symbolic", "package-x-generic", "folder"}},
        {Glyph::Package, {"system-software-install-symbolic", "package-x-generic-symbolic", "folder"}},
        {Glyph::Kernel, {"drive-harddisk-symbolic", "drive-harddisk"}},
        {Glyph::Crash, {"dialog-warning-symbolic", "dialog-warning"}},
        {Glyph::Trash, {"user-trash-symbolic"}},
        {Glyph::Image, {"image-x-generic-symbolic", "image-x-generic", "text-x-generic"}},
        {Glyph::Snap, {"system-software-install-symbolic", "package-x-generic-symbolic", "folder"}},
        {Glyph::Flatpak, {"system-software-install-symbolic", "package-x-generic-symbolic", "folder"}},
        {Glyph::Folder, {"folder-symbolic", "folder"}},
        {Glyph::Ghost, {"edit-clear-all-symbolic", "edit-clear-symbolic", "edit-clear-all"}},
        {Glyph::Pencil, {"document-edit-symbolic", "text-x-generic"}},
        {Glyph::Clock, {"document-open-recent-symbolic", "text-x-generic"}},
    };
    return table;
}

}  // namespace

// A glyph without a row gets the one-name generic list, so callers can rely on a non-empty result.
const std::vector<std::string>& glyph_icon_names(Glyph glyph) {
    static const std::vector<std::string> generic = {"text-x-generic"};
    for (const GlyphIcons& g : glyph_table())
        if (g.glyph == glyph) return g.names;
    return generic;
}

// The pointer belongs to a string in a static table; the caller must not free it and may keep it.
const char* glyph_icon_name(Glyph glyph) {
    return glyph_icon_names(glyph).front().c_str();
}

namespace {

struct SafetyRow {
    const char* title;
    const char* explanation;
    const char* color;
};

// Indexed by the numeric value of SafetyLevel, so the rows must keep the enum's order: Caution is
// 1 and gives #8A5300.
constexpr SafetyRow kSafety[] = {
    {"safety.safe", "safety.safe.why", "#2A712E"},
    {"safety.caution", "safety.caution.why", "#8A5300"},
    {"safety.risky", "safety.risky.why", "#C62828"},
};
constexpr SafetyRow kUnknownSafety = {"", "", "#666666"};

// A value of 3 or -1 fails the range test and gets the grey row with empty texts. A fourth level
// needs a new row in kSafety and a higher bound here.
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
