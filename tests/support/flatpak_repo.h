// A local Flatpak repository with a tiny runtime and application built offline,
// and a temporary user (HOME, system installation folder) to install them for.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packages_fixture.h"
#include "test_support.h"

namespace flatpaktest {

// Asks flatpak once per process and keeps the answer, trimmed of its line end: "x86_64\n" becomes
// "x86_64".
inline const std::string& arch() {
    static const std::string a = [] {
        auto r = testing_support::run({"flatpak", "--default-arch"});
        std::string s = r.out;
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
        return s;
    }();
    return a;
}

class LocalRepo : public ::testing::Test {
  protected:
    bool flatpak(std::vector<std::string> args) {
        args.insert(args.begin(), "flatpak");
        auto r = testing_support::run(args);
        // The program name was inserted in front, so args[1] is the subcommand. The failure is
        // non-fatal: the test goes on, and the caller must act on the false result.
        if (r.exit_status != 0) ADD_FAILURE() << args[1] << ": " << r.err;
        return r.exit_status == 0;
    }
    bool export_runtime(const std::string& id) {
        std::string dir = work / id;
        pkgtest::make_dirs(dir + "/files");
        pkgtest::make_dirs(dir + "/usr/bin");
        testing_support::write_file(dir + "/usr/bin/tool", std::string(3000, 'r'));
        // The runtime names itself as its own runtime and SDK: org.test.Platform on x86_64 gives
        // org.test.Platform/x86_64/1. The last part must match the branch "1" exported below.
        testing_support::write_file(dir + "/metadata", "[Runtime]\nname=" + id + "\nruntime=" + id + "/" +
                                                           arch() + "/1\nsdk=" + id + "/" + arch() + "/1\n");
        // With --runtime flatpak exports the usr directory in place of files.
        return flatpak({"build-export", "--runtime", repo, dir, "1"});
    }
    // Exports org.test.App on branch stable; a different `greeting` gives a new commit.
    bool build_app(const std::string& greeting = "hello") {
        std::string dir = work / "app";
        // The build directory is initialised and finished once per fixture. Later calls only
        // rewrite the script and export again.
        if (!m_app_built &&
            !flatpak({"build-init", dir, "org.test.App", "org.test.Platform", "org.test.Platform", "1"}))
            return false;
        pkgtest::write_exec(dir + "/files/bin/hello", "#!/bin/sh\necho " + greeting + "\n");
        if (!m_app_built && !flatpak({"build-finish", dir, "--command=hello"})) return false;
        m_app_built = true;
        return flatpak({"build-export", repo, dir, "stable"});
    }
    // The exports above are unsigned, hence --no-gpg-verify.
    bool add_remote() { return flatpak({"remote-add", "--user", "--no-gpg-verify", "local", repo}); }

    testing_support::FakeHome home;
    // Must stay declared before system_dir and repo, whose initialisers use it.
    testing_support::TempDir work;
    testing_support::EnvGuard system_dir{"FLATPAK_SYSTEM_DIR", work / "system"};
    std::string repo = work / "repo";

  private:
    bool m_app_built = false;
};

}  // namespace flatpaktest
