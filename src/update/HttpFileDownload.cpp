#include "update/HttpFileDownload.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "engine/Md5.h"
#include "engine/WebRequest.h"
#include "scripting/Util.h"
#include "update/AtomicFile.h"

namespace kestrel {

namespace {

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

constexpr size_t FILE_BUFFER = 256 * 1024;

}  // namespace

HttpFileDownload::HttpFileDownload(std::string url, std::string path, ExpectedFile expect)
    : m_url(std::move(url)), m_path(std::move(path)), m_expect(std::move(expect)) {
    GlobalInit();
    m_multi = curl_multi_init();
}

HttpFileDownload::~HttpFileDownload() {
    Cancel();
    if (m_thread.joinable()) m_thread.join();
    if (m_multi) curl_multi_cleanup(static_cast<CURLM*>(m_multi));
}

void HttpFileDownload::Start(ProgressFn onProgress, FailFn onFail) {
    m_onProgress = std::move(onProgress);
    m_onFail = std::move(onFail);
    m_thread = std::thread([this] { Run(); });
}

void HttpFileDownload::Cancel() {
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
    if (n && std::fwrite(data, 1, n, d->m_file) != n) {
        d->m_bWriteFailed = true;
        return 0;
    }
    if (d->m_md5) d->m_md5->Update(data, n);
    d->m_received += static_cast<int64_t>(n);
    curl_off_t length = -1;
    curl_easy_getinfo(static_cast<CURL*>(d->m_easy), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    Progress p;
    p.received = d->m_received;
    p.total = length;
    p.percent = length > 0 ? static_cast<int>(p.received * 100 / length) : 0;
    // The notification that reaches the full length waits for the end of the transfer: the file
    // is only complete once it has been renamed into place.
    if (length < 0 || p.received < length) d->Notify(p);
    return n;
}

void HttpFileDownload::Run() {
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
    m_file = std::fopen(part.c_str(), "wb");
    if (!m_file) {
        fail("cannot open " + part + ": " + std::strerror(errno));
        return;
    }
    std::setvbuf(m_file, nullptr, _IOFBF, FILE_BUFFER);
    if (!m_expect.md5.empty()) {
        m_md5 = std::make_unique<engine::Md5>();
    }

    CURL* easy = curl_easy_init();
    m_easy = easy;
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(easy, CURLOPT_URL, m_url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpFileDownload::OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024L);
    // The same certificate checks and trusted authorities as the engine's requests.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string extraCa = engine::WebRequest::ExtraCaCertificates();
    if (!extraCa.empty()) {
        curl_blob blob{const_cast<char*>(extraCa.data()), extraCa.size(), CURL_BLOB_COPY};
        curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    }

    CURLM* multi = static_cast<CURLM*>(m_multi);
    curl_multi_add_handle(multi, easy);
    int running = 1;
    CURLcode result = CURLE_OK;
    while (!m_bCancel.load()) {
        CURLMcode mc = curl_multi_perform(multi, &running);
        if (mc != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            std::snprintf(errorBuffer, sizeof errorBuffer, "%s", curl_multi_strerror(mc));
            break;
        }
        if (running == 0) {
            int queued = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &queued))
                if (msg->msg == CURLMSG_DONE) result = msg->data.result;
            break;
        }
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    curl_multi_remove_handle(multi, easy);
    curl_off_t length = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    curl_easy_cleanup(easy);
    m_easy = nullptr;

    bool closed = std::fclose(m_file) == 0;
    m_file = nullptr;
    if (m_bCancel.load()) {
        AtomicFile::Discard(m_path);
        return;
    }
    if (m_bWriteFailed || !closed) {
        fail("cannot write " + part + ": " + std::strerror(errno));
        return;
    }
    if (result != CURLE_OK) {
        fail(errorBuffer[0] ? std::string(errorBuffer) : std::string(curl_easy_strerror(result)));
        return;
    }
    std::string error, digest;
    if (m_md5) {
        const engine::Md5::Digest raw = m_md5->Final();
        digest = Util::ToHex(raw.data(), raw.size());
    }
    if (!AtomicFile::Commit(m_path, &error, m_expect, m_md5 ? &digest : nullptr)) {
        fail(error);
        return;
    }
    Progress p;
    p.received = m_received;
    p.total = length;
    p.percent = 100;
    p.bEnded = true;
    Notify(p);
}

}  // namespace kestrel
