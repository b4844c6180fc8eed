/*
 * Keeps the process's counts behind one mutex and writes them as Prometheus text. The event
 * methods of the single CMetrics take the lock, update a number, map entry or histogram, and
 * return. Exposition holds the same lock while it builds its output, so a scrape shows one
 * consistent state. It opens a family with CExposition::Family and then writes that family's
 * samples, because the format wants them together. CHistogram has no lock of its own and relies on
 * its owner's.
 */
#include "Metrics.h"

#include "Encoding.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace vexoauthd {

namespace {

const char* const kPrefix = "vexo_authd_";

std::string Number(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
    char buf[64];
    // Whole numbers print without a fraction or exponent, so a count of 12000000 stays "12000000"
    // where %.9g would give 1.2e+07.
    if (d == std::floor(d) && std::fabs(d) < 1e15)
        std::snprintf(buf, sizeof buf, "%.0f", d);
    else if (std::fabs(d) >= 1e6)
        std::snprintf(buf, sizeof buf, "%.3f", d);
    else
        std::snprintf(buf, sizeof buf, "%.9g", d);
    return buf;
}

}  // namespace

// One pass over the input, so a backslash added for a quote or newline is not escaped again.
// Quotes matter here because Sample puts the value between quotes; help text stands unquoted, so
// EscapeHelp leaves them.
std::string CExposition::EscapeLabel(const std::string& lpValue) {
    std::string out;
    for (char c : lpValue) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string CExposition::EscapeHelp(const std::string& lpText) {
    std::string out;
    for (char c : lpText) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// Must come before the family's samples, once per name. For a histogram the name is the bare one,
// without the _bucket, _sum and _count that CHistogram::Write appends.
void CExposition::Family(const std::string& lpName, const char* lpType, const std::string& lpHelp) {
    m_strText += "# HELP " + lpName + " " + EscapeHelp(lpHelp) + "\n";
    m_strText += "# TYPE " + lpName + " " + lpType + "\n";
}

void CExposition::Sample(const std::string& lpName, const CLabels& labels, double dValue) {
    m_strText += lpName;
    // Without labels the braces are left out: the line is "name 3", against name{kind="address"} 3
    // with one label.
    if (!labels.empty()) {
        m_strText += '{';
        for (size_t i = 0; i < labels.size(); ++i) {
            if (i) m_strText += ',';
            m_strText += labels[i].first + "=\"" + EscapeLabel(labels[i].second) + "\"";
        }
        m_strText += '}';
    }
    m_strText += " " + Number(dValue) + "\n";
}

const std::vector<double>& CHistogram::Bounds() {
    // From a cached token check to a slow hash behind a queue.
    static const std::vector<double> bounds = {0.001, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                               0.5,   1,     2.5,  5,     10,   30};
    return bounds;
}

void CHistogram::Observe(double dSeconds) {
    const auto& b = Bounds();
    // Counts the value in each bucket whose bound it does not exceed, so the buckets are
    // cumulative already and Write need not add them up. 0.03 s raises the nine buckets from 0.05
    // to 30; 40 s raises none of them and shows only in m_nCount.
    for (size_t i = 0; i < b.size(); ++i)
        if (dSeconds <= b[i]) ++m_rcCounts[i];
    ++m_nCount;
    m_dSum += dSeconds;
}

void CHistogram::Write(CExposition& out, const std::string& lpName,
                       const CExposition::CLabels& labels) const {
    const auto& b = Bounds();
    // Runs one step past the last bound for the +Inf bucket, which takes m_nCount and so equals
    // the _count sample. Changing Bounds changes the number of buckets with it, since m_rcCounts
    // takes its size from there.
    for (size_t i = 0; i <= b.size(); ++i) {
        CExposition::CLabels l = labels;
        l.emplace_back("le", i < b.size() ? Number(b[i]) : "+Inf");
        out.Sample(lpName + "_bucket", l,
                   static_cast<double>(i < b.size() ? m_rcCounts[i] : m_nCount));
    }
    out.Sample(lpName + "_sum", labels, m_dSum);
    out.Sample(lpName + "_count", labels, static_cast<double>(m_nCount));
}

CMetrics& CMetrics::Get() {
    // Built on the first call, which the language makes safe when several threads arrive together.
    static CMetrics s_metrics;
    return s_metrics;
}

// Reads the wall clock once, as fractional seconds since the epoch, when Get builds the object.
CMetrics::CMetrics()
    : m_dStartTime(
          std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
              .count()) {}

void CMetrics::Request(const std::string& lpOperation, const std::string& lpCode, double dSeconds) {
    std::lock_guard lock(m_mutex);
    // An empty code means success and is counted under "OK". The latency below is kept by
    // operation alone, so refusals and successes share one histogram.
    ++m_mapRequests[{lpOperation, lpCode.empty() ? "OK" : lpCode}];
    m_mapLatency[lpOperation].Observe(dSeconds);
}

// Takes a signed change: whoever adds to the queue must subtract the same amount on leaving, or
// the gauge stays raised.
void CMetrics::HashQueued(int nDelta) {
    std::lock_guard lock(m_mutex);
    m_nHashQueue += nDelta;
}

void CMetrics::HashWaited(double dSeconds) {
    std::lock_guard lock(m_mutex);
    m_hashWait.Observe(dSeconds);
}

void CMetrics::ThrottledLogin() {
    std::lock_guard lock(m_mutex);
    ++m_nThrottledLogins;
}

void CMetrics::Lockout(const std::string& lpReason) {
    std::lock_guard lock(m_mutex);
    ++m_mapLockouts[lpReason];
}

void CMetrics::ThrottleStarted(const std::string& lpKind) {
    std::lock_guard lock(m_mutex);
    ++m_mapThrottleStarts[lpKind];
}

void CMetrics::StoreError() {
    std::lock_guard lock(m_mutex);
    ++m_nStoreErrors;
}

void CMetrics::StoreRetry() {
    std::lock_guard lock(m_mutex);
    ++m_nStoreRetries;
}

void CMetrics::ConnectionOpened(const std::string& lpListener) {
    std::lock_guard lock(m_mutex);
    ++m_mapConnectionsOpen[lpListener];
    ++m_mapConnectionsAccepted[lpListener];
}

// Must be paired with a ConnectionOpened of the same listener name. The map entry stays at zero,
// so the listener's series goes on being written after its last connection closes.
void CMetrics::ConnectionClosed(const std::string& lpListener) {
    std::lock_guard lock(m_mutex);
    --m_mapConnectionsOpen[lpListener];
}

void CMetrics::ConnectionRefused(const std::string& lpListener, const std::string& lpReason) {
    std::lock_guard lock(m_mutex);
    ++m_mapConnectionsRefused[{lpListener, lpReason}];
}

std::string CMetrics::Exposition(const CScrapeState& state) const {
    const std::string p = kPrefix;
    CExposition out;
    std::lock_guard lock(m_mutex);
    out.Family(p + "build_info", "gauge", "The version of this vexo-authd (always 1).");
    out.Sample(p + "build_info", {{"version", ServiceVersion()}}, 1);
    out.Family("process_start_time_seconds", "gauge", "When this process started (Unix time).");
    out.Sample("process_start_time_seconds", {}, m_dStartTime);
    out.Family(p + "draining", "gauge", "1 while the service stops and drains its connections.");
    out.Sample(p + "draining", {}, state.m_bDraining ? 1 : 0);

    out.Family(p + "requests_total", "counter",
               "Requests answered by this instance, by operation and protocol code.");
    for (const auto& [key, n] : m_mapRequests)
        out.Sample(p + "requests_total", {{"operation", key.first}, {"code", key.second}},
                   static_cast<double>(n));
    out.Family(p + "request_duration_seconds", "histogram",
               "Time from a complete request to its answer, by operation.");
    for (const auto& [op, h] : m_mapLatency)
        h.Write(out, p + "request_duration_seconds", {{"operation", op}});

    out.Family(p + "hash_queue_depth", "gauge",
               "Password checks and changes waiting for a hash slot now.");
    out.Sample(p + "hash_queue_depth", {}, static_cast<double>(m_nHashQueue));
    out.Family(p + "hash_wait_seconds", "histogram", "Time a password hash waited for its slot.");
    m_hashWait.Write(out, p + "hash_wait_seconds", {});

    // When the session count is not known the whole family is left out, since a zero would read as
    // an empty store.
    if (state.m_bSessionsKnown) {
        out.Family(p + "sessions_live", "gauge",
                   "Sessions in the store that have not timed out (the store's, not this "
                   "instance's).");
        out.Sample(p + "sessions_live", {}, static_cast<double>(state.m_nLiveSessions));
    }

    out.Family(p + "login_throttled_total", "counter",
               "Logins refused before any hash because their address or account must wait.");
    out.Sample(p + "login_throttled_total", {}, static_cast<double>(m_nThrottledLogins));
    out.Family(p + "throttle_started_total", "counter",
               "Addresses and accounts whose failures passed the limit and made them wait.");
    // The kinds are listed here so that both series exist at zero before their first event. A kind
    // added to the callers must be added here too, or it is counted but not written. The lookup
    // uses find because operator[] would insert, which a const method cannot do.
    for (const char* kind : {"address", "account"}) {
        auto it = m_mapThrottleStarts.find(kind);
        out.Sample(p + "throttle_started_total", {{"kind", kind}},
                   it == m_mapThrottleStarts.end() ? 0 : static_cast<double>(it->second));
    }
    out.Family(p + "account_lockouts_total", "counter",
               "Accounts locked, by failed logins or by an administrator.");
    for (const char* reason : {"failed_logins", "administrator"}) {
        auto it = m_mapLockouts.find(reason);
        out.Sample(p + "account_lockouts_total", {{"reason", reason}},
                   it == m_mapLockouts.end() ? 0 : static_cast<double>(it->second));
    }
    out.Family(p + "store_errors_total", "counter",
               "Store failures that failed a request, a readiness check or a scrape.");
    out.Sample(p + "store_errors_total", {}, static_cast<double>(m_nStoreErrors));
    out.Family(p + "store_retries_total", "counter",
               "Store transactions run again after a serialisation failure or a deadlock.");
    out.Sample(p + "store_retries_total", {}, static_cast<double>(m_nStoreRetries));

    out.Family(p + "connections_open", "gauge", "Connections open now, by listener.");
    // Listeners come from the map, so before the first connection the family has its HELP and TYPE
    // lines but no samples.
    for (const auto& [listener, n] : m_mapConnectionsOpen)
        out.Sample(p + "connections_open", {{"listener", listener}}, static_cast<double>(n));
    out.Family(p + "connections_accepted_total", "counter", "Connections accepted, by listener.");
    for (const auto& [listener, n] : m_mapConnectionsAccepted)
        out.Sample(p + "connections_accepted_total", {{"listener", listener}},
                   static_cast<double>(n));
    out.Family(p + "connections_refused_total", "counter",
               "Connections closed at accept: over the cap of all addresses or of one, or "
               "while draining.");
    for (const auto& [key, n] : m_mapConnectionsRefused)
        out.Sample(p + "connections_refused_total",
                   {{"listener", key.first}, {"reason", key.second}}, static_cast<double>(n));
    return out.Text();
}

}  // namespace vexoauthd
