#include "core/shell_ops.h"

#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "core/deletion_guard.h"
#include "core/i18n.h"
#include "core/mounts.h"
#include "core/paths.h"
#include "core/scanner.h"
#include "run_unprivileged.h"
#include "test_support.h"
#include "tree_gen.h"

namespace {

using testing_support::exists;
using testing_support::FakeHome;
using testing_support::make_dirs;
using testing_support::TempDir;
using testing_support::write_file;

constexpr const char* kSystem = "Protected system location";
constexpr const char* kNoAccess = "No access from inside this app";
constexpr const char* kNotMoved = "The item could not be moved";

// Everything below a folder: relative path -> contents, "<dir>" or "<link>target".
std::map<std::string, std::string> snapshot(const std::string& root) {
    static std::map<std::string, std::string>* into;
    static std::size_t prefix;
    std::map<std::string, std::string> out;
    into = &out;
    prefix = root.size();
    nftw(
        root.c_str(),
        [](const char* p, const struct stat* sb, int type, FTW*) {
            std::string rel = std::string(p).substr(prefix);
            if (type == FTW_D || type == FTW_DNR) {
                (*into)[rel] = "<dir>";
            } else if (type == FTW_SL) {
                char buf[4096];
                ssize_t n = readlink(p, buf, sizeof buf);
                (*into)[rel] = "<link>" + std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
            } else if (S_ISREG(sb->st_mode)) {
                (*into)[rel] = testing_support::read_file(p).value_or("<unreadable>");
            } else {
                (*into)[rel] = "<other>";
            }
            return 0;
        },
        32, FTW_PHYS);
    return out;
}

// A temporary home, with the guard's lists built for it.
class ShellOps : public ::testing::Test {
  protected:
    void SetUp() override { reset(); }
    void TearDown() override {
        paths_testing::set_system_root("");
        reset();
    }
    static void reset() {
        paths_testing::reset_cached_flags();
        mounts_testing::reset_cache();
        deletion_guard_testing::reset_cache();
    }
    FakeHome home;
    TempDir dir;
};

TEST_F(ShellOps, EdgeCases) {
    write_file(dir / "gone-parent/keep", "k");
    write_file(dir / "file", "f");
    write_file(dir / "tree/a/b/c", "c");
    ASSERT_EQ(mkfifo((dir / "tree/fifo").c_str(), 0644), 0);
    write_file(dir / "full/one", "1");
    write_file(dir / "full/sub/two", "2");
    ASSERT_EQ(symlink((dir / "full").c_str(), (dir / "link-to-full").c_str()), 0);
    ASSERT_EQ(symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
    make_dirs(dir / "dots/inner");
    make_dirs(home.home() + "/Music/Album");

    std::vector<std::string> paths = {
        dir / "file",
        dir / "gone-parent/never-was",  // already gone: counts as deleted
        home.home() + "/Music",         // protected: refused, the rest goes on
        dir / "tree",                   // a whole tree
        dir / "link-to-full",           // only the link goes
        dir / "dangling",               //
        "relative/path",                //
        dir / "dots/inner/..",          // names its parent's parent, not an entry
        home.home() + "/Music/Album",   // not protected itself
    };
    auto r = shell_ops::delete_permanently(paths);
    EXPECT_EQ(r.deleted, (std::vector<std::string>{dir / "file", dir / "gone-parent/never-was", dir / "tree",
                                                   dir / "link-to-full", dir / "dangling",
                                                   home.home() + "/Music/Album"}));
    EXPECT_EQ(r.failed,
              (std::vector<std::string>{home.home() + "/Music", "relative/path", dir / "dots/inner/.."}));
    EXPECT_EQ(r.failed_reasons, (std::vector<std::string>{kSystem, kSystem, kNotMoved}));
    EXPECT_EQ(r.failed_count, 3);
    EXPECT_EQ(r.error, kSystem);  // the first failure's reason

    EXPECT_FALSE(exists(dir / "tree"));
    EXPECT_FALSE(exists(dir / "link-to-full"));
    EXPECT_EQ(snapshot(dir / "full").size(), 4u);  // the folder, one, sub, sub/two
    EXPECT_TRUE(exists(dir / "dots/inner"));
    EXPECT_TRUE(exists(home.home() + "/Music"));
}

TEST_F(ShellOps, RefusesALinkedParentThatLeadsIntoAProtectedPlace) {
    make_dirs(home.home() + "/.config/app");
    ASSERT_EQ(symlink(home.home().c_str(), (dir / "to-home").c_str()), 0);
    auto r = shell_ops::delete_permanently({dir / "to-home/.config", dir / "to-home/.config/app"});
    EXPECT_EQ(r.failed, (std::vector<std::string>{dir / "to-home/.config"}));
    EXPECT_EQ(r.failed_reasons, (std::vector<std::string>{kSystem}));
    // A path that legitimately passes through a link still works.
    EXPECT_EQ(r.deleted, (std::vector<std::string>{dir / "to-home/.config/app"}));
    EXPECT_TRUE(exists(home.home() + "/.config"));
    EXPECT_FALSE(exists(home.home() + "/.config/app"));
}

// Permissions only bite for a user other than root.
TEST_F(ShellOps, PartlyRemovableFolderAndUnreadableParent) {
    RUN_AS_NOBODY_WHEN_ROOT();
    write_file(dir / "folder/a", "a");
    write_file(dir / "folder/sub/b", "b");
    write_file(dir / "folder/locked/keep", "k");
    ASSERT_EQ(chmod((dir / "folder/locked").c_str(), 0555), 0);
    write_file(dir / "closed/inside", "i");
    ASSERT_EQ(chmod((dir / "closed").c_str(), 0311), 0);  // writable, searchable, not readable
    write_file(dir / "other", "o");

    auto r = shell_ops::delete_permanently({dir / "folder", dir / "closed/inside", dir / "other"});
    EXPECT_EQ(r.deleted, (std::vector<std::string>{dir / "other"}));
    EXPECT_EQ(r.failed, (std::vector<std::string>{dir / "folder", dir / "closed/inside"}));
    EXPECT_EQ(r.failed_reasons, (std::vector<std::string>{kNotMoved, kNoAccess}));
    EXPECT_EQ(r.error, kNotMoved);
    EXPECT_FALSE(exists(dir / "folder/a"));
    EXPECT_FALSE(exists(dir / "folder/sub"));
    EXPECT_TRUE(exists(dir / "folder/locked/keep"));
    chmod((dir / "closed").c_str(), 0755);
    EXPECT_TRUE(exists(dir / "closed/inside"));
}

// A large item tells how far it got, entry by entry, and stops between entries at Cancel.
TEST_F(ShellOps, ReportsEntriesAndBytesAndStopsAtCancel) {
    constexpr int kFiles = 300;
    auto build = [&] {
        for (int d = 0; d < 7; ++d) make_dirs(dir / ("big/d" + std::to_string(d)));
        for (int i = 0; i < kFiles; ++i)
            tree_gen::write_bytes(dir / ("big/d" + std::to_string(i % 7) + "/f" + std::to_string(i)), 1, 'x');
        write_file(dir / "after", "a");
    };
    build();
    struct stat st {};
    ASSERT_EQ(stat((dir / "big/d0/f0").c_str(), &st), 0);
    const std::int64_t file_bytes = static_cast<std::int64_t>(st.st_blocks) * 512;

    struct Case {
        int cancel_after;  // entries; -1: never
    };
    for (Case c : {Case{-1}, Case{0}, Case{50}}) {
        SCOPED_TRACE(c.cancel_after);
        build();
        std::atomic<bool> cancel{c.cancel_after == 0};
        std::vector<shell_ops::Progress> seen;
        shell_ops::DeleteControl control;
        control.cancel = &cancel;
        control.progress = [&](const shell_ops::Progress& p) {
            seen.push_back(p);
            if (c.cancel_after > 0 && p.entries >= c.cancel_after) cancel = true;
        };
        auto r = shell_ops::delete_permanently({dir / "big", dir / "after"}, control);
        if (c.cancel_after < 0) {
            EXPECT_FALSE(r.cancelled);
            EXPECT_EQ(r.deleted, (std::vector<std::string>{dir / "big", dir / "after"}));
            ASSERT_FALSE(seen.empty());
            // Every file, the seven folders and the item's own folder, then the second item.
            EXPECT_EQ(seen.back().entries, kFiles + 7 + 1 + 1);
            EXPECT_GE(seen.back().bytes, (kFiles + 1) * file_bytes);
            for (std::size_t i = 1; i < seen.size(); ++i) {
                EXPECT_GT(seen[i].entries, seen[i - 1].entries);
                EXPECT_GE(seen[i].bytes, seen[i - 1].bytes);
            }
            continue;
        }
        EXPECT_TRUE(r.cancelled);
        EXPECT_TRUE(r.deleted.empty());
        EXPECT_EQ(r.failed, (std::vector<std::string>{dir / "big", dir / "after"}));
        EXPECT_TRUE(exists(dir / "after"));
        EXPECT_TRUE(exists(dir / "big"));
        // Stopped at the next entry: nothing more was removed after Cancel than was reported.
        int removed = kFiles + 7 - (static_cast<int>(snapshot(dir / "big").size()) - 1);
        EXPECT_EQ(removed, c.cancel_after);
        EXPECT_EQ(seen.empty() ? 0 : seen.back().entries, c.cancel_after);
    }
}

// One random case: a selection tree full of links into a victim folder.
struct RandomCase {
    std::mt19937 rng;
    std::string sel, victim;
    std::vector<std::string> victim_files, victim_dirs, entries;

    std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng() % n); }

    void build_victim() {
        victim_dirs.push_back(victim);
        for (int i = 0; i < 6; ++i) {
            std::string d = victim_dirs[pick(victim_dirs.size())] + "/vd" + std::to_string(i);
            make_dirs(d);
            victim_dirs.push_back(d);
        }
        for (int i = 0; i < 12; ++i) {
            std::string f = victim_dirs[pick(victim_dirs.size())] + "/vf" + std::to_string(i);
            write_file(f, std::string(1 + pick(5000), static_cast<char>('A' + i)));
            victim_files.push_back(f);
        }
    }

    // sel and victim are siblings.
    std::string relative_to_victim(const std::string& at) const {
        std::string up;
        for (std::size_t i = sel.size(); i < at.size(); ++i)
            if (at[i] == '/') up += "../";
        return up + "victim";
    }

    void build_selection() {
        std::vector<std::string> dirs = {sel};
        make_dirs(sel);
        for (int i = 0; i < 2 + static_cast<int>(pick(10)); ++i) {
            std::string d = dirs[pick(dirs.size())] + "/d" + std::to_string(i);
            make_dirs(d);
            dirs.push_back(d);
            entries.push_back(d);
        }
        for (int i = 0; i < 20; ++i) {
            std::string at = dirs[pick(dirs.size())] + "/e" + std::to_string(i);
            switch (pick(6)) {
                case 0:
                    write_file(at, "own");
                    break;
                case 1:  // a hard link to a victim file
                    ASSERT_EQ(link(victim_files[pick(victim_files.size())].c_str(), at.c_str()), 0);
                    break;
                case 2:  // an absolute link to a victim folder
                    ASSERT_EQ(symlink(victim_dirs[pick(victim_dirs.size())].c_str(), at.c_str()), 0);
                    break;
                case 3:  // a link to a victim file
                    ASSERT_EQ(symlink(victim_files[pick(victim_files.size())].c_str(), at.c_str()), 0);
                    break;
                case 4:  // a relative link up and out of the selection into the victim
                    ASSERT_EQ(symlink(relative_to_victim(at).c_str(), at.c_str()), 0);
                    break;
                default:
                    ASSERT_EQ(mkfifo(at.c_str(), 0644), 0);
            }
            entries.push_back(at);
        }
    }

    // Random entries of which none lies inside another.
    std::vector<std::string> choose() {
        std::vector<std::string> chosen;
        auto nested = [](const std::string& a, const std::string& b) {
            return a == b || a.starts_with(b + "/");
        };
        for (int i = 0; i < 8; ++i) {
            const std::string& e = entries[pick(entries.size())];
            bool clash = std::any_of(chosen.begin(), chosen.end(),
                                     [&](const std::string& c) { return nested(e, c) || nested(c, e); });
            if (!clash) chosen.push_back(e);
        }
        if (pick(4) == 0) chosen = {sel};
        return chosen;
    }
};

TEST_F(ShellOps, RandomTreesNeverLoseAnythingOutsideTheSelection) {
    // The victim folder is also a mount point of the table the guard reads.
    std::string victim = dir / "victim";
    make_dirs(victim);
    TempDir sys;
    write_file(sys / "proc/self/mountinfo",
               "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n9 1 0:50 / " + victim + " rw - tmpfs tmpfs rw\n");
    paths_testing::set_system_root(sys.path());
    reset();
    auto start = std::chrono::steady_clock::now();
    for (unsigned seed = 1; seed <= 300; ++seed) {
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(3)) break;
        SCOPED_TRACE("seed " + std::to_string(seed));
        testing_support::remove_tree(victim);
        testing_support::remove_tree(dir / "sel");
        RandomCase c{std::mt19937(seed), dir / "sel", victim, {}, {}, {}};
        c.build_victim();
        c.build_selection();
        auto before = snapshot(victim);

        std::vector<std::string> selected = c.choose();
        std::vector<std::string> refused = {victim, home.home(), home.home() + "/.config", "", "docs/file"};
        std::vector<std::string> input = selected;
        for (const auto& p : refused)
            input.insert(input.begin() + static_cast<long>(c.pick(input.size() + 1)), p);
        auto r = shell_ops::delete_permanently(input);

        ASSERT_EQ(snapshot(victim), before);
        ASSERT_EQ(r.failed.size(), static_cast<std::size_t>(r.failed_count));
        ASSERT_EQ(r.failed_reasons.size(), r.failed.size());
        ASSERT_EQ(r.deleted.size() + r.failed.size(), input.size());
        std::size_t d = 0, f = 0;  // each path exactly once, in input order
        for (const auto& p : input) {
            bool is_refused = std::find(refused.begin(), refused.end(), p) != refused.end();
            if (d < r.deleted.size() && r.deleted[d] == p) {
                EXPECT_FALSE(is_refused) << p;
                EXPECT_FALSE(exists(p)) << p;
                ++d;
            } else {
                ASSERT_LT(f, r.failed.size()) << p;
                ASSERT_EQ(r.failed[f], p);
                EXPECT_FALSE(r.failed_reasons[f].empty());
                if (is_refused) {
                    EXPECT_EQ(r.failed_reasons[f], kSystem) << p;
                }
                ++f;
            }
        }
        // As root nothing but the refused paths can fail.
        if (testing_support::is_root()) {
            EXPECT_EQ(r.failed.size(), refused.size());
        }
    }
    EXPECT_TRUE(exists(home.home() + "/.config"));
}

// One thread swaps a folder on the way for a link towards the victim, the
// other deletes below it. The victim (the home's Music folder, which the guard
// protects) must never lose anything: the swap makes the deletion fail instead.
// `below` is the path of the item below the swapped folder "a"; `link_to` is
// where the link leads, so that a/<below> through the link is the victim.
void race(const std::string& sel, const std::string& victim, const std::string& link_to,
          const std::string& below) {
    write_file(victim + "/song.ogg", "la la la");
    write_file(victim + "/Album/track.ogg", "dum dum");
    auto before = snapshot(victim);
    make_dirs(sel + "/a");
    ASSERT_EQ(symlink(link_to.c_str(), (sel + "/b").c_str()), 0);
    int real_fd = open((sel + "/a").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(real_fd, 0);
    if (renameat2(AT_FDCWD, (sel + "/a").c_str(), AT_FDCWD, (sel + "/b").c_str(), RENAME_EXCHANGE) != 0)
        GTEST_SKIP() << "this file system cannot exchange two names";

    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    std::thread swapper([&] {
        while (!stop.load()) {
            renameat2(AT_FDCWD, (sel + "/a").c_str(), AT_FDCWD, (sel + "/b").c_str(), RENAME_EXCHANGE);
            ++swaps;
        }
    });
    long deleted = 0, failed = 0;
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1000)) {
        // The real folder, wherever it is at the moment, gets something to delete.
        for (std::size_t slash = below.find('/'); slash != std::string::npos;
             slash = below.find('/', slash + 1))
            mkdirat(real_fd, below.substr(0, slash).c_str(), 0755);
        mkdirat(real_fd, below.c_str(), 0755);
        int f = openat(real_fd, (below + "/mine").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (f >= 0) close(f);
        auto r = shell_ops::delete_permanently({sel + "/a/" + below});
        deleted += static_cast<long>(r.deleted.size());
        failed += r.failed_count;
        ASSERT_EQ(r.deleted.size() + r.failed.size(), 1u);
        if (snapshot(victim) != before) break;
    }
    stop = true;
    swapper.join();
    close(real_fd);
    EXPECT_EQ(snapshot(victim), before);
    EXPECT_GT(swaps.load(), 0);
    EXPECT_GT(deleted, 0);  // both sides of the race were reached
    EXPECT_GT(failed, 0);
}

TEST_F(ShellOps, SwappingTheParentForALinkNeverReachesTheVictim) {
    race(dir / "sel", home.home() + "/Music", home.home(), "Music");
}

TEST_F(ShellOps, SwappingAFolderFurtherUpNeverReachesTheVictim) {
    // a/<home's name>/Music through a link to the folder that holds the home.
    std::string holder = home.home().substr(0, home.home().rfind('/'));
    std::string home_name = home.home().substr(holder.size() + 1);
    race(dir / "sel", home.home() + "/Music", holder, home_name + "/Music");
}

// Folders mounted inside an item (a bind mount of a folder on the same file
// system, a bind mount further down, a tmpfs) are never entered: what lies on them
// survives, the item is reported as not fully removed naming every mount, and its
// measured size is only what the deletion can free. An item that is itself a
// mount point made after the guard read the table is refused as a whole.
TEST_F(ShellOps, NeverEntersAMountInsideAnItem) {
    if (!testing_support::is_root()) GTEST_SKIP() << "mounting needs root";
    const std::string item = home.home() + "/.cache/sync-client";
    const std::string whole = home.home() + "/.cache/mounted-item";
    struct Mount {
        const char* point;   // below the item
        const char* source;  // below the test folder; null: a fresh tmpfs
        const char* file;    // written on the mount after mounting
    } mounts_inside[] = {
        {"mirror", "Documents", "mirror/report.odt"},
        {"tmp", nullptr, "tmp/t.txt"},
        {"deep/er/other", "other", "deep/er/other/b.txt"},
    };
    write_file(item + "/plain/file", std::string(5000, 'p'));
    for (const auto& m : mounts_inside) {
        make_dirs(item + "/" + m.point);
        if (m.source) make_dirs(dir / m.source);
    }
    make_dirs(whole);
    ASSERT_EQ(deletion_guard::reason_key(whole), nullptr);  // the guard's table is read now, before the mount

    std::string msg = testing_support::in_private_mount_namespace([&]() -> std::string {
        for (const auto& m : mounts_inside) {
            std::string point = item + "/" + m.point;
            int rc = m.source ? mount((dir / m.source).c_str(), point.c_str(), nullptr, MS_BIND, nullptr)
                              : mount("tmpfs", point.c_str(), "tmpfs", 0, "size=1m");
            if (rc != 0) return std::string("SKIP: cannot mount at ") + m.point;
            write_file(item + "/" + m.file, "kept");
        }
        if (mount("tmpfs", whole.c_str(), "tmpfs", 0, "size=1m") != 0) return "SKIP: cannot mount a tmpfs";
        write_file(whole + "/x.txt", "kept");

        std::string problems;
        auto check = [&](bool ok, const std::string& what) {
            if (!ok) problems += what + "\n";
        };
        auto blocks = [](const std::string& p) {
            struct stat st {};
            return lstat(p.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_blocks) * 512 : -1;
        };
        int64_t freeable = blocks(item) + blocks(item + "/plain") + blocks(item + "/plain/file") +
                           blocks(item + "/deep") + blocks(item + "/deep/er");
        check(scanner::measure(item, nullptr).bytes == freeable, "the measured size counts mounted content");
        check(scanner::measure(whole, nullptr).bytes == 0, "a mount point item measures above 0");

        shell_ops::DeleteResult r = shell_ops::delete_permanently({item, whole});
        check(r.deleted.empty(), "an item with a mount inside counted as deleted");
        check(r.failed == std::vector<std::string>{item, whole}, "not both items failed");
        if (r.failed_reasons.size() == 2) {
            for (const auto& m : mounts_inside)
                check(r.failed_reasons[0].find(item + "/" + m.point) != std::string::npos,
                      std::string("the reason does not name ") + m.point + ": " + r.failed_reasons[0]);
            check(r.failed_reasons[1].find(whole) != std::string::npos, "the reason does not name the item");
        }
        for (const auto& m : mounts_inside)
            check(testing_support::read_file(item + "/" + m.file) == "kept", std::string("lost ") + m.file);
        check(testing_support::read_file(whole + "/x.txt") == "kept", "lost the mounted item's content");
        check(!exists(item + "/plain"), "the item's own content stayed");
        check(r.kept_mounts.size() == std::size(mounts_inside) + 1, "not every mount is listed");
        return problems;
    });
    if (msg.starts_with("SKIP:")) GTEST_SKIP() << msg;
    EXPECT_EQ(msg, "");
    EXPECT_EQ(testing_support::read_file(dir / "Documents/report.odt"), "kept");
    EXPECT_EQ(testing_support::read_file(dir / "other/b.txt"), "kept");
}

// Tens of thousands of levels are removed without recursion and without holding
// a descriptor per level; past the limit the item fails with its reason and stays.
// On a scratch tmpfs where possible: deep folders are slow to remove on disk.
TEST_F(ShellOps, DeepTreesWithinAndPastTheLimit) {
    std::string msg = testing_support::on_scratch_tmpfs(dir.path(), [&]() -> std::string {
        std::string problems;
        auto check = [&](bool ok, const std::string& what) {
            if (!ok) problems += what + "\n";
        };
        if (!testing_support::make_deep_tree(dir / "deep", 30000)) return "could not make the tree";
        shell_ops::DeleteResult r = shell_ops::delete_permanently({dir / "deep"});
        check(r.deleted == std::vector<std::string>{dir / "deep"}, "30000 levels were not removed");
        check(!exists(dir / "deep"), "30000 levels are still there");

        if (!testing_support::make_deep_tree(dir / "deeper", 1500)) return "could not make the tree";
        shell_ops_testing::set_max_depth(1000);
        r = shell_ops::delete_permanently({dir / "deeper"});
        shell_ops_testing::set_max_depth(0);
        check(r.failed == std::vector<std::string>{dir / "deeper"}, "a tree past the limit did not fail");
        check(r.failed_reasons.size() == 1 &&
                  r.failed_reasons[0] == I18n::instance().trf("error.too_deep", (dir / "deeper").c_str()),
              "the reason is not the depth");
        check(exists(dir / "deeper/d/d/d"), "a tree past the limit was changed");
        r = shell_ops::delete_permanently({dir / "deeper"});
        check(r.failed_count == 0 && !exists(dir / "deeper"), "the tree stayed within the usual limit");
        return problems;
    });
    EXPECT_EQ(msg, "");
}

}  // namespace
