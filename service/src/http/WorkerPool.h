// A fixed set of threads that run queued jobs in order of arrival. Requests
// run here, never on the threads that read and write connections, so that a
// slow request cannot hold up the network and a slow client holds no thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vexoauthd {

class CWorkerPool {
public:
    CWorkerPool(const std::string& lpName, int nThreads);
    ~CWorkerPool();
    CWorkerPool(const CWorkerPool&) = delete;
    CWorkerPool& operator=(const CWorkerPool&) = delete;

    void Post(std::function<void()> fnJob);
    // Runs the queued jobs, then joins the threads.
    void Stop();
    int Threads() const { return static_cast<int>(m_rcThreads.size()); }

private:
    void Run();

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_queue;
    bool m_bStopping = false;
    std::vector<std::thread> m_rcThreads;
};

}  // namespace vexoauthd
