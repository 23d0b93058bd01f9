// Which folders of a disk-use chart the clean-up can empty, and how much of what
// is shown it can free: the clean-up scan's items (folders and files, each of a
// category) laid over a folder tree and one shown folder's snapshot of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/clean_model.h"
#include "core/usage_tree.h"

namespace usage_marks {

struct Cleanable {
    std::string path;          // display path of a clean-up item
    std::size_t category = 0;  // index of its category
    std::int64_t bytes = 0;    // as the clean-up measured it; counted for items the tree has no folder for
};

// The clean-up scan's items that lie at a path (package rows and commands do not).
std::vector<Cleanable> from_groups(const std::vector<CleanGroup>& groups);

struct Marks {
    // Per snapshot item: the category of the clean-up item it is or lies in, -1 for none.
    std::vector<int> category;
    // Per snapshot item: the bytes in it that the clean-up can free.
    std::vector<std::int64_t> cleanable;
    // Per category: the bytes it can free within the shown folder.
    std::map<std::size_t, std::int64_t> by_category;
    std::int64_t shown_cleanable() const { return cleanable.empty() ? 0 : cleanable[0]; }
};

// A folder item counts with the tree's figure for it, so that what can be freed
// never exceeds what is shown; an item inside another counts once.
Marks mark(const usage_tree::Tree& tree, const usage_tree::Snapshot& shown,
           const std::vector<Cleanable>& items);

}  // namespace usage_marks
