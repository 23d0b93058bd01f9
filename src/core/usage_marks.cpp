#include "core/usage_marks.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace usage_marks {

namespace {

// `path` is `folder` or lies below it.
bool at_or_below(const std::string& path, const std::string& folder) {
    if (folder == "/") return path.starts_with('/');
    return path == folder || (path.starts_with(folder) && path[folder.size()] == '/');
}

// The node of `relative` below the root, or the deepest folder of it the tree has;
// `whole` says whether the whole path was found.
usage_tree::NodeId deepest(const usage_tree::Tree& tree, const std::string& relative, bool& whole) {
    usage_tree::NodeId at = usage_tree::kRoot;
    whole = true;
    std::size_t pos = 0;
    while (pos < relative.size()) {
        std::size_t slash = relative.find('/', pos);
        if (slash == std::string::npos) slash = relative.size();
        if (slash > pos) {
            std::string_view part(relative.data() + pos, slash - pos);
            usage_tree::NodeId found = usage_tree::kNoNode;
            for (auto c = tree.first_child(at); c != usage_tree::kNoNode; c = tree.next_sibling(c))
                if (tree.name(c) == part) {
                    found = c;
                    break;
                }
            if (found == usage_tree::kNoNode) {
                whole = false;
                return at;
            }
            at = found;
        }
        pos = slash + 1;
    }
    return at;
}

std::string relative_to(const std::string& path, const std::string& root) {
    if (path.size() <= root.size()) return "";
    return path.substr(root == "/" ? 1 : root.size() + 1);
}

}  // namespace

std::vector<Cleanable> from_groups(const std::vector<CleanGroup>& groups) {
    std::vector<Cleanable> out;
    for (const auto& g : groups)
        for (const auto& it : g.items)
            if (it.path.starts_with('/'))
                out.push_back({it.path, it.category_index, it.size_known ? it.bytes : 0});
    return out;
}

Marks mark(const usage_tree::Tree& tree, const usage_tree::Snapshot& shown,
           const std::vector<Cleanable>& items) {
    Marks m;
    const std::size_t n = shown.items.size();
    m.category.assign(n, -1);
    m.cleanable.assign(n, 0);
    if (n == 0) return m;
    std::unordered_map<usage_tree::NodeId, std::uint32_t> index;
    for (std::uint32_t i = 0; i < n; ++i) index.emplace(shown.items[i].id, i);

    // Outer items first, so that one inside a folder item is seen to be inside.
    std::vector<const Cleanable*> order;
    for (const auto& it : items) order.push_back(&it);
    std::sort(order.begin(), order.end(), [](const Cleanable* a, const Cleanable* b) {
        return a->path.size() != b->path.size() ? a->path.size() < b->path.size() : a->path < b->path;
    });
    std::unordered_set<std::string> folders;  // items taken that are folders of the tree
    auto inside_taken = [&](const std::string& path) {
        for (auto slash = path.rfind('/'); slash != std::string::npos && slash > 0;
             slash = path.rfind('/', slash - 1))
            if (folders.count(path.substr(0, slash))) return true;
        return false;
    };
    for (const Cleanable* it : order) {
        if (!at_or_below(it->path, tree.root_path()) || inside_taken(it->path)) continue;
        if (at_or_below(shown.path, it->path)) {
            // The shown folder is, or lies in, a clean-up item: all of it can go.
            m.category[0] = static_cast<int>(it->category);
            m.cleanable[0] = shown.items[0].bytes;
            m.by_category = {{it->category, shown.items[0].bytes}};
            break;
        }
        if (!at_or_below(it->path, shown.path)) continue;
        bool whole = false;
        usage_tree::NodeId node = deepest(tree, relative_to(it->path, tree.root_path()), whole);
        std::int64_t bytes = it->bytes;
        if (whole) {
            folders.insert(it->path);
            bytes = tree.bytes(node);
        }
        // The nearest item of the snapshot at or above it.
        usage_tree::NodeId at = node;
        while (at != usage_tree::kNoNode && !index.count(at)) at = tree.parent(at);
        if (at == usage_tree::kNoNode) continue;
        std::uint32_t i = index[at];
        if (whole && at == node) m.category[i] = static_cast<int>(it->category);
        for (std::uint32_t k = i;; k = shown.items[k].parent) {
            m.cleanable[k] += bytes;
            if (k == 0) break;
        }
        m.by_category[it->category] += bytes;
    }
    // What lies in a clean-up item is of its category; items come parents first.
    for (std::uint32_t i = 1; i < n; ++i)
        if (m.category[i] < 0) m.category[i] = m.category[shown.items[i].parent];
    for (std::uint32_t i = 0; i < n; ++i) m.cleanable[i] = std::min(m.cleanable[i], shown.items[i].bytes);
    return m;
}

}  // namespace usage_marks
