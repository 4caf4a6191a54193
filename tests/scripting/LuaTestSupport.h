/*
 * Gives the script tests a running engine with one Lua VM, and a recorder for what the engine
 * logs. SetUp builds the engine, then the host object with its wait runner, then the VM; TearDown
 * closes the VM before the engine goes. Tests drive scripts through Run, read results back as text
 * through Eval and collect failures through ErrorOf. NewVm may be called again in the middle of a
 * test, and the new VM then shares the host and runner of the old one.
 */
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/Behaviour.h"
#include "engine/Log.h"
#include "engine/SceneObject.h"
#include "scripting/Bindings.h"
#include "lua/LuaFileLoader.h"
#include "lua/LuaState.h"
#include "support/EngineFixture.h"

namespace kestrel::test {

// Records engine log messages for assertions.
struct LogCapture {
    LogCapture() {
        engine::Log::SetMainThread();
        // The hook keeps this object's address, so a capture has to stay where it was built until
        // its destructor removes the hook.
        m_id = engine::Log::AddHook([this](const std::string& c, const std::string&, engine::LogLevel l) {
            lines.push_back({l, c});
        });
    }
    ~LogCapture() { engine::Log::RemoveHook(m_id); }
    // The level must match exactly: an error is not found by asking for eInfo.
    bool Contains(const std::string& part, engine::LogLevel level) const {
        for (auto& [l, c] : lines)
            if (l == level && c.find(part) != std::string::npos) return true;
        return false;
    }
    std::vector<std::pair<engine::LogLevel, std::string>> lines;
    int m_id;
};

// An engine with one VM: libraries opened, every binding registered, the prelude started, and
// a component on "LuaHost" running the script waits.
class LuaFixture : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        m_host = engine::SceneObject::Create("LuaHost");
        m_runner = m_host->AddComponent<engine::Behaviour>();
        NewVm();
    }
    void TearDown() override {
        // The VM goes first, while the runner of its waits still exists.
        m_vm.reset();
        EngineFixture::TearDown();
    }
    void NewVm() {
        // The new state is built before the assignment destroys the old one, so for a moment both
        // exist.
        m_vm = std::make_unique<lua::LuaState>();
        m_vm->OpenLibs();
        lua::RegisterAllBindings(m_vm->L());
        m_vm->SetWaitRunner(m_runner);
        m_vm->Start();
    }
    void Run(const std::string& chunk) { m_vm->DoString(chunk, "=test"); }
    // The value of a Lua expression, as text (tostring).
    std::string Eval(const std::string& expr) {
        lua_State* L = m_vm->L();
        std::string chunk = "return tostring(" + expr + ")";
        if (luaL_loadbuffer(L, chunk.data(), chunk.size(), "=eval") != 0) {
            std::string e = lua_tostring(L, -1);
            lua_pop(L, 1);
            return "<load error> " + e;
        }
        lua::LuaFunction::PCall(L, 0, 1);
        // lua_tostring gives null for a value that is neither string nor number. The text is
        // copied before the pop, since Lua may collect the string afterwards.
        std::string out = lua_tostring(L, -1) ? lua_tostring(L, -1) : "<nil>";
        lua_pop(L, 1);
        return out;
    }
    // The error text of a chunk that must fail.
    std::string ErrorOf(const std::string& chunk) {
        try {
            Run(chunk);
        } catch (const std::exception& e) {
            return e.what();
        }
        // Reached when the chunk ran through; tests compare with this text to tell success from
        // failure.
        return "<no error>";
    }

    engine::Ref<engine::SceneObject> m_host;
    engine::Behaviour* m_runner = nullptr;
    std::unique_ptr<lua::LuaState> m_vm;
};

}  // namespace kestrel::test
