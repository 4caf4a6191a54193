// Signed deployments: key pairs, detached signatures of the lists a published tree holds, and
// the check of a published tree against the publisher's public key.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "PackCommands.h"
#include "boot/TextUtil.h"
#include "scripting/Util.h"
#include "update/DeploymentSignature.h"
#include "update/FileList.h"

namespace kestrel::pack {

namespace {

// A new file readable by its owner only, created with that mode so no other user ever sees it.
void WriteSecretFile(const fs::path& path, std::string_view bytes) {
    const std::string p = path.string();
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw PackError("cannot create " + p + ": " + std::strerror(errno));
    bool bOk = ::fchmod(fd, 0600) == 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
               ::fsync(fd) == 0;
    const int err = errno;
    ::close(fd);
    if (!bOk) {
        ::unlink(p.c_str());
        throw PackError("cannot write " + p + ": " + std::strerror(err));
    }
}

// The lists of a published tree that the shell checks: every app/*.txt route configuration and
// every files.txt, in path order.
std::vector<fs::path> SignedLists(const fs::path& dir) {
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
    std::sort(lists.begin(), lists.end());
    return lists;
}

}  // namespace

void WriteKeyPair(const fs::path& name) {
    fs::path secret = name, pub = name;
    secret += ".key";
    pub += ".pub";
    std::error_code ec;
    for (const auto& p : {secret, pub})
        if (fs::exists(p, ec)) throw PackError(p.string() + " exists: a key pair is never overwritten");
    auto pair = DeploymentSignature::Generate();
    if (!pair) throw PackError("cannot read the system's random source");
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
    if (!key) throw PackError(file.string() + ": " + reason);
    return *key;
}

size_t SignTree(const fs::path& dir, const std::string& secretKey) {
    size_t n = 0;
    for (const auto& list : SignedLists(dir)) {
        fs::path sig = list;
        sig += DeploymentSignature::SUFFIX;
        WriteOutput(sig, DeploymentSignature::Sign(ReadInput(list), secretKey));
        ++n;
    }
    return n;
}

int VerifyTree(const fs::path& dir, const std::string& publicKey) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) throw PackError("not a folder: " + dir.string());
    size_t bad = 0, lists = 0, files = 0;
    auto fail = [&](const std::string& what) {
        std::printf("BAD  %s\n", what.c_str());
        ++bad;
    };
    for (const auto& list : SignedLists(dir)) {
        ++lists;
        const std::string rel = fs::relative(list, dir).generic_string();
        fs::path sig = list;
        sig += DeploymentSignature::SUFFIX;
        std::string reason;
        if (!fs::is_regular_file(sig, ec)) {
            fail(rel + ": no signature " + rel + ".sig");
            continue;
        }
        const std::string bytes = ReadInput(list);
        if (!DeploymentSignature::Verify(bytes, ReadInput(sig), publicKey, &reason)) {
            fail(rel + ": " + reason);
            continue;
        }
        std::printf("ok   %s\n", rel.c_str());
        if (list.filename() != "files.txt") continue;
        // The files a signed list names must be the bytes it names.
        const FileList fileList = FileList::Parse(bytes);
        for (const auto& entry : fileList.Entries()) {
            const fs::path file = list.parent_path() / entry.LocalPath("");
            const std::string name = fs::relative(file, dir).generic_string();
            int64_t size = 0;
            auto content = fs::is_regular_file(file, ec) ? ReadWholeFile(file.string()) : std::nullopt;
            if (!content)
                fail(name + ": missing");
            else if (!entry.ParseSize(size) || size != static_cast<int64_t>(content->size()))
                fail(name + ": " + std::to_string(content->size()) + " bytes, the list says " + entry.fields[2]);
            else if (Util::md5(*content) != entry.Md5())
                fail(name + ": MD5 " + Util::md5(*content) + ", the list says " + entry.Md5());
            else
                ++files;
        }
    }
    if (lists == 0) fail(dir.string() + ": no route configuration and no files.txt to check");
    std::printf("%zu lists, %zu files checked against key %s: %s\n", lists, files,
                DeploymentSignature::KeyId(publicKey).c_str(), bad ? "FAILED" : "all good");
    return bad ? 1 : 0;
}

}  // namespace kestrel::pack
