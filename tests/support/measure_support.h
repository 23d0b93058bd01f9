// Helpers of the measuring tests: a path's own blocks, du's figures without the
// symbolic links (du counts a link's own blocks, the walks count no link), and a
// gate that holds the walks at their entries until the test lets them go.
#pragma once

#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/scanner.h"
#include "test_support.h"

namespace measure_support {

inline int64_t blocks_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return static_cast<int64_t>(st.st_blocks) * 512;
}

// The blocks of the symbolic links below `path`.
inline int64_t link_bytes(const std::string& path) {
    static int64_t sum;
    sum = 0;
    nftw(
        path.c_str(),
        [](const char*, const struct stat* sb, int type, FTW*) {
            if (type == FTW_SL) sum += static_cast<int64_t>(sb->st_blocks) * 512;
            return 0;
        },
        32, FTW_PHYS);
    return sum;
}

// du -s -x of `path`, less the blocks of the symbolic links below it (-1: du said nothing).
inline int64_t du_x(const std::string& path) {
    auto r = testing_support::run({"du", "-s", "-x", "-B1", path});
    EXPECT_FALSE(r.out.empty()) << r.err;
    return r.out.empty() ? -1 : std::stoll(r.out) - link_bytes(path);
}

// Holds every walk at its entries, through the scanner's entry hook, from close()
// until open(). A walk given up by an earlier test may still be held or arrive.
class Gate {
  public:
    static void close() {
        {
            std::lock_guard<std::mutex> lock(state().m);
            state().open = false;
            state().waiting = 0;
        }
        scanner_testing::set_entry_hook(hold);
    }
    static void open() {
        {
            std::lock_guard<std::mutex> lock(state().m);
            state().open = true;
        }
        state().cv.notify_all();
        scanner_testing::set_entry_hook(nullptr);
    }
    // How many entries have been held since close().
    static int waiting() {
        std::lock_guard<std::mutex> lock(state().m);
        return state().waiting;
    }

  private:
    struct State {
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
        int waiting = 0;
    };
    static State& state() {
        static State s;
        return s;
    }
    static void hold() {
        std::unique_lock<std::mutex> lock(state().m);
        ++state().waiting;
        state().cv.notify_all();
        state().cv.wait(lock, [] { return state().open; });
    }
};

}  // namespace measure_support
