// Conversions between the library's value records and enumerations and the
// types of the authentication client library. Internal to the library.
//
// Enumerations convert by one rule in both directions; a value outside the
// known ones becomes the fallback of its kind. Each function writes its result
// into the last argument, so that one name serves every pair of types.
#pragma once

#include "OccapClient.h"
#include "VexoAfx.h"
#include "VexoCUAValueRecords.h"

// ---------------------------------------------------------------------------
// Texts. The library's texts are in the system code page; the client's are UTF-16.

// A null pointer becomes the empty text.
OccomString VexoCUAToClientText(const char* lpText);
// A null pointer becomes a null text (where the client tells absent from empty).
OccomString VexoCUAToClientTextOrNull(const char* lpText);
// A null text becomes the empty text.
CString VexoCUAFromClientText(const OccomString& str);

// ---------------------------------------------------------------------------
// User authority type: 0 to 0, 1 to 1, any other value to 2.
void ConvertUserAuthorityType(OwccUsrUserAuthorityType nFrom, CUA_USERAUTORITY_TYPE& rnTo);
void ConvertUserAuthorityType(OwccUsrUserAuthorityType nFrom, VexoCUAUserAuthorityType& rnTo);
void ConvertUserAuthorityType(OccapUMUserAuthorityType nFrom, CUA_USERAUTORITY_TYPE& rnTo);
void ConvertUserAuthorityType(OccapUMUserAuthorityType nFrom, VexoCUAUserAuthorityType& rnTo);
void ConvertUserAuthorityType(CUA_USERAUTORITY_TYPE nFrom, OwccUsrUserAuthorityType& rnTo);
void ConvertUserAuthorityType(CUA_USERAUTORITY_TYPE nFrom, OccapUMUserAuthorityType& rnTo);
void ConvertUserAuthorityType(VexoCUAUserAuthorityType nFrom, OwccUsrUserAuthorityType& rnTo);
void ConvertUserAuthorityType(VexoCUAUserAuthorityType nFrom, OccapUMUserAuthorityType& rnTo);

// Data access authority: 1 to 1, any other value to 2.
void ConvertDataAccessAuthority(OwccUsrDataAccessAuthorityType nFrom,
                                CUA_DATAACCESS_AUTHORITY& rnTo);
void ConvertDataAccessAuthority(OwccUsrDataAccessAuthorityType nFrom,
                                VexoCUADataAccessAuthority& rnTo);
void ConvertDataAccessAuthority(OccapUMDataAccessAuthorityType nFrom,
                                CUA_DATAACCESS_AUTHORITY& rnTo);
void ConvertDataAccessAuthority(OccapUMDataAccessAuthorityType nFrom,
                                VexoCUADataAccessAuthority& rnTo);
void ConvertDataAccessAuthority(CUA_DATAACCESS_AUTHORITY nFrom,
                                OwccUsrDataAccessAuthorityType& rnTo);
void ConvertDataAccessAuthority(CUA_DATAACCESS_AUTHORITY nFrom,
                                OccapUMDataAccessAuthorityType& rnTo);
void ConvertDataAccessAuthority(VexoCUADataAccessAuthority nFrom,
                                OwccUsrDataAccessAuthorityType& rnTo);
void ConvertDataAccessAuthority(VexoCUADataAccessAuthority nFrom,
                                OccapUMDataAccessAuthorityType& rnTo);

// Tax-accountant type: 1, 2, 4 and 8 to themselves, any other value to 8.
void ConvertTaxAccountantType(OccapUMTaxAccountantType nFrom, VexoCUATaxAccountantType& rnTo);
void ConvertTaxAccountantType(VexoCUATaxAccountantType nFrom, OccapUMTaxAccountantType& rnTo);

// Grant setting: 1 to 4 to themselves, any other value to 3.
void ConvertUserGrantServiceAuthorityType(OccapUAUserGrantServiceAuthoritySetting nFrom,
                                          CUA_UGS_AUTHORITY_TYPE& rnTo);
void ConvertUserGrantServiceAuthorityType(CUA_UGS_AUTHORITY_TYPE nFrom,
                                          OccapUAUserGrantServiceAuthoritySetting& rnTo);

// Account type, library to service only: 1 to 0, 2 to 1, any other value to 0.
void ConvertAccountType(CUA_ACCOUNT_TYPE nFrom, OwcapAccountType& rnTo);

// Operation type, service to library only: 0 to 1, 1 to 2, any other value to 1.
void ConvertOperationType(OwccOperationType nFrom, CUA_OPERATION_TYPE& rnTo);

// Time-out type, service to library only: 0 and 1 are stored; any other value
// leaves rnTo as it was, and the result is FALSE.
BOOL ConvertTimeoutType(TimeoutType nFrom, CUA_TIMEOUT_TYPE& rnTo);

// ---------------------------------------------------------------------------
// Dates.

// Service to library: an absent date gives 0.0 with status null; a present one
// its calendar time to the second (milliseconds dropped), or 0.0 with status
// invalid when the parts do not form a date the library can hold.
void ConvertDateTime(const OccomOptionalDateTime& dtFrom, COleDateTime& rdtTo);
// The same for a date that the service always sends.
void ConvertDateTime(const OccomDateTime& dtFrom, COleDateTime& rdtTo);
// Library to service: a valid date becomes its calendar time (milliseconds 0);
// an invalid or null one becomes absent.
void ConvertDateTime(const COleDateTime& dtFrom, OccomOptionalDateTime& rdtTo);

// ---------------------------------------------------------------------------
// Records to the service.

// Every field but ExtraInfo1 and ExtraInfo2; AllowVantelAccountLoginFlag always present.
OccapUMKeldaUser ConvertUser(const CVexoCUAUser& user);
OccapUMKeldaUserDetail ConvertUserDetail(const CVexoCUAUserDetail& detail);
// The history filter. Both dates must be valid (std::invalid_argument otherwise,
// before anything is sent); an empty UserKeyName is sent as absent (all users).
OwcapLoginHistoryFilterCondition ConvertLoginHistoryFilterCondition(
    const CVexoCUALoginHistoryFilterCondition& condition);

// ---------------------------------------------------------------------------
// Service to records. Each fills the fields that its source delivers and leaves
// the others as they are, so a freshly constructed record keeps its defaults.
// Service booleans become 0 or 1; an absent AllowVantelAccountLoginFlag becomes 1.

// Entry nIndex of a list (std::out_of_range outside 0 .. GetCount() - 1).
void ConvertUserListEntry(const OccapUAUserList& list, int nIndex, CVexoCUAUser& rUser);
void ConvertUserListEntry(const OccapUAUserListWithLoginState& list, int nIndex,
                          CVexoCUAUserWithLoginState& rUser);
void ConvertUserListEntry(const OccapUAUserListWithUserGrantServiceAuthority& list, int nIndex,
                          CVexoCUAUserWithUserGrantServiceAuthority& rUser);
void ConvertWorkgroupListEntry(const OccapUAWorkgroupList& list, int nIndex,
                               CVexoCUAWorkgroup& rWorkgroup);
// Replaces rService's arrays by the entry's.
void ConvertUserGrantServiceListEntry(const OccapUAUserGrantServiceList& list, int nIndex,
                                      CVexoCUAUserGrantService& rService);

// A service user object (a workgroup member). Password, ExtraInfo1 and ExtraInfo2
// are not delivered.
void ConvertUser(const OccapUMKeldaUser& user, CVexoCUAUser& rUser);
void ConvertUserWithDetail(const OccapUMKeldaUserWithDetail& user, CVexoCUAUserWithDetail& rUser);
// Replaces rWorkgroup's members by the object's. A workgroup object without a
// member list is a broken answer: std::invalid_argument, rWorkgroup untouched.
void ConvertWorkgroupWithUsers(const OccapUMWorkgroupWithUsers& workgroup,
                               CVexoCUAWorkgroupWithUsers& rWorkgroup);
void ConvertLoginHistoryInfo(const OwccLoginHistoryInfo& info, CVexoCUALoginHistoryInfo& rInfo);
