// Signed deployments: key pairs, detached signatures of the lists a published tree holds, and
// the check of a published tree against the publisher's public key.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "PackCommands.h"
#include "boot/TextUtil.h"
#include "scripting/Util.h"
#include "update/DeploymentSignature.h"
#include "update/FileList.h"
#include "update/SignatureEnvelope.h"

namespace kestrel::pack {

namespace {

// A new file readable by its owner only, created with that mode so no other user ever sees it.
void WriteSecretFile(const fs::path& path, std::string_view bytes) {
    const std::string p = path.string();
    // O_EXCL makes the call fail if anything has the name already, a symbolic link included, so an
    // existing key cannot be truncated even if it appeared after the caller's check.
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw PackError("cannot create " + p + ": " + std::strerror(errno));
    // The umask can take bits away from the mode given to open, so fchmod sets exactly 0600. The
    // chain stops at the first failure, and fsync makes sure the key has reached the disk before
    // success is reported.
    bool bOk = ::fchmod(fd, 0600) == 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
               ::fsync(fd) == 0;
    // Saved at once because close and unlink may change errno before the message is built.
    const int err = errno;
    ::close(fd);
    // Half a key is useless, and leaving it would make the next attempt stop at the existence
    // check.
    if (!bOk) {
        ::unlink(p.c_str());
        throw PackError("cannot write " + p + ": " + std::strerror(err));
    }
}

// The lists of a published tree that the shell checks: every app/*.txt route configuration and
// every files.txt, in path order.
std::vector<fs::path> SignedLists(const fs::path& dir) {
    // The paths are gathered completely before the caller acts, so SignTree can write signatures
    // into the same folders without disturbing the walk. app/hall.txt is taken but
    // app/old/hall.txt is not, while files.txt is taken at any depth; ClaimsOf narrows that down
    // later.
    std::vector<fs::path> lists;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        const fs::path rel = fs::relative(it->path(), dir);
        const bool bRoute = rel.parent_path() == "app" && rel.extension() == ".txt";
        if (bRoute || rel.filename() == "files.txt") lists.push_back(it->path());
    }
    if (ec) throw PackError("cannot list " + dir.string() + ": " + ec.message());
    // Directory order is unspecified; sorting gives the same order of work and output on every
    // run.
    std::sort(lists.begin(), lists.end());
    return lists;
}

}  // namespace

// The endings are appended, not exchanged: "keys/v1.2" gives keys/v1.2.key and keys/v1.2.pub,
// where replacing the extension would lose the ".2".
void WriteKeyPair(const fs::path& name) {
    fs::path secret = name, pub = name;
    secret += ".key";
    pub += ".pub";
    std::error_code ec;
    // Both names are checked before anything is written, so a leftover .pub alone also stops the
    // run and cannot end up beside a secret key it does not belong to.
    for (const auto& p : {secret, pub})
        if (fs::exists(p, ec)) throw PackError(p.string() + " exists: a key pair is never overwritten");
    auto pair = DeploymentSignature::Generate();
    if (!pair) throw PackError("cannot read the system's random source");
    // The error code is not looked at here: if the folder could not be made, creating the secret
    // file fails next and reports it.
    if (name.has_parent_path()) fs::create_directories(name.parent_path(), ec);
    WriteSecretFile(secret, DeploymentSignature::FormatKey(pair->secretKey));
    WriteOutput(pub, DeploymentSignature::FormatKey(pair->publicKey));
    std::printf("wrote %s (secret, owner only) and %s\npublicKey (key id %s): %s", secret.string().c_str(),
                pub.string().c_str(), DeploymentSignature::KeyId(pair->publicKey).c_str(),
                DeploymentSignature::FormatKey(pair->publicKey).c_str());
}

std::string ReadKeyFile(const fs::path& file) {
    std::string reason;
    auto key = DeploymentSignature::ParseKey(ReadInput(file), &reason);
    // The file name is put before the parser's reason, so that one bad key among several can be
    // found.
    if (!key) throw PackError(file.string() + ": " + reason);
    return *key;
}

// Derives role and app from the position in the tree alone. app/hall.txt is a route list for
// "hall"; Android/Poker/files.txt is a HALL list if hallApp is "Poker" and a GAME list otherwise.
// A files.txt at another depth, such as Android/Poker/data/files.txt, has no role and gives
// nullopt. Version and expiry are left for the caller to fill in.
std::optional<ListClaims> ClaimsOf(const fs::path& rel, const std::string& hallApp) {
    const auto parts = std::vector<fs::path>(rel.begin(), rel.end());
    ListClaims c;
    if (parts.size() == 2 && parts[0] == "app" && rel.extension() == ".txt") {
        c.role = ListClaims::ROUTES;
        c.app = rel.stem().string();
    } else if (parts.size() == 3 && parts[2] == "files.txt") {
        c.app = parts[1].string();
        c.role = c.app == hallApp ? ListClaims::HALL : ListClaims::GAME;
    } else {
        return std::nullopt;
    }
    return c;
}

// Gives 0 when the folder is missing or holds no readable signature, which lets a first publish
// start from any version above 0.
uint64_t HighestSignedVersion(const fs::path& dir) {
    uint64_t highest = 0;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return 0;
    for (const auto& list : SignedLists(dir)) {
        fs::path sig = list;
        sig += DeploymentSignature::SUFFIX;
        // The size is tested before the file is read, so an oversized one is never loaded. It is
        // skipped like a missing signature, not reported.
        if (!fs::is_regular_file(sig, ec) || fs::file_size(sig, ec) > SignatureEnvelope::MAX_FILE_BYTES) continue;
        if (auto env = SignatureEnvelope::Parse(ReadInput(sig))) highest = std::max(highest, env->claims.version);
    }
    return highest;
}

// Picks a version strictly above the one in the output. With 1700000000 published and the clock at
// 1700000100 the result is 1700000100; with the clock behind at 1699999000 it is 1700000001. An
// explicit version must pass the same bar: over an output at 5, 5 is refused and 6 is taken.
uint64_t SignVersion(const std::optional<uint64_t>& explicitVersion, uint64_t highestInOutput, int64_t now) {
    if (explicitVersion) {
        if (*explicitVersion <= highestInOutput)
            throw PackError("--version " + std::to_string(*explicitVersion) + " is not above version " +
                            std::to_string(highestInOutput) +
                            ", already published in the output: clients that hold it would refuse the new lists");
        if (*explicitVersion > static_cast<uint64_t>(INT64_MAX)) throw PackError("--version is above 2^63 - 1");
        return *explicitVersion;
    }
    // A clock before 1970 or a failed time call gives a negative number, which would turn into a
    // huge version when cast to unsigned.
    const uint64_t t = now > 0 ? static_cast<uint64_t>(now) : 0;
    return std::max(t, highestInOutput + 1);
}

// Writes one signature file beside each list, made with all the secret keys together, and returns
// the number of lists signed. All lists of a tree get the same version and expiry. The lists must
// be final: any later change to their bytes makes the signature fail.
size_t SignTree(const fs::path& dir, const std::string& hallApp, const std::vector<std::string>& secretKeys,
                uint64_t version, std::optional<int64_t> expires) {
    size_t n = 0;
    for (const auto& list : SignedLists(dir)) {
        auto claims = ClaimsOf(fs::relative(list, dir), hallApp);
        if (!claims) continue;
        claims->version = version;
        claims->expires = expires;
        fs::path sig = list;
        sig += DeploymentSignature::SUFFIX;
        WriteOutput(sig, SignatureEnvelope::Sign(ReadInput(list), *claims, secretKeys));
        ++n;
    }
    return n;
}

// Problems are counted and printed rather than thrown, so one run shows all the bad lists and
// files it meets. The result is 0 when nothing failed and 1 otherwise, fit for an exit code.
int VerifyTree(const fs::path& dir, const std::vector<std::string>& publicKeys) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) throw PackError("not a folder: " + dir.string());
    size_t bad = 0, lists = 0, files = 0;
    auto fail = [&](const std::string& what) {
        std::printf("BAD  %s\n", what.c_str());
        ++bad;
    };
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    for (const auto& list : SignedLists(dir)) {
        const fs::path relPath = fs::relative(list, dir);
        // The name of the hall is not known here, so an empty one is passed and a files.txt in an
        // app folder comes back as GAME. The role test further down therefore accepts HALL and
        // GAME alike for it.
        auto place = ClaimsOf(relPath, "");
        if (!place) continue;
        ++lists;
        const std::string rel = relPath.generic_string();
        fs::path sig = list;
        sig += DeploymentSignature::SUFFIX;
        std::string reason;
        if (!fs::is_regular_file(sig, ec)) {
            fail(rel + ": no signature " + rel + ".sig");
            continue;
        }
        if (fs::file_size(sig, ec) > SignatureEnvelope::MAX_FILE_BYTES) {
            fail(rel + ".sig: larger than " + std::to_string(SignatureEnvelope::MAX_FILE_BYTES) + " bytes");
            continue;
        }
        auto env = SignatureEnvelope::Parse(ReadInput(sig), &reason);
        if (!env) {
            fail(rel + ".sig: " + reason);
            continue;
        }
        const std::string bytes = ReadInput(list);
        std::string keyId;
        // The signature is checked before the claims are compared, because until then role, app,
        // version and expiry are only text from the file.
        if (!env->Verify(bytes, publicKeys, &keyId, &reason)) {
            fail(rel + ": " + reason);
            continue;
        }
        const ListClaims& c = env->claims;
        const bool bRoleFits = place->role == ListClaims::ROUTES ? c.role == ListClaims::ROUTES
                                                                 : c.role == ListClaims::HALL || c.role == ListClaims::GAME;
        const std::string claims = "role " + c.role + ", app " + c.app + ", version " + std::to_string(c.version) +
                                   ", expires " + SignatureEnvelope::FormatExpiry(c.expires);
        // A good signature is not enough: a list signed for Android/Poker and copied into
        // Android/Dice still verifies, and only the app name in its claims shows that it is in the
        // wrong place.
        if (!bRoleFits || c.app != place->app) {
            fail(rel + ": signed for another list (" + claims + ")");
            continue;
        }
        // A list is still good in the very second it expires; it fails from the next one on. One
        // without an expiry passes.
        if (c.expires && *c.expires < now) {
            fail(rel + ": expired (" + claims + ")");
            continue;
        }
        std::printf("ok   %s: %s, key %s\n", rel.c_str(), claims.c_str(), keyId.c_str());
        // Route lists are finished here, as they name no files. For a files.txt the same bytes
        // that were just verified are parsed below, not a second reading of the file.
        if (list.filename() != "files.txt") continue;
        // The files a signed list names must be the bytes it names.
        const FileList fileList = FileList::Parse(bytes);
        for (const auto& entry : fileList.Entries()) {
            const fs::path file = list.parent_path() / entry.LocalPath("");
            const std::string name = fs::relative(file, dir).generic_string();
            int64_t size = 0;
            std::string md5;
            const bool bFile = fs::is_regular_file(file, ec);
            const uintmax_t actual = bFile ? fs::file_size(file, ec) : 0;
            // Runs from cheap to costly: the MD5 is computed only when the file exists and its
            // size fits. A negative size is refused before the cast, which would make -1 an
            // enormous unsigned number. The digest is stored inside the condition so that the
            // message can show it.
            if (!bFile)
                fail(name + ": missing");
            else if (!entry.ParseSize(size) || size < 0 || static_cast<uintmax_t>(size) != actual)
                fail(name + ": " + std::to_string(actual) + " bytes, the list says " + entry.fields[2]);
            else if ((md5 = Util::md5file(file.string())) != entry.Md5())
                fail(name + ": MD5 " + md5 + ", the list says " + entry.Md5());
            else
                ++files;
        }
    }
    // Without this, an empty or wrong folder would have no failures and be reported as all good.
    // Lists are counted before their signatures are looked at, so an unsigned tree gets its own
    // messages instead.
    if (lists == 0) fail(dir.string() + ": no route configuration and no files.txt to check");
    std::string ids;
    for (const auto& k : publicKeys) ids += (ids.empty() ? "" : ", ") + DeploymentSignature::KeyId(k);
    std::printf("%zu lists, %zu files checked against key%s %s: %s\n", lists, files, publicKeys.size() > 1 ? "s" : "",
                ids.c_str(), bad ? "FAILED" : "all good");
    return bad ? 1 : 0;
}

}  // namespace kestrel::pack
