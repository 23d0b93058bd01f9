// The clean-up scan over a fixture home and fixture system folders, which items
// may be ticked, how chosen items are sorted, and the clean-up job with a
// stand-in pkexec.
#include "core/clean_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "clean_fixture.h"
#include "core/format.h"
#include "core/i18n.h"
#include "core/scanner.h"
#include "tree_gen.h"

namespace {

using clean_fixture::du_bytes;
using clean_fixture::Fixture;
using testing_support::exists;

// Gives a pointer into o.groups, so it is valid only while the outcome lives and its groups stay
// as they are. Null means the scan produced no group with this id, which the tests below use to
// check that a row is absent.
const CleanGroup* group(const clean_model::ScanOutcome& o, const std::string& id) {
    for (const auto& g : o.groups)
        if (g.def.id == id) return &g;
    return nullptr;
}

// Keeps the order of the items, so comparing the result with a list checks the sorting as well as
// the contents.
std::vector<std::string> names(const CleanGroup& g) {
    std::vector<std::string> out;
    for (const auto& it : g.items) out.push_back(it.name);
    return out;
}

class CleanModelTest : public ::testing::Test {
  protected:
    // The language belongs to a singleton shared by the whole process. It is set before each test
    // because several checks compare literal English texts such as "unknown" or "System files".
    void SetUp() override { I18n::instance().set_language("en"); }
};

TEST_F(CleanModelTest, ScanFindsExactlyTheExpectedItemsLargestFirst) {
    Fixture fx;
    // The null second argument means there is no cancel flag; the cancelled scan has its own test
    // further down.
    clean_model::ScanOutcome out = clean_model::scan(fx.rows(), nullptr);

    struct Want {
        const char* id;
        std::vector<std::string> names;
    };
    // The order counts twice here: the groups must come in this sequence, and a row's position is
    // also the category_index its items must carry. Names within a row run from the largest item
    // to the smallest.
    const Want want[] = {
        {"user.thumbnails", {"thumbnails"}},
        {"user.cache", {"big", "mid", "small"}},
        {"user.trash", {"Trash"}},
        {"leftover.snap", {"gonesnap"}},
        {"leftover.flatpak", {"org.gone.App"}},
        {"leftover.config", {"oldtool"}},
        {"logs.rotated", {"syslog.1", "history.log.2.gz"}},
        {"logs.crash", {"bundle", "app.crash"}},
        {"logs.journal", {"journal"}},
    };
    // Has to be an ASSERT: the loop indexes out.groups by the position in want, and with fewer
    // groups it would read past the end. An additional group fails here too.
    ASSERT_EQ(out.groups.size(), std::size(want));
    EXPECT_FALSE(out.leftovers_unreadable);
    for (std::size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(want[i].id);
        const CleanGroup& g = out.groups[i];
        EXPECT_EQ(g.def.id, want[i].id);
        EXPECT_EQ(names(g), want[i].names);
        EXPECT_TRUE(g.scanned);
        // Adds up the items independently, so that total_bytes is compared with what the rows hold
        // and not with itself.
        std::int64_t sum = 0;
        for (const auto& it : g.items) {
            SCOPED_TRACE(it.path);
            // The journal row offers what its vacuum frees, as journalctl reports it.
            EXPECT_EQ(it.bytes, g.def.id == "logs.journal" ? Fixture::kJournalAbove : du_bytes(it.path));
            // An item finds its category through this index, which sort_chosen later uses to
            // decide how the item is removed. It must therefore match the group's place in the
            // outcome.
            EXPECT_EQ(it.category_index, i);
            EXPECT_GT(it.modified, 0);
            // A scan ticks nothing by itself. Ticking is a separate step, done by select_safe or
            // by setting the flag.
            EXPECT_FALSE(it.selected);
            sum += it.bytes;
        }
        EXPECT_EQ(g.total_bytes, sum);
    }
    const CleanGroup* config = group(out, "leftover.config");
    ASSERT_TRUE(config);
    // The detail joins the full path and the reason for the offer with a separator of two spaces,
    // a middle dot and two spaces. A change to that text or spacing has to be made here too.
    EXPECT_EQ(config->items[0].detail,
              fx.h(".config/oldtool") + "  ·  no matching program, untouched for over a year");
    const CleanGroup* journal = group(out, "logs.journal");
    ASSERT_TRUE(journal);
    // The row is named "journal", but its path is the folder itself, although cleaning it goes
    // through a command and not through deleting that path.
    EXPECT_EQ(journal->items[0].path, fx.sys("journal"));
}

TEST_F(CleanModelTest, EmptyJournalAndEmptyFoldersGiveNoRows) {
    Fixture fx;
    testing_support::remove_tree(fx.sys("journal/abc"));
    // The crash folder goes with its contents and is made again empty, so this covers a folder
    // that exists and holds nothing, not a missing one.
    testing_support::remove_tree(fx.sys("crash"));
    testing_support::make_dirs(fx.sys("crash"));
    clean_model::ScanOutcome out = clean_model::scan(fx.rows(), nullptr);
    // A category without items is left out of the outcome altogether; it does not appear as a
    // group with an empty list.
    EXPECT_FALSE(group(out, "logs.crash"));
    EXPECT_FALSE(group(out, "logs.journal"));
}

// The journal row shows what vacuuming frees: journalctl's figure above the limit, else the
// folder's size above it; nothing above the limit gives no row.
TEST_F(CleanModelTest, JournalRowShowsWhatTheVacuumFrees) {
    struct Case {
        const char* name;
        const char* journalctl;  // its output; null: it fails
        std::int64_t want;       // -1: no row
    };
    // The limit is the 200M of the fixture's vacuum command. In the first case 1.0G is 1024 MiB,
    // and 1024 - 200 leaves 824 MiB to free. In the second, 199.9M lies just under the limit, so
    // there is nothing to offer. The last two give no usable figure and fall back on the folder's
    // own size.
    const Case cases[] = {
        {"above the limit", "Archived and active journals take up 1.0G in the file system.\n", 824 * 1048576},
        {"below the limit", "Archived and active journals take up 199.9M in the file system.\n", -1},
        {"garbage, the folder is below the limit", "\xff\xfe\n", -1},
        {"fails, the folder is below the limit", nullptr, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fx;
        if (c.journalctl)
            fx.write_journalctl(c.journalctl);
        else
            fx.write_journalctl("", 1);
        clean_model::ScanOutcome out = clean_model::scan(fx.rows(), nullptr);
        const CleanGroup* journal = group(out, "logs.journal");
        // Compares presence with expectation: want is -1 where no row may appear, and 824 MiB
        // where one must. Being an ASSERT, it also keeps the lines below from following a null
        // pointer.
        ASSERT_EQ(journal != nullptr, c.want >= 0);
        if (!journal) continue;
        ASSERT_EQ(journal->items.size(), 1u);
        EXPECT_EQ(journal->items[0].bytes, c.want);
        // The group holds a single item, so its total must be that item's figure: what can be
        // freed, not the 1 GiB the journal takes.
        EXPECT_EQ(journal->total_bytes, c.want);
        // Its tooltip says what the whole journal takes and what the vacuum keeps.
        EXPECT_EQ(journal->items[0].detail, fx.sys("journal") + "  ·  " + fmt::bytes(1024 * 1048576) +
                                                " in all; trimming keeps the newest " +
                                                fmt::bytes(200 * 1048576));
    }
    // With a limit below the folder's size, the folder counts when journalctl fails.
    Fixture fx;
    fx.write_journalctl("", 1);
    std::vector<CategoryDef> rows = fx.rows();
    // Relies on the journal being the last of the fixture's rows. The limit is taken from the
    // command's text, so changing the command is enough to lower it from 200M to 100K.
    rows.back().privileged_cmd = "journalctl --vacuum-size=100K";
    clean_model::ScanOutcome out = clean_model::scan(rows, nullptr);
    const CleanGroup* journal = group(out, "logs.journal");
    ASSERT_TRUE(journal);
    // 100K is read as 100 * 1024 = 102400 bytes, and the row offers the folder's disk use minus
    // that. The fixture's journal folder must therefore take more than 100 KiB for the row to
    // exist.
    EXPECT_EQ(journal->items[0].bytes, du_bytes(fx.sys("journal")) - 100 * 1024);
}

// An item whose measuring did not finish (out of time, or deeper than a walk goes) has no
// size: it is never shown as 0 B nor counted into the totals, and its detail says why.
TEST_F(CleanModelTest, ItemsWhoseMeasuringDidNotFinishHaveNoSize) {
    struct Case {
        const char* name;
        bool slow;  // else too deep
    };
    for (const Case& c : {Case{"out of time", true}, Case{"too deep", false}}) {
        SCOPED_TRACE(c.name);
        Fixture fx;
        // The nested folders serve the depth case and the forty files the slow one. With huge
        // itself, a, b, c, d and the blob that makes 46 entries; at 20 ms each they need about
        // 0.92 s, well over the 0.4 s allowed for measuring.
        clean_fixture::write_bytes(fx.h(".cache/huge/a/b/c/d/blob"), 30000);
        for (int i = 0; i < 40; ++i)
            clean_fixture::write_bytes(fx.h(".cache/huge/f" + std::to_string(i)), 100);
        // Scans the cache category alone, so the slowed walk and the low depth limit touch no
        // other rows.
        std::vector<CategoryDef> rows;
        for (const CategoryDef& d : fx.rows())
            if (d.id == "user.cache") rows.push_back(d);
        ASSERT_EQ(rows.size(), 1u);
        // Deadlines a fiftieth of the usual (listing 0.6 s, measuring 0.4 s); each entry of a
        // walk takes 20 ms, so only the huge folder's 46 entries run out of time.
        testing_support::EnvGuard scale("ORCHARDSWEEPER_TEST_TIMEOUT_SCALE", "0.02");
        if (c.slow)
            scanner_testing::set_entry_hook(
                [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
        else
            scanner_testing::set_max_depth(3);
        clean_model::ScanOutcome out = clean_model::scan(rows, nullptr);
        // Both settings are global to the process. They are cleared before the next ASSERT,
        // because a failing ASSERT returns from the test at once and would leave them on for the
        // tests that follow.
        scanner_testing::set_entry_hook(nullptr);
        scanner_testing::set_max_depth(0);
        ASSERT_EQ(out.groups.size(), 1u);
        const CleanGroup& g = out.groups[0];
        // The item without a size comes last, after the measured ones in falling order, wherever
        // its real size would have put it.
        ASSERT_EQ(names(g), (std::vector<std::string>{"big", "mid", "small", "huge"}));
        std::int64_t known = 0;
        for (const CleanItem& it : g.items) {
            SCOPED_TRACE(it.name);
            EXPECT_EQ(it.size_known, it.name != "huge");
            if (it.size_known) {
                EXPECT_EQ(it.bytes, du_bytes(it.path));
                known += it.bytes;
            } else {
                // The field holds 0 for an unmeasured item, so code that shows or adds sizes has
                // to look at size_known first. That is why size_text gives a word here and not a
                // number.
                EXPECT_EQ(it.bytes, 0);
                EXPECT_EQ(clean_model::size_text(it), "unknown");
                EXPECT_EQ(it.detail, it.path + "  ·  " + tr("clean.size_unknown.why"));
            }
        }
        EXPECT_EQ(g.total_bytes, known);

        // Cleaned, it frees what its deletion removed.
        const CleanItem& huge = g.items.back();
        // Measured before the job runs, since afterwards there is nothing left to measure.
        const std::int64_t on_disk = du_bytes(huge.path);
        clean_model::Plan plan;
        plan.user_paths = {huge.path};
        std::atomic<bool> cancelled{false};
        // The item has no known size to pass in, so the freed figure has to come from the deletion
        // itself. It must still equal the disk use taken just before.
        clean_model::JobOutcome o = clean_model::run_job(
            plan, clean_model::known_sizes({&huge}), [](const clean_model::JobStep&) {}, cancelled);
        EXPECT_FALSE(exists(huge.path));
        EXPECT_EQ(o.freed, on_disk);
    }
}

TEST_F(CleanModelTest, CancelledScanDeliversWhatItHas) {
    Fixture fx;
    // Set before the scan begins, so no category gets as far as a result. The scan still returns a
    // normal outcome, with an empty list of groups.
    std::atomic<bool> cancel{true};
    clean_model::ScanOutcome out = clean_model::scan(fx.rows(), &cancel);
    EXPECT_TRUE(out.groups.empty());
}

TEST_F(CleanModelTest, SelectSafeTicksOnlyChangeableSafeUnprotectedItems) {
    Fixture fx;
    // A user folder of the home lies in the cache: it is protected.
    testing_support::write_file(fx.h(".config/user-dirs.dirs"), "XDG_MUSIC_DIR=\"$HOME/.cache/mid\"\n");
    // Has to follow the write: what was cached earlier about the user folders would otherwise hide
    // the new entry.
    Fixture::reset_caches();
    struct Case {
        bool pkexec;
        std::vector<std::string> ticked;  // ids of groups with ticked items
    };
    for (const Case& c :
         {Case{true, {"user.thumbnails", "logs.rotated"}}, Case{false, {"user.thumbnails"}}}) {
        SCOPED_TRACE(c.pkexec);
        if (!c.pkexec) fx.without_pkexec();
        clean_model::ScanOutcome out = clean_model::scan(fx.rows(), nullptr);
        // Ticks everything beforehand. If select_safe merely added its own choice, the other
        // categories would stay ticked and the comparison at the end would fail.
        for (auto& g : out.groups)
            for (auto& it : g.items) it.selected = true;  // replaced, not added to
        clean_model::select_safe(out.groups);
        std::vector<std::string> ticked;
        for (const auto& g : out.groups) {
            bool any = false;
            for (const auto& it : g.items) {
                any = any || it.selected;
                if (it.selected) {
                    EXPECT_FALSE(deletion_guard::is_protected(it.path));
                }
            }
            if (any) ticked.push_back(g.def.id);
            // select_safe leaves this category unticked, yet its items can still be ticked by
            // hand, apart from the protected one. Being changeable and being preselected are two
            // separate questions.
            if (g.def.id == "user.cache") {
                for (const auto& it : g.items)
                    EXPECT_EQ(clean_model::item_sensitive(g.def, it), it.name != "mid");
            }
        }
        // With pkexec, logs.rotated is ticked but logs.crash is not, although both are system
        // categories, so being removable is not enough. Without pkexec the system category drops
        // out and the thumbnails remain.
        EXPECT_EQ(ticked, c.ticked);
    }
}

TEST_F(CleanModelTest, ChosenItemsAreSortedIntoCommandsSystemAndUserPaths) {
    // Four kinds of target: a user category, a system category with plain paths, and two that are
    // cleaned by a command. The last is a copy of the third, so both carry the same command.
    std::vector<CleanGroup> groups(4);
    groups[0].def.scope = Scope::User;
    groups[1].def.scope = Scope::System;
    groups[2].def.scope = Scope::System;
    groups[2].def.listing = ListingKind::Provided;
    groups[2].def.privileged_cmd = "journalctl --vacuum-size=200M";
    groups[3] = groups[2];
    auto item = [](const char* path, std::size_t g) {
        CleanItem it;
        it.path = path;
        it.category_index = g;
        return it;
    };
    // The items are mixed on purpose, to show that the order within a list is kept. The final one
    // points at group 9 of 4; it must be dropped without reading past the end, and "/x" may turn
    // up in no list.
    std::vector<CleanItem> items = {item("/h/a", 0), item("/s/b", 1), item("j1", 2),
                                    item("/h/c", 0), item("j2", 3),   item("/x", 9)};
    // Holds pointers into items, so that vector must not grow or shrink from here on.
    std::vector<const CleanItem*> chosen;
    for (const auto& it : items) chosen.push_back(&it);
    clean_model::Plan plan = clean_model::sort_chosen(groups, chosen);
    EXPECT_EQ(plan.user_paths, (std::vector<std::string>{"/h/a", "/h/c"}));
    EXPECT_EQ(plan.system_paths, (std::vector<std::string>{"/s/b"}));
    // Two chosen items lead to the same command, and it appears once. Their paths, j1 and j2, are
    // not passed on as files to delete.
    EXPECT_EQ(plan.commands, (std::vector<std::string>{"journalctl --vacuum-size=200M"}));
}

// Old snap revisions are removed one by one, each as its own command, and every
// command knows the folder it frees space in.
TEST_F(CleanModelTest, SnapRevisionsBecomeOneRemovalEach) {
    // Ids and paths are set by hand here: the paths come back as command_folders, and the id tells
    // snap revisions apart from categories whose command is used as it stands.
    std::vector<CleanGroup> groups(2);
    groups[0].def.id = "apps.snap_revisions";
    groups[0].def.path = "/var/lib/snapd/snaps";
    groups[1].def.id = "logs.journal";
    groups[1].def.path = "/var/log/journal";
    for (auto& g : groups) {
        g.def.scope = Scope::System;
        g.def.listing = ListingKind::Provided;
    }
    // Just the beginning of the command. The snap's name and its revision are appended for each
    // chosen item, whereas the journal's command below is already complete.
    groups[0].def.privileged_cmd = "snap remove";
    groups[1].def.privileged_cmd = "journalctl --vacuum-size=200M";
    // For a snap, path holds the snap's name and not a file path. The journal item leaves its
    // revision empty.
    auto item = [](const char* name, const char* revision, std::size_t g) {
        CleanItem it;
        it.path = name;
        it.revision = revision;
        it.category_index = g;
        return it;
    };
    // core22 occurs twice with different revisions, and the two must not be merged into one
    // removal. The journal stands between the snaps to show that commands follow the order in
    // which the items were chosen.
    std::vector<CleanItem> items = {item("core22", "1380", 0), item("journal", "", 1),
                                    item("firefox", "4173", 0), item("core22", "1402", 0)};
    std::vector<const CleanItem*> chosen;
    for (const auto& it : items) chosen.push_back(&it);
    clean_model::Plan plan = clean_model::sort_chosen(groups, chosen);
    EXPECT_EQ(plan.commands,
              (std::vector<std::string>{"snap remove core22 --revision=1380", "journalctl --vacuum-size=200M",
                                        "snap remove firefox --revision=4173",
                                        "snap remove core22 --revision=1402"}));
    // Runs parallel to commands: the folder at position i belongs to the command at position i. It
    // therefore repeats the snap folder three times instead of listing distinct folders.
    EXPECT_EQ(plan.command_folders,
              (std::vector<std::string>{"/var/lib/snapd/snaps", "/var/log/journal", "/var/lib/snapd/snaps",
                                        "/var/lib/snapd/snaps"}));
    // The terminal offers the same removals, never a retention setting.
    EXPECT_EQ(clean_model::terminal_commands(plan), plan.commands);
}

TEST_F(CleanModelTest, TerminalCommandsHoldEveryChosenPartQuoted) {
    Fixture fx;
    // These files are really created, since the form of the rm command depends on whether a path
    // is a folder.
    testing_support::write_file(fx.sys("log/a b.1"), "x");
    testing_support::write_file(fx.sys("log/it's"), "x");
    struct Case {
        std::vector<std::string> system_paths, commands, want;
    };
    // A single quote cannot stand inside single quotes in the shell, so it is written as '\'':
    // close, an escaped quote, open again. The file it's thus ends in it'\''s', while the blank in
    // "a b.1" needs nothing beyond the surrounding quotes.
    const std::string files = "rm -f '" + fx.sys("log/a b.1") + "' '" + fx.sys("log/it") + "'\\''s'";
    const Case cases[] = {
        {{fx.sys("log/a b.1"), fx.sys("log/it's")}, {}, {files}},
        // A folder among them: removed recursively, never onto another file system.
        {{fx.sys("crash/bundle"), "/x/$HOME;rm"},
         {},
         {"rm -r -f --one-file-system '" + fx.sys("crash/bundle") + "' '/x/$HOME;rm'"}},
        // System paths and category commands together: all of them, one a line.
        {{fx.sys("log/a b.1"), fx.sys("log/it's")},
         {"journalctl --vacuum-size=200M", "apt-get clean"},
         {files, "journalctl --vacuum-size=200M", "apt-get clean"}},
        {{}, {"journalctl --vacuum-size=200M"}, {"journalctl --vacuum-size=200M"}},
        {{}, {}, {}},
    };
    for (const Case& c : cases) {
        // Looks for an empty list first, because front() on an empty vector is undefined.
        SCOPED_TRACE(c.want.empty() ? "nothing" : c.want.front());
        clean_model::Plan plan;
        plan.system_paths = c.system_paths;
        plan.commands = c.commands;
        EXPECT_EQ(clean_model::terminal_commands(plan), c.want);
    }
    // Runs of blanks separate words without producing empty ones, and blanks at either end are
    // ignored. An empty word would reach the command as an argument of its own.
    EXPECT_EQ(clean_model::split_command("  snap set  system refresh.retain=2 "),
              (std::vector<std::string>{"snap", "set", "system", "refresh.retain=2"}));
}

TEST_F(CleanModelTest, CategoryTickFollowsItsSensitiveItems) {
    Fixture fx;
    testing_support::write_file(fx.h(".config/user-dirs.dirs"), "XDG_MUSIC_DIR=\"$HOME/.cache/mid\"\n");
    Fixture::reset_caches();
    CleanGroup g;
    g.def.scope = Scope::User;
    // Puts the group together by hand, with paths from the fixture, so that the ticks can be set
    // freely. The position in this list is the index the cases use: 0 big, 1 mid, 2 small.
    for (const char* name : {"big", "mid", "small"}) {
        CleanItem it;
        it.path = fx.h(std::string(".cache/") + name);
        it.name = name;
        g.items.push_back(it);
    }
    // The expected values below depend on mid being protected, so the test ends here if it is not.
    ASSERT_FALSE(clean_model::item_sensitive(g.def, g.items[1]));  // a user folder: protected
    using clean_model::Tick;
    struct Case {
        bool big, mid, small;
        Tick want;
    };
    // Only big and small count. Two of two ticked gives All even with mid unticked, one of two
    // gives Partly, and mid alone gives None.
    const Case cases[] = {
        {false, false, false, Tick::None},
        {true, false, false, Tick::Partly},
        {false, false, true, Tick::Partly},
        {true, false, true, Tick::All},  // the protected one does not count
        {true, true, true, Tick::All},
        {false, true, false, Tick::None},  // only the protected one, as an old tick left it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.big << c.mid << c.small);
        // All three flags are overwritten in each pass, so no tick carries over from the case
        // before.
        g.items[0].selected = c.big;
        g.items[1].selected = c.mid;
        g.items[2].selected = c.small;
        EXPECT_EQ(clean_model::category_tick(g), c.want);
    }
    CleanGroup empty;
    // With no items there is nothing unticked either, but the answer must be None and not All.
    EXPECT_EQ(clean_model::category_tick(empty), Tick::None);
    // A category this program may not change: nothing of it counts as ticked.
    CleanGroup system = g;
    system.def.scope = Scope::System;
    fx.without_pkexec();
    EXPECT_EQ(clean_model::category_tick(system), Tick::None);
}

// What one run of the job left behind: the progress steps in the order they were reported, and the
// final outcome.
struct JobRecord {
    std::vector<clean_model::JobStep> steps;
    clean_model::JobOutcome out;
};

// Runs the job to its end and records it. sizes maps a path to the bytes that count as freed when
// it goes; cancel set to true means the job is cancelled before it starts.
JobRecord run(const clean_model::Plan& plan, const std::map<std::string, std::int64_t>& sizes,
              bool cancel = false) {
    JobRecord r;
    std::atomic<bool> cancelled{cancel};
    r.out = clean_model::run_job(
        plan, sizes, [&](const clean_model::JobStep& s) { r.steps.push_back(s); }, cancelled);
    return r;
}

TEST_F(CleanModelTest, JobDeletesUserItemsThenAllSystemItemsInOneCallThenCommands) {
    Fixture fx;
    clean_model::Plan plan;
    plan.user_paths = {fx.h(".cache/big"), fx.h(".cache/gone-already")};
    plan.system_paths = {fx.sys("log/syslog.1"), fx.sys("crash/bundle"), fx.sys("crash/app.crash")};
    plan.commands = {"journalctl --vacuum-size=200M"};
    // Invented figures, each of a different magnitude, so that a wrong sum shows which item was
    // missed: 1000 + 7 + 100 + 10 + 1 = 1118. They need not match the sizes on disk.
    std::map<std::string, std::int64_t> sizes = {{fx.h(".cache/big"), 1000},
                                                 {fx.h(".cache/gone-already"), 7},
                                                 {fx.sys("log/syslog.1"), 100},
                                                 {fx.sys("crash/bundle"), 10},
                                                 {fx.sys("crash/app.crash"), 1}};
    JobRecord r = run(plan, sizes);
    EXPECT_TRUE(r.out.message.empty()) << r.out.message;
    EXPECT_FALSE(r.out.root_failed);
    // A path that vanished before the clean-up counts as deleted.
    EXPECT_EQ(r.out.freed, 1118);
    EXPECT_FALSE(exists(fx.h(".cache/big")));
    EXPECT_TRUE(exists(fx.h(".cache/mid")));
    for (const auto& p : plan.system_paths) EXPECT_FALSE(exists(p)) << p;
    // The log still in use lies beside the rotated syslog.1 and must survive its removal.
    EXPECT_TRUE(exists(fx.sys("log/syslog")));
    // Folders among the system items: one recursive call that stays on each file system.
    EXPECT_EQ(fx.pkexec_calls(),
              (std::vector<std::string>{"rm -r -f --one-file-system " + fx.sys("log/syslog.1") + " " +
                                            fx.sys("crash/bundle") + " " + fx.sys("crash/app.crash"),
                                        "journalctl --vacuum-size=200M"}));
    std::vector<std::string> labels;
    for (const auto& s : r.steps) labels.push_back(s.label);
    // There are four pieces of work: two user items, the system paths as one, and the command.
    // Each is announced under its name, and a closing step with an empty label follows.
    EXPECT_EQ(labels, (std::vector<std::string>{"big", "gone-already", "System files",
                                                "journalctl --vacuum-size=200M", ""}));
    // The third piece is announced when two of four are done, hence 2 / 4 = 0.5. A step's fraction
    // says what is finished before it, not including it.
    EXPECT_DOUBLE_EQ(r.steps[2].fraction, 0.5);
    EXPECT_DOUBLE_EQ(r.steps.back().fraction, 1.0);
    EXPECT_EQ(r.steps.back().freed, 1118);
}

TEST_F(CleanModelTest, FilesOnlyGoThroughPlainRmF) {
    Fixture fx;
    clean_model::Plan plan;
    plan.system_paths = {fx.sys("log/syslog.1"), fx.sys("crash/app.crash")};
    JobRecord r = run(plan, {});
    // With no folder among the paths the recursive flags are left out. The empty size map shows
    // that the job also runs for paths whose size it was not given.
    EXPECT_EQ(fx.pkexec_calls(), (std::vector<std::string>{"rm -f " + fx.sys("log/syslog.1") + " " +
                                                           fx.sys("crash/app.crash")}));
    EXPECT_FALSE(exists(fx.sys("log/syslog.1")));
}

TEST_F(CleanModelTest, RefusedAuthorisationStillDeletesUserItemsAndMarksTheRun) {
    struct Case {
        int exit;
        const char* message;
    };
    // A dismissed authorisation (126) is no failure to explain; a missing pkexec (127) is.
    for (const Case c : {Case{126, ""}, Case{127, "limit.no_pkexec"}}) {
        SCOPED_TRACE(c.exit);
        Fixture fx(true, c.exit);
        clean_model::Plan plan;
        plan.user_paths = {fx.h(".cache/small")};
        plan.system_paths = {fx.sys("log/syslog.1")};
        JobRecord r = run(plan, {{fx.h(".cache/small"), 5}, {fx.sys("log/syslog.1"), 50}});
        EXPECT_TRUE(r.out.root_failed);
        EXPECT_EQ(r.out.message, c.message);
        // Only the user item's 5 bytes count. The 50 for the system file must not be added, as
        // that file is still there.
        EXPECT_EQ(r.out.freed, 5);
        EXPECT_FALSE(exists(fx.h(".cache/small")));
        EXPECT_TRUE(exists(fx.sys("log/syslog.1")));
    }
}

// A dismissed authorisation ends every privileged step of the run: the category
// commands count as not done, as the system paths do, and no second prompt follows.
TEST_F(CleanModelTest, DismissedAuthorisationEndsThePrivilegedStepsWithoutASecondPrompt) {
    struct Case {
        const char* name;
        bool system_paths;
    } cases[] = {{"commands only", false}, {"system paths, then commands", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fx(true, 126);
        clean_model::Plan plan;
        plan.user_paths = {fx.h(".cache/small")};
        if (c.system_paths) plan.system_paths = {fx.sys("log/syslog.1")};
        plan.commands = {"flatpak uninstall --unused", "journalctl --vacuum-size=200M"};
        JobRecord r = run(plan, {{fx.h(".cache/small"), 5}, {fx.sys("log/syslog.1"), 50}});
        EXPECT_TRUE(r.out.root_failed);
        EXPECT_EQ(r.out.freed, 5);
        // One call in both cases, although up to three privileged steps are planned: after the
        // first dismissal the remaining ones are not tried.
        EXPECT_EQ(fx.pkexec_calls().size(), 1u);
        EXPECT_TRUE(exists(fx.sys("log/syslog.1")));
    }
}

TEST_F(CleanModelTest, FailedCommandOnlySetsTheMessage) {
    // Status 1 means the command itself ran and failed, unlike 126 and 127 in the tests above. So
    // root_failed stays false, and the failure shows in the message alone.
    Fixture fx(true, 1);
    clean_model::Plan plan;
    plan.commands = {"flatpak uninstall --unused"};
    JobRecord r = run(plan, {});
    EXPECT_FALSE(r.out.root_failed);
    EXPECT_FALSE(r.out.message.empty());
    EXPECT_EQ(r.out.freed, 0);
}

TEST_F(CleanModelTest, CancelStopsBeforeTheFirstUserItem) {
    Fixture fx;
    clean_model::Plan plan;
    plan.user_paths = {fx.h(".cache/big")};
    plan.system_paths = {fx.sys("log/syslog.1")};
    JobRecord r = run(plan, {}, true);
    EXPECT_TRUE(exists(fx.h(".cache/big")));
    EXPECT_TRUE(exists(fx.sys("log/syslog.1")));
    EXPECT_TRUE(fx.pkexec_calls().empty());
    // A fraction of 1.0 stands for a completed run, so no step of a cancelled one may report it.
    for (const auto& s : r.steps) EXPECT_LT(s.fraction, 1.0);
}

// Every path that stayed is named with its reason, not only the first.
TEST_F(CleanModelTest, EveryFailureIsListedWithItsReason) {
    Fixture fx(true, 126);
    testing_support::write_file(fx.h(".config/user-dirs.dirs"), "XDG_MUSIC_DIR=\"$HOME/.cache/mid\"\n");
    Fixture::reset_caches();
    clean_model::Plan plan;
    // One protected path, one that can go, and one that is not absolute. The deletable one stands
    // between the two refused ones, to show that a refusal does not end the work on the user's
    // items.
    plan.user_paths = {fx.h(".cache/mid"), fx.h(".cache/big"), "relative/path"};
    plan.system_paths = {fx.sys("log/syslog.1"), fx.sys("crash/app.crash")};
    plan.commands = {"journalctl --vacuum-size=200M"};
    JobRecord r = run(plan, {});
    std::vector<std::string> failed;
    for (const auto& f : r.out.failures) {
        failed.push_back(f.path);
        EXPECT_FALSE(f.reason.empty()) << f.path;
    }
    // Failures follow the order of the work: user paths, system paths, commands. A command has no
    // path, so its own text stands in that field. The deleted big is absent.
    EXPECT_EQ(failed, (std::vector<std::string>{fx.h(".cache/mid"), "relative/path", fx.sys("log/syslog.1"),
                                                fx.sys("crash/app.crash"), "journalctl --vacuum-size=200M"}));
    EXPECT_EQ(r.out.failures[0].reason, "Protected system location");
    // Index 2 is the first system path. With the authorisation dismissed it gets the translated
    // reason for that, not an error from rm.
    EXPECT_EQ(r.out.failures[2].reason, tr("clean.not_authorized"));
    EXPECT_FALSE(exists(fx.h(".cache/big")));
}

// A large item reports its entries and bytes while it goes, and Cancel stops it between entries.
TEST_F(CleanModelTest, LargeItemReportsProgressWithinAndStopsAtCancel) {
    Fixture fx;
    constexpr int kFiles = 2000, kFolders = 20;
    for (int d = 0; d < kFolders; ++d) testing_support::make_dirs(fx.h(".cache/huge/d" + std::to_string(d)));
    // Spreads the files evenly: i % 20 picks the folder, so file 41 lands in d1 and each folder
    // gets 100 files. That is enough work for the job to report progress before huge is finished.
    for (int i = 0; i < kFiles; ++i)
        tree_gen::write_bytes(fx.h(".cache/huge/d" + std::to_string(i % kFolders) + "/f" + std::to_string(i)),
                              1, 'x');
    clean_model::Plan plan;
    plan.user_paths = {fx.h(".cache/huge"), fx.h(".cache/big")};
    std::atomic<bool> cancelled{false};
    std::vector<clean_model::JobStep> steps;
    clean_model::JobOutcome out = clean_model::run_job(
        plan, {{fx.h(".cache/huge"), 1}, {fx.h(".cache/big"), 2}},
        [&](const clean_model::JobStep& s) {
            steps.push_back(s);
            // The separator after the name marks a report from within the item; the announcement
            // of the item itself is just "huge". Setting the flag here cancels the job from inside
            // its own progress callback.
            if (s.label.starts_with("huge  ·  ")) cancelled = true;
        },
        cancelled);
    auto within = std::find_if(steps.begin(), steps.end(), [](const clean_model::JobStep& s) {
        return s.label.starts_with("huge  ·  ");
    });
    // Checked before the iterator is used below. Reaching the end would mean that no report came
    // from within the item.
    ASSERT_NE(within, steps.end());
    // The entries so far and the bytes they took, which count as freed.
    EXPECT_TRUE(within->label.ends_with(" files  ·  " + fmt::bytes(within->freed))) << within->label;
    EXPECT_GT(within->freed, 0);
    EXPECT_TRUE(exists(fx.h(".cache/huge"))) << "stopped within the item";
    EXPECT_TRUE(exists(fx.h(".cache/big"))) << "the next item is not started";
    EXPECT_TRUE(out.failures.empty()) << "a stop is no failure";
    EXPECT_GT(out.freed, 0) << "what went before the stop counts";
    // The job was cut short, so no step may claim to be complete, including those reported after
    // the cancel.
    for (const auto& s : steps) EXPECT_LT(s.fraction, 1.0);
}

TEST_F(CleanModelTest, PathsThatBecameProtectedAreLeftOut) {
    Fixture fx;
    clean_model::Plan plan;
    plan.user_paths = {fx.h(".cache/big"), fx.h(".cache/mid")};
    // /usr/share is a real system folder, used here to be filtered out. The test runs no job, so
    // nothing on the machine is deleted.
    plan.system_paths = {fx.sys("log/syslog.1"), "/usr/share"};
    testing_support::write_file(fx.h(".config/user-dirs.dirs"), "XDG_MUSIC_DIR=\"$HOME/.cache/mid\"\n");
    Fixture::reset_caches();
    // Changes the plan in place and removes protected entries from both lists. The plan was filled
    // before the user folder was declared, so the protection has to be looked up afresh here and
    // not taken from the scan.
    clean_model::drop_protected(plan);
    EXPECT_EQ(plan.user_paths, (std::vector<std::string>{fx.h(".cache/big")}));
    EXPECT_EQ(plan.system_paths, (std::vector<std::string>{fx.sys("log/syslog.1")}));
}

}  // namespace
