// The guessing throttle: failed logins are counted per source address
// (whatever the user name) and per account (group and user name as typed,
// from any address, so unknown names are counted alike). Past a limit each
// further failure makes that address or account wait a delay that grows up to
// a cap; a login that comes before the wait is over is refused at once,
// before any hash, with the answer a wrong password gets. The counts live in
// the store, so every instance on one store shares them.
//
// Once an address or account has a count, or has another login in flight at
// this instance, each of its logins is counted as a failure when it is
// admitted, before the hash, and given back if the password proves right:
// otherwise many connections at once would all pass the check before any of
// their failures was counted.
#pragma once

#include "SecurityEvents.h"
#include "Settings.h"
#include "Store.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vexoauthd {

// What admitting one login did: whether it must wait, and which counts it
// was charged to in advance.
struct CAdmission {
    int64_t m_nWaitSeconds = 0;  // above 0: refuse the login
    bool m_bAddressCharged = false;
    bool m_bAccountCharged = false;
    bool m_bAccountSeen = false;       // the account had a row (live or run out)
    int64_t m_nBlockedUntilMs = 0;     // the wait the charges set for later logins
    std::shared_ptr<void> m_inFlight;  // holds the login's place until it ends
};

class CLoginThrottle {
public:
    CLoginThrottle(CAuthStore& store, const CServiceSettings& settings, CSecurityEvents& events)
        : m_store(store), m_settings(settings), m_events(events) {}

    // Before the hash: whether this login of the address and account must
    // wait. An empty lpUserName is the address alone (SSO).
    CAdmission Admit(const std::string& lpAddress, const std::string& lpGroupName,
                     const std::string& lpUserName);
    // Counts a failed login (what admission did not count already); returns
    // the seconds the next one must wait. lpUserName empty: the address only.
    int64_t Failed(const CAdmission& admission, const std::string& lpAddress,
                   const std::string& lpGroupName, const std::string& lpUserName);
    // A proven password ends the account's count and gives back the
    // address's advance charge (never more: one known password must not
    // clear the count of a guessing address).
    void Succeeded(const CAdmission& admission, const std::string& lpAddress,
                   const std::string& lpGroupName, const std::string& lpUserName);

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
    void Report(const SCounted& counted);

    CAuthStore& m_store;
    const CServiceSettings& m_settings;
    CSecurityEvents& m_events;
    // Marks a login of the two keys (lpAccountKey may be empty) as in flight;
    // tells for each whether another login of it was already.
    void EnterFlight(CAdmission& adm, const std::string& lpAddressKey,
                     const std::string& lpAccountKey, bool& bAddressConcurrent,
                     bool& bAccountConcurrent);

    std::atomic<int64_t> m_nLastSweepMs{0};
    // Logins admitted and not yet answered, per key: bounded by the requests
    // in flight.
    std::mutex m_flightMutex;
    std::unordered_map<std::string, int> m_mapInFlight;
};

int64_t NowMilliseconds();
std::string ThrottleAccountKey(const std::string& lpGroupName, const std::string& lpUserName);

}  // namespace vexoauthd
