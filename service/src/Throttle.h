// The guessing throttle: failed logins are counted per source address
// (whatever the user name) and per account (group and user name as typed,
// from any address, so unknown names are counted alike). Past a limit each
// further failure makes that address or account wait a delay that grows up to
// a cap; a login that comes before the wait is over is refused at once,
// before any hash, with the answer a wrong password gets. The counts live in
// the store, so every instance on one store shares them.
#pragma once

#include "SecurityEvents.h"
#include "Settings.h"
#include "Store.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace vexoauthd {

class CLoginThrottle {
public:
    CLoginThrottle(CAuthStore& store, const CServiceSettings& settings, CSecurityEvents& events)
        : m_store(store), m_settings(settings), m_events(events) {}

    // Seconds until a login of this address and account is heard; 0: now.
    // An empty lpUserName checks the address alone (SSO, unknown groups).
    int64_t WaitSeconds(const std::string& lpAddress, const std::string& lpGroupName,
                        const std::string& lpUserName);
    // Counts a failed login; returns the seconds the next one must wait.
    int64_t Failed(const std::string& lpAddress, const std::string& lpGroupName,
                   const std::string& lpUserName);
    // A proven password ends the account's count (never the address's: one
    // known password must not reset the count of a guessing address).
    void Succeeded(const std::string& lpGroupName, const std::string& lpUserName);

private:
    struct SCounted {
        bool m_bStarted = false;
        bool m_bEndedFirst = false;  // the old count had run out while throttled
        CThrottleRow m_old;
        CThrottleRow m_row;
    };
    SCounted Count(const std::string& lpKey, int nKind, int nLimit, int64_t nWindowSeconds,
                   const std::string& lpGroupName, const std::string& lpUserName,
                   const std::string& lpAddress, int64_t nNowMs);
    int64_t DelayMs(int nOverLimit) const;
    void EndRunOut(int64_t nNowMs);
    void Ended(const CThrottleRow& row, const char* lpReason, int64_t nAtMs);
    void Started(const CThrottleRow& row);

    CAuthStore& m_store;
    const CServiceSettings& m_settings;
    CSecurityEvents& m_events;
    std::atomic<int64_t> m_nLastSweepMs{0};
};

int64_t NowMilliseconds();
std::string ThrottleAccountKey(const std::string& lpGroupName, const std::string& lpUserName);

}  // namespace vexoauthd
