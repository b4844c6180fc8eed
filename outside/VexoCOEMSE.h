// VexoCOEMSE: the login state that the partner editions' host hands to the
// libraries of the family. The host (or a test) sets it in-process.
#pragma once

#include "CommBase.h"

#ifdef VEXOCOEMSE_BUILDING
#define VEXOCOEMSE_API VEXOAFX_DLL_EXPORT
#else
#define VEXOCOEMSE_API VEXOAFX_DLL_IMPORT
#endif

class VEXOCOEMSE_API CVexoCOSELoginResult {
public:
    BOOL m_bLogin = FALSE;
    CString m_strUserName;
    CString m_strUserDisplayName;
    int m_nLoginKind = 0;        // 1 general, 2 intermediate, 3 administrator
    BOOL m_bDataAccess = FALSE;  // may access all data
    CString m_strProxyHostName;
    int m_nProxyPort = 0;
    CString m_strProxyUserName;
    CString m_strProxyPassword;
};

class VEXOCOEMSE_API CVexoCOSEEnvironment {
public:
    static CCommBpEncryptionKey GetEncryptionKey();
    static CCommBpEncryptionKey GetOrmeliEncryptionKey();
    static BOOL GetSuperAdministratorMode();
    static CVexoCOSELoginResult GetLoginResult();

    // Set by the partner's host application; until then every value is empty,
    // FALSE or 0. Guarded, so any thread may read while the host sets.
    static void SetEnvironment(const CCommBpEncryptionKey& encryptionKey,
                               const CCommBpEncryptionKey& ormeliEncryptionKey,
                               BOOL bSuperAdministratorMode,
                               const CVexoCOSELoginResult& loginResult);
    static void ResetEnvironment();
};
