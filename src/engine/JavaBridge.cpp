#include "engine/JavaBridge.h"

#include <map>
#include <mutex>

namespace engine {

namespace {
struct Registry {
    std::mutex mutex;
    std::map<std::string, std::map<std::string, JavaBridge::Method>> classes;
};
Registry& Reg() {
    static Registry r;
    return r;
}
}  // namespace

void JavaBridge::Register(const std::string& className, const std::string& method, Method fn) {
    std::lock_guard<std::mutex> lock(Reg().mutex);
    auto& methods = Reg().classes[className];
    if (fn)
        methods[method] = std::move(fn);
    else
        methods.erase(method);
    if (methods.empty()) Reg().classes.erase(className);
}

void JavaBridge::UnregisterClass(const std::string& className) {
    std::lock_guard<std::mutex> lock(Reg().mutex);
    Reg().classes.erase(className);
}

void JavaBridge::UnregisterAll() {
    std::lock_guard<std::mutex> lock(Reg().mutex);
    Reg().classes.clear();
}

bool JavaBridge::HasClass(const std::string& className) {
    std::lock_guard<std::mutex> lock(Reg().mutex);
    return Reg().classes.count(className) > 0;
}

std::string JavaBridge::Call(const std::string& className, const std::string& method, const std::vector<std::string>& args) {
    Method fn;
    {
        std::lock_guard<std::mutex> lock(Reg().mutex);
        auto c = Reg().classes.find(className);
        if (c == Reg().classes.end()) throw JavaError("java.lang.ClassNotFoundException: " + className);
        auto m = c->second.find(method);
        if (m == c->second.end()) throw JavaError("java.lang.NoSuchMethodError: " + className + "." + method);
        fn = m->second;
    }
    return fn(args);
}

void JavaBridge::StartActivity(const Intent& intent) {
    Call(ACTIVITY_CLASS, "startActivity", {intent.action, intent.packageName, intent.className});
}

}  // namespace engine
