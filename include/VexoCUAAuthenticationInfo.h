// CVexoCUAAuthenticationInfo1 (class id 9): the proxy settings of the current
// login as a snapshot that Refresh takes; and VexoCUAGetAuthenticationInfo,
// the whole authentication information text of the session's login.
//
// Never asks the service. Only Refresh (and Initialize) can fail and record:
// a settings record without one of the proxy values records that value's
// message (no code); the partner edition 3 and editions outside 1 to 3 give
// FALSE with nothing recorded. The getters copy the snapshot, return TRUE and
// record nothing. A copy keeps its texts when the original refreshes.
#pragma once

#include "CommBase.h"
#include "VexoCUATypes.h"

class VEXOCUA_API CVexoCUAAuthenticationInfo1 : public CCommBaseClass {
public:
    CVexoCUAAuthenticationInfo1();
    CVexoCUAAuthenticationInfo1(const CVexoCUAAuthenticationInfo1& other);
    ~CVexoCUAAuthenticationInfo1() override;
    CVexoCUAAuthenticationInfo1& operator=(const CVexoCUAAuthenticationInfo1& other);

    // Exactly Refresh().
    virtual BOOL Initialize();
    // "http://" host [":" port], or empty when the login named no proxy.
    virtual BOOL GetProxyAddress(CString& strProxyAddress);
    // Always empty in the partner edition 2.
    virtual BOOL GetProxyDomain(CString& strProxyDomain);
    virtual BOOL GetProxyUserName(CString& strProxyUserName);
    virtual BOOL GetProxyPassword(CString& strProxyPassword);
    // A new snapshot. TRUE with empty texts when nobody is logged in.
    virtual BOOL Refresh();

protected:
    virtual BOOL RefreshOnOrmeli();
    virtual BOOL RefreshOnNorvaneOrmeli();

private:
    // "http://" host [":" port]; empty for an empty host; port 0 adds nothing.
    CString GetAddress(const CString& strHost, int nPort);
    void WipeTexts();

    CString m_strAuthenticationInfo;
    CString m_strProxyAddress;
    CString m_strProxyDomain;
    CString m_strProxyUserName;
    CString m_strProxyPassword;
};

// The authentication information text of the session's login, exactly as the
// login stored it. FALSE when nobody is logged in (the text is then left as it
// was, and nothing is recorded).
VEXOCUA_API BOOL VexoCUAGetAuthenticationInfo(CString& strAuthenticationInfo);
