/*
 * Puts the shell's process-wide state back to its defaults around each test, and collects bus
 * events and log messages into vectors while a recorder lives. The state is static and outlives a
 * test, so it is reset both before and after the body, each time between the engine fixture's own
 * set-up and tear-down.
 */
#include "support/ShellFixture.h"

#include "boot/AppConst.h"
#include "boot/MiscCTool.h"
#include "engine/Log.h"
#include "facades/AppFacade.h"
#include "facades/EventManager.h"
#include "facades/GameManager.h"
#include "resources/ResUtil.h"
#include "update/UpdateWorker.h"

namespace kestrel::test {

namespace {
void ResetShellState() {
    AppFacade::ClearAll();
    EventManager::Inst().Clear();
    AppConst::ResetToDefaults();
    MiscCTool::bFormat = true;
    MiscCTool::ResetPackResInfo();
    GameManager::canUpdate = true;
    GameManager::canLoad = true;
    UpdateWorker::autoCheckNet = false;
    ResUtil::Reset();  // a boot (a restart from a script) installs the deployment's scramble set
}
}  // namespace

void ShellFixture::SetUp() {
    EngineFixture::SetUp();
    ResetShellState();
}

void ShellFixture::TearDown() {
    ResetShellState();
    EngineFixture::TearDown();
}

void ShellFixture::RestartShell(engine::Platform platform) {
    // The facades are dropped before their engine is replaced, and the full reset then runs
    // against the new one.
    AppFacade::ClearAll();
    RestartEngine(platform);
    ResetShellState();
}

EventRecorder::EventRecorder(int eventId) : m_id(eventId) {
    EventManager::Inst().Register(m_id, EventHandler_mgr(this, &calls, [this](EventArgs& a) { calls.push_back(a); }));
}

EventRecorder::~EventRecorder() {
    // This handler has an empty callable; the pair this and &calls is what it shares with the
    // registered one, so both must stay the same in the two calls.
    EventManager::Inst().UnRegister(m_id, EventHandler_mgr(this, &calls, [](EventArgs&) {}));
}

LogRecorder::LogRecorder() {
    m_hook = engine::Log::AddHook([this](const std::string& condition, const std::string&, engine::LogLevel level) {
        lines.push_back(std::string(engine::LogLevelName(level)) + " " + condition);
    });
}

// The hook captures this, so it has to go before lines does.
LogRecorder::~LogRecorder() { engine::Log::RemoveHook(m_hook); }

bool LogRecorder::Contains(const std::string& text) const {
    for (const auto& l : lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace kestrel::test
