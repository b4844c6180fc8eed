#include "Probe.h"

#include "Metrics.h"
#include "ServiceLog.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <nlohmann/json.hpp>

namespace vexoauthd {

namespace asio = boost::asio;

namespace {

CHttpAnswer ProbeAnswer(int nStatus, const nlohmann::json& body, const char* lpOperation) {
    CHttpAnswer a;
    a.m_nStatus = nStatus;
    a.m_strOperation = lpOperation;
    a.m_strCode = nStatus == 200 ? "" : "NOT_READY";
    a.m_bQuiet = true;
    a.m_strBody = body.dump();
    return a;
}

CHttpAnswer NotReady(const std::string& lpReason) {
    return ProbeAnswer(503, {{"status", "not ready"}, {"reason", lpReason}}, "readyz");
}

}  // namespace

CHttpAnswer HealthAnswer() {
    return ProbeAnswer(200, {{"status", "ok"}}, "healthz");
}

struct CReadiness::CWaiter {
    explicit CWaiter(asio::io_context& io) : m_strand(asio::make_strand(io)), m_timer(m_strand) {}
    // Whoever sets it first answers: the check or the deadline.
    bool Claim() { return !m_bAnswered.exchange(true); }
    std::atomic<bool> m_bAnswered{false};
    asio::strand<asio::io_context::executor_type> m_strand;
    asio::steady_timer m_timer;
    Done m_fnDone;
};

CReadiness::CReadiness(asio::io_context& io, CAuthStore& store, std::chrono::milliseconds timeout)
    : m_io(io), m_store(store), m_timeout(timeout), m_thread([this] { Run(); }) {}

CReadiness::~CReadiness() {
    Stop();
}

void CReadiness::Stop() {
    {
        std::lock_guard lock(m_mutex);
        m_bStopping = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void CReadiness::Check(Done fnDone) {
    // Draining is not ready, whatever the store says: the balancer should
    // send new clients elsewhere while the requests under way finish.
    if (m_bDraining) return fnDone(NotReady("draining"));
    auto w = std::make_shared<CWaiter>(m_io);
    w->m_fnDone = std::move(fnDone);
    const auto ms = m_timeout.count();
    // The timers end before the network threads do, so before this object.
    asio::post(w->m_strand, [this, w, ms] {
        w->m_timer.expires_after(std::chrono::milliseconds(ms));
        w->m_timer.async_wait([this, w, ms](const boost::system::error_code& ec) {
            if (ec || !w->Claim()) return;
            const std::string reason =
                "the store did not answer within " + std::to_string(ms) + " ms";
            Answered(false, reason, "a query is still waiting for it");
            w->m_fnDone(NotReady(reason));
            w->m_fnDone = nullptr;
        });
    });
    {
        std::lock_guard lock(m_mutex);
        if (!m_bStopping) {
            m_rcWaiting.push_back(std::move(w));
            m_cv.notify_all();
            return;
        }
    }
    if (w->Claim()) w->m_fnDone(NotReady("stopping"));
}

void CReadiness::Run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_cv.wait(lock, [&] { return m_bStopping || !m_rcWaiting.empty(); });
        if (m_bStopping) break;
        auto waiting = std::move(m_rcWaiting);
        m_rcWaiting.clear();
        lock.unlock();
        bool ready = false;
        bool maintenance = false;
        std::string detail;
        try {
            maintenance = m_store.GetProductState().m_bMaintenance;
            ready = true;
        } catch (const std::exception& e) {
            detail = e.what();
            CMetrics::Get().StoreError();
        }
        Answered(ready, ready ? "" : "store error", detail);
        for (auto& w : waiting) {
            if (!w->Claim()) continue;
            // Maintenance is answered correctly by the service: it is ready.
            w->m_fnDone(ready
                            ? ProbeAnswer(200, {{"status", "ready"}, {"maintenance", maintenance}},
                                          "readyz")
                            : NotReady("store error"));
            w->m_fnDone = nullptr;
            asio::post(w->m_strand, [w] { w->m_timer.cancel(); });
        }
        lock.lock();
    }
    // Those still waiting are answered by their deadline timers.
}

void CReadiness::Answered(bool bReady, const std::string& lpReason, const std::string& lpDetail) {
    std::string reason = bReady ? "ready" : lpReason;
    {
        std::lock_guard lock(m_mutex);
        if (reason == m_strLastReason) return;
        m_strLastReason = reason;
    }
    if (bReady)
        LogLine("vexo-authd: ready: the store answers");
    else
        LogLine(ELogLevel::kWarn, "vexo-authd: not ready: " + lpReason + ": " + lpDetail);
}

}  // namespace vexoauthd
