#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "PackCommands.h"
#include "boot/TextUtil.h"
#include "resources/ResIndexFile.h"

namespace kestrel::pack {

namespace {

// Reads publish.json into the options the command line left open.
void ApplyPublishJson(PublishOptions& o) {
    const fs::path file = o.source / "publish.json";
    std::error_code ec;
    if (!fs::exists(file, ec)) return;
    auto j = nlohmann::json::parse(ReadInput(file), nullptr, false);
    if (!j.is_object()) throw PackError(file.string() + ": not a JSON object");
    auto text = [&](const char* key, std::string& field) {
        if (!j.contains(key)) return;
        if (!j[key].is_string()) throw PackError(file.string() + ": \"" + key + "\" must be a text");
        if (field.empty()) field = j[key].get<std::string>();
    };
    for (const auto& [key, value] : j.items())
        if (key != "app" && key != "platform" && key != "ext" && key != "scramble" && key != "servers" &&
            key != "ver" && key != "log")
            throw PackError(file.string() + ": unknown key \"" + key + "\"");
    text("app", o.app);
    text("platform", o.platform);
    text("ext", o.ext);
    text("ver", o.ver);
    if (j.contains("scramble")) {
        if (!j["scramble"].is_boolean()) throw PackError(file.string() + ": \"scramble\" must be true or false");
        if (o.scramble < 0) o.scramble = j["scramble"].get<bool>() ? 1 : 0;
    }
    if (j.contains("log")) {
        if (!j["log"].is_boolean()) throw PackError(file.string() + ": \"log\" must be true or false");
        o.bLog = o.bLog || j["log"].get<bool>();
    }
    if (j.contains("servers")) {
        if (!j["servers"].is_array()) throw PackError(file.string() + ": \"servers\" must be a list of texts");
        if (o.servers.empty())
            for (const auto& s : j["servers"]) {
                if (!s.is_string()) throw PackError(file.string() + ": \"servers\" must be a list of texts");
                o.servers.push_back(s.get<std::string>());
            }
    }
}

void CheckPlainName(const std::string& name, const char* what) {
    if (name.empty() || name.find_first_of("/\\|\r\n") != std::string::npos || name == "." || name == "..")
        throw PackError(std::string(what) + " \"" + name + "\" must be a plain, non-empty folder name");
}

struct BuiltBundle {
    std::string path;   // bundle path on the server and in the manifest
    std::string bytes;  // unscrambled
};

}  // namespace

void Publish(PublishOptions o) {
    std::error_code ec;
    if (!fs::is_directory(o.source, ec)) throw PackError("not a folder: " + o.source.string());
    ApplyPublishJson(o);
    if (o.ext.empty()) o.ext = "_plat.abpack";
    if (o.platform.empty()) o.platform = ToLowerAscii(o.app);
    CheckPlainName(o.app, "the application name (--app or \"app\" in publish.json)");
    CheckPlainName(o.platform, "the platform name");
    if (o.output.empty()) throw PackError("no output folder (-o)");
    if (fs::exists(o.output, ec) && !fs::is_empty(o.output, ec) && !o.bForce)
        throw PackError(o.output.string() + " exists and is not empty (use --force to replace it)");
    const std::string routeConfig = BuildRouteConfig(o.servers, o.ver, o.bLog, "");

    // Everything is built in memory first, then written into a staging folder beside the
    // output, which replaces the output only once it is complete.
    std::vector<BuiltBundle> bundles;
    std::map<std::string, std::vector<std::string>> deps;
    const fs::path bundleRoot = o.source / "bundles";
    std::set<fs::path> bundleDirs;
    if (fs::is_directory(bundleRoot, ec)) {
        for (auto it = fs::recursive_directory_iterator(bundleRoot, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->is_regular_file() && it->path().filename() != "bundle.json") bundleDirs.insert(it->path().parent_path());
        if (ec) throw PackError("cannot list " + bundleRoot.string() + ": " + ec.message());
    }
    for (const auto& dir : bundleDirs) {
        const std::string rel = fs::relative(dir, bundleRoot).generic_string();
        if (rel == ".") throw PackError("files directly in " + bundleRoot.string() + " belong to no bundle: put them in a folder");
        BuiltBundle b;
        b.path = ResIndexFile::BundleKey(rel + ".abpack", o.ext);
        size_t count = 0;
        b.bytes = BuildBundleFromFolder(dir, &count);
        std::printf("bundle %s: %zu assets, %zu bytes\n", b.path.c_str(), count, b.bytes.size());
        const fs::path desc = dir / "bundle.json";
        if (fs::exists(desc, ec)) {
            auto j = nlohmann::json::parse(ReadInput(desc), nullptr, false);
            if (!j.is_object() || (j.contains("dependencies") && !j["dependencies"].is_array()) || j.size() > 1 ||
                (j.size() == 1 && !j.contains("dependencies")))
                throw PackError(desc.string() + ": expected {\"dependencies\": [\"bundle folder\", ...]}");
            for (const auto& d : j.value("dependencies", nlohmann::json::array())) {
                if (!d.is_string()) throw PackError(desc.string() + ": dependencies are bundle folder names");
                deps[b.path].push_back(ResIndexFile::BundleKey(d.get<std::string>() + ".abpack", o.ext));
            }
        }
        bundles.push_back(std::move(b));
    }
    const fs::path luaDir = o.source / "lua";
    if (fs::is_directory(luaDir, ec)) {
        BuiltBundle b;
        b.path = "lua" + o.ext;
        size_t count = 0;
        std::vector<std::string> skipped;
        b.bytes = BuildLuaBundle(luaDir, &count, &skipped);
        std::printf("scripts %s: %zu scripts, %zu bytes\n", b.path.c_str(), count, b.bytes.size());
        for (const auto& s : skipped) std::printf("  not a script, left out: lua/%s\n", s.c_str());
        bundles.push_back(std::move(b));
    }
    std::vector<std::string> names;
    for (const auto& b : bundles) names.push_back(b.path);
    BuiltBundle manifest{"StreamingAssets" + o.ext, BuildManifestBundle(names, deps)};

    BundleSet set;
    for (const auto& b : bundles) set[b.path] = b.bytes;
    std::string index;
    const fs::path indexSource = o.source / "index.txt";
    if (fs::exists(indexSource, ec)) {
        index = CheckIndex(ReadInput(indexSource), o.ext, &set);
    } else {
        std::printf("no index.txt: AbAssetsId.txt is empty\n");
    }

    fs::path staging = o.output;
    staging += ".publishing-" + std::to_string(getpid());
    fs::remove_all(staging, ec);
    try {
        const fs::path appDir = staging / "Android" / o.app;
        bundles.push_back(std::move(manifest));
        for (auto& b : bundles) {
            if (o.scramble > 0) ScrambleBundle(b.bytes);
            WriteOutput(ConfinedPath(appDir, b.path, "bundle"), b.bytes);
        }
        WriteOutput(appDir / "AbAssetsId.txt", index);
        const fs::path extra = o.source / "files";
        if (fs::is_directory(extra, ec)) {
            for (auto it = fs::recursive_directory_iterator(extra, ec); !ec && it != fs::recursive_directory_iterator();
                 it.increment(ec)) {
                if (!it->is_regular_file()) continue;
                const std::string rel = fs::relative(it->path(), extra).generic_string();
                const fs::path target = ConfinedPath(appDir, rel, "files/");
                if (fs::exists(target)) throw PackError("files/" + rel + " would replace a built file");
                WriteOutput(target, ReadInput(it->path()));
            }
        }
        size_t listed = 0;
        WriteOutput(appDir / "files.txt", BuildFileList(appDir, &listed));
        WriteOutput(staging / "Android" / "ping.txt", "ping\n");
        WriteOutput(staging / "app" / (o.platform + ".txt"), routeConfig);
        if (o.servers.empty()) std::printf("note: no --server given, app/%s.txt lists no servers\n", o.platform.c_str());

        if (!o.secretKey.empty()) std::printf("signed %zu lists\n", SignTree(staging, o.secretKey));

        fs::path old;
        if (fs::exists(o.output, ec)) {
            old = o.output;
            old += ".old-" + std::to_string(getpid());
            fs::rename(o.output, old);
        }
        fs::rename(staging, o.output);
        if (!old.empty()) fs::remove_all(old, ec);
        std::printf("published %s: %zu files listed in Android/%s/files.txt, route app/%s.txt\n",
                    o.output.string().c_str(), listed, o.app.c_str(), o.platform.c_str());
    } catch (const fs::filesystem_error& e) {
        fs::remove_all(staging, ec);
        throw PackError(e.what());
    } catch (...) {
        fs::remove_all(staging, ec);
        throw;
    }
}

}  // namespace kestrel::pack
