// The script-facing interface, class by class: every class where the scripts look for it
// (Kestrel.*, SplinePath.*, T3rd.* or a global) and every member it must offer, with properties
// readable or writable as listed. Classes of features still being built are listed with their
// feature's section instead of failing; once a section is in kBuilt, each of its members must
// be there and in place.
#include "LuaTestSupport.h"

#include <map>
#include <set>
#include <sstream>

#include "lua/ApiRegistry.h"

namespace kestrel::test {

namespace {

struct Expected {
    const char* cls;
    const char* part;
    const char* module;       // "" for a global
    const char* operations;   // blank-separated
    const char* properties;   // blank-separated, each "name:r" or "name:rw"
};

// The sections whose classes are complete: their members must all be there.
// Add a section here when its classes land.
const std::set<std::string> kBuilt = {"1.1", "1.3", "2.1", "2.3", "3.5", "4.1", "4.2", "4.4", "5.1", "5.2", "5.3",
                                      "5.4", "5.5", "5.7", "6.1", "6.5", "6.6", "7.1", "7.3", "8.3"};

const Expected kInterface[] = {
    // Script host and resources
    {"LuaManager", "5.1", "Kestrel", "GetLuaState InitStart DoFile DoFileByPath CallFunction LuaGC Close", ""},
    {"LuaHelper", "5.1", "Kestrel", "GetType GetEngineType GetComponent GetPanelManager GetResManager OnCallLuaFunc OnJsonCallFunc", ""},
    {"LuaBehaviour", "5.2", "Kestrel", "GetChunk OnLuaAnimCb OnLuaAnimCbEx", ""},
    {"AnimLuaCb", "5.2", "", "SetLb", "caller:rw"},
    {"LuaEventTrigger", "5.2", "", "SetLuaChunk SetLuaCbFunc TriggerInt TriggerString", ""},
    {"LuaUIEventListener", "5.3", "",
     "SetDropDownValueChange SetSliderOnValueChanged SetToggleOnValueChanged SetInputFiledOnValueChanged SetOnValueChanged "
     "RemoveOnValueChanged SetOnClick GetOnClick SetOnDoubleClick SetOnClickPoint SetOnDown SetOnEnter SetOnExit SetOnUp "
     "SetOnSelect SetOnUpdateSelect SetOnDrag SetOnBeginDrag SetOnEndDrag SetOnDrop SetOnPress SetOnLongPress",
     ""},
    {"TimerManager", "5.4", "Kestrel", "StartTimer StopTimer AddTimerEvent RemoveTimerEvent StopTimerEvent ResumeTimerEvent Run",
     "Interval:rw"},
    {"Util", "5.5", "Kestrel",
     "Int Float Long Random Uid GetTime Child Peer md5 md5file MakeSureDir DeleteDir GetSize IsFileExist DeleteFile CopyFile "
     "MoveFile WriteAllBytes WriteAllText ClearChild ClearLuaMemory GetFileText CheckRuntimeFile CallMethod CheckEnvironment "
     "QuitApp StartGame QuitGame Restart ShowSwitchUI Gc NormalizeTrans DestroyChilds RotLocalZto GetPrefs SetPrefs PauseApp "
     "GetUrl GetDataPath GetDataRootPath GetDataPathByGameName UpdateRes CancelUpdateRes SetFacade AddAnimEvent "
     "GetPlatformType SetRawImageUV GetInputPos Vibrate IsBit BitLm BitRm DoFileByPath GetIMEI CopytoClipBoard ShowToast "
     "HttpUploadFile",
     "NetAvailable:r IsWifi:r"},
    {"ResourceManager", "4.2", "Kestrel", "Initialize LoadResource GetResInfo UnloadAssetBundle UnloadAllAb UnloadAb", ""},
    {"PanelManager", "4.4", "Kestrel", "CreatePanel", ""},
    {"Base", "2.1", "", "", ""},
    {"View", "2.1", "", "", ""},
    {"Manager", "2.1", "", "", ""},
    // Configuration, events and platform services
    {"AppConst", "1.1", "Kestrel", "",
     "Version:rw CfgVersion:rw ForceLog:rw LOADLOCALRES:rw UpdateMode:rw LuaBundleMode:rw UpdateGameResAtExt:rw "
     "bDefaultGameLoad:rw bEnableOffnet:rw bAbAsyncLoad:rw WebUrl:rw WebUrl_key:rw ExternalPingUrl:rw PingWaitTime:rw "
     "extLuaSec:rw UserId:rw SocketPort:rw SocketAddress:rw PlatGameName:rw PlatGameNameSt:rw MinNetSpeed:rw LoadType:rw "
     "AssetDir:r AssetsIds:r AbAssetsIds:r PureResDir:r GameWorkName:r PlatWorkName:r GameExNm:r PlatExNm:r CodeVer:r "
     "FrameworkRoot:r VerDesc:r"},
    {"GlobalShare", "1.1", "", "", "smallGameStartArg:rw ext1:rw needUpdateGame:rw"},
    {"MiscCTool", "1.3", "",
     "IsFormat SetSckLuaCb OnInitedSck OnConnectSck GetSckRevMode SetBackLoadingPriority CallComponent ParseLuachInfo "
     "GetStartParameter GetStringExtra Quit CsQuit QuitPlat SetCursor SetCursorStatus GetCursorVal SetOrientation GenBytes "
     "CopyToBytes CreateTexture Tex32Apply GetWebUrlSuffix AddVer IsDefualtCheckNetOnBoot GetPlatWebDirName InitPackResInfo "
     "GetPackResVal",
     "bFormat:rw"},
    {"EventManager", "2.3", "", "Send Clear _Register UnRegister", "Inst:r"},
    {"LogManager", "8.3", "", "Log MustLog Enable", ""},
    {"PingTools", "3.5", "", "SetIPAdress", ""},
    {"ByteBuffer", "6.1", "Kestrel",
     "Close WriteByte WriteInt WriteShort WriteLong WriteFloat WriteFloat2 WriteDouble WriteString WriteAString WriteBytes "
     "WriteBuffer ReadByte ReadInt ReaduInt ReadShort ReadLong ReaduLong ReadFloat ReadDouble ReadString ReadAString "
     "ReadStrByCode ReadBytes ReadBytesBy ReadBuffer ToBytes Flush Pos",
     ""},
    {"NetFacade", "6.5", "", "Connect Disconnect IsConnected SendData AddMsg OnClose", "bDestroy:rw Inst:r"},
    {"Net3rdFacade", "6.5", "", "SwitchWay Connect Request Send IsConnected Close", "Inst:r"},
    {"PomeloFacade", "6.6", "", "Connect Disconnect On CancelOn Request RegEvent GetEvtName IsConnected", "Inst:r"},
    {"AndroidShareData", "7.1", "", "GetString SetString StartActivity IsInstallApp", ""},
    {"WebViewHelper", "7.2", "", "CreateWebView SetRect", "webview:rw"},
    {"WebViewCache", "7.2", "", "LockCache UnLockCache",
     "EnableLog:rw type:rw fileNum:rw infoName:rw verFormat:rw webViewSpecObject:rw"},
    {"WebBrowserHelper", "7.2", "",
     "Resize LoadHTML RegisterFunction EvalJS Stop Reload ForceReload Dispose SetProfilePath ClearCache WebBrowserHelper_Callback",
     "IsLoaded:r"},
    {"EncryptionTool", "7.3", "", "EncryptString DecryptString", ""},
    {"Cryptography", "7.3", "", "Encrypt Decrypt", ""},
    // Scene helpers
    {"AimManager", "9.2", "",
     "RegAnim GetAnimClip GetFrame SetFrame GetCurFrameTime SetCurFrameTime SetFps GetFrameNum IsPlaying IsLoop SetLoop Play "
     "Stop ClearUpdate UpdateAnim SetLuaCbFunc",
     "spriteCap:rw sampleGo:rw clips:rw bUseImgType:rw"},
    {"CPathSpline", "9.1", "SplinePath", "Restore GetPosAt GetSpeedAt GetAngleAt", "xDatas:rw yDatas:rw ptCount:rw"},
    {"AnimcurveListWrapper", "- (scene helpers)", "", "GetCurve", "curves:rw"},
    {"BarVisulization", "9.4", "", "SetAudio HSVtoRGB",
     "barsSprites:rw imgs:rw sampleType:rw sampleLen:rw heighMultiplyer:rw colorMultiplyer:rw s:rw v:rw MusicData:r"},
    {"DynLoadManager", "- (scene helpers)", "", "", "Sprites:rw AnimClips:rw AnimCtls:rw"},
    {"HyperlinkText", "- (hyperlink text)", "T3rd", "SetVerticesDirty OnPointerClick",
     "HrefRegex:rw bShowUnline:rw bAutoJump:rw onHrefClick:rw GetHyperlinkInfo:r"},
};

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

TEST_F(ScriptInterfaceTest, EveryClassAndMemberIsInPlace) {
    lua::ApiRegistry api;
    {
        lua::LuaState vm;
        lua::ApiRegistry::Recording recording(api);
        lua::RegisterAllBindings(vm.L());
    }
    std::vector<std::string> faults;
    std::map<std::string, std::vector<std::string>> toCome;  // section -> members still missing
    for (const Expected& e : kInterface) {
        const bool bBuilt = kBuilt.count(e.part) > 0;
        auto missing = [&](const std::string& what) {
            if (bBuilt) faults.push_back(std::string(e.cls) + " (" + e.part + "): " + what);
            else toCome[e.part].push_back(what);
        };
        const std::string module = e.module;
        const std::string path = module.empty() ? e.cls : module + "." + e.cls;
        const lua::ApiClass* c = nullptr;
        for (auto& k : api.Classes())
            if (k.name == e.cls) c = &k;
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
        if (!module.empty() && TypeAt(std::string("rawget(_G, '") + e.cls + "')") != "nil")
            faults.push_back(std::string(e.cls) + ": also a global, expected only at " + path);
        for (const auto& op : Words(e.operations)) {
            const lua::ApiMember* m = c->Find(op);
            if (!m || (m->kind != lua::ApiMember::Kind::eFunction && m->kind != lua::ApiMember::Kind::eMethod))
                missing(path + "." + op);
        }
        for (const auto& spec : Words(e.properties)) {
            const std::string name = spec.substr(0, spec.find(':'));
            const bool bWritable = spec.substr(spec.find(':') + 1) == "rw";
            const lua::ApiMember* m = c->Find(name);
            if (!m || (m->kind != lua::ApiMember::Kind::eProperty && m->kind != lua::ApiMember::Kind::eStaticProperty)) {
                missing(path + "." + name + " (property)");
            } else if (m->bWritable != bWritable) {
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
    for (auto& [part, members] : toCome) {
        report << "  section " << part << " (" << members.size() << "):";
        for (auto& m : members) report << " " << m;
        report << "\n";
    }
    if (!toCome.empty()) std::cout << "members still to come, by section:\n" << report.str();
    std::ostringstream f;
    for (auto& x : faults) f << "  " << x << "\n";
    EXPECT_TRUE(faults.empty()) << "missing or misplaced:\n" << f.str();
}

}  // namespace kestrel::test
