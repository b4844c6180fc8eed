// CVexoCUAGroupSSOSettings1 (class id CIDCUA_GROUPSSOSETTINGS): single sign-on
// through an identity provider for a group. A login screen may ask a named
// group's settings before anyone is logged in.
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
    // The settings of the logged-in user's group.
    virtual BOOL GetSSOSettings(CVexoCUAIdpData& IdpData);
    virtual BOOL SetSSOSettings(const CVexoCUAIdpData& IdpData);
};
