// The replay cache of accepted assertion ids.
#include "OccapSaml.h"

COccapSamlReplayCache::COccapSamlReplayCache(std::size_t nCapacity) : m_nCapacity(nCapacity) {}

void COccapSamlReplayCache::PurgeLocked(std::time_t tNow) {
    while (!m_mapByExpiry.empty() && m_mapByExpiry.begin()->first <= tNow) {
        m_mapKeepUntil.erase(m_mapByExpiry.begin()->second);
        m_mapByExpiry.erase(m_mapByExpiry.begin());
    }
}

bool COccapSamlReplayCache::Remember(const std::string& strIssuer,
                                     const std::string& strAssertionId, std::time_t tKeepUntil,
                                     std::time_t tNow) {
    // Ids are unique per identity provider only; the NUL cannot occur in either text.
    std::string strKey = strIssuer;
    strKey.push_back('\0');
    strKey += strAssertionId;

    std::lock_guard<std::mutex> lock(m_mutex);
    PurgeLocked(tNow);
    if (m_mapKeepUntil.count(strKey)) return false;
    if (tKeepUntil <= tNow) return true;  // already outside its validity: nothing to keep
    // Full of live ids: refuse rather than forget one that could then be replayed.
    if (m_mapKeepUntil.size() >= m_nCapacity) return false;
    m_mapKeepUntil.emplace(strKey, tKeepUntil);
    m_mapByExpiry.emplace(tKeepUntil, std::move(strKey));
    return true;
}

std::size_t COccapSamlReplayCache::GetCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mapKeepUntil.size();
}
