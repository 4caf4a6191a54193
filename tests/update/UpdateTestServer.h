/*
 * Runs an HTTP server on its own thread inside the test process, so real transfers can be checked
 * against known bodies. The test thread changes files and faults while httplib's threads answer
 * requests, and m_mutex guards the state both sides use. Serve counts a request, takes a snapshot
 * of the body and fault under the lock, then builds the answer without it. Later changes therefore
 * affect only later requests, except for the release flag, which stalled transfers watch while
 * they wait.
 */
#pragma once
// A loopback update server for the download and update tests: serves files from memory under
// their URL paths (the query string is ignored) and injects faults per path.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kestrel::test {

class UpdateTestServer {
public:
    enum class Fault {
        eNone,
        eChunked,      // no Content-Length: the body goes out in chunks
        eStall,        // sends stallAfter bytes of the body, then nothing until released
        eStatus404,    // answers 404
        eStatus500,    // answers 500
    };

    UpdateTestServer() {
        m_server.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) { Serve(req, res); });
        m_server.set_keep_alive_max_count(1);  // no idle connections to wait for at the end
        m_port = m_server.bind_to_any_port("127.0.0.1");
        // The port is already bound, so Port and Root are valid from here on. The constructor then
        // waits until the server is running, because httplib's stop() does nothing to a server
        // that has not started, and the join in Stop would then hang.
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~UpdateTestServer() { Stop(); }

    void Stop() {
        // Must come before the stop: a handler waiting in a stall would otherwise hold up the join
        // until its 30 s limit.
        ReleaseStalls();
        m_server.stop();
        // False after the first Stop, so the destructor can follow an explicit call.
        if (m_thread.joinable()) m_thread.join();
    }

    int Port() const { return m_port; }
    // Ends in "/" so that paths written without a leading slash can be appended directly.
    std::string Root() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }

    // path without the leading "/", e.g. "myplat/files.txt".
    void Put(const std::string& path, std::string body) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Swaps in a new string and leaves the old one untouched, so a transfer already running
        // finishes with the body it started with.
        m_files[path] = std::make_shared<const std::string>(std::move(body));
    }
    void Remove(const std::string& path) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_files.erase(path);
    }
    // stallAfter is used by eStall alone and must lie below the body size, as it is the end of the
    // first write; 0 stalls before the first byte.
    void SetFault(const std::string& path, Fault fault, size_t stallAfter = 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_faults[path] = {fault, stallAfter};
        // One flag serves all paths: setting a new stall arms every stall again after an earlier
        // ReleaseStalls.
        if (fault == Fault::eStall) m_bReleased = false;
    }
    void ClearFault(const std::string& path) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_faults.erase(path);
    }
    // Lets stalled bodies go on (they then complete).
    void ReleaseStalls() {
        {
            // Changing the flag under the lock keeps a handler from missing the wake-up between
            // its check and its sleep.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bReleased = true;
        }
        m_cv.notify_all();
    }
    // Stalled bodies whose rest has been written after ReleaseStalls (or whose connection went).
    int StallsServed() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_stallsServed;
    }
    int Hits(const std::string& path) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_hits.find(path);
        return it == m_hits.end() ? 0 : it->second;
    }
    int TotalHits() {
        std::lock_guard<std::mutex> lock(m_mutex);
        int n = 0;
        for (auto& [p, c] : m_hits) n += c;
        return n;
    }
    void ResetHits() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hits.clear();
    }
    // Hits of every path except those ending in the given suffix ("ping.txt", "files.txt").
    int HitsExcept(std::initializer_list<std::string> suffixes) {
        std::lock_guard<std::mutex> lock(m_mutex);
        int n = 0;
        for (auto& [p, c] : m_hits) {
            bool skip = false;
            for (auto& s : suffixes)
                if (p.size() >= s.size() && p.compare(p.size() - s.size(), s.size(), s) == 0) skip = true;
            if (!skip) n += c;
        }
        return n;
    }

private:
    struct FaultSpec {
        Fault fault = Fault::eNone;
        size_t stallAfter = 0;
    };

    void Serve(const httplib::Request& req, httplib::Response& res) {
        std::string path = req.path.substr(1);
        std::shared_ptr<const std::string> shared;
        FaultSpec fault;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Counted before the lookup, so requests answered with 404 or with a fault are hits
            // too.
            ++m_hits[path];
            auto it = m_files.find(path);
            // A path without a file gets 404 here, whatever fault is set for it.
            if (it == m_files.end()) {
                res.status = 404;
                return;
            }
            shared = it->second;
            auto f = m_faults.find(path);
            if (f != m_faults.end()) fault = f->second;
        }
        if (fault.fault == Fault::eNone && shared->size() < (1u << 20)) {
            res.set_content(*shared, "application/octet-stream");
            return;
        }
        if (fault.fault == Fault::eNone) {
            // Served from the shared body without copying it (large files).
            res.set_content_provider(shared->size(), "application/octet-stream",
                                     [shared](size_t offset, size_t length, httplib::DataSink& sink) {
                                         // httplib calls again with the advanced offset until the
                                         // whole length is sent: a body of 2.5 MiB goes out as 1,
                                         // 1 and 0.5 MiB.
                                         sink.write(shared->data() + offset, std::min<size_t>(length, 1 << 20));
                                         return true;
                                     });
            return;
        }
        const std::string& body = *shared;
        switch (fault.fault) {
            case Fault::eNone:
                return;
            case Fault::eStatus404:
                res.status = 404;
                return;
            case Fault::eStatus500:
                res.status = 500;
                return;
            case Fault::eChunked:
                // The provider runs after Serve has returned, so the capture copies the string
                // itself, and off keeps the position between calls. A body of 70 KiB takes 17
                // chunks of 4096 bytes and one of 2048; the next call ends the stream.
                res.set_chunked_content_provider("application/octet-stream",
                                                 [body, off = size_t{0}](size_t, httplib::DataSink& sink) mutable {
                                                     if (off >= body.size()) {
                                                         sink.done();
                                                         return true;
                                                     }
                                                     size_t n = std::min<size_t>(4096, body.size() - off);
                                                     sink.write(body.data() + off, n);
                                                     off += n;
                                                     return true;
                                                 });
                return;
            case Fault::eStall: {
                size_t stallAfter = fault.stallAfter;
                res.set_content_provider(body.size(), "application/octet-stream",
                                         [this, body, stallAfter](size_t offset, size_t, httplib::DataSink& sink) {
                                             // With stallAfter at 64 KiB and a body of 200 KiB,
                                             // the call at offset 0 sends 64 KiB at once; the call
                                             // at offset 65536 waits here, then sends the other
                                             // 136 KiB.
                                             if (offset >= stallAfter) {
                                                 std::unique_lock<std::mutex> lock(m_mutex);
                                                 m_cv.wait_for(lock, std::chrono::seconds(30), [this] { return m_bReleased; });
                                                 // Not released within 30 s: returning false makes
                                                 // httplib give up the transfer, and it is not
                                                 // counted as served.
                                                 if (!m_bReleased) return false;
                                             }
                                             size_t end = offset < stallAfter ? stallAfter : body.size();
                                             sink.write(body.data() + offset, end - offset);
                                             if (offset >= stallAfter) {
                                                 // The waiting lock ended with its block above, so
                                                 // the write ran without holding up other requests
                                                 // and the mutex can be taken again.
                                                 std::lock_guard<std::mutex> lock(m_mutex);
                                                 ++m_stallsServed;
                                             }
                                             return true;
                                         });
                return;
            }
        }
    }

    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bReleased = false;
    int m_stallsServed = 0;
    std::map<std::string, std::shared_ptr<const std::string>> m_files;
    std::map<std::string, FaultSpec> m_faults;
    std::map<std::string, int> m_hits;
};

}  // namespace kestrel::test
