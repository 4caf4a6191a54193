/*
 * Stands in for phone services with plain files in the data folder, log lines and a callback.
 * Shared stores are JSON objects read whole, changed in memory and written whole, and both they
 * and the clipboard go through the same temporary-file-and-rename step. Missing files count as
 * empty or not installed, while a failed write raises ShellError.
 */
#include "platform/DesktopDevice.h"

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "boot/ShellError.h"
#include "boot/TextUtil.h"
#include "engine/Application.h"
#include "engine/Log.h"
#include "scripting/Util.h"

namespace kestrel {

namespace {

// A function-local static exists from its first use, so setting the sink does not depend on
// initialisation order.
std::function<void(const std::string&)>& NoticeSink() {
    static std::function<void(const std::string&)> sink;
    return sink;
}

std::filesystem::path StorePath(const std::string& pack, const std::string& file) {
    // Both names become path components, so a separator or a dot name would lead out of the store
    // folder. The explicit length 3 is needed to include the NUL in the search set.
    for (const std::string* name : {&pack, &file})
        if (name->empty() || *name == "." || *name == ".." || name->find_first_of(std::string("/\\\0", 3)) != std::string::npos)
            throw ShellError("AndroidShareData: the store name \"" + *name + "\" is not a plain file name");
    return std::filesystem::path(DesktopDevice::DataFolder()) / "AndroidShareData" / pack / (file + ".json");
}

nlohmann::json ReadStore(const std::filesystem::path& p) {
    auto text = ReadWholeFile(p.string());
    if (!text) return nlohmann::json::object();
    // With exceptions turned off, malformed text gives a discarded value, which fails the
    // is_object test just as an array or number does.
    auto j = nlohmann::json::parse(*text, nullptr, false);
    if (!j.is_object()) {
        engine::Log::Warning("AndroidShareData: " + p.string() + " is not a JSON object; it reads as empty");
        return nlohmann::json::object();
    }
    return j;
}

// Writes beside the file and renames over it: a crash leaves the old or the new store whole.
void WriteAtomically(const std::filesystem::path& p, const std::string& bytes) {
    std::error_code ec;
    std::filesystem::create_directories(p.parent_path(), ec);
    // The temporary file sits in the same folder, so the rename stays within one file system. The
    // inner scope closes the stream before it.
    const std::filesystem::path tmp = p.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << bytes;
        out.flush();
        if (!out) throw ShellError("cannot write " + tmp.string());
    }
    std::filesystem::rename(tmp, p, ec);
    if (ec) throw ShellError("cannot write " + p.string() + ": " + ec.message());
}

}  // namespace

std::string DesktopDevice::DataFolder() { return engine::Application::GetPersistentDataPath(); }

std::string DesktopDevice::DeviceId() {
    std::string machine;
    for (const char* f : {"/etc/machine-id", "/var/lib/dbus/machine-id"})
        if (auto t = ReadWholeFile(f); t && !Trim(*t).empty()) {
            machine = Trim(*t);
            break;
        }
    if (machine.empty()) {
        char host[256] = {};
        // One byte less than the zero-filled buffer, so the name stays terminated even if cut
        // short.
        gethostname(host, sizeof host - 1);
        machine = host;
    }
    // The machine id itself is not handed out: a digest of it under a name of our own.
    const std::string digest = Util::md5("kestrel device id\n" + machine);
    std::string id;
    // Each pair of hex digits gives one decimal digit: "ff" is 255 and gives 5. Fifteen digits
    // take 30 characters of the digest.
    for (size_t i = 0; id.size() < 15 && i + 1 < digest.size(); i += 2)
        id += static_cast<char>('0' + std::stoi(digest.substr(i, 2), nullptr, 16) % 10);
    return id;
}

void DesktopDevice::SetClipboard(const std::string& text) {
    WriteAtomically(std::filesystem::path(DataFolder()) / "clipboard.txt", text);
}

std::string DesktopDevice::GetClipboard() {
    return ReadWholeFile((std::filesystem::path(DataFolder()) / "clipboard.txt").string()).value_or("");
}

void DesktopDevice::Toast(const std::string& text) {
    engine::Log::Info("Toast: " + text);
    if (auto& sink = NoticeSink()) sink(text);
}

void DesktopDevice::SetNoticeSink(std::function<void(const std::string&)> sink) { NoticeSink() = std::move(sink); }

DesktopDevice::App DesktopDevice::InstalledApp(const std::string& packageName) {
    auto text = ReadWholeFile((std::filesystem::path(DataFolder()) / "installed_apps.txt").string());
    if (!text) return App::eNotInstalled;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        line = Trim(line);
        if (line.empty() || line[0] == '#') continue;
        // A line "a.b nolauncher" splits into the name "a.b" and a flag; without a blank, npos
        // makes the name the whole line. The first matching line decides, and any other flag
        // counts as having a launcher.
        const size_t blank = line.find_first_of(" \t");
        const std::string name = line.substr(0, blank);
        if (name != packageName) continue;
        const std::string flag = blank == std::string::npos ? "" : Trim(line.substr(blank));
        return flag == "nolauncher" ? App::eNoLauncher : App::eLauncher;
    }
    return App::eNotInstalled;
}

std::optional<std::string> DesktopDevice::Load(const std::string& pack, const std::string& file, const std::string& key) {
    const nlohmann::json store = ReadStore(StorePath(pack, file));
    auto it = store.find(key);
    // A value of another JSON type is treated as absent, which keeps get from throwing.
    if (it == store.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

void DesktopDevice::Save(const std::string& pack, const std::string& file, const std::string& key, const std::string& value) {
    const auto p = StorePath(pack, file);
    nlohmann::json store = ReadStore(p);
    store[key] = value;
    WriteAtomically(p, store.dump(2));
}

}  // namespace kestrel
