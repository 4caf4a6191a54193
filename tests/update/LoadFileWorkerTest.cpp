/*
 * Tests a component that downloads a URL to a file and reports over the event bus while frames are
 * pumped. One download is held up midway by the server so that its progress can be observed, then
 * the same worker is given a second URL and followed until it has removed itself.
 */
#include "update/LoadFileWorker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "engine/SceneObject.h"
#include "engine/Time.h"
#include "facades/AppFacade.h"
#include "facades/ManagerName.h"
#include "support/ShellFixture.h"
#include "update/PumpFrames.h"
#include "update/UpdateTestServer.h"

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;

class LoadFileWorkerTest : public ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        AppFacade::GetApp(FaceType::ePlat)->AddManager<ThreadManager>(ManagerName::Thread);
        m_go = engine::SceneObject::Create("GameManager");
    }
    bool PumpUntil(const std::function<bool()>& done, int maxFrames = 600) { return PumpFrames(E(), done, maxFrames); }
    // Picks the recorded events whose first argument is the given code: 1 for progress, 2 for
    // completion.
    static std::vector<EventArgs> Codes(const std::vector<EventArgs>& calls, int code) {
        std::vector<EventArgs> out;
        for (auto& c : calls)
            if (c[0].ToInt16() == code) out.push_back(c);
        return out;
    }
    UpdateTestServer m_server;
    engine::Ref<engine::SceneObject> m_go;
};

// Progress every 0.2 s while loading, then [2, url] 0.2 s after completion, and the worker is
// gone. A second Load on a running worker reports for the new URL only.
TEST_F(LoadFileWorkerTest, ReportsProgressThenCompletionAndRemovesItself) {
    m_server.Put("stall.bin", std::string(64 * 1024, 's'));
    m_server.SetFault("stall.bin", UpdateTestServer::Fault::eStall, 16 * 1024);
    m_server.Put("pic.png", std::string(5000, 'p'));
    EventRecorder bus(18);
    auto* worker = m_go->AddComponent<LoadFileWorker>();
    // Turns empty once the component is destroyed, which is how the test sees the end; the raw
    // pointer must not be used after that.
    engine::Ref<LoadFileWorker> alive(worker);
    const std::string first = m_server.Root() + "stall.bin";
    worker->Load(first, (m_data / "dl/a/stall.bin").string());
    ASSERT_TRUE(PumpUntil([&] { return worker->curSize.load() >= 16 * 1024; }));
    E().RunSeconds(1.0);
    auto progress = Codes(bus.calls, 1);
    ASSERT_GE(progress.size(), 5u);  // every 0.2 s
    EXPECT_EQ(progress.back()[1].ToText(), first);
    // The factor is 1 / 1048576, bytes to megabytes: the 16384 bytes sent before the stall give
    // 0.015625.
    EXPECT_FLOAT_EQ(static_cast<float>(progress.back()[2].ToDouble()), 16 * 1024 * 9.536743e-7f);
    EXPECT_TRUE(Codes(bus.calls, 2).empty());

    // Drops the first URL's events, so whatever is recorded from here on must belong to the
    // second.
    bus.calls.clear();
    const std::string second = m_server.Root() + "pic.png";
    const fs::path file = m_data / "dl/b/pic.png";
    worker->Load(second, file.string());
    ASSERT_TRUE(PumpUntil([&] { return !alive; }));
    auto done = Codes(bus.calls, 2);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0], (EventArgs{2, second}));
    for (auto& c : Codes(bus.calls, 1)) EXPECT_EQ(c[1].ToText(), second);
    EXPECT_EQ(ReadFileBytes(file), std::string(5000, 'p'));
    // The first response is still held by the server until this call.
    m_server.ReleaseStalls();
}

}  // namespace
}  // namespace kestrel::test
