/*
 * Collects what the bindings expose, as classes with members and call forms, and parses the
 * notation those forms are written in. While a Recording exists, Current returns its registry,
 * which BeginClass, AddForm and AddSetter fill; the Declare functions then refine members that are
 * already bound. A type without a name yet is stored as a numbered mark, and the end of the
 * Recording replaces the marks, so type strings are final only after that.
 */
#include "lua/ApiRegistry.h"

#include <algorithm>
#include <stdexcept>

#include "lua/Types.h"

namespace kestrel::lua {

namespace {
ApiRegistry* g_recording = nullptr;
}

// Recordings must not nest: the destructor sets the pointer to null rather than back to an earlier
// registry.
ApiRegistry::Recording::Recording(ApiRegistry& into) { g_recording = &into; }
ApiRegistry::Recording::~Recording() {
    // By now the binding code has run, so types that had no name when first mentioned can be
    // looked up.
    g_recording->ResolveTypes();
    g_recording = nullptr;
}
ApiRegistry* ApiRegistry::Current() { return g_recording; }

const ApiMember* ApiClass::Find(const std::string& member) const {
    for (auto& m : members)
        if (m.name == member) return &m;
    return nullptr;
}

const ApiClass* ApiRegistry::Find(const std::string& name) const {
    for (auto& c : m_classes)
        if (c.name == name) return &c;
    return nullptr;
}

ApiClass& ApiRegistry::BeginClass(const std::string& name, const std::string& module, const std::string& base, bool bEngine,
                                  bool bStatic) {
    // A class bound again (several binding files add to one class) keeps one entry.
    for (auto& c : m_classes)
        if (c.name == name && c.module == module) {
            // The first non-empty base stays. The engine and static flags of a later call are
            // ignored.
            if (c.base.empty()) c.base = base;
            return c;
        }
    m_classes.push_back(ApiClass{name, module, base, bEngine, bStatic, {}});
    return m_classes.back();
}

ApiMember& ApiRegistry::Member(ApiClass& c, const std::string& name, ApiMember::Kind kind) {
    for (auto& m : c.members)
        if (m.name == name && m.kind == kind) return m;
    ApiMember m;
    m.name = name;
    m.kind = kind;
    c.members.push_back(std::move(m));
    return c.members.back();
}

void ApiRegistry::AddForm(ApiClass& c, const std::string& name, ApiMember::Kind kind, ApiForm form) {
    ApiMember& m = Member(c, name, kind);
    // Binding the same form twice leaves one entry.
    if (std::find(m.forms.begin(), m.forms.end(), form) == m.forms.end()) m.forms.push_back(std::move(form));
}

void ApiRegistry::AddSetter(ApiClass& c, const std::string& name, ApiMember::Kind kind, std::string type) {
    ApiMember& m = Member(c, name, kind);
    m.bWritable = true;
    m.setterType = std::move(type);
}

// Replaces the forms deduced from the binding with ones that carry names. The member must already
// be bound, so the declaration has to follow the binding call.
void ApiRegistry::DeclareForms(ApiClass& c, const std::string& name, std::vector<ApiForm> forms) {
    ApiMember* m = nullptr;
    for (auto& x : c.members)
        if (x.name == name && (x.kind == ApiMember::Kind::eFunction || x.kind == ApiMember::Kind::eMethod)) m = &x;
    if (!m) throw std::logic_error("forms declared for '" + c.name + "." + name + "', which is not bound");
    // Counts can be checked only if no bound form is open-ended. Bound forms of 1 and 2 arguments
    // accept declarations of 1 and 2 in that order, but not 2 and 1; one open-ended form lets the
    // whole declared list through.
    const bool bFixed = std::none_of(m->forms.begin(), m->forms.end(), [](const ApiForm& f) { return f.arity < 0; });
    bool bFits = !bFixed || m->forms.size() == forms.size();
    for (size_t i = 0; bFits && bFixed && i < forms.size(); ++i) bFits = forms[i].arity == m->forms[i].arity;
    if (!bFits) throw std::logic_error("forms declared for '" + c.name + "." + name + "' do not match its bound forms");
    m->forms = std::move(forms);
}

void ApiRegistry::DeclarePropertyType(ApiClass& c, const std::string& name, const std::string& type) {
    ApiMember* m = nullptr;
    for (auto& x : c.members)
        if (x.name == name && (x.kind == ApiMember::Kind::eProperty || x.kind == ApiMember::Kind::eStaticProperty)) m = &x;
    if (!m || m->forms.empty()) throw std::logic_error("a type declared for '" + c.name + "." + name + "', which is not a bound property");
    if (type.empty()) throw std::logic_error("an empty type declared for '" + c.name + "." + name + "'");
    m->forms.front().result = type;
    // Keeps both directions of a writable property on the same type.
    if (m->bWritable) m->setterType = type;
}

namespace {
// The marks enclose an index into m_pending and can sit inside a longer type string, which is why
// resolving searches the text instead of comparing it whole.
const char kMarkOpen = '\x01', kMarkClose = '\x02';
}

std::string ApiRegistry::TypeName(const TypeInfo* type) {
    if (type->name) return type->name;
    auto it = std::find(m_pending.begin(), m_pending.end(), type);
    // insert returns the place of the new entry, so the index below is right for new and known
    // types alike. Entries must not be reordered, since marks already written refer to them by
    // position.
    if (it == m_pending.end()) it = m_pending.insert(it, type);
    return kMarkOpen + std::to_string(it - m_pending.begin()) + kMarkClose;
}

void ApiRegistry::ResolveTypes() {
    if (m_pending.empty()) return;
    auto resolve = [&](std::string& s) {
        // One string can hold several marks, so the search repeats until no opening mark is left.
        for (size_t at; (at = s.find(kMarkOpen)) != std::string::npos;) {
            const size_t end = s.find(kMarkClose, at);
            s.replace(at, end - at + 1, m_pending[std::stoul(s.substr(at + 1, end - at - 1))]->ScriptName());
        }
    };
    for (auto& c : m_classes) {
        resolve(c.base);
        for (auto& m : c.members) {
            resolve(m.setterType);
            for (auto& f : m.forms) {
                resolve(f.result);
                for (auto& p : f.params) resolve(p);
            }
        }
    }
}

// Splits at separators outside brackets, trims spaces and drops empty pieces. With a comma, "a:
// {x, y}, b: T" gives "a: {x, y}" and "b: T".
std::vector<std::string> SplitTopLevel(const std::string& list, char separator) {
    std::vector<std::string> out;
    int depth = 0;
    std::string cur;
    auto flush = [&] {
        const size_t b = cur.find_first_not_of(' '), e = cur.find_last_not_of(' ');
        if (b != std::string::npos) out.push_back(cur.substr(b, e - b + 1));
        cur.clear();
    };
    for (char ch : list) {
        if (ch == '(' || ch == '{' || ch == '<') ++depth;
        if (ch == ')' || ch == '}' || ch == '>') --depth;
        if (ch == separator && depth == 0) flush();
        else cur += ch;
    }
    flush();
    return out;
}

// Expects open to be the index of a "(" and returns the index just after its partner, or npos if
// it is not closed. For "fun(a)" and 3 the answer is 6.
size_t PastClose(const std::string& t, size_t open) {
    int depth = 0;
    for (size_t i = open; i < t.size(); ++i) {
        if (t[i] == '(') ++depth;
        if (t[i] == ')' && --depth == 0) return i + 1;
    }
    return std::string::npos;
}

bool IsFunWithResult(const std::string& t) {
    if (t.compare(0, 4, "fun(") != 0) return false;
    const size_t past = PastClose(t, 3);
    // past may equal the length of the text; compare accepts that position and finds no match.
    return past != std::string::npos && t.compare(past, 2, ": ") == 0;
}

std::string OptionalType(const std::string& t) {
    // Without the parentheses the mark would bind to the last part alone: "A|B" must become
    // "(A|B)?", not "A|B?".
    return IsFunWithResult(t) || SplitTopLevel(t, '|').size() > 1 ? "(" + t + ")?" : t + "?";
}

// Reads the notation used by the bindings and throws on malformed text. "(id: integer, tag?:
// string): boolean" gives the names id and tag, the types "integer" and "string?", an arity of 2
// and the result "boolean".
ApiForm ParseApiForm(const std::string& text) {
    auto bad = [&] { return std::invalid_argument("malformed form '" + text + "'"); };
    if (text.empty() || text[0] != '(') throw bad();
    int depth = 0;
    size_t close = std::string::npos;
    for (size_t i = 0; i < text.size() && close == std::string::npos; ++i) {
        if (text[i] == '(') ++depth;
        if (text[i] == ')' && --depth == 0) close = i;
    }
    if (close == std::string::npos) throw bad();
    ApiForm f;
    for (const std::string& p : SplitTopLevel(text.substr(1, close - 1))) {
        const size_t colon = p.find(':');
        if (colon == std::string::npos || colon == 0) throw bad();
        std::string name = p.substr(0, colon), type = p.substr(p.find_first_not_of(' ', colon + 1));
        if (name.back() == '?') {
            name.pop_back();
            type = OptionalType(type);
        }
        // The open-ended parameter must be the last one, so another parameter after it is an
        // error.
        if (!f.names.empty() && f.names.back() == "...") throw bad();
        f.names.push_back(name);
        f.params.push_back(type);
    }
    // An arity of -1 marks an open-ended form; optional parameters count like the others.
    f.arity = !f.names.empty() && f.names.back() == "..." ? -1 : int(f.names.size());
    const std::string rest = text.substr(close + 1);
    if (!rest.empty()) {
        if (rest.size() < 3 || rest.compare(0, 2, ": ") != 0) throw bad();
        f.result = rest.substr(2);
    }
    return f;
}

}  // namespace kestrel::lua
