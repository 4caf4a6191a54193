#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>

#include "engine/AsyncOperation.h"
#include "engine/SharedBytes.h"

typedef void CURL;

namespace engine {

class WebPump;

// One HTTP(S) request, or a read of a local file through a URL:
//   file:///abs/path                      a file on disk (percent-escapes decoded)
//   jar:file://PACKAGE!/assets/inner      an entry of PACKAGE, a zip archive or a folder
//
// Transfers run on the current engine's libcurl multi handle on the main thread: a request
// costs no thread of its own. Sending starts the transfer at once; the frame loop drives curl
// each frame until no transfer moves, and the host's wait between frames wakes for the
// transfers, so a finished request ends that wait. A local read (file://, jar:file://) is done
// when sent. A request belongs to the main thread; routines wait for it with
// `co_await WaitFor(request)`.
//
//     auto req = WebRequest::Get(url);
//     req->SetTimeout(5);
//     req->Send();
//     co_await WaitFor(req);
//     if (req->HasError()) Log::Warning(req->GetError()); else Use(req->GetText());
//     req->Release();
//
// Errors are texts: network failures ("Cannot connect to destination host ..."), time-outs
// ("Request timeout"), HTTP statuses of 400 and above (the status line, "HTTP/1.1 404 Not
// Found", set as soon as the response head has arrived), unreadable local files. HTTPS
// certificates and host names are verified; redirects are followed.
class WebRequest : public AsyncOperation, public std::enable_shared_from_this<WebRequest> {
public:
    enum class Result { eInProgress, eSuccess, eConnectionError, eProtocolError, eDataProcessingError };

    static std::shared_ptr<WebRequest> Get(std::string url);
    static std::shared_ptr<WebRequest> Post(std::string url, std::string body,
                                            std::string contentType = "application/x-www-form-urlencoded");
    ~WebRequest() override;
    WebRequest(const WebRequest&) = delete;
    WebRequest& operator=(const WebRequest&) = delete;

    // Before Send. A time-out of 0 or less means none; it covers the whole transfer.
    void SetTimeout(double seconds) { m_timeout = seconds; }
    double GetTimeout() const { return m_timeout; }
    void SetRequestHeader(const std::string& name, const std::string& value) { m_requestHeaders[name] = value; }
    // Before Send: a change made to the body before the request reports done (unscrambling,
    // say): transform(in, out, size) writes the changed bytes to out, which is in itself or a
    // buffer of size bytes. A mapped local file (file://, 64 KiB or more) is changed in one
    // pass into a buffer of the reuse pool; from 2 MiB on that pass runs on a background
    // thread, and the request is done from a later frame (the next one under a virtual
    // clock). Any other body is changed in place when it has arrived. The function may run on
    // that thread: it must not touch main-thread state.
    using Transform = std::function<void(const char* in, char* out, size_t size)>;
    void SetBodyTransform(Transform transform) { m_transform = std::move(transform); }
    // Before Send: the largest body accepted. A response that announces a longer one, or grows
    // past it, is stopped at once and ends with the error "The response is larger than N
    // bytes"; no more than N bytes are ever held. 0 (the default) means no limit.
    void SetMaxBodyBytes(uint64_t bytes) { m_maxBody = bytes; }

    // Starts the transfer on the current engine. A second call does nothing.
    WebRequest& Send();

    bool IsDone() const override { return m_result != Result::eInProgress; }
    // Download progress: received / expected bytes while the length is known, 0 while it is
    // not, 1 once done.
    float GetProgress() const override { return GetDownloadProgress(); }
    float GetDownloadProgress() const;
    uint64_t GetDownloadedBytes() const {
        return m_buffer ? m_buffer->size() : m_bytes.empty() ? m_data.size() : m_bytes.size();
    }
    int64_t GetContentLength() const { return m_contentLength; }  // -1 while unknown

    Result GetResult() const { return m_result; }
    bool HasError() const { return !m_error.empty(); }
    // Empty while there is no error.
    const std::string& GetError() const { return m_error; }
    long GetResponseCode() const { return m_responseCode; }
    std::string GetResponseHeader(const std::string& name) const;  // case-insensitive; "" when absent

    const std::string& GetUrl() const { return m_url; }
    const std::string& GetData() const;
    // Moves the body out of a done request (GetData is empty afterwards).
    std::string TakeData();
    // The same as shared bytes, without a copy: a large local file (file://) is mapped rather
    // than read, and handed on as the mapping; any other body is moved in.
    SharedBytes TakeBytes();
    // The body as UTF-8 text, without a leading byte order mark.
    std::string GetText() const;

    // Stops a transfer in flight; it ends with the error "Request aborted". Done requests keep
    // their result.
    void Abort();
    // Aborts when in flight and frees the body and the transfer's resources.
    void Release();

    // Tests on the virtual clock: while transfers are in flight, each frame's pump waits up to
    // this many seconds of wall time for socket activity, so a few frames let loopback traffic
    // through. 0 (the default) never waits.
    static void SetPumpWait(double seconds);
    // Transfers in flight on the current engine.
    static size_t InFlightCount();
    // PEM certificates of further certificate authorities that HTTPS transfers started from now
    // on trust beside the system's (a private CA); "" trusts the system's alone. Certificate
    // and host-name checks are always on.
    static void SetExtraCaCertificates(std::string pem);
    // The PEM set above, for transfers of other threads that must trust the same authorities.
    static std::string ExtraCaCertificates();

private:
    friend class WebPump;
    WebRequest(std::string url, bool bPost);

    void StartCurl(WebPump& pump);
    void CompleteLocal();
    bool StartLocalRead(WebPump& pump);
    void FinishLocalRead();
    void FinishCurl(int curlCode);
    void Fail(Result result, std::string error);
    static size_t OnBody(char* data, size_t size, size_t count, void* self);
    static size_t OnHeader(char* data, size_t size, size_t count, void* self);
    std::string TooLargeText() const;

    std::string m_url;
    bool m_bPost = false;
    std::string m_body;
    double m_timeout = 0;
    uint64_t m_maxBody = 0;
    bool m_bTooLarge = false;  // stopped by m_maxBody
    std::map<std::string, std::string> m_requestHeaders;

    bool m_bSent = false;
    bool m_bLocal = false;
    Result m_result = Result::eInProgress;
    std::string m_error;
    long m_responseCode = 0;
    std::string m_statusLine;
    std::map<std::string, std::string> m_responseHeaders;  // lower-cased names
    int64_t m_contentLength = -1;
    // The body: received or read into m_data, a mapped local file in m_bytes, or a local file
    // transformed on a background thread in m_buffer (the last two are copied into
    // m_data only when asked for as a string).
    mutable std::string m_data;
    SharedBytes m_bytes;
    std::optional<SharedBytes::Buffer> m_buffer;
    Transform m_transform;
    // A local file being read on a background thread (shared with its job).
    struct LocalRead;
    std::shared_ptr<LocalRead> m_read;

    CURL* m_curl = nullptr;
    void* m_headerList = nullptr;  // curl_slist*
    char* m_errorBuffer = nullptr;
    WebPump* m_pump = nullptr;
};

// Owns a request for a scope and releases it at the end, however the scope is left: a routine
// stopped half-way (its owner destroyed) leaves no transfer behind.
class WebRequestScope {
public:
    explicit WebRequestScope(std::shared_ptr<WebRequest> request) : m_request(std::move(request)) {}
    ~WebRequestScope() {
        if (m_request) m_request->Release();
    }
    WebRequestScope(const WebRequestScope&) = delete;
    WebRequestScope& operator=(const WebRequestScope&) = delete;
    const std::shared_ptr<WebRequest>& Get() const { return m_request; }
    WebRequest* operator->() const { return m_request.get(); }

private:
    std::shared_ptr<WebRequest> m_request;
};

}  // namespace engine
