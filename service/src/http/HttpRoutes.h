// What the HTTP layer hands to the service and gets back, and the one table
// that maps a method and a path to its handler. Probes and metrics are
// further rows of the same table.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vexoauthd {

using CHeaderList = std::vector<std::pair<std::string, std::string>>;

struct CHttpRequest {
    std::string m_strMethod;
    std::string m_strPath;   // the target without its query
    std::string m_strQuery;  // what follows the "?", empty when none
    CHeaderList m_rcHeaders;
    std::string m_strRequestId;  // the client's X-Request-Id when sane, else a new one
    std::string m_strBody;
    std::string m_strPeer;  // the address of the TCP peer
    // The first header of that name (any case), empty when none.
    std::string Header(const std::string& lpName) const;
};

struct CHttpAnswer {
    int m_nStatus = 200;
    std::string m_strOperation;  // for the request log
    std::string m_strCode;       // for the request log; empty on success
    std::string m_strClient;     // for the request log: the client behind trusted proxies, if known
    std::string m_strBody;
    CHeaderList m_rcHeaders;
    bool m_bQuiet = false;  // probes and scrapes: logged at the debug level only
};

// The protocol's JSON refusal for an answer of the HTTP layer itself.
CHttpAnswer HttpLayerRefusal(int nStatus);

// Handlers that check a password run on their own lane, bounded by the hash
// cost, so that a burst of logins cannot take the threads of other requests.
// kInline handlers answer on the network thread at once, or hand the answer
// on (probes): they must never block. kWorker handlers always run on a
// worker, also where kGeneral would run on the network thread: pages that
// read a whole group (the web console) must not hold a loop.
enum class ELane { kGeneral, kHash, kInline, kWorker };

class CRouter {
public:
    using Handler = std::function<CHttpAnswer(const CHttpRequest&)>;
    using LaneOf = std::function<ELane(const CHttpRequest&)>;
    using AsyncHandler =
        std::function<void(const CHttpRequest&, std::function<void(CHttpAnswer&&)>)>;
    struct SRoute {
        std::string m_strMethod;
        std::string m_strPath;  // exact path, or a prefix when m_bPrefix
        bool m_bPrefix;
        LaneOf m_fnLane;
        Handler m_fnHandler;
        AsyncHandler m_fnAsync = nullptr;  // kInline: called instead of m_fnHandler
    };

    void Add(SRoute route) { m_rcRoutes.push_back(std::move(route)); }
    // The route of the request, or null with *pStatus 404 (no such path) or
    // 405 (the path exists for another method, or no path serves the method)
    // and *pAllow the methods to name in the Allow header.
    const SRoute* Find(const std::string& lpMethod, const std::string& lpPath, int* pStatus,
                       std::string* pAllow) const;

private:
    std::vector<SRoute> m_rcRoutes;
};

}  // namespace vexoauthd
