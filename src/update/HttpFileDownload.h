#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "update/BodySink.h"
#include "update/ExpectedFile.h"

namespace kestrel {

// The file-transfer client of the download thread: one HTTP GET of a URL into a file, on a
// thread of its own (libcurl), with byte-count progress and cancellation.
//
// The body goes to the file's partial twin (AtomicFile) and is renamed into place only once the
// transfer has ended without error and the file matches what was expected of it (its list
// entry's size and MD5), so the target never holds a truncated or wrong body; a mismatch is a
// failed transfer. The transfer thread only copies the body into a BodySink, which writes,
// hashes and flushes it beside the receive. HTTP statuses
// of 400 and above are failures and write nothing. There is no time-out: callers watch for
// stalls themselves and cancel.
//
// Notifications come from the transfer's thread, one at a time. After Cancel() returns none is
// running and none will follow.
class HttpFileDownload {
public:
    struct Progress {
        int64_t received = 0;  // bytes of the body so far
        int64_t total = -1;    // expected bytes; -1 while the server has not said
        int percent = 0;       // received * 100 / total, 0 while the total is unknown
        // The transfer has ended without error and the file is in place. Only the last
        // notification has it; it then reports percent 100 and the final byte count (and, when
        // the server never gave a total, total -1).
        bool bEnded = false;
    };
    using ProgressFn = std::function<void(const Progress&)>;
    // Called once when the transfer failed (not after Cancel): the error text.
    using FailFn = std::function<void(const std::string& error)>;

    HttpFileDownload(std::string url, std::string path, ExpectedFile expect = {});
    ~HttpFileDownload();  // cancels and waits for the thread
    HttpFileDownload(const HttpFileDownload&) = delete;
    HttpFileDownload& operator=(const HttpFileDownload&) = delete;

    void Start(ProgressFn onProgress, FailFn onFail);
    void Cancel();
    // The thread has finished (completed, failed or cancelled).
    bool IsFinished() const { return m_bFinished.load(); }

    // libcurl's one-time set-up, and the options every file transfer shares (TransferSet too):
    // the URL, failure on HTTP errors, redirects, the certificate checks of the engine's
    // requests. easy is a CURL*; errorBuffer holds CURL_ERROR_SIZE bytes.
    static void GlobalInit();
    static void SetCommonOptions(void* easy, const std::string& url, char* errorBuffer);

    const std::string& GetUrl() const { return m_url; }
    const std::string& GetPath() const { return m_path; }

private:
    void Run();
    void Notify(const Progress& p);
    static size_t OnBody(char* data, size_t size, size_t count, void* self);

    std::string m_url;
    std::string m_path;
    ExpectedFile m_expect;
    ProgressFn m_onProgress;
    FailFn m_onFail;
    std::thread m_thread;
    std::recursive_mutex m_notifyMutex;  // held during each notification and by Cancel
    std::atomic<bool> m_bCancel{false};
    std::atomic<bool> m_bFinished{false};
    void* m_multi = nullptr;  // CURLM*, created before the thread so Cancel can wake it
    void* m_easy = nullptr;   // CURL*
    // The body's partial file, with its MD5 as it arrives when a digest is expected: the check
    // before the rename then needs no second read of the file.
    std::unique_ptr<BodySink> m_sink;
    bool m_bWriteFailed = false;
};

}  // namespace kestrel
