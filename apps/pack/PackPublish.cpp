/*
 * Turns a source tree and its game folders into a complete server folder and puts it in the place
 * of the output. Publish merges the command line with publish.json and the defaults, checks names,
 * folders and links, and has BuildApp make the hall and the games in memory. WriteApp then
 * scrambles, writes and lists each application in a staging folder. The order matters: a file list
 * is made after the files it names, signatures after the lists they cover, and the renames come
 * last. A failure before those renames leaves the earlier output as it was.
 */
#include <unistd.h>

#include <cstdio>
#include <ctime>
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
    // With exceptions switched off, a syntax error yields a discarded value, which is not an
    // object either, so the one test below catches broken JSON as well as a list or a number.
    auto j = nlohmann::json::parse(ReadInput(file), nullptr, false);
    if (!j.is_object()) throw PackError(file.string() + ": not a JSON object");
    // Copies a text key only into a field that is still empty, so the command line wins. The type
    // is tested first: a wrong type is refused even when the command line already gave the value.
    auto text = [&](const char* key, std::string& field) {
        if (!j.contains(key)) return;
        if (!j[key].is_string()) throw PackError(file.string() + ": \"" + key + "\" must be a text");
        if (field.empty()) field = j[key].get<std::string>();
    };
    // Refusing unknown keys turns a misspelt "sramble" into an error instead of a setting that
    // silently does nothing. A new key must be added here as well as read below.
    for (const auto& [key, value] : j.items())
        if (key != "app" && key != "platform" && key != "ext" && key != "scramble" && key != "servers" &&
            key != "ver" && key != "log" && key != "games")
            throw PackError(file.string() + ": unknown key \"" + key + "\"");
    text("app", o.app);
    text("platform", o.platform);
    text("ext", o.ext);
    text("ver", o.ver);
    if (j.contains("scramble")) {
        if (!j["scramble"].is_boolean()) throw PackError(file.string() + ": \"scramble\" must be true or false");
        // A negative scramble means the command line did not decide; 0 and 1 are its answers and
        // stay. If the file is silent too, the value remains negative, and the later tests for > 0
        // treat that as off.
        if (o.scramble < 0) o.scramble = j["scramble"].get<bool>() ? 1 : 0;
    }
    if (j.contains("log")) {
        if (!j["log"].is_boolean()) throw PackError(file.string() + ": \"log\" must be true or false");
        // The two are joined by OR: either side can switch the log on, and a false in the file
        // does not undo the command line.
        o.bLog = o.bLog || j["log"].get<bool>();
    }
    if (j.contains("games")) {
        if (!j["games"].is_array()) throw PackError(file.string() + ": \"games\" must be a list of folders");
        for (const auto& g : j["games"]) {
            if (!g.is_string()) throw PackError(file.string() + ": \"games\" must be a list of folders");
            // Game folders are relative to the source tree: source "hall" with "../poker" gives
            // hall/../poker. They are added to the games already in the options, unlike the
            // servers, where one list replaces the other.
            o.games.push_back(o.source / g.get<std::string>());
        }
    }
    if (j.contains("servers")) {
        if (!j["servers"].is_array()) throw PackError(file.string() + ": \"servers\" must be a list of texts");
        // The server lists are not mixed: one server on the command line is enough to leave the
        // entries of the file unread.
        if (o.servers.empty())
            for (const auto& s : j["servers"]) {
                if (!s.is_string()) throw PackError(file.string() + ": \"servers\" must be a list of texts");
                o.servers.push_back(s.get<std::string>());
            }
    }
}

// A path as the file system resolves it (symbolic links, "..", a trailing slash), for comparing
// folders that may not exist yet.
fs::path Resolved(const fs::path& p) {
    std::error_code ec;
    // weakly_canonical resolves the part of the path that exists and only normalizes the rest, so
    // an output folder that is yet to be created can be compared too. If it fails, the purely
    // textual form has to do.
    fs::path r = fs::weakly_canonical(fs::absolute(p), ec);
    if (ec) r = fs::absolute(p).lexically_normal();
    // A trailing slash leaves an empty last component, which would spoil the comparison in
    // IsInside: "/srv/out/" becomes "/srv/out". The root itself has no filename either and must
    // stay as it is.
    if (!r.has_filename() && r.has_parent_path() && r != r.root_path()) r = r.parent_path();
    return r;
}

// True when inner is outer or below it.
bool IsInside(const fs::path& inner, const fs::path& outer) {
    // Compares whole components, not characters: /srv/outer is not inside /srv/out, though its
    // text begins the same. Equal paths count as inside. Both paths should come from Resolved,
    // since ".." and links are not understood here.
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i)
        if (i == inner.end() || *i != *o) return false;
    return true;
}

// Publishing replaces the output folder as a whole: it must not hold the source, nor lie in it.
void CheckOutputApart(const fs::path& source, const fs::path& output) {
    const fs::path s = Resolved(source), o = Resolved(output);
    if (IsInside(o, s))
        throw PackError("the output folder " + output.string() + " is the source tree " + source.string() +
                        " or inside it: publishing replaces the output, choose a folder outside the source");
    if (IsInside(s, o))
        throw PackError("the source tree " + source.string() + " is inside the output folder " + output.string() +
                        ": publishing replaces the output, choose a folder outside the source");
}

// Nothing outside the source tree is packed: a symbolic link below bundles/, lua/ or files/
// that leads out of it (to a home folder's secrets, say) is refused.
void CheckLinksStayInside(const fs::path& source) {
    // The root is resolved like the link targets below; otherwise a source tree that is itself
    // reached through a link would make its own inner links look foreign.
    const fs::path root = Resolved(source);
    for (const char* sub : {"bundles", "lua", "files"}) {
        const fs::path dir = source / sub;
        std::error_code ec;
        // symlink_status looks at the link itself, so a dangling link still counts as present and
        // is examined, while a folder that is absent is skipped.
        if (!fs::exists(fs::symlink_status(dir, ec))) continue;
        // The folder itself goes on the list first because bundles/, lua/ or files/ may be a link.
        // The iterator does not descend into linked folders by default; it reports the link, and
        // that is what gets checked.
        std::vector<fs::path> entries = {dir};
        if (fs::is_directory(dir, ec) && !fs::is_symlink(fs::symlink_status(dir, ec)))
            for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
                 it.increment(ec))
                entries.push_back(it->path());
        // The loop also ends when increment fails, so the error has to be tested here or a
        // half-read folder would pass as fully checked.
        if (ec) throw PackError("cannot list " + dir.string() + ": " + ec.message());
        for (const auto& entry : entries) {
            if (!fs::is_symlink(fs::symlink_status(entry, ec))) continue;
            const fs::path target = Resolved(entry);
            if (!IsInside(target, root))
                throw PackError(entry.lexically_relative(source).generic_string() + " is a symbolic link to " + target.string() +
                                ", outside the source tree: not packed (copy the file into the tree instead)");
        }
    }
}

// Such a name becomes a single path component of the output, as in Android/NAME/files.txt or
// app/NAME.txt. A slash or ".." would put the files at another depth, where ClaimsOf finds no role
// for the list.
void CheckPlainName(const std::string& name, const char* what) {
    if (name.empty() || name.find_first_of("/\\|\r\n") != std::string::npos || name == "." || name == "..")
        throw PackError(std::string(what) + " \"" + name + "\" must be a plain, non-empty folder name");
}

struct BuiltBundle {
    std::string path;   // bundle path on the server and in the manifest
    std::string bytes;  // unscrambled
};

// One application's server folder, built in memory: its bundles, script bundle, manifest and
// resource index (all unscrambled).
struct BuiltApp {
    std::vector<BuiltBundle> bundles;  // the manifest last
    std::string index;
};

// Works without writing anything. bundles/, lua/ and index.txt are each optional, and ext is
// appended to the script bundle and the manifest, so ".abpack" gives lua.abpack and
// StreamingAssets.abpack.
BuiltApp BuildApp(const fs::path& source, const std::string& ext) {
    std::error_code ec;
    BuiltApp app;
    std::vector<BuiltBundle>& bundles = app.bundles;
    std::map<std::string, std::vector<std::string>> deps;
    const fs::path bundleRoot = source / "bundles";
    // A folder becomes a bundle when it directly holds a regular file other than bundle.json:
    // bundles/ui/main/a.png makes "ui/main", while a "ui" with nothing but subfolders makes none.
    // The set drops repeats and sorts, so the bundle order does not depend on the directory order
    // of the file system.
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
        b.path = ResIndexFile::BundleKey(rel + ".abpack", ext);
        size_t count = 0;
        b.bytes = BuildBundleFromFolder(dir, &count);
        std::printf("bundle %s: %zu assets, %zu bytes\n", b.path.c_str(), count, b.bytes.size());
        const fs::path desc = dir / "bundle.json";
        if (fs::exists(desc, ec)) {
            auto j = nlohmann::json::parse(ReadInput(desc), nullptr, false);
            // {} and {"dependencies": ["ui/common"]} are accepted. {"deps": []} fails because its
            // only key is a different one, and any second key fails through the size test.
            if (!j.is_object() || (j.contains("dependencies") && !j["dependencies"].is_array()) || j.size() > 1 ||
                (j.size() == 1 && !j.contains("dependencies")))
                throw PackError(desc.string() + ": expected {\"dependencies\": [\"bundle folder\", ...]}");
            for (const auto& d : j.value("dependencies", nlohmann::json::array())) {
                if (!d.is_string()) throw PackError(desc.string() + ": dependencies are bundle folder names");
                // Dependencies are written as folders relative to bundles/ and pass through the
                // same BundleKey call as b.path, so both sides of the map are spelled alike.
                // Change one call and the other must follow.
                deps[b.path].push_back(ResIndexFile::BundleKey(d.get<std::string>() + ".abpack", ext));
            }
        }
        bundles.push_back(std::move(b));
    }
    const fs::path luaDir = source / "lua";
    if (fs::is_directory(luaDir, ec)) {
        BuiltBundle b;
        b.path = "lua" + ext;
        size_t count = 0;
        std::vector<std::string> skipped;
        b.bytes = BuildLuaBundle(luaDir, &count, &skipped);
        std::printf("scripts %s: %zu scripts, %zu bytes\n", b.path.c_str(), count, b.bytes.size());
        for (const auto& s : skipped) std::printf("  not a script, left out: lua/%s\n", s.c_str());
        bundles.push_back(std::move(b));
    }
    std::vector<std::string> names;
    // The names are collected after the script bundle is added and before the manifest exists, so
    // the manifest covers the scripts but not itself.
    for (const auto& b : bundles) names.push_back(b.path);
    BuiltBundle manifest{"StreamingAssets" + ext, BuildManifestBundle(names, deps)};

    // The index is checked against the bundles while they are still unscrambled and without the
    // manifest among them.
    BundleSet set;
    for (const auto& b : bundles) set[b.path] = b.bytes;
    const fs::path indexSource = source / "index.txt";
    if (fs::exists(indexSource, ec)) {
        app.index = CheckIndex(ReadInput(indexSource), ext, &set);
    } else {
        std::printf("no index.txt: AbAssetsId.txt is empty\n");
    }
    bundles.push_back(std::move(manifest));
    return app;
}

// Writes a built application into appDir with the copies of source/files/ and its file list;
// returns the number of files listed.
size_t WriteApp(BuiltApp& app, const fs::path& source, const fs::path& appDir, bool bScramble) {
    std::error_code ec;
    // Scrambling changes the bytes in place, so a BuiltApp can be written only once; a second call
    // with bScramble would scramble them again.
    for (auto& b : app.bundles) {
        if (bScramble) ScrambleBundle(b.bytes);
        WriteOutput(ConfinedPath(appDir, b.path, "bundle"), b.bytes);
    }
    WriteOutput(appDir / "AbAssetsId.txt", app.index);
    const fs::path extra = source / "files";
    if (fs::is_directory(extra, ec)) {
        for (auto it = fs::recursive_directory_iterator(extra, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (!it->is_regular_file()) continue;
            // The relative path is taken from the text alone. fs::relative would resolve links,
            // and a linked file would then be published under the name of its target instead of
            // its own.
            const std::string rel = it->path().lexically_relative(extra).generic_string();
            const fs::path target = ConfinedPath(appDir, rel, "files/");
            // This works because the bundles and AbAssetsId.txt are already on disk: a
            // files/AbAssetsId.txt is refused rather than overwriting the index.
            if (fs::exists(target)) throw PackError("files/" + rel + " would replace a built file");
            CopyOutput(it->path(), target);
        }
    }
    size_t listed = 0;
    // The list is computed before WriteOutput runs, so in a fresh folder files.txt does not list
    // itself. Signatures are added later and are not listed either. Anything written into appDir
    // after this point would be missing from the list.
    WriteOutput(appDir / "files.txt", BuildFileList(appDir, &listed));
    return listed;
}

// A game's own publish.json: "app" (default: the folder's name), "ext" (default ".abpack"),
// "scramble" (default: as the hall).
struct GameOptions {
    std::string app;
    std::string ext = ".abpack";
    bool bScramble = false;
};

GameOptions ReadGameOptions(const fs::path& source, bool bHallScramble) {
    GameOptions g;
    g.app = source.filename().string();
    // "games/poker/" has an empty filename, so the name is taken from its parent path: "poker".
    if (g.app.empty()) g.app = source.parent_path().filename().string();
    // Set before the file is read, so that a "scramble" in the game's own publish.json has the
    // last word.
    g.bScramble = bHallScramble;
    const fs::path file = source / "publish.json";
    std::error_code ec;
    if (!fs::exists(file, ec)) return g;
    auto j = nlohmann::json::parse(ReadInput(file), nullptr, false);
    if (!j.is_object()) throw PackError(file.string() + ": not a JSON object");
    for (const auto& [key, value] : j.items()) {
        if (key == "app" || key == "ext") {
            if (!value.is_string()) throw PackError(file.string() + ": \"" + key + "\" must be a text");
            (key == "app" ? g.app : g.ext) = value.get<std::string>();
        } else if (key == "scramble") {
            if (!value.is_boolean()) throw PackError(file.string() + ": \"scramble\" must be true or false");
            g.bScramble = value.get<bool>();
        } else {
            throw PackError(file.string() + ": unknown key \"" + key + "\" (a game names its app, ext and scramble)");
        }
    }
    return g;
}

}  // namespace

void Publish(PublishOptions o) {
    std::error_code ec;
    if (!fs::is_directory(o.source, ec)) throw PackError("not a folder: " + o.source.string());
    // Must run before the defaults below, which fill what both the command line and the file left
    // empty. It also adds games, and those have to be in the list before the folder checks.
    ApplyPublishJson(o);
    if (o.ext.empty()) o.ext = "_plat.abpack";
    // An app called "Hall" without a platform gets "hall", so its route file is app/hall.txt. The
    // app name is checked first, so an empty one is reported as the missing application name, not
    // as a bad platform.
    if (o.platform.empty()) o.platform = ToLowerAscii(o.app);
    CheckPlainName(o.app, "the application name (--app or \"app\" in publish.json)");
    CheckPlainName(o.platform, "the platform name");
    if (o.output.empty()) throw PackError("no output folder (-o)");
    // "OUT/" names the folder OUT: the staging and old folders go beside it, not into it.
    o.output = o.output.lexically_normal();
    if (!o.output.has_filename() && o.output.has_parent_path() && o.output != o.output.root_path())
        o.output = o.output.parent_path();
    CheckOutputApart(o.source, o.output);
    CheckLinksStayInside(o.source);
    for (const auto& dir : o.games) {
        CheckOutputApart(dir, o.output);
        CheckLinksStayInside(dir);
    }
    // A missing or empty output needs no --force.
    if (fs::exists(o.output, ec) && !fs::is_empty(o.output, ec)) {
        if (!o.bForce) throw PackError(o.output.string() + " exists and is not empty (use --force to replace it)");
        // --force replaces an earlier publish, never a folder of something else.
        if (!fs::is_directory(o.output / "Android", ec) || !fs::is_directory(o.output / "app", ec))
            throw PackError(o.output.string() + " holds no published tree (no Android/ and app/): not replaced, even with --force");
    }
    const std::string routeConfig = BuildRouteConfig(o.servers, o.ver, o.bLog, "");
    // The signed version never goes back from what the output already holds.
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    uint64_t version = 0;
    if ((o.version || o.expiresDays) && o.secretKeys.empty()) throw PackError("--version and --expires need --sign");
    if (o.expiresDays && (*o.expiresDays < 1 || *o.expiresDays > 36500))
        throw PackError("--expires takes a number of days from 1 to 36500");
    // The highest version has to be read here, while the earlier publish still lies in the output.
    // Without keys the version stays 0 and is not used.
    if (!o.secretKeys.empty()) version = SignVersion(o.version, HighestSignedVersion(o.output), now);

    // Everything is built in memory first, then written into a staging folder beside the
    // output, which replaces the output only once it is complete.
    BuiltApp hall = BuildApp(o.source, o.ext);
    struct Game {
        fs::path source;
        GameOptions options;
        BuiltApp built;
    };
    std::vector<Game> games;
    // Names are compared in lower case, since "Poker" and "poker" would share one folder on a file
    // system that ignores case. The hall's name is in the set from the start, so no game can take
    // its folder.
    std::set<std::string> appNames = {ToLowerAscii(o.app)};
    for (const auto& dir : o.games) {
        if (!fs::is_directory(dir, ec)) throw PackError("not a game folder: " + dir.string());
        Game g{dir, ReadGameOptions(dir, o.scramble > 0), {}};
        CheckPlainName(g.options.app, "the game name");
        if (!appNames.insert(ToLowerAscii(g.options.app)).second)
            throw PackError("two applications share the name \"" + g.options.app + "\"");
        std::printf("game %s (%s):\n", g.options.app.c_str(), dir.string().c_str());
        g.built = BuildApp(dir, g.options.ext);
        games.push_back(std::move(g));
    }

    fs::path staging = o.output;
    // Appending with += adds no separator: "OUT" becomes "OUT.publishing-1234", a sibling in the
    // same parent folder. That keeps the final rename within one directory, as a rename cannot
    // cross file systems.
    staging += ".publishing-" + std::to_string(getpid());
    // A run that was killed may have left a folder under the same process id, and its stale files
    // would otherwise end up in the new tree.
    fs::remove_all(staging, ec);
    try {
        const size_t listed = WriteApp(hall, o.source, staging / "Android" / o.app, o.scramble > 0);
        for (auto& g : games) {
            const size_t n = WriteApp(g.built, g.source, staging / "Android" / g.options.app, g.options.bScramble);
            std::printf("game %s: %zu files listed in Android/%s/files.txt\n", g.options.app.c_str(), n, g.options.app.c_str());
        }
        WriteOutput(staging / "Android" / "ping.txt", "ping\n");
        WriteOutput(staging / "app" / (o.platform + ".txt"), routeConfig);
        if (o.servers.empty()) std::printf("note: no --server given, app/%s.txt lists no servers\n", o.platform.c_str());

        // Signing reads the lists back from the staging folder, so all of them must be written by
        // now. Doing it before the rename means the output does not appear with its signatures
        // still to come.
        if (!o.secretKeys.empty()) {
            std::optional<int64_t> expires;
            // The multiplication needs 64 bits: 36500 days times 86400 seconds is 3153600000, more
            // than a 32-bit int holds. Without --expires the value stays empty and the lists do
            // not expire.
            if (o.expiresDays) expires = now + int64_t{*o.expiresDays} * 86400;
            const size_t n = SignTree(staging, o.app, o.secretKeys, version, expires);
            std::printf("signed %zu lists with %zu key%s: version %llu, expires %s\n", n, o.secretKeys.size(),
                        o.secretKeys.size() > 1 ? "s" : "", static_cast<unsigned long long>(version),
                        SignatureEnvelope::FormatExpiry(expires).c_str());
        }

        // A folder cannot be renamed onto one that is not empty, so the earlier output is moved
        // aside first. The path stays empty when there was none, which tells the cleanup that
        // nothing is to be removed.
        fs::path old;
        if (fs::exists(o.output, ec)) {
            old = o.output;
            old += ".old-" + std::to_string(getpid());
            fs::rename(o.output, old);
        }
        fs::rename(staging, o.output);
        // The new tree is already in place, so a failure to delete the old one is ignored and does
        // not turn the publish into an error.
        if (!old.empty()) fs::remove_all(old, ec);
        std::printf("published %s: %zu files listed in Android/%s/files.txt, route app/%s.txt\n",
                    o.output.string().c_str(), listed, o.app.c_str(), o.platform.c_str());
    } catch (const fs::filesystem_error& e) {
        // The cleanup uses the error code form, so that trouble in removing the staging folder
        // does not hide the error that led here.
        fs::remove_all(staging, ec);
        throw PackError(e.what());
    } catch (...) {
        fs::remove_all(staging, ec);
        throw;
    }
}

}  // namespace kestrel::pack
