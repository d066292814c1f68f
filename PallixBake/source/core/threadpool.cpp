#include "core/threadpool.h"

#include <cstdio>
#include <string>

namespace Pallix::Bake {

ThreadPool::ThreadPool(size_t threads, const ThreadStart& start) : requested(std::max<size_t>(threads, 1)) {
    workers.reserve(requested);
    // A worker that cannot start ends the starting, not the pool: the work runs on those that
    // did, and a pool left with none runs each task on the thread that hands it in.
    std::string refusal;
    for (size_t i = 0; i < requested; ++i) {
        try {
            if (start)
                workers.push_back(start([this, i] { Worker(i); }));
            else
                workers.emplace_back(&ThreadPool::Worker, this, i);
        } catch (const std::exception& e) {
            refusal = e.what();
            break;
        }
    }
    if (workers.size() == requested) return;
    if (workers.empty())
        std::fprintf(stderr, "No worker thread could start (%s); the work runs on the calling thread\n", refusal.c_str());
    else
        std::fprintf(stderr, "Only %zu of %zu worker threads could start (%s); the work runs on %zu\n", workers.size(),
                     requested, refusal.c_str(), workers.size());
    std::fflush(stderr);
}

ThreadPool::~ThreadPool() {
    {
        std::unique_lock<std::mutex> lock(mutex);
        stop = true;
    }
    condition.notify_all();
    for (std::thread& worker : workers) worker.join();
}

void ThreadPool::Worker(size_t /*index*/) {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(mutex);
            condition.wait(lock, [this] { return stop || !tasks.empty(); });
            if (stop && tasks.empty()) return;
            task = std::move(tasks.front());
            tasks.pop_front();
        }
        task();
    }
}

}  // namespace Pallix::Bake
