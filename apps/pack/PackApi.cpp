#include <cstdio>

#include "PackCommands.h"
#include "lua/ApiReference.h"
#include "lua/LuaState.h"
#include "scripting/Bindings.h"

namespace kestrel::pack {

const char* const kApiHeader =
    "Generated from the bindings' own registry by `kestrel-pack api`; do not edit by hand.\n"
    "After adding or changing a binding, regenerate docs/scripting.md and docs/scripting.lua\n"
    "with `scripts/api` and commit both (the test ScriptReference.CommittedFilesAreCurrent\n"
    "fails until then).\n"
    "\n"
    "Types: `T?` may be nil or left out; `fun(a: T): R` is a callback, with what the shell\n"
    "calls it with and what it returns; `T[]` is a sequence; `{x: number, y: number}` a table\n"
    "of that shape. `any` is left only where a member takes a value of any kind: the payload of\n"
    "`EventManager:Send`, the owner a handler is registered with (handed back to it), and the\n"
    "arguments and results of `LuaManager:CallFunction` and `Util.CallMethod`.\n"
    "\n"
    "Beside the classes, every VM opens these C modules for `require`: `pb`, with `pb.slice`,\n"
    "`pb.buffer`, `pb.conv` and `pb.io` (protocol buffers; their reference is docs/pb.md),\n"
    "`cjson` and `cjson.safe`, `lpeg` and `bit` (all of them in `package.preload` too). C modules\n"
    "of a hall or game load from `package.cpath` (docs/hall-and-games.md, \"C modules\").";

std::string ApiReference(bool bAnnotations) {
    lua::ApiRegistry api;
    {
        lua::LuaState vm;
        lua::ApiRegistry::Recording recording(api);
        lua::RegisterAllBindings(vm.L());
    }
    // What the shell's script host sets beside the classes.
    api.globals = {
        {"CurAppType", false, {}, "integer", "The application this VM runs: 0 the hall, 1 a game; set before any script runs."},
        {"WaitForSeconds", true, {"seconds number"}, "", "Inside a coroutine: resumes after this many seconds of game time."},
        {"WaitForFixedUpdate", true, {}, "", "Inside a coroutine: resumes at the next fixed-rate step."},
        {"WaitForEndOfFrame", true, {}, "", "Inside a coroutine: resumes at the end of this frame."},
        {"Yield", true, {}, "", "Inside a coroutine: resumes in the next frame."},
        {"StopCoroutine", true, {"co thread"}, "", "Stops a coroutine waiting in one of the waits above."},
    };
    return bAnnotations ? lua::WriteApiAnnotations(api, kApiHeader) : lua::WriteApiMarkdown(api, kApiHeader);
}

int WriteApi(bool bAnnotations, const std::string& output) {
    const std::string text = ApiReference(bAnnotations);
    if (output.empty() || output == "-") {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    WriteOutput(output, text);
    std::printf("wrote %s\n", output.c_str());
    return 0;
}

}  // namespace kestrel::pack
