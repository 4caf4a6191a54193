/*
 * Runs Java-style calls against classes defined in C++: a class is a table of functions, and
 * creating an object, reading a static field or calling a method looks up the entry and runs it.
 * Each such request is first reported to the call hooks; a class or member that is not found then
 * throws a JavaError worded like the Java exception. The tables and hooks are shared by the whole
 * process behind one mutex, which is released before a hook or table function runs, so these may
 * call the bridge again.
 */
#include "engine/JavaBridge.h"

#include <atomic>
#include <utility>
#include <mutex>

namespace engine {

// What a non-null JavaObject points at. The constructor and destructor keep the count behind
// LiveObjects, which drops when the last holder lets go.
struct JavaInstance {
    std::string className;
    std::string description;
    std::any state;
    JavaInstance();
    ~JavaInstance();
};

namespace {

// Atomic because instances come and go without the registry's mutex being held.
std::atomic<size_t> g_liveObjects{0};

struct Registry {
    std::mutex mutex;
    // Held by shared pointer, so a call in progress keeps its definition alive while the class is
    // redefined or removed.
    std::map<std::string, std::shared_ptr<const JavaBridge::ClassDef>> classes;
    // Keyed by rising ids, so hooks run in the order they were added.
    std::map<int, JavaBridge::CallHook> hooks;
    int nextHook = 1;
};
Registry& Reg() {
    // Created on first use, so static initialisers elsewhere can define classes whatever order
    // they run in.
    static Registry r;
    return r;
}

std::shared_ptr<const JavaBridge::ClassDef> FindClass(const std::string& className) {
    // Takes the lock itself, and std::mutex is not recursive, so no caller may already hold it.
    std::lock_guard<std::mutex> lock(Reg().mutex);
    auto it = Reg().classes.find(className);
    if (it == Reg().classes.end()) throw JavaError("java.lang.ClassNotFoundException: " + className, "\tat " + className);
    return it->second;
}

std::vector<std::string> ArgTexts(const JavaArgs& args) {
    std::vector<std::string> out;
    out.reserve(args.size());
    for (const auto& a : args) out.push_back(a.ToText());
    return out;
}

void Notify(JavaBridge::CallRecord::Kind kind, const std::string& cls, const std::string& member,
            const std::string& signature, const std::string& receiver, const JavaArgs& args) {
    // The hooks are copied under the lock and run after it, so a hook may add or remove hooks. One
    // removed in between can still receive this call.
    std::vector<JavaBridge::CallHook> hooks;
    {
        std::lock_guard<std::mutex> lock(Reg().mutex);
        // Without hooks the arguments are never turned into text.
        if (Reg().hooks.empty()) return;
        for (auto& [id, h] : Reg().hooks) hooks.push_back(h);
    }
    JavaBridge::CallRecord r{kind, cls, member, signature, receiver, ArgTexts(args)};
    for (auto& h : hooks) h(r);
}

// Being noreturn lets the As functions end on this call without returning a value.
[[noreturn]] void WrongType(const char* wanted, const JavaValue& v) {
    throw JavaError("java.lang.ClassCastException: " + v.ToText() + " is not " + wanted);
}

}  // namespace

JavaInstance::JavaInstance() { ++g_liveObjects; }
JavaInstance::~JavaInstance() { --g_liveObjects; }

// --- JavaObject -----------------------------------------------------------------------------

const std::string& JavaObject::ClassName() const {
    // A static empty string, so the returned reference stays valid for a null object too.
    static const std::string none;
    return m_p ? m_p->className : none;
}

const std::string& JavaObject::Description() const {
    static const std::string none;
    return m_p ? m_p->description : none;
}

std::string JavaObject::ToText() const {
    if (!m_p) return "null";
    return m_p->description.empty() ? m_p->className : m_p->className + "(" + m_p->description + ")";
}

// The pointer leads to the instance's own state, so a change through one handle is seen by the
// others that share it.
std::any* JavaObject::StateAny() const { return m_p ? &m_p->state : nullptr; }

JavaValue JavaObject::Call(const std::string& method, const std::string& signature, JavaArgs args) const {
    return JavaBridge::Call(*this, method, signature, std::move(args));
}

JavaValue JavaObject::Call(const std::string& method, const std::string& signature) const {
    return JavaBridge::Call(*this, method, signature, {});
}

// --- JavaValue ------------------------------------------------------------------------------

bool JavaValue::AsBool() const {
    // The stored type must match exactly: an int 1 is not accepted as a boolean, nor a 64-bit
    // value by AsInt.
    if (auto* b = std::get_if<bool>(&m_v)) return *b;
    WrongType("boolean", *this);
}

int32_t JavaValue::AsInt() const {
    if (auto* i = std::get_if<int32_t>(&m_v)) return *i;
    WrongType("int", *this);
}

std::string JavaValue::AsString() const {
    // A string can be a plain std::string or a java.lang.String object whose state is one; both
    // are accepted. Null is tested afterwards so that it is reported as a null pointer, not as a
    // wrong type.
    if (auto* s = std::get_if<std::string>(&m_v)) return *s;
    if (auto* o = std::get_if<JavaObject>(&m_v))
        if (auto* s = o->State<std::string>(); s && o->ClassName() == "java.lang.String") return *s;
    if (IsNull()) throw JavaError("java.lang.NullPointerException: a null String");
    WrongType("java.lang.String", *this);
}

JavaObject JavaValue::AsObject() const {
    // Null is a valid object reference, so it gives an empty JavaObject instead of an error.
    if (IsNull()) return {};
    if (auto* o = std::get_if<JavaObject>(&m_v)) return *o;
    WrongType("an object", *this);
}

std::string JavaValue::ToText() const {
    struct V {
        std::string operator()(std::monostate) const { return "null"; }
        std::string operator()(bool b) const { return b ? "true" : "false"; }
        std::string operator()(int32_t i) const { return std::to_string(i); }
        // The suffix tells the two integer widths apart in records: 5 is 32 bits wide, 5L is 64.
        std::string operator()(int64_t l) const { return std::to_string(l) + "L"; }
        std::string operator()(double d) const { return std::to_string(d); }
        std::string operator()(const std::string& s) const { return "\"" + s + "\""; }
        std::string operator()(const JavaObject& o) const { return o.ToText(); }
    };
    return std::visit(V{}, m_v);
}

// --- JavaBridge -----------------------------------------------------------------------------

void JavaBridge::DefineClass(const std::string& className, ClassDef def) {
    std::lock_guard<std::mutex> lock(Reg().mutex);
    // Replaces an earlier definition of the same name. The superclass is not checked here; it is
    // looked up when a call climbs to it.
    Reg().classes[className] = std::make_shared<const ClassDef>(std::move(def));
}

void JavaBridge::UndefineClass(const std::string& className) {
    std::lock_guard<std::mutex> lock(Reg().mutex);
    Reg().classes.erase(className);
}

void JavaBridge::UndefineAll() {
    std::lock_guard<std::mutex> lock(Reg().mutex);
    Reg().classes.clear();
}

bool JavaBridge::HasClass(const std::string& className) {
    std::lock_guard<std::mutex> lock(Reg().mutex);
    return Reg().classes.count(className) > 0;
}

JavaObject JavaBridge::MakeObject(const std::string& className, std::any state, std::string description) {
    JavaObject o;
    o.m_p = std::make_shared<JavaInstance>();
    o.m_p->className = className;
    o.m_p->description = std::move(description);
    o.m_p->state = std::move(state);
    return o;
}

JavaObject JavaBridge::New(const std::string& className, const std::string& signature, JavaArgs args) {
    // Reported before the lookup, so hooks also see requests that fail.
    Notify(CallRecord::eNew, className, "<init>", signature, "", args);
    auto def = FindClass(className);
    auto it = def->constructors.find(signature);
    if (it == def->constructors.end())
        throw JavaError("java.lang.NoSuchMethodError: " + className + ".<init>" + signature, "\tat " + className);
    std::string description;
    // The constructor function returns the object's state and may fill in the description through
    // its second argument.
    std::any state = it->second(args, description);
    return MakeObject(className, std::move(state), std::move(description));
}

JavaValue JavaBridge::GetStatic(const std::string& className, const std::string& field) {
    Notify(CallRecord::eGetStatic, className, field, "", "", {});
    auto def = FindClass(className);
    auto it = def->staticFields.find(field);
    if (it == def->staticFields.end())
        throw JavaError("java.lang.NoSuchFieldError: " + className + "." + field, "\tat " + className);
    return it->second();
}

JavaValue JavaBridge::CallStatic(const std::string& className, const std::string& method, const std::string& signature,
                                 JavaArgs args) {
    Notify(CallRecord::eCallStatic, className, method, signature, "", args);
    auto def = FindClass(className);
    // Name and signature together form the key, as in add(II)I, so overloads are separate entries
    // and the signature has to match exactly.
    auto it = def->staticMethods.find(method + signature);
    if (it == def->staticMethods.end())
        throw JavaError("java.lang.NoSuchMethodError: " + className + "." + method + signature, "\tat " + className);
    return it->second(args);
}

JavaValue JavaBridge::Call(const JavaObject& object, const std::string& method, const std::string& signature,
                           JavaArgs args) {
    // On a null object the record has an empty class name and the receiver "null", and the call
    // throws only afterwards.
    Notify(CallRecord::eCall, object.ClassName(), method, signature, object.ToText(), args);
    if (!object)
        throw JavaError("java.lang.NullPointerException: " + method + " on a null object", "\tat " + method);
    // Up the class chain to the first class that has the method.
    for (std::string cls = object.ClassName(); !cls.empty();) {
        // A superclass that is named but not defined ends the search with ClassNotFoundException.
        // The chain of superClass names has to end in an empty one, or the loop would not stop.
        auto def = FindClass(cls);
        auto it = def->methods.find(method + signature);
        // An inherited method receives the original object, so it sees the object's own class name
        // and state.
        if (it != def->methods.end()) return it->second(object, args);
        cls = def->superClass;
    }
    throw JavaError("java.lang.NoSuchMethodError: " + object.ClassName() + "." + method + signature,
                    "\tat " + object.ClassName());
}

int JavaBridge::AddCallHook(CallHook hook) {
    std::lock_guard<std::mutex> lock(Reg().mutex);
    int id = Reg().nextHook++;
    Reg().hooks[id] = std::move(hook);
    return id;
}

void JavaBridge::RemoveCallHook(int id) {
    std::lock_guard<std::mutex> lock(Reg().mutex);
    Reg().hooks.erase(id);
}

size_t JavaBridge::LiveObjects() { return g_liveObjects.load(); }

std::string JavaBridge::CallRecord::ToText() const {
    std::string list;
    // The arguments were turned into text when the call was made, so later changes to an object do
    // not alter the record.
    for (size_t i = 0; i < args.size(); ++i) list += (i ? ", " : "") + args[i];
    switch (kind) {
        case eNew: return "new " + className + "(" + list + ")";
        case eGetStatic: return className + "." + member;
        case eCallStatic: return className + "." + member + "(" + list + ")";
        case eCall: return receiver + "." + member + "(" + list + ")";
    }
    return "";
}

// --- JavaCallRecorder ---------------------------------------------------------------------------

struct JavaCallRecorder::Shared {
    std::mutex mutex;
    std::vector<JavaBridge::CallRecord> records;
};

JavaCallRecorder::JavaCallRecorder() : m_shared(std::make_shared<Shared>()) {
    // The hook shares ownership of the records: Notify may still be running its copy of the hook
    // when the recorder is destroyed.
    m_hook = JavaBridge::AddCallHook([s = m_shared](const JavaBridge::CallRecord& r) {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->records.push_back(r);
    });
}

JavaCallRecorder::~JavaCallRecorder() { JavaBridge::RemoveCallHook(m_hook); }

std::vector<JavaBridge::CallRecord> JavaCallRecorder::Take() {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    // Swaps in an empty list under the lock, so each record is handed out once and recording goes
    // on.
    return std::exchange(m_shared->records, {});
}

std::vector<std::string> JavaCallRecorder::TakeText() {
    std::vector<std::string> out;
    // The records are already taken out here, so turning them into text does not hold up calls
    // being recorded.
    for (const auto& r : Take()) out.push_back(r.ToText());
    return out;
}

}  // namespace engine
