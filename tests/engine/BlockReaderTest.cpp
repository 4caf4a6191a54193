#include "engine/BlockReader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>

#include "support/EngineFixture.h"

namespace {

struct Fd {
    int fd;
    explicit Fd(const std::string& path, int flags = O_RDONLY) : fd(::open(path.c_str(), flags | O_CLOEXEC)) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Everything the reader hands out, in order; the error it ends with.
std::string ReadAll(engine::BlockReader& reader) {
    std::string out;
    for (auto block = reader.Next(); !block.empty(); block = reader.Next())
        out.append(reinterpret_cast<const char*>(block.data()), block.size());
    return out;
}

}  // namespace

TEST(BlockReader, HandsOutTheWholeFileInOrder) {
    kestrel::test::TempDir dir;
    std::mt19937 rng(3);
    struct Case {
        const char* name;
        size_t size;
        bool bReadsAhead;
    } cases[] = {
        {"empty", 0, false},
        {"small", 1500, false},
        {"two blocks", engine::BlockReader::BLOCK_SIZE + 1, false},
        {"at the threshold", engine::BlockReader::READ_AHEAD_SIZE, false},
        {"read ahead", engine::BlockReader::READ_AHEAD_SIZE + 3 * engine::BlockReader::BLOCK_SIZE + 17, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes(c.size, '\0');
        for (auto& ch : bytes) ch = static_cast<char>(rng());
        kestrel::test::WriteFileBytes(dir.path / c.name, bytes);
        Fd f((dir.path / c.name).string());
        ASSERT_GE(f.fd, 0);
        engine::BlockReader reader(f.fd);
        EXPECT_EQ(reader.ReadsAhead(), c.bReadsAhead);
        EXPECT_TRUE(ReadAll(reader) == bytes);
        EXPECT_EQ(reader.Error(), 0);
        EXPECT_TRUE(reader.Next().empty()) << "stays at the end";
    }
}

TEST(BlockReader, ReportsTheFailedRead) {
    kestrel::test::TempDir dir;
    // A directory cannot be read (read on this thread); a large file opened for writing only
    // fails on the reading thread.
    Fd folder(dir.path.string(), O_RDONLY | O_DIRECTORY);
    engine::BlockReader onThisThread(folder.fd);
    EXPECT_FALSE(onThisThread.ReadsAhead());
    EXPECT_TRUE(onThisThread.Next().empty());
    EXPECT_EQ(onThisThread.Error(), EISDIR);

    auto big = dir.path / "big";
    kestrel::test::WriteFileBytes(big, std::string(engine::BlockReader::READ_AHEAD_SIZE + 1, 'x'));
    Fd writeOnly(big.string(), O_WRONLY);
    engine::BlockReader ahead(writeOnly.fd);
    EXPECT_TRUE(ahead.ReadsAhead());
    EXPECT_TRUE(ahead.Next().empty());
    EXPECT_EQ(ahead.Error(), EBADF);
}

TEST(BlockReader, StopsReadingWhenLeftEarly) {
    kestrel::test::TempDir dir;
    auto big = dir.path / "big";
    kestrel::test::WriteFileBytes(big, std::string(4 * engine::BlockReader::READ_AHEAD_SIZE, 'y'));
    for (int taken : {0, 1, 3}) {
        Fd f(big.string());
        engine::BlockReader reader(f.fd);  // its thread fills every buffer and waits for more room
        for (int i = 0; i < taken; ++i) EXPECT_FALSE(reader.Next().empty());
    }  // each reader is destroyed with blocks unread: its thread must end, not wait forever
}
