// kestrel-pack: builds what an update server holds for Kestrel (bundles, the manifest, the
// resource index, the script bundle, file lists, route configurations, key files), publishes a
// source tree as a complete update-server folder, and serves one over HTTP for development.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <ctime>
#include <iostream>

#include <nlohmann/json.hpp>

#include "PackCommands.h"
#include "engine/Log.h"
#include "update/SignatureEnvelope.h"

using namespace kestrel::pack;

// Declares a command line with CLI11, parses it and runs the one subcommand that was chosen.
// Options write into local variables while parsing; a chain of tests on the subcommand pointers
// then hands those values to the builders, signers, verifier or server from PackCommands.h. Most
// branches build their output in memory and pass it to WriteOutput. Deployment settings load
// before the chain, since bundle scrambling is shared by several branches. Usage errors end with
// an exit code from CLI11, while exceptions during the work end with code 1.
int main(int argc, char** argv) {
    CLI::App app{"kestrel-pack: bundles, indexes, file lists and update-server folders for Kestrel"};
    // Exactly one subcommand must be given. The dispatch below depends on this: with none chosen,
    // no branch would run and the program would return 0 without doing anything.
    app.require_subcommand(1);
    std::string deployment;
    // This option belongs to the main app, not to a subcommand, so it has to stand before the
    // subcommand's name on the command line: "kestrel-pack --deployment d.json bundle ...".
    app.add_option("--deployment", deployment, "JSON file of deployment settings (scramble tables)")
        ->check(CLI::ExistingFile);

    // bundle
    auto* bundle = app.add_subcommand("bundle", "Build one bundle from a folder or a description file");
    // CLI11 keeps references to the variables given to add_option and add_flag and fills them
    // during app.parse. They therefore have to live in main's own scope, outlasting the setup
    // code; moving a group into a helper function would leave dangling references.
    std::string bundleSource, bundleOut;
    bool bBundleScramble = false;
    bundle->add_option("source", bundleSource,
                       "A folder (*.png sprites, *.prefab prefabs, other files text assets) or a JSON description")
        ->required();
    bundle->add_option("-o,--output", bundleOut, "Bundle file to write")->required();
    bundle->add_flag("--scramble", bBundleScramble, "Scramble with the deployment's bundle set");

    // manifest
    auto* manifest = app.add_subcommand("manifest", "Build the manifest bundle StreamingAssets<ext> of a bundle folder");
    // An option that is not given leaves its variable as it was, so the initial value is the
    // default. An empty manifestOut or manifestDeps is how the branch below recognises that the
    // option was left out.
    std::string manifestDir, manifestExt = "_plat.abpack", manifestDeps, manifestOut;
    bool bManifestScramble = false;
    manifest->add_option("dir", manifestDir, "Folder holding the bundles")->required();
    manifest->add_option("--ext", manifestExt, "Bundle extension (\"_plat.abpack\" for the hall, \".abpack\" for a game)");
    manifest->add_option("--deps", manifestDeps, "JSON object: bundle path -> list of bundle paths it depends on")
        ->check(CLI::ExistingFile);
    manifest->add_option("-o,--output", manifestOut, "Manifest bundle to write (default DIR/StreamingAssets<ext>)");
    manifest->add_flag("--scramble", bManifestScramble, "Scramble with the deployment's bundle set");

    // index
    auto* index = app.add_subcommand("index", "Check an index source and write AbAssetsId.txt");
    std::string indexSource, indexOut, indexBundles, indexExt = "_plat.abpack";
    bool bIndexScrambled = false;
    index->add_option("source", indexSource, "Lines id|bundle|asset|type")->required()->check(CLI::ExistingFile);
    index->add_option("-o,--output", indexOut, "File to write (AbAssetsId.txt)")->required();
    index->add_option("--bundles", indexBundles, "Check every line against the bundles of this folder")
        ->check(CLI::ExistingDirectory);
    index->add_option("--ext", indexExt, "Bundle extension");
    index->add_flag("--scrambled", bIndexScrambled, "The bundles of --bundles are scrambled");

    // lua
    auto* lua = app.add_subcommand("lua", "Build the script bundle lua<ext> from a folder of scripts");
    std::string luaDir, luaOut;
    bool bLuaScramble = false;
    lua->add_option("dir", luaDir, "Folder of .lua scripts")->required();
    lua->add_option("-o,--output", luaOut, "Bundle file to write (lua_plat.abpack for the hall)")->required();
    lua->add_flag("--scramble", bLuaScramble, "Scramble with the deployment's bundle set");

    // files
    auto* files = app.add_subcommand("files", "Write files.txt (path|md5|size) of a folder");
    std::string filesDir, filesOut;
    files->add_option("dir", filesDir, "Folder to list")->required();
    files->add_option("-o,--output", filesOut, "File to write (default DIR/files.txt)");

    // assets
    auto* assets = app.add_subcommand("assets", "Write the package's first-run list (files.txt) of its assets folder");
    std::string assetsDir, assetsOut;
    assets->add_option("dir", assetsDir, "The package's assets/ (Android) or Raw/ (iOS) folder")->required();
    assets->add_option("-o,--output", assetsOut, "File to write (default DIR/files.txt)");

    // ping
    auto* ping = app.add_subcommand("ping", "Write ping.txt, the reachability probe file, into a folder");
    std::string pingDir;
    ping->add_option("dir", pingDir, "Folder (the server's Android/ folder)")->required();

    // route
    auto* route = app.add_subcommand("route", "Write a remote route configuration (app/<platform>.txt)");
    std::string routeOut, routeVer, routePlat;
    std::vector<std::string> routeServers;
    bool bRouteLog = false;
    route->add_option("-o,--output", routeOut, "File to write")->required();
    route->add_option("--server", routeServers, "Server base URL ending with \"/\" (repeat for more, in probe order)")
        ->required();
    route->add_option("--ver", routeVer, "Configuration version");
    route->add_flag("--log", bRouteLog, "Force the log panel on");
    route->add_option("--platname", routePlat, "New platform name");

    // keyfile
    auto* keyfile = app.add_subcommand("keyfile", "Write gamekey.txt holding an update-server address");
    std::string keyUrl, keyOut;
    bool bKeyIos = false;
    keyfile->add_option("--url", keyUrl, "Update-server address")->required();
    keyfile->add_option("-o,--output", keyOut, "File to write (gamekey.txt, with --ios ios_game.key)");
    keyfile->add_flag("--ios", bKeyIos, "Scramble with the iOS key set (ios_game.key)");

    // publish
    auto* publish = app.add_subcommand("publish", "Publish a source tree as a complete update-server folder");
    // Several options bind straight to fields of po, whose defaults then apply when an option is
    // absent. The values held in separate locals need a conversion or a check first and are copied
    // into po in the publish branch.
    PublishOptions po;
    std::string publishSource, publishOut;
    bool bPublishScramble = false, bPublishPlain = false;
    publish->add_option("source", publishSource, "Source tree (see docs/formats.md, \"Publishing\")")->required();
    publish->add_option("-o,--output", publishOut, "Server folder to create")->required();
    publish->add_option("--app", po.app, "Application name (the server folder Android/<app>/)");
    publish->add_option("--platform", po.platform, "Platform name of the route configuration app/<platform>.txt");
    publish->add_option("--ext", po.ext, "Bundle extension");
    publish->add_flag("--scramble", bPublishScramble, "Scramble the bundles");
    publish->add_flag("--no-scramble", bPublishPlain, "Do not scramble the bundles");
    publish->add_option("--server", po.servers, "Server base URL for the route configuration (repeatable)");
    publish->add_option("--ver", po.ver, "Route configuration version");
    publish->add_flag("--log", po.bLog, "Route configuration forces the log panel on");
    publish->add_flag("--force", po.bForce, "Replace an existing output folder");
    std::vector<std::string> publishGames;
    publish->add_option("--game", publishGames, "A game source tree published beside the hall (repeatable)");
    std::vector<std::string> publishSign;
    publish->add_option("--sign", publishSign,
                        "Secret key file: sign every file list and route configuration (repeat for more keys)")
        ->check(CLI::ExistingFile);
    uint64_t publishVersion = 0;
    int publishExpires = 0;
    // The option pointer is kept because the number alone cannot tell "not given" from an explicit
    // 0. It converts to true only when the option appeared on the command line.
    auto* publishVersionOpt = publish->add_option(
        "--version", publishVersion, "Version of the signed lists (default: the time now in UTC seconds); above the output's");
    auto* publishExpiresOpt =
        publish->add_option("--expires", publishExpires, "Signed lists expire this many days from now (default: never)");

    // keygen, sign, verify
    auto* keygen = app.add_subcommand("keygen", "Write a new Ed25519 key pair NAME.key (secret) and NAME.pub");
    std::string keygenName;
    keygen->add_option("-o,--output", keygenName, "Key pair name (path without extension)")->required();
    auto* sign = app.add_subcommand("sign", "Write FILE.sig beside each file (a list published by hand)");
    std::vector<std::string> signFiles, signKeys;
    std::string signRole, signApp;
    uint64_t signVersion = 0;
    int signExpires = 0;
    sign->add_option("files", signFiles, "Files to sign")->required()->check(CLI::ExistingFile);
    sign->add_option("--key", signKeys, "Secret key file (repeat for more keys)")->required()->check(CLI::ExistingFile);
    // The role is restricted to these three words during parsing, so the sign branch puts signRole
    // into the claims without testing it again.
    sign->add_option("--role", signRole, "hall, game or routes")->required()->check(CLI::IsMember({"hall", "game", "routes"}));
    sign->add_option("--app", signApp, "The hall's or game's server folder, or the route configuration's platform")
        ->required();
    auto* signVersionOpt = sign->add_option("--version", signVersion, "Version (default: the time now in UTC seconds)");
    auto* signExpiresOpt = sign->add_option("--expires", signExpires, "Expire this many days from now (default: never)");
    auto* verify = app.add_subcommand("verify", "Check the signatures and files of a published tree");
    std::string verifyDir;
    std::vector<std::string> verifyKeys;
    verify->add_option("dir", verifyDir, "Published folder")->required();
    verify->add_option("--key", verifyKeys, "Public key file (NAME.pub); repeat for every key the package trusts")
        ->required()
        ->check(CLI::ExistingFile);

    // api
    auto* api = app.add_subcommand("api", "Print the script reference: every bound class and member (Markdown, or --lua annotations)");
    bool bApiLua = false;
    std::string apiOut;
    api->add_flag("--lua", bApiLua, "Lua language-server annotations instead of Markdown");
    api->add_option("-o,--output", apiOut, "Write to this file instead of stdout");

    // serve
    auto* serve = app.add_subcommand("serve", "Serve a folder over HTTP on 127.0.0.1 (development)");
    std::string serveDir;
    int servePort = 8080;
    serve->add_option("dir", serveDir, "Folder to serve")->required();
    serve->add_option("--port", servePort, "Port (0: any free port)");

    try {
        // A request for --help also leaves parse as a ParseError, so the handler below serves both
        // real mistakes and help output.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // "A subcommand is required" says nothing about a misspelt one: name it and the choices.
        if (app.get_subcommands().empty() && !app.remaining().empty()) {
            std::string names;
            // With a filter, get_subcommands searches the registered subcommands; without one, as
            // in the test above, it returns those that were parsed. The filter that accepts
            // everything therefore yields the list of choices.
            for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
                names += (names.empty() ? "" : ", ") + sub->get_name();
            std::cerr << "kestrel-pack: unknown subcommand \"" << app.remaining().front() << "\" (one of: " << names << ")\n"
                      << "Run with --help for more information.\n";
            return static_cast<int>(CLI::ExitCodes::ExtrasError);
        }
        // CLI11 prints the fitting message and picks the code: 0 after help, non-zero after a real
        // parse error.
        return app.exit(e);
    }
    engine::Log::SetStderrMinLevel(engine::LogLevel::eWarning);
    try {
        // This has to come before any branch that scrambles, because ScrambleBundle is called with
        // nothing but the bytes and gets no tables from its caller.
        if (!deployment.empty()) LoadDeployment(deployment);
        // The bytes arrive by value, so scrambling in place changes only this lambda's copy.
        // Scrambling must precede WriteOutput, or the file would hold the plain bundle while the
        // message said "scrambled".
        auto writeBundle = [](const std::string& out, std::string bytes, bool bScramble) {
            if (bScramble) ScrambleBundle(bytes);
            WriteOutput(out, bytes);
            std::printf("wrote %s (%zu bytes%s)\n", out.c_str(), bytes.size(), bScramble ? ", scrambled" : "");
        };
        // A subcommand pointer dereferences to an App, which converts to true when that subcommand
        // was parsed. As exactly one is required, the order of the tests does not matter.
        if (*bundle) {
            size_t n = 0;
            // A path that does not exist is not a directory either, so it goes to the description
            // builder and any complaint about it comes from there.
            std::string bytes = fs::is_directory(bundleSource) ? BuildBundleFromFolder(bundleSource, &n)
                                                               : BuildBundleFromDescription(bundleSource, &n);
            std::printf("%zu assets\n", n);
            writeBundle(bundleOut, std::move(bytes), bBundleScramble);
        } else if (*manifest) {
            std::map<std::string, std::vector<std::string>> deps;
            if (!manifestDeps.empty()) {
                // The last argument turns parse exceptions off: malformed JSON yields a discarded
                // value, which is not an object, so bad syntax and a wrong shape both end in the
                // same PackError.
                auto j = nlohmann::json::parse(ReadInput(manifestDeps), nullptr, false);
                bool bOk = j.is_object();
                // The first bad entry clears bOk and stops the loop. For {"a": ["b"], "c": 3}, "a"
                // is stored, "c" is not an array, and the throw below discards the half-filled map
                // before anything is built.
                for (auto it = j.begin(); bOk && it != j.end(); ++it) {
                    bOk = it->is_array();
                    for (const auto& d : *it) bOk = bOk && d.is_string();
                    if (bOk) deps[it.key()] = it->get<std::vector<std::string>>();
                }
                if (!bOk) throw PackError(manifestDeps + ": expected {\"bundle path\": [\"dependency path\", ...]}");
            }
            auto names = FindBundles(manifestDir, manifestExt);
            std::printf("%zu bundles\n", names.size());
            // The extension is appended to the name as it stands: with the default, folder "out"
            // gives out/StreamingAssets_plat.abpack, and with ".abpack" it gives
            // out/StreamingAssets.abpack.
            if (manifestOut.empty()) manifestOut = (fs::path(manifestDir) / ("StreamingAssets" + manifestExt)).string();
            writeBundle(manifestOut, BuildManifestBundle(names, deps), bManifestScramble);
        } else if (*index) {
            BundleSet set;
            if (!indexBundles.empty())
                for (const auto& path : FindBundles(indexBundles, indexExt)) {
                    std::string bytes = ReadInput(fs::path(indexBundles) / path);
                    // The call that scrambles is used here to get plain bytes back, so this relies
                    // on the operation being its own inverse. A change to ScrambleBundle that
                    // breaks this symmetry also breaks index checking.
                    if (bIndexScrambled) ScrambleBundle(bytes);
                    set[path] = std::move(bytes);
                }
            // A null set means no comparison with bundles was asked for. An empty folder is
            // different: it passes a set without entries. The check runs before the write, so an
            // exception from it leaves the output file untouched.
            WriteOutput(indexOut, CheckIndex(ReadInput(indexSource), indexExt, indexBundles.empty() ? nullptr : &set));
            std::printf("wrote %s\n", indexOut.c_str());
        } else if (*lua) {
            size_t n = 0;
            std::vector<std::string> skipped;
            std::string bytes = BuildLuaBundle(luaDir, &n, &skipped);
            std::printf("%zu scripts\n", n);
            // Files that are not scripts are only reported; they do not make the command fail.
            for (const auto& s : skipped) std::printf("not a script, left out: %s\n", s.c_str());
            writeBundle(luaOut, std::move(bytes), bLuaScramble);
        } else if (*files) {
            if (filesOut.empty()) filesOut = (fs::path(filesDir) / "files.txt").string();
            size_t n = 0;
            // The list is finished before WriteOutput runs, so with the default path inside the
            // same folder it describes the state before this run's own write.
            std::string list = BuildFileList(filesDir, &n);
            WriteOutput(filesOut, list);
            std::printf("wrote %s (%zu files)\n", filesOut.c_str(), n);
        } else if (*assets) {
            if (!fs::is_directory(assetsDir)) throw PackError("not a folder: " + assetsDir);
            if (assetsOut.empty()) assetsOut = (fs::path(assetsDir) / "files.txt").string();
            size_t n = 0;
            std::string list = BuildAssetsList(assetsDir, &n);
            WriteOutput(assetsOut, list);
            std::printf("wrote %s (%zu files)\n", assetsOut.c_str(), n);
        } else if (*ping) {
            if (!fs::is_directory(pingDir)) throw PackError("not a folder: " + pingDir);
            WriteOutput(fs::path(pingDir) / "ping.txt", "ping\n");
        } else if (*route) {
            WriteOutput(routeOut, BuildRouteConfig(routeServers, routeVer, bRouteLog, routePlat));
            std::printf("wrote %s\n", routeOut.c_str());
        } else if (*keyfile) {
            // The default name lands in the current directory and follows --ios. Giving -o changes
            // only the name; the key set still depends on the flag.
            if (keyOut.empty()) keyOut = bKeyIos ? "ios_game.key" : "gamekey.txt";
            WriteOutput(keyOut, BuildKeyFile(keyUrl, bKeyIos));
            std::printf("wrote %s\n", keyOut.c_str());
        } else if (*publish) {
            // Without this test the expression below would let --scramble win silently when both
            // flags are given.
            if (bPublishScramble && bPublishPlain) throw PackError("--scramble and --no-scramble exclude each other");
            po.source = publishSource;
            po.output = publishOut;
            // Three states: 1 and 0 are explicit choices, and -1 tells Publish that neither flag
            // was given.
            po.scramble = bPublishScramble ? 1 : bPublishPlain ? 0 : -1;
            for (const auto& k : publishSign) po.secretKeys.push_back(ReadKeyFile(k));
            // Assigned only when given, so "--version 0" reaches Publish as a chosen 0, while an
            // absent option leaves the field at its own default.
            if (*publishVersionOpt) po.version = publishVersion;
            if (*publishExpiresOpt) po.expiresDays = publishExpires;
            for (const auto& g : publishGames) po.games.push_back(g);
            Publish(po);
        } else if (*keygen) {
            WriteKeyPair(keygenName);
        } else if (*sign) {
            std::vector<std::string> keys;
            // Every key is read before the first signature is written, so an exception from a key
            // file leaves no .sig file of this run behind.
            for (const auto& k : signKeys) keys.push_back(ReadKeyFile(k));
            if (!kestrel::SignatureEnvelope::IsClaimName(signApp)) throw PackError("--app must be 1-128 bytes without blanks");
            // One reading of the clock serves both version and expiry, and all files of the run
            // share the same claims.
            const int64_t now = static_cast<int64_t>(std::time(nullptr));
            // The version 0 is replaced on the next line. The empty expiry stays unless --expires
            // is given and means that the signature never expires.
            kestrel::ListClaims claims{signRole, signApp, 0, std::nullopt};
            claims.version = SignVersion(*signVersionOpt ? std::optional<uint64_t>(signVersion) : std::nullopt, 0, now);
            if (*signExpiresOpt) {
                if (signExpires < 1 || signExpires > 36500) throw PackError("--expires takes a number of days from 1 to 36500");
                // Widening to 64 bits comes before the multiplication: the permitted maximum,
                // 36500 days, is 3,153,600,000 seconds, more than a 32-bit int holds. For 30 days,
                // 2,592,000 seconds are added to now.
                claims.expires = now + int64_t{signExpires} * 86400;
            }
            for (const auto& f : signFiles) {
                // The suffix is added to the full name, so files.txt gets files.txt.sig. All keys
                // go into a single Sign call, giving one signature file per input however many
                // keys there are. If a later file fails, signatures already written stay.
                WriteOutput(f + ".sig", kestrel::SignatureEnvelope::Sign(ReadInput(f), claims, keys));
                std::printf("wrote %s.sig: role %s, app %s, version %llu, expires %s\n", f.c_str(), claims.role.c_str(),
                            claims.app.c_str(), static_cast<unsigned long long>(claims.version),
                            kestrel::SignatureEnvelope::FormatExpiry(claims.expires).c_str());
            }
        } else if (*verify) {
            std::vector<std::string> keys;
            for (const auto& k : verifyKeys) keys.push_back(ReadKeyFile(k));
            // The result becomes the process exit code, as it does for api and serve, so scripts
            // can act on it; these branches skip the common return 0.
            return VerifyTree(verifyDir, keys);
        } else if (*api) {
            return WriteApi(bApiLua, apiOut);
        } else if (*serve) {
            return Serve(serveDir, servePort);
        }
    } catch (const std::exception& e) {
        // Errors thrown by the branches or by loading the deployment end here. Output written
        // before the exception is not removed.
        std::fprintf(stderr, "kestrel-pack: error: %s\n", e.what());
        return 1;
    }
    return 0;
}
