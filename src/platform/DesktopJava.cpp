/*
 * Gives the JavaBridge desktop versions of the Android classes, so code written as Java calls can
 * run without a phone. Install stores the options and then registers the classes; their methods
 * are lambdas that keep object data in typed states such as Intent or Clip and pass device work to
 * DesktopDevice. Options, started activities, media entries and launch extras live in one State
 * behind one mutex. The lambdas that need an option read it at call time, so a later Install
 * changes what they answer. Failures detected here are raised as JavaError with Java exception
 * names in the text.
 */
#include "platform/DesktopJava.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <utility>

#include "boot/JavaNames.h"
#include "engine/JavaBridge.h"
#include "engine/Log.h"
#include "platform/DesktopDevice.h"

namespace kestrel {

using engine::JavaArgs;
using engine::JavaBridge;
using engine::JavaError;
using engine::JavaObject;
using engine::JavaValue;
using ClassDef = engine::JavaBridge::ClassDef;

namespace {

using namespace java;

// State of a Java Intent, reduced to what the methods below can set. ToText leaves out empty parts
// and gives the form in which startActivity records an intent. Extras are in an ordered map, so
// equal intents give equal text.
struct Intent {
    std::string action, dataUri, type, component;
    int flags = 0;
    std::map<std::string, std::string> extras;
    std::string ToText() const {
        std::string s = "Intent { act=" + action;
        if (!dataUri.empty()) s += " dat=" + dataUri;
        if (!type.empty()) s += " typ=" + type;
        // Flags print in decimal: the new-task and read-permission flags together appear as
        // flg=268435457.
        if (flags) s += " flg=" + std::to_string(flags);
        if (!component.empty()) s += " cmp=" + component;
        for (auto& [k, v] : extras) s += " " + k + "=" + v;
        return s + " }";
    }
};
struct Clip {
    std::string label, text;
};
struct ToastText {
    std::string text;
};

// What the simulated phone remembers between calls. Hold the mutex for each access; it is not
// recursive, so a function that takes it must not be called with it held.
struct State {
    std::mutex mutex;
    DesktopJava::Options options;
    std::vector<std::string> started;
    std::map<std::string, std::filesystem::path> media;  // content URI -> picture copy
    std::map<std::string, std::string> launchExtras;
    // Not set back by Install, so a media URI is not given out twice in one process.
    int nextMedia = 1;
};
State& S() {
    static State s;
    return s;
}

// Turns a short argument list into a Java-style exception in place of an out-of-range read.
std::string Str(const JavaArgs& a, size_t i) {
    if (i >= a.size()) throw JavaError("java.lang.IllegalArgumentException: missing argument " + std::to_string(i));
    return a[i].AsString();
}

// Reaches the C++ state inside a Java object by reference, so setters change the object itself.
// File, Uri, ComponentName, String and PackageInfo objects all hold a std::string, so asking for
// that type does not tell them apart.
template <class T>
T& StateOf(const JavaObject& o) {
    if (auto* t = o.State<T>()) return *t;
    throw JavaError("java.lang.ClassCastException: " + o.ClassName());
}

JavaObject NewObject(const char* cls, std::any state = {}, std::string description = "") {
    return JavaBridge::MakeObject(cls, std::move(state), std::move(description));
}

// A method that changes the intent and returns it (Java's builder style).
ClassDef::Method IntentSetter(std::function<void(Intent&, const JavaArgs&)> f) {
    return [f = std::move(f)](const JavaObject& self, const JavaArgs& a) -> JavaValue {
        f(StateOf<Intent>(self), a);
        return self;
    };
}

// Takes the finished text, so callers build it before the mutex is taken. A refused start throws
// and records nothing; an accepted one waits in the list until TakeStartedIntents.
void StartActivity(const std::string& intentText) {
    std::lock_guard<std::mutex> lock(S().mutex);
    if (!S().options.bAcceptActivities)
        throw JavaError("android.content.ActivityNotFoundException: No Activity found to handle " + intentText +
                            " (the desktop host has no activities)",
                        "\tat android.app.Activity.startActivity");
    S().started.push_back(intentText);
}

// Registers the context class with its methods once; activity and application add none of their
// own and name the context class instead. The player class then hands out the activity from which
// calls start.
void DefineContext() {
    ClassDef ctx;
    ctx.staticFields["CLIPBOARD_SERVICE"] = [] { return JavaValue("clipboard"); };
    ctx.methods[GET_APPLICATION_CONTEXT.Key()] = [](const JavaObject&, const JavaArgs&) -> JavaValue {
        return NewObject(APPLICATION);
    };
    ctx.methods[GET_PACKAGE_NAME.Key()] = [](const JavaObject&, const JavaArgs&) -> JavaValue {
        std::lock_guard<std::mutex> lock(S().mutex);
        return S().options.packageName;
    };
    // Services other than these two give a null value, as Android does for an unknown name.
    ctx.methods[GET_SYSTEM_SERVICE.Key()] = [](const JavaObject&,
                                                                              const JavaArgs& a) -> JavaValue {
        const std::string name = Str(a, 0);
        if (name == "phone") return NewObject(TELEPHONY_MANAGER);
        if (name == "clipboard") return NewObject(CLIPBOARD_MANAGER);
        return {};
    };
    ctx.methods[GET_CONTENT_RESOLVER.Key()] = [](const JavaObject&,
                                                                             const JavaArgs&) -> JavaValue {
        return NewObject(CONTENT_RESOLVER);
    };
    ctx.methods[GET_PACKAGE_MANAGER.Key()] = [](const JavaObject&,
                                                                              const JavaArgs&) -> JavaValue {
        return NewObject(PACKAGE_MANAGER);
    };
    ctx.methods[START_ACTIVITY.Key()] = [](const JavaObject&, const JavaArgs& a) -> JavaValue {
        StartActivity(StateOf<Intent>(a.at(0).AsObject()).ToText());
        return {};
    };
    JavaBridge::DefineClass(CONTEXT, std::move(ctx));
    JavaBridge::DefineClass(ACTIVITY, ClassDef{CONTEXT, {}, {}, {}, {}});
    JavaBridge::DefineClass(APPLICATION, ClassDef{CONTEXT, {}, {}, {}, {}});

    ClassDef player;
    // One activity for the process, as on a phone.
    auto activity = std::make_shared<JavaObject>(NewObject(ACTIVITY));
    // The lambda shares ownership, so the activity lives as long as the class definition that uses
    // it.
    player.staticFields["currentActivity"] = [activity] { return JavaValue(*activity); };
    JavaBridge::DefineClass(JavaBridge::PLAYER_CLASS, std::move(player));

    ClassDef version;
    version.staticFields["SDK_INT"] = [] {
        std::lock_guard<std::mutex> lock(S().mutex);
        return JavaValue(int32_t(S().options.sdkInt));
    };
    JavaBridge::DefineClass(BUILD_VERSION, std::move(version));
}

// Registers telephony, clipboard, toast and string classes. Clips and toasts work in two steps: a
// static method makes an object holding the text, and only the later call that sets the clip or
// shows the toast has an effect on the desktop.
void DefineServices() {
    ClassDef phone;
    phone.methods[GET_IMEI.Key()] = [](const JavaObject&, const JavaArgs&) -> JavaValue {
        bool bRefuse;
        {
            // The flag is copied in a short scope so that the mutex is free while DeviceId reads
            // files.
            std::lock_guard<std::mutex> lock(S().mutex);
            bRefuse = S().options.bRefuseImei;
        }
        if (bRefuse)
            throw JavaError("java.lang.SecurityException: getImeiForSlot: The user does not meet the requirements to access device identifiers.");
        return DesktopDevice::DeviceId();
    };
    JavaBridge::DefineClass(TELEPHONY_MANAGER, std::move(phone));

    ClassDef clipboard;
    clipboard.methods[SET_PRIMARY_CLIP.Key()] = [](const JavaObject&, const JavaArgs& a) -> JavaValue {
        DesktopDevice::SetClipboard(StateOf<Clip>(a.at(0).AsObject()).text);
        return {};
    };
    JavaBridge::DefineClass(CLIPBOARD_MANAGER, std::move(clipboard));

    ClassDef clipData;
    clipData.staticMethods[NEW_PLAIN_TEXT.Key()] =
        [](const JavaArgs& a) -> JavaValue { return NewObject(CLIP_DATA, Clip{Str(a, 0), Str(a, 1)}); };
    JavaBridge::DefineClass(CLIP_DATA, std::move(clipData));

    ClassDef toast;
    toast.staticFields["LENGTH_SHORT"] = [] { return JavaValue(int32_t(0)); };
    toast.staticFields["LENGTH_LONG"] = [] { return JavaValue(int32_t(1)); };
    // Argument 0 is the context and 2 the duration; only the text matters here.
    toast.staticMethods[MAKE_TEXT.Key()] =
        [](const JavaArgs& a) -> JavaValue { return NewObject(TOAST, ToastText{Str(a, 1)}); };
    toast.methods[SHOW.Key()] = [](const JavaObject& self, const JavaArgs&) -> JavaValue {
        DesktopDevice::Toast(StateOf<ToastText>(self).text);
        return {};
    };
    JavaBridge::DefineClass(TOAST, std::move(toast));

    ClassDef string;
    // The text serves both as the state, which StateOf<std::string> reads later, and through d as
    // the object's description.
    string.constructors[NEW_FROM_STRING.signature] = [](const JavaArgs& a, std::string& d) -> std::any {
        d = Str(a, 0);
        return d;
    };
    JavaBridge::DefineClass(STRING, std::move(string));
}

// Registers intents and what they refer to: component names, files, URIs and the file provider. An
// intent is filled step by step through setters, then turned into text when it is started or
// wrapped in a chooser.
void DefineIntents() {
    ClassDef intent;
    intent.constructors[NEW_DEFAULT.signature] = [](const JavaArgs&, std::string&) -> std::any { return Intent{}; };
    intent.constructors[NEW_FROM_STRING.signature] = [](const JavaArgs& a, std::string&) -> std::any {
        Intent i;
        i.action = Str(a, 0);
        return i;
    };
    intent.staticFields["ACTION_VIEW"] = [] { return JavaValue("android.intent.action.VIEW"); };
    intent.staticFields["ACTION_SEND"] = [] { return JavaValue("android.intent.action.SEND"); };
    intent.staticFields["EXTRA_STREAM"] = [] { return JavaValue("android.intent.extra.STREAM"); };
    intent.staticFields["EXTRA_TEXT"] = [] { return JavaValue("android.intent.extra.TEXT"); };
    intent.staticFields["FLAG_ACTIVITY_NEW_TASK"] = [] { return JavaValue(int32_t(0x10000000)); };
    intent.staticFields["FLAG_GRANT_READ_URI_PERMISSION"] = [] { return JavaValue(int32_t(1)); };
    intent.methods[SET_ACTION.Key()] =
        IntentSetter([](Intent& i, const JavaArgs& a) { i.action = Str(a, 0); });
    // The data argument must be an object with string state, normally a Uri; its text is copied,
    // so the intent does not refer back to it.
    intent.methods[SET_DATA_AND_TYPE.Key()] =
        IntentSetter([](Intent& i, const JavaArgs& a) {
            i.dataUri = StateOf<std::string>(a.at(0).AsObject());
            i.type = Str(a, 1);
        });
    intent.methods[SET_TYPE.Key()] =
        IntentSetter([](Intent& i, const JavaArgs& a) { i.type = Str(a, 0); });
    // Flags are combined with or, so repeated calls add up and adding the same flag twice changes
    // nothing.
    intent.methods[ADD_FLAGS.Key()] =
        IntentSetter([](Intent& i, const JavaArgs& a) { i.flags |= a.at(0).AsInt(); });
    // This and the setter that takes a component object fill the same field, as package/class, so
    // the later call wins.
    intent.methods[SET_CLASS_NAME.Key()] =
        IntentSetter([](Intent& i, const JavaArgs& a) { i.component = Str(a, 0) + "/" + Str(a, 1); });
    intent.methods[SET_COMPONENT.Key()] =
        IntentSetter([](Intent& i, const JavaArgs& a) { i.component = StateOf<std::string>(a.at(0).AsObject()); });
    intent.methods[PUT_PARCELABLE_EXTRA.Key()] =
        IntentSetter([](Intent& i, const JavaArgs& a) { i.extras[Str(a, 0)] = StateOf<std::string>(a.at(1).AsObject()); });
    intent.methods[PUT_STRING_EXTRA.Key()] =
        IntentSetter([](Intent& i, const JavaArgs& a) { i.extras[Str(a, 0)] = Str(a, 1); });
    intent.staticMethods[CREATE_CHOOSER.Key()] =
        [](const JavaArgs& a) -> JavaValue {
        // The chooser stores the inner intent as text taken now; changes made to that intent
        // afterwards do not show in it.
        Intent chooser;
        chooser.action = "android.intent.action.CHOOSER";
        chooser.extras["android.intent.extra.INTENT"] = StateOf<Intent>(a.at(0).AsObject()).ToText();
        chooser.extras["android.intent.extra.TITLE"] = Str(a, 1);
        return NewObject(INTENT, chooser);
    };
    JavaBridge::DefineClass(INTENT, std::move(intent));

    ClassDef component;
    component.constructors[NEW_FROM_TWO_STRINGS.signature] = [](const JavaArgs& a, std::string& d) -> std::any {
        d = Str(a, 0) + "/" + Str(a, 1);
        return d;
    };
    JavaBridge::DefineClass(COMPONENT_NAME, std::move(component));

    ClassDef file;
    file.constructors[NEW_FROM_STRING.signature] = [](const JavaArgs& a, std::string& d) -> std::any {
        d = Str(a, 0);
        return d;
    };
    JavaBridge::DefineClass(FILE_CLASS, std::move(file));

    auto uri = [](std::string text) { return NewObject(URI, text, text); };
    ClassDef uriClass;
    uriClass.staticMethods[URI_FROM_FILE.Key()] = [uri](const JavaArgs& a) -> JavaValue {
        return uri("file://" + StateOf<std::string>(a.at(0).AsObject()));
    };
    uriClass.staticMethods[URI_PARSE.Key()] = [uri](const JavaArgs& a) -> JavaValue {
        return uri(Str(a, 0));
    };
    JavaBridge::DefineClass(URI, std::move(uriClass));

    ClassDef provider;
    provider.staticMethods[GET_URI_FOR_FILE.Key()] =
        [uri](const JavaArgs& a) -> JavaValue {
        const std::string authority = Str(a, 1);
        std::string expected;
        {
            std::lock_guard<std::mutex> lock(S().mutex);
            expected = S().options.packageName + ".fileprovider";
        }
        // The authority must be the configured package name plus ".fileprovider", so a mismatch
        // between the two already shows up on the desktop.
        if (authority != expected)
            throw JavaError("java.lang.IllegalArgumentException: Couldn't find meta-data for provider with authority " + authority);
        const std::string path = StateOf<std::string>(a.at(2).AsObject());
        // Only the last path component is kept: "/data/x/a.apk" ends as "/files/a.apk".
        return uri("content://" + authority + "/files/" + std::filesystem::path(path).filename().string());
    };
    JavaBridge::DefineClass(FILE_PROVIDER, std::move(provider));
}

// Registers the media store, content resolver and package manager. A picture inserted here gets a
// URI that the resolver's delete later accepts; the media map in State ties the two together.
void DefineMediaAndPackages() {
    ClassDef media;
    media.staticMethods[INSERT_IMAGE.Key()] =
        [](const JavaArgs& a) -> JavaValue {
        const std::filesystem::path source = Str(a, 1);
        std::error_code ec;
        if (!std::filesystem::is_regular_file(source, ec)) throw JavaError("java.io.FileNotFoundException: " + source.string());
        const std::filesystem::path folder = std::filesystem::path(DesktopDevice::DataFolder()) / "desktop_media";
        std::filesystem::create_directories(folder, ec);
        // Held over the copy, so the number, the file and the map entry belong together when calls
        // overlap. A failed copy still uses up its number.
        std::lock_guard<std::mutex> lock(S().mutex);
        const int n = S().nextMedia++;
        const std::filesystem::path copy = folder / (std::to_string(n) + ".jpg");
        // Numbers begin at 1 in every process while the folder stays on disk, so a file of an
        // earlier run may have to be replaced.
        std::filesystem::copy_file(source, copy, std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) throw JavaError("java.io.IOException: " + ec.message());
        const std::string uri = "content://media/external/images/media/" + std::to_string(n);
        S().media[uri] = copy;
        // The result is a string, as on Android; delete expects a Uri object, so the caller has to
        // parse it first.
        return uri;
    };
    JavaBridge::DefineClass(MEDIA_STORE_IMAGES, std::move(media));

    ClassDef resolver;
    // Answers the number of entries removed: 0 for a URI that was not inserted in this process or
    // is already deleted, otherwise 1. The map entry goes even if the file had already
    // disappeared.
    resolver.methods[DELETE.Key()] = [](const JavaObject&,
                                                                                          const JavaArgs& a) -> JavaValue {
        const std::string uri = StateOf<std::string>(a.at(0).AsObject());
        std::lock_guard<std::mutex> lock(S().mutex);
        auto it = S().media.find(uri);
        if (it == S().media.end()) return int32_t(0);
        std::error_code ec;
        std::filesystem::remove(it->second, ec);
        S().media.erase(it);
        return int32_t(1);
    };
    JavaBridge::DefineClass(CONTENT_RESOLVER, std::move(resolver));

    ClassDef pm;
    // This and the package info query are the two steps of AndroidShareData::IsInstallApp. A
    // package with a launcher entry gets an intent here; one marked "nolauncher" gets null here
    // but has package info; an absent one gets null here and an exception there.
    pm.methods[GET_LAUNCH_INTENT_FOR_PACKAGE.Key()] =
        [](const JavaObject&, const JavaArgs& a) -> JavaValue {
        const std::string name = Str(a, 0);
        if (DesktopDevice::InstalledApp(name) != DesktopDevice::App::eLauncher) return {};
        Intent i;
        i.action = "android.intent.action.MAIN";
        i.component = name;
        return NewObject(INTENT, i);
    };
    pm.methods[GET_PACKAGE_INFO.Key()] =
        [](const JavaObject&, const JavaArgs& a) -> JavaValue {
        const std::string name = Str(a, 0);
        if (DesktopDevice::InstalledApp(name) == DesktopDevice::App::eNotInstalled)
            throw JavaError("android.content.pm.PackageManager$NameNotFoundException: " + name);
        return NewObject(PACKAGE_INFO, name, name);
    };
    JavaBridge::DefineClass(PACKAGE_MANAGER, std::move(pm));
}

// Registers the app's own Java helper, backed by the JSON stores of DesktopDevice. Its objects
// carry no state, so separate instances see the same data.
void DefineHost2Android() {
    ClassDef host;
    host.constructors[NEW_DEFAULT.signature] = [](const JavaArgs&, std::string&) -> std::any { return {}; };
    host.methods[HOST_LOAD.Key()] =
        [](const JavaObject&, const JavaArgs& a) -> JavaValue {
        // value_or evaluates its argument in either case, so the default must be passed even when
        // the key exists; without it Str throws.
        return DesktopDevice::Load(Str(a, 0), Str(a, 1), Str(a, 2)).value_or(Str(a, 3));
    };
    host.methods[HOST_SAVE.Key()] =
        [](const JavaObject&, const JavaArgs& a) -> JavaValue {
        DesktopDevice::Save(Str(a, 0), Str(a, 1), Str(a, 2), Str(a, 3));
        return {};
    };
    host.methods[HOST_START_ACTIVITY.Key()] = [](const JavaObject&, const JavaArgs& a) -> JavaValue {
        // Builds by hand the text that Intent::ToText gives for a view action with data.
        StartActivity("Intent { act=android.intent.action.VIEW dat=" + Str(a, 0) + " }");
        return {};
    };
    // A desktop start has no launch URI and no launch intent: only the extras the host was
    // given (SetLaunchExtras) have a value, for both.
    auto extra = [](const JavaObject&, const JavaArgs& a) -> JavaValue {
        std::lock_guard<std::mutex> lock(S().mutex);
        auto it = S().launchExtras.find(Str(a, 0));
        if (it == S().launchExtras.end()) return {};
        return it->second;
    };
    host.methods[HOST_GET_QUERY_PARAMETER.Key()] = extra;
    host.methods[HOST_GET_STRING_EXTRA.Key()] = extra;
    JavaBridge::DefineClass(HOST2ANDROID, std::move(host));
}

}  // namespace

// Can be called again: the options are replaced and the recorded activities dropped, while media
// entries and launch extras stay. The options are set before the classes are registered, so the
// first call through a class already finds them.
void DesktopJava::Install(const Options& options) {
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        S().options = options;
        S().started.clear();
    }
    DefineContext();
    DefineServices();
    DefineIntents();
    DefineMediaAndPackages();
    DefineHost2Android();
}

// Replaces the whole set: extras given earlier and not repeated are gone.
void DesktopJava::SetLaunchExtras(std::map<std::string, std::string> extras) {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().launchExtras = std::move(extras);
}

// Takes the player class as the sign that Install has run, so options chosen by an earlier Install
// are not replaced with the defaults.
void DesktopJava::EnsureInstalled() {
    if (!JavaBridge::HasClass(JavaBridge::PLAYER_CLASS)) Install();
}

// Hands over the recorded texts in start order and leaves the list empty, so each start is
// reported once.
std::vector<std::string> DesktopJava::TakeStartedIntents() {
    std::lock_guard<std::mutex> lock(S().mutex);
    return std::exchange(S().started, {});
}

// URIs come in the text order of the map, not in order of insertion: number 10 sorts before number
// 2.
std::vector<std::string> DesktopJava::MediaStoreUris() {
    std::lock_guard<std::mutex> lock(S().mutex);
    std::vector<std::string> out;
    for (auto& [uri, path] : S().media) out.push_back(uri);
    return out;
}

}  // namespace kestrel
