#include "update/TransferSet.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "scripting/Util.h"

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;

// A server whose accept queue is full drops a new connection's SYN; the kernel would send it
// again only after a second. The set tries such a connection again at once after its patience,
// and the file still arrives whole and checked.
TEST(TransferSetTest, AConnectionTheServerDroppedIsTriedAgain) {
    const fs::path dir = fs::path(::testing::TempDir()) / "transfer_set_retry";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string body(5000, 'k');

    // A listener with room for one waiting connection, taken by a client that never speaks.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const int filler = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    std::atomic<bool> bDone{false}, bFailed{false};
    std::string failure;  // read after Run
    TransferSet::Limits limits;
    limits.concurrency = 1;
    TransferSet set(limits, {nullptr, [&](const TransferSet::Job&, int64_t) { bDone = true; },
                             [&](const TransferSet::Job&, const std::string& error) {
                                 failure = error;
                                 bFailed = true;
                             }});
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/f.bin";
    const std::string path = (dir / "f.bin").string();
    set.Add({url, path, {static_cast<int64_t>(body.size()), Util::md5(body)}});

    // The server starts accepting once the set has tried the dropped connection again (or after
    // 5 s, when it has not): the filler first, then the set's own connection, which gets the file.
    std::thread server([&] {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (set.ConnectRetries() == 0 && !bDone && !bFailed && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::close(::accept(listener, nullptr, nullptr));
        const int c = ::accept(listener, nullptr, nullptr);
        std::string request;
        char buf[1024];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::read(c, buf, sizeof buf);
            if (n <= 0) break;
            request.append(buf, static_cast<size_t>(n));
        }
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                  "\r\nConnection: close\r\n\r\n" + body;
        EXPECT_EQ(::write(c, reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
        ::close(c);
    });
    set.Run([] { return false; }, nullptr);
    server.join();
    ::close(filler);
    ::close(listener);

    EXPECT_EQ(failure, "");
    EXPECT_TRUE(bDone);
    EXPECT_GE(set.ConnectRetries(), 1);
    std::ifstream in(path, std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), body);
    EXPECT_FALSE(fs::exists(path + ".part"));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace kestrel::test
