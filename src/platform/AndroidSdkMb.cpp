#include "platform/AndroidSdkMb.h"

#include <exception>
#include <utility>

#include "boot/DeploymentSettings.h"
#include "engine/Log.h"
#include "facades/EEvent.h"
#include "facades/EventManager.h"

namespace kestrel {

using engine::JavaBridge;
using engine::JavaObject;
using engine::JavaValue;

namespace {

constexpr const char* INTENT = "android.content.Intent";
constexpr const char* STRING_CTOR = "(Ljava/lang/String;)V";
constexpr const char* GET_SYSTEM_SERVICE = "(Ljava/lang/String;)Ljava/lang/Object;";
constexpr const char* GET_CONTEXT = "()Landroid/content/Context;";
constexpr const char* GET_STRING = "()Ljava/lang/String;";
constexpr const char* GET_RESOLVER = "()Landroid/content/ContentResolver;";
constexpr const char* START_ACTIVITY = "(Landroid/content/Intent;)V";

JavaObject NewString(const std::string& s) { return JavaBridge::New("java.lang.String", STRING_CTOR, {s}); }
JavaObject NewFile(const std::string& path) { return JavaBridge::New("java.io.File", STRING_CTOR, {path}); }

// The text of a failure and, for a Java exception, its stack trace.
std::string Describe(const std::exception& e) {
    auto* java = dynamic_cast<const engine::JavaError*>(&e);
    return std::string(e.what()) + " -- " + (java ? java->StackTrace() : std::string());
}

void RaiseFailure(EEvent id) { EventManager::Inst().Send(id, EventArgs{0}); }

}  // namespace

const std::string& AndroidSdkMb::BuglyAppIDForAndroid() { return DeploymentSettings::Get().buglyAppIdAndroid; }

void AndroidSdkMb::Awake() {
    SdkInterface::Awake();
    int step = 2;
    try {
        SDK_INT = JavaBridge::GetStatic("android.os.Build$VERSION", "SDK_INT").AsInt();
        step = 3;
        currentActivity = JavaBridge::GetStatic(JavaBridge::PLAYER_CLASS, "currentActivity").AsObject();
        step = 4;
        packageName = currentActivity.Call("getApplicationContext", GET_CONTEXT).AsObject().Call("getPackageName", GET_STRING).AsString();
    } catch (const std::exception& e) {
        static const char* what[] = {"", "", "SDK_INT", "currentActivity", "packageName"};
        engine::Log::Error(std::string("AndroidSdkMb: ") + what[step] + ": " + e.what());
    }
}

std::string AndroidSdkMb::GetIMEI() {
    try {
        JavaObject phone = currentActivity.Call("getSystemService", GET_SYSTEM_SERVICE, {"phone"}).AsObject();
        return phone.Call("getImei", "(I)Ljava/lang/String;", {int32_t(0)}).AsString();
    } catch (const std::exception& e) {
        engine::Log::Warning(std::string("GetIMEI: ") + e.what());
        return "error_IMEI";
    }
}

bool AndroidSdkMb::CopytoClipBoard(const std::string& input, bool bString) {
    (void)bString;
    try {
        JavaValue service = JavaBridge::GetStatic("android.content.Context", "CLIPBOARD_SERVICE");
        JavaObject clipboard = currentActivity.Call("getSystemService", GET_SYSTEM_SERVICE, {service}).AsObject();
        JavaObject text = NewString(input);
        JavaValue clip = JavaBridge::CallStatic("android.content.ClipData", "newPlainText",
                                                "(Ljava/lang/CharSequence;Ljava/lang/CharSequence;)Landroid/content/ClipData;",
                                                {"data", text});
        clipboard.Call("setPrimaryClip", "(Landroid/content/ClipData;)V", {clip});
        return true;
    } catch (const std::exception& e) {
        engine::Log::Warning(std::string("CopytoClipBoard: ") + e.what());
        return false;
    }
}

bool AndroidSdkMb::ShowToast(const std::string& msg) {
    try {
        JavaObject text = NewString(msg);
        JavaValue length = JavaBridge::GetStatic("android.widget.Toast", "LENGTH_SHORT");
        JavaObject toast = JavaBridge::CallStatic("android.widget.Toast", "makeText",
                                                  "(Landroid/content/Context;Ljava/lang/CharSequence;I)Landroid/widget/Toast;",
                                                  {currentActivity, text, length})
                               .AsObject();
        toast.Call("show", "()V");
        return true;
    } catch (const std::exception& e) {
        engine::Log::Warning(std::string("ShowToast: ") + e.what());
        return false;
    }
}

engine::Routine AndroidSdkMb::InstallPack(std::string apkPath) {
    try {
        const std::string path = ConfineApkPath(apkPath);
        const char* SET_DATA = "(Landroid/net/Uri;Ljava/lang/String;)Landroid/content/Intent;";
        const char* ADD_FLAGS = "(I)Landroid/content/Intent;";
        if (SDK_INT < 24) {
            JavaObject intent = JavaBridge::New(INTENT, STRING_CTOR, {JavaBridge::GetStatic(INTENT, "ACTION_VIEW")});
            JavaValue uri = JavaBridge::CallStatic("android.net.Uri", "fromFile", "(Ljava/io/File;)Landroid/net/Uri;", {NewFile(path)});
            intent.Call("setDataAndType", SET_DATA, {uri, PACKAGE_ARCHIVE_TYPE});
            intent.Call("addFlags", ADD_FLAGS, {JavaBridge::GetStatic(INTENT, "FLAG_ACTIVITY_NEW_TASK")});
            intent.Call("setClassName", "(Ljava/lang/String;Ljava/lang/String;)Landroid/content/Intent;",
                        {"com.android.packageinstaller", "com.android.packageinstaller.PackageInstallerActivity"});
            currentActivity.Call("startActivity", START_ACTIVITY, {intent});
        } else {
            JavaObject context = currentActivity.Call("getApplicationContext", GET_CONTEXT).AsObject();
            const std::string authority = context.Call("getPackageName", GET_STRING).AsString() + ".fileprovider";
            JavaObject intent = JavaBridge::New(INTENT, STRING_CTOR, {JavaBridge::GetStatic(INTENT, "ACTION_VIEW")});
            JavaValue uri = JavaBridge::CallStatic("android.support.v4.content.FileProvider", "getUriForFile",
                                                   "(Landroid/content/Context;Ljava/lang/String;Ljava/io/File;)Landroid/net/Uri;",
                                                   {context, authority, NewFile(path)});
            intent.Call("setDataAndType", SET_DATA, {uri, PACKAGE_ARCHIVE_TYPE});
            intent.Call("addFlags", ADD_FLAGS, {JavaBridge::GetStatic(INTENT, "FLAG_ACTIVITY_NEW_TASK")});
            intent.Call("addFlags", ADD_FLAGS, {JavaBridge::GetStatic(INTENT, "FLAG_GRANT_READ_URI_PERMISSION")});
            currentActivity.Call("startActivity", START_ACTIVITY, {intent});
        }
    } catch (const std::exception& e) {
        engine::Log::Warning("Error:" + Describe(e));
        RaiseFailure(EEvent::InstallFail);
    }
    co_return;
}

engine::Routine AndroidSdkMb::ShareImg(std::string filePath, std::string shareTip1, std::string shareTip2) {
    ClearTmpShareImg();
    try {
        JavaObject intent = JavaBridge::New(INTENT, "()V");
        const char* RETURNS_INTENT = ")Landroid/content/Intent;";
        intent.Call("setAction", std::string("(Ljava/lang/String;") + RETURNS_INTENT, {JavaBridge::GetStatic(INTENT, "ACTION_SEND")});
        JavaValue resolver = currentActivity.Call("getContentResolver", GET_RESOLVER);
        const std::string url =
            JavaBridge::CallStatic("android.provider.MediaStore$Images$Media", "insertImage",
                                   "(Landroid/content/ContentResolver;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;",
                                   {resolver, filePath, SHARE_PICTURE_TITLE, SHARE_PICTURE_TITLE})
                .AsString();
        shareUriObject = JavaBridge::CallStatic("android.net.Uri", "parse", "(Ljava/lang/String;)Landroid/net/Uri;", {url}).AsObject();
        intent.Call("putExtra", std::string("(Ljava/lang/String;Landroid/os/Parcelable;") + RETURNS_INTENT,
                    {JavaBridge::GetStatic(INTENT, "EXTRA_STREAM"), shareUriObject});
        intent.Call("putExtra", std::string("(Ljava/lang/String;Ljava/lang/String;") + RETURNS_INTENT,
                    {JavaBridge::GetStatic(INTENT, "EXTRA_TEXT"), shareTip1});
        intent.Call("setType", std::string("(Ljava/lang/String;") + RETURNS_INTENT, {"image/jpeg"});
        JavaValue chooser = JavaBridge::CallStatic(INTENT, "createChooser",
                                                   std::string("(Landroid/content/Intent;Ljava/lang/CharSequence;") + RETURNS_INTENT,
                                                   {intent, shareTip2});
        currentActivity.Call("startActivity", START_ACTIVITY, {chooser});
    } catch (const std::exception& e) {
        engine::Log::Warning("ShareImg: " + Describe(e));
        RaiseFailure(EEvent::ShareFail);
    }
    const JavaObject shared = shareUriObject;
    co_await engine::WaitForSeconds(SHARE_PICTURE_LIFETIME);
    // A later share has already deleted this picture and holds its own: that one gets its
    // full time and is deleted by its own routine.
    if (shareUriObject == shared) ClearTmpShareImg();
}

void AndroidSdkMb::ClearTmpShareImg() {
    if (!shareUriObject || !currentActivity) return;
    JavaObject uri = std::exchange(shareUriObject, JavaObject());
    try {
        JavaObject resolver = currentActivity.Call("getContentResolver", GET_RESOLVER).AsObject();
        resolver.Call("delete", "(Landroid/net/Uri;Ljava/lang/String;[Ljava/lang/String;)I", {uri, JavaValue(), JavaValue()});
    } catch (const std::exception& e) {
        engine::Log::Error(std::string("ClearTmpShareImg: ") + e.what());
    }
}

}  // namespace kestrel
