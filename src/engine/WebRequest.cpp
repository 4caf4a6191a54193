#include "engine/WebRequest.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "engine/BackgroundJobs.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/PackageResources.h"

namespace engine {

namespace {

std::atomic<double> g_pumpWait{0.0};
// Set at start-up before the first transfer; read when transfers start, also by download
// threads of the shell, hence the lock.
std::mutex g_extraCaMutex;
std::string g_extraCaPem;

void GlobalInitCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string TrimLine(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == '\r' || s[e - 1] == '\n' || s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return std::string(s.substr(b, e - b));
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes %XX escapes; false on a broken escape or an escaped NUL.
bool PercentDecode(std::string_view in, std::string& out) {
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out.push_back(in[i]);
            continue;
        }
        int hi = i + 1 < in.size() ? HexValue(in[i + 1]) : -1;
        int lo = i + 2 < in.size() ? HexValue(in[i + 2]) : -1;
        if (hi < 0 || lo < 0) return false;
        char c = static_cast<char>(hi * 16 + lo);
        if (c == '\0') return false;
        out.push_back(c);
        i += 2;
    }
    return true;
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool ReadWholeFile(const std::string& path, std::string& out, std::string& error) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        error = "Cannot read file " + path + ": " + (std::filesystem::exists(path, ec) ? "not a regular file" : "No such file or directory");
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "Cannot read file " + path + ": " + std::strerror(errno);
        return false;
    }
    auto size = std::filesystem::file_size(path, ec);
    out.clear();
    // One read of the announced size, then whatever a growing file added meanwhile.
    if (!ec && size > 0) {
        out.resize(size);
        in.read(out.data(), static_cast<std::streamsize>(size));
        out.resize(static_cast<size_t>(in.gcount()));
    }
    if (in.good()) out.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = "Cannot read file " + path + ": read error";
        return false;
    }
    return true;
}

// Files from this size on are mapped instead of read: bundles reach their users as views of
// the page cache, with no copy and no fresh memory to fault in.
constexpr uintmax_t kMapFrom = 64 * 1024;
// Files with a body transform from this size on are read and transformed by a background job;
// below it the handoff and the frame it finishes in cost more than the pass itself.
constexpr uintmax_t kTransformAsideFrom = 2 * 1024 * 1024;

bool ReadLocalFile(const std::string& path, std::string& out, SharedBytes& mapped, std::string& error) {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size < kMapFrom || !std::filesystem::is_regular_file(path, ec)) return ReadWholeFile(path, out, error);
    std::string why;
    auto bytes = SharedBytes::MapFile(path, &why);
    if (!bytes) {
        error = "Cannot read file " + path + ": " + why;
        return false;
    }
    mapped = std::move(*bytes);
    return true;
}

// A mapped file transformed in one pass from the page cache into a buffer of the reuse pool:
// the transform copies as it goes.
SharedBytes::Buffer Transformed(const SharedBytes& mapped, const WebRequest::Transform& transform) {
    SharedBytes::Buffer out(mapped.size());
    transform(mapped.data(), out.data(), mapped.size());
    return out;
}

// The path of a file:// URL; false on a malformed one.
bool LocalFilePath(std::string_view url, std::string& path) {
    std::string_view rest = url.substr(7);
    if (StartsWith(rest, "localhost/")) rest.remove_prefix(9);
    return PercentDecode(rest, path) && !path.empty() && path[0] == '/';
}

std::string CurlErrorText(CURLcode code, const char* detail) {
    std::string text;
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: return "Request timeout";
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: text = "Cannot resolve destination host"; break;
        case CURLE_COULDNT_CONNECT: text = "Cannot connect to destination host"; break;
        case CURLE_PEER_FAILED_VERIFICATION: text = "The server's certificate is not trusted"; break;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE: text = "Unable to complete SSL connection"; break;
        case CURLE_URL_MALFORMAT: text = "Malformed URL"; break;
        case CURLE_UNSUPPORTED_PROTOCOL: text = "Unsupported protocol"; break;
        case CURLE_TOO_MANY_REDIRECTS: text = "Redirect limit exceeded"; break;
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE: text = "Connection lost"; break;
        default: text = curl_easy_strerror(code); break;
    }
    if (detail && *detail) text += std::string(" (") + TrimLine(detail) + ")";
    return text;
}

}  // namespace

// A local file read (and transformed) by a background job, shared by the job and its request.
struct WebRequest::LocalRead {
    std::atomic<bool> bDone{false};
    // Written by the job before bDone is set (release), read after it is seen (acquire).
    std::optional<SharedBytes::Buffer> buffer;
    std::string error;
    // Under a virtual clock the result shows from the frame after the request on, whatever the
    // job's wall time, so frame counts do not depend on the machine.
    bool bVirtual = false;
    uint64_t requestFrame = 0;
};

// The transfers of one engine: a libcurl multi handle, driven when a request is sent, once per
// frame by the frame loop, and during the host's wait between frames (a finished transfer ends
// that wait: the routine waiting for it runs in the next frame, started at once).
class WebPump {
public:
    static WebPump& ForCurrentEngine();
    static WebPump* Find(Engine* e);

    explicit WebPump(Engine& engine) : m_engine(engine), m_wake(engine.GetFrameWake()) {
        GlobalInitCurl();
        m_multi = curl_multi_init();
        // Like a browser, a handful of connections per host; the rest wait in curl's queue.
        // Hundreds of simultaneous connects overflow a small server's accept backlog and then
        // wait for SYN retransmits (seconds) instead of for a free connection (milliseconds).
        curl_multi_setopt(m_multi, CURLMOPT_MAX_HOST_CONNECTIONS, 6L);
        m_pumpId = engine.AddFramePump([this] { Pump(); });
        m_waiterId = engine.AddIdleWaiter([this](double seconds) { return IdleWait(seconds); });
        CURLM* multi = m_multi;
        m_wake->SetInterrupt([multi] { curl_multi_wakeup(multi); });
    }
    ~WebPump() {
        m_wake->SetInterrupt(nullptr);
        AbortAll();
        curl_multi_cleanup(m_multi);
    }

    void AddCurl(const std::shared_ptr<WebRequest>& r) {
        curl_multi_add_handle(m_multi, r->m_curl);
        m_active[r->m_curl] = r;
        // The request leaves now (connect, request head), not at the next frame.
        Drive();
    }

    // Takes the request out of the multi handle or the list of reads; the caller then owns the
    // easy handle.
    void Remove(WebRequest* r) {
        if (r->m_curl) {
            curl_multi_remove_handle(m_multi, r->m_curl);
            m_active.erase(r->m_curl);
        }
        std::erase_if(m_reading, [r](const auto& p) { return p.get() == r; });
    }

    // A local read on a background thread, finished by a later frame's pump.
    void AddRead(const std::shared_ptr<WebRequest>& r) { m_reading.push_back(r); }

    size_t InFlight() const { return m_active.size() + m_reading.size(); }

    void Pump() {
        CollectReads();
        if (m_active.empty()) return;
        double wait = g_pumpWait.load();
        if (wait > 0) curl_multi_poll(m_multi, nullptr, 0, static_cast<int>(wait * 1000), nullptr);
        Drive();
    }

    // Runs curl until a pass moves no byte and finishes no transfer, within a time budget so
    // that a fast large download cannot hold the frame. Returns whether a transfer finished.
    bool Drive() {
        using clock = std::chrono::steady_clock;
        const auto until = clock::now() + kDriveBudget;
        bool bFinished = false;
        while (!m_active.empty()) {
            const uint64_t before = m_moved;
            int running = 0;
            curl_multi_perform(m_multi, &running);
            const bool bDone = CollectFinished();
            bFinished |= bDone;
            if ((m_moved == before && !bDone) || clock::now() >= until) break;
        }
        return bFinished;
    }

    // The host's wait between frames: waits for socket activity, then drives the transfers.
    int IdleWait(double seconds) {
        if (m_active.empty()) return -1;
        curl_multi_poll(m_multi, nullptr, 0, std::max(0, static_cast<int>(seconds * 1000)), nullptr);
        return Drive() ? 1 : 0;
    }

    void AbortAll() {
        std::vector<std::shared_ptr<WebRequest>> all(m_reading);
        for (auto& [h, r] : m_active) all.push_back(r);
        for (auto& r : all) r->Abort();
        m_active.clear();
        m_reading.clear();
    }

    static constexpr std::chrono::milliseconds kDriveBudget{8};

    Engine& m_engine;
    std::shared_ptr<FrameWake> m_wake;
    CURLM* m_multi = nullptr;
    int m_pumpId = 0;
    int m_waiterId = 0;
    uint64_t m_moved = 0;  // bytes of heads and bodies received, for Drive's progress test
    std::unordered_map<CURL*, std::shared_ptr<WebRequest>> m_active;
    std::vector<std::shared_ptr<WebRequest>> m_reading;  // local reads, in sending order

private:
    // Finishes the local reads whose jobs are done (under a virtual clock: every read sent
    // before this frame, waiting for its job).
    void CollectReads() {
        if (m_reading.empty()) return;
        const uint64_t frame = m_engine.GetClock().GetFrameCount();
        auto pending = std::move(m_reading);
        m_reading.clear();
        for (auto& r : pending) {
            WebRequest::LocalRead& read = *r->m_read;
            const bool bDue = !read.bVirtual || frame > read.requestFrame;
            if (bDue && read.bVirtual) read.bDone.wait(false, std::memory_order_acquire);
            if (bDue && read.bDone.load(std::memory_order_acquire))
                r->FinishLocalRead();
            else
                m_reading.push_back(std::move(r));
        }
    }

    bool CollectFinished() {
        bool bAny = false;
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(m_multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            auto it = m_active.find(msg->easy_handle);
            if (it == m_active.end()) continue;
            auto req = it->second;
            CURLcode code = msg->data.result;
            curl_multi_remove_handle(m_multi, msg->easy_handle);
            m_active.erase(it);
            req->FinishCurl(code);
            bAny = true;
        }
        return bAny;
    }
};

namespace {
std::unordered_map<Engine*, std::unique_ptr<WebPump>>& Pumps() {
    static std::unordered_map<Engine*, std::unique_ptr<WebPump>> pumps;
    return pumps;
}
}  // namespace

WebPump* WebPump::Find(Engine* e) {
    auto it = Pumps().find(e);
    return it == Pumps().end() ? nullptr : it->second.get();
}

WebPump& WebPump::ForCurrentEngine() {
    Engine& e = Engine::Current();
    if (auto* p = Find(&e)) return *p;
    auto& slot = Pumps()[&e];
    slot = std::make_unique<WebPump>(e);
    Engine* key = &e;
    e.AddShutdownHook([key] {
        auto it = Pumps().find(key);
        if (it == Pumps().end()) return;
        auto pump = std::move(it->second);
        Pumps().erase(it);
        key->RemoveFramePump(pump->m_pumpId);
        key->RemoveIdleWaiter(pump->m_waiterId);
        pump.reset();
    });
    return *slot;
}

// ---------------------------------------------------------------------------------------------

WebRequest::WebRequest(std::string url, bool bPost) : m_url(std::move(url)), m_bPost(bPost) {}

WebRequest::~WebRequest() {
    if (m_curl) curl_easy_cleanup(m_curl);
    if (m_headerList) curl_slist_free_all(static_cast<curl_slist*>(m_headerList));
    delete[] m_errorBuffer;
}

std::shared_ptr<WebRequest> WebRequest::Get(std::string url) {
    return std::shared_ptr<WebRequest>(new WebRequest(std::move(url), false));
}

std::shared_ptr<WebRequest> WebRequest::Post(std::string url, std::string body, std::string contentType) {
    auto r = std::shared_ptr<WebRequest>(new WebRequest(std::move(url), true));
    r->m_body = std::move(body);
    r->m_requestHeaders["Content-Type"] = std::move(contentType);
    return r;
}

void WebRequest::SetExtraCaCertificates(std::string pem) {
    std::lock_guard lock(g_extraCaMutex);
    g_extraCaPem = std::move(pem);
}

std::string WebRequest::ExtraCaCertificates() {
    std::lock_guard lock(g_extraCaMutex);
    return g_extraCaPem;
}

void WebRequest::SetPumpWait(double seconds) { g_pumpWait = seconds > 0 ? seconds : 0; }

size_t WebRequest::InFlightCount() {
    if (!Engine::HasCurrent()) return 0;
    auto* p = WebPump::Find(&Engine::Current());
    return p ? p->InFlight() : 0;
}

WebRequest& WebRequest::Send() {
    if (m_bSent) return *this;
    m_bSent = true;
    WebPump& pump = WebPump::ForCurrentEngine();
    m_pump = &pump;
    if (StartsWith(m_url, "file://") || StartsWith(m_url, "jar:file://")) {
        // A local read is done when sent: the routine that waits for it goes on in this frame.
        // A large file with a body transform is the exception: read by a background job.
        m_bLocal = true;
        if (!m_transform || !StartLocalRead(pump)) CompleteLocal();
        return *this;
    }
    StartCurl(pump);
    return *this;
}

void WebRequest::StartCurl(WebPump& pump) {
    m_curl = curl_easy_init();
    if (!m_curl) {
        Fail(Result::eConnectionError, "Cannot start the transfer");
        return;
    }
    m_errorBuffer = new char[CURL_ERROR_SIZE];
    m_errorBuffer[0] = '\0';
    curl_easy_setopt(m_curl, CURLOPT_URL, m_url.c_str());
    curl_easy_setopt(m_curl, CURLOPT_PRIVATE, this);
    curl_easy_setopt(m_curl, CURLOPT_ERRORBUFFER, m_errorBuffer);
    curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(m_curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(m_curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(m_curl, CURLOPT_MAXREDIRS, 32L);
    curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (std::string pem = ExtraCaCertificates(); !pem.empty()) {
        // Copied by curl; the system's CA folder stays trusted beside it.
        curl_blob blob{pem.data(), pem.size(), CURL_BLOB_COPY};
        curl_easy_setopt(m_curl, CURLOPT_CAINFO_BLOB, &blob);
    }
    curl_easy_setopt(m_curl, CURLOPT_USERAGENT, "Kestrel");
    curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, &WebRequest::OnBody);
    curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(m_curl, CURLOPT_HEADERFUNCTION, &WebRequest::OnHeader);
    curl_easy_setopt(m_curl, CURLOPT_HEADERDATA, this);
    if (m_timeout > 0) curl_easy_setopt(m_curl, CURLOPT_TIMEOUT_MS, static_cast<long>(m_timeout * 1000.0 + 0.5));
    if (m_bPost) {
        curl_easy_setopt(m_curl, CURLOPT_POST, 1L);
        curl_easy_setopt(m_curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_body.size()));
        curl_easy_setopt(m_curl, CURLOPT_POSTFIELDS, m_body.data());
    }
    curl_slist* headers = nullptr;
    for (auto& [name, value] : m_requestHeaders) headers = curl_slist_append(headers, (name + ": " + value).c_str());
    if (headers) {
        m_headerList = headers;
        curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, headers);
    }
    pump.AddCurl(shared_from_this());
}

size_t WebRequest::OnBody(char* data, size_t size, size_t count, void* self) {
    auto* r = static_cast<WebRequest*>(self);
    size_t n = size * count;
    if (r->m_maxBody && r->m_data.size() + n > r->m_maxBody) {
        r->m_bTooLarge = true;
        return 0;  // curl stops the transfer
    }
    r->m_data.append(data, n);
    if (r->m_pump) r->m_pump->m_moved += n;
    return n;
}

std::string WebRequest::TooLargeText() const {
    return "The response is larger than " + std::to_string(m_maxBody) + " bytes";
}

size_t WebRequest::OnHeader(char* data, size_t size, size_t count, void* self) {
    auto* r = static_cast<WebRequest*>(self);
    size_t n = size * count;
    if (r->m_pump) r->m_pump->m_moved += n;
    std::string_view line(data, n);
    if (StartsWith(line, "HTTP/")) {
        // A new response head (after a redirect or an interim 1xx response).
        r->m_statusLine = TrimLine(line);
        r->m_responseHeaders.clear();
        r->m_contentLength = -1;
        size_t sp = r->m_statusLine.find(' ');
        r->m_responseCode = sp == std::string::npos ? 0 : std::strtol(r->m_statusLine.c_str() + sp + 1, nullptr, 10);
        return n;
    }
    std::string trimmed = TrimLine(line);
    if (trimmed.empty()) {
        // End of a head: an error status is known now, before the body.
        if (r->m_responseCode >= 400 && r->m_error.empty()) r->m_error = r->m_statusLine;
        return n;
    }
    size_t colon = trimmed.find(':');
    if (colon != std::string::npos) {
        std::string name = Lower(TrimLine(trimmed.substr(0, colon)));
        std::string value = TrimLine(trimmed.substr(colon + 1));
        if (name == "content-length") {
            char* end = nullptr;
            long long len = std::strtoll(value.c_str(), &end, 10);
            if (end && *end == '\0' && len >= 0) {
                const bool bBody = r->m_responseCode >= 200 && r->m_responseCode < 300;  // not a redirect's
                if (bBody && r->m_maxBody && static_cast<unsigned long long>(len) > r->m_maxBody) {
                    r->m_bTooLarge = true;
                    return 0;  // refused before a byte of the body arrives
                }
                r->m_contentLength = len;
                r->m_data.reserve(static_cast<size_t>(std::min<long long>(len, 64LL << 20)));
            }
        }
        r->m_responseHeaders[name] = value;
    }
    return n;
}

void WebRequest::FinishCurl(int curlCode) {
    auto code = static_cast<CURLcode>(curlCode);
    long status = 0;
    curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &status);
    if (status) m_responseCode = status;
    if (m_bTooLarge) {
        std::string().swap(m_data);
        m_error = TooLargeText();
        m_result = Result::eDataProcessingError;
    } else if (code != CURLE_OK) {
        m_error = CurlErrorText(code, m_errorBuffer);
        m_result = Result::eConnectionError;
    } else if (m_responseCode >= 400) {
        if (m_error.empty()) m_error = m_statusLine.empty() ? "HTTP error " + std::to_string(m_responseCode) : m_statusLine;
        m_result = Result::eProtocolError;
    } else {
        if (m_transform) m_transform(m_data.data(), m_data.data(), m_data.size());
        m_result = Result::eSuccess;
    }
    curl_easy_cleanup(m_curl);
    m_curl = nullptr;
}

bool WebRequest::StartLocalRead(WebPump& pump) {
    std::string path;
    std::error_code ec;
    if (!StartsWith(m_url, "file://") || !LocalFilePath(m_url, path) || !std::filesystem::is_regular_file(path, ec) ||
        std::filesystem::file_size(path, ec) < kTransformAsideFrom || ec)
        return false;  // read here: smaller, missing, or not a plain file path
    auto read = std::make_shared<LocalRead>();
    read->bVirtual = pump.m_engine.GetClock().IsVirtualRealTime();
    read->requestFrame = pump.m_engine.GetClock().GetFrameCount();
    BackgroundJobs::Post([read, path, transform = m_transform, wake = pump.m_wake] {
        std::string why;
        if (auto mapped = SharedBytes::MapFile(path, &why)) {
            read->buffer = Transformed(*mapped, transform);
        } else {
            read->error = "Cannot read file " + path + ": " + why;
        }
        read->bDone.store(true, std::memory_order_release);
        read->bDone.notify_all();
        wake->Wake();
    });
    m_read = std::move(read);
    pump.AddRead(shared_from_this());
    return true;
}

void WebRequest::FinishLocalRead() {
    auto read = std::move(m_read);
    if (read->buffer) {
        m_buffer = std::move(read->buffer);
        m_contentLength = static_cast<int64_t>(m_buffer->size());
        m_result = Result::eSuccess;
    } else {
        Fail(Result::eConnectionError, std::move(read->error));
    }
}

void WebRequest::CompleteLocal() {
    std::string path, error;
    bool bOk = false;
    if (StartsWith(m_url, "file://")) {
        if (!LocalFilePath(m_url, path)) {
            error = "Malformed URL";
        } else {
            bOk = ReadLocalFile(path, m_data, m_bytes, error);
        }
    } else {
        std::string_view rest = std::string_view(m_url).substr(11);
        size_t bang = rest.find("!/");
        std::string archive, inner;
        if (bang == std::string::npos || !PercentDecode(rest.substr(0, bang), archive) ||
            !PercentDecode(rest.substr(bang + 2), inner) || archive.empty() || inner.empty()) {
            error = "Malformed URL";
        } else {
            if (auto bytes = PackageResources::ReadArchiveEntry(archive, inner)) {
                m_data = std::move(*bytes);
                bOk = true;
            } else {
                error = "Cannot read " + inner + " from " + archive;
            }
        }
    }
    if (bOk && m_maxBody && GetDownloadedBytes() > m_maxBody) {
        // A local file is mapped or read before its size is known here: refused all the same.
        bOk = false;
        error = TooLargeText();
    }
    if (bOk) {
        if (m_transform && !m_bytes.empty()) {
            m_buffer = Transformed(m_bytes, m_transform);
            m_bytes = {};
        } else if (m_transform) {
            m_transform(m_data.data(), m_data.data(), m_data.size());  // a small file or an archive entry
        }
        m_contentLength = static_cast<int64_t>(GetDownloadedBytes());
        m_result = Result::eSuccess;
    } else {
        m_data.clear();
        m_bytes = {};
        m_buffer.reset();
        Fail(Result::eConnectionError, error);
    }
}

void WebRequest::Fail(Result result, std::string error) {
    m_error = std::move(error);
    m_result = result;
}

float WebRequest::GetDownloadProgress() const {
    if (IsDone()) return 1.0f;
    if (m_contentLength <= 0) return 0.0f;
    double p = static_cast<double>(m_data.size()) / static_cast<double>(m_contentLength);
    return static_cast<float>(std::min(p, 1.0));
}

std::string WebRequest::GetResponseHeader(const std::string& name) const {
    auto it = m_responseHeaders.find(Lower(name));
    return it == m_responseHeaders.end() ? std::string() : it->second;
}

const std::string& WebRequest::GetData() const {
    if (m_data.empty() && !m_bytes.empty()) m_data.assign(m_bytes.data(), m_bytes.size());
    if (m_data.empty() && m_buffer) m_data.assign(m_buffer->data(), m_buffer->size());
    return m_data;
}

std::string WebRequest::TakeData() {
    GetData();
    m_bytes = {};
    m_buffer.reset();
    return std::move(m_data);
}

SharedBytes WebRequest::TakeBytes() {
    if (m_buffer) {
        SharedBytes bytes = std::move(*m_buffer).Freeze();
        m_buffer.reset();
        m_data.clear();
        return bytes;
    }
    if (!m_bytes.empty()) {
        m_data.clear();
        return std::move(m_bytes);
    }
    return SharedBytes::FromString(std::move(m_data));
}

std::string WebRequest::GetText() const {
    GetData();
    if (m_data.size() >= 3 && static_cast<unsigned char>(m_data[0]) == 0xEF &&
        static_cast<unsigned char>(m_data[1]) == 0xBB && static_cast<unsigned char>(m_data[2]) == 0xBF)
        return m_data.substr(3);
    return m_data;
}

void WebRequest::Abort() {
    if (!m_bSent || IsDone()) return;
    auto keep = shared_from_this();  // the pump may hold the last reference
    if (m_pump) m_pump->Remove(this);
    if (m_curl) {
        curl_easy_cleanup(m_curl);
        m_curl = nullptr;
    }
    m_read.reset();  // its job finishes on its own and drops what it read
    Fail(Result::eConnectionError, "Request aborted");
}

void WebRequest::Release() {
    Abort();
    if (m_curl) {
        curl_easy_cleanup(m_curl);
        m_curl = nullptr;
    }
    if (m_headerList) {
        curl_slist_free_all(static_cast<curl_slist*>(m_headerList));
        m_headerList = nullptr;
    }
    std::string().swap(m_data);
    m_bytes = {};
    m_buffer.reset();
    std::string().swap(m_body);
}

}  // namespace engine
