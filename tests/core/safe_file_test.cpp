/*
 * Offers the reader regular files, links and things that could block it or never end, and checks
 * that it returns the whole content or nothing, without delay.
 */
#include "core/safe_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "test_support.h"

namespace {

using testing_support::TempDir;
using testing_support::write_file;

// Everything but a regular file is refused at once, whoever holds the other end.
TEST(SafeFile, OnlyRegularFilesAreRead) {
    using namespace std::chrono_literals;
    TempDir dir;
    // The length is given because the literal holds a NUL byte, which would otherwise end the
    // string after "a".
    write_file(dir / "plain", std::string("a\0b\n", 4));
    write_file(dir / "big", std::string(5000, 'x'));
    write_file(dir / "empty", "");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "fifo-with-writer").c_str(), 0600), 0);
    // The reading end comes first: a non-blocking open for writing fails with ENXIO while a FIFO
    // has no reader.
    int reader = open((dir / "fifo-with-writer").c_str(), O_RDONLY | O_NONBLOCK);
    int writer = open((dir / "fifo-with-writer").c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    testing_support::make_dirs(dir / "folder");
    ASSERT_EQ(symlink("/dev/zero", (dir / "device").c_str()), 0);
    ASSERT_EQ(symlink((dir / "plain").c_str(), (dir / "link").c_str()), 0);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string sock_path = dir / "socket";
    // Strictly smaller, since strcpy also writes the closing NUL into the fixed array.
    ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, sock_path.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    struct Case {
        const char* name;
        std::optional<std::string> content;
        std::size_t limit = 1u << 20;
    };
    // The limit is inclusive of nothing beyond it: 5000 bytes under a limit of 4999 give no
    // content at all, not a shortened one.
    const Case cases[] = {
        {"plain", std::string("a\0b\n", 4)},
        {"link", std::string("a\0b\n", 4)},
        {"empty", ""},
        {"big", std::string(5000, 'x')},
        {"big", std::nullopt, 4999},
        {"missing", std::nullopt},
        {"fifo", std::nullopt},
        {"fifo-with-writer", std::nullopt},
        {"folder", std::nullopt},
        {"device", std::nullopt},
        {"socket", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(safe_file::read_regular(dir / c.name, c.limit), c.content);
        // A plain read of the FIFO with a silent writer would wait for ever, and /dev/zero has no
        // end.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    }
    int fd = safe_file::open_regular(dir / "plain");
    ASSERT_GE(fd, 0);
    // The caller gets a descriptor that blocks as usual and is not inherited by programs started
    // later.
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    close(fd);
    EXPECT_EQ(safe_file::open_regular(dir / "fifo"), -1);
    EXPECT_EQ(errno, EINVAL);
    close(sock);
    close(writer);
    close(reader);
}

}  // namespace
