// The package managers' own dry runs where PackageKit is missing: their answers as the
// real pacman 6.0, dnf 4.14 and zypper 1.14 print them, and stand-in tools on PATH that
// answer, fail, hang or print garbage.
#include <atomic>
#include <chrono>
#include <thread>

#include "core/environment.h"
#include "core/packages/packages_dryrun.h"
#include "core/strutil.h"
#include "packages_fixture.h"

namespace {

using impact::Tool;
using testing_support::EnvGuard;
using testing_support::TempDir;

// A record with the bare name as its id. An empty arch matches any architecture, which is why
// choosing "foo" also covers the "foo noarch" line in the tools' answers.
PackageInfo rec(const std::string& name, const std::string& arch = "") {
    PackageInfo p{};
    p.id = p.name = name;
    p.arch = arch;
    p.source = PkgSource::System;
    return p;
}

// Keeps the order, so comparing the result also checks the order in which the tool listed the
// packages.
std::vector<std::string> names(const std::vector<PackageInfo>& pkgs) {
    std::vector<std::string> out;
    for (const auto& p : pkgs) out.push_back(p.name);
    return out;
}

// dnf remove --assumeno foo: two packages depend on foo.
constexpr const char* kDnfDependents = R"(Dependencies resolved.
================================================================================
 Package                                        Arch   Version    Repo     Size
================================================================================
Removing:
 foo                                            noarch 2.0-1.fc38 @System   0  
Removing dependent packages:
 a-package-with-a-really-long-name-for-wrapping noarch 1.0-1.fc38 @System   0  
 bar                                            noarch 3.0-1.fc38 @System   0  

Transaction Summary
================================================================================
Remove  3 Packages

Freed space: 0  
)";

// dnf remove --assumeno solo: its library was installed as a dependency.
constexpr const char* kDnfUnused = R"(Dependencies resolved.
================================================================================
 Package          Architecture    Version                Repository        Size
================================================================================
Removing:
 solo             noarch          4.2-1.fc38             @System          1.1 M
Removing unused dependencies:
 sololib          noarch          1.0-1.fc38             @System          2.4 M

Transaction Summary
================================================================================
Remove  2 Packages

Freed space: 3.5 M
)";

// A table with no section besides "Removing:" is still a full answer: established, with nothing
// that goes along.
constexpr const char* kDnfAlone = R"(Dependencies resolved.
================================================================================
 Package          Architecture     Version              Repository         Size
================================================================================
Removing:
 lonely           noarch           1.1-1.fc38           @System             0  

Transaction Summary
================================================================================
Remove  1 Package

Freed space: 0  
)";

// On a terminal dnf gives a long name a line of its own.
constexpr const char* kDnfWrapped = R"(Dependencies resolved.
==========================================================
 Package            Arch     Version      Repository  Size
==========================================================
Removing:
 foo                noarch   2.0-1.fc38   @System     12 k
Removing dependent packages:
 python3-an-extraordinarily-long-package-name
                    noarch   2.0-1.fc38   @System     1.5 M

Transaction Summary
==========================================================
Remove  2 Packages
)";

// The reason stands on standard output here while standard error holds a vaguer line, so the error
// text must not be built from standard error alone.
constexpr const char* kDnfNoMatchOut =
    "No match for argument: nosuch\nDependencies resolved.\nNothing to do.\nComplete!\n";
constexpr const char* kDnfNoMatchErr = "No packages marked for removal.\n";
constexpr const char* kDnfNotRoot =
    "Error: This command has to be run with superuser privileges (under the root user on most systems).\n";
// The first line holds nothing after "Error:", so the reader has to go on to the next one to find
// a reason worth showing.
constexpr const char* kDnfProtected =
    "Error: \n Problem: The operation would result in removing the following protected packages: bar\n";

// zypper lists the chosen foo among its dependents without marking it, so the reader has to take
// it out by comparing with the choice; dnf has a section of its own for it.
constexpr const char* kZypperDependents = R"(<?xml version='1.0'?>
<stream>
<message type="info">Reading installed packages...</message>
<message type="info">Resolving package dependencies...</message>
<install-summary download-size="0" space-usage-diff="0" packages-to-change="3">
<to-remove>
<solvable type="package" name="a-package-with-a-really-long-name-for-wrapping" edition="1.0-1.fc38" arch="noarch" summary="s a-package-with-a-really-long-name-for-wrapping">
<description>d</description></solvable>
<solvable type="package" name="bar" edition="3.0-1.fc38" arch="noarch" summary="s bar">
<description>d</description></solvable>
<solvable type="package" name="foo" edition="2.0-1.fc38" arch="noarch" summary="s foo">
<description>d</description></solvable>
</to-remove>
</install-summary>
<prompt id="0">
<text>Continue?</text>
<option default="1" value="y" desc="Yes, accept the summary and proceed with installation/removal of packages."/>
<option value="n" desc="No, cancel the operation."/>
</prompt>
</stream>
)";

// The message is escaped XML. The expected error has plain apostrophes, so the entities must be
// decoded before the text is passed on.
constexpr const char* kZypperNotFound = R"(<?xml version='1.0'?>
<stream>
<message type="info">Reading installed packages...</message>
<message type="info">&apos;nosuch&apos; not found in package names. Trying capabilities.</message>
<message type="error">No provider of &apos;nosuch&apos; found.</message>
<message type="info">Resolving package dependencies...</message>
<install-summary download-size="0" space-usage-diff="0" packages-to-change="0">
</install-summary>
<message type="info">Nothing to do.</message>
</stream>
)";

// Without its database zypper prints plain text instead of XML, and on standard error; the first
// line of it has to reach the user.
constexpr const char* kZypperNoRpmdb = R"(Target initialization failed:
Failed to cache rpm database (129).
History:
 - 'rpmdb2solv' '-r' '/' '-D' '/var/lib/rpm' '-X' '-p' '/etc/products.d' '-o' '/var/cache/zypp/solv/@System/solvyUgYXP'
Can't exec 'rpmdb2solv' (No such file or directory).
)";

// One recorded run of a tool and the verdict expected for it. Which of the last two fields counts
// depends on established: also when it is true, words when it is false.
struct AnswerCase {
    const char* what;
    Tool tool;
    std::vector<std::string> chosen;
    int exit_code;
    const char* out;
    const char* err;
    bool established;
    std::vector<std::string> also;  // established: what goes along
    const char* words;              // not established: part of the error
};

// Success looks different for each tool. pacman and zypper must exit with 0, whereas dnf answers
// its own question with no and so exits with 1 and "Operation aborted."; the same dnf table with
// exit code 3 and no such message is refused.
TEST(DryRunAnswer, ReadsWhatEachToolSays) {
    // An exit code of 0 is not enough either. pacman's output must name the chosen package, so
    // "bar 3.0-2" for a chosen foo counts as unreadable, and so does an empty output, which might
    // otherwise pass for "nothing else goes".
    const AnswerCase cases[] = {
        {"pacman, alone", Tool::Pacman, {"lonely"}, 0, "lonely 1.1-1\n", "", true, {}, ""},
        {"pacman, two chosen", Tool::Pacman, {"foo", "bar"}, 0, "bar 3.0-2\nfoo 2.0-1\n", "", true, {}, ""},
        {"pacman -R refuses to break a dependency",
         Tool::Pacman,
         {"foo"},
         1,
         ":: removing foo breaks dependency 'foo' required by bar\n",
         "error: failed to prepare transaction (could not satisfy dependencies)\n",
         false,
         {},
         "removing foo breaks dependency 'foo' required by bar"},
        {"pacman, not installed",
         Tool::Pacman,
         {"nosuch"},
         1,
         "",
         "error: target not found: nosuch\n",
         false,
         {},
         "target not found: nosuch"},
        {"pacman, success without the chosen one",
         Tool::Pacman,
         {"foo"},
         0,
         "bar 3.0-2\n",
         "",
         false,
         {},
         "could not be read"},
        {"pacman, empty success", Tool::Pacman, {"foo"}, 0, "", "", false, {}, "could not be read"},
        {"pacman, garbage",
         Tool::Pacman,
         {"foo"},
         0,
         "\xff\xfe<b>what</b> is this\n",
         "",
         false,
         {},
         "could not be read"},
        {"dnf, dependents",
         Tool::Dnf,
         {"foo"},
         1,
         kDnfDependents,
         "Operation aborted.\n",
         true,
         {"a-package-with-a-really-long-name-for-wrapping", "bar"},
         ""},
        {"dnf, unused dependencies",
         Tool::Dnf,
         {"solo"},
         1,
         kDnfUnused,
         "Operation aborted.\n",
         true,
         {"sololib"},
         ""},
        {"dnf, alone", Tool::Dnf, {"lonely"}, 1, kDnfAlone, "Operation aborted.\n", true, {}, ""},
        {"dnf, a long name on its own line",
         Tool::Dnf,
         {"foo"},
         1,
         kDnfWrapped,
         "Operation aborted.\n",
         true,
         {"python3-an-extraordinarily-long-package-name"},
         ""},
        // Exit code 0 and "Nothing to do." is no answer: dnf did not know the package.
        {"dnf, no match",
         Tool::Dnf,
         {"nosuch"},
         0,
         kDnfNoMatchOut,
         kDnfNoMatchErr,
         false,
         {},
         "No match for argument: nosuch"},
        {"dnf, not root", Tool::Dnf, {"foo"}, 1, "", kDnfNotRoot, false, {}, "superuser privileges"},
        {"dnf, protected",
         Tool::Dnf,
         {"foo"},
         1,
         "(try to add '--skip-broken' to skip uninstallable packages)\n",
         kDnfProtected,
         false,
         {},
         "protected packages: bar"},
        {"dnf, table without the abort", Tool::Dnf, {"foo"}, 3, kDnfDependents, "", false, {}, "dnf remove"},
        {"dnf, garbage", Tool::Dnf, {"foo"}, 1, "Segmentation fault\n", "", false, {}, "Segmentation fault"},
        {"zypper, dependents",
         Tool::Zypper,
         {"foo"},
         0,
         kZypperDependents,
         "",
         true,
         {"a-package-with-a-really-long-name-for-wrapping", "bar"},
         ""},
        {"zypper, not found",
         Tool::Zypper,
         {"nosuch"},
         104,
         kZypperNotFound,
         "",
         false,
         {},
         "No provider of 'nosuch' found."},
        {"zypper, no rpm database",
         Tool::Zypper,
         {"foo"},
         4,
         "",
         kZypperNoRpmdb,
         false,
         {},
         "Target initialization failed"},
        {"zypper, cut-off answer",
         Tool::Zypper,
         {"foo"},
         0,
         "<?xml version='1.0'?>\n<stream>\n<install-summary",
         "",
         false,
         {},
         "could not be read"},
        {"zypper, text instead of XML",
         Tool::Zypper,
         {"foo"},
         0,
         "The following package is going to be REMOVED:\n",
         "",
         false,
         {},
         "could not be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<PackageInfo> chosen;
        for (const auto& n : c.chosen) chosen.push_back(rec(n));
        impact::Result r = impact::read_answer(c.tool, chosen, c.exit_code, c.out, c.err);
        EXPECT_EQ(r.established, c.established) << r.error;
        if (c.established) {
            // The chosen packages must be gone from this list: for kDnfDependents three packages
            // are removed and two remain here.
            EXPECT_EQ(names(r.also_removed), c.also);
            EXPECT_TRUE(r.error.empty());
        } else {
            // A refused answer hands over no partial list, since a caller could take it for the
            // whole impact.
            EXPECT_TRUE(r.also_removed.empty());
            EXPECT_NE(r.error.find(c.words), std::string::npos) << r.error;
            // The text is meant to be displayed, and one pacman case prints the bytes ff and fe,
            // which are not valid UTF-8.
            EXPECT_TRUE(su::is_valid_utf8(r.error));
        }
    }
}

// Besides the name, the reader must carry over architecture, version and size. "2.4 M" comes to
// 2516582.4 bytes, and the tolerance of 1 allows for either way of reaching a whole number.
TEST(DryRunAnswer, KeepsWhatTellsThePackagesApart) {
    impact::Result r = impact::read_answer(Tool::Dnf, {rec("solo")}, 1, kDnfUnused, "Operation aborted.\n");
    ASSERT_EQ(r.also_removed.size(), 1u);
    EXPECT_EQ(r.also_removed[0].arch, "noarch");
    EXPECT_EQ(r.also_removed[0].version, "1.0-1.fc38");
    // "2.4 M" in steps of 1024
    EXPECT_NEAR(static_cast<double>(r.also_removed[0].size), 2.4 * 1024 * 1024, 1.0);

    // The chosen i386 package is not the x86_64 one of the same name that goes along.
    const char* out = R"(<stream><install-summary><to-remove>
<solvable type="package" name="libfoo" edition="1.0" arch="i586"/>
<solvable type="package" name="libfoo" edition="1.0" arch="x86_64"/>
</to-remove></install-summary></stream>)";
    // The choice is matched by name and architecture together. By name alone both libfoo entries
    // would count as chosen, and the loss of the x86_64 one would go unreported.
    r = impact::read_answer(Tool::Zypper, {rec("libfoo", "i586")}, 0, out, "");
    ASSERT_TRUE(r.established);
    ASSERT_EQ(r.also_removed.size(), 1u);
    EXPECT_EQ(r.also_removed[0].arch, "x86_64");
}

// Each command ends its options with "--", so a package name that begins with a dash cannot be
// taken for one. The switches before it make the tool print its plan without carrying it out.
TEST(DryRunArgv, RunsTheRemovalCommandsOwnDryRun) {
    PackageInfo i386 = rec("libfoo", "i386");
    // With this set the bare name would be ambiguous, so dnf gets "libfoo.i386", while foo, which
    // shares its name with nothing, stays as it is.
    i386.shares_name = true;
    using V = std::vector<std::string>;
    // The format yields one "name version" pair per line, such as "lonely 1.1-1", which is the
    // shape read_answer expects from pacman.
    EXPECT_EQ(impact::dry_run_argv(Tool::Pacman, {rec("foo")}),
              (V{"pacman", "-Rp", "--print-format", "%n %v", "--", "foo"}));
    EXPECT_EQ(impact::dry_run_argv(Tool::Dnf, {rec("foo"), i386}),
              (V{"dnf", "remove", "--assumeno", "--", "foo", "libfoo.i386"}));
    EXPECT_EQ(impact::dry_run_argv(Tool::Zypper, {rec("foo")}),
              (V{"zypper", "--non-interactive", "--xmlout", "remove", "--dry-run", "--", "foo"}));
}

// A machine without dpkg and PackageKit, with a stand-in package manager on PATH.
class DryRunTool : public pkgtest::SysRoot {
  protected:
    // PackageKit is answered with "no" so that removal_impact turns to the native tool, whatever
    // the machine running the test offers.
    void SetUp() override {
        SysRoot::SetUp();
        env_testing::reset_cache();
        env_testing::set_packagekit_answer(false);
    }
    // Both settings outlive the fixture object, so they are put back here, before the base class
    // clears up; otherwise later tests would inherit the forced answer.
    void TearDown() override {
        env_testing::set_packagekit_answer(std::nullopt);
        env_testing::reset_cache();
        SysRoot::TearDown();
    }
    // Two things make a tool usable: the probe path under the root, by which native_tool
    // recognises it, and the script in bin, which PATH then finds. An existing directory is enough
    // as a probe.
    void tool(const std::string& probe, const std::string& name, const std::string& script) {
        pkgtest::make_dirs(root / probe);
        pkgtest::write_exec(bin / name, "#!/bin/sh\n" + script);
    }
    // Must stay declared above path, whose initialiser calls bin.path(); members are set up in the
    // order of their declaration.
    TempDir bin;
    EnvGuard path{"PATH", bin.path() + ":/usr/bin:/bin"};
    EnvGuard scale{"ORCHARDSWEEPER_TEST_TIMEOUT_SCALE", "0.02"};  // 30 s become 0.6 s
};

// The probes pile up without being removed, so each step also tests precedence: pacman wins over
// dnf, and a dpkg status file, even an empty one, overrules both.
TEST_F(DryRunTool, FindsTheToolOfTheRemovalCommand) {
    EXPECT_EQ(impact::native_tool(), Tool::None);
    pkgtest::make_dirs(root / "usr/bin/dnf");
    EXPECT_EQ(impact::native_tool(), Tool::Dnf);
    pkgtest::make_dirs(root / "var/lib/pacman/local");
    EXPECT_EQ(impact::native_tool(), Tool::Pacman);
    put("var/lib/dpkg/status", "");
    EXPECT_EQ(impact::native_tool(), Tool::None);  // apt removes here
}

TEST_F(DryRunTool, AnImpactFromTheToolFeedsTheGuard) {
    // The script exits with 9 unless it runs under LC_ALL=C, because translated headings could not
    // be recognised. The quoted 'EOF' stops the shell from expanding anything in the table, and
    // the abort message with exit code 1 completes what counts as a dnf answer.
    tool("usr/bin/dnf", "dnf",
         "[ \"$LC_ALL\" = C ] || exit 9\ncat <<'EOF'\n" + std::string(kDnfDependents) +
             "EOF\necho 'Operation aborted.' >&2\nexit 1\n");
    std::string error;
    auto extra = packages::removal_impact({rec("foo")}, error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(names(extra),
              (std::vector<std::string>{"a-package-with-a-really-long-name-for-wrapping", "bar"}));
    // The last argument tells the guard that the impact is unknown. It is false here because error
    // stayed empty, so the two dependents are judged as a complete list.
    auto review = package_guard::review({rec("foo")}, extra, !error.empty());
    EXPECT_TRUE(review.allowed);
}

TEST_F(DryRunTool, ATroubledToolLeavesTheImpactUnknown) {
    struct Case {
        const char* what;
        const char* script;
        const char* words;
    };
    // "exec" lets sleep take the place of the shell, so ending the tool ends the sleep as well.
    // The doubled backslashes leave the octal escapes to the shell's printf, which turns them into
    // the bytes ff and fe. The killed script ends by a signal and has no exit code to judge.
    const Case cases[] = {
        {"hangs", "exec sleep 30\n", "did not answer within"},
        {"fails", "echo 'error: could not open database' >&2\nexit 1\n", "could not open database"},
        {"garbage", "printf '\\377\\376 <i>oops</i>\\n'\nexit 0\n", "could not be read"},
        {"says nothing", "exit 0\n", "could not be read"},
        {"killed", "kill -9 $$\n", "signal 9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each round overwrites the same script, so the probe and the tool's name stay the same
        // and only the behaviour changes.
        tool("var/lib/pacman/local", "pacman", c.script);
        auto start = std::chrono::steady_clock::now();
        std::string error;
        auto extra = packages::removal_impact({rec("foo")}, error);
        // The hanging script would sleep for 30 s; the scaled limit of 0.6 s has to end it, with
        // ample room for a slow machine.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_TRUE(extra.empty());
        EXPECT_NE(error.find(c.words), std::string::npos) << error;
        // An empty list together with an error must not look like "nothing else is removed": the
        // guard refuses and says that the impact is unknown.
        auto review = package_guard::review({rec("foo")}, extra, !error.empty());
        EXPECT_FALSE(review.allowed);
        EXPECT_TRUE(review.impact_unknown);
    }
}

TEST_F(DryRunTool, TheCancelFlagStopsTheTool) {
    tool("usr/bin/zypper", "zypper", "exec sleep 30\n");
    // Lifts the fixture's short limit. With 0.6 s in force the timeout would also end the tool
    // within 5 s, and a cancel flag that did nothing could go unnoticed.
    EnvGuard long_wait{"ORCHARDSWEEPER_TEST_TIMEOUT_SCALE", std::nullopt};
    std::atomic<bool> cancel{false};
    // The flag is raised from a second thread because native_dry_run blocks this one; the 200 ms
    // give the tool time to start.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancel = true;
    });
    auto start = std::chrono::steady_clock::now();
    impact::Result r = impact::native_dry_run({rec("foo")}, &cancel);
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(r.established);
    // Cancelling is reported in a field of its own, so a caller can tell it from a tool that
    // failed.
    EXPECT_TRUE(r.cancelled);
}

TEST_F(DryRunTool, AMissingToolIsNoAnswer) {
    pkgtest::make_dirs(root / "usr/bin/zypper");  // the probe, but nothing on PATH
    // Leaves out the system directories as well, or a zypper installed on this machine would be
    // started.
    EnvGuard no_path{"PATH", bin.path()};
    impact::Result r = impact::native_dry_run({rec("foo")}, nullptr);
    EXPECT_FALSE(r.established);
    // The message names the tool, since the user never chose it: it was picked from the probe
    // path.
    EXPECT_NE(r.error.find("zypper could not be started"), std::string::npos) << r.error;
}

}  // namespace
