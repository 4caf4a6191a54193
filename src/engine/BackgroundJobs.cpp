#include "engine/BackgroundJobs.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace engine {

namespace {

// The jobs are reads and passes over memory: a few threads fill the bandwidth there is, and
// the other cores stay free for the frame and the network.
constexpr size_t kMaxThreads = 4;

class Jobs {
public:
    static Jobs& Get() {
        static Jobs jobs;
        return jobs;
    }
    void Post(std::function<void()> job) {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
            // A thread more while jobs wait and the limit allows: a lone job needs one thread.
            if (m_threads.size() < m_limit && m_idle == 0) m_threads.emplace_back([this] { Run(); });
        }
        m_cv.notify_one();
    }
    ~Jobs() {
        {
            std::lock_guard lock(m_mutex);
            m_bStop = true;
        }
        m_cv.notify_all();
        for (auto& t : m_threads) t.join();
    }

private:
    Jobs() : m_limit(std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMaxThreads)) {}

    void Run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_mutex);
                ++m_idle;
                m_cv.wait(lock, [this] { return m_bStop || !m_jobs.empty(); });
                --m_idle;
                if (m_jobs.empty()) return;  // stopping, nothing left
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
    }

    const size_t m_limit;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::thread> m_threads;
    size_t m_idle = 0;  // threads waiting for a job
    bool m_bStop = false;
};

}  // namespace

void BackgroundJobs::Post(std::function<void()> job) { Jobs::Get().Post(std::move(job)); }

}  // namespace engine
