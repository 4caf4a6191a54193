#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "net/IoService.h"

namespace kestrel::net {
namespace {

using namespace std::chrono_literals;

template <class T>
T Await(std::future<T>& f) {
    if (f.wait_for(10s) != std::future_status::ready) throw std::runtime_error("timed out waiting for the I/O thread");
    return f.get();
}

TEST(IoService, PostedWorkRunsInOrderOnTheOneIoThread) {
    EXPECT_FALSE(IoService::IsIoThread());
    std::promise<std::thread::id> first, second;
    std::vector<int> order;  // written only on the I/O thread, read after it is done
    IoService::Post([&] {
        order.push_back(1);
        first.set_value(std::this_thread::get_id());
    });
    IoService::Post([&] {
        order.push_back(2);
        EXPECT_TRUE(IoService::IsIoThread());
        second.set_value(std::this_thread::get_id());
    });
    auto f1 = first.get_future(), f2 = second.get_future();
    auto id1 = Await(f1);
    EXPECT_EQ(id1, Await(f2));
    EXPECT_NE(id1, std::this_thread::get_id());
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_TRUE(IoService::IsRunning());
}

TEST(IoService, AThrowingHandlerLeavesTheLoopRunning) {
    IoService::Post([] { throw std::runtime_error("boom"); });
    std::promise<void> after;
    IoService::Post([&] { after.set_value(); });
    auto f = after.get_future();
    EXPECT_NO_THROW(Await(f));
}

// Shutdown joins the thread; the next use starts it again, and a socket made before the stop
// keeps working after the restart (tests stop and start engines, and this layer, repeatedly).
TEST(IoService, ShutdownAndRestartKeepSocketsUsable) {
    asio::ip::tcp::acceptor acceptor(IoService::Context(), {asio::ip::address_v4::loopback(), 0});
    asio::ip::tcp::socket server(IoService::Context()), client(IoService::Context());
    for (int round = 0; round < 3; ++round) {
        IoService::Shutdown();
        EXPECT_FALSE(IoService::IsRunning());
        IoService::Shutdown();  // a second call is harmless
    }
    // Work posted while stopped waits for the next start.
    std::promise<void> acceptedP;
    acceptor.async_accept(server, [&](std::error_code ec) {
        EXPECT_FALSE(ec) << ec.message();
        acceptedP.set_value();
    });
    client.connect(acceptor.local_endpoint());
    auto accepted = acceptedP.get_future();
    EXPECT_EQ(accepted.wait_for(50ms), std::future_status::timeout);  // nothing runs the loop
    EXPECT_TRUE(IoService::Context().get_executor() == IoService::GetExecutor());  // starts it
    Await(accepted);

    std::promise<std::string> readP;
    std::string buf(5, '\0');
    asio::async_read(server, asio::buffer(buf), [&](std::error_code ec, size_t) { readP.set_value(ec ? ec.message() : buf); });
    asio::write(client, asio::buffer(std::string("hello")));
    auto read = readP.get_future();
    EXPECT_EQ(Await(read), "hello");

    // Shutdown from a handler would join its own thread: refused.
    std::promise<bool> insideP;
    IoService::Post([&] {
        IoService::Shutdown();
        insideP.set_value(IoService::IsRunning());
    });
    auto inside = insideP.get_future();
    EXPECT_TRUE(Await(inside));
}

}  // namespace
}  // namespace kestrel::net
