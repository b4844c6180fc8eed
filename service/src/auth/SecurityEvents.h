// Security events: what an operator needs to see who was attacked, from
// where, and who changed what. Each event is a row of the store (kept for the
// configured number of days) and one line of the service log. No event ever
// holds a password, a token or a key.
#pragma once

#include "Store.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <string>
#include <vector>

namespace vexoauthd {

// The kinds, as stored and as `vexo-authd events --kind` takes them.
extern const char* const kEventLoginFailed;
extern const char* const kEventThrottleStarted;
extern const char* const kEventThrottleEnded;
extern const char* const kEventAccountLocked;
extern const char* const kEventForcedLogout;
extern const char* const kEventSessionTimeout;
extern const char* const kEventAdminChange;
const std::vector<std::string>& SecurityEventKinds();

// Why a forced_logout ended sessions besides LogoutByForce: a credential or
// the group changed, so what the sessions were granted on no longer holds.
extern const char* const kLogoutPasswordChanged;
extern const char* const kLogoutAccountLocked;
extern const char* const kLogoutSeatReset;
extern const char* const kLogoutGroupInactive;
extern const char* const kLogoutGroupMerged;

class CSecurityEvents {
public:
    CSecurityEvents(CAuthStore& store, int nRetentionDays)
        : m_store(store), m_nRetentionDays(nRetentionDays) {}

    // Writes the row and the log line; nAt 0 means now. A store failure is
    // logged and swallowed: the request that caused the event has its own
    // outcome and must keep it.
    void Record(CSecurityEventRow row);

    // The row alone, in the caller's transaction (the change it tells of):
    // a failure throws and so rolls the change back. Logged() after the
    // commit writes its log line.
    void Store(CSecurityEventRow& row);
    void Logged(const CSecurityEventRow& row);

    // The log line of one event (without the trailing newline).
    static std::string LogLine(const CSecurityEventRow& row);
    static nlohmann::json ToJson(const CSecurityEventRow& row);

private:
    static void Normalise(CSecurityEventRow& row, int64_t nNow);
    void WriteLog(const CSecurityEventRow& row, const std::string& lpStoreError);
    void RemoveOld(int64_t nNow);

    CAuthStore& m_store;
    int m_nRetentionDays;
    std::atomic<int64_t> m_nLastSweep{0};
};

// The names of the fields that differ between two states of a user, for
// the detail of an administrator's change ("Password" when the hash differs;
// never a value of a secret).
std::string ChangedUserFields(const CUserRow& before, const CUserRow& after);

// A user name as typed, bounded for the store and the log.
std::string TypedName(const std::string& lpName);

}  // namespace vexoauthd
