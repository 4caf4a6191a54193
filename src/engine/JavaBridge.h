#pragma once
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace engine {

// Raised by calls into a Java class or method that this host does not have.
class JavaError : public std::runtime_error {
public:
    explicit JavaError(const std::string& message) : std::runtime_error(message) {}
};

// The host's Java side, reached by class and method name: the application's own bridge class,
// the current activity. The desktop host has no Java side, so every call fails with JavaError
// unless a host or a test has registered a stand-in for the class. Safe from any thread.
class JavaBridge {
public:
    using Method = std::function<std::string(const std::vector<std::string>& args)>;

    // Registers (or replaces) one method of a class; an empty function removes it.
    static void Register(const std::string& className, const std::string& method, Method fn);
    static void UnregisterClass(const std::string& className);
    static void UnregisterAll();
    static bool HasClass(const std::string& className);

    // Calls a method with text arguments; its text result. JavaError when the class or the
    // method is absent; what the method throws passes through.
    static std::string Call(const std::string& className, const std::string& method, const std::vector<std::string>& args);

    // An explicit intent, started from the current activity (class ACTIVITY_CLASS, method
    // "startActivity", arguments action, package, class).
    struct Intent {
        std::string action;
        std::string packageName;
        std::string className;
    };
    static constexpr const char* ACTIVITY_CLASS = "android.app.Activity";
    static constexpr const char* ACTION_VIEW = "android.intent.action.VIEW";
    static void StartActivity(const Intent& intent);
};

}  // namespace engine
