/*
 * Hands Java class names and method records to the engine's Java bridge. A Method pairs a name
 * with a JNI signature; Call, CallStatic and New unpack it and forward its strings together with
 * the arguments. A record does not say which class it belongs to or whether it is static, so the
 * caller has to pick the matching class and helper, and the compiler checks neither. Arguments
 * must agree in number, order and type with the signature.
 */
#pragma once
#include <string>
#include <utility>

#include "engine/JavaBridge.h"

// The Java classes, fields and methods (with their JNI signatures) that the shell reaches on the
// phone. The callers (the Android SDK bridge, the share-data store, the launch-parameter and
// app-start helpers) and the desktop stand-in that defines the same classes both take them from
// here, so a name or signature is typed once and the two sides cannot drift apart.
namespace kestrel::java {

// A method or constructor: its name (empty for a constructor) and its JNI signature.
struct Method {
    // Must not be null, because Key() builds a std::string from it. A constructor has "" here, so
    // the key of NEW_FROM_STRING is just "(Ljava/lang/String;)V".
    const char* name;
    const char* signature;
    // The key under which the desktop stand-in defines it: name and signature together.
    std::string Key() const { return std::string(name) + signature; }
};

// Classes.
inline constexpr const char* STRING = "java.lang.String";
inline constexpr const char* FILE_CLASS = "java.io.File";
inline constexpr const char* CONTEXT = "android.content.Context";
inline constexpr const char* ACTIVITY = "android.app.Activity";
inline constexpr const char* APPLICATION = "android.app.Application";
inline constexpr const char* INTENT = "android.content.Intent";
inline constexpr const char* COMPONENT_NAME = "android.content.ComponentName";
inline constexpr const char* URI = "android.net.Uri";
// The $ joins a nested class to its outer one; with a dot the lookup would search for a class
// VERSION in a package android.os.Build.
inline constexpr const char* BUILD_VERSION = "android.os.Build$VERSION";
inline constexpr const char* TELEPHONY_MANAGER = "android.telephony.TelephonyManager";
inline constexpr const char* CLIPBOARD_MANAGER = "android.content.ClipboardManager";
inline constexpr const char* CLIP_DATA = "android.content.ClipData";
inline constexpr const char* TOAST = "android.widget.Toast";
inline constexpr const char* FILE_PROVIDER = "android.support.v4.content.FileProvider";
inline constexpr const char* MEDIA_STORE_IMAGES = "android.provider.MediaStore$Images$Media";
inline constexpr const char* CONTENT_RESOLVER = "android.content.ContentResolver";
inline constexpr const char* PACKAGE_MANAGER = "android.content.pm.PackageManager";
inline constexpr const char* PACKAGE_INFO = "android.content.pm.PackageInfo";
// The application's own bridge class.
inline constexpr const char* HOST2ANDROID = "AndroidPackage.Host2Android";

// Constructors.
inline constexpr Method NEW_DEFAULT{"", "()V"};
inline constexpr Method NEW_FROM_STRING{"", "(Ljava/lang/String;)V"};
inline constexpr Method NEW_FROM_TWO_STRINGS{"", "(Ljava/lang/String;Ljava/lang/String;)V"};

// Context and activity.
inline constexpr Method GET_APPLICATION_CONTEXT{"getApplicationContext", "()Landroid/content/Context;"};
inline constexpr Method GET_PACKAGE_NAME{"getPackageName", "()Ljava/lang/String;"};
// The declared return type is Object whatever service is asked for; naming the concrete manager
// class here would make the method lookup fail.
inline constexpr Method GET_SYSTEM_SERVICE{"getSystemService", "(Ljava/lang/String;)Ljava/lang/Object;"};
inline constexpr Method GET_CONTENT_RESOLVER{"getContentResolver", "()Landroid/content/ContentResolver;"};
inline constexpr Method GET_PACKAGE_MANAGER{"getPackageManager", "()Landroid/content/pm/PackageManager;"};
inline constexpr Method START_ACTIVITY{"startActivity", "(Landroid/content/Intent;)V"};

// Services.
inline constexpr Method GET_IMEI{"getImei", "(I)Ljava/lang/String;"};
inline constexpr Method SET_PRIMARY_CLIP{"setPrimaryClip", "(Landroid/content/ClipData;)V"};
// Static. The signature has to name the declared CharSequence although a String may be passed,
// since JNI finds methods by their exact signature.
inline constexpr Method NEW_PLAIN_TEXT{"newPlainText",
                                       "(Ljava/lang/CharSequence;Ljava/lang/CharSequence;)Landroid/content/ClipData;"};
// Static; the int is the display duration. The Toast it returns stays invisible until SHOW is
// called on it.
inline constexpr Method MAKE_TEXT{"makeText", "(Landroid/content/Context;Ljava/lang/CharSequence;I)Landroid/widget/Toast;"};
inline constexpr Method SHOW{"show", "()V"};

// Intents.
inline constexpr Method SET_ACTION{"setAction", "(Ljava/lang/String;)Landroid/content/Intent;"};
inline constexpr Method SET_DATA_AND_TYPE{"setDataAndType", "(Landroid/net/Uri;Ljava/lang/String;)Landroid/content/Intent;"};
// On an Intent, setType clears a data address set earlier, so an Intent that needs both goes
// through SET_DATA_AND_TYPE.
inline constexpr Method SET_TYPE{"setType", "(Ljava/lang/String;)Landroid/content/Intent;"};
inline constexpr Method ADD_FLAGS{"addFlags", "(I)Landroid/content/Intent;"};
inline constexpr Method SET_CLASS_NAME{"setClassName", "(Ljava/lang/String;Ljava/lang/String;)Landroid/content/Intent;"};
inline constexpr Method SET_COMPONENT{"setComponent", "(Landroid/content/ComponentName;)Landroid/content/Intent;"};
inline constexpr Method PUT_PARCELABLE_EXTRA{"putExtra", "(Ljava/lang/String;Landroid/os/Parcelable;)Landroid/content/Intent;"};
// Shares its Java name with PUT_PARCELABLE_EXTRA; the signature alone tells the overloads apart,
// so Key() has to include it.
inline constexpr Method PUT_STRING_EXTRA{"putExtra", "(Ljava/lang/String;Ljava/lang/String;)Landroid/content/Intent;"};
inline constexpr Method CREATE_CHOOSER{"createChooser",
                                       "(Landroid/content/Intent;Ljava/lang/CharSequence;)Landroid/content/Intent;"};

// Files, addresses and the media store.
inline constexpr Method URI_FROM_FILE{"fromFile", "(Ljava/io/File;)Landroid/net/Uri;"};
inline constexpr Method URI_PARSE{"parse", "(Ljava/lang/String;)Landroid/net/Uri;"};
// Static; the String is the provider's authority and must match the one declared in the
// application's manifest, otherwise the Java call throws.
inline constexpr Method GET_URI_FOR_FILE{"getUriForFile",
                                         "(Landroid/content/Context;Ljava/lang/String;Ljava/io/File;)Landroid/net/Uri;"};
inline constexpr Method INSERT_IMAGE{
    "insertImage",
    "(Landroid/content/ContentResolver;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;"};
inline constexpr Method DELETE{"delete", "(Landroid/net/Uri;Ljava/lang/String;[Ljava/lang/String;)I"};

// Installed packages.
inline constexpr Method GET_LAUNCH_INTENT_FOR_PACKAGE{"getLaunchIntentForPackage",
                                                      "(Ljava/lang/String;)Landroid/content/Intent;"};
inline constexpr Method GET_PACKAGE_INFO{"getPackageInfo", "(Ljava/lang/String;I)Landroid/content/pm/PackageInfo;"};

// The application's bridge.
inline constexpr Method HOST_LOAD{
    "load", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;"};
inline constexpr Method HOST_SAVE{"save", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V"};
// Takes a String where START_ACTIVITY takes an Intent; the two share a Java name but have
// different keys.
inline constexpr Method HOST_START_ACTIVITY{"startActivity", "(Ljava/lang/String;)V"};
inline constexpr Method HOST_GET_QUERY_PARAMETER{"getQueryParameter", "(Ljava/lang/String;)Ljava/lang/String;"};
inline constexpr Method HOST_GET_STRING_EXTRA{"getStringExtra", "(Ljava/lang/String;)Ljava/lang/String;"};

// Calls through the table above.
inline engine::JavaValue Call(const engine::JavaObject& object, const Method& m, engine::JavaArgs args = {}) {
    return object.Call(m.name, m.signature, std::move(args));
}
inline engine::JavaValue CallStatic(const char* className, const Method& m, engine::JavaArgs args = {}) {
    return engine::JavaBridge::CallStatic(className, m.name, m.signature, std::move(args));
}
inline engine::JavaObject New(const char* className, const Method& constructor, engine::JavaArgs args = {}) {
    // Only the signature is passed on, so a Method that is no constructor would compile here and
    // have its name ignored.
    return engine::JavaBridge::New(className, constructor.signature, std::move(args));
}

}  // namespace kestrel::java
