#include "platform/AndroidShareData.h"

#include <exception>

#include "engine/Log.h"
#include "platform/Cryptography.h"

namespace kestrel {

using engine::JavaBridge;
using engine::JavaObject;

namespace {
constexpr const char* STRING4 = "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)";
}

AndroidShareData::AndroidShareData(std::string packName, std::string fileName)
    : PackName(std::move(packName)), FileName(std::move(fileName)) {
    try {
        androidJavaObject = JavaBridge::New(HOST_CLASS, "()V");
    } catch (const std::exception& e) {
        engine::Log::Warning(std::string("AndroidShareData: ") + e.what());
    }
}

std::optional<std::string> AndroidShareData::GetString(const std::string& key) {
    try {
        const std::string stored = androidJavaObject
                                       .Call("load", std::string(STRING4) + "Ljava/lang/String;",
                                             {PackName, FileName, Cryptography::Encrypt(key), ""})
                                       .AsString();
        // The default "" holds no block and never deciphers: a key never saved gives nothing.
        return Cryptography::Decrypt(stored);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void AndroidShareData::SetString(const std::string& key, const std::string& value) {
    try {
        androidJavaObject.Call("save", std::string(STRING4) + "V",
                               {PackName, FileName, Cryptography::Encrypt(key), Cryptography::Encrypt(value)});
    } catch (const std::exception&) {
    }
}

void AndroidShareData::StartActivity(const std::string& url) {
    try {
        androidJavaObject.Call("startActivity", "(Ljava/lang/String;)V", {url});
    } catch (const std::exception&) {
    }
}

bool AndroidShareData::IsInstallApp(const std::string& packageAndroidName) {
    try {
        JavaObject activity = JavaBridge::GetStatic(JavaBridge::PLAYER_CLASS, "currentActivity").AsObject();
        JavaObject pm = activity.Call("getPackageManager", "()Landroid/content/pm/PackageManager;").AsObject();
        JavaObject launch = pm.Call("getLaunchIntentForPackage", "(Ljava/lang/String;)Landroid/content/Intent;",
                                    {packageAndroidName})
                                .AsObject();
        if (launch) {
            engine::Log::Info("IsInstallApp1 True");
            return true;
        }
        engine::Log::Info("IsInstallApp1 False");
        JavaObject info =
            pm.Call("getPackageInfo", "(Ljava/lang/String;I)Landroid/content/pm/PackageInfo;", {packageAndroidName, int32_t(0)})
                .AsObject();
        engine::Log::Info(std::string("IsInstallApp2 ") + (info ? "True" : "False"));
        return bool(info);
    } catch (const std::exception&) {
        return false;  // the package manager raises for a package it does not have
    }
}

}  // namespace kestrel
