// The committed script reference matches what the bindings register now.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "lua/ApiReference.h"
#include "lua/Lua.h"
#include "support/EngineFixture.h"
#include "support/ProcessRunner.h"

namespace {

const std::string kPack = KESTREL_BINARY_DIR "/apps/pack/kestrel-pack";

// The first line where the two texts differ, for the failure message.
std::string FirstDifference(const std::string& committed, const std::string& current) {
    std::istringstream a(committed), b(current);
    std::string la, lb;
    for (int n = 1;; ++n) {
        const bool ba = bool(std::getline(a, la)), bb = bool(std::getline(b, lb));
        if (!ba && !bb) return "(no line differs; line ends or the last newline do)";
        if (!ba || !bb || la != lb)
            return "line " + std::to_string(n) + ":\n  committed: " + (ba ? la : "<end>") + "\n  current:   " + (bb ? lb : "<end>");
    }
}

TEST(ScriptReference, CommittedFilesAreCurrent) {
    for (const auto& [file, args] : {std::pair<std::string, std::vector<std::string>>{"docs/scripting.md", {kPack, "api"}},
                                     {"docs/scripting.lua", {kPack, "api", "--lua"}}}) {
        auto r = kestrel::test::RunProcess(args);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const std::string committed = kestrel::test::ReadFileBytes(std::string(KESTREL_SOURCE_DIR "/") + file);
        EXPECT_TRUE(committed == r.output) << file << " is out of date with the bindings: run scripts/api and commit it.\n"
                                           << FirstDifference(committed, r.output);
    }
}

// The annotation file is Lua an editor's language server (and Lua itself) can read.
TEST(ScriptReference, AnnotationsAreValidLua) {
    const std::string text = kestrel::test::ReadFileBytes(KESTREL_SOURCE_DIR "/docs/scripting.lua");
    lua_State* L = luaL_newstate();
    const int rc = luaL_loadbuffer(L, text.data(), text.size(), "=docs/scripting.lua");
    EXPECT_EQ(rc, 0) << (rc ? lua_tostring(L, -1) : "");
    if (rc == 0) {
        EXPECT_EQ(lua_pcall(L, 0, 0, 0), 0) << lua_tostring(L, -1);
        lua_getglobal(L, "Kestrel");
        lua_getfield(L, -1, "Util");
        EXPECT_TRUE(lua_istable(L, -1));
    }
    lua_close(L);
}

// What the annotation file declares: operations by class script path ("Kestrel.Util" ->
// {"GetTime", ...}), every method name, and the script-visible names of the classes.
struct Annotations {
    std::map<std::string, std::set<std::string>> members;  // functions, methods and fields
    std::set<std::string> methods;
    std::set<std::string> globals;                        // global functions
    std::map<std::string, std::string> byName;            // last path part -> path
};

Annotations ReadAnnotations(const std::string& text) {
    Annotations a;
    std::map<std::string, std::set<std::string>> byLocal;
    std::set<std::string> fields;
    const std::regex fn(R"(^function ([A-Za-z_]\w*)([.:])([A-Za-z_]\w*)\()"), global(R"(^function ([A-Za-z_]\w*)\()"),
        field(R"(^---@field ([A-Za-z_]\w*) )"), bind(R"(^([A-Za-z_][\w.]*) = ([A-Za-z_]\w*)$)");
    std::istringstream lines(text);
    std::smatch m;
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_search(line, m, fn)) {
            byLocal[m[1]].insert(m[3]);
            if (m[2] == ":") a.methods.insert(m[3]);
        } else if (std::regex_search(line, m, global)) {
            a.globals.insert(m[1]);
        } else if (std::regex_search(line, m, field)) {
            fields.insert(m[1]);
        } else if (line.rfind("local ", 0) == 0) {
            byLocal[line.substr(6, line.find(' ', 6) - 6)].insert(fields.begin(), fields.end());
            fields.clear();
        } else if (std::regex_search(line, m, bind)) {
            const std::string path = m[1];
            a.members[path] = byLocal[m[2]];
            a.byName[path.substr(path.rfind('.') + 1)] = path;
        }
    }
    return a;
}

// Every call a page of docs/ shows of the shell's classes (in its Lua snippets or in its text)
// names an operation the annotation file declares: `Kestrel.X.Y(...)`, `X.Y(...)` for a class X,
// `Kestrel.X.Inst:Y(...)`, and `obj:Y(...)` for any object (unless the page defines Y itself).
TEST(ScriptReference, DocumentedCallsResolve) {
    const Annotations api = ReadAnnotations(kestrel::test::ReadFileBytes(KESTREL_SOURCE_DIR "/docs/scripting.lua"));
    ASSERT_TRUE(api.members.count("Kestrel.Util")) << "the annotation file was not understood";
    // Lua's own string and file methods, which pages call on plain values.
    const std::set<std::string> luaMethods = {"byte", "find", "format", "gmatch", "gsub", "len", "lower", "match", "rep",
                                              "reverse", "sub", "upper", "read", "write", "close", "lines", "seek"};
    const std::regex qualified(R"((Kestrel\.)?([A-Z]\w*)\.(?:Inst\s*:\s*)?([A-Za-z_]\w*)\s*\()"),
        method(R"(([\w\])]\s*):([A-Za-z_]\w*)\s*\()"), defined(R"(function\s+[\w.]+[.:]([A-Za-z_]\w*)\s*\()");
    std::vector<std::string> unresolved;
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(KESTREL_SOURCE_DIR "/docs")) {
        const std::string name = entry.path().filename().string();
        // docs/pb.md is the reference of the pb module's own objects (slices, buffers), which
        // the annotation file leaves to it.
        if (entry.path().extension() != ".md" || name == "scripting.md" || name == "pb.md") continue;
        const std::string page = kestrel::test::ReadFileBytes(entry.path().string());
        std::set<std::string> own;  // operations the page's snippets define themselves
        for (std::sregex_iterator it(page.begin(), page.end(), defined), end; it != end; ++it) own.insert((*it)[1]);
        for (std::sregex_iterator it(page.begin(), page.end(), qualified), end; it != end; ++it) {
            const auto& m = *it;
            if (m.position() > 0 && (std::isalnum(static_cast<unsigned char>(page[m.position() - 1])) || page[m.position() - 1] == '.')) continue;
            std::string path = m[1].matched ? "Kestrel." + m[2].str() : m[2].str();
            if (!m[1].matched) {
                auto known = api.byName.find(path);
                if (known == api.byName.end()) continue;  // not a class of ours (a Lua library, a page's own table)
                path = known->second;
            }
            ++checked;
            auto cls = api.members.find(path);
            if (cls == api.members.end() || !cls->second.count(m[3])) unresolved.push_back(name + ": " + m.str());
        }
        for (std::sregex_iterator it(page.begin(), page.end(), method), end; it != end; ++it) {
            const std::string op = (*it)[2];
            if (own.count(op) || luaMethods.count(op)) continue;
            ++checked;
            if (!api.methods.count(op)) unresolved.push_back(name + ": " + it->str());
        }
    }
    EXPECT_GT(checked, 20) << "the pages' calls were not found";
    std::string list;
    for (auto& u : unresolved) list += "\n  " + u;
    EXPECT_TRUE(unresolved.empty()) << "calls in docs/ that docs/scripting.lua does not declare:" << list;
}

// Declared types reach the annotations as the language server reads them: classes by their
// script path inside callbacks and unions, and an optional argument's "?" never swallowed by a
// callback's result or by the last part of a union.
TEST(ScriptReference, DeclaredTypesKeepTheirMeaning) {
    struct Case {
        const char* form;
        const char* annotation;  // the argument's ---@param line
        const char* page;        // the form on the Markdown page
    };
    const Case cases[] = {
        {"(p?: fun(tag: string): integer)", "p? fun(tag: string): integer", "Take(p: (fun(tag: string): integer)?)"},
        {"(p: fun(): integer?)", "p fun(): integer?", "Take(p: fun(): integer?)"},
        {"(p?: Widget|string)", "p? Kestrel.Widget|string", "Take(p: (Widget|string)?)"},
        {"(p: fun(w: Widget)|fun(at: table {x, y}))", "p fun(w: Kestrel.Widget)|fun(at: {x: number, y: number})",
         "Take(p: fun(w: Widget)|fun(at: table {x, y}))"},
        {"(p: (fun(): Widget)|nil)", "p (fun(): Kestrel.Widget)|nil", "Take(p: (fun(): Widget)|nil)"},
        {"(p: Widget[])", "p Kestrel.Widget[]", "Take(p: Widget[])"},
        {"(p?: fun(r: table {x, y, width, height}))", "p? fun(r: {x: number, y: number, width: number, height: number})",
         "Take(p: fun(r: table {x, y, width, height})?)"},
    };
    for (const Case& c : cases) {
        kestrel::lua::ApiRegistry api;
        kestrel::lua::ApiClass& widget = api.BeginClass("Widget", "Kestrel", "", false, false);
        api.AddForm(widget, "Take", kestrel::lua::ApiMember::Kind::eMethod, kestrel::lua::ApiForm{1, {"value"}, {}, {}});
        api.DeclareForms(widget, "Take", {kestrel::lua::ParseApiForm(c.form)});
        const std::string lua = kestrel::lua::WriteApiAnnotations(api, ""), page = kestrel::lua::WriteApiMarkdown(api, "");
        EXPECT_NE(lua.find(std::string("---@param ") + c.annotation + "\n"), std::string::npos) << c.form << "\n" << lua;
        std::string cell = std::string("`") + c.page + "`";  // a table cell: "|" written "\|"
        for (size_t at = 0; (at = cell.find('|', at)) != std::string::npos; at += 2) cell.replace(at, 1, "\\|");
        EXPECT_NE(page.find(cell), std::string::npos) << c.form << "\n" << page;
    }
}

// Every callback a script hands over or reads back is typed by what it is called with (a bare
// `function` says nothing), and no argument, result or property names a class the scripts
// cannot see (`object`).
TEST(ScriptReference, CallbacksAndClassesAreTyped) {
    const std::string text = kestrel::test::ReadFileBytes(KESTREL_SOURCE_DIR "/docs/scripting.lua");
    const std::regex typed(R"(^---@(param|return|field|overload) )"), vague(R"(\b(function|object)\b)");
    std::istringstream lines(text);
    std::string list;
    int n = 0, checked = 0;
    for (std::string line; std::getline(lines, line);) {
        ++n;
        if (!std::regex_search(line, typed)) continue;
        ++checked;
        if (std::regex_search(line.substr(0, line.find(" # ")), vague)) list += "\n  line " + std::to_string(n) + ": " + line;
    }
    EXPECT_GT(checked, 500) << "the annotation file was not understood";
    EXPECT_TRUE(list.empty()) << "untyped callbacks or unknown classes in docs/scripting.lua:" << list;
}

}  // namespace
