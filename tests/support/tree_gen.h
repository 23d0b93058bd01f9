// Generates a random file tree for measuring tests and benchmarks: nested
// folders, files of random sizes, hard links within and across folders, sparse
// files, FIFOs, symbolic links to a folder outside, and one unreadable folder.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace tree_gen {

struct Options {
    unsigned seed = 1;
    int folders = 40;
    int files = 300;
    int max_file_bytes = 64 * 1024;
    bool hard_links = true;
    bool sparse = true;
    bool fifos = true;
    bool unreadable = true;
    std::string link_target;  // a folder outside the tree; empty: no symbolic links
};

struct Tree {
    std::vector<std::string> folders;  // the root first
    std::vector<std::string> files;    // regular files, first names only
    std::vector<std::string> links;    // symbolic links
};

inline void write_bytes(const std::string& path, std::size_t n, char fill) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("create " + path);
    std::string chunk(std::min<std::size_t>(n, 65536), fill);
    for (std::size_t done = 0; done < n;) {
        std::size_t part = std::min(chunk.size(), n - done);
        if (write(fd, chunk.data(), part) != static_cast<ssize_t>(part))
            throw std::runtime_error("write " + path);
        done += part;
    }
    close(fd);
}

inline void make_sparse(const std::string& path, off_t length, off_t data_at) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ftruncate(fd, length) != 0) throw std::runtime_error("sparse " + path);
    char block[4096] = {'s'};
    if (pwrite(fd, block, sizeof block, data_at) != static_cast<ssize_t>(sizeof block))
        throw std::runtime_error("sparse write " + path);
    close(fd);
}

inline Tree generate(const std::string& root, const Options& o) {
    std::mt19937 rng(o.seed);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    Tree t;
    t.folders.push_back(root);
    for (int i = 1; i < o.folders; ++i) {
        std::string dir = t.folders[pick(t.folders.size())] + "/d" + std::to_string(i);
        if (mkdir(dir.c_str(), 0755) != 0) throw std::runtime_error("mkdir " + dir);
        t.folders.push_back(dir);
    }
    for (int i = 0; i < o.files; ++i) {
        std::string file = t.folders[pick(t.folders.size())] + "/f" + std::to_string(i);
        std::size_t n = o.max_file_bytes > 0 ? pick(static_cast<std::size_t>(o.max_file_bytes)) : 0;
        if (rng() % 4 == 0) n = 0;
        write_bytes(file, n, static_cast<char>('a' + i % 26));
        t.files.push_back(file);
    }
    if (o.hard_links && !t.files.empty()) {
        for (int i = 0; i < o.files / 10 + 1; ++i) {
            const std::string& target = t.files[pick(t.files.size())];
            std::string name = t.folders[pick(t.folders.size())] + "/h" + std::to_string(i);
            if (link(target.c_str(), name.c_str()) != 0) throw std::runtime_error("link " + name);
        }
    }
    if (o.sparse) {
        for (int i = 0; i < 3; ++i) {
            off_t len = static_cast<off_t>(1 + pick(8)) << 20;
            make_sparse(t.folders[pick(t.folders.size())] + "/s" + std::to_string(i), len, len / 2);
        }
    }
    if (o.fifos) {
        for (int i = 0; i < 3; ++i) {
            std::string name = t.folders[pick(t.folders.size())] + "/p" + std::to_string(i);
            if (mkfifo(name.c_str(), 0644) != 0) throw std::runtime_error("mkfifo " + name);
        }
    }
    if (!o.link_target.empty()) {
        for (int i = 0; i < 4; ++i) {
            std::string name = t.folders[pick(t.folders.size())] + "/l" + std::to_string(i);
            // Some long targets, so that the link itself occupies a block.
            std::string target = i % 2 ? o.link_target : o.link_target + "/" + std::string(120, 'x') + "/..";
            if (symlink(target.c_str(), name.c_str()) != 0) throw std::runtime_error("symlink " + name);
            t.links.push_back(name);
        }
    }
    if (o.unreadable && t.folders.size() > 1) {
        std::string dir = t.folders[1 + pick(t.folders.size() - 1)] + "/closed";
        if (mkdir(dir.c_str(), 0755) != 0) throw std::runtime_error("mkdir " + dir);
        write_bytes(dir + "/inside", 20000, 'c');
        chmod(dir.c_str(), 0);
        t.folders.push_back(dir);
    }
    // Written back before anyone measures: a file system that allocates at write-back
    // (ext4's extent blocks) changes st_blocks between two measurements otherwise.
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        syncfs(fd);
        close(fd);
    }
    return t;
}

}  // namespace tree_gen
