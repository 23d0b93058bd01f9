// What the benchmarks against du and gdu share: the command line
// (--files=N[,N...], --runs=N), the tools and running them, the generated trees.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "child_run.h"
#include "test_support.h"
#include "tree_gen.h"

namespace bench_support {

struct Args {
    std::vector<std::size_t> sizes;
    int runs = 5;
    std::vector<char*> rest;  // argv[0] and every other argument, for google benchmark
};

inline std::vector<std::size_t> parse_sizes(const char* text) {
    std::vector<std::size_t> sizes;
    for (const char* p = text; *p;) {
        sizes.push_back(std::strtoull(p, nullptr, 10));
        p = std::strchr(p, ',');
        if (!p) break;
        ++p;
    }
    return sizes;
}

inline Args parse_args(int argc, char** argv, std::vector<std::size_t> default_sizes) {
    Args a{std::move(default_sizes), 5, {argv[0]}};
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--files=", 8) == 0)
            a.sizes = parse_sizes(argv[i] + 8);
        else if (std::strncmp(argv[i], "--runs=", 7) == 0)
            a.runs = std::max(1, std::atoi(argv[i] + 7));
        else
            a.rest.push_back(argv[i]);
    }
    return a;
}

struct Tool {
    const char* name;
    std::vector<std::string> argv;  // the folder is appended
};

// This program's child first, then du and, when installed, gdu, all counting
// bytes of one file system. gdu reads ~/.gdu.yaml: point HOME elsewhere first.
inline std::vector<Tool> with_du_and_gdu(Tool ours) {
    std::vector<Tool> tools = {std::move(ours), {"du", {"du", "-s", "-x", "-B1"}}};
    if (testing_support::have_program("gdu"))
        tools.push_back({"gdu", {"gdu", "-n", "-s", "-x", "-p", "--no-prefix"}});
    else
        std::printf("gdu is not installed: compared with du only\n");
    return tools;
}

// `tool` on `folder`, behind `pin` (e.g. taskset -c 0,1), through rusage_run.
inline bench_child::ChildRun run_tool(const Tool& tool, const std::vector<std::string>& pin,
                                      const std::string& folder) {
    std::vector<std::string> argv = pin;
    argv.insert(argv.end(), tool.argv.begin(), tool.argv.end());
    argv.push_back(folder);
    return bench_child::run_child(argv);
}

// A generated tree of `files` files (and a folder for every ten) that du and gdu
// can read whole, at `tree`, which is made.
inline tree_gen::Options make_tree(const std::string& tree, std::size_t files, int max_file_bytes) {
    mkdir(tree.c_str(), 0755);
    tree_gen::Options o;
    o.seed = 7;
    o.files = static_cast<int>(files);
    o.folders = static_cast<int>(files / 10);
    o.max_file_bytes = max_file_bytes;
    o.unreadable = false;  // du and gdu would complain; the walks' rules are tested elsewhere
    tree_gen::generate(tree, o);
    return o;
}

inline void warm_cache(const std::vector<Tool>& tools, const std::string& tree) {
    for (const auto& t : tools) run_tool(t, {}, tree);
}

}  // namespace bench_support
