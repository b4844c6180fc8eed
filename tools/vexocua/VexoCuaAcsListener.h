// The loopback assertion consumer of `vexocua login --sso`: a one-shot HTTP
// listener on 127.0.0.1 that takes the browser's POST of the SAMLResponse.
// Only the browser of this machine may answer (peer 127.0.0.1), only with the
// RelayState of our request, within a deadline and a size bound.
#pragma once

#include <chrono>
#include <functional>
#include <ostream>
#include <string>

class CVexoCuaAcsListener {
public:
    CVexoCuaAcsListener() = default;
    ~CVexoCuaAcsListener();
    CVexoCuaAcsListener(const CVexoCuaAcsListener&) = delete;
    CVexoCuaAcsListener& operator=(const CVexoCuaAcsListener&) = delete;

    // Listens on 127.0.0.1:nPort (0: a free port). false with strError.
    bool Open(int nPort, std::string& strError);
    int Port() const { return m_nPort; }
    std::string AcsUrl() const { return "http://127.0.0.1:" + std::to_string(m_nPort) + "/acs"; }

    // Checks a posted response before the browser is answered: "" to accept,
    // or the reason to refuse it.
    using FnCheck = std::function<std::string(const std::string& strSamlResponse)>;

    // Waits until the deadline for the POST to /acs. Requests from any peer
    // but 127.0.0.1, and other paths, are answered, reported on err and do not
    // end the wait. The first POST to /acs from 127.0.0.1 ends it: true with
    // the response when its RelayState is strRelayState and fnCheck accepts
    // it; false with strError otherwise, or on time-out.
    bool Wait(const std::string& strRelayState, std::chrono::steady_clock::time_point tDeadline,
              const FnCheck& fnCheck, std::ostream& err, std::string& strSamlResponse,
              std::string& strError);

    // Bounds of one request.
    static constexpr size_t kMaxHeadBytes = 16 * 1024;
    static constexpr size_t kMaxBodyBytes = 2 * 1024 * 1024;
    static constexpr int kMaxConnections = 16;
    static constexpr int kConnectionSeconds = 30;

private:
    int m_nSocket = -1;
    int m_nPort = 0;
};
