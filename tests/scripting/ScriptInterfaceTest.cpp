// The script-facing interface, class by class: every class where the scripts look for it
// (Kestrel.*, SplinePath.*, T3rd.* or a global) and every member it must offer, with properties
// readable or writable as listed. Classes of features still being built are listed under their
// feature instead of failing; once a feature is in kBuilt, each of its members must be there and
// in place.
#include "LuaTestSupport.h"

#include <map>
#include <set>
#include <sstream>

#include "lua/ApiRegistry.h"

namespace kestrel::test {

namespace {

// One row of the table below: a class, where scripts find it and what it must offer. The member
// lists are plain strings that Words splits when the test runs.
struct Expected {
    const char* cls;
    // Must match an entry of kBuilt letter for letter to count as built. With any other spelling,
    // gaps in the class are printed but do not fail the test.
    const char* feature;      // the subsystem the class belongs to
    const char* module;       // "" for a global
    // Met by a plain function or by a method; the check does not tell them apart.
    const char* operations;   // blank-separated
    const char* properties;   // blank-separated, each "name:r" or "name:rw"
};

// The features whose classes are complete: their members must all be there.
// Add a feature here when its classes land.
const std::set<std::string> kBuilt = {
    "boot",           "launch parameters", "facades",       "event bus",      "reachability probes",
    "resource index", "bundle loading",    "panels",        "Lua host",       "script behaviours",
    "UI event bridge", "timers",           "script utilities", "digests and time", "byte buffer",
    "connection facades", "Pomelo",        "SDK bridge",    "web views",     "string encryption", "logging",
};

// Rows are checked in one direction: a listed member must exist, while a registered member that is
// not listed goes unreported. A class with two empty lists, such as Base, is tested for presence
// and placement alone. Adjacent string pieces are joined by the compiler, so a piece that is
// continued needs its trailing blank; without it the last word and the next first word would
// become one name.
const Expected kInterface[] = {
    // Script host and resources
    {"LuaManager", "Lua host", "Kestrel", "GetLuaState InitStart DoFile DoFileByPath CallFunction LuaGC Close", ""},
    {"LuaHelper", "Lua host", "Kestrel", "GetType GetEngineType GetComponent GetPanelManager GetResManager OnCallLuaFunc OnJsonCallFunc", ""},
    {"LuaBehaviour", "script behaviours", "Kestrel", "GetChunk OnLuaAnimCb OnLuaAnimCbEx", ""},
    {"AnimLuaCb", "script behaviours", "", "SetLb", "caller:rw"},
    {"LuaEventTrigger", "script behaviours", "", "SetLuaChunk SetLuaCbFunc TriggerInt TriggerString", ""},
    {"LuaUIEventListener", "UI event bridge", "",
     "SetDropDownValueChange SetSliderOnValueChanged SetToggleOnValueChanged SetInputFiledOnValueChanged SetOnValueChanged "
     "RemoveOnValueChanged SetOnClick GetOnClick SetOnDoubleClick SetOnClickPoint SetOnDown SetOnEnter SetOnExit SetOnUp "
     "SetOnSelect SetOnUpdateSelect SetOnDrag SetOnBeginDrag SetOnEndDrag SetOnDrop SetOnPress SetOnLongPress",
     ""},
    {"TimerManager", "timers", "Kestrel", "StartTimer StopTimer AddTimerEvent RemoveTimerEvent StopTimerEvent ResumeTimerEvent Run",
     "Interval:rw"},
    {"Util", "script utilities", "Kestrel",
     "Int Float Long Random Uid GetTime Child Peer md5 md5file MakeSureDir DeleteDir GetSize IsFileExist DeleteFile CopyFile "
     "MoveFile WriteAllBytes WriteAllText ClearChild ClearLuaMemory GetFileText CheckRuntimeFile CallMethod CheckEnvironment "
     "QuitApp StartGame QuitGame Restart ShowSwitchUI Gc NormalizeTrans DestroyChilds RotLocalZto GetPrefs SetPrefs PauseApp "
     "GetUrl GetDataPath GetDataRootPath GetDataPathByGameName UpdateRes CancelUpdateRes SetFacade AddAnimEvent "
     "GetPlatformType SetRawImageUV GetInputPos Vibrate IsBit BitLm BitRm DoFileByPath GetIMEI CopytoClipBoard ShowToast "
     "HttpUploadFile",
     "NetAvailable:r IsWifi:r"},
    {"ResourceManager", "bundle loading", "Kestrel", "Initialize LoadResource GetResInfo UnloadAssetBundle UnloadAllAb UnloadAb", ""},
    {"PanelManager", "panels", "Kestrel", "CreatePanel", ""},
    {"Base", "facades", "", "", ""},
    {"View", "facades", "", "", ""},
    {"Manager", "facades", "", "", ""},
    // Configuration, events and platform services
    {"AppConst", "boot", "Kestrel", "",
     "Version:rw CfgVersion:rw ForceLog:rw LOADLOCALRES:rw UpdateMode:rw LuaBundleMode:rw UpdateGameResAtExt:rw "
     "bDefaultGameLoad:rw bEnableOffnet:rw bAbAsyncLoad:rw WebUrl:rw WebUrl_key:rw ExternalPingUrl:rw PingWaitTime:rw "
     "extLuaSec:rw UserId:rw SocketPort:rw SocketAddress:rw PlatGameName:rw PlatGameNameSt:rw MinNetSpeed:rw LoadType:rw "
     "AssetDir:r AssetsIds:r AbAssetsIds:r PureResDir:r GameWorkName:r PlatWorkName:r GameExNm:r PlatExNm:r CodeVer:r "
     "FrameworkRoot:r VerDesc:r"},
    {"GlobalShare", "boot", "", "", "smallGameStartArg:rw ext1:rw needUpdateGame:rw"},
    {"MiscCTool", "launch parameters", "",
     "IsFormat SetSckLuaCb OnInitedSck OnConnectSck GetSckRevMode SetBackLoadingPriority CallComponent ParseLuachInfo "
     "GetStartParameter GetStringExtra Quit CsQuit QuitPlat SetCursor SetCursorStatus GetCursorVal SetOrientation GenBytes "
     "CopyToBytes CreateTexture Tex32Apply GetWebUrlSuffix AddVer IsDefualtCheckNetOnBoot GetPlatWebDirName InitPackResInfo "
     "GetPackResVal",
     "bFormat:rw"},
    {"EventManager", "event bus", "", "Send Clear _Register UnRegister", "Inst:r"},
    {"LogManager", "logging", "", "Log MustLog Enable", ""},
    {"PingTools", "reachability probes", "", "SetIPAdress", ""},
    {"ByteBuffer", "byte buffer", "Kestrel",
     "Close WriteByte WriteInt WriteShort WriteLong WriteFloat WriteFloat2 WriteDouble WriteString WriteAString WriteBytes "
     "WriteBuffer ReadByte ReadInt ReaduInt ReadShort ReadLong ReaduLong ReadFloat ReadDouble ReadString ReadAString "
     "ReadStrByCode ReadBytes ReadBytesBy ReadBuffer ToBytes Flush Pos",
     ""},
    {"NetFacade", "connection facades", "", "Connect Disconnect IsConnected SendData AddMsg OnClose", "bDestroy:rw Inst:r"},
    {"Net3rdFacade", "connection facades", "", "SwitchWay Connect Request Send IsConnected Close", "Inst:r"},
    {"PomeloFacade", "Pomelo", "", "Connect Disconnect On CancelOn Request RegEvent GetEvtName IsConnected", "Inst:r"},
    {"AndroidShareData", "SDK bridge", "", "GetString SetString StartActivity IsInstallApp", ""},
    {"WebViewHelper", "web views", "", "CreateWebView SetRect", "webview:rw"},
    {"WebViewCache", "web views", "", "LockCache UnLockCache",
     "EnableLog:rw type:rw fileNum:rw infoName:rw verFormat:rw webViewSpecObject:rw"},
    {"WebBrowserHelper", "web views", "",
     "Resize LoadHTML RegisterFunction EvalJS Stop Reload ForceReload Dispose SetProfilePath ClearCache WebBrowserHelper_Callback",
     "IsLoaded:r"},
    {"EncryptionTool", "string encryption", "", "EncryptString DecryptString", ""},
    {"Cryptography", "string encryption", "", "Encrypt Decrypt", ""},
    // Scene helpers
    {"AimManager", "sprite animation", "",
     "RegAnim GetAnimClip GetFrame SetFrame GetCurFrameTime SetCurFrameTime SetFps GetFrameNum IsPlaying IsLoop SetLoop Play "
     "Stop ClearUpdate UpdateAnim SetLuaCbFunc",
     "spriteCap:rw sampleGo:rw clips:rw bUseImgType:rw"},
    {"CPathSpline", "path splines", "SplinePath", "Restore GetPosAt GetSpeedAt GetAngleAt", "xDatas:rw yDatas:rw ptCount:rw"},
    {"AnimcurveListWrapper", "scene helpers", "", "GetCurve", "curves:rw"},
    {"BarVisulization", "spectrum bars", "", "SetAudio HSVtoRGB",
     "barsSprites:rw imgs:rw sampleType:rw sampleLen:rw heighMultiplyer:rw colorMultiplyer:rw s:rw v:rw MusicData:r"},
    {"DynLoadManager", "scene helpers", "", "", "Sprites:rw AnimClips:rw AnimCtls:rw"},
    {"HyperlinkText", "hyperlink text", "T3rd", "SetVerticesDirty OnPointerClick",
     "HrefRegex:rw bShowUnline:rw bAutoJump:rw onHrefClick:rw GetHyperlinkInfo:r"},
};

// Splits at any run of blanks. An empty string gives an empty list, so the loops over it do
// nothing.
std::vector<std::string> Words(const char* s) {
    std::istringstream in(s);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

class ScriptInterfaceTest : public LuaFixture {
protected:
    // The type of the value at a dotted path of the VM ("nil" when absent).
    std::string TypeAt(const std::string& path) { return Eval("type(" + path + ")"); }
};

}  // namespace

// Compares each row of kInterface with two sources: the registry, which tells a member's kind and
// access, and the fixture's live VM, which tells where the class table really sits. Gaps go
// through missing(), which sorts them by whether the feature is built; wrong placement and wrong
// access are faults in either case. Everything is collected first and reported at the end, so one
// run shows the whole list.
TEST_F(ScriptInterfaceTest, EveryClassAndMemberIsInPlace) {
    lua::ApiRegistry api;
    {
        // A second VM is needed because the fixture's own had its bindings registered in SetUp,
        // before any recording was active. This one lives just for the block; the registry
        // outlives it and is read below.
        lua::LuaState vm;
        // Declared after the VM, so the recording ends before that VM is destroyed, and it must be
        // in place before the bindings are registered.
        lua::ApiRegistry::Recording recording(api);
        lua::RegisterAllBindings(vm.L());
    }
    std::vector<std::string> faults;
    // An ordered map, so the printed report lists the features alphabetically and keeps the same
    // order from run to run.
    std::map<std::string, std::vector<std::string>> toCome;  // feature -> members still missing
    for (const Expected& e : kInterface) {
        const bool bBuilt = kBuilt.count(e.feature) > 0;
        // Captures the current row and its built flag by reference, so it is made anew for each
        // row. The same gap becomes a failure for a built feature and a line of the printed report
        // for another.
        auto missing = [&](const std::string& what) {
            if (bBuilt) faults.push_back(std::string(e.cls) + " (" + e.feature + "): " + what);
            else toCome[e.feature].push_back(what);
        };
        const std::string module = e.module;
        // For example "Kestrel.TimerManager" for a class in a module, or plain "EventManager" for
        // a global.
        const std::string path = module.empty() ? e.cls : module + "." + e.cls;
        // Looked up by name alone, without the module. A class registered in the wrong module is
        // therefore still found, and is reported as misplaced and not as missing.
        const lua::ApiClass* c = nullptr;
        for (auto& k : api.Classes())
            if (k.name == e.cls) c = &k;
        // An absent class makes a single entry that names all its members, such as
        // "SplinePath.CPathSpline (class: Restore GetPosAt GetSpeedAt GetAngleAt xDatas yDatas
        // ptCount)". The row ends there, since the checks below read the class.
        if (!c) {
            std::string all = path + " (class:";
            for (const auto& op : Words(e.operations)) all += " " + op;
            for (const auto& p : Words(e.properties)) all += " " + p.substr(0, p.find(':'));
            missing(all + ")");
            continue;
        }
        // Placement: under its module table, or a global, and nowhere else.
        if (c->module != module || TypeAt(path) != "table")
            faults.push_back(std::string(e.cls) + ": expected at " + path + ", registered at " + c->ScriptPath());
        // rawget passes over any metatable on _G, so the answer depends on what is really stored
        // there. As with the placement check above, a fault counts even when the feature is not
        // yet built.
        if (!module.empty() && TypeAt(std::string("rawget(_G, '") + e.cls + "')") != "nil")
            faults.push_back(std::string(e.cls) + ": also a global, expected only at " + path);
        for (const auto& op : Words(e.operations)) {
            const lua::ApiMember* m = c->Find(op);
            // A name of the wrong kind counts as missing: a property called "Close" would not
            // satisfy the operation "Close".
            if (!m || (m->kind != lua::ApiMember::Kind::eFunction && m->kind != lua::ApiMember::Kind::eMethod))
                missing(path + "." + op);
        }
        for (const auto& spec : Words(e.properties)) {
            // "Interval:rw" splits into the name "Interval" and the access "rw".
            const std::string name = spec.substr(0, spec.find(':'));
            // Anything other than "rw" after the colon is taken as read-only.
            const bool bWritable = spec.substr(spec.find(':') + 1) == "rw";
            const lua::ApiMember* m = c->Find(name);
            // Instance and static properties are both accepted, so a row need not say which one it
            // means.
            if (!m || (m->kind != lua::ApiMember::Kind::eProperty && m->kind != lua::ApiMember::Kind::eStaticProperty)) {
                missing(path + "." + name + " (property)");
            } else if (m->bWritable != bWritable) {
                // Access is compared both ways: a property that is writable but listed as "r"
                // fails just like one that cannot be written but is listed as "rw".
                faults.push_back(path + "." + name + ": expected " + (bWritable ? "readable and writable" : "read-only"));
            }
        }
    }
    // Timer entries are made by native code only.
    if (api.Find("TimerInfo") || TypeAt("TimerInfo") != "nil" || TypeAt("Kestrel.TimerInfo") != "nil")
        faults.push_back("TimerInfo must not be reachable from the scripts");
    // The globals the host provides.
    for (const char* g : {"WaitForSeconds", "WaitForFixedUpdate", "WaitForEndOfFrame", "Yield", "StopCoroutine"})
        if (TypeAt(g) != "function") faults.push_back(std::string("global function ") + g + " missing");

    std::ostringstream report;
    for (auto& [feature, members] : toCome) {
        // The number counts entries, so a class that is wholly absent adds 1 however many members
        // it lists.
        report << "  " << feature << " (" << members.size() << "):";
        for (auto& m : members) report << " " << m;
        report << "\n";
    }
    // Printed for information; members still to come do not fail the test.
    if (!toCome.empty()) std::cout << "members still to come, by feature:\n" << report.str();
    std::ostringstream f;
    for (auto& x : faults) f << "  " << x << "\n";
    // The only assertion of the test, made once after all rows so that every fault appears in its
    // message.
    EXPECT_TRUE(faults.empty()) << "missing or misplaced:\n" << f.str();
}

}  // namespace kestrel::test
