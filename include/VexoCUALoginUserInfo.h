// CVexoCUALoginUserInfo1 (class id 2): who is logged in, as a snapshot that
// Refresh takes and the getters return. The product's own edition reads the
// session's shared login-user record; the partner editions take the state
// from their host's environment.
//
// Never asks the service. Only Refresh (and Initialize) can fail and record:
// a login-user record without one of its values records that value's message
// (no code), and an edition other than 1 to 3 gives FALSE with nothing
// recorded. The getters copy the snapshot of the last Refresh, return TRUE
// (the two key getters excepted) and record nothing.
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
    // The snapshot's login state: FALSE means nobody was logged in, not a failure.
    virtual BOOL IsLogin();
    virtual BOOL GetGroupKeyName(CString& strGroupKeyName);
    virtual BOOL GetGroupName(CString& strGroupName);
    virtual BOOL GetGroupDisplayName(CString& strGroupDisplayName);
    virtual BOOL GetUserName(CString& strUserName);
    virtual BOOL GetUserDisplayName(CString& strUserDisplayName);
    // CUA_USERAUTORITY_GENERAL when nobody is logged in.
    virtual BOOL GetUserAuthorityType(CUA_USERAUTORITY_TYPE& eUserAuthorityType);
    virtual BOOL GetUserKeyName(CString& strUserKeyName);
    virtual BOOL GetLoginKey(CString& strLoginKey);
    // Replaces the array's content by the snapshot's list.
    virtual BOOL GetWorkgroupKeyNameList(CStringArray& rcWorkgroupKeyNameList);
    virtual BOOL GetPasswordValidDays(int& nPasswordValidDays);
    // The user's key. FALSE, with nothing recorded, when the snapshot holds no
    // key (nobody logged in, or a stored text that is not Base64 of 16 bytes).
    virtual BOOL GetEncryptionKey(CCommBpEncryptionKey& encryptionKey);
    // 0 (neither value) when nobody is logged in.
    virtual BOOL GetDataAccessAuthority(CUA_DATAACCESS_AUTHORITY& eDataAccessAuthority);
    // The product encryption key; FALSE as GetEncryptionKey when there is none.
    virtual BOOL GetOrmeliEncryptionKey(CCommBpEncryptionKey& ormeliEncryptionKey);
    // TRUE when the login came from the login cache.
    virtual BOOL IsCacheLogin();
    // TRUE only in a partner edition whose host grants access to all data.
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
