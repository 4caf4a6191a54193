#pragma once
#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace engine {

// A Java exception, or a class, member or signature that the Java side does not have.
// message() reads like Java's toString ("java.lang.ClassNotFoundException: a.B").
class JavaError : public std::runtime_error {
public:
    explicit JavaError(const std::string& message, std::string stackTrace = "")
        : std::runtime_error(message), m_stackTrace(std::move(stackTrace)) {}
    const std::string& StackTrace() const { return m_stackTrace; }

private:
    std::string m_stackTrace;
};

struct JavaInstance;
class JavaValue;
using JavaArgs = std::vector<JavaValue>;

// A reference to a Java object, or null. Copies share the object; it is released when the last
// reference goes (JavaBridge::LiveObjects counts them).
class JavaObject {
public:
    JavaObject() = default;
    explicit operator bool() const { return m_p != nullptr; }
    bool operator==(const JavaObject& o) const { return m_p == o.m_p; }

    const std::string& ClassName() const;
    // "null", ClassName or ClassName(description): the form call records use.
    std::string ToText() const;
    // What the object shows of itself in call records ("file:///x.apk" for a Uri); may be empty.
    const std::string& Description() const;
    // The native state the defining class keeps in the object; null when it is of another type.
    template <class T>
    T* State() const {
        return m_p ? std::any_cast<T>(StateAny()) : nullptr;
    }

    // An instance method by name and JNI signature, e.g. ("getPackageName", "()Ljava/lang/String;").
    // Calling on null raises java.lang.NullPointerException.
    JavaValue Call(const std::string& method, const std::string& signature, JavaArgs args) const;
    JavaValue Call(const std::string& method, const std::string& signature) const;  // no arguments

private:
    friend class JavaBridge;
    std::any* StateAny() const;
    std::shared_ptr<JavaInstance> m_p;
};

// A value crossing the bridge: null (also the result of a void method), a primitive, a string
// or an object.
class JavaValue {
public:
    using Variant = std::variant<std::monostate, bool, int32_t, int64_t, double, std::string, JavaObject>;
    JavaValue() = default;
    JavaValue(bool b) : m_v(b) {}
    JavaValue(int32_t i) : m_v(i) {}
    JavaValue(int64_t l) : m_v(l) {}
    JavaValue(double d) : m_v(d) {}
    JavaValue(std::string s) : m_v(std::move(s)) {}
    JavaValue(const char* s) : m_v(std::string(s)) {}
    JavaValue(JavaObject o) : m_v(o ? Variant(std::move(o)) : Variant()) {}

    bool IsNull() const { return std::holds_alternative<std::monostate>(m_v); }
    // Typed reads; a value of another type raises JavaError (as a wrong JNI call would).
    // AsString also takes a java.lang.String object; AsObject gives null for a null value.
    bool AsBool() const;
    int32_t AsInt() const;
    std::string AsString() const;
    JavaObject AsObject() const;
    // The form call records use: null, true, 42, "text", ClassName or ClassName(description).
    std::string ToText() const;
    const Variant& Get() const { return m_v; }

private:
    Variant m_v;
};

// The host's Java side, reached the way native code reaches Java: create an object of a named
// class, read a static field, call a static or instance method by name and JNI signature.
// The classes are defined by the host; a desktop host defines stand-ins of its own. Every call
// can be observed through call hooks (tests replay the call sequences of the shell). Safe from
// any thread; the classes' own code decides what it shares.
class JavaBridge {
public:
    // The engine's player class: its static field "currentActivity" is the running activity.
    static constexpr const char* PLAYER_CLASS = "engine.player.EnginePlayer";

    // One class of the Java side. Methods are keyed by name + signature
    // ("getSystemService(Ljava/lang/String;)Ljava/lang/Object;"); instance methods absent here
    // are looked up in the super class.
    struct ClassDef {
        using Constructor = std::function<std::any(const JavaArgs& args, std::string& description)>;
        using StaticMethod = std::function<JavaValue(const JavaArgs& args)>;
        using Method = std::function<JavaValue(const JavaObject& self, const JavaArgs& args)>;
        using StaticField = std::function<JavaValue()>;
        std::string superClass;
        std::map<std::string, Constructor> constructors;  // by signature, "(Ljava/lang/String;)V"
        std::map<std::string, StaticField> staticFields;
        std::map<std::string, StaticMethod> staticMethods;
        std::map<std::string, Method> methods;
    };
    static void DefineClass(const std::string& className, ClassDef def);
    static void UndefineClass(const std::string& className);
    static void UndefineAll();
    static bool HasClass(const std::string& className);

    static JavaObject New(const std::string& className, const std::string& signature, JavaArgs args = {});
    static JavaValue GetStatic(const std::string& className, const std::string& field);
    static JavaValue CallStatic(const std::string& className, const std::string& method, const std::string& signature,
                                JavaArgs args = {});
    static JavaValue Call(const JavaObject& object, const std::string& method, const std::string& signature,
                          JavaArgs args = {});

    // A new object of a class, made by the class's own code (a method returning an object
    // it creates); `state` is kept in it.
    static JavaObject MakeObject(const std::string& className, std::any state, std::string description = "");

    // One call as a hook sees it, before it runs.
    struct CallRecord {
        enum Kind { eNew, eGetStatic, eCallStatic, eCall };
        Kind kind;
        std::string className;  // of the receiver for eCall
        std::string member;     // "<init>" for eNew
        std::string signature;  // empty for eGetStatic
        std::string receiver;   // eCall: the receiver's text form
        std::vector<std::string> args;  // text forms (JavaValue::ToText)
        // "new Intent(...)", "Intent.ACTION_VIEW", "Uri.fromFile(...)", "Intent(...).addFlags(...)"
        std::string ToText() const;
    };
    using CallHook = std::function<void(const CallRecord&)>;
    static int AddCallHook(CallHook hook);
    static void RemoveCallHook(int id);

    // Java objects alive now (held by native code or by other objects).
    static size_t LiveObjects();
};

// Collects the calls made while it lives.
class JavaCallRecorder {
public:
    JavaCallRecorder();
    ~JavaCallRecorder();
    JavaCallRecorder(const JavaCallRecorder&) = delete;
    JavaCallRecorder& operator=(const JavaCallRecorder&) = delete;
    std::vector<JavaBridge::CallRecord> Take();
    // The text forms of the calls so far, and forgets them.
    std::vector<std::string> TakeText();

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    int m_hook;
};

}  // namespace engine
