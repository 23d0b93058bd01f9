// Clean-up items laid over a folder tree: which shown folders are of a category, how
// much each holds that can be freed, items inside items counted once, files counted
// by their own figure, and a shown folder that is itself inside an item.
#include "core/usage_marks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using usage_tree::kRoot;
using usage_tree::NodeId;

// Positions in a list of categories, the same numbers mark() reports back. Marks hold them as int
// because -1 stands for a folder of no category, hence the casts in the checks below.
constexpr std::size_t kThumbs = 0, kPip = 1, kDownloads = 2, kBuild = 3;

// /home/u with .cache/{thumbnails,pip/wheels,pipx}, Downloads and Projects/a/node_modules.
struct Home {
    usage_tree::Tree tree{"/home/u"};
    // Adds the folder with a figure of 0, then books the bytes of its files through add_read, so
    // the number given is what lies directly in it, not its subfolders' share. The parent must
    // already be in the tree, which fixes the order of the calls in the constructor.
    NodeId folder(NodeId parent, const char* name, std::int64_t files) {
        NodeId id = tree.add(parent, name, 0);
        tree.add_read(id, files, 0);
        return id;
    }
    NodeId cache, thumbs, pip, wheels, pipx, downloads, projects, a, modules;
    // Figures add up on the way to the top: pip is 300 + 200 = 500, .cache is 50 + 500 + 500 + 70
    // = 1120, Downloads stays at 1000.
    Home() {
        tree.add_read(kRoot, 10, 0);
        cache = folder(kRoot, ".cache", 50);
        thumbs = folder(cache, "thumbnails", 500);
        pip = folder(cache, "pip", 300);
        wheels = folder(pip, "wheels", 200);
        pipx = folder(cache, "pipx", 70);
        downloads = folder(kRoot, "Downloads", 1000);
        projects = folder(kRoot, "Projects", 120);
        a = folder(projects, "a", 20);
        modules = folder(a, "node_modules", 400);
    }
    // Turns a tree node into its place in the snapshot, which is also its place in the category
    // and cleanable lists of the marks.
    std::uint32_t index(const usage_tree::Snapshot& s, NodeId id) const {
        for (std::uint32_t i = 0; i < s.items.size(); ++i)
            if (s.items[i].id == id) return i;
        // Records the failure and carries on, so the caller's checks then run against entry 0, the
        // shown folder. Ask for a folder within the snapshot's levels.
        ADD_FAILURE() << "not in the snapshot: " << tree.path(id);
        return 0;
    }
};

// The last number of an entry matters where the tree has no folder of that path; a folder found in
// the tree brings its own figure.
const std::vector<usage_marks::Cleanable> kItems = {
    {"/home/u/.cache/thumbnails", kThumbs, 480},  // the tree's figure counts, not this
    {"/home/u/.cache/pip", kPip, 500},
    {"/home/u/.cache/pip/wheels", kPip, 200},        // inside the one above: once
    {"/home/u/.cache/pipx", kPip, 70},               // beside "pip", not inside it
    {"/home/u/Downloads/old.iso", kDownloads, 700},  // a file: its own figure
    {"/home/u/Projects/a/node_modules", kBuild, 400},
    {"/home/u/Projects/gone", kBuild, 99},  // not in the tree: counted in its folder
    {"/elsewhere/cache", kThumbs, 5000},    // outside the tree
    {"org.example.App", kBuild, 3000},      // a package row, not a path
};

TEST(UsageMarks, ItemsMarkTheirFoldersAndAddUpOnce) {
    Home h;
    // Two levels below the top reach thumbnails, pip, pipx and a, but not wheels or node_modules,
    // so h.index() must not be asked for those two.
    usage_tree::Snapshot s = usage_tree::snapshot(h.tree, kRoot, 2, true);
    usage_marks::Marks m = usage_marks::mark(h.tree, s, kItems);
    const std::int64_t pip = 300 + 200;
    struct Case {
        NodeId id;
        int category;
        std::int64_t cleanable;
    } cases[] = {
        {kRoot, -1, 500 + pip + 70 + 700 + 400 + 99},
        {h.cache, -1, 500 + pip + 70},
        {h.thumbs, kThumbs, 500},
        {h.pip, kPip, pip},
        {h.pipx, kPip, 70},
        {h.downloads, -1, 700},
        {h.projects, -1, 400 + 99},
        {h.a, -1, 400},  // node_modules lies below the snapshot's levels and is counted in a
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(h.tree.path(c.id));
        std::uint32_t i = h.index(s, c.id);
        EXPECT_EQ(m.category[i], c.category);
        EXPECT_EQ(m.cleanable[i], c.cleanable);
    }
    // The top's 2269 equals the categories' sum, 500 + 570 + 700 + 499, which would break if
    // wheels were added on top of pip.
    EXPECT_EQ(m.shown_cleanable(), 500 + pip + 70 + 700 + 400 + 99);
    EXPECT_EQ(m.by_category, (std::map<std::size_t, std::int64_t>{
                                 {kThumbs, 500}, {kPip, pip + 70}, {kDownloads, 700}, {kBuild, 499}}));
    // The order of the items does not matter.
    std::vector<usage_marks::Cleanable> reversed(kItems.rbegin(), kItems.rend());
    // With the list reversed, wheels comes before the pip folder that holds it, so leaving out the
    // inner item cannot depend on having met the outer one first.
    usage_marks::Marks again = usage_marks::mark(h.tree, s, reversed);
    EXPECT_EQ(again.category, m.category);
    EXPECT_EQ(again.cleanable, m.cleanable);
}

TEST(UsageMarks, ADeeperShownFolder) {
    Home h;
    {
        SCOPED_TRACE("Projects: the item two levels down is marked now");
        // Items outside Projects add nothing here: 400 from node_modules and 99 for the missing
        // "gone" make 499, all of one category.
        usage_tree::Snapshot s = usage_tree::snapshot(h.tree, h.projects, 2, true);
        usage_marks::Marks m = usage_marks::mark(h.tree, s, kItems);
        EXPECT_EQ(m.category[h.index(s, h.modules)], static_cast<int>(kBuild));
        EXPECT_EQ(m.category[h.index(s, h.a)], -1);
        EXPECT_EQ(m.shown_cleanable(), 499);
        EXPECT_EQ(m.by_category, (std::map<std::size_t, std::int64_t>{{kBuild, 499}}));
    }
    {
        SCOPED_TRACE("inside an item: all of it can go, and everything shown is of its category");
        // Both pip and wheels cover this folder, yet its 200 bytes count once, and the 300 lying
        // directly in pip stay out.
        usage_tree::Snapshot s = usage_tree::snapshot(h.tree, h.wheels, 2, true);
        usage_marks::Marks m = usage_marks::mark(h.tree, s, kItems);
        EXPECT_EQ(m.category[0], static_cast<int>(kPip));
        EXPECT_EQ(m.shown_cleanable(), 200);
        EXPECT_EQ(m.by_category, (std::map<std::size_t, std::int64_t>{{kPip, 200}}));
        // Here the shown folder is an item itself, and its subfolder wheels takes the same
        // category.
        usage_tree::Snapshot cache = usage_tree::snapshot(h.tree, h.pip, 1, true);
        usage_marks::Marks mc = usage_marks::mark(h.tree, cache, kItems);
        for (int c : mc.category) EXPECT_EQ(c, static_cast<int>(kPip));
    }
    {
        SCOPED_TRACE("a file item bigger than its folder's figure: no more than the folder");
        usage_tree::Snapshot s = usage_tree::snapshot(h.tree, h.downloads, 2, true);
        // The item claims 50000, but Downloads holds 1000, so the figure is cut to 1000.
        usage_marks::Marks m =
            usage_marks::mark(h.tree, s, {{"/home/u/Downloads/huge.iso", kDownloads, 50000}});
        EXPECT_EQ(m.shown_cleanable(), 1000);
    }
    {
        SCOPED_TRACE("no items");
        usage_tree::Snapshot s = usage_tree::snapshot(h.tree, kRoot, 2, true);
        // The category list still has one entry per shown folder, each -1, while by_category gets
        // no entries with zero.
        usage_marks::Marks m = usage_marks::mark(h.tree, s, {});
        EXPECT_EQ(m.shown_cleanable(), 0);
        EXPECT_TRUE(m.by_category.empty());
        for (int c : m.category) EXPECT_EQ(c, -1);
        EXPECT_EQ(m.category.size(), s.items.size());
    }
    {
        SCOPED_TRACE("an empty snapshot");
        // With no entry 0 to read the total from, shown_cleanable() has to answer 0.
        usage_marks::Marks m = usage_marks::mark(h.tree, usage_tree::Snapshot{}, kItems);
        EXPECT_TRUE(m.category.empty());
        EXPECT_EQ(m.shown_cleanable(), 0);
    }
}

TEST(UsageMarks, FromTheCleanUpScan) {
    std::vector<CleanGroup> groups(2);
    groups[0].items.push_back({});
    groups[0].items[0].path = "/home/u/.cache/thumbnails";
    groups[0].items[0].bytes = 500;
    groups[0].items[0].category_index = 4;
    // Copies keep the category and known size of the first row, so each row below differs just in
    // the fields set after it. Passing push_back an element of the same vector is allowed even
    // when it reallocates.
    groups[0].items.push_back(groups[0].items[0]);
    groups[0].items[1].path = "/home/u/.cache/slow";
    groups[0].items[1].bytes = 123;
    groups[0].items[1].size_known = false;
    groups[1].items.push_back(groups[0].items[0]);
    groups[1].items[0].path = "org.example.App";
    auto items = usage_marks::from_groups(groups);
    // Three rows go in and two come out: the package row is dropped, the row of unknown size is
    // kept. This is an ASSERT because items[1] is read below.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].path, "/home/u/.cache/thumbnails");
    EXPECT_EQ(items[0].category, 4u);
    EXPECT_EQ(items[0].bytes, 500);
    EXPECT_EQ(items[1].bytes, 0);  // a size that is not known counts nothing
}

}  // namespace
