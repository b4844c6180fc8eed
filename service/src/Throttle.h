// The guessing throttle. Failed logins are counted in the store, so every
// instance on one store shares the counts:
// - per account (group and user name as typed, from any address, so unknown
//   names are counted alike): many addresses guessing one user;
// - per address and account pair: the account's own retries from that
//   address, which the address's count does not hold up;
// - per address, one failure per account that failed there and has not
//   proven its password since: what a spray over many names looks like.
// Past a limit each further failure makes the key wait a delay that grows up
// to a cap; a login that comes before the wait is over is refused at once,
// before any hash, with the answer a wrong password gets.
//
// Only failures are counted, never attempts: logins in flight at once charge
// nothing, so a crowd of right passwords never throttles itself. A key that
// is already past its limit admits one login per delay (the admission claims
// the next delay in the store), so that parallel guesses cannot all pass.
#pragma once

#include "SecurityEvents.h"
#include "Settings.h"
#include "Store.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace vexoauthd {

// What admitting one login found: whether it must wait, and which counts it
// may have to end when its password proves right.
struct CAdmission {
    int64_t m_nWaitSeconds = 0;   // above 0: refuse the login
    bool m_bAccountSeen = false;  // the account had a row (live or run out)
    bool m_bPairSeen = false;     // the account had failures from this address
};

class CLoginThrottle {
public:
    CLoginThrottle(CAuthStore& store, const CServiceSettings& settings, CSecurityEvents& events)
        : m_store(store), m_settings(settings), m_events(events) {}

    // Before the hash: whether this login of the address and account must
    // wait. An empty lpUserName is the address alone (an unknown group).
    CAdmission Admit(const std::string& lpAddress, const std::string& lpGroupName,
                     const std::string& lpUserName);
    // Counts a failed credential check (a login's password, or the current
    // password of a change); returns the seconds the next one must wait.
    // lpUserName empty: the address only.
    int64_t Failed(const std::string& lpAddress, const std::string& lpGroupName,
                   const std::string& lpUserName);
    // A proven password ends the account's count and forgives its failures
    // from this address (never others': one known password must not clear
    // the count of a guessing address).
    void Succeeded(const CAdmission& admission, const std::string& lpAddress,
                   const std::string& lpGroupName, const std::string& lpUserName);

private:
    struct SCounted {
        bool m_bStarted = false;
        bool m_bEndedFirst = false;  // the old count had run out while throttled
        CThrottleRow m_old;
        CThrottleRow m_row;
    };
    SCounted Count(const std::string& lpKey, int nKind, const std::string& lpGroupName,
                   const std::string& lpUserName, const std::string& lpAddress, int64_t nNowMs);
    int Limit(int nKind) const;
    int64_t WindowMs(int nKind) const;
    int64_t DelayMs(int nOverLimit) const;
    int64_t Claim(const std::string& lpKey, int64_t nNowMs);
    std::optional<CThrottleRow> Forgive(const std::string& lpAddressKey, int64_t nNowMs);
    void EndRunOut(int64_t nNowMs);
    void Ended(const CThrottleRow& row, const char* lpReason, int64_t nAtMs);
    void Started(const CThrottleRow& row);
    void Report(const SCounted& counted);

    CAuthStore& m_store;
    const CServiceSettings& m_settings;
    CSecurityEvents& m_events;
    std::atomic<int64_t> m_nLastSweepMs{0};
};

int64_t NowMilliseconds();
std::string ThrottleAccountKey(const std::string& lpGroupName, const std::string& lpUserName);
// The key of one account's failures from one address.
std::string ThrottlePairKey(const std::string& lpAddress, const std::string& lpGroupName,
                            const std::string& lpUserName);

}  // namespace vexoauthd
