/*
 * Turns one event row into a store row, a text line and a JSON record, and names the fields in
 * which two states of a user differ. Record does the whole job and keeps a store failure from its
 * caller. Store and Logged split it around the caller's commit. Both ways go through Normalise
 * before the insert, so store and log show the same time and bounded names.
 */
#include "SecurityEvents.h"

#include "ServiceLog.h"
#include "TimeText.h"

#include <cstdio>

namespace vexoauthd {

const char* const kEventLoginFailed = "login_failed";
const char* const kEventThrottleStarted = "throttle_started";
const char* const kEventThrottleEnded = "throttle_ended";
const char* const kEventAccountLocked = "account_locked";
const char* const kEventForcedLogout = "forced_logout";
const char* const kEventSessionTimeout = "session_timeout";
const char* const kEventAdminChange = "admin_change";

const char* const kLogoutPasswordChanged = "password_changed";
// The same text as kEventAccountLocked, but a reason and not a kind, so SecurityEventKinds does
// not list it.
const char* const kLogoutAccountLocked = "account_locked";
const char* const kLogoutSeatReset = "seat_reset";
const char* const kLogoutGroupInactive = "group_inactive";
const char* const kLogoutGroupMerged = "group_merged";

const std::vector<std::string>& SecurityEventKinds() {
    static const std::vector<std::string> kinds = {
        kEventLoginFailed,  kEventThrottleStarted, kEventThrottleEnded, kEventAccountLocked,
        kEventForcedLogout, kEventSessionTimeout,  kEventAdminChange};
    return kinds;
}

namespace {

// A JSON string: quotes, control characters and bad UTF-8 cannot forge a line.
std::string Quoted(const std::string& s) {
    // The replace handler matters: by default dump throws on bad UTF-8, and a typed name could
    // then stop its own event.
    return EscapeUnicodeBreaks(
        nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

// The bound counts bytes, so a cut can split a UTF-8 character; Quoted then puts a replacement
// character there.
std::string TypedName(const std::string& lpName) {
    return lpName.size() <= 128 ? lpName : lpName.substr(0, 128);
}

// WriteLog cuts at the first space, so the time must stay first and hold no space.
std::string CSecurityEvents::LogLine(const CSecurityEventRow& r) {
    std::string line = FormatUtc(r.m_nAt) + " event=" + r.m_strKind;
    line += " group=" + Quoted(r.m_strGroupName);
    line += " user=" + Quoted(r.m_strUserName);
    line += " address=" + Quoted(r.m_strAddress);
    line += " reason=" + Quoted(r.m_strReason);
    if (!r.m_strActor.empty()) line += " actor=" + Quoted(r.m_strActor);
    if (!r.m_strDetail.empty()) line += " detail=" + Quoted(r.m_strDetail);
    return line;
}

nlohmann::json CSecurityEvents::ToJson(const CSecurityEventRow& r) {
    return nlohmann::json{{"at", FormatUtc(r.m_nAt)},  {"kind", r.m_strKind},
                          {"group", r.m_strGroupName}, {"user", r.m_strUserName},
                          {"address", r.m_strAddress}, {"reason", r.m_strReason},
                          {"actor", r.m_strActor},     {"detail", r.m_strDetail}};
}

void CSecurityEvents::Normalise(CSecurityEventRow& row, int64_t nNow) {
    if (row.m_nAt == 0) row.m_nAt = nNow;
    row.m_strGroupName = TypedName(row.m_strGroupName);
    row.m_strUserName = TypedName(row.m_strUserName);
}

void CSecurityEvents::Record(CSecurityEventRow row) {
    int64_t now = NowSeconds();
    Normalise(row, now);
    std::string storeError;
    try {
        m_store.InsertSecurityEvent(row);
        RemoveOld(now);
    } catch (const std::exception& e) {
        storeError = e.what();
    }
    // Written even when the insert failed, so the event is at least in the log.
    WriteLog(row, storeError);
}

// Changes the row in place: hand the same row to Logged, or its line may differ from what was
// stored.
void CSecurityEvents::Store(CSecurityEventRow& row) {
    Normalise(row, NowSeconds());
    m_store.InsertSecurityEvent(row);
}

void CSecurityEvents::Logged(const CSecurityEventRow& row) {
    std::string storeError;
    // The change is committed by now, so a failed removal must not reach the caller; it gets its
    // own error line after the event's.
    try {
        RemoveOld(NowSeconds());
    } catch (const std::exception& e) {
        storeError = e.what();
    }
    WriteLog(row, "");
    if (!storeError.empty())
        vexoauthd::LogLine(ELogLevel::kError,
                           "vexo-authd: old security events not removed: " + storeError);
}

void CSecurityEvents::WriteLog(const CSecurityEventRow& row, const std::string& lpStoreError) {
    // The text form is the line of list-events without its time.
    const std::string line = LogLine(row);
    // A kind not named here is logged as info.
    const bool bWarn = row.m_strKind == kEventLoginFailed ||
                       row.m_strKind == kEventThrottleStarted ||
                       row.m_strKind == kEventAccountLocked;
    nlohmann::json j = ToJson(row);
    j["msg"] = "security event";
    LogRecord(bWarn ? ELogLevel::kWarn : ELogLevel::kInfo, line.substr(line.find(' ') + 1), j,
              row.m_nAt);
    if (!lpStoreError.empty())
        vexoauthd::LogLine(ELogLevel::kError,
                           "vexo-authd: security event not stored: " + lpStoreError);
}

// At most once an hour per instance: removing is cheap but needs a write.
void CSecurityEvents::RemoveOld(int64_t nNow) {
    int64_t last = m_nLastSweep.load();
    // Of several threads that read the same last time, one wins the exchange and sweeps. After a
    // sweep at 10000, calls up to 13599 return and 13600 sweeps again. The time is set before the
    // delete, so a failed delete also waits an hour.
    if (nNow - last < 3600 || !m_nLastSweep.compare_exchange_strong(last, nNow)) return;
    // The product is taken in 64 bits; 30 days give a cutoff 2592000 seconds back.
    m_store.DeleteSecurityEventsBefore(nNow - int64_t{m_nRetentionDays} * 24 * 3600);
}

// Names come in the fixed order below, as in "EMail,Password"; equal states give an empty string.
std::string ChangedUserFields(const CUserRow& a, const CUserRow& b) {
    std::string rc;
    auto add = [&](bool changed, const char* name) {
        if (!changed) return;
        if (!rc.empty()) rc += ",";
        rc += name;
    };
    add(a.m_strUserName != b.m_strUserName, "UserName");
    add(a.m_strDisplayName != b.m_strDisplayName, "UserDisplayName");
    add(a.m_strDisplayNameF != b.m_strDisplayNameF, "UserDisplayNameF");
    add(a.m_strEMail != b.m_strEMail, "EMail");
    add(a.m_nAuthorityType != b.m_nAuthorityType, "UserAuthorityType");
    add(a.m_nDataAccessAuthority != b.m_nDataAccessAuthority, "DataAccessAuthority");
    add(a.m_bNewDeviceNotificationFlag != b.m_bNewDeviceNotificationFlag,
        "NewDeviceNotificationFlag");
    add(a.m_bPasswordChangeRequestFlag != b.m_bPasswordChangeRequestFlag,
        "PasswordChangeRequestFlag");
    add(a.m_bAccountLockFlag != b.m_bAccountLockFlag, "AccountLockFlag");
    add(a.m_strIdpNameId != b.m_strIdpNameId, "IdpNameId");
    add(a.m_bAllowVantelAccountLoginFlag != b.m_bAllowVantelAccountLoginFlag,
        "AllowVantelAccountLoginFlag");
    // Hashes carry a random salt, so setting the same password again also counts as a change.
    add(a.m_strPasswordHash != b.m_strPasswordHash, "Password");
    add(a.m_strEncryptionKey != b.m_strEncryptionKey, "EncryptionKey");
    // Five fields share this one name, so the detail does not tell which of them changed.
    add(a.m_strOfficeID != b.m_strOfficeID || a.m_nUserType != b.m_nUserType ||
            a.m_strEtaxUserID != b.m_strEtaxUserID || a.m_strLtaxUserID != b.m_strLtaxUserID ||
            a.m_strUserRegistrationNo != b.m_strUserRegistrationNo,
        "UserDetail");
    return rc;
}

}  // namespace vexoauthd
