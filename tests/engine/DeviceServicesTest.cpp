/*
 * Checks how network interfaces are classified into a reachability, and how a ping reports success
 * and failure. Classification is tested on made-up interface lists first, then on the real
 * machine, where an override can replace the result. The ping tests need the engine fixture
 * because a ping makes progress while frames run; a malformed address is finished without one.
 */
#include <gtest/gtest.h>

#include "engine/NetworkReachability.h"
#include "engine/Ping.h"
#include "support/EngineFixture.h"

using engine::NetworkReachability;
using engine::Reachability;

TEST(Reachability, ClassifiesInterfaces) {
    using I = Reachability::Interface;
    // An interface counts when its first and third flags are set and it is not a loopback. In the
    // last case the local network wins although the carrier interface is listed first.
    struct Case {
        std::vector<I> interfaces;
        NetworkReachability expected;
    } cases[] = {
        {{}, NetworkReachability::eNotReachable},
        {{{"lo", true, true, true}}, NetworkReachability::eNotReachable},
        {{{"lo", true, true, true}, {"eth0", false, false, true}}, NetworkReachability::eNotReachable},
        {{{"eth0", true, false, false}}, NetworkReachability::eNotReachable},
        {{{"lo", true, true, true}, {"eth0", true, false, true}}, NetworkReachability::eReachableViaLocalAreaNetwork},
        {{{"wlan0", true, false, true}}, NetworkReachability::eReachableViaLocalAreaNetwork},
        {{{"rmnet0", true, false, true}}, NetworkReachability::eReachableViaCarrierDataNetwork},
        {{{"wwan0", true, false, true}, {"wlan0", true, false, true}}, NetworkReachability::eReachableViaLocalAreaNetwork},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(Reachability::Classify(cases[i].interfaces), cases[i].expected) << "case " << i;
}

TEST(Reachability, ReadsTheMachineAndHonoursTheOverride) {
    auto interfaces = Reachability::ReadInterfaces();
    bool bLoopback = false;
    for (auto& i : interfaces) bLoopback = bLoopback || (i.name == "lo" && i.bLoopback);
    EXPECT_TRUE(bLoopback);
    // Reads the interfaces a second time, so this holds as long as they do not change in between.
    EXPECT_EQ(Reachability::GetInternetReachability(), Reachability::Classify(interfaces));

    Reachability::SetOverride(NetworkReachability::eReachableViaCarrierDataNetwork);
    EXPECT_EQ(Reachability::GetInternetReachability(), NetworkReachability::eReachableViaCarrierDataNetwork);
    // An empty override brings back the machine's own answer; left set, it would go on replacing
    // it after this test.
    Reachability::SetOverride(std::nullopt);
    EXPECT_EQ(Reachability::GetInternetReachability(), Reachability::Classify(interfaces));
}

class PingTest : public kestrel::test::EngineFixture {};

TEST_F(PingTest, EchoFromLoopback) {
    auto ping = std::make_shared<engine::Ping>("127.0.0.1", 2.0);
    EXPECT_EQ(ping->GetAddress(), "127.0.0.1");
    // Frames on the virtual clock; the echo itself is wall time, well under a millisecond here.
    for (int i = 0; i < 2000 && !ping->IsDone(); ++i) {
        // A frame takes almost no wall time, so without the sleep below the loop could use up its
        // 2000 rounds before the echo arrives.
        E().RunFrames(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(ping->IsDone());
    if (ping->GetError().rfind("no ICMP socket", 0) == 0) GTEST_SKIP() << "this machine allows no ICMP socket";
    EXPECT_EQ(ping->GetError(), "");
    EXPECT_GE(ping->GetTime(), 0);
    EXPECT_LT(ping->GetTime(), 1000);
    EXPECT_GE(ping->GetTimeSeconds(), 0.0);
}

TEST_F(PingTest, BadAddressFailsAtOnce) {
    for (const char* address : {"", "localhost", "1.2.3", "300.1.1.1"}) {
        // No frame is run here: the constructor itself has to reject the address, and the time of
        // a failed ping reads -1.
        engine::Ping ping(address);
        EXPECT_TRUE(ping.IsDone()) << address;
        EXPECT_EQ(ping.GetTime(), -1) << address;
        EXPECT_FALSE(ping.GetError().empty());
    }
}
