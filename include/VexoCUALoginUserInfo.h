// CVexoCUALoginUserInfo1 (class id 2): who is logged in, as a snapshot that
// Refresh takes and the getters return. The product's own edition reads the
// session's shared login-user record; the partner editions take the state
// from their host's environment.
#pragma once

#include "CommBase.h"
#include "VexoCUATypes.h"

class VEXOCUA_API CVexoCUALoginUserInfo1 : public CCommBaseClass {
public:
    CVexoCUALoginUserInfo1();
    ~CVexoCUALoginUserInfo1() override;
    CVexoCUALoginUserInfo1(const CVexoCUALoginUserInfo1&) = delete;
    CVexoCUALoginUserInfo1& operator=(const CVexoCUALoginUserInfo1&) = delete;

    // Exactly Refresh(); call once after creating the component.
    virtual BOOL Initialize();
    virtual BOOL IsLogin();
    virtual BOOL GetGroupKeyName(CString& strGroupKeyName);
    virtual BOOL GetGroupName(CString& strGroupName);
    virtual BOOL GetGroupDisplayName(CString& strGroupDisplayName);
    virtual BOOL GetUserName(CString& strUserName);
    virtual BOOL GetUserDisplayName(CString& strUserDisplayName);
    virtual BOOL GetUserAuthorityType(CUA_USERAUTORITY_TYPE& eUserAuthorityType);
    virtual BOOL GetUserKeyName(CString& strUserKeyName);
    virtual BOOL GetLoginKey(CString& strLoginKey);
    virtual BOOL GetWorkgroupKeyNameList(CStringArray& rcWorkgroupKeyNameList);
    virtual BOOL GetPasswordValidDays(int& nPasswordValidDays);
    // FALSE when the snapshot holds no key.
    virtual BOOL GetEncryptionKey(CCommBpEncryptionKey& encryptionKey);
    virtual BOOL GetDataAccessAuthority(CUA_DATAACCESS_AUTHORITY& eDataAccessAuthority);
    virtual BOOL GetOrmeliEncryptionKey(CCommBpEncryptionKey& ormeliEncryptionKey);
    virtual BOOL IsCacheLogin();
    virtual BOOL CanAccessToAllData();
    // A new snapshot. TRUE with IsLogin() FALSE when nobody is logged in.
    virtual BOOL Refresh();

protected:
    virtual BOOL RefreshOnOrmeli();
    virtual BOOL RefreshOnNorvaneOrmeli();
    virtual BOOL RefreshOnNorvaneQuadrix();

private:
    void ResetSnapshot();

    BOOL m_bLogin;
    CString m_strGroupKeyName;
    CString m_strGroupName;
    CString m_strGroupDisplayName;
    CString m_strUserName;
    CString m_strUserDisplayName;
    CString m_strUserKeyName;
    CString m_strLoginKey;
    CStringArray m_WorkgroupKeyNameList;
    int m_nPasswordValidDays;
    BOOL m_bCacheLogin;
    CUA_USERAUTORITY_TYPE m_eUserAuthorityType;
    CCommBpEncryptionKey m_EncryptionKey;
    CUA_DATAACCESS_AUTHORITY m_eDataAccessAuthority;
    CCommBpEncryptionKey m_OrmeliEncryptionKey;
    BOOL m_bCanAccessToAllData;
};
