/*
 * Carries out device services on Android by calling Java through the bridge: device id, clipboard,
 * toasts, package installation and picture sharing. Awake must run first, since it caches the
 * activity and the API level that the other methods use. Java failures arrive as C++ exceptions
 * and are caught inside each method, which then reports by return value, by log or by an event.
 * Sharing also keeps the URI of the one temporary picture in a member, which successive shares
 * hand over and clear.
 */
#include "platform/AndroidSdkMb.h"

#include <exception>
#include <utility>

#include "boot/DeploymentSettings.h"
#include "boot/JavaNames.h"
#include "engine/Log.h"
#include "facades/EEvent.h"
#include "facades/EventManager.h"

namespace kestrel {

using engine::JavaBridge;
using engine::JavaObject;
using engine::JavaValue;

namespace {

using java::Call;
using java::CallStatic;

JavaObject NewString(const std::string& s) { return java::New(java::STRING, java::NEW_FROM_STRING, {s}); }
JavaObject NewFile(const std::string& path) { return java::New(java::FILE_CLASS, java::NEW_FROM_STRING, {path}); }

// The text of a failure and, for a Java exception, its stack trace.
std::string Describe(const std::exception& e) {
    // The pointer cast gives null for an exception that did not come from Java; the text then ends
    // after the separator.
    auto* java = dynamic_cast<const engine::JavaError*>(&e);
    return std::string(e.what()) + " -- " + (java ? java->StackTrace() : std::string());
}

void RaiseFailure(EEvent id) { EventManager::Inst().Send(id, EventArgs{0}); }

}  // namespace

const std::string& AndroidSdkMb::BuglyAppIDForAndroid() { return DeploymentSettings::Get().buglyAppIdAndroid; }

void AndroidSdkMb::Awake() {
    SdkInterface::Awake();
    // Names the lookup in progress and is advanced after each success, so the handler can tell
    // which one failed: an exception while fetching the activity leaves 3. The first failure also
    // skips the lookups after it.
    int step = 2;
    try {
        SDK_INT = JavaBridge::GetStatic(java::BUILD_VERSION, "SDK_INT").AsInt();
        step = 3;
        currentActivity = JavaBridge::GetStatic(JavaBridge::PLAYER_CLASS, "currentActivity").AsObject();
        step = 4;
        packageName = Call(Call(currentActivity, java::GET_APPLICATION_CONTEXT).AsObject(), java::GET_PACKAGE_NAME).AsString();
    } catch (const std::exception& e) {
        // Indexed by step, which starts at 2; the two empty entries fill the unused places.
        static const char* what[] = {"", "", "SDK_INT", "currentActivity", "packageName"};
        engine::Log::Error(std::string("AndroidSdkMb: ") + what[step] + ": " + e.what());
    }
}

std::string AndroidSdkMb::GetIMEI() {
    try {
        JavaObject phone = Call(currentActivity, java::GET_SYSTEM_SERVICE, {"phone"}).AsObject();
        return Call(phone, java::GET_IMEI, {int32_t(0)}).AsString();
    } catch (const std::exception& e) {
        engine::Log::Warning(std::string("GetIMEI: ") + e.what());
        // Callers get this fixed text in place of an id when the call throws, for example a
        // SecurityException for a missing permission.
        return "error_IMEI";
    }
}

bool AndroidSdkMb::CopytoClipBoard(const std::string& input, bool bString) {
    (void)bString;
    try {
        JavaValue service = JavaBridge::GetStatic(java::CONTEXT, "CLIPBOARD_SERVICE");
        JavaObject clipboard = Call(currentActivity, java::GET_SYSTEM_SERVICE, {service}).AsObject();
        JavaObject text = NewString(input);
        // "data" is the clip's label; the text is its content.
        JavaValue clip = CallStatic(java::CLIP_DATA, java::NEW_PLAIN_TEXT, {"data", text});
        Call(clipboard, java::SET_PRIMARY_CLIP, {clip});
        // Means only that no Java call threw.
        return true;
    } catch (const std::exception& e) {
        engine::Log::Warning(std::string("CopytoClipBoard: ") + e.what());
        return false;
    }
}

bool AndroidSdkMb::ShowToast(const std::string& msg) {
    try {
        JavaObject text = NewString(msg);
        JavaValue length = JavaBridge::GetStatic(java::TOAST, "LENGTH_SHORT");
        JavaObject toast = CallStatic(java::TOAST, java::MAKE_TEXT, {currentActivity, text, length}).AsObject();
        // makeText only builds the toast; nothing appears until show is called.
        Call(toast, java::SHOW);
        return true;
    } catch (const std::exception& e) {
        engine::Log::Warning(std::string("ShowToast: ") + e.what());
        return false;
    }
}

// Opens the system's installer for the package. Only a failure to get that far raises InstallFail;
// whether the user goes on to install is not reported. The path is taken by value because a
// coroutine may outlive its caller's string.
engine::Routine AndroidSdkMb::InstallPack(std::string apkPath) {
    try {
        // Inside the try, so an exception from this check also ends in InstallFail.
        const std::string path = ConfineApkPath(apkPath);
        using java::INTENT;
        if (SDK_INT < 24) {
            JavaObject intent = java::New(INTENT, java::NEW_FROM_STRING, {JavaBridge::GetStatic(INTENT, "ACTION_VIEW")});
            JavaValue uri = CallStatic(java::URI, java::URI_FROM_FILE, {NewFile(path)});
            // Type and data are set in one call because setData and setType each clear what the
            // other has set.
            Call(intent, java::SET_DATA_AND_TYPE, {uri, PACKAGE_ARCHIVE_TYPE});
            Call(intent, java::ADD_FLAGS, {JavaBridge::GetStatic(INTENT, "FLAG_ACTIVITY_NEW_TASK")});
            Call(intent, java::SET_CLASS_NAME, {"com.android.packageinstaller", "com.android.packageinstaller.PackageInstallerActivity"});
            Call(currentActivity, java::START_ACTIVITY, {intent});
        } else {
            JavaObject context = Call(currentActivity, java::GET_APPLICATION_CONTEXT).AsObject();
            // Must equal the authority the app declares for its provider: package a.b gives
            // a.b.fileprovider. Otherwise getUriForFile throws.
            const std::string authority = Call(context, java::GET_PACKAGE_NAME).AsString() + ".fileprovider";
            JavaObject intent = java::New(INTENT, java::NEW_FROM_STRING, {JavaBridge::GetStatic(INTENT, "ACTION_VIEW")});
            JavaValue uri = CallStatic(java::FILE_PROVIDER, java::GET_URI_FOR_FILE, {context, authority, NewFile(path)});
            Call(intent, java::SET_DATA_AND_TYPE, {uri, PACKAGE_ARCHIVE_TYPE});
            Call(intent, java::ADD_FLAGS, {JavaBridge::GetStatic(INTENT, "FLAG_ACTIVITY_NEW_TASK")});
            // The installer is another app and needs this grant to read the content URI. addFlags
            // adds to the flags already set, so the new-task flag stays.
            Call(intent, java::ADD_FLAGS, {JavaBridge::GetStatic(INTENT, "FLAG_GRANT_READ_URI_PERMISSION")});
            Call(currentActivity, java::START_ACTIVITY, {intent});
        }
    } catch (const std::exception& e) {
        engine::Log::Warning("Error:" + Describe(e));
        RaiseFailure(EEvent::InstallFail);
    }
    // Makes the function a coroutine, though it never waits.
    co_return;
}

engine::Routine AndroidSdkMb::ShareImg(std::string filePath, std::string shareTip1, std::string shareTip2) {
    // Deletes the previous share's picture while its URI is still known; storing the new URI first
    // would leave the old picture in the gallery.
    ClearTmpShareImg();
    try {
        using java::INTENT;
        JavaObject intent = java::New(INTENT, java::NEW_DEFAULT);
        Call(intent, java::SET_ACTION, {JavaBridge::GetStatic(INTENT, "ACTION_SEND")});
        JavaValue resolver = Call(currentActivity, java::GET_CONTENT_RESOLVER);
        // Copies the picture into the media store and returns the new entry's URI as text; the
        // receiving app is given this entry, not filePath.
        const std::string url =
            CallStatic(java::MEDIA_STORE_IMAGES, java::INSERT_IMAGE, {resolver, filePath, SHARE_PICTURE_TITLE, SHARE_PICTURE_TITLE})
                .AsString();
        // Stored before the remaining steps, so the picture is still removed after the wait if one
        // of them throws.
        shareUriObject = CallStatic(java::URI, java::URI_PARSE, {url}).AsObject();
        Call(intent, java::PUT_PARCELABLE_EXTRA, {JavaBridge::GetStatic(INTENT, "EXTRA_STREAM"), shareUriObject});
        Call(intent, java::PUT_STRING_EXTRA, {JavaBridge::GetStatic(INTENT, "EXTRA_TEXT"), shareTip1});
        Call(intent, java::SET_TYPE, {"image/jpeg"});
        JavaValue chooser = CallStatic(INTENT, java::CREATE_CHOOSER, {intent, shareTip2});
        Call(currentActivity, java::START_ACTIVITY, {chooser});
    } catch (const std::exception& e) {
        engine::Log::Warning("ShareImg: " + Describe(e));
        RaiseFailure(EEvent::ShareFail);
    }
    const JavaObject shared = shareUriObject;
    // startActivity returns before the receiving app has read the picture, so deleting it at once
    // could take it away too early. After a failure the routine waits as well.
    co_await engine::WaitForSeconds(SHARE_PICTURE_LIFETIME);
    // A later share has already deleted this picture and holds its own: that one gets its
    // full time and is deleted by its own routine.
    if (shareUriObject == shared) ClearTmpShareImg();
}

void AndroidSdkMb::ClearTmpShareImg() {
    if (!shareUriObject || !currentActivity) return;
    // The member is emptied before the Java call, so a second call returns at once and a failed
    // deletion is logged but not tried again.
    JavaObject uri = std::exchange(shareUriObject, JavaObject());
    try {
        JavaObject resolver = Call(currentActivity, java::GET_CONTENT_RESOLVER).AsObject();
        // The two nulls are the selection and its arguments; the URI alone identifies the entry.
        Call(resolver, java::DELETE, {uri, JavaValue(), JavaValue()});
    } catch (const std::exception& e) {
        engine::Log::Error(std::string("ClearTmpShareImg: ") + e.what());
    }
}

}  // namespace kestrel
