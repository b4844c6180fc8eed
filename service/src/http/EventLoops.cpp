/*
 * Spreads the server's connections over several single-threaded event loops: Next hands the loops
 * out in turn, and Run blocks its caller until each has finished.
 */
#include "EventLoops.h"

#include <boost/asio/executor_work_guard.hpp>

#include <algorithm>
#include <optional>
#include <thread>

namespace vexoauthd {

namespace asio = boost::asio;

CEventLoops::CEventLoops(int nLoops) {
    // One thread runs each loop: the hint lets Asio leave out its own locking
    // of the scheduler.
    for (int i = 0; i < std::max(1, nLoops); ++i)
        m_rcLoops.push_back(std::make_unique<asio::io_context>(1));
}

asio::io_context& CEventLoops::Next() {
    // With 3 loops, successive calls give loop 0, 1, 2, then 0 again.
    return *m_rcLoops[m_nNext.fetch_add(1, std::memory_order_relaxed) % m_rcLoops.size()];
}

void CEventLoops::Run() {
    using Guard = asio::executor_work_guard<asio::io_context::executor_type>;
    std::vector<std::optional<Guard>> guards;
    std::vector<std::thread> threads;
    for (size_t i = 1; i < m_rcLoops.size(); ++i) {
        guards.emplace_back(asio::make_work_guard(*m_rcLoops[i]));
        threads.emplace_back([loop = m_rcLoops[i].get()] { loop->run(); });
    }
    First().run();
    // The guards go before the joins: a guarded loop does not return from run, so joining first
    // would hang.
    for (auto& g : guards) g.reset();
    for (auto& t : threads) t.join();
}

}  // namespace vexoauthd
