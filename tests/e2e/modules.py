#!/usr/bin/env python3
"""End-to-end runs of hall scripts that load C modules, against nginx.

    modules.py CASE --build BUILD_DIR        (CASE: one of the case_* names below, without "case_")

A tiny C module is built here against the LuaJIT headers (no Lua library linked: the host
exports the Lua C API), installed in the package's "lua" folder (the hall's scripts come in a
bundle, and a library cannot be loaded out of one) and required by the demo hall's Main. Exit code 0 = pass, 1 = fail, 77 =
skipped. KESTREL_E2E_KEEP=1 keeps the workspaces.
"""
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from kestrel_e2e import SOURCE, Skip, check, main, run_kestrel  # noqa: E402
from nginx_fixture import Nginx  # noqa: E402

MODULE_C = r"""
#include <lua.h>
#include <lauxlib.h>

static int add(lua_State* L) {
    lua_pushnumber(L, luaL_checknumber(L, 1) + luaL_checknumber(L, 2));
    return 1;
}

static int greet(lua_State* L) {
    lua_pushfstring(L, "hello %s from C", luaL_checkstring(L, 1));
    return 1;
}

int luaopen_kcmod(lua_State* L) {
    static const luaL_Reg fns[] = {{"add", add}, {"greet", greet}, {NULL, NULL}};
    lua_newtable(L);
    luaL_register(L, NULL, fns);
    return 1;
}
"""

# The hall's Main: require through package.cpath, package.loadlib by path, a module that is
# nowhere, then quit. Each result is one "cmod:" line.
MAIN_LUA = r"""
function Main()
  local function say(...) print("cmod: " .. table.concat({...}, " ")) end
  say("cpath", package.cpath)
  local ok, m = pcall(require, "kcmod")
  if ok then say("require", tostring(m.add(2, 3)), m.greet("hall")) else say("require failed", tostring(m)) end
  local open, err
  for pattern in package.cpath:gmatch("[^;]+") do
    open, err = package.loadlib((pattern:gsub("%?", "kcmod")), "luaopen_kcmod")
    if open then break end
  end
  if open then say("loadlib", tostring(open().add(40, 2))) else say("loadlib failed", tostring(err)) end
  local missing, why = pcall(require, "no_such_cmod")
  say("missing", tostring(missing))
  for file in tostring(why):gmatch("no file '([^']+%.so)'") do say("searched", file) end
  MiscCTool.Quit(0)
end
"""


def build_module(ws):
    cc = shutil.which("cc")
    if cc is None:
        raise Skip("no C compiler")
    flags = subprocess.run(["pkg-config", "--cflags", "luajit"], capture_output=True, text=True)
    if flags.returncode != 0:
        raise Skip("pkg-config knows no luajit")
    src = ws.sub("kcmod.c")
    with open(src, "w") as f:
        f.write(MODULE_C)
    out = ws.sub("kcmod.so")
    r = subprocess.run([cc, "-shared", "-fPIC", "-O1"] + flags.stdout.split() + [src, "-o", out],
                       capture_output=True, text=True)
    check(r.returncode == 0, "the C module did not build:\n" + r.stdout + r.stderr)
    return out


def staged_hall(tools, ws, web, files):
    """The demo with its hall's Main replaced, published for web, and files added to the
    package's "lua" folder; returns the package folder."""
    demo = ws.sub("demo")
    shutil.copytree(os.path.join(SOURCE, "examples", "demo"), demo)
    lua = os.path.join(demo, "hall", "lua")
    shutil.rmtree(os.path.join(lua, "BaseLogic"))
    os.makedirs(os.path.join(lua, "BaseLogic"))
    with open(os.path.join(lua, "BaseLogic", "Main.lua"), "w") as f:
        f.write(MAIN_LUA)
    out = ws.sub("stage")
    r = subprocess.run([sys.executable, os.path.join(demo, "stage.py"), "--pack", tools.pack, "--out", out,
                        "--base", web.base_url], capture_output=True, text=True)
    check(r.returncode == 0, "staging failed:\n" + r.stdout + r.stderr)
    package = os.path.join(out, "package")
    os.makedirs(os.path.join(package, "lua"), exist_ok=True)
    for name, path in files.items():
        shutil.copy(path, os.path.join(package, "lua", name))
    return package


def case_c_module(tools, ws):
    """A C module published with the hall loads through require and package.loadlib; the
    default package.cpath searches only the data folder and the package."""
    so = build_module(ws)
    www = ws.sub("stage", "www")
    os.makedirs(www, exist_ok=True)
    with Nginx(www) as web:
        package = staged_hall(tools, ws, web, {"kcmod.so": so})
        data = ws.sub("data")
        run = run_kestrel(tools, package, data, ws.sub("run.log"))
    log = run.tail()
    check(run.rc == 0, "kestrel exited with %r" % (run.rc,), log)
    check(run.has("cmod: require 5 hello hall from C"), "require of the C module failed", log)
    check(run.has("cmod: loadlib 42"), "package.loadlib of the C module failed", log)
    check(run.has("cmod: missing false"), "a module that is nowhere was found", log)
    searched = [m.group(1) for m in run.matching(r"cmod: searched (\S+)")]
    check(searched, "the failed require named no searched file", log)
    roots = [os.path.realpath(data), os.path.realpath(package)]
    for path in searched:
        real = os.path.realpath(os.path.dirname(path))
        check(any(real == r or real.startswith(r + os.sep) for r in roots),
              "package.cpath searches outside the data folder and the package: %s" % path, log)


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


if __name__ == "__main__":
    sys.exit(main(CASES, __doc__, prefix="modules-"))
