// The probes: /healthz (the process serves) and /readyz (the store answers a
// trivial query within a deadline and the service is not draining). The
// store query runs on a thread of its own, one at a time: probes that come
// while one runs wait for its result, so a flood of probes costs the store one
// query at a time, and a hung store cannot hold a worker thread.
#pragma once

#include "HttpRoutes.h"
#include "Store.h"

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vexoauthd {

CHttpAnswer HealthAnswer();

class CReadiness {
public:
    using Done = std::function<void(CHttpAnswer&&)>;
    CReadiness(boost::asio::io_context& io, CAuthStore& store, std::chrono::milliseconds timeout);
    ~CReadiness();
    CReadiness(const CReadiness&) = delete;
    CReadiness& operator=(const CReadiness&) = delete;

    // Answers one /readyz: fnDone is called exactly once, at the latest when
    // the deadline is over.
    void Check(Done fnDone);
    void SetDraining() { m_bDraining = true; }
    bool Draining() const { return m_bDraining; }
    // Ends the check thread (a store query under way is waited for).
    void Stop();

    struct CWaiter;

private:
    void Run();
    void Answered(bool bReady, const std::string& lpReason, const std::string& lpDetail);

    boost::asio::io_context& m_io;
    CAuthStore& m_store;
    std::chrono::milliseconds m_timeout;
    std::atomic<bool> m_bDraining{false};
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::shared_ptr<CWaiter>> m_rcWaiting;
    bool m_bStopping = false;
    // The last state logged: a line when readiness changes, not per probe.
    std::string m_strLastReason;
    std::thread m_thread;
};

}  // namespace vexoauthd
