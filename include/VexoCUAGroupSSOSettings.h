// CVexoCUAGroupSSOSettings1 (class id CIDCUA_GROUPSSOSETTINGS): single sign-on
// through an identity provider for a group. A login screen may ask a named
// group's settings before anyone is logged in.
//
// Errors (docs/api-conventions.md): what the service call records (EVX110
// without a login, except for GetSSOSettingsByGroupName); any exception ends
// as "SSO設定インスタンスを生成できません。" (no code). Text arguments may be
// null (read as empty).
#pragma once

#include "VexoCUAComponent.h"
#include "VexoCUAValueRecords.h"

class VEXOCUA_API CVexoCUAGroupSSOSettings1 : public CCommBaseClass {
public:
    CVexoCUAGroupSSOSettings1();
    CVexoCUAGroupSSOSettings1(const CVexoCUAGroupSSOSettings1& other);
    ~CVexoCUAGroupSSOSettings1() override;
    CVexoCUAGroupSSOSettings1& operator=(const CVexoCUAGroupSSOSettings1& other);

    // Needs no login; reaches the service through the given proxy. EVX109, with
    // IdpData untouched, when the service delivers no settings for the group.
    virtual BOOL GetSSOSettingsByGroupName(const char* lpGroupName, CVexoCUAIdpData& IdpData,
                                           const char* lpProxyAddress, const char* lpProxyUserName,
                                           const char* lpProxyPassword, const char* lpProxyDomain);
    // The settings of the logged-in user's group; IdpData is left as it was
    // after a failure.
    virtual BOOL GetSSOSettings(CVexoCUAIdpData& IdpData);
    // Replaces them (EVX159, EVX160, EVX161 for an issuer, address or
    // certificate the service refuses).
    virtual BOOL SetSSOSettings(const CVexoCUAIdpData& IdpData);
};
