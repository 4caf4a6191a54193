/*
 * Runs one GET on a private thread. The constructor prepares the multi handle, Start launches Run,
 * and Run drives libcurl, whose body callback feeds the sink and raises progress. Run ends in one
 * of three ways: cancelled and silent, failed through the fail callback, or committed to the
 * target path and reported with bEnded. The cancel flag is tested under m_notifyMutex before a
 * callback runs, so Cancel waits out one already running on the transfer's thread. Start may be
 * called once per object, because assigning over a joinable std::thread terminates the program.
 */
#include "update/HttpFileDownload.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "engine/WebRequest.h"
#include "scripting/Util.h"
#include "update/AtomicFile.h"

namespace kestrel {

void HttpFileDownload::GlobalInit() {
    // Constructors may run on several threads; call_once makes the later ones wait until the first
    // has finished the set-up.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void HttpFileDownload::SetCommonOptions(void* handle, const std::string& url, char* errorBuffer) {
    CURL* easy = static_cast<CURL*>(handle);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    // Without this libcurl may use signals for its time-outs, which does not go together with
    // transfers on several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024L);
    // The same certificate checks and trusted authorities as the engine's requests.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string extraCa = engine::WebRequest::ExtraCaCertificates();
    if (!extraCa.empty()) {
        // extraCa is a local string, so libcurl must take its own copy of the bytes before this
        // function returns.
        curl_blob blob{const_cast<char*>(extraCa.data()), extraCa.size(), CURL_BLOB_COPY};
        curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    }
}

HttpFileDownload::HttpFileDownload(std::string url, std::string path, ExpectedFile expect)
    : m_url(std::move(url)), m_path(std::move(path)), m_expect(std::move(expect)) {
    GlobalInit();
    m_multi = curl_multi_init();
}

HttpFileDownload::~HttpFileDownload() {
    // The order matters: Cancel ends the loop so the join is short, and the multi handle is freed
    // only when the thread no longer uses it.
    Cancel();
    if (m_thread.joinable()) m_thread.join();
    if (m_multi) curl_multi_cleanup(static_cast<CURLM*>(m_multi));
}

void HttpFileDownload::Start(ProgressFn onProgress, FailFn onFail) {
    // Both callbacks are stored before the thread exists, so Run can read them without a race.
    m_onProgress = std::move(onProgress);
    m_onFail = std::move(onFail);
    m_thread = std::thread([this] { Run(); });
}

void HttpFileDownload::Cancel() {
    // The mutex is recursive so that a callback may itself call Cancel on the transfer's thread
    // without deadlock.
    std::lock_guard<std::recursive_mutex> lock(m_notifyMutex);
    if (m_bCancel.exchange(true)) return;
    if (m_multi) curl_multi_wakeup(static_cast<CURLM*>(m_multi));
}

void HttpFileDownload::Notify(const Progress& p) {
    std::lock_guard<std::recursive_mutex> lock(m_notifyMutex);
    if (m_bCancel.load() || !m_onProgress) return;
    m_onProgress(p);
}

size_t HttpFileDownload::OnBody(char* data, size_t size, size_t count, void* self) {
    auto* d = static_cast<HttpFileDownload*>(self);
    const size_t n = size * count;
    if (d->m_bCancel.load()) return 0;  // aborts the transfer
    if (!d->m_sink->Append(data, n)) {
        // Tells Run that the sink failed, so it takes the error text from Finish instead of
        // libcurl's general write error.
        d->m_bWriteFailed = true;
        return 0;
    }
    curl_off_t length = -1;
    curl_easy_getinfo(static_cast<CURL*>(d->m_easy), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    Progress p;
    p.received = d->m_sink->Received();
    p.total = length;
    // Integer division rounds down: 999 of 1000 bytes gives 99. The guard also keeps a length of 0
    // from dividing.
    p.percent = length > 0 ? static_cast<int>(p.received * 100 / length) : 0;
    // The notification that reaches the full length waits for the end of the transfer: the file
    // is only complete once it has been renamed into place.
    if (length < 0 || p.received < length) d->Notify(p);
    return n;
}

void HttpFileDownload::Run() {
    // Sets the flag on every return path, after the last notification has returned.
    struct Finished {
        std::atomic<bool>& flag;
        ~Finished() { flag.store(true); }
    } finished{m_bFinished};

    auto fail = [this](const std::string& error) {
        AtomicFile::Discard(m_path);
        std::lock_guard<std::recursive_mutex> lock(m_notifyMutex);
        if (!m_bCancel.load() && m_onFail) m_onFail(error);
    };

    const std::string part = AtomicFile::PartPath(m_path);
    m_sink = std::make_unique<BodySink>(part, !m_expect.md5.empty());
    if (std::string error; !m_sink->Open(&error)) {
        fail(error);
        return;
    }

    CURL* easy = curl_easy_init();
    m_easy = easy;
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    SetCommonOptions(easy, m_url, errorBuffer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpFileDownload::OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);

    CURLM* multi = static_cast<CURLM*>(m_multi);
    curl_multi_add_handle(multi, easy);
    int running = 1;
    CURLcode result = CURLE_OK;
    while (!m_bCancel.load()) {
        CURLMcode mc = curl_multi_perform(multi, &running);
        if (mc != CURLM_OK) {
            // A multi-handle error yields no result for the transfer, so one is set here with its
            // text, and the common failure path below reports it.
            result = CURLE_FAILED_INIT;
            std::snprintf(errorBuffer, sizeof errorBuffer, "%s", curl_multi_strerror(mc));
            break;
        }
        if (running == 0) {
            int queued = 0;
            // curl_multi_perform reports only on the multi handle; the transfer's own result comes
            // as a message.
            while (CURLMsg* msg = curl_multi_info_read(multi, &queued))
                if (msg->msg == CURLMSG_DONE) result = msg->data.result;
            break;
        }
        // Returns on socket activity, on Cancel's wake-up, or after 1000 ms at the latest.
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    // The easy handle must leave the multi handle before it is freed, and the length must be read
    // while it still exists.
    curl_multi_remove_handle(multi, easy);
    curl_off_t length = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    curl_easy_cleanup(easy);
    m_easy = nullptr;

    // A cancel wins even over a transfer that ended well. A sink failure passes by this block to
    // reach Finish.
    if (m_bCancel.load() || (result != CURLE_OK && !m_bWriteFailed)) {
        m_sink->Abandon();
        if (m_bCancel.load()) {
            AtomicFile::Discard(m_path);
            return;
        }
        fail(errorBuffer[0] ? std::string(errorBuffer) : std::string(curl_easy_strerror(result)));
        return;
    }
    std::string error, digest;
    if (!m_sink->Finish(&digest, &error)) {
        fail(error);
        return;
    }
    const int64_t received = m_sink->Received();
    const bool bHashed = !m_expect.md5.empty();
    if (!AtomicFile::Commit(m_path, &error, m_expect, bHashed ? &digest : nullptr)) {
        fail(error);
        return;
    }
    Progress p;
    p.received = received;
    p.total = length;
    p.percent = 100;
    p.bEnded = true;
    // A Cancel that arrives after the commit silences this notification but leaves the file in
    // place.
    Notify(p);
}

}  // namespace kestrel
