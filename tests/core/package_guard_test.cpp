/*
 * Tests which package removals are refused and for what reason. Hand-made records go through
 * judge(), mostly with a fixed kernel release in place of the machine's, so the results do not
 * depend on where the tests run. review() then applies the same verdicts to the chosen packages
 * together with those that would be removed along with them. The fixture ends the release override
 * after each test.
 */
#include "core/package_guard.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

namespace {

using package_guard::Verdict;

// The source keeps its zero value, which the guard treats as a system package; the Snap and
// Flatpak cases set it themselves.
PackageInfo sys(const std::string& name, bool essential = false) {
    PackageInfo p{};
    p.name = name;
    p.essential = essential;
    return p;
}

class Guard : public ::testing::Test {
  protected:
    // Null ends the override. An empty string would not do, as it stands for an unknown release
    // and is tested as such.
    void TearDown() override { package_guard_testing::set_release(nullptr); }
};

TEST_F(Guard, JudgesNamesAndKernels) {
    // Case does not matter ("Bash"), but a shared prefix is not enough: "bash-completion" and
    // "linuxx" are allowed. "linux61" belongs to release 6.1 and "linux515" to 5.15, while "linux"
    // and "linux-zen" carry no version and count as running. With an empty release nothing can be
    // compared, so even the 6.2.0-39 image is protected.
    struct Case {
        const char* release;
        const char* name;
        Verdict verdict;
    } cases[] = {
        {"6.5.0-14-generic", "Bash", Verdict::SystemCritical},
        {"6.5.0-14-generic", "libc6", Verdict::SystemCritical},
        {"6.5.0-14-generic", "grub2-common", Verdict::SystemCritical},
        {"6.5.0-14-generic", "greetd", Verdict::SystemCritical},
        {"6.5.0-14-generic", "linux-firmware", Verdict::SystemCritical},
        {"6.5.0-14-generic", "linux-image-6.5.0-14-generic", Verdict::RunningKernel},
        {"6.5.0-14-generic", "linux-image-6.2.0-39-generic", Verdict::Allowed},
        {"6.5.0-14-generic", "linux-modules-6.5.0-14-generic", Verdict::RunningKernel},
        {"6.5.0-14-generic", "kernel-core-6.5.0-14-generic", Verdict::RunningKernel},
        {"6.1.55-1-MANJARO", "linux61", Verdict::RunningKernel},
        {"6.1.55-1-MANJARO", "linux515", Verdict::Allowed},
        {"6.1.55-1-MANJARO", "linux61-headers", Verdict::RunningKernel},
        {"5.15.0", "linux515", Verdict::RunningKernel},
        {"6.1.55-1-MANJARO", "linux", Verdict::RunningKernel},
        {"6.1.55-1-MANJARO", "linux-zen", Verdict::RunningKernel},
        {"", "linux61", Verdict::RunningKernel},
        {"", "linux-image-6.2.0-39-generic", Verdict::RunningKernel},
        {"", "kernel-6.2", Verdict::RunningKernel},
        {"", "linux-modules-extra", Verdict::RunningKernel},
        {"", "linuxx", Verdict::Allowed},
        {"6.5.0-14-generic", "gnome-shell-extension-appindicator", Verdict::DesktopSession},
        {"6.5.0-14-generic", "patterns-gnome", Verdict::DesktopSession},
        {"6.5.0-14-generic", "Ubuntu-Desktop-Minimal", Verdict::DesktopSession},
        {"6.5.0-14-generic", "gimp", Verdict::Allowed},
        {"6.5.0-14-generic", "bash-completion", Verdict::Allowed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.release) + " / " + c.name);
        package_guard_testing::set_release(c.release);
        EXPECT_EQ(package_guard::judge(sys(c.name)), c.verdict);
        // This function sees only the name, so it agrees with judge() here because no record in
        // the table is flagged essential.
        EXPECT_EQ(package_guard::is_protected_name(c.name), c.verdict != Verdict::Allowed);
    }
}

TEST_F(Guard, EssentialAndOtherSources) {
    EXPECT_EQ(package_guard::judge(sys("gimp", true)), Verdict::Essential);
    // The essential flag is reported ahead of the name: without it, bash is SystemCritical.
    EXPECT_EQ(package_guard::judge(sys("bash", true)), Verdict::Essential);
    // Neither the flag nor a protected name holds back a Snap or Flatpak package; the rules are
    // for system packages.
    PackageInfo snap = sys("core22", true);
    snap.source = PkgSource::Snap;
    EXPECT_EQ(package_guard::judge(snap), Verdict::Allowed);
    PackageInfo fp = sys("libc6");
    fp.source = PkgSource::Flatpak;
    EXPECT_EQ(package_guard::judge(fp), Verdict::Allowed);
}

TEST_F(Guard, TheMachinesOwnKernel) {
    // No release is set here, so the guard has to find the running one by itself and agree with
    // uname.
    struct utsname u {};
    ASSERT_EQ(uname(&u), 0);
    std::string rel = u.release;
    for (const auto& n : {"linux-image-" + rel, "linux-modules-" + rel, "kernel-core-" + rel}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(package_guard::judge(sys(n)), Verdict::RunningKernel);
    }
}

TEST_F(Guard, ReasonKeys) {
    EXPECT_EQ(package_guard::reason_key(Verdict::Allowed), nullptr);
    EXPECT_STREQ(package_guard::reason_key(Verdict::Essential), "guard.essential");
    EXPECT_STREQ(package_guard::reason_key(Verdict::SystemCritical), "guard.system_critical");
    EXPECT_STREQ(package_guard::reason_key(Verdict::RunningKernel), "guard.running_kernel");
    EXPECT_STREQ(package_guard::reason_key(Verdict::DesktopSession), "guard.desktop_session");
    // A value outside the enumeration must also give null.
    EXPECT_EQ(package_guard::reason_key(static_cast<Verdict>(9)), nullptr);
    static_assert(sizeof(Verdict) == 4);
}

TEST_F(Guard, ReviewOfRemovals) {
    package_guard_testing::set_release("6.5.0-14-generic");
    // The two lists sit on either side of the threshold: 14 further packages are not a large
    // impact, 15 are. Either way the removal stays allowed and is only flagged.
    std::vector<PackageInfo> fourteen(14, sys("libfoo")), fifteen(15, sys("libfoo"));
    auto r14 = package_guard::review({sys("gimp")}, fourteen, false);
    EXPECT_TRUE(r14.allowed);
    EXPECT_EQ(r14.collateral, 14);
    EXPECT_FALSE(r14.large_impact);
    EXPECT_EQ(r14.reason_key, nullptr);
    auto r15 = package_guard::review({sys("gimp")}, fifteen, false);
    EXPECT_TRUE(r15.allowed);
    EXPECT_TRUE(r15.large_impact);

    // A package that would merely go along is enough to refuse the removal. Only the culprit is
    // listed, not the harmless libgimp.
    auto libc = package_guard::review({sys("gimp")}, {sys("libgimp"), sys("libc6")}, false);
    EXPECT_FALSE(libc.allowed);
    EXPECT_STREQ(libc.reason_key, "guard.system_critical");
    EXPECT_EQ(libc.blocked, std::vector<std::string>{"libc6"});

    // The last argument says that the impact could not be determined, so the empty list must not
    // be read as "nothing else is removed".
    auto unknown = package_guard::review({sys("gimp")}, {}, true);
    EXPECT_FALSE(unknown.allowed);
    EXPECT_TRUE(unknown.impact_unknown);
    EXPECT_STREQ(unknown.reason_key, "guard.impact_unknown");

    // Chosen packages are judged first, then the others, and gdm3 is listed once although it is in
    // both lists. Its reason is the one kept, ahead of the essential "x" and of the unknown
    // impact.
    auto both = package_guard::review({sys("gdm3"), sys("gimp"), sys("x", true)},
                                      {sys("gdm3"), sys("gnome-shell"), sys("bash")}, true);
    EXPECT_FALSE(both.allowed);
    EXPECT_STREQ(both.reason_key, "guard.system_critical") << "the first refusal found";
    EXPECT_EQ(both.blocked, (std::vector<std::string>{"gdm3", "x", "gnome-shell", "bash"}));

    // Nothing to remove is not a refusal.
    auto empty = package_guard::review({}, {}, false);
    EXPECT_TRUE(empty.allowed);
}

}  // namespace
