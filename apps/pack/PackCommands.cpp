/*
 * Turns folders and description files into the bytes of a release: asset bundles, a manifest
 * bundle, file lists, a route configuration and a key file. The builders return their result as a
 * string, so writing it with WriteOutput is a separate step for the caller. Folder contents come
 * from SortedFiles, so list and bundle order follows path names and not the file system.
 * Scrambling reads the process-wide DeploymentSettings, so LoadDeployment has to run before
 * ScrambleBundle or BuildKeyFile for its overrides to count. Failures found by the checks here
 * surface as PackError, with a file, path or entry named where one is at fault.
 */
#include "PackCommands.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "boot/DeploymentSettings.h"
#include "boot/TextUtil.h"
#include "engine/AssetBundle.h"
#include "engine/AssetType.h"
#include "engine/BundleFile.h"
#include "resources/LuaLoader.h"
#include "resources/ResIndexFile.h"
#include "resources/ResUtil.h"
#include "scripting/Util.h"
#include "update/AtomicFile.h"
#include "update/SafePath.h"

namespace kestrel::pack {

namespace {

// ASCII letters only, independent of the locale; the bytes of a multi-byte UTF-8 character never
// match.
bool HasUpper(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// A path below base as the file lists and bundles spell it: "/" separated.
// Lexical: a symbolic link inside the tree keeps its own name, not its target's.
std::string RelativeName(const fs::path& path, const fs::path& base) {
    return path.lexically_relative(base).generic_string();
}

// Regular files of a folder in a repeatable order. Directory iterators promise no order, so
// without the sort two runs over the same tree could give different lists and bundles.
std::vector<fs::path> SortedFiles(const fs::path& dir, bool bRecursive) {
    std::vector<fs::path> files;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) throw PackError("not a folder: " + dir.string());
    if (bRecursive) {
        // Iterates through error codes: a failed increment sets ec and ends the loop, and the
        // check after both branches turns it into a PackError. Without that check a partly read
        // tree would pass for a complete one.
        for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->is_regular_file()) files.push_back(it->path());
    } else {
        for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
            if (it->is_regular_file()) files.push_back(it->path());
    }
    if (ec) throw PackError("cannot list " + dir.string() + ": " + ec.message());
    // Compares whole "/"-separated strings, not path components. "a-b.txt" sorts before "a/b.txt"
    // because '-' (0x2D) is below '/' (0x2F); the path type's own comparison would put them the
    // other way round.
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return a.generic_string() < b.generic_string(); });
    return files;
}

// What a file can become in a bundle. The manifest is no file kind: BuildManifestBundle adds it by
// itself.
enum class Kind { eText, ePrefab, eSprite };

// Reads one file and hands it to the builder under the given kind. The builder's refusal is
// reported with the path of the file, which the builder itself is not given.
void AddAsset(engine::BundleBuilder& b, Kind kind, std::string name, const fs::path& file) {
    std::string bytes = ReadInput(file);
    std::string err;
    bool bOk = false;
    switch (kind) {
        case Kind::eText: bOk = b.AddTextAsset(std::move(name), std::move(bytes), &err); break;
        case Kind::ePrefab: bOk = b.AddPrefab(std::move(name), std::move(bytes), &err); break;
        case Kind::eSprite: bOk = b.AddSprite(std::move(name), std::move(bytes), &err); break;
    }
    if (!bOk) throw PackError(file.string() + ": " + err);
}

// The folder rule: kind from the extension, name from the file name.
std::pair<Kind, std::string> KindAndName(const fs::path& file) {
    // The comparison is case-sensitive and anything unrecognised is text: "ui/a.png" gives the
    // sprite "a", while "ui/a.PNG" gives a text asset named "a.PNG". Text keeps its extension in
    // the name.
    const std::string ext = file.extension().string();
    if (ext == ".png") return {Kind::eSprite, file.stem().string()};
    if (ext == ".prefab") return {Kind::ePrefab, file.stem().string()};
    return {Kind::eText, file.filename().string()};
}

}  // namespace

// ---- output ---------------------------------------------------------------------------------

void WriteOutput(const fs::path& path, std::string_view bytes) {
    std::error_code ec;
    // A bare file name has no parent, and creating an empty path would be an error. Success is
    // judged by ec, since create_directories also returns false when the folder already exists.
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    if (ec) throw PackError("cannot create " + path.parent_path().string() + ": " + ec.message());
    std::string err;
    if (!AtomicFile::Write(path.string(), bytes, &err)) throw PackError("cannot write " + path.string() + ": " + err);
}

// The copy goes to the partial path first and takes the final name only in Commit, so an
// interrupted copy never stands under the final name. overwrite_existing lets a partial file left
// by an earlier run be replaced.
void CopyOutput(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (to.has_parent_path()) fs::create_directories(to.parent_path(), ec);
    if (ec) throw PackError("cannot create " + to.parent_path().string() + ": " + ec.message());
    const std::string part = AtomicFile::PartPath(to.string());
    if (!fs::copy_file(from, part, fs::copy_options::overwrite_existing, ec)) {
        fs::remove(part, ec);
        throw PackError("cannot copy " + from.string() + " to " + to.string() + ": " + ec.message());
    }
    std::string err;
    if (!AtomicFile::Commit(to.string(), &err)) throw PackError("cannot write " + to.string() + ": " + err);
}

std::string ReadInput(const fs::path& path) {
    std::error_code ec;
    // Tested ahead of the read so that a folder or a missing path gets its own message, distinct
    // from a file that exists but cannot be read.
    if (!fs::is_regular_file(path, ec)) throw PackError("no such file: " + path.string());
    auto bytes = ReadWholeFile(path.string());
    if (!bytes) throw PackError("cannot read " + path.string());
    return std::move(*bytes);
}

// The text in what opens the error message, so the user sees which entry was refused. The result
// is only joined to base; whether the file exists shows up later, in ReadInput.
fs::path ConfinedPath(const fs::path& base, std::string_view relative, std::string_view what) {
    const std::string rel(relative);
    std::string why;
    // A backslash is refused on every platform: Windows takes it as a separator, others as part of
    // a file name, so the same description would mean different files.
    if (!SafePath::IsConfinedRelative(rel, &why) || rel.find('\\') != std::string::npos)
        throw PackError(std::string(what) + ": \"" + rel + "\" must be a relative path inside " + base.string() +
                        (why.empty() ? "" : " (" + why + ")"));
    return base / fs::path(rel);
}

void LoadDeployment(const fs::path& file) {
    // The shell keeps a default for a bad value; publishing with it would scramble or sign with
    // something the publisher did not ask for.
    std::vector<std::string> problems;
    // Applies to the shared settings object, which the scrambling functions read afterwards. Only
    // the first problem is reported, and the settings have already been through ApplyJson by then,
    // so a caller should not carry on after the exception.
    if (!DeploymentSettings::Get().ApplyJson(ReadInput(file), &problems))
        throw PackError(file.string() + ": not a JSON object of deployment settings");
    if (!problems.empty()) throw PackError(file.string() + ": " + problems.front());
}

// Works in place and keeps the length. Being an involution, a second call with the same set
// restores the plain bytes, so each bundle must pass through exactly once. CheckIndex needs the
// bytes from before this step.
void ScrambleBundle(std::string& bytes) {
    const ScrambleSet& set = DeploymentSettings::Get().bundleScramble;
    ResUtil::Apply(bytes.data(), bytes.size(), set);
}

// ---- builders -------------------------------------------------------------------------------

std::string BuildBundleFromFolder(const fs::path& dir, size_t* assetCount) {
    engine::BundleBuilder b;
    for (const auto& file : SortedFiles(dir, false)) {
        // The description file may live in the folder it describes; it must not end up as a text
        // asset.
        if (file.filename() == "bundle.json") continue;
        auto [kind, name] = KindAndName(file);
        AddAsset(b, kind, std::move(name), file);
    }
    if (b.Count() == 0) throw PackError("no assets in " + dir.string());
    if (assetCount) *assetCount = b.Count();
    return b.Build();
}

std::string BuildBundleFromDescription(const fs::path& file, size_t* assetCount) {
    // Parsing with exceptions off yields a discarded value for malformed JSON. That value is no
    // object, so bad syntax and a wrong shape end in the same message.
    auto j = nlohmann::json::parse(ReadInput(file), nullptr, false);
    if (!j.is_object() || !j.contains("assets") || !j["assets"].is_array())
        throw PackError(file.string() + ": expected {\"assets\": [{\"file\": ..., \"kind\": ..., \"name\": ...}, ...]}");
    const fs::path base = file.parent_path();
    engine::BundleBuilder b;
    size_t i = 0;
    for (const auto& a : j["assets"]) {
        // Positions count from 0: the second entry is reported as "assets[1]".
        const std::string where = file.string() + ": assets[" + std::to_string(i++) + "]";
        if (!a.is_object() || !a.contains("file") || !a["file"].is_string())
            throw PackError(where + ": needs a \"file\" text");
        // Unknown keys are errors so that a misspelt optional key, such as "nmae", does not
        // silently fall back to the folder rule.
        for (const auto& [key, value] : a.items())
            if (key != "file" && key != "kind" && key != "name") throw PackError(where + ": unknown key \"" + key + "\"");
        fs::path path = ConfinedPath(base, a["file"].get<std::string>(), where);
        // The name is settled in three steps, each overriding the last: folder rule, then "kind",
        // then "name". For "ui/a.png" the rule gives sprite "a"; adding "kind": "text" makes it
        // "a.png"; an explicit "name" replaces either.
        auto [kind, name] = KindAndName(path);
        if (a.contains("kind")) {
            const auto& k = a["kind"];
            if (k == "text") kind = Kind::eText;
            else if (k == "prefab") kind = Kind::ePrefab;
            else if (k == "sprite") kind = Kind::eSprite;
            else throw PackError(where + ": \"kind\" must be \"text\", \"prefab\" or \"sprite\"");
            // The name has to be derived again because text assets keep the extension and the
            // others drop it.
            name = kind == Kind::eText ? path.filename().string() : path.stem().string();
        }
        if (a.contains("name")) {
            if (!a["name"].is_string()) throw PackError(where + ": \"name\" must be a text");
            name = a["name"].get<std::string>();
        }
        AddAsset(b, kind, std::move(name), path);
    }
    if (b.Count() == 0) throw PackError(file.string() + ": no assets");
    if (assetCount) *assetCount = b.Count();
    return b.Build();
}

std::string BuildLuaBundle(const fs::path& dir, size_t* assetCount, std::vector<std::string>* skipped) {
    engine::BundleBuilder b;
    // Flattening folders into one name can make two scripts collide: "BaseLogic/Main.lua" and
    // "BaseLogic_Main.lua" both become "BaseLogic_Main.lua.bytes". The map remembers the first
    // script so the error can name both.
    std::unordered_map<std::string, std::string> owner;  // asset name -> script
    for (const auto& file : SortedFiles(dir, true)) {
        const std::string rel = RelativeName(file, dir);
        if (file.extension() != ".lua") {
            if (skipped) skipped->push_back(rel);
            continue;
        }
        std::string name = LuaLoader::BundleAssetName(rel);
        // emplace copies the name, which is still needed for the message and for AddAsset below.
        if (auto [it, bNew] = owner.emplace(name, rel); !bNew)
            throw PackError("scripts " + it->second + " and " + rel + " would both be the asset " + name);
        AddAsset(b, Kind::eText, std::move(name), file);
    }
    if (b.Count() == 0) throw PackError("no .lua scripts below " + dir.string());
    if (assetCount) *assetCount = b.Count();
    return b.Build();
}

std::string BuildManifestBundle(const std::vector<std::string>& bundles,
                                const std::map<std::string, std::vector<std::string>>& dependencies) {
    engine::ManifestData m;
    std::set<std::string> known(bundles.begin(), bundles.end());
    // A key that matches no bundle would otherwise be dropped unnoticed, since the loop below
    // looks up only the names in bundles.
    for (const auto& [bundle, deps] : dependencies)
        if (!known.count(bundle)) throw PackError("dependencies given for unknown bundle \"" + bundle + "\"");
    for (const auto& name : bundles) {
        engine::ManifestData::Bundle entry;
        entry.name = name;
        if (auto it = dependencies.find(name); it != dependencies.end()) entry.direct = it->second;
        m.bundles.push_back(std::move(entry));
    }
    std::string err;
    // Needs the direct dependencies of every bundle in place, so it runs after the loop and before
    // the manifest is added.
    if (!m.ComputeAllDependencies(&err)) throw PackError(err);
    engine::BundleBuilder b;
    if (!b.AddManifest("AssetBundleManifest", m, &err)) throw PackError(err);
    return b.Build();
}

std::vector<std::string> FindBundles(const fs::path& dir, std::string_view ext) {
    // Every path ends with an empty text, so an empty extension would take each file in the tree
    // for a bundle.
    if (ext.empty()) throw PackError("the bundle extension is empty");
    std::vector<std::string> out;
    const std::string manifest = "StreamingAssets" + std::string(ext);
    for (const auto& file : SortedFiles(dir, true)) {
        std::string rel = RelativeName(file, dir);
        // The manifest has to be skipped before the case check, which its capitals would fail.
        // Only the one at the root of dir is excepted; the same name in a subfolder is refused as
        // not lower case.
        if (!EndsWith(rel, ext) || rel == manifest) continue;
        if (HasUpper(rel)) throw PackError("bundle paths must be lower case: " + rel);
        out.push_back(std::move(rel));
    }
    return out;
}

std::string BuildFileList(const fs::path& dir, size_t* fileCount) {
    std::string out;
    size_t n = 0;
    for (const auto& file : SortedFiles(dir, true)) {
        const std::string rel = RelativeName(file, dir);
        // Full relative paths are compared, so only the lists at the root of dir are left out. A
        // "files.txt" in a subfolder is listed like any other file.
        if (rel == "files.txt" || rel == "md5.txt" || rel == "files.txt.sig") continue;
        // "|" separates the fields and a line break the entries; either one inside a path would
        // shift what a reader takes for the MD5 and the size.
        if (rel.find_first_of("|\r\n") != std::string::npos)
            throw PackError("a listed path may not hold \"|\" or a line break: " + rel);
        // Hashed as a stream: a file of gigabytes costs no more memory than a small one.
        std::error_code ec;
        const uintmax_t size = fs::file_size(file, ec);
        if (ec) throw PackError("cannot read " + file.string() + ": " + ec.message());
        std::string md5;
        try {
            md5 = Util::md5file(file.string());
        } catch (const std::exception& e) {
            throw PackError("cannot read " + file.string() + ": " + e.what());
        }
        out += rel + "|" + md5 + "|" + std::to_string(size) + "\n";
        ++n;
    }
    if (fileCount) *fileCount = n;
    return out;
}

// An empty folder gives an empty list and a count of 0, not an error, as in BuildFileList.
std::string BuildAssetsList(const fs::path& dir, size_t* fileCount) {
    std::string out;
    size_t n = 0;
    for (const auto& file : SortedFiles(dir, true)) {
        const std::string rel = RelativeName(file, dir);
        if (rel == "files.txt") continue;
        // "|" is allowed here, unlike in BuildFileList, because a line holds nothing but the path.
        if (rel.find_first_of("\r\n") != std::string::npos) throw PackError("a listed path may not hold a line break: " + rel);
        out += rel + "\n";
        ++n;
    }
    if (fileCount) *fileCount = n;
    return out;
}

std::string BuildRouteConfig(const std::vector<std::string>& servers, const std::string& ver, bool bLog,
                             const std::string& platname) {
    for (const auto& s : servers)
        if ((s.rfind("http://", 0) != 0 && s.rfind("https://", 0) != 0) || !EndsWith(s, "/"))
            throw PackError("a server address is a base URL starting with http:// or https:// and ending with \"/\": " + s);
    // The ordered type writes keys in the order they are set, so equal input gives equal text.
    // "log" is the text "1" or "0", not a JSON boolean, and an empty platname leaves its key out.
    nlohmann::ordered_json j;
    j["urls"] = servers;
    j["ver"] = ver;
    j["log"] = bLog ? "1" : "0";
    if (!platname.empty()) j["platname"] = platname;
    return j.dump(2) + "\n";
}

std::string BuildKeyFile(const std::string& address, bool bIos) {
    if (address.empty()) throw PackError("the key file address is empty");
    const auto& ds = DeploymentSettings::Get();
    // The file is the address alone, with no line end added, scrambled in place at the same
    // length.
    std::string bytes = address;
    ResUtil::Apply(bytes.data(), bytes.size(), bIos ? ds.keyFileIosScramble : ds.keyFilePcScramble);
    return bytes;
}

std::string CheckIndex(std::string_view source, std::string_view ext, const BundleSet* bundles) {
    ResIndexFile::Index index;
    // Must come first: it vets the source as a whole, and the loop below relies on that when it
    // reads f[1] to f[3] without checking the field count. The parsed index itself is not used
    // further.
    if (!ResIndexFile::ReadBundleIndex(source, index)) throw PackError("the index does not read (see the line above)");
    // Short names of the bundles, as the loader's name table keys them.
    std::map<std::string, std::vector<std::string>> byShortName;
    // Keeps each bundle open across lines, so one named by many index lines is loaded only once.
    std::map<std::string, std::shared_ptr<engine::AssetBundle>> opened;
    if (bundles)
        for (const auto& [path, bytes] : *bundles)
            byShortName[path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1)].push_back(path);
    std::string out;
    for (std::string_view line : ResIndexFile::SplitLines(source)) {
        auto f = ResIndexFile::SplitFields(line);
        const std::string where = "index line \"" + std::string(line) + "\": ";
        const engine::AssetType* type = ResIndexFile::ResolveTypeName(f[3]);
        if (!type) throw PackError(where + "\"" + std::string(f[3]) + "\" names no asset type");
        // Without bundles only the format and the type names are checked.
        if (bundles) {
            std::string key = ResIndexFile::BundleKey(std::string(f[1]) + ".abpack", ext);
            // A key without a folder is looked up by short name and replaced by the full path. If
            // "ui/main_plat.abpack" and "game/main_plat.abpack" both exist, "main_plat.abpack" is
            // ambiguous and is refused instead of taking the first. A key with a folder must match
            // a path exactly.
            if (key.find('/') == std::string::npos) {
                auto it = byShortName.find(key);
                if (it == byShortName.end()) throw PackError(where + "no bundle " + key);
                if (it->second.size() > 1) throw PackError(where + "several bundles are named " + key);
                key = it->second.front();
            }
            auto b = bundles->find(key);
            if (b == bundles->end()) throw PackError(where + "no bundle " + key);
            auto& bundle = opened[key];
            if (!bundle) {
                std::string err;
                bundle = engine::AssetBundle::LoadFromMemory(b->second, &err);
                if (!bundle) throw PackError(key + ": " + err);
            }
            // Loading with the type from the line catches a wrong type as well as a wrong name.
            if (!bundle->LoadAsset(f[2], *type))
                throw PackError(where + "bundle " + key + " has no " + type->GetName() + " named " + std::string(f[2]));
        }
        out += std::string(line) + "\n";
    }
    // Every entry is non-null here, because a failed load has already thrown.
    for (auto& [k, b] : opened) b->Unload(true);
    return out;
}

}  // namespace kestrel::pack
