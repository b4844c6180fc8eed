// CVexoCUAAuthenticationMap1 (class id 5): the shared authentication settings
// record, the client library's tag string kept as it was handed out at login.
#pragma once

#include "VexoCUAFileMapping.h"

#define VEXOCUA_AUTHENTICATIONMAP_NAME "AuthenticationInfoFileMapping" VEXOCUA_OBJECT_NAME_SUFFIX
#define VEXOCUA_AUTHENTICATIONMAP_MUTEX "AuthenticationInfoMutex" VEXOCUA_OBJECT_NAME_SUFFIX

class CVexoCUAAuthenticationMap1 : public CVexoCUAFileMapping {
public:
    CVexoCUAAuthenticationMap1();
    ~CVexoCUAAuthenticationMap1() override;

    virtual BOOL SetAuthenticationInfo(const char* lpAuthenticationInfo);
    virtual BOOL GetAuthenticationInfo(CString& strAuthenticationInfo);
    virtual BOOL GetProxyAddress(const char* lpAuthenticationInfo, CString& strValue);
    virtual BOOL GetProxyDomain(const char* lpAuthenticationInfo, CString& strValue);
    virtual BOOL GetProxyUserName(const char* lpAuthenticationInfo, CString& strValue);
    virtual BOOL GetProxyPassword(const char* lpAuthenticationInfo, CString& strValue);
    virtual BOOL GetProxyValue(const char* lpAuthenticationInfo, const char* lpTagName,
                               CString& strValue);

    // The class-wide handle variable of this record class.
    static CVexoCUAMappingHandle s_hMapping;
};
