// The client library's own symbols: the exception (its type information lives
// here once, so that every module of the process catches the same type), the
// result lists and the process's backend.
#include "OccapClient.h"
#include "OccapUnconfiguredBackend.h"

#include <mutex>

// Defined out of line, so that other translation units refer to this one definition and do not get
// inline copies of their own.
OccomException::~OccomException() = default;

OccapClientBackend::~OccapClientBackend() = default;

namespace {
// Per thread: each call answers on the thread that made it.
thread_local int t_nLastRetryAfterSeconds = 0;
thread_local std::map<std::string, int64_t> t_rcLastRefusalLimits;
}  // namespace

int OccapLastRetryAfterSeconds() {
    return t_nLastRetryAfterSeconds;
}

void OccapSetLastRetryAfterSeconds(int nSeconds) {
    t_nLastRetryAfterSeconds = nSeconds;
}

std::map<std::string, int64_t> OccapLastRefusalLimits() {
    return t_rcLastRefusalLimits;
}

void OccapSetLastRefusalLimits(std::map<std::string, int64_t> rcLimits) {
    t_rcLastRefusalLimits = std::move(rcLimits);
}

void OccapForgetLastRefusal() {
    t_nLastRetryAfterSeconds = 0;
    t_rcLastRefusalLimits.clear();
}

namespace {

// The bounds check that the GetListData methods below share. The reference points into the list's
// own vector, so it holds only while that list is neither changed nor destroyed. lpList names the
// list class in the exception's text.
template <class TEntry>
const TEntry& EntryAt(const std::vector<TEntry>& entries, int nIndex, const char* lpList) {
    // The sign is tested before the cast, because -1 as size_t would be a huge number. An empty
    // list refuses index 0 as well, since 0 >= 0.
    if (nIndex < 0 || static_cast<size_t>(nIndex) >= entries.size())
        throw std::out_of_range(std::string(lpList) + "::GetListData: index out of range");
    return entries[static_cast<size_t>(nIndex)];
}

// The process's backend. Readers copy the pointer under the lock, so a backend
// stays alive for as long as any client object made with it.
std::mutex& BackendMutex() {
    // A function-local static is made at first use, so the lock is ready even when another static
    // object's constructor asks for the backend.
    static std::mutex mutex;
    return mutex;
}

// What a process starts with: the HTTPS client when its settings can be read
// (without a service address its calls say so, and the login cache still
// works); the backend that knows no service when a setting is malformed.
std::shared_ptr<OccapClientBackend> CreateProcessDefaultBackend() {
    std::string strError;
#if defined(OCCAP_HAVE_HTTPS_BACKEND)
    try {
        COccapHttpsSettings settings;
        if (OccapLoadHttpsSettings(settings, strError)) return OccapCreateHttpsBackend(settings);
    } catch (const std::exception& e) {
        // Fall through: a process without a working client still gets honest failures.
        strError = e.what();
        OccapLogLine(EOccapLogLevel::kWarn, std::string("client settings: ") + e.what());
    } catch (...) {
        strError = "the HTTPS client cannot start";
    }
#endif
    return OccapCreateUnconfiguredBackendFor(strError);
}

std::shared_ptr<OccapClientBackend>& CurrentBackend() {
    // Made by the first caller, while that caller holds BackendMutex. The mutex is not recursive,
    // so nothing that CreateProcessDefaultBackend runs may call OccapGetClientBackend or
    // OccapSetClientBackend on the same thread. The reference returned may be used only under the
    // lock.
    static std::shared_ptr<OccapClientBackend> pBackend = CreateProcessDefaultBackend();
    return pBackend;
}

}  // namespace

std::shared_ptr<OccapClientBackend> OccapGetClientBackend() {
    std::lock_guard<std::mutex> lock(BackendMutex());
    // The return value is copied before the lock guard is destroyed, so the reference count is
    // raised while no other thread can swap the pointer.
    return CurrentBackend();
}

std::shared_ptr<OccapClientBackend> OccapSetClientBackend(
    std::shared_ptr<OccapClientBackend> pBackend) {
    // A null argument selects the unconfigured backend, so the stored pointer is not replaced by
    // null and callers need no null test of their own.
    if (!pBackend) pBackend = OccapCreateUnconfiguredBackend();
    std::shared_ptr<OccapClientBackend> pPrevious;
    {
        std::lock_guard<std::mutex> lock(BackendMutex());
        // If nobody has asked for a backend yet, this call first creates the default one, which
        // then becomes the previous backend. The move leaves the shared pointer null until the
        // next line; the lock keeps readers from seeing that.
        pPrevious = std::move(CurrentBackend());
        CurrentBackend() = std::move(pBackend);
    }
    // The previous backend is handed back, or destroyed here, outside the lock.
    return pPrevious;
}

void OccapUAUserList::GetListData(int nIndex, OccomString& userKeyName, OccomString& userName,
                                  OccomString& userDisplayName, OccomString& userDisplayNameF,
                                  OccomString& eMail, OwccUsrUserAuthorityType& userAuthorityType,
                                  OccomString& extraInfo1, OccomString& extraInfo2,
                                  OwccUsrDataAccessAuthorityType& dataAccessAuthority,
                                  bool& newDeviceNotificationFlag, bool& passwordChangeRequestFlag,
                                  bool& accountLockFlag, OccomString& idpNameId,
                                  OccomOptionalBool& allowVantelAccountLoginFlag) const {
    // The index is checked before the first output is written, so an out_of_range exception leaves
    // the caller's variables as they were. The other GetListData methods keep the same order.
    const OccapUAUserListEntry& e = EntryAt(m_entries, nIndex, "OccapUAUserList");
    userKeyName = e.UserKeyName;
    userName = e.UserName;
    userDisplayName = e.UserDisplayName;
    userDisplayNameF = e.UserDisplayNameF;
    eMail = e.EMail;
    userAuthorityType = e.UserAuthorityType;
    extraInfo1 = e.ExtraInfo1;
    extraInfo2 = e.ExtraInfo2;
    dataAccessAuthority = e.DataAccessAuthority;
    newDeviceNotificationFlag = e.NewDeviceNotificationFlag;
    passwordChangeRequestFlag = e.PasswordChangeRequestFlag;
    accountLockFlag = e.AccountLockFlag;
    idpNameId = e.IdpNameId;
    allowVantelAccountLoginFlag = e.AllowVantelAccountLoginFlag;
}

void OccapUAUserListWithLoginState::GetListData(
    int nIndex, OccomString& userKeyName, OccomString& userName, OccomString& userDisplayName,
    OccomString& userDisplayNameF, OccomString& eMail, OwccUsrUserAuthorityType& userAuthorityType,
    bool& loginState, OccomString& loginInfo, OccomString& extraInfo1, OccomString& extraInfo2,
    OwccUsrDataAccessAuthorityType& dataAccessAuthority, bool& accountLockFlag,
    OccomOptionalDateTime& loginDate, OccomString& idpNameId,
    OccomOptionalBool& allowVantelAccountLoginFlag) const {
    // Differs from the plain user list by the login state, its information and date, and has no
    // flags for a new device or a password change. A field added to the entry has to be added to
    // the signature and copied here by hand.
    const OccapUAUserListWithLoginStateEntry& e =
        EntryAt(m_entries, nIndex, "OccapUAUserListWithLoginState");
    userKeyName = e.UserKeyName;
    userName = e.UserName;
    userDisplayName = e.UserDisplayName;
    userDisplayNameF = e.UserDisplayNameF;
    eMail = e.EMail;
    userAuthorityType = e.UserAuthorityType;
    loginState = e.LoginState;
    loginInfo = e.LoginInfo;
    extraInfo1 = e.ExtraInfo1;
    extraInfo2 = e.ExtraInfo2;
    dataAccessAuthority = e.DataAccessAuthority;
    accountLockFlag = e.AccountLockFlag;
    loginDate = e.LoginDate;
    idpNameId = e.IdpNameId;
    allowVantelAccountLoginFlag = e.AllowVantelAccountLoginFlag;
}

void OccapUAUserListWithUserGrantServiceAuthority::GetListData(
    int nIndex, OccomString& userKeyName, OccomString& userName, OccomString& userDisplayName,
    OccomString& userDisplayNameF, OccomString& eMail, OwccUsrUserAuthorityType& userAuthorityType,
    bool& userGrantServiceAuthority, OccomString& extraInfo1, OccomString& extraInfo2,
    OwccUsrDataAccessAuthorityType& dataAccessAuthority) const {
    // The shortest of the three user lists: the grant flag takes the place of the login state, and
    // the lock flag, the IdP name id and the Vantel login flag are not delivered.
    const OccapUAUserListWithUserGrantServiceAuthorityEntry& e =
        EntryAt(m_entries, nIndex, "OccapUAUserListWithUserGrantServiceAuthority");
    userKeyName = e.UserKeyName;
    userName = e.UserName;
    userDisplayName = e.UserDisplayName;
    userDisplayNameF = e.UserDisplayNameF;
    eMail = e.EMail;
    userAuthorityType = e.UserAuthorityType;
    userGrantServiceAuthority = e.UserGrantServiceAuthority;
    extraInfo1 = e.ExtraInfo1;
    extraInfo2 = e.ExtraInfo2;
    dataAccessAuthority = e.DataAccessAuthority;
}

void OccapUAUserGrantServiceList::GetListData(
    int nIndex, OccomString& serviceKeyName,
    OccapUAUserGrantServiceAuthoritySetting& ugsAuthoritySetting,
    OwccUsrUserAuthorityTypeList& userAuthorityTypeList, OccomStringList& workgroupKeyNameList,
    OccomStringList& userKeyNameList) const {
    // Copies whole lists, not references, into the caller's variables; what they held before is
    // replaced, not appended to.
    const OccapUAUserGrantServiceListEntry& e =
        EntryAt(m_entries, nIndex, "OccapUAUserGrantServiceList");
    serviceKeyName = e.ServiceKeyName;
    ugsAuthoritySetting = e.UgsAuthoritySetting;
    userAuthorityTypeList = e.UserAuthorityTypeList;
    workgroupKeyNameList = e.WorkgroupKeyNameList;
    userKeyNameList = e.UserKeyNameList;
}

void OccapUAWorkgroupList::GetListData(int nIndex, OccomString& workgroupKeyName,
                                       OccomString& workgroupName,
                                       OccomString& workgroupDisplayName) const {
    // The outputs are copies, so they stay valid after the list itself is gone.
    const OccapUAWorkgroupListEntry& e = EntryAt(m_entries, nIndex, "OccapUAWorkgroupList");
    workgroupKeyName = e.WorkgroupKeyName;
    workgroupName = e.WorkgroupName;
    workgroupDisplayName = e.WorkgroupDisplayName;
}
