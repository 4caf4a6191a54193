#pragma once
#include <functional>

namespace engine {

// A few threads for work that must not hold the frame: checking and indexing bundles, reading
// and preparing large files. Post queues a job and returns at once; jobs run side by side, in
// no set order, each wholly on one thread. The threads start with the first job and are joined
// at process exit. A job touches only state it shares with its requester (and reports through
// it); it must not throw.
class BackgroundJobs {
public:
    static void Post(std::function<void()> job);
};

}  // namespace engine
