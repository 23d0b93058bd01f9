// A fixture root standing in for the fixed system locations the package
// backends read, and small helpers to fill it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <string>

#include "core/package_guard.h"
#include "core/packages/packages_internal.h"
#include "core/paths.h"
#include "test_support.h"

namespace pkgtest {

using testing_support::make_dirs;
using testing_support::write_file;

// Sets a file's access and modification times (Unix seconds).
inline void set_times(const std::string& path, time_t atime, time_t mtime) {
    struct utimbuf t {
        atime, mtime
    };
    ASSERT_EQ(utime(path.c_str(), &t), 0) << path;
}

inline void write_exec(const std::string& path, const std::string& content) {
    make_dirs(path.substr(0, path.rfind('/')));
    write_file(path, content);
    chmod(path.c_str(), 0755);
}

class SysRoot : public ::testing::Test {
  protected:
    void SetUp() override {
        paths_testing::set_system_root(root.path());
        mounts("/dev/sda1 / ext4 rw,relatime 0 0\n");
        reset();
    }
    void TearDown() override {
        paths_testing::set_system_root("");
        reset();
    }
    static void reset() {
        pkg_usage_testing::reset_cache();
        pkg_apps_testing::reset_cache();
        paths_testing::reset_cached_flags();
    }
    void mounts(const std::string& text) {
        put("proc/mounts", text);
        pkg_usage_testing::reset_cache();
    }
    // Writes `rel` (relative to the fixture root) and returns its full path.
    std::string put(const std::string& rel, const std::string& content) {
        std::string p = root / rel;
        make_dirs(p.substr(0, p.rfind('/')));
        write_file(p, content);
        return p;
    }
    testing_support::TempDir root;
    testing_support::FakeHome home;
};

}  // namespace pkgtest
