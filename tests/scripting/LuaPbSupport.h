#pragma once
// Shared fixture of the pb module tests: a VM with every module, a temporary folder, and protoc
// as the reference for schemas and wire bytes.
#include <cstdio>
#include <string>

#include "LuaTestSupport.h"

namespace kestrel::test {

inline std::string RunTool(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "<popen failed>";
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    if (rc != 0) out = "<exit " + std::to_string(rc) + "> " + out;
    return out;
}

class LuaPbFixture : public LuaFixture {
protected:
    // Writes NAME.proto and compiles it to NAME.pb (a descriptor set); returns its path, or ""
    // after a test failure with protoc's message.
    std::string Compile(const std::string& name, const std::string& proto, const std::string& args = "") {
        WriteFileBytes(m_dir.path / (name + ".proto"), proto);
        std::string r = RunTool("cd " + m_dir.path.string() + " && protoc " + args + " --descriptor_set_out=" + name + ".pb " +
                                name + ".proto 2>&1");
        EXPECT_EQ(r, "") << name;
        return (m_dir.path / (name + ".pb")).string();
    }
    // protoc's text form of bytes of a type of NAME.proto.
    std::string ProtocDecode(const std::string& name, const std::string& type, const std::string& bytes) {
        WriteFileBytes(m_dir.path / "in.bin", bytes);
        return RunTool("cd " + m_dir.path.string() + " && protoc --decode=" + type + " " + name + ".proto < in.bin 2>&1");
    }
    std::string ProtocEncode(const std::string& name, const std::string& type, const std::string& text) {
        WriteFileBytes(m_dir.path / "in.txt", text);
        RunTool("cd " + m_dir.path.string() + " && protoc --encode=" + type + " " + name + ".proto < in.txt > out.bin");
        return ReadFileBytes(m_dir.path / "out.bin");
    }
    std::string LuaString(const std::string& global) {
        lua_State* L = m_vm->L();
        lua_getglobal(L, global.c_str());
        size_t n = 0;
        const char* s = lua_tolstring(L, -1, &n);
        std::string out = s ? std::string(s, n) : "";
        lua_pop(L, 1);
        return out;
    }
    void SetLuaString(const std::string& global, const std::string& v) {
        lua_pushlstring(m_vm->L(), v.data(), v.size());
        lua_setglobal(m_vm->L(), global.c_str());
    }
    TempDir m_dir;
};

}  // namespace kestrel::test
