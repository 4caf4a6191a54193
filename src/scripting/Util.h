#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Vector3.h"

namespace engine {
class SceneObject;
class RawImage;
class AnimationClip;
}

namespace kestrel {

// The scripts' static utility library. The digests, the time and the network state keep no
// state and may be called from any thread; the rest belongs to the main thread. Failures of
// the file operations raise ShellError with the system's reason.
class Util {
public:
    // MD5 of the text's bytes (UTF-8) as 32 lower-case hexadecimal digits.
    static std::string md5(std::string_view source);
    // MD5 of a file's bytes, the form the file lists store. The file is opened for reading and
    // writing; any failure throws ShellError "md5file() fail, error:" followed by the cause.
    static std::string md5file(const std::string& file);
    // Milliseconds since 1970-01-01 00:00 UTC, with fractions.
    static double GetTime();
    // True unless the platform reports the network as not reachable.
    static bool NetAvailable();
    // True when the platform reports reachability through a local area network (Wi-Fi).
    static bool IsWifi();

    // The text stored under key in the persistent preferences, or defualtVal when none is.
    static std::string GetPrefs(const std::string& key, const std::string& defualtVal);
    // Stores val under key in the persistent preferences.
    static void SetPrefs(const std::string& key, const std::string& val);
    // Quits the application (exit code 0) at the end of the frame.
    static void QuitApp();

    // --- Conversions and random values ---
    // To a 32-bit / 64-bit integer: numbers round to the nearest integer (ties to even), texts
    // must hold an integer ("  -12 "), booleans are 1 and 0; anything else, or a value out of
    // range, raises ShellError.
    static int32_t Int(double o);
    static int32_t Int(const std::string& o);
    static int64_t Long(double o);
    static int64_t Long(const std::string& o);
    // To a 32-bit float, then rounded to 2 decimals (ties to even); numeric texts are parsed.
    // The result is the nearest double to the rounded decimal, so Float(3.14159) == 3.14.
    static double Float(double o);
    static double Float(const std::string& o);
    // [min, max) for integers (min when max <= min); [min, max] for floats.
    static int Random(int min, int max);
    static float Random(float min, float max);
    // Everything after the last "_" ("room_12_345" -> "345"); the text itself without one.
    static std::string Uid(const std::string& uid);

    // --- Files and folders ---
    static void MakeSureDir(const std::string& dir);
    // Deletes the folder with its contents; false when there was none.
    static bool DeleteDir(const std::string& dir);
    // A file's size; a folder's total over all files below it; 0 when the path is neither.
    static int64_t GetSize(const std::string& path);
    static bool IsFileExist(const std::string& file);
    // No error when it is missing.
    static void DeleteFile(const std::string& file);
    // Fails when dstFile exists.
    static void CopyFile(const std::string& srcFile, const std::string& dstFile);
    // Move or rename; fails when dstFile exists.
    static void MoveFile(const std::string& srcFile, const std::string& dstFile);
    // Create or replace, written whole to a temporary file first: a failure leaves the old
    // file as it was. Texts are written as given (UTF-8, no byte-order mark).
    static void WriteAllBytes(const std::string& file, const std::string& bytes);
    static void WriteAllText(const std::string& file, const std::string& content);
    // The whole file as UTF-8 text: a UTF-8 byte-order mark is dropped, UTF-16 and UTF-32
    // (marked by theirs) are converted.
    static std::string GetFileText(const std::string& path);

    // --- Scene tree ---
    // The object at a relative path below go / below go's parent, or nullptr.
    static engine::SceneObject* Child(engine::SceneObject* go, const std::string& subnode);
    static engine::SceneObject* Peer(engine::SceneObject* go, const std::string& subnode);
    // Destroys every child (last to first) at the end of the frame.
    static void ClearChild(engine::SceneObject* trans);
    // The same, and detaches the children at once.
    static void DestroyChilds(engine::SceneObject* trans);
    // Local scale 1, rotation 0, position 0.
    static void NormalizeTrans(engine::SceneObject* trans);
    static void RotLocalZto(engine::SceneObject* trans, float angleZ);
    static void SetRawImageUV(engine::RawImage* img, float offsetX, float offsetY);
    // An event at `time` seconds of the clip calling the method cbName with param.
    static void AddAnimEvent(const std::shared_ptr<engine::AnimationClip>& clip, const std::string& cbName,
                             const std::string& param, float time);
    // The pointer's position on the screen (pixels, origin bottom left).
    static engine::Vector3 GetInputPos();

    // --- Device and platform ---
    static void Vibrate();
    // The native SDK bridge's answers; without a bridge "" / false, with a warning.
    static std::string GetIMEI();
    static bool CopytoClipBoard(const std::string& input);
    static bool ShowToast(const std::string& msg);
    static int GetPlatformType() { return 1; }
    static bool CheckEnvironment() { return true; }
    static void PauseApp() {}
    // 0 outside the editor; in the editor -1 without the packaged resource folder's
    // "files.txt", -2 without the generated bindings folder, else 0.
    static int CheckRuntimeFile();
    // 0: engine assets (freed with their last user here: nothing to do); 1 and 2: hand free
    // heap memory back to the system; other values: nothing.
    static void Gc(int opType, int gen);

    // --- Facades (appType: 0 hall, 1 game; other numbers raise ShellError) ---
    static void ClearLuaMemory(int appType);
    static void DoFileByPath(int appType, const std::string& luaPath);
    static std::string GetUrl(int appType);
    static std::string GetDataPath(int appType);
    static std::string GetDataRootPath();
    static std::string GetDataPathByGameName(const std::string& gameName);

    // --- Bits of 32-bit signed integers (shift counts modulo 32) ---
    static bool IsBit(int32_t val, int32_t pos);
    static int32_t BitLm(int32_t val, int32_t n);
    static int32_t BitRm(int32_t val, int32_t n);

    // --- Upload ---
    // Posts the file as a multipart form (the file as "file", named after the path's last
    // part with ".txt" turned into ".png", then the text field "extParam") and returns the
    // reply's body; "bad" on any failure (logged). Blocks the calling thread for at most
    // DeploymentSettings::uploadTimeoutSeconds.
    static std::string HttpUploadFile(const std::string& url, const std::string& path, const std::string& extParam);
    // The request body of an upload, byte for byte.
    static std::string UploadBody(const std::string& boundary, const std::string& fileName, const std::string& fileBytes,
                                  const std::string& extParam);
    // The boundary of an upload made now: the local time's tick count (100 ns since
    // 0001-01-01) in upper-case hexadecimal.
    static std::string UploadBoundary();

    // --- Switching between the hall and a game (main thread) ---
    // appType arguments are FaceType numbers (0 hall, 1 game); other numbers do nothing.
    //
    // Starts the game facade beside the hall under gameName ("" keeps its current name). A
    // name that could leave the data root or change the game's URL is refused with an error log.
    static void StartGame(const std::string& gameName);
    // Clears the game facade: its root object, managers and script machine go.
    static void QuitGame();
    // Clears the hall facade, empties the event bus and rebuilds the boot object "GameManager"
    // with a new AppStart, which boots the hall again. A running game is left as it is.
    static void Restart();
    // The hall's switch screen (its game manager's ShowSwitchUI), when the hall has one.
    static void ShowSwitchUI();
    // Replaces the UpdateResWorker on the hall's game-manager object with a new one updating
    // gameName, which reports on UpdateRes (26). A refused name sends nothing.
    static void UpdateRes(const std::string& gameName);
    // Removes the hall's UpdateResWorker, if any; it sends nothing more.
    static void CancelUpdateRes();
    // Ties go to the facade of appType (an AppFacadeWrapper on go, attached when missing).
    static void SetFacade(engine::SceneObject* go, int appType);

    // Lower-case hexadecimal digits of bytes, two per byte.
    static std::string ToHex(const unsigned char* bytes, size_t size);
};

}  // namespace kestrel
