/*
 * Keeps text in a Java-side store through one helper object, which the constructor makes and the
 * instance methods then share. A key is enciphered the same way for saving and loading, so the
 * store can look it up without holding it in plain form. IsInstallApp needs no instance: it asks
 * the package manager of the current activity directly.
 */
#include "platform/AndroidShareData.h"

#include <exception>

#include "boot/JavaNames.h"
#include "engine/Log.h"
#include "platform/Cryptography.h"

namespace kestrel {

using engine::JavaBridge;
using engine::JavaObject;

using java::Call;

AndroidShareData::AndroidShareData(std::string packName, std::string fileName)
    : PackName(std::move(packName)), FileName(std::move(fileName)) {
    try {
        // If the Java object cannot be made, construction still succeeds and the member keeps its
        // default state.
        androidJavaObject = java::New(HOST_CLASS, java::NEW_DEFAULT);
    } catch (const std::exception& e) {
        engine::Log::Warning(std::string("AndroidShareData: ") + e.what());
    }
}

std::optional<std::string> AndroidShareData::GetString(const std::string& key) {
    try {
        const std::string stored =
            Call(androidJavaObject, java::HOST_LOAD, {PackName, FileName, Cryptography::Encrypt(key), ""}).AsString();
        // The default "" holds no block and never deciphers: a key never saved gives nothing.
        return Cryptography::Decrypt(stored);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void AndroidShareData::SetString(const std::string& key, const std::string& value) {
    try {
        Call(androidJavaObject, java::HOST_SAVE, {PackName, FileName, Cryptography::Encrypt(key), Cryptography::Encrypt(value)});
    } catch (const std::exception&) {
    }
}

void AndroidShareData::StartActivity(const std::string& url) {
    try {
        Call(androidJavaObject, java::HOST_START_ACTIVITY, {url});
    } catch (const std::exception&) {
    }
}

bool AndroidShareData::IsInstallApp(const std::string& packageAndroidName) {
    try {
        JavaObject activity = JavaBridge::GetStatic(JavaBridge::PLAYER_CLASS, "currentActivity").AsObject();
        JavaObject pm = Call(activity, java::GET_PACKAGE_MANAGER).AsObject();
        // A null intent means no launcher entry and is not yet a no, hence the second query below.
        JavaObject launch = Call(pm, java::GET_LAUNCH_INTENT_FOR_PACKAGE, {packageAndroidName}).AsObject();
        if (launch) {
            engine::Log::Info("IsInstallApp1 True");
            return true;
        }
        engine::Log::Info("IsInstallApp1 False");
        // A package without a launch intent can still be installed; this query either yields its
        // info or throws into the handler.
        JavaObject info = Call(pm, java::GET_PACKAGE_INFO, {packageAndroidName, int32_t(0)}).AsObject();
        engine::Log::Info(std::string("IsInstallApp2 ") + (info ? "True" : "False"));
        return bool(info);
    } catch (const std::exception&) {
        return false;  // the package manager raises for a package it does not have
    }
}

}  // namespace kestrel
