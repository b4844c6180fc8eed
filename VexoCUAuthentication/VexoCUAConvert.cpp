// Conversions between the library's records and the client library's types.
#include "VexoCUAConvert.h"

#include <ctime>
#include <stdexcept>

namespace {

// The rules, on the plain values, shared by every pair of types.
int AuthorityRule(int n) {
    // 0 and 1 pass through and any other number becomes 2, so an unknown value such as 7 or -1
    // ends up as 2 and never as 0 or 1.
    return (n == 0 || n == 1) ? n : 2;
}
int DataAccessRule(int n) {
    // Only 1 is kept. 0, 2 and unknown numbers all become 2.
    return n == 1 ? 1 : 2;
}
int TaxAccountantRule(int n) {
    // Accepts exactly one of the values 1, 2, 4 and 8. Zero and sums such as 3 (1 + 2) become 8,
    // so a combination is not carried over.
    return (n == 1 || n == 2 || n == 4 || n == 8) ? n : 8;
}
int GrantSettingRule(int n) {
    // The range 1 to 4 is kept; 0 and 5, for example, both become 3.
    return (n >= 1 && n <= 4) ? n : 3;
}

BOOL ToBOOL(bool b) {
    return b ? TRUE : FALSE;
}

}  // namespace

// ---------------------------------------------------------------------------
OccomString VexoCUAToClientText(const char* lpText) {
    return OccomString(AfxAnsiToUnicode(lpText));
}

OccomString VexoCUAToClientTextOrNull(const char* lpText) {
    // Keeps null distinct: it gives a default OccomString without going through the conversion,
    // whereas an empty but non-null text is converted like any other.
    if (lpText == nullptr) return OccomString();
    return OccomString(AfxAnsiToUnicode(lpText));
}

CString VexoCUAFromClientText(const OccomString& str) {
    return AfxUnicodeToAnsi(str.Value());
}

// ---------------------------------------------------------------------------
void ConvertUserAuthorityType(OwccUsrUserAuthorityType nFrom, CUA_USERAUTORITY_TYPE& rnTo) {
    // The overloads carry the number across, not the name, so the enums on both sides must keep
    // the same numbering. The rule runs before the cast, which limits the result to 0, 1 or 2
    // whatever number came in. The type of the output argument selects the overload.
    rnTo = static_cast<CUA_USERAUTORITY_TYPE>(AuthorityRule(nFrom));
}
void ConvertUserAuthorityType(OwccUsrUserAuthorityType nFrom, VexoCUAUserAuthorityType& rnTo) {
    rnTo = static_cast<VexoCUAUserAuthorityType>(AuthorityRule(nFrom));
}
void ConvertUserAuthorityType(OccapUMUserAuthorityType nFrom, CUA_USERAUTORITY_TYPE& rnTo) {
    rnTo = static_cast<CUA_USERAUTORITY_TYPE>(AuthorityRule(nFrom));
}
void ConvertUserAuthorityType(OccapUMUserAuthorityType nFrom, VexoCUAUserAuthorityType& rnTo) {
    rnTo = static_cast<VexoCUAUserAuthorityType>(AuthorityRule(nFrom));
}
void ConvertUserAuthorityType(CUA_USERAUTORITY_TYPE nFrom, OwccUsrUserAuthorityType& rnTo) {
    // The outward direction uses the same rule. 0, 1 and 2 map to themselves, so a known value
    // survives a round trip, while an unknown one is already replaced by 2 before it reaches the
    // client library.
    rnTo = static_cast<OwccUsrUserAuthorityType>(AuthorityRule(nFrom));
}
void ConvertUserAuthorityType(CUA_USERAUTORITY_TYPE nFrom, OccapUMUserAuthorityType& rnTo) {
    rnTo = static_cast<OccapUMUserAuthorityType>(AuthorityRule(nFrom));
}
void ConvertUserAuthorityType(VexoCUAUserAuthorityType nFrom, OwccUsrUserAuthorityType& rnTo) {
    rnTo = static_cast<OwccUsrUserAuthorityType>(AuthorityRule(nFrom));
}
void ConvertUserAuthorityType(VexoCUAUserAuthorityType nFrom, OccapUMUserAuthorityType& rnTo) {
    rnTo = static_cast<OccapUMUserAuthorityType>(AuthorityRule(nFrom));
}

void ConvertDataAccessAuthority(OwccUsrDataAccessAuthorityType nFrom,
                                CUA_DATAACCESS_AUTHORITY& rnTo) {
    // As with the authority types, the number is what is carried, here limited to 1 or 2. A change
    // to DataAccessRule affects all eight overloads, in both directions.
    rnTo = static_cast<CUA_DATAACCESS_AUTHORITY>(DataAccessRule(nFrom));
}
void ConvertDataAccessAuthority(OwccUsrDataAccessAuthorityType nFrom,
                                VexoCUADataAccessAuthority& rnTo) {
    rnTo = static_cast<VexoCUADataAccessAuthority>(DataAccessRule(nFrom));
}
void ConvertDataAccessAuthority(OccapUMDataAccessAuthorityType nFrom,
                                CUA_DATAACCESS_AUTHORITY& rnTo) {
    rnTo = static_cast<CUA_DATAACCESS_AUTHORITY>(DataAccessRule(nFrom));
}
void ConvertDataAccessAuthority(OccapUMDataAccessAuthorityType nFrom,
                                VexoCUADataAccessAuthority& rnTo) {
    rnTo = static_cast<VexoCUADataAccessAuthority>(DataAccessRule(nFrom));
}
void ConvertDataAccessAuthority(CUA_DATAACCESS_AUTHORITY nFrom,
                                OwccUsrDataAccessAuthorityType& rnTo) {
    rnTo = static_cast<OwccUsrDataAccessAuthorityType>(DataAccessRule(nFrom));
}
void ConvertDataAccessAuthority(CUA_DATAACCESS_AUTHORITY nFrom,
                                OccapUMDataAccessAuthorityType& rnTo) {
    rnTo = static_cast<OccapUMDataAccessAuthorityType>(DataAccessRule(nFrom));
}
void ConvertDataAccessAuthority(VexoCUADataAccessAuthority nFrom,
                                OwccUsrDataAccessAuthorityType& rnTo) {
    rnTo = static_cast<OwccUsrDataAccessAuthorityType>(DataAccessRule(nFrom));
}
void ConvertDataAccessAuthority(VexoCUADataAccessAuthority nFrom,
                                OccapUMDataAccessAuthorityType& rnTo) {
    rnTo = static_cast<OccapUMDataAccessAuthorityType>(DataAccessRule(nFrom));
}

void ConvertTaxAccountantType(OccapUMTaxAccountantType nFrom, VexoCUATaxAccountantType& rnTo) {
    // A number outside the four accepted ones arrives as 8, so the receiver cannot tell an unknown
    // type from a real 8.
    rnTo = static_cast<VexoCUATaxAccountantType>(TaxAccountantRule(nFrom));
}
void ConvertTaxAccountantType(VexoCUATaxAccountantType nFrom, OccapUMTaxAccountantType& rnTo) {
    rnTo = static_cast<OccapUMTaxAccountantType>(TaxAccountantRule(nFrom));
}

void ConvertUserGrantServiceAuthorityType(OccapUAUserGrantServiceAuthoritySetting nFrom,
                                          CUA_UGS_AUTHORITY_TYPE& rnTo) {
    // Unknown settings become 3 in both directions. The caller gets no sign that a value was
    // replaced.
    rnTo = static_cast<CUA_UGS_AUTHORITY_TYPE>(GrantSettingRule(nFrom));
}
void ConvertUserGrantServiceAuthorityType(CUA_UGS_AUTHORITY_TYPE nFrom,
                                          OccapUAUserGrantServiceAuthoritySetting& rnTo) {
    rnTo = static_cast<OccapUAUserGrantServiceAuthoritySetting>(GrantSettingRule(nFrom));
}

void ConvertAccountType(CUA_ACCOUNT_TYPE nFrom, OwcapAccountType& rnTo) {
    // A two-way choice on the enum names, not on numbers: CUA_ACCOUNT_TYPE2 gives
    // OwcapAccountType1, and everything else gives OwcapAccountType0. The digits in the names
    // differ by one between the two sides, so a plain cast must not be assumed to do the same.
    rnTo = nFrom == CUA_ACCOUNT_TYPE2 ? OwcapAccountType1 : OwcapAccountType0;
}

void ConvertOperationType(OwccOperationType nFrom, CUA_OPERATION_TYPE& rnTo) {
    // OwccOperationType1 pairs with CUA_OPERATION_TYPE2; any other value, known or not, is
    // reported as CUA_OPERATION_TYPE1.
    rnTo = nFrom == OwccOperationType1 ? CUA_OPERATION_TYPE2 : CUA_OPERATION_TYPE1;
}

BOOL ConvertTimeoutType(TimeoutType nFrom, CUA_TIMEOUT_TYPE& rnTo) {
    // Unlike the other enum conversions this one has no fallback. An unknown type returns FALSE
    // and leaves rnTo unchanged, so the caller must check the result before using it.
    if (nFrom == TimeoutType0) {
        rnTo = CUA_TIMEOUT_TYPE0;
        return TRUE;
    }
    if (nFrom == TimeoutType1) {
        rnTo = CUA_TIMEOUT_TYPE1;
        return TRUE;
    }
    return FALSE;
}

// ---------------------------------------------------------------------------
void ConvertDateTime(const OccomDateTime& dtFrom, COleDateTime& rdtTo) {
    // SetDateTime leaves 0.0 with status invalid when the parts are no date.
    rdtTo.SetDateTime(dtFrom.Year, dtFrom.Month, dtFrom.Day, dtFrom.Hour, dtFrom.Minute,
                      dtFrom.Second);
}

void ConvertDateTime(const OccomOptionalDateTime& dtFrom, COleDateTime& rdtTo) {
    // Clears what the caller's variable held, so an absent date does not keep an old value beside
    // its null status.
    rdtTo = COleDateTime();
    if (!dtFrom.HasValue()) {
        // Absent is marked null, whereas parts that form no date are marked invalid by the
        // overload above. A caller can tell the two cases apart by the status.
        rdtTo.SetStatus(COleDateTime::null);
        return;
    }
    ConvertDateTime(dtFrom.Value(), rdtTo);
}

void ConvertDateTime(const COleDateTime& dtFrom, OccomOptionalDateTime& rdtTo) {
    struct tm tmParts = {};
    // Null and invalid dates both become absent, so the distinction between them is lost on the
    // way out. The status is tested first, and the parts are used only if GetAsTm succeeds.
    if (dtFrom.GetStatus() != COleDateTime::valid || !dtFrom.GetAsTm(tmParts)) {
        rdtTo = OccomOptionalDateTime::Absent();
        return;
    }
    OccomDateTime dt;
    // struct tm counts years from 1900 and months from 0: tm_year 124 and tm_mon 0 become year
    // 2024, month 1. The day needs no shift.
    dt.Year = tmParts.tm_year + 1900;
    dt.Month = tmParts.tm_mon + 1;
    dt.Day = tmParts.tm_mday;
    dt.Hour = tmParts.tm_hour;
    dt.Minute = tmParts.tm_min;
    dt.Second = tmParts.tm_sec;
    // struct tm has no field below the second, so a date that came in with milliseconds goes back
    // out without them.
    dt.Millisecond = 0;
    rdtTo = OccomOptionalDateTime(dt);
}

// ---------------------------------------------------------------------------
OccapUMKeldaUser ConvertUser(const CVexoCUAUser& user) {
    OccapUMKeldaUser result;
    result.UserKeyName = VexoCUAToClientText(user.UserKeyName);
    result.UserName = VexoCUAToClientText(user.UserName);
    // The password travels only in this direction; the ConvertUser overload that fills a
    // CVexoCUAUser does not bring it back. ExtraInfo1 and ExtraInfo2 are not sent.
    result.Password = VexoCUAToClientText(user.Password);
    result.UserDisplayName = VexoCUAToClientText(user.UserDisplayName);
    result.UserDisplayNameF = VexoCUAToClientText(user.UserDisplayNameF);
    result.EMail = VexoCUAToClientText(user.EMail);
    ConvertUserAuthorityType(user.UserAuthorityType, result.UserAuthorityType);
    ConvertDataAccessAuthority(user.DataAccessAuthority, result.DataAccessAuthority);
    // BOOL is an int, so a stored 2 is true as well; comparing with FALSE accepts any nonzero
    // value, where comparing with TRUE would not.
    result.NewDeviceNotificationFlag = user.NewDeviceNotificationFlag != FALSE;
    result.PasswordChangeRequestFlag = user.PasswordChangeRequestFlag != FALSE;
    result.AccountLockFlag = user.AccountLockFlag != FALSE;
    result.IdpNameId = VexoCUAToClientText(user.IdpNameId);
    // Wrapped so that the optional holds a value: FALSE goes out as an explicit false. Left absent
    // it could be mistaken for permission, since the reading conversions treat an absent flag as
    // true.
    result.AllowVantelAccountLoginFlag =
        OccomOptionalBool(user.AllowVantelAccountLoginFlag != FALSE);
    return result;
}

OccapUMKeldaUserDetail ConvertUserDetail(const CVexoCUAUserDetail& detail) {
    OccapUMKeldaUserDetail result;
    result.OfficeID = VexoCUAToClientText(detail.OfficeID);
    // The type is normalised on the way out too, so the client library receives 1, 2, 4 or 8.
    ConvertTaxAccountantType(detail.UserType, result.UserType);
    result.EtaxUserID = VexoCUAToClientText(detail.EtaxUserID);
    result.LtaxUserID = VexoCUAToClientText(detail.LtaxUserID);
    result.UserRegistrationNo = VexoCUAToClientText(detail.UserRegistrationNo);
    return result;
}

OwcapLoginHistoryFilterCondition ConvertLoginHistoryFilterCondition(
    const CVexoCUALoginHistoryFilterCondition& condition) {
    // The optional type is used only as a step in between: it shows whether a COleDateTime held a
    // usable date, which the plain date type of the filter could not express.
    OccomOptionalDateTime dtStart;
    OccomOptionalDateTime dtEnd;
    ConvertDateTime(condition.DateStart, dtStart);
    ConvertDateTime(condition.DateEnd, dtEnd);
    // Both ends of the period are required. A null or invalid date throws before a filter is
    // built, so callers need a handler for std::invalid_argument. The order of start and end is
    // not compared here.
    if (!dtStart.HasValue()) throw std::invalid_argument("DateStart is not a valid date");
    if (!dtEnd.HasValue()) throw std::invalid_argument("DateEnd is not a valid date");
    OwcapLoginHistoryFilterCondition result;
    result.DateStart = dtStart.Value();
    result.DateEnd = dtEnd.Value();
    ConvertAccountType(condition.AccountType, result.AccountType);
    // An empty key name is sent as a default OccomString instead of a converted empty text.
    result.UserKeyName = condition.UserKeyName.IsEmpty()
                             ? OccomString()
                             : VexoCUAToClientText(condition.UserKeyName);
    return result;
}

// ---------------------------------------------------------------------------
namespace {

// Entry nIndex, read in place (std::out_of_range outside the list).
template <class TList>
const auto& EntryAt(const TList& list, int nIndex) {
    if (nIndex < 0) throw std::out_of_range("list index out of range");
    return list.Entries().at(static_cast<size_t>(nIndex));
}

// The fields every user list entry has.
template <class TEntry, class TUser>
void ConvertListedUser(const TEntry& e, TUser& rUser) {
    rUser.UserKeyName = VexoCUAFromClientText(e.UserKeyName);
    rUser.UserName = VexoCUAFromClientText(e.UserName);
    rUser.UserDisplayName = VexoCUAFromClientText(e.UserDisplayName);
    rUser.UserDisplayNameF = VexoCUAFromClientText(e.UserDisplayNameF);
    rUser.EMail = VexoCUAFromClientText(e.EMail);
    ConvertUserAuthorityType(e.UserAuthorityType, rUser.UserAuthorityType);
    rUser.ExtraInfo1 = VexoCUAFromClientText(e.ExtraInfo1);
    rUser.ExtraInfo2 = VexoCUAFromClientText(e.ExtraInfo2);
    ConvertDataAccessAuthority(e.DataAccessAuthority, rUser.DataAccessAuthority);
}

}  // namespace

void ConvertUserListEntry(const OccapUAUserList& list, int nIndex, CVexoCUAUser& rUser) {
    const OccapUAUserListEntry& e = EntryAt(list, nIndex);
    ConvertListedUser(e, rUser);
    rUser.NewDeviceNotificationFlag = ToBOOL(e.NewDeviceNotificationFlag);
    rUser.PasswordChangeRequestFlag = ToBOOL(e.PasswordChangeRequestFlag);
    rUser.AccountLockFlag = ToBOOL(e.AccountLockFlag);
    rUser.IdpNameId = VexoCUAFromClientText(e.IdpNameId);
    rUser.AllowVantelAccountLoginFlag = ToBOOL(e.AllowVantelAccountLoginFlag.ValueOr(true));
}

void ConvertUserListEntry(const OccapUAUserListWithLoginState& list, int nIndex,
                          CVexoCUAUserWithLoginState& rUser) {
    const OccapUAUserListWithLoginStateEntry& e = EntryAt(list, nIndex);
    ConvertListedUser(e, rUser);
    rUser.LoginState = ToBOOL(e.LoginState);
    rUser.LoginInfo = VexoCUAFromClientText(e.LoginInfo);
    rUser.AccountLockFlag = ToBOOL(e.AccountLockFlag);
    ConvertDateTime(e.LoginDate, rUser.LoginDate);
    rUser.IdpNameId = VexoCUAFromClientText(e.IdpNameId);
    rUser.AllowVantelAccountLoginFlag = ToBOOL(e.AllowVantelAccountLoginFlag.ValueOr(true));
}

void ConvertUserListEntry(const OccapUAUserListWithUserGrantServiceAuthority& list, int nIndex,
                          CVexoCUAUserWithUserGrantServiceAuthority& rUser) {
    const OccapUAUserListWithUserGrantServiceAuthorityEntry& e = EntryAt(list, nIndex);
    ConvertListedUser(e, rUser);
    rUser.UserGrantServiceAuthority = ToBOOL(e.UserGrantServiceAuthority);
}

void ConvertWorkgroupListEntry(const OccapUAWorkgroupList& list, int nIndex,
                               CVexoCUAWorkgroup& rWorkgroup) {
    const OccapUAWorkgroupListEntry& e = EntryAt(list, nIndex);
    rWorkgroup.WorkgroupKeyName = VexoCUAFromClientText(e.WorkgroupKeyName);
    rWorkgroup.WorkgroupName = VexoCUAFromClientText(e.WorkgroupName);
    rWorkgroup.WorkgroupDisplayName = VexoCUAFromClientText(e.WorkgroupDisplayName);
}

void ConvertUserGrantServiceListEntry(const OccapUAUserGrantServiceList& list, int nIndex,
                                      CVexoCUAUserGrantService& rService) {
    const OccapUAUserGrantServiceListEntry& e = EntryAt(list, nIndex);
    rService.ServiceKeyName = VexoCUAFromClientText(e.ServiceKeyName);
    ConvertUserGrantServiceAuthorityType(e.UgsAuthoritySetting, rService.UgsAuthorityType);
    rService.UserAuthorityTypeList.RemoveAll();
    rService.UserAuthorityTypeList.SetSize(static_cast<INT_PTR>(e.UserAuthorityTypeList.size()));
    for (size_t i = 0; i < e.UserAuthorityTypeList.size(); ++i) {
        ConvertUserAuthorityType(e.UserAuthorityTypeList[i],
                                 rService.UserAuthorityTypeList[static_cast<INT_PTR>(i)]);
    }
    rService.WorkgroupKeyNameList.RemoveAll();
    rService.WorkgroupKeyNameList.SetSize(static_cast<INT_PTR>(e.WorkgroupKeyNameList.size()));
    for (size_t i = 0; i < e.WorkgroupKeyNameList.size(); ++i)
        rService.WorkgroupKeyNameList[static_cast<INT_PTR>(i)] =
            VexoCUAFromClientText(e.WorkgroupKeyNameList[i]);
    rService.UserKeyNameList.RemoveAll();
    rService.UserKeyNameList.SetSize(static_cast<INT_PTR>(e.UserKeyNameList.size()));
    for (size_t i = 0; i < e.UserKeyNameList.size(); ++i)
        rService.UserKeyNameList[static_cast<INT_PTR>(i)] =
            VexoCUAFromClientText(e.UserKeyNameList[i]);
}

void ConvertUser(const OccapUMKeldaUser& user, CVexoCUAUser& rUser) {
    // Password, ExtraInfo1 and ExtraInfo2 are not written: they keep whatever rUser held. Start
    // from a fresh record, as the workgroup conversion does, when that matters.
    rUser.UserKeyName = VexoCUAFromClientText(user.UserKeyName);
    rUser.UserName = VexoCUAFromClientText(user.UserName);
    rUser.UserDisplayName = VexoCUAFromClientText(user.UserDisplayName);
    rUser.UserDisplayNameF = VexoCUAFromClientText(user.UserDisplayNameF);
    rUser.EMail = VexoCUAFromClientText(user.EMail);
    ConvertUserAuthorityType(user.UserAuthorityType, rUser.UserAuthorityType);
    ConvertDataAccessAuthority(user.DataAccessAuthority, rUser.DataAccessAuthority);
    rUser.NewDeviceNotificationFlag = ToBOOL(user.NewDeviceNotificationFlag);
    rUser.PasswordChangeRequestFlag = ToBOOL(user.PasswordChangeRequestFlag);
    rUser.AccountLockFlag = ToBOOL(user.AccountLockFlag);
    rUser.IdpNameId = VexoCUAFromClientText(user.IdpNameId);
    // Same default as in the list conversions, so a user looks the same whether read singly or
    // from a list.
    rUser.AllowVantelAccountLoginFlag = ToBOOL(user.AllowVantelAccountLoginFlag.ValueOr(true));
}

void ConvertUserWithDetail(const OccapUMKeldaUserWithDetail& user, CVexoCUAUserWithDetail& rUser) {
    // The common fields are repeated here rather than passed to ConvertUser, so a field added to
    // one of the two functions has to be added to the other as well.
    rUser.UserKeyName = VexoCUAFromClientText(user.UserKeyName);
    rUser.UserName = VexoCUAFromClientText(user.UserName);
    rUser.UserDisplayName = VexoCUAFromClientText(user.UserDisplayName);
    rUser.UserDisplayNameF = VexoCUAFromClientText(user.UserDisplayNameF);
    rUser.EMail = VexoCUAFromClientText(user.EMail);
    ConvertUserAuthorityType(user.UserAuthorityType, rUser.UserAuthorityType);
    ConvertDataAccessAuthority(user.DataAccessAuthority, rUser.DataAccessAuthority);
    rUser.NewDeviceNotificationFlag = ToBOOL(user.NewDeviceNotificationFlag);
    rUser.PasswordChangeRequestFlag = ToBOOL(user.PasswordChangeRequestFlag);
    rUser.AccountLockFlag = ToBOOL(user.AccountLockFlag);
    rUser.IdpNameId = VexoCUAFromClientText(user.IdpNameId);
    rUser.AllowVantelAccountLoginFlag = ToBOOL(user.AllowVantelAccountLoginFlag.ValueOr(true));
    rUser.OfficeID = VexoCUAFromClientText(user.OfficeID);
    // From here on come the fields that ConvertUserDetail sends outward; the type falls back to 8
    // when its number is not one of the four accepted.
    ConvertTaxAccountantType(user.UserType, rUser.UserType);
    rUser.EtaxUserID = VexoCUAFromClientText(user.EtaxUserID);
    rUser.LtaxUserID = VexoCUAFromClientText(user.LtaxUserID);
    rUser.UserRegistrationNo = VexoCUAFromClientText(user.UserRegistrationNo);
}

void ConvertWorkgroupWithUsers(const OccapUMWorkgroupWithUsers& workgroup,
                               CVexoCUAWorkgroupWithUsers& rWorkgroup) {
    // Checked before the first write, so a refused workgroup leaves rWorkgroup unchanged. A list
    // that is present but empty is accepted and gives an empty member array.
    if (!workgroup.Users) throw std::invalid_argument("workgroup without a member list");
    rWorkgroup.WorkgroupKeyName = VexoCUAFromClientText(workgroup.WorkgroupKeyName);
    rWorkgroup.WorkgroupName = VexoCUAFromClientText(workgroup.WorkgroupName);
    rWorkgroup.WorkgroupDisplayName = VexoCUAFromClientText(workgroup.WorkgroupDisplayName);
    // A reference, not a copy; it stays valid because workgroup outlives the loop.
    const OccapUMKeldaUserList& vcUsers = *workgroup.Users;
    rWorkgroup.Users.RemoveAll();
    // Sized up front so that the indexed assignment in the loop meets existing elements. Members
    // keep the order of the client library's list.
    rWorkgroup.Users.SetSize(static_cast<INT_PTR>(vcUsers.size()));
    for (size_t i = 0; i < vcUsers.size(); ++i) {
        // Each member starts from a fresh record, so nothing of an earlier member stays.
        CVexoCUAUser user;
        ConvertUser(vcUsers[i], user);
        rWorkgroup.Users[static_cast<INT_PTR>(i)] = user;
    }
}

void ConvertLoginHistoryInfo(const OwccLoginHistoryInfo& info, CVexoCUALoginHistoryInfo& rInfo) {
    // A date that cannot be converted does not stop the entry: the other fields are still filled,
    // and the status of OperationDate tells whether it can be used.
    ConvertDateTime(info.OperationDate, rInfo.OperationDate);
    rInfo.UserName = VexoCUAFromClientText(info.UserName);
    rInfo.UserDisplayName = VexoCUAFromClientText(info.UserDisplayName);
    // An operation type that is not recognised arrives as CUA_OPERATION_TYPE1, so a history entry
    // is not rejected because of it.
    ConvertOperationType(info.OperationType, rInfo.OperationType);
    rInfo.ComputerName = VexoCUAFromClientText(info.ComputerName);
    rInfo.IpAddress = VexoCUAFromClientText(info.IpAddress);
}
