#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

// One parameter set of the position-dependent XOR scramble (ResUtil): a key table of at least
// two bytes and four positive factors. In JSON: {"key": "<hex digits>", "factors": [f1, f2, f3, f4]}.
struct ScrambleSet {
    std::string key;  // raw bytes
    int factor1 = 1, factor2 = 1, factor3 = 1, factor4 = 1;

    bool IsValid() const { return key.size() >= 2 && factor1 > 0 && factor2 > 0 && factor3 > 0 && factor4 > 0; }
    // Parses the hex form of a key table; false on odd length or a non-hex digit.
    static bool KeyFromHex(std::string_view hex, std::string& out);
};

// Deployment constants in one record: the compiled-in values are only defaults, and a package
// may override any of them with its built-in resource "deployment" (a JSON object whose keys
// are the field names below). Nothing logs these values.
//
// Each subsystem adds its own fields here, with its default and a line saying who reads it.
struct DeploymentSettings {
    // Loads the overrides from the current engine's package (missing resource: defaults).
    // Called once by the boot component; tests may call it again after changing the package.
    static void LoadFromPackage();
    static DeploymentSettings& Get();
    // Back to the compiled-in defaults (tests).
    static void Reset();
    // Applies the keys of a JSON object text; unknown keys are ignored, bad values logged (and
    // added to problems when given) and their settings keep their values. False when the text
    // is not a JSON object.
    bool ApplyJson(const std::string& jsonText, std::vector<std::string>* problems = nullptr);

    // Bundle scrambling (resources/ResUtil, kestrel-pack). "bundleInitialScramble": the set
    // ResUtil starts with (51-byte table); "bundleScramble": the set the boot routine installs
    // before the platform facade starts (67-byte table); bundles on disk are scrambled with it.
    ScrambleSet bundleInitialScramble = DefaultBundleInitialScramble();
    ScrambleSet bundleScramble = DefaultBundleScramble();
    // "scriptScramble": script files run by full path when AppConst.extLuaSec is set
    // (ResUtil::_simpleEnc; 40-byte table).
    ScrambleSet scriptScramble = DefaultScriptScramble();
    // "keyFilePcScramble" / "keyFileIosScramble": the key file "gamekey.txt" and the iOS key
    // (read by KeyFlieStart, written by kestrel-pack keyfile; 20- and 30-byte tables).
    ScrambleSet keyFilePcScramble = DefaultKeyFilePcScramble();
    ScrambleSet keyFileIosScramble = DefaultKeyFileIosScramble();
    // "keyFileIosUrl": where the "ios" build of KeyFlieStart downloads "ios_game.key" (a cloud
    // object-storage address); none by default, so such a build holds its boot object until a
    // deployment names one.
    std::string keyFileIosUrl;

    // "buglyAppIdAndroid": the crash-reporting service's application id of the Android build
    // (AndroidSdkMb::BuglyAppIDForAndroid); crash reporting itself is not set up by the shell.
    std::string buglyAppIdAndroid;

    // "internetProbeUrl": an always-on web address of the operator's; when no update server
    // answers, its answer tells "no internet" from "server down" (update/NetPing). None by
    // default: then nothing is probed and the device's network state decides.
    std::string internetProbeUrl;

    // "svrUrlKey" (8 hex digits): the 4-byte XOR key of the stored server list
    // "svrurl_app.txt" (ConfigUpdate::SimpleEnc). Files written with one key read back only
    // with the same key.
    std::string svrUrlKey = std::string("\x5B\x3E\x91\xC7", 4);

    // "cryptographyKey" / "cryptographyIv" (16 hex digits each): the DES key and initialisation
    // vector of Cryptography (platform/), which enciphers the values AndroidShareData stores.
    // Stored values read back only with the key and vector they were written with.
    std::string cryptographyKey = std::string("\x26\xA7\xFA\x91\xEB\x10\x59\x62", 8);
    std::string cryptographyIv = std::string("\xD9\xD7\x2B\x58\x73\x78\xA2\xF8", 8);
    // "publicKeys" (a list of Base64 texts of 32-byte Ed25519 keys) and the older single
    // "publicKey": when either is present, every file list and route configuration must carry
    // a signature by one of these keys, for its role, app and a version that never goes back
    // ("<list>.sig", update/ListSignatureCheck). A key that does not parse marks the
    // installation as damaged and refuses every list. Absent: lists are taken unsigned.
    bool bSignedLists = false;
    std::vector<std::string> publicKeys;  // the texts as given, "publicKey" first
    // Why the package's deployment resource, present, could not be read ("" when it could or
    // is absent); such a package counts as damaged and refuses every list.
    std::string unreadable;
    // "listVersionFloor": the lowest version of a signed list this package accepts while its
    // data folder has not stored a higher one (a fresh install, a cleared data folder).
    uint64_t listVersionFloor = 0;
    // "clockSkewSeconds": how long after its expiry a signed list is still used, for clocks
    // that run behind.
    int64_t clockSkewSeconds = 300;
    // "maxListBytes": the largest file list or route configuration the shell reads; a larger
    // one is refused while it arrives.
    uint64_t maxListBytes = 8u << 20;
    // "caBundle": the name of a package resource (e.g. "ca" for Resources/ca.pem) holding PEM
    // certificates of a private certificate authority, trusted for HTTPS beside the system's.
    std::string caBundle;
    // "uploadTimeoutSeconds": how long Util.HttpUploadFile (scripting/), which blocks the main
    // thread, waits for the whole exchange before it gives up with "bad".
    double uploadTimeoutSeconds = 100;

    // "fastUpdate": the fast update pass (update/): downloads run side by side on the download
    // thread, current files are taken from the digest cache instead of being hashed again, and
    // what must be hashed is hashed on worker threads. Off by default: the pass then downloads
    // one file at a time and hashes one file per frame.
    bool fastUpdate = false;
    // "downloadConcurrency": how many transfers the fast update runs at once (1-64).
    int downloadConcurrency = 8;

    // "sendByteMap" / "recvByteMap" (512 hex digits each, always given as a pair): the byte maps
    // of the game-server packet cipher (net/EncryptData); send[plain] = encoded, recv the
    // inverse. They must equal the servers' pair. A pair that is not a permutation and its
    // inverse is refused with an error naming the first wrong index; the defaults stay.
    using ByteMap = std::array<uint8_t, 256>;
    ByteMap sendByteMap = DefaultSendByteMap();
    ByteMap recvByteMap = DefaultRecvByteMap();
    static ByteMap DefaultSendByteMap();
    static ByteMap DefaultRecvByteMap();
    // "" when send is a permutation of 0-255 and recv its inverse; otherwise what is wrong,
    // naming the first wrong index.
    static std::string CheckByteMapPair(const ByteMap& send, const ByteMap& recv);

    static ScrambleSet DefaultBundleInitialScramble();
    static ScrambleSet DefaultBundleScramble();
    static ScrambleSet DefaultScriptScramble();
    static ScrambleSet DefaultKeyFilePcScramble();
    static ScrambleSet DefaultKeyFileIosScramble();
};

}  // namespace kestrel
