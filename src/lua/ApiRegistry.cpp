#include "lua/ApiRegistry.h"

#include <algorithm>

namespace kestrel::lua {

namespace {
ApiRegistry* g_recording = nullptr;
}

ApiRegistry::Recording::Recording(ApiRegistry& into) { g_recording = &into; }
ApiRegistry::Recording::~Recording() { g_recording = nullptr; }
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
    if (std::find(m.forms.begin(), m.forms.end(), form) == m.forms.end()) m.forms.push_back(std::move(form));
}

void ApiRegistry::AddSetter(ApiClass& c, const std::string& name, ApiMember::Kind kind, std::string type) {
    ApiMember& m = Member(c, name, kind);
    m.bWritable = true;
    m.setterType = std::move(type);
}

}  // namespace kestrel::lua
