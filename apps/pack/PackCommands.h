#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The building blocks of kestrel-pack's subcommands. Every function throws PackError with a
// message for the user on bad input; nothing is written under a final name until it is whole.
#include "update/SignatureEnvelope.h"

namespace kestrel::pack {

using kestrel::ListClaims;
namespace fs = std::filesystem;

struct PackError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Output --------------------------------------------------------------------------------------

// Writes through a partial file renamed into place; creates missing parent folders.
void WriteOutput(const fs::path& path, std::string_view bytes);
std::string ReadInput(const fs::path& path);
// Copies a file through a partial file renamed into place, without holding it in memory.
void CopyOutput(const fs::path& from, const fs::path& to);
// A relative path from a description file or a source tree, confined below its folder.
fs::path ConfinedPath(const fs::path& base, std::string_view relative, std::string_view what);
// Loads deployment overrides (a JSON object with the keys of DeploymentSettings).
void LoadDeployment(const fs::path& file);
// Scrambles bundle bytes with the deployment's bundle set (the involution the shell undoes).
void ScrambleBundle(std::string& bytes);

// Builders ------------------------------------------------------------------------------------

// The files directly in a folder ("bundle.json" excepted), in name order: *.png -> sprite named
// by the file's stem, *.prefab -> prefab named by the stem, anything else -> text asset named
// by the file name.
std::string BuildBundleFromFolder(const fs::path& dir, size_t* assetCount = nullptr);
// A description file: {"assets": [{"file": "ui/a.png", "kind": "sprite", "name": "a"}, ...]},
// files relative to the description's folder; "kind" text|prefab|sprite and "name" optional
// (the folder rules apply).
std::string BuildBundleFromDescription(const fs::path& file, size_t* assetCount = nullptr);
// Every *.lua below dir as the text asset LuaLoader reads ("BaseLogic/Main.lua" ->
// "BaseLogic_Main.lua.bytes"). skipped: files that are not scripts.
std::string BuildLuaBundle(const fs::path& dir, size_t* assetCount = nullptr, std::vector<std::string>* skipped = nullptr);
// The manifest bundle: bundles in order, direct dependencies by bundle path.
std::string BuildManifestBundle(const std::vector<std::string>& bundles,
                                const std::map<std::string, std::vector<std::string>>& dependencies);
// All bundle paths below dir ending with ext ("/" separated, in path order), the manifest
// bundle "StreamingAssets" + ext excepted. Paths must be lower case.
std::vector<std::string> FindBundles(const fs::path& dir, std::string_view ext);
// "files.txt" of a folder: path|md5|size per file, "files.txt" and "md5.txt" excepted.
std::string BuildFileList(const fs::path& dir, size_t* fileCount = nullptr);
// The package's first-run list of a folder (the package's assets/ or Raw/): one path per line,
// relative, "/"-separated, in path order, "files.txt" itself excepted.
std::string BuildAssetsList(const fs::path& dir, size_t* fileCount = nullptr);
// A remote route configuration.
std::string BuildRouteConfig(const std::vector<std::string>& servers, const std::string& ver, bool bLog,
                             const std::string& platname);
// "gamekey.txt": the address scrambled with the key-file set (pc or ios).
std::string BuildKeyFile(const std::string& address, bool bIos);

// Bundle contents by bundle path (unscrambled), for checking an index against them.
using BundleSet = std::map<std::string, std::string>;
// Checks a bundle index source (the "AbAssetsId.txt" format) and returns it with LF line ends:
// four fields per line, unique 32-bit identifiers, type names that resolve and, when bundles
// are given, a bundle and an asset of that type for every line.
std::string CheckIndex(std::string_view source, std::string_view ext, const BundleSet* bundles);

// Publish --------------------------------------------------------------------------------------

struct PublishOptions {
    fs::path source;
    fs::path output;
    std::string app;       // application folder on the server ("" -> publish.json)
    std::string platform;  // route configuration name app/<platform>.txt ("" -> app lower-cased)
    std::string ext;       // bundle extension ("" -> publish.json, else "_plat.abpack")
    int scramble = -1;     // -1: publish.json (default off)
    std::vector<std::string> servers;
    std::string ver;
    bool bLog = false;
    bool bForce = false;
    std::vector<std::string> secretKeys;  // raw; when set, every list published gets their signatures
    std::optional<uint64_t> version;      // of every signed list (default: SignVersion's)
    std::optional<int> expiresDays;       // signed lists expire this many days after publishing
    // Game source trees published beside the hall, each under Android/<its app>/ (publish.json
    // "games", relative to the source, and --game).
    std::vector<fs::path> games;
};
void Publish(PublishOptions options);

// Signing ----------------------------------------------------------------------------------------

// Writes NAME.key (the secret seed, created readable by its owner only) and NAME.pub; never
// replaces an existing key file.
void WriteKeyPair(const fs::path& name);
// The raw key of a key file (either kind).
std::string ReadKeyFile(const fs::path& file);
// What a signature of a published tree claims for each list: the route configuration
// app/<platform>.txt is "routes" of that platform, Android/<hallApp>/files.txt is "hall", any
// other Android/<app>/files.txt is "game" of that app. Nothing for a file that is no list.
std::optional<ListClaims> ClaimsOf(const fs::path& rel, const std::string& hallApp);
// The highest version any signature in a published tree carries; 0 for none.
uint64_t HighestSignedVersion(const fs::path& dir);
// The version a publish signs with: the explicit one, refused unless above every version
// already in the output; by default the time now in UTC seconds, or one above the output's
// highest when that is not below it.
uint64_t SignVersion(const std::optional<uint64_t>& explicitVersion, uint64_t highestInOutput, int64_t now);
// Writes "<list>.sig" beside every list of a published tree the shell checks (app/*.txt and
// every files.txt), signed by every key; returns how many.
size_t SignTree(const fs::path& dir, const std::string& hallApp, const std::vector<std::string>& secretKeys,
                uint64_t version, std::optional<int64_t> expires);
// Checks a published tree: every list signed by one of the keys for its place (a route
// configuration for its platform, a file list as the hall or a game of its folder) and not
// expired, every file of every files.txt of the size and MD5 it names. Prints a line per list
// (role, app, version, expiry) and per fault; 0 when all is good, else 1.
int VerifyTree(const fs::path& dir, const std::vector<std::string>& publicKeys);

// Serve ----------------------------------------------------------------------------------------

// Serves dir over HTTP on 127.0.0.1 until SIGINT or SIGTERM. Port 0 lets the OS pick; the
// address is printed on stdout once the server listens.
int Serve(const fs::path& dir, int port);

// Script reference -----------------------------------------------------------------------------

// Every class and member the bindings register in a VM, as the Markdown reference
// (docs/scripting.md) or as Lua language-server annotations (docs/scripting.lua); written to
// output, or to stdout for "" or "-".
std::string ApiReference(bool bAnnotations);
int WriteApi(bool bAnnotations, const std::string& output);

}  // namespace kestrel::pack
