#include "lua/ApiReference.h"

#include <algorithm>
#include <map>
#include <sstream>

namespace kestrel::lua {

namespace {

using Kind = ApiMember::Kind;

// Engine classes first, then the shell's; each group by script path.
std::vector<const ApiClass*> Ordered(const ApiRegistry& api) {
    std::vector<const ApiClass*> out;
    for (auto& c : api.Classes()) out.push_back(&c);
    std::stable_sort(out.begin(), out.end(), [](const ApiClass* a, const ApiClass* b) {
        if (a->bEngine != b->bEngine) return a->bEngine;
        return a->ScriptPath() < b->ScriptPath();
    });
    return out;
}

std::vector<const ApiMember*> Members(const ApiClass& c) {
    std::vector<const ApiMember*> out;
    for (auto& m : c.members) out.push_back(&m);
    std::stable_sort(out.begin(), out.end(), [](const ApiMember* a, const ApiMember* b) {
        const bool pa = a->kind == Kind::eProperty || a->kind == Kind::eStaticProperty;
        const bool pb = b->kind == Kind::eProperty || b->kind == Kind::eStaticProperty;
        if (pa != pb) return pb;  // operations first, then properties
        return a->name < b->name;
    });
    return out;
}

const char* KindName(const ApiMember& m) {
    switch (m.kind) {
        case Kind::eFunction: return "function";
        case Kind::eMethod: return "method";
        case Kind::eProperty: return "property";
        case Kind::eStaticProperty: return "static property";
    }
    return "";
}

std::string Params(const ApiForm& f) {
    if (f.arity < 0) return "...";
    std::string s;
    for (size_t i = 0; i < f.params.size(); ++i) s += (i ? ", " : "") + f.params[i];
    return s;
}

std::string PropertyType(const ApiMember& m) {
    if (!m.forms.empty() && !m.forms.front().result.empty()) return m.forms.front().result;
    return m.setterType.empty() ? "any" : m.setterType;
}

// Markdown table cells must not hold a bare "|".
std::string Cell(std::string s) {
    for (size_t at = 0; (at = s.find('|', at)) != std::string::npos; at += 2) s.replace(at, 1, "\\|");
    return s;
}

}  // namespace

std::string WriteApiMarkdown(const ApiRegistry& api, const std::string& header) {
    std::ostringstream out;
    out << "# Script reference\n\n" << header << "\n\n";
    out << "Every class the scripts can reach, where they reach it, and its members: operations with "
           "their argument counts and types, one line per form (`...`: the operation reads its own "
           "arguments), and properties readable (r) or readable and writable (rw). Methods are called "
           "on an object (`obj:Name(...)`), functions and static properties on the class "
           "(`Kestrel.Util.Name(...)`).\n";
    if (!api.globals.empty()) {
        out << "\n## Globals\n\n| global | kind | type | meaning |\n|---|---|---|---|\n";
        for (const ApiGlobal& g : api.globals) {
            std::string params;
            for (auto& p : g.params) params += (params.empty() ? "" : ", ") + p;
            out << "| `" << g.name << (g.bFunction ? "(" + params + ")" : "") << "` | " << (g.bFunction ? "function" : "variable")
                << " | " << (g.type.empty() ? "—" : g.type) << " | " << Cell(g.doc) << " |\n";
        }
    }
    bool bEngineGroup = false, bFirst = true;
    for (const ApiClass* c : Ordered(api)) {
        if (bFirst || c->bEngine != bEngineGroup) {
            out << "\n## " << (c->bEngine ? "Engine classes" : "Shell classes") << "\n";
            bEngineGroup = c->bEngine;
            bFirst = false;
        }
        out << "\n### " << c->ScriptPath() << "\n\n";
        std::string facts = c->bStatic ? "Static class" : "Class";
        if (!c->base.empty()) facts += ", derived from " + c->base;
        out << facts << ".\n";
        auto members = Members(*c);
        if (members.empty()) continue;
        out << "\n| member | kind | arguments | forms |\n|---|---|---|---|\n";
        for (const ApiMember* m : members) {
            if (m->kind == Kind::eProperty || m->kind == Kind::eStaticProperty) {
                out << "| `" << m->name << "` | " << KindName(*m) << " (" << (m->bWritable ? "rw" : "r") << ") | — | "
                    << Cell(PropertyType(*m)) << " |\n";
                continue;
            }
            std::string arities, forms;
            for (const ApiForm& f : m->forms) {
                arities += (arities.empty() ? "" : ", ") + (f.arity < 0 ? std::string("any") : std::to_string(f.arity));
                forms += (forms.empty() ? "" : "<br>") + std::string("`") + m->name + "(" + Params(f) + ")" +
                         (f.result.empty() ? "" : " → " + f.result) + "`";
            }
            out << "| `" << m->name << "` | " << KindName(*m) << " | " << arities << " | " << Cell(forms) << " |\n";
        }
    }
    return out.str();
}

namespace {

// The reference's type names in the language server's terms.
std::string LuaType(const std::string& t, const std::map<std::string, std::string>& classes) {
    static const std::map<std::string, std::string> plain = {
        {"number", "number"},
        {"string", "string"},
        {"boolean", "boolean"},
        {"function", "function"},
        {"table", "table"},
        {"value", "any"},
        {"any", "any"},
        {"object", "any"},
        {"string (bytes)", "string"},
        {"table {x, y}", "{x: number, y: number}"},
        {"table {x, y, z}", "{x: number, y: number, z: number}"},
        {"table {r, g, b, a}", "{r: number, g: number, b: number, a: number}"},
    };
    if (auto it = plain.find(t); it != plain.end()) return it->second;
    if (auto it = classes.find(t); it != classes.end()) return it->second;
    return "any";
}

std::string Ident(const ApiClass& c) {
    std::string s = c.ScriptPath();
    std::replace(s.begin(), s.end(), '.', '_');
    return s;
}

}  // namespace

std::string WriteApiAnnotations(const ApiRegistry& api, const std::string& header) {
    std::map<std::string, std::string> classes;  // script name -> annotation class name
    std::vector<std::string> modules;
    for (auto& c : api.Classes()) {
        classes.emplace(c.name, c.ScriptPath());
        if (!c.module.empty() && std::find(modules.begin(), modules.end(), c.module) == modules.end())
            modules.push_back(c.module);
    }
    std::sort(modules.begin(), modules.end());
    std::ostringstream out;
    out << "---@meta\n";
    std::istringstream lines(header);
    for (std::string line; std::getline(lines, line);) out << "-- " << line << "\n";
    out << "\n";
    for (const ApiGlobal& g : api.globals) {
        out << "-- " << g.doc << "\n";
        if (!g.bFunction) {
            out << "---@type " << g.type << "\n" << g.name << " = nil\n";
            continue;
        }
        std::string names;
        for (auto& p : g.params) {
            out << "---@param " << p << "\n";
            names += (names.empty() ? "" : ", ") + p.substr(0, p.find(' '));
        }
        if (!g.type.empty()) out << "---@return " << g.type << "\n";
        out << "function " << g.name << "(" << names << ") end\n";
    }
    if (!api.globals.empty()) out << "\n";
    for (auto& m : modules) out << m << " = " << m << " or {}\n";
    for (const ApiClass* c : Ordered(api)) {
        const std::string id = Ident(*c);
        out << "\n---@class " << c->ScriptPath();
        if (!c->base.empty()) out << ": " << LuaType(c->base, classes);
        out << "\n";
        auto members = Members(*c);
        for (const ApiMember* m : members)
            if (m->kind == Kind::eProperty || m->kind == Kind::eStaticProperty)
                out << "---@field " << m->name << " " << LuaType(PropertyType(*m), classes)
                    << (m->bWritable ? "" : " # read-only") << "\n";
        out << "local " << id << " = {}\n";
        for (const ApiMember* m : members) {
            if (m->kind != Kind::eFunction && m->kind != Kind::eMethod) continue;
            const char* sep = m->kind == Kind::eMethod ? ":" : ".";
            const ApiForm& first = m->forms.front();
            auto signature = [&](const ApiForm& f) {
                std::string s;
                for (size_t i = 0; i < f.params.size(); ++i)
                    s += (i ? ", " : "") + std::string("p") + std::to_string(i + 1) + ": " + LuaType(f.params[i], classes);
                if (f.arity < 0) s = "...: any";
                return "fun(" + s + ")" + (f.result.empty() ? "" : ": " + LuaType(f.result, classes));
            };
            for (size_t k = 1; k < m->forms.size(); ++k) out << "---@overload " << signature(m->forms[k]) << "\n";
            std::string names;
            if (first.arity < 0) {
                out << "---@param ... any\n";
                names = "...";
            } else {
                for (size_t i = 0; i < first.params.size(); ++i) {
                    out << "---@param p" << i + 1 << " " << LuaType(first.params[i], classes) << "\n";
                    names += (i ? ", p" : "p") + std::to_string(i + 1);
                }
            }
            if (!first.result.empty()) out << "---@return " << LuaType(first.result, classes) << "\n";
            out << "function " << id << sep << m->name << "(" << names << ") end\n";
        }
        out << c->ScriptPath() << " = " << id << "\n";
    }
    return out.str();
}

}  // namespace kestrel::lua
