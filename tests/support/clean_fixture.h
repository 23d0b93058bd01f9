// A home and system folders with something to clean up in every category the
// page knows, a stand-in pkexec that logs its calls, and the rows to scan them.
#pragma once

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/catalog.h"
#include "core/clean_model.h"
#include "core/deletion_guard.h"
#include "core/environment.h"
#include "core/keep_list.h"
#include "core/leftovers.h"
#include "core/paths.h"
#include "test_support.h"

namespace clean_fixture {

using testing_support::make_dirs;
using testing_support::write_file;

inline void write_bytes(const std::string& path, std::size_t n) {
    write_file(path, std::string(n, 'x'));
}

// Sets the modification time of a tree (and the tree's own folder) to `when`.
inline void age_tree(const std::string& path, time_t when) {
    testing_support::run({"find", path, "-exec", "touch", "-h", "-d", "@" + std::to_string(when), "{}", "+"});
}

// Allocated bytes of a tree as du counts them.
inline std::int64_t du_bytes(const std::string& path) {
    auto r = testing_support::run({"du", "-s", "-B1", path});
    return std::stoll(r.out);
}

struct Fixture {
    testing_support::FakeHome home;
    testing_support::TempDir root;  // system root, system folders and the stand-in pkexec
    std::optional<testing_support::EnvGuard> path_env;
    std::string log;  // one line per pkexec call: its arguments

    std::string h(const std::string& rel) const { return home.home() + "/" + rel; }
    // A system folder of the fixture as the scanner finds it: "/sysfolders/<rel>" below the system root.
    std::string sys(const std::string& rel) const { return root / ("sysroot/sysfolders/" + rel); }

    // pkexec_exit: the stand-in's exit status; 0 runs the command when it is rm
    // on paths below this fixture only (anything else is just logged).
    explicit Fixture(bool with_pkexec = true, int pkexec_exit = 0) {
        log = root / "pkexec.log";
        build_home();
        build_system();
        make_dirs(root / "bin");
        if (with_pkexec) write_pkexec(pkexec_exit);
        write_journalctl("Archived and active journals take up 256.5M in the file system.\n");
        path_env.emplace("PATH", root / "bin" + ":/usr/bin:/bin");
        paths_testing::set_system_root(root / "sysroot");
        reset_caches();
    }
    ~Fixture() {
        paths_testing::set_system_root("");
        clean_model_testing::set_rows(std::nullopt);
        path_env.reset();
        reset_caches();
    }

    static void reset_caches() {
        catalog::invalidate();
        leftovers_testing::reset_cache();
        deletion_guard_testing::reset_cache();
        env_testing::reset_cache();
        paths_testing::reset_cached_flags();
        keep_list::reload();
    }

    void write_pkexec(int exit_status) {
        std::string prefix = root.path() + "/";
        std::ostringstream s;
        s << "#!/bin/sh\n"
          << "printf '%s\\n' \"$*\" >> '" << log << "'\n"
          << "[ " << exit_status << " -ne 0 ] && exit " << exit_status << "\n"
          << "[ \"$1\" = rm ] || exit 0\n"
          << "for a in \"$@\"; do case \"$a\" in rm|-*) ;; '" << prefix << "'*) ;; *) exit 3 ;; esac; done\n"
          << "exec \"$@\"\n";
        write_file(root / "bin/pkexec", s.str());
        chmod((root / "bin/pkexec").c_str(), 0755);
    }

    // What the stand-in journalctl reports above the vacuum limit of 200M (256.5M in all).
    static constexpr std::int64_t kJournalAbove = 56 * 1048576 + 524288;

    // A stand-in journalctl that prints `out` (with shell built-ins only, as the search path
    // may hold nothing else) and exits with `exit_status`. The fixture's journal folder holds
    // no real journal files, so the real journalctl would report 0B.
    void write_journalctl(const std::string& out, int exit_status = 0) {
        write_file(root / "journalctl.out", out);
        write_journalctl_script("while IFS= read -r l || [ -n \"$l\" ]; do printf '%s\\n' \"$l\"; done < '" +
                                root / "journalctl.out" + "'\nexit " + std::to_string(exit_status) + "\n");
    }
    void write_journalctl_script(const std::string& body) {
        write_file(root / "bin/journalctl", "#!/bin/sh\n" + body);
        chmod((root / "bin/journalctl").c_str(), 0755);
    }

    // No pkexec anywhere on the search path (only the few tools the tests use, and the
    // stand-in journalctl).
    void without_pkexec() {
        make_dirs(root / "nopkexec");
        (void)symlink((root / "bin/journalctl").c_str(), (root / "nopkexec/journalctl").c_str());
        for (const char* tool : {"du", "find", "touch", "rm", "sh", "import"}) {
            std::string target = testing_support::have_program(tool) ? find_on_path(tool) : "";
            if (!target.empty())
                (void)symlink(target.c_str(), (root / ("nopkexec/" + std::string(tool))).c_str());
        }
        path_env.reset();
        path_env.emplace("PATH", root / "nopkexec");
        reset_caches();
    }

    static std::string find_on_path(const char* tool) {
        for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
            std::string p = std::string(dir) + tool;
            if (access(p.c_str(), X_OK) == 0) return p;
        }
        return "";
    }

    std::vector<std::string> pkexec_calls() const {
        std::vector<std::string> lines;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    void build_home() {
        time_t old = std::time(nullptr) - 400 * 86400;
        write_bytes(h(".cache/thumbnails/normal/a.png"), 300000);
        write_bytes(h(".cache/big/blob"), 2000000);
        write_bytes(h(".cache/mid/blob"), 500000);
        write_bytes(h(".cache/small/blob"), 40000);
        write_bytes(h(".local/share/Trash/files/old.txt"), 120000);
        write_bytes(h(".config/oldtool/settings.ini"), 60000);
        write_bytes(h(".config/newtool/settings.ini"), 30000);
        write_bytes(h(".config/coreutils/x"), 10000);
        age_tree(h(".config/oldtool"), old);
        age_tree(h(".config/coreutils"), old);
        write_bytes(h("snap/firefox/common/x"), 10000);
        write_bytes(h("snap/gonesnap/common/x"), 70000);
        write_bytes(h(".var/app/org.keep.App/data"), 10000);
        write_bytes(h(".var/app/org.gone.App/data"), 90000);
    }

    void build_system() {
        std::string status;
        for (const char* p : {"coreutils", "bash",       "dash",           "grep",        "sed",
                              "gawk",      "tar",        "gzip",           "findutils",   "libc6",
                              "systemd",   "util-linux", "procps",         "mount",       "passwd",
                              "login",     "perl-base",  "hostname",       "ncurses-bin", "debianutils",
                              "diffutils", "e2fsprogs",  "sensible-utils", "apt"})
            status += std::string("Package: ") + p + "\nStatus: install ok installed\n\n";
        write_file(root / "sysroot/var/lib/dpkg/status", status);
        make_dirs(root / "sysroot/snap/firefox");
        make_dirs(root / "sysroot/var/lib/flatpak/app/org.keep.App");
        write_bytes(sys("log/syslog.1"), 80000);
        write_bytes(sys("log/apt/history.log.2.gz"), 20000);
        write_bytes(sys("log/syslog"), 5000);  // the live log is never an item
        write_bytes(sys("crash/app.crash"), 150000);
        write_bytes(sys("crash/bundle/core"), 250000);
        write_bytes(sys("journal/abc/system.journal"), 400000);
    }

    // The catalog's user rows for this home, then three system rows pointed at the fixture's folders.
    std::vector<CategoryDef> rows() const {
        std::vector<CategoryDef> out;
        for (const CategoryDef& d : catalog::all())
            if (d.scope == Scope::User) out.push_back(d);
        auto system_row = [&](const char* id, ListingKind listing, SafetyLevel safety,
                              const std::string& path) {
            CategoryDef d;
            d.id = id;
            d.title = std::string("cat.") + id;
            d.subtitle = d.title + ".sub";
            d.path = path;
            d.listing = listing;
            d.scope = Scope::System;
            d.safety = safety;
            return d;
        };
        CategoryDef rotated =
            system_row("rotated_logs", ListingKind::MatchingFiles, SafetyLevel::Safe, "/sysfolders/log");
        rotated.id = "logs.rotated";
        rotated.title = "cat.rotated_logs";
        rotated.subtitle = "cat.rotated_logs.sub";
        rotated.patterns = {"*.gz", "*.xz", "*.bz2", "*.zst", "*.old", "*.[0-9]", "*.[0-9][0-9]"};
        rotated.max_depth = 3;
        out.push_back(rotated);
        CategoryDef crash =
            system_row("logs.crash", ListingKind::ChildItems, SafetyLevel::Caution, "/sysfolders/crash");
        crash.title = "cat.crash_reports";
        crash.subtitle = "cat.crash_reports.sub";
        crash.glyph = Glyph::Crash;
        out.push_back(crash);
        CategoryDef journal =
            system_row("logs.journal", ListingKind::Provided, SafetyLevel::Caution, "/sysfolders/journal");
        journal.title = "cat.journal";
        journal.subtitle = "cat.journal.sub";
        journal.glyph = Glyph::Journal;
        journal.privileged_cmd = "journalctl --vacuum-size=200M";
        out.push_back(journal);
        return out;
    }

    void use_rows() const { clean_model_testing::set_rows(rows()); }
};

}  // namespace clean_fixture
