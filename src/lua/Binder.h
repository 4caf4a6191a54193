#pragma once
// Declarative registration of native classes in a VM:
//
//     void BindThing(lua::Binder& b) {
//         b.Class<Thing, Base>("Thing", "Kestrel")         // Kestrel.Thing; no module: a global
//             .Function("Make", &Thing::Make)              // static, Kestrel.Thing.Make(...)
//             .Method("Run", &Thing::Run)                  // obj:Run(...)
//             .Method("Run", [](Thing& t, int n) { ... })  // a second overload, by argument count
//             .Property("name", &Thing::GetName, &Thing::SetName)
//             .ReadOnlyField("id", &Thing::m_id)
//             .StaticField("Count", &Thing::s_count);
//     }
//
// Native exceptions thrown by bound functions become Lua errors with their message; arguments
// of the wrong type give "bad argument #n to 'Name' (T expected, got U)". No C++ exception ever
// crosses a Lua frame.
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "lua/ApiRegistry.h"
#include "lua/Stack.h"

namespace kestrel::lua {

// An argument that does not fit; the dispatcher adds the function's name.
struct ArgError : std::runtime_error {
    ArgError(int idx, const std::string& msg) : std::runtime_error(msg), index(idx) {}
    int index;
};
[[noreturn]] void ThrowArgError(lua_State* L, int idx, const char* expected);

// The object a method is called on (argument 1, `obj:Method()`); must be alive.
template <class T>
struct Self {
    T* p;
};
template <class T>
struct Stack<Self<T>> {
    static bool Is(lua_State* L, int i) {
        void* p;
        return CheckObject(L, i, &TypeInfo::Of<T>(), &p) == ObjectCheck::eOk;
    }
    static Self<T> Get(lua_State* L, int i) {
        void* p;
        CheckObject(L, i, &TypeInfo::Of<T>(), &p);
        return Self<T>{static_cast<T*>(p)};
    }
    static const char* Expected() { return TypeInfo::Of<T>().ScriptName(); }
};

class Callable {
public:
    virtual ~Callable() = default;
    virtual int Arity() const = 0;  // -1: any number (raw functions)
    virtual bool Matches(lua_State* L) const = 0;
    virtual int Call(lua_State* L) = 0;
    // The form for the script reference: argument and result types.
    virtual ApiForm Describe() const { return ApiForm{Arity(), {}, {}, {}}; }
};

// The type name of a parameter or result as the reference shows it.
template <class T>
struct ApiTypeOf {
    static std::string Get() {
        if constexpr (requires { Stack<T>::Expected(); }) return Stack<T>::Expected();
        else return "any";
    }
};
// A bound class by its TypeInfo (it may be bound after the class naming it).
template <class T>
std::string ApiClassName() {
    return ApiRegistry::Current()->TypeName(&TypeInfo::Of<std::remove_const_t<T>>());
}
template <class T>
struct ApiTypeOf<T*> {
    static std::string Get() {
        if constexpr (kIsBoundClass<std::remove_const_t<T>>) return ApiClassName<T>();
        else return Stack<T*>::Expected();
    }
};
template <class T>
struct ApiTypeOf<std::optional<T>> {
    static std::string Get() { return OptionalType(ApiTypeOf<T>::Get()); }
};
template <class T>
struct ApiTypeOf<std::unique_ptr<T>> {
    static std::string Get() { return ApiClassName<T>(); }
};
template <class T>
struct ApiTypeOf<std::shared_ptr<T>> {
    static std::string Get() { return ApiClassName<T>(); }
};
template <class T>
struct ApiTypeOf<engine::Ref<T>> {
    static std::string Get() { return ApiClassName<T>(); }
};
template <class T>
struct ApiTypeOf<Self<T>> {
    static std::string Get() { return ApiClassName<T>(); }
};
template <class P>
std::string ApiTypeName() {
    return ApiTypeOf<P>::Get();
}
// A sequence by its elements' type: "string[]" (byte arrays keep their own name).
template <class T>
struct ApiTypeOf<std::vector<T>> {
    static std::string Get() {
        if constexpr (std::is_same_v<T, uint8_t>) return Stack<std::vector<T>>::Expected();
        else return ApiTypeName<T>() + "[]";
    }
};
// A native callback's signature: "fun(number, string): boolean".
template <class R, class... A>
struct ApiTypeOf<std::function<R(A...)>> {
    static std::string Get() {
        std::string s;
        ((s += (s.empty() ? "" : ", ") + ApiTypeName<Param<A>>()), ...);
        s = "fun(" + s + ")";
        if constexpr (!std::is_void_v<R>) s += ": " + ApiTypeName<Param<R>>();
        return s;
    }
};

// Every overload registered under one name; the closure's upvalue.
struct FunctionSet {
    std::string name;
    std::vector<std::unique_ptr<Callable>> overloads;
    int Invoke(lua_State* L);
};
// The lua_CFunction of a name with several overloads: dispatch to one, turn native errors into
// Lua errors.
int Dispatch(lua_State* L);

// Inside a catch (...) of a bound call: the Lua error text for the exception in flight (held
// by the thread until its next error); null for a Lua error unwinding through the call, which
// must go on as it is.
const std::string* DescribeNativeError(const FunctionSet& set);

// The FunctionSet of the running bound function (its closure's upvalue).
inline FunctionSet* CurrentSet(lua_State* L) { return static_cast<FunctionSet*>(lua_touserdata(L, lua_upvalueindex(1))); }

// Runs body (returning the number of results); a native exception becomes a Lua error with its
// text, raised after the exception has been left (nothing of it is held on the C++ side).
template <class Body>
inline int GuardedCall(lua_State* L, Body&& body) {
    const std::string* message = nullptr;
    try {
        return body();
    } catch (...) {
        message = DescribeNativeError(*CurrentSet(L));
        if (!message) throw;
    }
    lua_pushlstring(L, message->data(), message->size());
    return lua_error(L);
}

// The lua_CFunction of a name with one overload: a thunk made for its signature, which calls
// the callable straight (no overload search, no virtual call). A callable without state (a
// lambda capturing nothing) is made on the spot: the call reads nothing but its arguments.
template <class C>
int CallThunk(lua_State* L) {
    if constexpr (C::kStateless) {
        return GuardedCall(L, [&] { return C::CallStateless(L); });
    } else {
        FunctionSet* set = CurrentSet(L);
        return GuardedCall(L, [&] { return static_cast<C*>(set->overloads.front().get())->Call(L); });
    }
}

// A callable with the C function that calls it when it is the only overload of its name.
struct Bound {
    std::unique_ptr<Callable> callable;
    lua_CFunction thunk = nullptr;
};

template <class F>
struct Sig : Sig<decltype(&F::operator())> {};
template <class R, class... A>
struct Sig<R (*)(A...)> {
    using Ret = R;
    using Args = std::tuple<A...>;
};
template <class R, class... A>
struct Sig<R(A...)> : Sig<R (*)(A...)> {};
template <class C, class R, class... A>
struct Sig<R (C::*)(A...) const> : Sig<R (*)(A...)> {};
template <class C, class R, class... A>
struct Sig<R (C::*)(A...)> : Sig<R (*)(A...)> {};

template <class F, class R, class ArgsTuple>
class FnCallable;

template <class F, class R, class... A>
class FnCallable<F, R, std::tuple<A...>> final : public Callable {
public:
    static constexpr bool kStateless = std::is_empty_v<F> && std::is_default_constructible_v<F>;
    explicit FnCallable(F f) : m_fn(std::move(f)) {}
    int Arity() const override { return int(sizeof...(A)); }
    bool Matches(lua_State* L) const override { return MatchAll(L, std::index_sequence_for<A...>{}); }
    int Call(lua_State* L) override { return Invoke(m_fn, L, std::index_sequence_for<A...>{}); }
    static int CallStateless(lua_State* L) {
        F fn{};
        return Invoke(fn, L, std::index_sequence_for<A...>{});
    }
    ApiForm Describe() const override {
        ApiForm f{int(sizeof...(A)), {ApiTypeName<Param<A>>()...}, {}, {}};
        if constexpr (!std::is_void_v<R>) f.result = ApiTypeName<Param<R>>();
        return f;
    }

private:
    template <size_t... I>
    static bool MatchAll([[maybe_unused]] lua_State* L, std::index_sequence<I...>) {
        return (Fits<Param<A>>(L, int(I) + 1) && ...);
    }
    // Choosing among overloads, an integer parameter takes only integral numbers, so that
    // Random(1, 10) and Random(0.5, 1.5) reach the integer and the float form.
    template <class P>
    static bool Fits(lua_State* L, int idx) {
        if constexpr (std::is_integral_v<P> && !std::is_same_v<P, bool>) {
            if (!Stack<P>::Is(L, idx)) return false;
            lua_Number d = lua_tonumber(L, idx);
            return d == lua_Number(int64_t(d));
        } else {
            return Stack<P>::Is(L, idx);
        }
    }
    template <class P>
    static void Check(lua_State* L, int idx) {
        if (!Stack<P>::Is(L, idx)) ThrowArgError(L, idx, Stack<P>::Expected());
    }
    template <size_t... I>
    static int Invoke(F& fn, lua_State* L, std::index_sequence<I...>) {
        (Check<Param<A>>(L, int(I) + 1), ...);
        if constexpr (std::is_void_v<R>) {
            fn(Stack<Param<A>>::Get(L, int(I) + 1)...);
            return 0;
        } else {
            return PushValue(L, fn(Stack<Param<A>>::Get(L, int(I) + 1)...));
        }
    }
    F m_fn;
};

// A function that reads its arguments itself: int(lua_State*), results pushed, count returned.
template <class F>
class RawCallable final : public Callable {
public:
    static constexpr bool kStateless = false;
    explicit RawCallable(F f) : m_fn(std::move(f)) {}
    int Arity() const override { return -1; }
    bool Matches(lua_State*) const override { return true; }
    int Call(lua_State* L) override { return m_fn(L); }

private:
    F m_fn;
};

template <class F>
Bound MakeCallable(F f) {
    using S = Sig<std::decay_t<F>>;
    using C = FnCallable<std::decay_t<F>, typename S::Ret, typename S::Args>;
    return Bound{std::make_unique<C>(std::move(f)), &CallThunk<C>};
}
template <class F>
Bound MakeRaw(F f) {
    using C = RawCallable<F>;
    return Bound{std::make_unique<C>(std::move(f)), &CallThunk<C>};
}

// Member function pointer -> callable taking Self<T> first.
template <class T, class C, class R, class... A>
auto AsMethod(R (C::*pm)(A...)) {
    return [pm](Self<T> s, A... a) -> R { return (s.p->*pm)(std::forward<A>(a)...); };
}
template <class T, class C, class R, class... A>
auto AsMethod(R (C::*pm)(A...) const) {
    return [pm](Self<T> s, A... a) -> R { return (s.p->*pm)(std::forward<A>(a)...); };
}
// Callable whose first parameter is T& or T* -> callable taking Self<T> first.
template <class T, class F, class R, class Tuple>
struct LambdaMethod;
template <class T, class F, class R, class P0, class... A>
struct LambdaMethod<T, F, R, std::tuple<P0, A...>> {
    static auto Make(F f) {
        return [f = std::move(f)](Self<T> s, A... a) -> R {
            if constexpr (std::is_pointer_v<P0>) return f(s.p, std::forward<A>(a)...);
            else return f(*s.p, std::forward<A>(a)...);
        };
    }
};
template <class T, class F>
auto AsMethod(F f) {
    using S = Sig<std::decay_t<F>>;
    return LambdaMethod<T, std::decay_t<F>, typename S::Ret, typename S::Args>::Make(std::move(f));
}

// Adds `callable` under `name` in the table at tableIdx, as a new function (called through its
// thunk) or a further overload (the name then dispatches among its overloads).
void AddFunction(lua_State* L, int tableIdx, const char* name, Bound callable);
// Marks a property read-only in a setters table.
void AddReadOnly(lua_State* L, int settersIdx, const char* name);

class Binder;

// Builder of one class; holds the class's tables in the VM while it lives.
class ClassBuilderBase {
public:
    ClassBuilderBase(lua_State* L, const TypeInfo* type, const char* name, const char* module, bool bEngine = false);
    ~ClassBuilderBase();
    ClassBuilderBase(const ClassBuilderBase&) = delete;
    ClassBuilderBase& operator=(const ClassBuilderBase&) = delete;

protected:
    enum Table { eClass, eStaticGetters, eStaticSetters, eMembers, eGetters, eSetters, eCount };
    void Add(Table t, const char* name, Bound c);
    void ReadOnly(Table t, const char* name);
    void Record(Table t, const char* name, const Callable& c);
    void Declare(const char* name, std::initializer_list<const char*> forms);
    void DeclareType(const char* name, const char* type);
    lua_State* m_L;
    ApiClass* m_api = nullptr;  // while an ApiRegistry records
    int m_refs[eCount];
};

template <class T>
class ClassBuilder : public ClassBuilderBase {
public:
    using ClassBuilderBase::ClassBuilderBase;

    // Static function: Class.Name(...).
    template <class F>
    ClassBuilder& Function(const char* name, F f) {
        Add(eClass, name, MakeCallable(std::move(f)));
        return *this;
    }
    // Static function reading its own arguments: int(lua_State*).
    template <class F>
    ClassBuilder& Raw(const char* name, F f) {
        Add(eClass, name, MakeRaw(std::move(f)));
        return *this;
    }
    // Instance method: obj:Name(...); a member function or a callable taking T& / T* first.
    template <class F>
    ClassBuilder& Method(const char* name, F f) {
        Add(eMembers, name, MakeCallable(AsMethod<T>(f)));
        return *this;
    }
    // Instance method reading its own arguments (the object is argument 1).
    template <class F>
    ClassBuilder& RawMethod(const char* name, F f) {
        Add(eMembers, name, MakeRaw(std::move(f)));
        return *this;
    }
    // The script reference's forms of a function or method bound above, with argument names and
    // what the binding cannot tell by itself: callback signatures, optional arguments, the forms
    // of a member reading its own arguments.
    //     .Forms("Send", {"(id: integer, ...: any)"})
    // Written in the annotations' terms; see ParseApiForm.
    ClassBuilder& Forms(const char* name, std::initializer_list<const char*> forms) {
        if (m_api) Declare(name, forms);
        return *this;
    }
    // The script reference's type of a property bound above, where the binding cannot tell it:
    //     .PropertyType("onHrefClick", "fun(href: string)?")
    ClassBuilder& PropertyType(const char* name, const char* type) {
        if (m_api) DeclareType(name, type);
        return *this;
    }
    template <class G>
    ClassBuilder& Property(const char* name, G getter) {
        Add(eGetters, name, MakeCallable(AsMethod<T>(getter)));
        ReadOnly(eSetters, name);
        return *this;
    }
    template <class G, class S>
    ClassBuilder& Property(const char* name, G getter, S setter) {
        Add(eGetters, name, MakeCallable(AsMethod<T>(getter)));
        Add(eSetters, name, MakeCallable(AsMethod<T>(setter)));
        return *this;
    }
    template <class V, class C>
    ClassBuilder& Field(const char* name, V C::*member) {
        Add(eGetters, name, MakeCallable([member](Self<T> s) -> V { return s.p->*member; }));
        Add(eSetters, name, MakeCallable([member](Self<T> s, V v) { s.p->*member = std::move(v); }));
        return *this;
    }
    template <class V, class C>
    ClassBuilder& ReadOnlyField(const char* name, V C::*member) {
        Add(eGetters, name, MakeCallable([member](Self<T> s) -> V { return s.p->*member; }));
        ReadOnly(eSetters, name);
        return *this;
    }
    template <class G>
    ClassBuilder& StaticProperty(const char* name, G getter) {
        Add(eStaticGetters, name, MakeCallable(std::move(getter)));
        ReadOnly(eStaticSetters, name);
        return *this;
    }
    template <class G, class S>
    ClassBuilder& StaticProperty(const char* name, G getter, S setter) {
        Add(eStaticGetters, name, MakeCallable(std::move(getter)));
        Add(eStaticSetters, name, MakeCallable(std::move(setter)));
        return *this;
    }
    template <class V>
    ClassBuilder& StaticField(const char* name, V* var) {
        Add(eStaticGetters, name, MakeCallable([var]() -> V { return *var; }));
        Add(eStaticSetters, name, MakeCallable([var](V v) { *var = std::move(v); }));
        return *this;
    }
    template <class V>
    ClassBuilder& StaticReadOnly(const char* name, const V* var) {
        Add(eStaticGetters, name, MakeCallable([var]() -> V { return *var; }));
        ReadOnly(eStaticSetters, name);
        return *this;
    }
    // Class.New(args...): a new object owned by the script side.
    template <class... A>
    ClassBuilder& Constructor() {
        Add(eClass, "New", MakeCallable([](A... a) {
                return std::make_unique<T>(std::forward<A>(a)...);
            }));
        return *this;
    }
};

// Registers classes in one VM.
class Binder {
public:
    explicit Binder(lua_State* L) : m_L(L) {}
    lua_State* State() const { return m_L; }

    // A class visible as module.name (or the global name when module is null). Base, when
    // given, must be a bound base class; its methods and properties are inherited.
    template <class T, class Base = void>
    ClassBuilder<T> Class(const char* name, const char* module = nullptr) {
        return MakeClass<T, Base>(name, module, false);
    }
    // A class with static members only (no native type behind it).
    struct StaticTag {};
    ClassBuilder<StaticTag> StaticClass(const char* name, const char* module = nullptr) {
        return ClassBuilder<StaticTag>(m_L, nullptr, name, module);
    }
    // The same for the engine's own classes (LuaHelper.GetEngineType finds these).
    template <class T, class Base = void>
    ClassBuilder<T> EngineClass(const char* name) {
        return MakeClass<T, Base>(name, nullptr, true);
    }
    ClassBuilder<StaticTag> EngineStaticClass(const char* name) { return ClassBuilder<StaticTag>(m_L, nullptr, name, nullptr, true); }

    // The class table registered under a script name, shell or engine kind; false when none.
    static bool PushClass(lua_State* L, const std::string& name, bool bEngine);

private:
    template <class T, class Base>
    ClassBuilder<T> MakeClass(const char* name, const char* module, bool bEngine) {
        if constexpr (!std::is_void_v<Base>) {
            static_assert(std::is_base_of_v<Base, T>);
            TypeInfo::SetBase<T, Base>();
        }
        TypeInfo::Of<T>().MarkBound(name);
        return ClassBuilder<T>(m_L, &TypeInfo::Of<T>(), name, module, bEngine);
    }

public:

private:
    lua_State* m_L;
};

// One binding: a function registering a class (or a group of them) through the Binder. A host
// declares its list of these and calls them after RegisterEngineBindings.
#define KESTREL_LUA_BINDING(Name) void Bind_##Name(::kestrel::lua::Binder& b)

}  // namespace kestrel::lua
