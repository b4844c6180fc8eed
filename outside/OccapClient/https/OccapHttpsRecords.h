// The JSON records of docs/protocol.md in the client's types, both ways: the
// writers of requests and the readers of answers.
#pragma once

#include <optional>
#include <string>

#include "OccapClient.h"
#include "OccapHttpsTransport.h"
#include "OccapJsonWriter.h"

namespace occap_wire {

// A protocol failure: the service's answer is not as agreed.
[[noreturn]] void BadAnswer(const std::string& strWhat);

// --- fields of a request
std::string U8(const OccomString& s);

// --- requests: the members of a request's record, appended to w
void WriteHistoryFilter(COccapJsonWriter& w, const OwcapLoginHistoryFilterCondition& c);
void WriteKeldaUser(COccapJsonWriter& w, const OccapUMKeldaUser& u);
// The members of SetUserInfo (SetUserInfoBySSO adds OldIdpNameID).
void WriteUserChange(COccapJsonWriter& w, const COccapUserInfoChange& c);

// --- answers, each read once into its records (OccapAnswerReader.h). A
// refusal throws its code; a missing or mistyped field, the protocol failure.

// The three online logins: the logged-in user's information (values 1 to
// 13; IdpNameId and AuthenticationInfo are left null), the IdP name id when
// bIdpNameId, the session token (never empty), the service's entity id
// when it sends one as a text, and a known device's new proof (empty: none).
struct COccapLoginReply {
    COccapLoginAnswer m_values;
    OccomString m_idpNameId;
    std::string m_strSessionToken;
    std::optional<std::string> m_entityId;
    std::string m_strDeviceProof;
};
COccapLoginReply ReadLoginReply(const COccapHttpReply& reply, const char* lpOperation,
                                bool bIdpNameId);

// An answer without fields of its own (a JSON object all the same).
void ReadNoFields(const COccapHttpReply& reply, const char* lpOperation);
// One integer field of the answer.
int ReadInt(const COccapHttpReply& reply, const char* lpOperation, const char* lpName);
void ReadCheckLogin(const COccapHttpReply& reply, TimeoutType& timeoutType, int& timeoutMinutes);

std::optional<OccapUAUserList> ReadUserList(const COccapHttpReply& reply, const char* lpOperation);
std::optional<OccapUAUserListWithLoginState> ReadUserListWithLoginState(
    const COccapHttpReply& reply);
std::optional<OccapUAWorkgroupList> ReadWorkgroupList(const COccapHttpReply& reply,
                                                      const char* lpOperation);

struct COccapPasswordPolicy {
    int m_nHistoryCount = 0;
    int m_nExpiryMonth = 0;
    int m_nLockInputErrorCount = 0;
    bool m_bNewDeviceNotification = false;
    OccomString m_email1;
    OccomString m_email2;
};
COccapPasswordPolicy ReadPasswordPolicy(const COccapHttpReply& reply);

// GetSSOSettings, and GetSSOSettingsByGroupName with its Delivered first:
// when it is false, nothing else of the answer is read.
struct COccapSsoSettings {
    bool m_bDelivered = true;
    bool m_bUseSso = false;
    OccomString m_issuer;
    OccomString m_url;
    OccomString m_certKey;
};
COccapSsoSettings ReadSsoSettings(const COccapHttpReply& reply, const char* lpOperation,
                                  bool bDelivered);
// What the SSO cache keeps of GetSSOSettingsByGroupName: false unless it was
// delivered, uses SSO and names the issuer and the key (the address is not needed).
bool ReadSsoTrust(const COccapHttpReply& reply, std::string& strIssuer, std::string& strCertKey);

std::optional<OccapUAUserGrantServiceList> ReadGrantServiceList(const COccapHttpReply& reply,
                                                                const char* lpOperation);
struct COccapGrantService {
    OccapUAUserGrantServiceAuthoritySetting m_eSetting = OccapUAUserGrantServiceAuthoritySetting1;
    OwccUsrUserAuthorityTypeList m_rcTiers;
    OccomStringList m_rcWorkgroupKeyNames;
    OccomStringList m_rcUserKeyNames;
    std::optional<std::vector<OccapUAUserListWithUserGrantServiceAuthorityEntry>> m_users;
};
COccapGrantService ReadGrantService(const COccapHttpReply& reply);

std::optional<OwccLoginHistoryInfoList> ReadLoginHistory(const COccapHttpReply& reply);
std::optional<OccapUMKeldaUserWithDetailList> ReadUsersWithDetail(const COccapHttpReply& reply);
std::optional<OccapUMWorkgroupWithUsersList> ReadWorkgroupsWithUsers(const COccapHttpReply& reply);

}  // namespace occap_wire
