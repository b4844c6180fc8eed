// The service's counters, gauges and histograms, and their Prometheus text
// exposition. They are process-local: each instance counts what it served and
// is scraped on its own. Labels come from small fixed sets (operation names,
// protocol codes, listener names), never from a user name or an address.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vexoauthd {

// Writes the text format: HELP and TYPE once per family, then its samples.
class CExposition {
public:
    using CLabels = std::vector<std::pair<std::string, std::string>>;
    void Family(const std::string& lpName, const char* lpType, const std::string& lpHelp);
    void Sample(const std::string& lpName, const CLabels& labels, double dValue);
    const std::string& Text() const { return m_strText; }
    static std::string EscapeLabel(const std::string& lpValue);
    static std::string EscapeHelp(const std::string& lpText);

private:
    std::string m_strText;
};

// Cumulative buckets of a duration in seconds.
class CHistogram {
public:
    static const std::vector<double>& Bounds();
    void Observe(double dSeconds);
    void Write(CExposition& out, const std::string& lpName,
               const CExposition::CLabels& labels) const;

private:
    std::vector<uint64_t> m_rcCounts = std::vector<uint64_t>(Bounds().size(), 0);
    uint64_t m_nCount = 0;
    double m_dSum = 0;
};

// What a scrape reads at the time it runs (from the store and the front end).
struct CScrapeState {
    bool m_bDraining = false;
    bool m_bSessionsKnown = false;
    int64_t m_nLiveSessions = 0;
};

class CMetrics {
public:
    static CMetrics& Get();

    void Request(const std::string& lpOperation, const std::string& lpCode, double dSeconds);
    void HashQueued(int nDelta);
    void HashWaited(double dSeconds);
    void ThrottledLogin();
    void Lockout(const std::string& lpReason);
    void ThrottleStarted(const std::string& lpKind);
    void StoreError();
    // A store transaction or statement run again after a serialisation
    // failure or a deadlock.
    void StoreRetry();
    void ConnectionOpened(const std::string& lpListener);
    void ConnectionClosed(const std::string& lpListener);
    void ConnectionRefused(const std::string& lpListener, const std::string& lpReason);

    std::string Exposition(const CScrapeState& state) const;

private:
    CMetrics();
    mutable std::mutex m_mutex;
    double m_dStartTime;
    std::map<std::pair<std::string, std::string>, uint64_t> m_mapRequests;
    std::map<std::string, CHistogram> m_mapLatency;
    int64_t m_nHashQueue = 0;
    CHistogram m_hashWait;
    uint64_t m_nThrottledLogins = 0;
    std::map<std::string, uint64_t> m_mapLockouts;
    std::map<std::string, uint64_t> m_mapThrottleStarts;
    uint64_t m_nStoreErrors = 0;
    uint64_t m_nStoreRetries = 0;
    std::map<std::string, int64_t> m_mapConnectionsOpen;
    std::map<std::string, uint64_t> m_mapConnectionsAccepted;
    std::map<std::pair<std::string, std::string>, uint64_t> m_mapConnectionsRefused;
};

}  // namespace vexoauthd
