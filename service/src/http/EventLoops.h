// One Asio event loop per network thread. A connection lives on one loop
// from accept to close, so its handlers never run on two threads at once and
// no strand or shared lock sits on its path; the listeners, signals and
// timers live on the first loop.
#pragma once

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <memory>
#include <vector>

namespace vexoauthd {

class CEventLoops {
public:
    explicit CEventLoops(int nLoops);
    CEventLoops(const CEventLoops&) = delete;
    CEventLoops& operator=(const CEventLoops&) = delete;

    // The listeners', signals' and timers' loop.
    boost::asio::io_context& First() { return *m_rcLoops.front(); }
    // The loop for the next connection, in turn.
    boost::asio::io_context& Next();
    int Size() const { return static_cast<int>(m_rcLoops.size()); }
    // Runs every loop on a thread of its own (the first on the caller's) and
    // returns when all have run out of work: the others are kept running
    // until the first is done, then end with their last connection.
    void Run();

private:
    std::vector<std::unique_ptr<boost::asio::io_context>> m_rcLoops;
    std::atomic<unsigned> m_nNext{0};
};

}  // namespace vexoauthd
