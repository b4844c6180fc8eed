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
// A login that comes with a known device's proof of its user (OWASP's device
// cookie) is counted by that device alone, apart from the address, the pair
// and the account: others' failures never hold it up, and its own failures
// give the proof's holder only the device's budget.
// A login held only by its address's spray count, while logins of that
// address are in flight at this instance, waits for them a little (bounded
// in time and in waiters per address): their proven passwords may forgive
// the count.
#pragma once

#include "SecurityEvents.h"
#include "Settings.h"
#include "Store.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vexoauthd {

// What admitting one login found: whether it must wait, and which counts it
// may have to end when its password proves right.
struct CAdmission {
    int64_t m_nWaitSeconds = 0;        // above 0: refuse the login
    bool m_bAccountSeen = false;       // the account had a row (live or run out)
    bool m_bPairSeen = false;          // the account had failures from this address
    std::string m_strDeviceKey;        // a known device's login: its own count
    bool m_bDeviceSeen = false;        // the device had failures
    std::shared_ptr<void> m_inFlight;  // an admitted login's place until it ends
};

class CLoginThrottle {
public:
    CLoginThrottle(CAuthStore& store, const CServiceSettings& settings, CSecurityEvents& events)
        : m_store(store), m_settings(settings), m_events(events) {}

    // Before the hash: whether this login of the address and account must
    // wait. An empty lpUserName is the address alone (an unknown group).
    // lpDeviceKey (ThrottleDeviceKey) when the login came with a valid proof
    // of a known device of this account: only the device's count holds it.
    CAdmission Admit(const std::string& lpAddress, const std::string& lpGroupName,
                     const std::string& lpUserName, const std::string& lpDeviceKey = "");
    // Counts a failed credential check (a login's password, or the current
    // password of a change); returns the seconds the next one must wait.
    // lpUserName empty: the address only; lpDeviceKey set: the device only.
    int64_t Failed(const std::string& lpAddress, const std::string& lpGroupName,
                   const std::string& lpUserName, const std::string& lpDeviceKey = "");
    // A proven password ends the account's count and forgives its failures
    // from this address (never others': one known password must not clear
    // the count of a guessing address).
    // A known device's success ends its own count only.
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
    // Past its limit, the key's next delay starts now (a login admitted).
    void Claim(const std::string& lpKey, int64_t nNowMs);
    std::optional<CThrottleRow> Forgive(const std::string& lpAddressKey, int64_t nNowMs);
    void EndRunOut(int64_t nNowMs);
    void Ended(const CThrottleRow& row, const char* lpReason, int64_t nAtMs);
    void Started(const CThrottleRow& row);
    void Report(const SCounted& counted);
    CAdmission AdmitDevice(const std::string& lpDeviceKey);

    // What holds a login now: the wait, whether only the address's spray
    // count sets it, whether a key is past its limit, and the keys.
    struct SHeld {
        int64_t m_nWaitMs = 0;
        bool m_bAddressOnly = false;
        bool m_bPastLimit = false;
        std::vector<std::string> m_rcKeys;
    };
    SHeld Held(const std::string& lpAddressKey, const std::string& lpAccountKey,
               const std::string& lpPairKey, CAdmission& adm, int64_t nNowMs);
    // Waits until a login of the address in flight at this instance ends, or
    // the deadline; false at once when none is, or too many wait already.
    bool AwaitAddressLogin(const std::string& lpAddressKey, int64_t nDeadlineMs);
    void EnterFlight(CAdmission& adm, const std::string& lpAddressKey);

    CAuthStore& m_store;
    const CServiceSettings& m_settings;
    CSecurityEvents& m_events;
    std::atomic<int64_t> m_nLastSweepMs{0};
    // Per address, the admitted logins not yet answered at this instance and
    // the logins waiting for them (bounded by the requests in flight).
    std::mutex m_flightMutex;
    std::condition_variable m_flightEnded;
    uint64_t m_nFlightsEnded = 0;
    std::unordered_map<std::string, int> m_mapInFlight;
    std::unordered_map<std::string, int> m_mapWaiting;
};

int64_t NowMilliseconds();
std::string ThrottleAccountKey(const std::string& lpGroupName, const std::string& lpUserName);
// The key of one account's failures from one address.
std::string ThrottlePairKey(const std::string& lpAddress, const std::string& lpGroupName,
                            const std::string& lpUserName);
// The key of the failures of logins that came with one known device's proof
// (the hash of the proof, as the store keeps it).
std::string ThrottleDeviceKey(const std::string& lpProofHash);

}  // namespace vexoauthd
