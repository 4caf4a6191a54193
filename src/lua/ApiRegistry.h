#pragma once
// What the bindings register, as data: every class with its place, base and members, and
// every member's forms (argument count, argument and result types). Registration records into
// the registry only while one is being filled (ApiRegistry::Recording), so ordinary VMs pay
// nothing; the script reference (ApiReference.h) and the interface checks read it.
#include <deque>
#include <string>
#include <vector>

namespace kestrel::lua {

struct TypeInfo;

struct ApiForm {
    int arity = 0;  // -1: reads its own arguments
    std::vector<std::string> params;  // types as the binding checks them ("number", "SceneObject");
                                      // a trailing "?" marks an argument that may be left out
    std::string result;               // empty: no result
    std::vector<std::string> names;   // argument names, where a binding declares its forms ("..." last: more)
    bool operator==(const ApiForm&) const = default;
};

// A form as a binding declares it, in the annotations' terms:
// "(id: integer, handler: fun(args: table), owner?: table): integer"; "...: any" last for more.
// Throws std::invalid_argument on a malformed text.
ApiForm ParseApiForm(const std::string& text);
// Splits "a, fun(b, c), d" at its top-level commas (or another separator), trimmed.
std::vector<std::string> SplitTopLevel(const std::string& list, char separator = ',');
// The index past the ")" closing the "(" at `open`, or npos.
size_t PastClose(const std::string& type, size_t open);
// A callback with a result: all that follows its ")" is the result ("fun(): integer?" returns
// an optional integer), as the language server reads it.
bool IsFunWithResult(const std::string& type);
// `type` that may be nil: "string?", and "(fun(): integer)?" / "(a|b)?" where a bare "?" would
// belong to a result or to the last part of a union.
std::string OptionalType(const std::string& type);

struct ApiMember {
    enum class Kind { eFunction, eMethod, eProperty, eStaticProperty };
    std::string name;
    Kind kind = Kind::eFunction;
    bool bWritable = false;  // properties
    std::vector<ApiForm> forms;  // functions and methods: one per overload; properties: the getter
    std::string setterType;      // writable properties: the type the setter takes
};

struct ApiClass {
    std::string name;
    std::string module;  // "" for a global
    std::string base;    // "" without a bound base
    bool bEngine = false;
    bool bStatic = false;  // static members only
    std::vector<ApiMember> members;

    const ApiMember* Find(const std::string& member) const;
    std::string ScriptPath() const { return module.empty() ? name : module + "." + name; }
};

// A global the host sets beside the classes (the script waits, "CurAppType"): a variable
// (params empty, bFunction false) or a function.
struct ApiGlobal {
    std::string name;
    bool bFunction = false;
    std::vector<std::string> params;  // "name type" pairs, as the annotations write them
    std::string type;                 // a variable's type, or a function's result ("" for none)
    std::string doc;
};

class ApiRegistry {
public:
    std::vector<ApiGlobal> globals;  // filled by the host that writes the reference

    // Records the bindings registered while it lives (one at a time, main thread).
    class Recording {
    public:
        explicit Recording(ApiRegistry& into);
        ~Recording();
        Recording(const Recording&) = delete;
        Recording& operator=(const Recording&) = delete;
    };
    static ApiRegistry* Current();

    const std::deque<ApiClass>& Classes() const { return m_classes; }
    const ApiClass* Find(const std::string& name) const;

    // Used by the class builders.
    ApiClass& BeginClass(const std::string& name, const std::string& module, const std::string& base, bool bEngine, bool bStatic);
    void AddForm(ApiClass& c, const std::string& name, ApiMember::Kind kind, ApiForm form);
    void AddSetter(ApiClass& c, const std::string& name, ApiMember::Kind kind, std::string type);
    // The declared forms replace the recorded ones of a function or method bound before; a
    // member with fixed forms must keep their number and argument counts.
    void DeclareForms(ApiClass& c, const std::string& name, std::vector<ApiForm> forms);
    // The declared type replaces the recorded one of a property bound before (getter and setter).
    void DeclarePropertyType(ApiClass& c, const std::string& name, const std::string& type);
    // A bound class's script name. Bindings register in any order, so a class may be named
    // before it is bound: it then stands as a mark the end of the recording replaces.
    std::string TypeName(const TypeInfo* type);

private:
    void ResolveTypes();
    ApiMember& Member(ApiClass& c, const std::string& name, ApiMember::Kind kind);
    std::deque<ApiClass> m_classes;  // stable addresses while builders hold them
    std::vector<const TypeInfo*> m_pending;  // classes named before they were bound
};

}  // namespace kestrel::lua
