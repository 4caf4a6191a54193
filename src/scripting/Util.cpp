/*
 * Collects independent helpers for hashing, number conversion, files, scene objects, the device,
 * the application facades, uploads and switching between the hall and a game. Conversions and file
 * changes report bad input or failure by throwing ShellError, while the device calls, the upload
 * and the hall functions answer with a plain value or a log line. Functions that take an
 * application type check its range before casting it to FaceType. The game-update functions work
 * through the GameManager of the hall's facade.
 */
#include "scripting/Util.h"

#include <fcntl.h>
#include <unistd.h>

#include <curl/curl.h>
#include <iconv.h>
#include <malloc.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>

#include "boot/AppStart.h"
#include "boot/ShellError.h"
#include "boot/DeploymentSettings.h"
#include "engine/AnimationClip.h"
#include "engine/Application.h"
#include "engine/BlockReader.h"
#include "engine/EventSystem.h"
#include "engine/RawImage.h"
#include "engine/WebRequest.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Md5.h"
#include "engine/NetworkReachability.h"
#include "engine/Prefs.h"
#include "engine/Random.h"
#include "engine/SceneObject.h"
#include "facades/AppFacade.h"
#include "facades/AppFacadeWrapper.h"
#include "facades/EventManager.h"
#include "facades/GameManager.h"
#include "facades/ManagerName.h"
#include "platform/SdkInterface.h"
#include "scripting/LuaManager.h"
#include "update/UpdateResWorker.h"

namespace kestrel {

namespace {
// Closes the descriptor on every path out of md5file.
struct FileHandle {
    int fd;
    ~FileHandle() {
        if (fd >= 0) ::close(fd);
    }
};
}  // namespace

// Writes two lowercase digits per byte, high half first, so the byte 0x0A becomes "0a" and leading
// zeros are kept.
std::string Util::ToHex(const unsigned char* bytes, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out(size * 2, '0');
    for (size_t i = 0; i < size; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    return out;
}

std::string Util::md5(std::string_view source) {
    const engine::Md5::Digest digest = engine::Md5::Of(source);
    return ToHex(digest.data(), digest.size());
}

std::string Util::md5file(const std::string& file) {
    auto fail = [&](const std::string& cause) -> ShellError { return ShellError("md5file() fail, error:" + cause); };
    FileHandle h{::open(file.c_str(), O_RDWR | O_CLOEXEC)};
    if (h.fd < 0) throw fail("cannot open '" + file + "': " + std::strerror(errno));
    // The update pass hashes every listed file on each start: large files are read ahead on a
    // second thread while this one hashes.
    engine::Md5 md5;
    engine::BlockReader reader(h.fd);
    while (true) {
        std::span<const uint8_t> block = reader.Next();
        if (block.empty()) break;
        md5.Update(block.data(), block.size());
    }
    // An empty block means either the end of the file or a failed read. Without this check a read
    // error would return the hash of only the first part of the file.
    if (reader.Error() != 0) throw fail("cannot read '" + file + "': " + std::strerror(reader.Error()));
    const engine::Md5::Digest digest = md5.Final();
    return ToHex(digest.data(), digest.size());
}

// Milliseconds since 1970 with a fraction, from the system clock, so the value can jump when that
// clock is set.
double Util::GetTime() {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double, std::milli>(now).count();
}

bool Util::NetAvailable() {
    return engine::Reachability::GetInternetReachability() != engine::NetworkReachability::eNotReachable;
}

bool Util::IsWifi() {
    return engine::Reachability::GetInternetReachability() == engine::NetworkReachability::eReachableViaLocalAreaNetwork;
}

std::string Util::GetPrefs(const std::string& key, const std::string& defualtVal) {
    return engine::Prefs::Current().GetString(key, defualtVal);
}

void Util::SetPrefs(const std::string& key, const std::string& val) { engine::Prefs::Current().SetString(key, val); }

void Util::QuitApp() { engine::Application::Quit(0); }

// ---- Conversions ----

namespace {
namespace fs = std::filesystem;

// Round half to even, in double (the default rounding mode of nearbyint).
double RoundEven(double v) { return std::nearbyint(v); }

template <class I>
I ToInteger(double o, const char* type) {
    // Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
    const double r = RoundEven(o);
    // The bounds as doubles: -2^(n-1) is exact, 2^(n-1) is the first value out of range.
    const double lo = double(std::numeric_limits<I>::min()), hi = -lo;
    // Written as a negated range test so that NaN, which fails every comparison, is refused as
    // well. For Int32 the value 2147483647.5 rounds to 2147483648, which equals hi and throws.
    if (!(r >= lo && r < hi)) throw ShellError(std::string("Value was either too large or too small for an ") + type + ".");
    return static_cast<I>(r);
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

template <class I>
I ParseInteger(const std::string& text, const char* type) {
    // from_chars accepts neither leading blanks nor a plus sign, so both are taken off first: "
    // +42 " parses as 42.
    std::string_view t = Trim(text);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    I v = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ec == std::errc::result_out_of_range)
        throw ShellError(std::string("Value was either too large or too small for an ") + type + ".");
    // The end pointer must reach the end of the text, otherwise "12a" would pass as 12.
    if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size())
        throw ShellError("Input string was not in a correct format: \"" + text + "\"");
    return v;
}

double Round2(float f) {
    const double d = f;
    // Infinity and NaN pass through. A float of 1e16 or more has no fraction left to round, so it
    // is returned as it is.
    if (!std::isfinite(d) || std::fabs(d) >= 1e16) return d;
    // Two decimals, halves to even: 0.125 becomes 12.5, then 12, and gives 0.12, while 0.375 gives
    // 0.38.
    return RoundEven(d * 100) / 100;
}

[[noreturn]] void Fail(const std::string& what, const std::error_code& ec) { throw ShellError(what + ": " + ec.message()); }
}  // namespace

int32_t Util::Int(double o) { return ToInteger<int32_t>(o, "Int32"); }
int32_t Util::Int(const std::string& o) { return ParseInteger<int32_t>(o, "Int32"); }
int64_t Util::Long(double o) { return ToInteger<int64_t>(o, "Int64"); }
int64_t Util::Long(const std::string& o) { return ParseInteger<int64_t>(o, "Int64"); }
// The value is narrowed to float before rounding, so digits beyond float precision are lost, but
// the result is a double.
double Util::Float(double o) { return Round2(float(o)); }

double Util::Float(const std::string& o) {
    std::string_view t = Trim(o);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    double v = 0;
    // Parsing does not depend on the locale: the decimal separator is a point, and exponents work,
    // so "1.5e2" gives 150. A number outside the range of double ends in the same format error as
    // bad text.
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size())
        throw ShellError("Input string was not in a correct format: \"" + o + "\"");
    return Round2(float(v));
}

int Util::Random(int min, int max) { return engine::Random::Range(min, max); }
float Util::Random(float min, float max) { return engine::Random::Range(min, max); }

std::string Util::Uid(const std::string& uid) {
    // The part after the last underscore: "a_b_42" gives "42", "42" stays as it is, and "a_" gives
    // an empty string.
    const size_t at = uid.rfind('_');
    return at == std::string::npos ? uid : uid.substr(at + 1);
}

// ---- Files and folders ----

void Util::MakeSureDir(const std::string& dir) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return;
    // Creates missing parent folders too. A plain file standing at this path makes it fail, and
    // that reaches the caller as a ShellError.
    fs::create_directories(dir, ec);
    if (ec) Fail("MakeSureDir " + dir, ec);
}

bool Util::DeleteDir(const std::string& dir) {
    std::error_code ec;
    // False means there was no such folder; a folder that could not be removed completely throws
    // instead.
    if (!fs::is_directory(dir, ec)) return false;
    fs::remove_all(dir, ec);
    if (ec) Fail("DeleteDir " + dir, ec);
    return true;
}

int64_t Util::GetSize(const std::string& path) {
    std::error_code ec;
    // A file gives its own size, a folder the sum of the regular files below it, and a missing
    // path 0.
    const auto st = fs::status(path, ec);
    if (fs::is_regular_file(st)) {
        auto n = fs::file_size(path, ec);
        return ec ? 0 : int64_t(n);
    }
    if (!fs::is_directory(st)) return 0;
    int64_t total = 0;
    // Linked folders are not entered, and folders without read permission are skipped. An error
    // while stepping ends the walk, and the sum so far is returned.
    for (fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
         it.increment(ec)) {
        // A separate error code, so that one unreadable file is left out of the sum without ending
        // the walk.
        std::error_code fe;
        if (it->is_regular_file(fe)) {
            auto n = it->file_size(fe);
            if (!fe) total += int64_t(n);
        }
    }
    return total;
}

bool Util::IsFileExist(const std::string& file) {
    std::error_code ec;
    return fs::is_regular_file(file, ec);
}

void Util::DeleteFile(const std::string& file) {
    std::error_code ec;
    // Looks at the link itself and not its target, so a symbolic link is removed even when it
    // points to a folder or to nothing. A missing file is not an error.
    const auto st = fs::symlink_status(file, ec);
    if (!fs::exists(st)) return;
    if (fs::is_directory(st)) throw ShellError("DeleteFile " + file + ": is a folder");
    fs::remove(file, ec);
    if (ec) Fail("DeleteFile " + file, ec);
}

void Util::CopyFile(const std::string& srcFile, const std::string& dstFile) {
    std::error_code ec;
    // With no options set, an existing target is an error and is not overwritten.
    fs::copy_file(srcFile, dstFile, fs::copy_options::none, ec);
    if (ec) Fail("CopyFile " + srcFile + " -> " + dstFile, ec);
}

void Util::MoveFile(const std::string& srcFile, const std::string& dstFile) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(srcFile, ec))) throw ShellError("MoveFile " + srcFile + ": no such file");
    // rename would silently replace an existing target file, so the target is checked beforehand.
    if (fs::exists(fs::symlink_status(dstFile, ec))) throw ShellError("MoveFile " + srcFile + " -> " + dstFile + ": the target exists");
    fs::rename(srcFile, dstFile, ec);
    if (ec == std::errc::cross_device_link) {  // another file system: copy, then remove
        ec.clear();
        fs::copy(srcFile, dstFile, fs::copy_options::recursive, ec);
        // The source is removed only after the whole copy succeeded; a failed copy leaves it in
        // place.
        if (!ec) fs::remove_all(srcFile, ec);
    }
    if (ec) Fail("MoveFile " + srcFile + " -> " + dstFile, ec);
}

void Util::WriteAllBytes(const std::string& file, const std::string& bytes) {
    // The bytes go to a neighbouring file that is then renamed over the target. Being in the same
    // folder, the rename stays within one file system, and a reader finds either the old or the
    // new content, not half of it. The process id keeps two processes from sharing the temporary
    // file.
    const std::string tmp = file + ".tmp-" + std::to_string(::getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) throw ShellError("WriteAllBytes " + file + ": cannot write: " + std::strerror(errno));
        out.write(bytes.data(), std::streamsize(bytes.size()));
        out.flush();
        if (!out) {
            std::error_code ec;
            fs::remove(tmp, ec);
            throw ShellError("WriteAllBytes " + file + ": cannot write: " + std::strerror(errno));
        }
    }
    std::error_code ec;
    // The stream was closed at the end of the block above, so all the data is handed over before
    // the file takes its final name.
    fs::rename(tmp, file, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(tmp, ignored);
        Fail("WriteAllBytes " + file, ec);
    }
}

void Util::WriteAllText(const std::string& file, const std::string& content) { WriteAllBytes(file, content); }

std::string Util::GetFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ShellError("GetFileText " + path + ": cannot read: " + std::strerror(errno));
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string bytes = std::move(ss).str();
    auto starts = [&](std::string_view bom) { return bytes.compare(0, bom.size(), bom) == 0; };
    const char* from = nullptr;
    size_t skip = 0;
    // UTF-8 needs no conversion; only the three marker bytes are dropped.
    if (starts("\xEF\xBB\xBF")) return bytes.substr(3);
    // Must be tested before UTF-16LE, whose marker FF FE is also the start of this one. The
    // explicit length keeps the zero bytes, at which a plain literal would end.
    if (starts(std::string_view("\xFF\xFE\0\0", 4))) from = "UTF-32LE", skip = 4;
    else if (starts(std::string_view("\0\0\xFE\xFF", 4))) from = "UTF-32BE", skip = 4;
    else if (starts("\xFF\xFE")) from = "UTF-16LE", skip = 2;
    else if (starts("\xFE\xFF")) from = "UTF-16BE", skip = 2;
    // Without a marker the bytes are returned unchanged, whatever their encoding.
    if (!from) return bytes;
    iconv_t cd = ::iconv_open("UTF-8", from);
    if (cd == iconv_t(-1)) throw ShellError(std::string("GetFileText: no converter from ") + from);
    // Large enough for a single iconv call: two UTF-16 bytes become at most three in UTF-8, and
    // four UTF-32 bytes at most four. A file of 202 bytes, 100 UTF-16 units plus the marker, needs
    // up to 300 and gets 420.
    std::string out(bytes.size() * 2 + 16, '\0');
    char* inp = bytes.data() + skip;
    size_t inLeft = bytes.size() - skip;
    char* outp = out.data();
    size_t outLeft = out.size();
    const size_t rc = ::iconv(cd, &inp, &inLeft, &outp, &outLeft);
    ::iconv_close(cd);
    if (rc == size_t(-1)) throw ShellError("GetFileText " + path + ": not valid " + from + " text");
    // outLeft is the unused rest of the buffer, so this cuts the text to its real length.
    out.resize(out.size() - outLeft);
    return out;
}

// ---- Scene tree ----

engine::SceneObject* Util::Child(engine::SceneObject* go, const std::string& subnode) {
    if (!go) return nullptr;
    auto* found = go->Find(subnode);
    // A non-empty path that leads back to the object itself counts as not found.
    return found == go && !subnode.empty() ? nullptr : found;
}

engine::SceneObject* Util::Peer(engine::SceneObject* go, const std::string& subnode) {
    // Searches below the parent, so the result may be go itself. An object without a parent has no
    // peers and gives null.
    return go ? Child(go->GetParent(), subnode) : nullptr;
}

void Util::ClearChild(engine::SceneObject* trans) {
    if (!trans) return;
    // Counting down keeps the remaining indexes right even if a child leaves the list when it is
    // destroyed.
    for (size_t i = trans->GetChildCount(); i-- > 0;) engine::Destroy(trans->GetChild(i));
}

void Util::DestroyChilds(engine::SceneObject* trans) {
    if (!trans) return;
    for (size_t i = trans->GetChildCount(); i-- > 0;)
        if (auto* c = trans->GetChild(i); c && !c->IsDestroyPending()) engine::Destroy(c);
    // Comes after the loop, which still needs the parent to reach its children.
    trans->DetachChildren();
}

void Util::NormalizeTrans(engine::SceneObject* trans) {
    if (!trans) return;
    auto& t = trans->GetTransform();
    t.localScale = engine::Vector3::One();
    t.localEulerAngles = {};
    t.localPosition = {};
}

void Util::RotLocalZto(engine::SceneObject* trans, float angleZ) {
    static engine::Vector3 scratch;  // the other two components stay 0
    if (!trans) return;
    // The whole rotation is replaced, so any earlier turn around x or y is set back to 0.
    scratch.z = angleZ;
    trans->GetTransform().localEulerAngles = scratch;
}

void Util::SetRawImageUV(engine::RawImage* img, float offsetX, float offsetY) {
    if (!img) throw ShellError("SetRawImageUV: the image is nil or destroyed");
    // The offsets are subtracted from the current position, so repeated calls add up: x at 0.5
    // with an offset of 0.1 goes to 0.4, then 0.3. Width and height stay.
    img->uvRect = {img->uvRect.x - offsetX, img->uvRect.y - offsetY, img->uvRect.width, img->uvRect.height};
}

void Util::AddAnimEvent(const std::shared_ptr<engine::AnimationClip>& clip, const std::string& cbName, const std::string& param,
                        float time) {
    if (!clip) throw ShellError("AddAnimEvent: the clip is nil");
    engine::AnimationEvent e;
    e.time = time;
    e.functionName = cbName;
    e.stringParameter = param;
    clip->AddEvent(std::move(e));
}

engine::Vector3 Util::GetInputPos() {
    const engine::Vector2 p = engine::EventSystem::Current().GetPointerPosition();
    return {p.x, p.y, 0};
}

// ---- Device and platform ----

namespace {
SdkInterface* Bridge(const char* op) {
    // The missing bridge is only logged; the callers then answer with an empty string or false.
    if (!SdkInterface::Inst) engine::Log::Warning(std::string("Util.") + op + ": no native SDK bridge is running");
    return SdkInterface::Inst;
}
}  // namespace

void Util::Vibrate() { engine::Handheld::Vibrate(); }

std::string Util::GetIMEI() {
    auto* b = Bridge("GetIMEI");
    return b ? b->GetIMEI() : std::string();
}

bool Util::CopytoClipBoard(const std::string& input) {
    auto* b = Bridge("CopytoClipBoard");
    return b && b->CopytoClipBoard(input, true);
}

bool Util::ShowToast(const std::string& msg) {
    auto* b = Bridge("ShowToast");
    return b && b->ShowToast(msg);
}

int Util::CheckRuntimeFile() {
    // Outside the editor the folders are not looked at and the result is 0.
    if (!engine::Application::IsEditor()) return 0;
    auto emptyOrMissing = [](const fs::path& dir) {
        std::error_code ec;
        return !fs::is_directory(dir, ec) || fs::is_empty(dir, ec);
    };
    const fs::path data = engine::Application::GetDataPath();
    const fs::path assets = data / "StreamingAssets";
    std::error_code ec;
    // -1 stands for a missing or empty StreamingAssets folder or one without files.txt, -2 for a
    // missing or empty Kestrel folder. The first problem found decides the result.
    if (emptyOrMissing(assets) || !fs::exists(assets / "files.txt", ec)) return -1;
    if (emptyOrMissing(data / "Kestrel")) return -2;
    return 0;
}

void Util::Gc(int opType, int gen) {
    // Hands free heap memory back to the system. Other operation types do nothing, and gen has no
    // effect.
    if (opType == 1 || opType == 2) ::malloc_trim(0);
}

// ---- Facades ----

namespace {
std::shared_ptr<AppFacade> FacadeOf(int appType, const char* op) {
    // The range is checked before the cast, so a bad number from a script ends in an error that
    // names the calling function.
    if (appType < 0 || appType >= int(FaceType::eCnt))
        throw ShellError(std::string("Util.") + op + ": no application type " + std::to_string(appType));
    return AppFacade::GetApp(FaceType(appType));
}

LuaManager* LuaOf(int appType, const char* op) {
    auto f = FacadeOf(appType, op);
    // Null when the facade has no Lua manager; the callers then do nothing, although a bad
    // application type still throws.
    return f ? f->GetManager<LuaManager>(ManagerName::Lua) : nullptr;
}
}  // namespace

void Util::ClearLuaMemory(int appType) {
    if (auto* m = LuaOf(appType, "ClearLuaMemory")) m->LuaGC();
}

void Util::DoFileByPath(int appType, const std::string& luaPath) {
    if (auto* m = LuaOf(appType, "DoFileByPath")) m->DoFileByPath(luaPath);
}

std::string Util::GetUrl(int appType) { return FacadeOf(appType, "GetUrl")->UrlPath(); }
std::string Util::GetDataPath(int appType) { return FacadeOf(appType, "GetDataPath")->DataPath(); }
std::string Util::GetDataRootPath() { return AppFacade::GetDataRootPath(); }
std::string Util::GetDataPathByGameName(const std::string& gameName) { return AppFacade::GetDataPathByGameName(gameName); }

// ---- Bits ----

bool Util::IsBit(int32_t val, int32_t pos) { return (val & int32_t(uint32_t(1) << (uint32_t(pos) & 31))) > 0; }
// Only the low five bits of the count matter, so 33 shifts by 1. Shifting as unsigned drops the
// high bits without signed overflow.
int32_t Util::BitLm(int32_t val, int32_t n) { return int32_t(uint32_t(val) << (uint32_t(n) & 31)); }
// The sign is kept: -8 shifted by 1 gives -4.
int32_t Util::BitRm(int32_t val, int32_t n) { return val >> (uint32_t(n) & 31); }

// ---- Upload ----

std::string Util::UploadBoundary() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    std::tm local{};
    ::localtime_r(&t, &local);
    constexpr uint64_t kUnixEpochTicks = 621355968000000000ULL;  // 1970-01-01 in 100 ns since 0001-01-01
    // Local wall time in 100 ns steps. At two hours east of UTC the last term adds 7200 * 10000000
    // = 72000000000. A negative offset wraps in unsigned arithmetic and still subtracts the right
    // amount.
    const uint64_t ticks = kUnixEpochTicks + uint64_t(duration_cast<nanoseconds>(now.time_since_epoch()).count() / 100) +
                           uint64_t(int64_t(local.tm_gmtoff) * 10000000);
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, ticks, 16);
    std::string hex(buf, r.ptr);
    // to_chars writes lowercase hex digits; the decimal ones pass through unchanged.
    for (char& c : hex) c = char(std::toupper(static_cast<unsigned char>(c)));
    return hex;
}

std::string Util::UploadBody(const std::string& boundary, const std::string& fileName, const std::string& fileBytes,
                             const std::string& extParam) {
    const std::string crlf = "\r\n";
    std::string body;
    // Room for both parts and the fixed text, so that a large file is not copied again while the
    // string grows.
    body.reserve(fileBytes.size() + extParam.size() + fileName.size() + 4 * boundary.size() + 200);
    body += crlf + "--" + boundary + crlf;
    body += "Content-Disposition:form-data;name=\"file\";filename=\"" + fileName + "\"" + crlf +
            "Content-Type:application/octet-stream" + crlf + crlf;
    body += fileBytes;
    // The line break before the boundary belongs to the delimiter, not to the file content.
    body += crlf + "--" + boundary + crlf;
    body += "Content-Disposition:form-data;name=\"extParam\"" + crlf + crlf + extParam;
    // The two extra dashes after the boundary mark the end of the whole form.
    body += crlf + "--" + boundary + "--" + crlf;
    return body;
}

namespace {
size_t AppendReply(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    // libcurl may deliver the reply in several pieces, and it aborts the transfer if the returned
    // count differs from what it passed.
    return size * count;
}

std::string UploadFailed(const std::string& why) {
    // The reason goes only to the log; the caller sees just "bad" for each failure that comes
    // through here.
    engine::Log::Info(why);
    return "bad";
}
}  // namespace

std::string Util::HttpUploadFile(const std::string& url, const std::string& path, const std::string& extParam) {
    std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    // Only the name sent to the server changes, so "shot.txt" is announced as "shot.png" with the
    // same bytes.
    for (size_t at = 0; (at = name.find(".txt", at)) != std::string::npos; at += 4) name.replace(at, 4, ".png");
    std::ifstream in(path, std::ios::binary);
    if (!in) return UploadFailed("Could not find file '" + path + "'");
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return UploadFailed("Could not read file '" + path + "'");
    const std::string boundary = UploadBoundary();
    const std::string body = UploadBody(boundary, name, std::move(ss).str(), extParam);

    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return UploadFailed("HttpUploadFile: cannot create a request");
    CURL* c = curl.get();
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(nullptr, curl_slist_free_all);
    // The empty "Expect:" stops libcurl from adding that header, which would make it wait for the
    // server's go-ahead before sending a larger body.
    for (const std::string& h : {"Content-Type: multipart/form-data;charset=utf-8;boundary=" + boundary, std::string("Expect:")})
        headers.reset(curl_slist_append(headers.release(), h.c_str()));
    std::string reply;
    char error[CURL_ERROR_SIZE] = {};
    const long timeoutMs = long(std::llround(DeploymentSettings::Get().uploadTimeoutSeconds * 1000));
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // libcurl keeps only the pointer, so body must live until the transfer is over.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    // The length is given explicitly because the file may contain zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 50L);
    curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");  // a new, empty cookie container
    // For libcurl 0 means no time limit, so a setting that rounds to 0 or below becomes 1 ms.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeoutMs > 0 ? timeoutMs : 1L);
    // Keeps libcurl from using signals for timeouts, which is needed in a process with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string pem = engine::WebRequest::ExtraCaCertificates();
    if (!pem.empty()) {
        // The copy flag lets blob go out of scope before the transfer starts.
        curl_blob blob{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_COPY};
        curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
    }
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Kestrel");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &AppendReply);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    // Blocks the calling thread until the reply is complete or the time limit is reached.
    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) return UploadFailed(std::string("HttpUploadFile ") + url + ": " + (*error ? error : curl_easy_strerror(rc)));
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // libcurl counts an answer such as 404 as a successful transfer, so the status needs its own
    // test.
    if (status >= 400)
        return UploadFailed("HttpUploadFile " + url + ": The remote server returned an error: (" + std::to_string(status) + ").");
    return reply;
}

// --- Switching between the hall and a game -----------------------------------------------------

namespace {
GameManager* PlatGameManager() {
    auto plat = AppFacade::PeekApp(FaceType::ePlat);
    return plat ? plat->GetManager<GameManager>(ManagerName::Game) : nullptr;
}

bool CheckGameName(const char* op, const std::string& gameName) {
    std::string why;
    if (AppFacade::IsGameName(gameName, &why)) return true;
    engine::Log::Error(std::string(op) + ": refused game name \"" + gameName + "\": " + why);
    return false;
}
}  // namespace

void Util::StartGame(const std::string& gameName) {
    // An empty name skips the check and goes on to StartUp, whereas UpdateRes puts every name
    // through it.
    if (!gameName.empty() && !CheckGameName("StartGame", gameName)) return;
    AppFacade::GetApp(FaceType::eGame)->StartUp(gameName);
}

void Util::QuitGame() { AppFacade::Clear(FaceType::eGame); }

void Util::Restart() {
    // The hall's facade and the registered events go before the new AppStart is created, so that
    // the clearing cannot hit what the new start sets up.
    AppFacade::Clear(FaceType::ePlat);
    EventManager::Inst().Clear();
    if (engine::SceneObject* boot = engine::Engine::Current().GetScene().Find("/GameManager")) {
        boot->SetActive(false);  // a second Restart in this frame must not find it again
        engine::Destroy(boot);
    }
    engine::SceneObject::Create("GameManager")->AddComponent<AppStart>();
}

void Util::ShowSwitchUI() {
    if (GameManager* gm = PlatGameManager()) gm->ShowSwitchUI();
}

void Util::UpdateRes(const std::string& gameName) {
    if (!CheckGameName("UpdateRes", gameName)) return;
    GameManager* gm = PlatGameManager();
    if (!gm) {
        engine::Log::Error("UpdateRes: the hall has no GameManager to update " + gameName + " on");
        return;
    }
    // Earlier workers are cancelled before the new one is added; the other way round the new
    // worker would be cancelled too.
    CancelUpdateRes();
    gm->GetSceneObject().AddComponent<UpdateResWorker>()->UpdateRes(gameName);
}

void Util::CancelUpdateRes() {
    GameManager* gm = PlatGameManager();
    if (!gm) return;
    for (auto* worker : gm->GetSceneObject().GetComponents<UpdateResWorker>())
        if (!worker->IsDestroyPending()) worker->Cancel();
}

void Util::SetFacade(engine::SceneObject* go, int appType) {
    // A null object or an unknown type is ignored here without an error, unlike in FacadeOf.
    if (!go || appType < 0 || appType >= static_cast<int>(FaceType::eCnt)) return;
    auto* wrapper = go->GetComponent<AppFacadeWrapper>();
    // An existing wrapper is reused, so a second call just points it at another facade.
    if (!wrapper) wrapper = go->AddComponent<AppFacadeWrapper>();
    wrapper->appFacade = AppFacade::GetApp(static_cast<FaceType>(appType));
}

}  // namespace kestrel
