/*
 * Turns a filled registry into two texts: a Markdown page for people and a stub file for a Lua
 * language server. Both writers take classes from Ordered and members from Members, so the output
 * follows names rather than the order of binding. LuaType translates type names for the stubs,
 * calling itself on the parts of nested types. The sorted lists hold pointers into the registry,
 * which must stay unchanged while a text is being written.
 */
#include "lua/ApiReference.h"

#include <algorithm>
#include <string>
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
        // Where the groups differ, a is an engine class exactly when it belongs in front, so its
        // flag is the answer.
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
        // The kinds differ here, so a goes first exactly when b is the property.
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

// "name: type" where the binding declares names, the bare types otherwise.
std::string Params(const ApiForm& f) {
    // An operation that reads its own arguments has no names until forms are declared for it. A
    // declared open-ended form has names and is written in full, as in "id: integer, ...: any".
    if (f.arity < 0 && f.names.empty()) return "...";
    std::string s;
    for (size_t i = 0; i < f.params.size(); ++i)
        s += (i ? ", " : "") + (i < f.names.size() ? f.names[i] + ": " : std::string()) + f.params[i];
    return s;
}

// The getter's result takes precedence. A property with no getter result falls back to the type
// its setter takes, and to "any" when that is empty too.
std::string PropertyType(const ApiMember& m) {
    if (!m.forms.empty() && !m.forms.front().result.empty()) return m.forms.front().result;
    return m.setterType.empty() ? "any" : m.setterType;
}

// Markdown table cells must not hold a bare "|".
std::string Cell(std::string s) {
    // Stepping by two passes the backslash and the bar just written; a smaller step would find the
    // same bar again and loop forever. "a|b" becomes "a\|b".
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
        // bFirst is needed because bEngineGroup starts out false: a registry with nothing but
        // shell classes would otherwise get no group heading.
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
        // A class without members keeps its heading and facts line but gets no empty table.
        if (members.empty()) continue;
        out << "\n| member | kind | arguments | forms |\n|---|---|---|---|\n";
        for (const ApiMember* m : members) {
            if (m->kind == Kind::eProperty || m->kind == Kind::eStaticProperty) {
                out << "| `" << m->name << "` | " << KindName(*m) << " (" << (m->bWritable ? "rw" : "r") << ") | — | "
                    << Cell(PropertyType(*m)) << " |\n";
                continue;
            }
            // A table row must stay on one line, so the forms are joined with <br> and the
            // argument counts with commas. Forms taking one and two arguments give "1, 2".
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

// The reference's type names in the language server's terms: the checks' names mapped, a
// bound class by its script path, a callback's signature part by part, "?" kept.
std::string LuaType(const std::string& t, const std::map<std::string, std::string>& classes) {
    static const std::map<std::string, std::string> plain = {
        {"number", "number"},
        {"integer", "integer"},
        {"string", "string"},
        {"boolean", "boolean"},
        {"function", "function"},
        {"table", "table"},
        {"thread", "thread"},
        {"nil", "nil"},
        {"value", "any"},
        {"any", "any"},
        {"string (bytes)", "string"},
        {"table {x, y}", "{x: number, y: number}"},
        {"table {x, y, z}", "{x: number, y: number, z: number}"},
        {"table {r, g, b, a}", "{r: number, g: number, b: number, a: number}"},
        {"table {x, y, width, height}", "{x: number, y: number, width: number, height: number}"},
    };
    // The parenthesis that opens the text must also be the one that closes it. "(A|B)" passes,
    // while "(A)|(B)" does not and is left to the union step.
    if (t.size() > 1 && t.front() == '(' && PastClose(t, 0) == t.size()) return "(" + LuaType(t.substr(1, t.size() - 2), classes) + ")";
    // In "fun(a: T): U?" the mark belongs to the result U, not to the callback, so such text is
    // left whole here.
    if (t.size() > 1 && t.back() == '?' && !IsFunWithResult(t)) return LuaType(t.substr(0, t.size() - 1), classes) + "?";
    if (auto it = plain.find(t); it != plain.end()) return it->second;
    if (auto it = classes.find(t); it != classes.end()) return it->second;
    if (t.size() > 2 && t.compare(t.size() - 2, 2, "[]") == 0) return LuaType(t.substr(0, t.size() - 2), classes) + "[]";
    if (t.size() > 1 && t.front() == '{') return t;  // a table shape written in the annotations' terms
    // A callback's result may itself be a union. "fun(a: T): U|V" first splits into "fun(a: T): U"
    // and "V", and the loop joins them again, since V belongs to the result.
    std::vector<std::string> parts = SplitTopLevel(t, '|');
    for (size_t i = 0; i + 1 < parts.size(); ++i)
        if (IsFunWithResult(parts[i])) {  // the rest is its result
            for (size_t k = i + 1; k < parts.size(); ++k) parts[i] += "|" + parts[k];
            parts.resize(i + 1);
        }
    if (parts.size() > 1) {
        // A union, of callbacks too ("fun(a: T)|fun(b: U)"), mapped part by part.
        std::string out;
        for (const std::string& part : parts) out += (out.empty() ? "" : "|") + LuaType(part, classes);
        return out;
    }
    if (t.compare(0, 4, "fun(") == 0) {
        // Parameters are "name: type" or a bare type; the result follows the closing paren.
        const size_t past = PastClose(t, 3);
        // A callback whose parenthesis is not closed can't be taken apart, so it is reduced to
        // "any".
        if (past == std::string::npos) return "any";
        const size_t close = past - 1;
        std::string s;
        int n = 0;
        for (const std::string& p : SplitTopLevel(t.substr(4, close - 4))) {
            const size_t colon = p.find(": ");
            // Parameters without a name are numbered from 1, so "fun(number, string)" becomes
            // "fun(p1: number, p2: string)".
            std::string name = colon == std::string::npos ? "p" + std::to_string(n + 1) : p.substr(0, colon);
            const std::string type = colon == std::string::npos ? p : p.substr(colon + 2);
            s += (n++ ? ", " : "") + name + ": " + LuaType(type, classes);
        }
        std::string out = "fun(" + s + ")";
        // The result starts three characters after the closing parenthesis, past the colon and the
        // space. In "fun(): U" close is 4 and U stands at 7.
        if (close + 3 < t.size() && t.compare(close + 1, 2, ": ") == 0) out += ": " + LuaType(t.substr(close + 3), classes);
        return out;
    }
    // A name that is neither in the table nor a bound class ends here, which keeps unknown names
    // out of the stubs.
    return "any";
}

// A dotted path can't name a Lua local, so "Kestrel.Util" becomes "Kestrel_Util".
std::string Ident(const ApiClass& c) {
    std::string s = c.ScriptPath();
    std::replace(s.begin(), s.end(), '.', '_');
    return s;
}

}  // namespace

// Writes the globals first, then the module tables, then one block per class. The modules have to
// exist before the classes, because the end of a class block assigns into them.
std::string WriteApiAnnotations(const ApiRegistry& api, const std::string& header) {
    std::map<std::string, std::string> classes;  // script name -> annotation class name
    std::vector<std::string> modules;
    for (auto& c : api.Classes()) {
        // emplace keeps the first entry, so if two modules hold a class of the same name, the bare
        // name leads to the one bound first.
        classes.emplace(c.name, c.ScriptPath());
        if (!c.module.empty() && std::find(modules.begin(), modules.end(), c.module) == modules.end())
            modules.push_back(c.module);
    }
    // Sorting puts a module before those nested in it, since "A" sorts ahead of "A.B", so the
    // outer table exists when the inner one is assigned.
    std::sort(modules.begin(), modules.end());
    std::ostringstream out;
    out << "---@meta\n";
    // Each line of the header gets its own comment mark; a header of several lines would otherwise
    // spill into Lua code.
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
            // A global's parameter is written as its name, a space and its type: "id integer"
            // yields "id" for the argument list.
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
        // Field annotations belong to the class annotation above them, so they must come before
        // the local table is written.
        for (const ApiMember* m : members)
            if (m->kind == Kind::eProperty || m->kind == Kind::eStaticProperty)
                out << "---@field " << m->name << " " << LuaType(PropertyType(*m), classes)
                    << (m->bWritable ? "" : " # read-only") << "\n";
        out << "local " << id << " = {}\n";
        for (const ApiMember* m : members) {
            if (m->kind != Kind::eFunction && m->kind != Kind::eMethod) continue;
            const char* sep = m->kind == Kind::eMethod ? ":" : ".";
            // The first form becomes the signature of the stub and the later ones become
            // overloads. front() requires the member to have at least one form.
            const ApiForm& first = m->forms.front();
            auto name = [](const ApiForm& f, size_t i) { return i < f.names.size() ? f.names[i] : "p" + std::to_string(i + 1); };
            // One argument: its name ("?" when it may be left out) and type.
            auto param = [&](const ApiForm& f, size_t i, const char* sep) {
                std::string type = f.params[i];
                const bool bOptional = type.size() > 1 && type.back() == '?' && !IsFunWithResult(type);
                if (bOptional) type.pop_back();
                // Once the question mark has moved to the name, the parentheses that held the
                // union together are no longer needed: "(A|B)?" for x becomes "x?: A|B".
                if (bOptional && type.front() == '(' && PastClose(type, 0) == type.size()) type = type.substr(1, type.size() - 2);
                return name(f, i) + (bOptional ? "?" : "") + sep + LuaType(type, classes);
            };
            auto signature = [&](const ApiForm& f) {
                std::string s;
                for (size_t i = 0; i < f.params.size(); ++i) s += (i ? ", " : "") + param(f, i, ": ");
                if (f.arity < 0 && f.names.empty()) s = "...: any";
                return "fun(" + s + ")" + (f.result.empty() ? "" : ": " + LuaType(f.result, classes));
            };
            // Overloads must stand directly above the function they describe, together with its
            // parameter lines.
            for (size_t k = 1; k < m->forms.size(); ++k) out << "---@overload " << signature(m->forms[k]) << "\n";
            std::string names;
            if (first.arity < 0 && first.names.empty()) {
                out << "---@param ... any\n";
                names = "...";
            } else {
                for (size_t i = 0; i < first.params.size(); ++i) {
                    out << "---@param " << param(first, i, " ") << "\n";
                    names += (i ? ", " : "") + name(first, i);
                }
            }
            if (!first.result.empty()) out << "---@return " << LuaType(first.result, classes) << "\n";
            out << "function " << id << sep << m->name << "(" << names << ") end\n";
        }
        // Publishes the local table under the class's script path, which is the name scripts use
        // to reach it.
        out << c->ScriptPath() << " = " << id << "\n";
    }
    return out.str();
}

}  // namespace kestrel::lua
