#include "WorkerPool.h"

#include <pthread.h>

namespace vexoauthd {

CWorkerPool::CWorkerPool(const std::string& lpName, int nThreads) {
    for (int i = 0; i < std::max(1, nThreads); ++i) {
        m_rcThreads.emplace_back([this] { Run(); });
        // Names show in top and gdb; the kernel keeps 15 characters.
        pthread_setname_np(m_rcThreads.back().native_handle(), lpName.substr(0, 15).c_str());
    }
}

CWorkerPool::~CWorkerPool() {
    Stop();
}

void CWorkerPool::Post(std::function<void()> fnJob) {
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(fnJob));
    }
    m_cv.notify_one();
}

void CWorkerPool::Stop() {
    {
        std::lock_guard lock(m_mutex);
        m_bStopping = true;
    }
    m_cv.notify_all();
    for (auto& t : m_rcThreads)
        if (t.joinable()) t.join();
}

void CWorkerPool::Run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_cv.wait(lock, [&] { return m_bStopping || !m_queue.empty(); });
            if (m_queue.empty()) return;
            job = std::move(m_queue.front());
            m_queue.pop_front();
        }
        job();
    }
}

}  // namespace vexoauthd
