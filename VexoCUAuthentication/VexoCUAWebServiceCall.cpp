// The service gateway. Every operation runs in one frame: the login check,
// the conversion of texts to the client's Unicode and back, the client call
// with the authentication information last, and the translation of every
// failure into one error record.
#include "VexoCUAWebServiceCall.h"

#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>

#include "OccapClient.h"
#include "VexoAfxCodePage.h"
#include "VexoAfxSharedReader.h"
#include "VexoCUAAuthenticationInfo.h"
#include "VexoCUAAuthenticationMap.h"
#include "VexoCUAConvert.h"
#include "VexoCUAErrorCatalogue.h"
#include "VexoCUALoginUserMap.h"
#include "VexoCUAOperationFrame.h"
#include "VexoCUAOrmeliEncryptionKeyMap.h"
#include "VexoCUAValueRecords.h"

namespace {

const char kFile[] = "VexoCUAuthentication\\VexoCUAWebServiceCall";

// The operations send their caller-supplied texts through this one function, which keeps the
// conversion rule in a single place. Where null must stay distinct from empty,
// VexoCUAToClientTextOrNull is used instead.
OccomString ToClient(const char* lpText) {
    return VexoCUAToClientText(lpText);
}
CString FromClient(const OccomString& text) {
    return VexoCUAFromClientText(text);
}

// Keeps order and duplicates as given. An empty array becomes an empty list, which the export
// operations pass on as it is.
OccomStringList ToClientList(const CStringArray& texts) {
    OccomStringList list;
    list.reserve(static_cast<size_t>(texts.GetSize()));
    for (const CString& text : texts) list.push_back(ToClient(text));
    return list;
}

void FromClientList(const OccomStringList& list, CStringArray& rcTexts) {
    // Sizes the target to the exact count first; each slot is then overwritten, so nothing of the
    // caller's earlier content remains. For 2 texts into an array of 5 the result has 2.
    rcTexts.SetSize(static_cast<INT_PTR>(list.size()));
    for (size_t i = 0; i < list.size(); ++i) rcTexts[static_cast<INT_PTR>(i)] = FromClient(list[i]);
}

OwccUsrUserAuthorityTypeList ToClientAuthorityList(
    const CArray<CUA_USERAUTORITY_TYPE, CUA_USERAUTORITY_TYPE>& types) {
    // Sized up front because the converter writes through a reference to an existing element.
    OwccUsrUserAuthorityTypeList list(static_cast<size_t>(types.GetSize()));
    for (INT_PTR i = 0; i < types.GetSize(); ++i)
        ConvertUserAuthorityType(types[i], list[static_cast<size_t>(i)]);
    return list;
}

// A list the client left out is a broken answer, not an empty one.
template <class TList>
const TList& Required(const std::optional<TList>& list) {
    // The exception ends in the std::exception handler of RunWithLogin, so the operation returns
    // FALSE with a record that carries no error code. A list that is present but has no entries
    // passes and gives the caller an empty array.
    if (!list) throw std::invalid_argument("the client returned no list");
    return *list;
}

// The gateway's diagnostic line: the library code beside the cause the client
// gave, and the request id that the service's log shows.
void LogFailure(const CString& strCode, const std::string& strCause) {
    if (!OccapLogWanted(EOccapLogLevel::kWarn)) return;
    const COccapRequestNote note = OccapTakeLastRequest();
    std::string strLine = "gateway " + (note.m_strOperation.empty() ? "call" : note.m_strOperation);
    strLine += ": " + std::string(strCode.IsEmpty() ? "(no code)" : strCode.GetString()) + " <- " +
               strCause;
    if (!note.m_strRequestId.empty()) strLine += " request_id=" + note.m_strRequestId;
    OccapLogLine(EOccapLogLevel::kWarn, strLine);
}

// Records the translation of a client failure; the code stays readable in
// CCommBaseClass::m_ErrorCode right afterwards.
void RecordClientFailure(CCommBaseClass& self, long nLine, const OccomException& e,
                         BOOL existProxy) {
    CString strCode, strMessage;
    SetCommError(e, existProxy, strCode, strMessage);
    VexoCUARecordAnsiError(self, kFile, nLine, strMessage, strCode);
    LogFailure(strCode, AfxUnicodeToUtf8(e.ErrorCode.Value()) + " " +
                            AfxUnicodeToUtf8(e.ErrorMessage.Value()));
}

void RecordOtherFailure(CCommBaseClass& self, long nLine, const std::exception& e) {
    CString strMessage;
    SetCommError(e, strMessage);
    VexoCUARecordAnsiError(self, kFile, nLine, strMessage, nullptr);
    LogFailure(CString(), e.what());
}

// Call it from inside a catch block: no exception is passed in, so the helper can only work on the
// one being handled at that moment.
void RecordUnknownFailure(CCommBaseClass& self, long nLine) {
    CString strMessage;
    SetCommErrorForCurrentException(strMessage);
    VexoCUARecordAnsiError(self, kFile, nLine, strMessage, nullptr);
}

// The authentication information in the client's form, converted once per
// state of its record, code page and thread: every call of a login hands in
// the same text. It carries the session token: wiped when replaced and at
// thread end.
struct CClientLoginText {
    CAfxSharedStamp m_stamp;  // invalid: nothing kept
    std::string m_strCodePage;
    OccomString m_text;
    ~CClientLoginText() { Forget(); }
    void Forget() {
        m_stamp = CAfxSharedStamp();
        if (!m_text.IsNull())  // the kept text itself, not a copy of it
            AfxSecureZeroMemory(const_cast<char16_t*>(m_text.Value().data()),
                                m_text.Value().size() * sizeof(char16_t));
        m_text = OccomString();
    }
};

// FALSE when nobody is logged in (VexoCUAGetAuthenticationInfo's answer).
BOOL GetClientLoginText(OccomString& text) {
    thread_local CClientLoginText t_kept;
    std::string strCopy;
    CAfxSharedStamp stamp;
    const char* lpCodePage = AfxGetAnsiCodePageName();
    if (t_kept.m_strCodePage != lpCodePage) t_kept.Forget();
    const CAfxSharedStamp known = t_kept.m_stamp;
    const int nErr =
        AfxReadSharedText(VEXOCUA_AUTHENTICATIONMAP_NAME, VEXOCUA_AUTHENTICATIONMAP_MUTEX, &strCopy,
                          stamp, known.IsValid() ? &known : nullptr);
    if (nErr == 0 && stamp.IsValid()) {
        if (!known.IsValid() || stamp != known) {
            t_kept.Forget();
            t_kept.m_text = ToClient(strCopy.c_str());
            t_kept.m_strCodePage = lpCodePage;
            t_kept.m_stamp = stamp;
            AfxSecureZeroMemory(strCopy.data(), strCopy.size());
        }
        text = t_kept.m_text;
        return TRUE;
    }
    t_kept.Forget();
    if (nErr == VEXOAFX_ERROR_NOT_FOUND) return FALSE;
    // A record without a control block: read by name, as the public call does.
    CString strAuthenticationInfo;
    if (!VexoCUAGetAuthenticationInfo(strAuthenticationInfo)) return FALSE;
    text = ToClient(strAuthenticationInfo);
    strAuthenticationInfo.Wipe();
    return TRUE;
}

// The frame of an operation that needs a login: call(A) with the
// authentication information A, everything thrown translated.
template <class TCall>
BOOL RunWithLogin(CCommBaseClass& self, long nLine, TCall&& call) noexcept {
    try {
        OccomString authenticationInfo;
        if (!GetClientLoginText(authenticationInfo)) {
            VexoCUARecordOwnError(self, kFile, nLine, VexoCUAOwnErrorNotLogin);
            return FALSE;
        }
        return call(static_cast<const OccomString&>(authenticationInfo));
    } catch (const OccomException& e) {
        RecordClientFailure(self, nLine, e, FALSE);
    } catch (const std::exception& e) {
        RecordOtherFailure(self, nLine, e);
    } catch (...) {
        RecordUnknownFailure(self, nLine);
    }
    return FALSE;
}

// Reads the shared m_ErrorCode, so it has to run directly after RecordClientFailure; another error
// record in between would replace the code it looks at. The match is exact: EVX108 qualifies,
// EVX109 does not.
BOOL IsFallbackCode() {
    const CString strCode = CCommBaseClass::m_ErrorCode;
    return strCode == "EVX124" || strCode == "EVX138" || strCode == "EVX107" || strCode == "EVX108";
}

// Whether the client holds a login cache. A failure to tell counts as no
// cache, and the login's own error record stays the one the caller reads.
BOOL AskForLoginCache(OccapUserAuthentication& client) noexcept {
    // Called while a login failure is being handled, so a second exception is swallowed here and
    // counts as a no.
    try {
        return client.ExistsLoginCacheInfo() ? TRUE : FALSE;
    } catch (...) {
        return FALSE;
    }
}

// Null and the empty string count as no text, a single blank counts as text. The online logins use
// it to decide whether a proxy address was given.
BOOL HasText(const char* lpText) {
    return lpText != nullptr && *lpText != '\0';
}

const char kLoginUserMessage[] = "ログインユーザ情報インスタンスを生成できません。";
const char kAuthenticationMessage[] = "認証情報インスタンスを生成できません。";
const char kKeyMessage[] = "オルメリVantel共通暗号化キーインスタンスを生成できません。";

// Writes the login-user record and the key record, and for online logins the
// authentication settings record, in that order.
BOOL StoreRecords(CCommBaseClass& self, BOOL bCacheLogin, const COccapLoginAnswer& result) {
    CStringArray workgroups;
    workgroups.SetSize(static_cast<INT_PTR>(result.WorkgroupKeyNames.size()));
    for (size_t i = 0; i < result.WorkgroupKeyNames.size(); ++i)
        workgroups[static_cast<INT_PTR>(i)] = FromClient(result.WorkgroupKeyNames[i]);
    CUA_USERAUTORITY_TYPE nAuthority = CUA_USERAUTORITY_GENERAL;
    ConvertUserAuthorityType(result.UserAuthorityType, nAuthority);
    CUA_DATAACCESS_AUTHORITY nDataAccess = CUA_DATAACCESS_LIMITED;
    ConvertDataAccessAuthority(result.DataAccessAuthority, nDataAccess);
    if (!VexoCUAWithComponent<CVexoCUALoginUserMap1>(
            self, CIDCUA_LOGINUSERMAP, kFile, __LINE__, kLoginUserMessage,
            [&](CLPComm<CVexoCUALoginUserMap1>& pLoginUser) {
                return pLoginUser->StoreLoginUserInfo(
                    bCacheLogin, FromClient(result.GroupKeyName), FromClient(result.GroupName),
                    FromClient(result.GroupDisplayName), FromClient(result.UserKeyName),
                    FromClient(result.UserName), FromClient(result.UserDisplayName),
                    FromClient(result.LoginKey), nAuthority, workgroups, result.PasswordValidDays,
                    FromClient(result.EncryptionKey), nDataAccess,
                    FromClient(result.OrmeliEncryptionKey));
            }))
        return FALSE;
    if (!VexoCUAWithComponent<CVexoCUAOrmeliEncryptionKeyMap1>(
            self, CIDCUA_ORMELIENCRYPTIONKEYMAP, kFile, __LINE__, kKeyMessage,
            [&](CLPComm<CVexoCUAOrmeliEncryptionKeyMap1>& pKey) {
                return pKey->SetOrmeliEncryptionKey(FromClient(result.OrmeliEncryptionKey));
            }))
        return FALSE;
    if (bCacheLogin) return TRUE;
    return VexoCUAWithComponent<CVexoCUAAuthenticationMap1>(
        self, CIDCUA_AUTHENTICATIONMAP, kFile, __LINE__, kAuthenticationMessage,
        [&](CLPComm<CVexoCUAAuthenticationMap1>& pAuthentication) {
            return pAuthentication->SetAuthenticationInfo(FromClient(result.AuthenticationInfo));
        });
}

// Removes one record this process holds. FALSE (with the record's message)
// only when the component cannot be created; *pbDeleted tells Delete's result.
template <class TMap>
BOOL DeleteRecord(CCommBaseClass& self, CIDCUAUTHENTICATION id, const char* lpMessage,
                  BOOL bRecordFailure, BOOL* pbDeleted) {
    return VexoCUAWithComponent<TMap>(
        self, id, kFile, __LINE__, bRecordFailure ? lpMessage : nullptr, [&](CLPComm<TMap>& pMap) {
            BOOL bDeleted = pMap->Delete();
            if (pbDeleted) *pbDeleted = bDeleted;
            return TRUE;
        });
}

// Clears the login's key bytes and its text on every way out of the operation.
struct CKeyWiper {
    // Held by reference, so the wiper must be declared after the key and the text it clears.
    // Locals are destroyed in reverse order, which lets the wiper run while both still exist.
    OccapEncryptionKeyBytes& m_key;
    CString& m_strKey;
    ~CKeyWiper() {
        // A secure clear is used because an ordinary memset on memory about to go out of use may
        // be removed by the optimizer.
        AfxSecureZeroMemory(m_key.data(), m_key.size());
        m_strKey.Wipe();
    }
};

// A login whose records could not be written returns FALSE, so nobody will
// ever log its service session out: end it now, on the same client. The
// login's own error record is the one the caller must read, so a failing
// logout is ignored. Cache logins open no service session and have none.
void EndUnheldSession(OccapUserAuthentication& client, const COccapLoginAnswer& result) noexcept {
    // With no authentication information there is no session to name in the logout call.
    if (result.AuthenticationInfo.Value().empty()) return;
    try {
        client.Logout(result.AuthenticationInfo);
    } catch (...) {
    }
}

// The frame of the five logins: no login check; call(client, result) makes the
// client call, then the records are written (the cache logins write no
// authentication settings record). A client failure is translated with the
// proxy flag; where an offer can be made (pbCanTryCacheLogin given), a fallback
// code asks the same client whether its login cache could stand in.
template <class TCall>
BOOL RunLogin(CCommBaseClass& self, long nLine, BOOL bCacheLogin, BOOL existProxy,
              int* pbCanTryCacheLogin, TCall&& call) noexcept {
    // Reset before anything can fail, so a TRUE left from an earlier attempt never reads as an
    // offer of this one.
    if (pbCanTryCacheLogin) *pbCanTryCacheLogin = FALSE;
    try {
        // Declared outside the inner try so that it still exists in the handler below, where the
        // same client is asked for its login cache.
        OccapUserAuthentication client;
        try {
            // A fresh answer for each login; the client call fills it and StoreRecords reads from
            // it.
            COccapLoginAnswer r;
            call(client, r);
            BOOL bStored = FALSE;
            // The service session is already open at this point. If writing the records throws,
            // the session is ended first and the exception then goes on to the handlers, which
            // record it.
            try {
                bStored = StoreRecords(self, bCacheLogin, r);
            } catch (...) {
                EndUnheldSession(client, r);
                throw;
            }
            // The same cleanup for the quiet case, where StoreRecords returned FALSE after a
            // failed write. The result is returned unchanged.
            if (!bStored) EndUnheldSession(client, r);
            return bStored;
        } catch (const OccomException& e) {
            // Has to come before the test below, which reads the code this call leaves behind.
            RecordClientFailure(self, nLine, e, existProxy);
            // Evaluated left to right, so the client is asked only when the caller can take an
            // offer and the code is one of the four. For example, Login fails with EVX124 and a
            // cache exists: the flag becomes TRUE while the login still returns FALSE, and the
            // caller may go on to CacheLogin.
            if (pbCanTryCacheLogin && IsFallbackCode() && AskForLoginCache(client))
                *pbCanTryCacheLogin = TRUE;
            return FALSE;
        }
    } catch (const std::exception& e) {
        // Failures other than the client's own end here without an offer, and the flag keeps the
        // FALSE it was given at the start.
        RecordOtherFailure(self, nLine, e);
    } catch (...) {
        RecordUnknownFailure(self, nLine);
    }
    return FALSE;
}

}  // namespace

CVexoCUAWebServiceCall1::CVexoCUAWebServiceCall1() {
    // Done at construction, so it comes before any operation of this object.
    AfxSetThreadCulture("ja-JP", FALSE);
}

CVexoCUAWebServiceCall1::~CVexoCUAWebServiceCall1() = default;

// ---------------------------------------------------------------------------
// Login and session

BOOL CVexoCUAWebServiceCall1::Login(const char* lpGroupName, const char* lpUserName,
                                    const char* lpPassword, const char* lpProxyAddress,
                                    const char* lpProxyUserName,
                                    const char* lpProxySetUserInfoPassword,
                                    const char* lpProxyDomain, int* bCanTryCacheLogin) {
    // The proxy flag only steers how a client failure is translated; the proxy arguments
    // themselves go to the client whether they hold text or not.
    return RunLogin(*this, __LINE__, FALSE, HasText(lpProxyAddress), bCanTryCacheLogin,
                    [&](OccapUserAuthentication& client, COccapLoginAnswer& r) {
                        // Inputs first, then the outputs in the client's own order. Most outputs
                        // share one text type, so a swapped pair would compile and end up in the
                        // wrong record.
                        client.Login(
                            ToClient(lpGroupName), ToClient(lpUserName), ToClient(lpPassword),
                            ToClient(lpProxyAddress), ToClient(lpProxyUserName),
                            ToClient(lpProxySetUserInfoPassword), ToClient(lpProxyDomain),
                            r.GroupKeyName, r.GroupName, r.GroupDisplayName, r.UserKeyName,
                            r.UserName, r.UserDisplayName, r.UserAuthorityType, r.WorkgroupKeyNames,
                            r.LoginKey, r.PasswordValidDays, r.EncryptionKey, r.DataAccessAuthority,
                            r.OrmeliEncryptionKey, r.AuthenticationInfo);
                    });
}

BOOL CVexoCUAWebServiceCall1::LoginAndChangePassword(
    const char* lpGroupName, const char* lpUserName, const char* lpOldPassword,
    const char* lpNewPassword, const char* lpProxyAddress, const char* lpProxyUserName,
    const char* lpProxyPassword, const char* lpProxyDomain) {
    // No cache-login offer for a password change.
    return RunLogin(*this, __LINE__, FALSE, HasText(lpProxyAddress), nullptr,
                    [&](OccapUserAuthentication& client, COccapLoginAnswer& r) {
                        // One client call does both the login and the password change, and its
                        // answer has the same shape as that of Login, so the records are written
                        // in the same way.
                        client.LoginAndChangePassword(
                            ToClient(lpGroupName), ToClient(lpUserName), ToClient(lpOldPassword),
                            ToClient(lpNewPassword), ToClient(lpProxyAddress),
                            ToClient(lpProxyUserName), ToClient(lpProxyPassword),
                            ToClient(lpProxyDomain), r.GroupKeyName, r.GroupName,
                            r.GroupDisplayName, r.UserKeyName, r.UserName, r.UserDisplayName,
                            r.UserAuthorityType, r.WorkgroupKeyNames, r.LoginKey,
                            r.PasswordValidDays, r.EncryptionKey, r.DataAccessAuthority,
                            r.OrmeliEncryptionKey, r.AuthenticationInfo);
                    });
}

BOOL CVexoCUAWebServiceCall1::LoginBySSO(const char* lpGroupName, const char* lpSamlResponse,
                                         const char* lpProxyAddress, const char* lpProxyUserName,
                                         const char* lpProxySetUserInfoPassword,
                                         const char* lpProxyDomain, CString* sIdpNameID,
                                         int* bCanTryCacheLogin) {
    return RunLogin(*this, __LINE__, FALSE, HasText(lpProxyAddress), bCanTryCacheLogin,
                    [&](OccapUserAuthentication& client, COccapLoginAnswer& r) {
                        // Differs from Login in sending a SAML response in place of user name and
                        // password, and in receiving IdpNameId just before the authentication
                        // information.
                        client.LoginBySSO(
                            ToClient(lpGroupName), ToClient(lpSamlResponse),
                            ToClient(lpProxyAddress), ToClient(lpProxyUserName),
                            ToClient(lpProxySetUserInfoPassword), ToClient(lpProxyDomain),
                            r.GroupKeyName, r.GroupName, r.GroupDisplayName, r.UserKeyName,
                            r.UserName, r.UserDisplayName, r.UserAuthorityType, r.WorkgroupKeyNames,
                            r.LoginKey, r.PasswordValidDays, r.EncryptionKey, r.DataAccessAuthority,
                            r.OrmeliEncryptionKey, r.IdpNameId, r.AuthenticationInfo);
                        // Handed out before any record is written, so it stays set when writing
                        // fails.
                        if (sIdpNameID) *sIdpNameID = FromClient(r.IdpNameId);
                    });
}

BOOL CVexoCUAWebServiceCall1::CacheLogin(const char* lpGroupName, const char* lpUserName,
                                         const char* lpPassword) {
    // TRUE marks a cache login, so no authentication record is written. There is no proxy to
    // report and no further fallback to offer, hence FALSE and null.
    return RunLogin(*this, __LINE__, TRUE, FALSE, nullptr,
                    [&](OccapUserAuthentication& client, COccapLoginAnswer& r) {
                        // Fills the same answer as Login except for the authentication
                        // information, which stays empty. That emptiness is also what keeps
                        // EndUnheldSession from calling the service.
                        client.GetLoginCacheInfo(
                            ToClient(lpGroupName), ToClient(lpUserName), ToClient(lpPassword),
                            r.GroupKeyName, r.GroupName, r.GroupDisplayName, r.UserKeyName,
                            r.UserName, r.UserDisplayName, r.UserAuthorityType, r.WorkgroupKeyNames,
                            r.LoginKey, r.PasswordValidDays, r.EncryptionKey, r.DataAccessAuthority,
                            r.OrmeliEncryptionKey);
                    });
}

BOOL CVexoCUAWebServiceCall1::CacheLoginBySSO(const char* lpGroupName, const char* lpIdpCertificate,
                                              const char* lpSamlResponse) {
    // Same settings as CacheLogin. The certificate is passed in by the caller and goes to the
    // client together with the response.
    return RunLogin(
        *this, __LINE__, TRUE, FALSE, nullptr,
        [&](OccapUserAuthentication& client, COccapLoginAnswer& r) {
            client.GetLoginCacheInfoBySSO(
                ToClient(lpGroupName), ToClient(lpIdpCertificate), ToClient(lpSamlResponse),
                r.GroupKeyName, r.GroupName, r.GroupDisplayName, r.UserKeyName, r.UserName,
                r.UserDisplayName, r.UserAuthorityType, r.WorkgroupKeyNames, r.LoginKey,
                r.PasswordValidDays, r.EncryptionKey, r.DataAccessAuthority, r.OrmeliEncryptionKey);
        });
}

BOOL CVexoCUAWebServiceCall1::CheckLogin(CUA_TIMEOUT_TYPE* Type, long* nTimeoutMinutes) {
    // Catches the client's exception itself, inside the frame, because it has to look at the error
    // code before returning. Other exceptions still reach the handlers of RunWithLogin.
    BOOL bResult = RunWithLogin(*this, __LINE__, [&](const OccomString& A) {
        OccapUserAuthentication client;
        TimeoutType type = TimeoutType0;
        int nMinutes = 0;
        try {
            client.CheckLogin(type, nMinutes, A);
        } catch (const OccomException& e) {
            // Recorded before the code is read, since m_ErrorCode is set by this call.
            RecordClientFailure(*this, __LINE__, e, FALSE);
            // Outside service hours or in maintenance the session is over here too.
            const CString strCode = CCommBaseClass::m_ErrorCode;
            if (strCode == "EVX107" || strCode == "EVX108") {
                BOOL bDeleted = FALSE;
                // Deletes in the order authentication, key, login user and stops at the first
                // record that cannot be removed; the later ones then stay. Both results are
                // tested, since DeleteRecord also returns TRUE when the deletion itself failed.
                if (!DeleteRecord<CVexoCUAAuthenticationMap1>(
                        *this, CIDCUA_AUTHENTICATIONMAP, kAuthenticationMessage, TRUE, &bDeleted) ||
                    !bDeleted)
                    return FALSE;
                if (!DeleteRecord<CVexoCUAOrmeliEncryptionKeyMap1>(
                        *this, CIDCUA_ORMELIENCRYPTIONKEYMAP, kKeyMessage, TRUE, &bDeleted) ||
                    !bDeleted)
                    return FALSE;
                // The last deletion, so its result is not tested: the operation returns FALSE
                // either way.
                DeleteRecord<CVexoCUALoginUserMap1>(*this, CIDCUA_LOGINUSERMAP, kLoginUserMessage,
                                                    TRUE, &bDeleted);
            }
            return FALSE;
        }
        // Both outputs are optional and are written only after a successful check; on failure the
        // caller's values stay as they were.
        if (nTimeoutMinutes) *nTimeoutMinutes = nMinutes;
        // Only the two listed values are cast across. With another value *Type keeps what the
        // caller had, although the minutes have been written and the result is TRUE.
        if (Type && (type == TimeoutType0 || type == TimeoutType1))
            *Type = static_cast<CUA_TIMEOUT_TYPE>(static_cast<int>(type));
        return TRUE;
    });
    return bResult;
}

// Does not use RunWithLogin, because that frame would return at once without a login or after a
// client failure, and the local records must be given up in those cases too.
BOOL CVexoCUAWebServiceCall1::Logout() {
    BOOL bResult = FALSE;
    try {
        CString strAuthenticationInfo;
        // Without authentication information no service call is made and no error is recorded
        // here. bResult stays FALSE, and the deletions below still run.
        if (VexoCUAGetAuthenticationInfo(strAuthenticationInfo)) {
            OccapUserAuthentication client;
            client.Logout(ToClient(strAuthenticationInfo));
            bResult = TRUE;
        }
    } catch (const OccomException& e) {
        RecordClientFailure(*this, __LINE__, e, FALSE);
    } catch (const std::exception& e) {
        RecordOtherFailure(*this, __LINE__, e);
    } catch (...) {
        RecordUnknownFailure(*this, __LINE__);
    }
    // Whatever the service said, this process gives up the records it holds.
    try {
        // bResult chooses between two ways through the deletions. After a successful service
        // logout, a component that cannot be created is recorded and ends the operation. After a
        // failed one, all three deletions are tried silently so that the service's error stays
        // readable.
        BOOL bCreated = TRUE;
        // The bitwise AND works because DeleteRecord returns exactly TRUE or FALSE. If the service
        // failed and this component cannot be created, 1 & 0 gives 0, but bResult is FALSE, so the
        // next deletion is still tried.
        bCreated &= DeleteRecord<CVexoCUAAuthenticationMap1>(
            *this, CIDCUA_AUTHENTICATIONMAP, kAuthenticationMessage, bResult, nullptr);
        if (!bCreated && bResult) return FALSE;
        bCreated &= DeleteRecord<CVexoCUAOrmeliEncryptionKeyMap1>(
            *this, CIDCUA_ORMELIENCRYPTIONKEYMAP, kKeyMessage, bResult, nullptr);
        if (!bCreated && bResult) return FALSE;
        bCreated &= DeleteRecord<CVexoCUALoginUserMap1>(*this, CIDCUA_LOGINUSERMAP,
                                                        kLoginUserMessage, bResult, nullptr);
        if (!bCreated && bResult) return FALSE;
        // TRUE needs the service logout and three created components. Whether each Delete
        // succeeded is not asked, as null is passed for that result.
        return bResult && bCreated;
    } catch (...) {
        // Nothing is recorded for an exception during the deletions.
        return FALSE;
    }
}

namespace {

// Hands call(pLoginUser, strValue) the value pGet of the login-user record;
// a record that cannot be read or lacks the value records its message.
template <class TCall>
BOOL WithLoginRecordValue(CCommBaseClass& self,
                          BOOL (CVexoCUALoginUserMap1::*pGet)(CLPComm<CCommTDCDocument1>&,
                                                              CString&),
                          const char* lpMissing, TCall&& call) {
    return VexoCUAWithComponent<CVexoCUALoginUserMap1>(
        self, CIDCUA_LOGINUSERMAP, kFile, __LINE__, kLoginUserMessage,
        [&](CLPComm<CVexoCUALoginUserMap1>& pLoginUser) -> BOOL {
            CLPComm<CCommTDCDocument1> pDocument;
            if (!pLoginUser->LoadDocument(pDocument)) {
                VexoCUARecordError(self, kFile, __LINE__,
                                   "共有メモリからログイン情報を取得できませんでした。", nullptr);
                return FALSE;
            }
            CString strValue;
            if (!(pLoginUser.Get()->*pGet)(pDocument, strValue)) {
                VexoCUARecordError(self, kFile, __LINE__, lpMissing, nullptr);
                return FALSE;
            }
            return call(pLoginUser, strValue);
        });
}

}  // namespace

BOOL CVexoCUAWebServiceCall1::LogoutByForce(const char* lpUserName) {
    return RunWithLogin(*this, __LINE__, [&](const OccomString& A) {
        OccapUserAuthentication client;
        client.LogoutByForce(ToClient(lpUserName), A);
        return WithLoginRecordValue(
            *this, &CVexoCUALoginUserMap1::GetUserName,
            "共有メモリからユーザ名が取得できませんでした。",
            [&](CLPComm<CVexoCUALoginUserMap1>& pLoginUser, CString& strStoredUserName) {
                // Only the session's own user loses the records; the names compare exactly.
                if (strStoredUserName == CString(lpUserName)) {
                    if (!DeleteRecord<CVexoCUAOrmeliEncryptionKeyMap1>(
                            *this, CIDCUA_ORMELIENCRYPTIONKEYMAP, kKeyMessage, TRUE, nullptr))
                        return FALSE;
                    pLoginUser->Delete();
                    if (!DeleteRecord<CVexoCUAAuthenticationMap1>(
                            *this, CIDCUA_AUTHENTICATIONMAP, kAuthenticationMessage, TRUE, nullptr))
                        return FALSE;
                }
                return TRUE;
            });
    });
}

// ---------------------------------------------------------------------------
// List converters shared by the user, workgroup and grant operations. Each
// replaces the caller's array by one freshly defaulted record per entry.

namespace {

// Replaces rcRecords by one freshly defaulted record per entry of a result
// list, each converted in its place by convert(list, index, record): the
// array is sized once and no record is copied.
template <class TList, class TRecord, class TConvert>
void FillListed(const TList& list, CArray<TRecord, TRecord&>& rcRecords, TConvert convert) {
    rcRecords.RemoveAll();  // the kept elements go back to their defaults
    rcRecords.SetSize(list.GetCount());
    for (int i = 0; i < list.GetCount(); ++i) convert(list, i, rcRecords[i]);
}

}  // namespace

// Declared outside the unnamed namespace, unlike FillListed, so other source files can link to it.
// The overload is chosen by the type of the client list.
void SetCUAUserList(const OccapUAUserList& list, CArray<CVexoCUAUser, CVexoCUAUser&>& rcUsers) {
    FillListed(list, rcUsers, [](const OccapUAUserList& l, int i, CVexoCUAUser& user) {
        ConvertUserListEntry(l, i, user);
    });
}

// The record type is deduced from the caller's array, so FillListed builds records with a login
// state here and the matching converter overload is picked.
void SetCUAUserList(const OccapUAUserListWithLoginState& list,
                    CArray<CVexoCUAUserWithLoginState, CVexoCUAUserWithLoginState&>& rcUsers) {
    FillListed(list, rcUsers,
               [](const OccapUAUserListWithLoginState& l, int i, CVexoCUAUserWithLoginState& user) {
                   ConvertUserListEntry(l, i, user);
               });
}

void SetCUAUserList(const OccapUAUserListWithUserGrantServiceAuthority& list,
                    CArray<CVexoCUAUserWithUserGrantServiceAuthority,
                           CVexoCUAUserWithUserGrantServiceAuthority&>& rcUsers) {
    FillListed(
        list, rcUsers,
        [](const OccapUAUserListWithUserGrantServiceAuthority& l, int i,
           CVexoCUAUserWithUserGrantServiceAuthority& user) { ConvertUserListEntry(l, i, user); });
}

void SetCUAUserList(const OccapUMKeldaUserList& list,
                    CArray<CVexoCUAUser, CVexoCUAUser&>& rcUsers) {
    rcUsers.RemoveAll();
    rcUsers.SetSize(static_cast<INT_PTR>(list.size()));
    for (size_t i = 0; i < list.size(); ++i) ConvertUser(list[i], rcUsers[static_cast<INT_PTR>(i)]);
}

void SetCUAWorkgroupList(const OccapUAWorkgroupList& list,
                         CArray<CVexoCUAWorkgroup, CVexoCUAWorkgroup&>& rcWorkgroups) {
    FillListed(list, rcWorkgroups,
               [](const OccapUAWorkgroupList& l, int i, CVexoCUAWorkgroup& workgroup) {
                   ConvertWorkgroupListEntry(l, i, workgroup);
               });
}

// ---------------------------------------------------------------------------
// Users

BOOL CVexoCUAWebServiceCall1::GetUserList(
    CArray<CVexoCUAUserWithLoginState, CVexoCUAUserWithLoginState&>& UserList) {
    return RunWithLogin(*this, __LINE__, [&](const OccomString& A) {
        return WithLoginRecordValue(
            *this, &CVexoCUALoginUserMap1::GetEncryptionKey,
            "共有メモリから特殊暗号化キーが取得できませんでした。",
            [&](CLPComm<CVexoCUALoginUserMap1>&, CString& strKey) {
                // Sixteen zero bytes unless the stored key is Base64 of exactly 16 bytes.
                OccapEncryptionKeyBytes key{};
                CKeyWiper wiper{key, strKey};  // also when the client call throws
                if (!strKey.IsEmpty() && CommBpBase64Decode(strKey, nullptr, 0) == 16)
                    CommBpBase64Decode(strKey, key.data(), static_cast<int>(key.size()));
                OccapUserAuthentication client;
                std::optional<OccapUAUserListWithLoginState> list;
                client.GetUserListWithLoginState(list, A, key);
                SetCUAUserList(Required(list), UserList);
                return TRUE;
            });
    });
}

// The plain list needs no key, so no login-user record is opened; the authentication information
// is enough.
BOOL CVexoCUAWebServiceCall1::GetUserList(CArray<CVexoCUAUser, CVexoCUAUser&>& UserList) {
    return RunWithLogin(*this, __LINE__, [&](const OccomString& A) {
        OccapUserAuthentication client;
        std::optional<OccapUAUserList> list;
        client.GetUserList(list, A);
        SetCUAUserList(Required(list), UserList);
        return TRUE;
    });
}

BOOL CVexoCUAWebServiceCall1::SetUserInfo(
    BOOL bLoginUser, const char* lpOldUserName, const char* lpNewUserName,
    BOOL bUserKeyNameUpdateFlag, const char* lpNewUserDisplayName,
    const char* lpNewUserDisplayNameF, const char* lpNewEMail, const char* lpOldPassword,
    const char* lpNewPassword, CUA_USERAUTORITY_TYPE nNewUserAuthorityType,
    CUA_DATAACCESS_AUTHORITY nNewDataAccessAuthority, BOOL bNewNewDeviceNotificationFlag,
    BOOL bNewPasswordChangeRequestFlag, BOOL bNewAccountLockFlag, const char* lpNewIdpNameID,
    BOOL bNewAllowVantelAccountLoginFlag) {
    return RunWithLogin(*this, __LINE__, [&](const OccomString& A) {
        // The enumerations are converted before the client is created. If a conversion throws,
        // nothing has been sent.
        OwccUsrUserAuthorityType nAuthority;
        ConvertUserAuthorityType(nNewUserAuthorityType, nAuthority);
        OwccUsrDataAccessAuthorityType nDataAccess;
        ConvertDataAccessAuthority(nNewDataAccessAuthority, nDataAccess);
        OccapUserAuthentication client;
        // Each BOOL is compared with 0, so any non-zero value counts as true. The last flag goes
        // in a wrapper that can also express absence; a value is set here in either case, so the
        // service receives true or false.
        client.SetUserInfo(
            bLoginUser != 0, ToClient(lpOldUserName), ToClient(lpNewUserName),
            bUserKeyNameUpdateFlag != 0, ToClient(lpNewUserDisplayName),
            ToClient(lpNewUserDisplayNameF), ToClient(lpNewEMail), ToClient(lpOldPassword),
            ToClient(lpNewPassword), nAuthority, nDataAccess, bNewNewDeviceNotificationFlag != 0,
            bNewPasswordChangeRequestFlag != 0, bNewAccountLockFlag != 0, ToClient(lpNewIdpNameID),
            OccomOptionalBool(bNewAllowVantelAccountLoginFlag != 0), A);
        return TRUE;
    });
}

BOOL CVexoCUAWebServiceCall1::SetUserInfoBySSO(
    BOOL bLoginUser, const char* lpOldUserName, const char* lpNewUserName,
    BOOL bUserKeyNameUpdateFlag, const char* lpNewUserDisplayName,
    const char* lpNewUserDisplayNameF, const char* lpNewEMail, const char* lpOldPassword,
    const char* lpNewPassword, CUA_USERAUTORITY_TYPE nNewUserAuthorityType,
    CUA_DATAACCESS_AUTHORITY nNewDataAccessAuthority, BOOL bNewNewDeviceNotificationFlag,
    BOOL bNewPasswordChangeRequestFlag, BOOL bNewAccountLockFlag, const char* lpOldIdpNameID,
    const char* lpNewIdpNameID, BOOL bNewAllowVantelAccountLoginFlag) {
    return RunWithLogin(*this, __LINE__, [&](const OccomString& A) {
        OwccUsrUserAuthorityType nAuthority;
        ConvertUserAuthorityType(nNewUserAuthorityType, nAuthority);
        OwccUsrDataAccessAuthorityType nDataAccess;
        ConvertDataAccessAuthority(nNewDataAccessAuthority, nDataAccess);
        OccapUserAuthentication client;
        // The same call as in SetUserInfo with one more text, the old IdP name ID, placed directly
        // before the new one. Both are plain texts, so swapping them would still compile.
        client.SetUserInfoBySSO(
            bLoginUser != 0, ToClient(lpOldUserName), ToClient(lpNewUserName),
            bUserKeyNameUpdateFlag != 0, ToClient(lpNewUserDisplayName),
            ToClient(lpNewUserDisplayNameF), ToClient(lpNewEMail), ToClient(lpOldPassword),
            ToClient(lpNewPassword), nAuthority, nDataAccess, bNewNewDeviceNotificationFlag != 0,
            bNewPasswordChangeRequestFlag != 0, bNewAccountLockFlag != 0, ToClient(lpOldIdpNameID),
            ToClient(lpNewIdpNameID), OccomOptionalBool(bNewAllowVantelAccountLoginFlag != 0), A);
        return TRUE;
    });
}

// Sends only the password pair for the named user; the frame supplies the login check and the
// error records.
BOOL CVexoCUAWebServiceCall1::SetPassword(BOOL bLoginUser, const char* lpUserName,
                                          const char* lpOldPassword, const char* lpNewPassword) {
    return RunWithLogin(*this, __LINE__, [&](const OccomString& A) {
        OccapUserAuthentication client;
        client.SetPassword(bLoginUser != 0, ToClient(lpUserName), ToClient(lpOldPassword),
                           ToClient(lpNewPassword), A);
        return TRUE;
    });
}

// Takes an old and a new name and passes them in that order. OccapUserAuthentication does the work
// here, while InitializeUserInfoWithDetail goes through OccapUserManage.
BOOL CVexoCUAWebServiceCall1::InitializeUserInfo(const char* lpOldUserName,
                                                 const char* lpNewUserName) {
    return RunWithLogin(*this, __LINE__, [&](const OccomString& A) {
        OccapUserAuthentication client;
        client.InitializeUserInfo(ToClient(lpOldUserName), ToClient(lpNewUserName), A);
        return TRUE;
    });
}

// ---------------------------------------------------------------------------
// Workgroups

BOOL CVexoCUAWebServiceCall1::GetWorkgroupList(
    CArray<CVexoCUAWorkgroup, CVexoCUAWorkgroup&>& WorkgroupList) {
    return RunWithLogin(*this, __LINE__, [&](const OccomString& A) {
        OccapUserAuthentication client;
        std::optional<OccapUAWorkgroupList> list;
        client.GetWorkgroupList(list, A);
        // An answer without a list becomes an error here, before the caller's array is changed; a
        // list with no workgroups empties the array and succeeds.
        SetCUAWorkgroupList(Required(list), WorkgroupList);
        return TRUE;
    });
}

BOOL CVexoCUAWebServiceCall1::GetWorkgroupListByUser(
    const char* lpUserName, CArray<CVexoCUAWorkgroup, CVexoCUAWorkgroup&>& WorkgroupList) {
    return RunWithLogin(*this, __LINE__, [&](const OccomString& A) {
        OccapUserAuthentication client;
        std::optional<OccapUAWorkgroupList> list;
        // The client takes the user name ahead of the output list and the authentication
        // information last.
        client.GetWorkgroupListByUser(ToClient(lpUserName), list, A);
        SetCUAWorkgroupList(Required(list), WorkgroupList);
        return TRUE;
    });
}

BOOL CVexoCUAWebServiceCall1::GetUserListByWorkgroup(
    const char* lpWorkgroupName, CArray<CVexoCUAUser, CVexoCUAUser&>& UserList) {
    return RunWithLogin(*this, __LINE__, [&](const OccomString& A) {
        OccapUserAuthentication client;
        std::optional<OccapUAUserList> list;
        // Returns plain user records without a login state, so it shares the converter with the
        // second GetUserList.
        client.GetUserListByWorkgroupName(ToClient(lpWorkgroupName), list, A);
        SetCUAUserList(Required(list), UserList);
        return TRUE;
    });
}

// Workgroup operations that change something have no output: TRUE means that the client call
// returned without throwing.
BOOL CVexoCUAWebServiceCall1::AddWorkgroup(const char* lpWorkgroupName,
                                           const char* lpWorkgroupDisplayName) {
    return RunWithLogin(*this, __LINE__, [&](const OccomString& A) {
        OccapUserAuthentication client;
        client.AddWorkgroup(ToClient(lpWorkgroupName), ToClient(lpWorkgroupDisplayName), A);
        return TRUE;
    });
}

// Takes no name and no filter, so a call reaches the whole set of workgroups at once. The only
// check made here is that a login exists.
BOOL CVexoCUAWebServiceCall1::DeleteWorkgroupAll() {
    return RunWithLogin(*this, __LINE__, [&](const OccomString& A) {
        OccapUserAuthentication client;
        client.DeleteWorkgroupAll(A);
        return TRUE;
    });
}

BOOL CVexoCUAWebServiceCall1::DeleteWorkgroup(const char* lpWorkgroupName) {
    return RunWithLogin(*this, __LINE__, [&](const OccomString& A) {
        OccapUserAuthentication client;
        client.DeleteWorkgroup(ToClient(lpWorkgroupName), A);
        return TRUE;
    });
}

BOOL CVexoCUAWebServiceCall1::AddWorkgroupUser(const char* lpWorkgroupName,
                                               const char* lpUserName) {
    return RunWithLogin(*this, __LINE__, [&](const OccomString& A) {
        OccapUserAuthentication client;
        // Workgroup first, user second, as in DeleteWorkgroupUser; both are texts, so the order is
        // not checked by the compiler.
        client.AddWorkgroupUser(ToClient(lpWorkgroupName), ToClient(lpUserName), A);
        return TRUE;
    });
}

BOOL CVexoCUAWebServiceCall1::DeleteWorkgroupUser(const char* lpWorkgroupName,
                                                  const char* lpUserName) {
    return RunWithLogin(*this, __LINE__, [&](const OccomString& A) {
        OccapUserAuthentication client;
        client.DeleteWorkgroupUser(ToClient(lpWorkgroupName), ToClient(lpUserName), A);
        return TRUE;
    });
}

BOOL CVexoCUAWebServiceCall1::DeleteWorkgroupUserFromAllWorkgroup(const char* lpUserName) {
    return RunWithLogin(*this, __LINE__, [&](const OccomString& A) {
        OccapUserAuthentication client;
        // One service call for all of the user's workgroups, which saves the caller from listing
        // them and deleting one by one.
        client.DeleteWorkgroupUserFromAllWorkgroup(ToClient(lpUserName), A);
        return TRUE;
    });
}

BOOL CVexoCUAWebServiceCall1::SetWorkgroupInfo(const char* lpWorkgroupName,
                                               const char* lpNewWorkgroupDisplayName) {
    return RunWithLogin(*this, __LINE__, [&](const OccomString& A) {
        OccapUserAuthentication client;
        // The name selects the workgroup and only the display name is given a new value.
        client.SetWorkgroupInfo(ToClient(lpWorkgroupName), ToClient(lpNewWorkgroupDisplayName), A);
        return TRUE;
    });
}

// ---------------------------------------------------------------------------
// Group settings, grants, data access, login history

BOOL CVexoCUAWebServiceCall1::GetPasswordPolicy(int& PasswordHistoryCount, int& PasswordExpiryMonth,
                                                int& AccountLockInputErrorCount,
                                                int& NewDeviceNotification,
                                                CString& NewDeviceNotificationEmail1,
                                                CString& NewDeviceNotificationEmail2) {
    return RunWithLogin(*this, __LINE__, [&](const OccomString& A) {
        OccapUserAuthentication client;
        bool bNotification = false;
        OccomString email1, email2;
        // The three counts are written straight into the caller's variables by the client. The
        // notification flag and the two addresses go through locals and reach the caller only
        // after the call has succeeded.
        client.GetPasswordPolicy(PasswordHistoryCount, PasswordExpiryMonth,
                                 AccountLockInputErrorCount, bNotification, email1, email2, A);
        // The caller's parameter is an int, so the flag is handed out as exactly 1 or 0.
        NewDeviceNotification = bNotification ? 1 : 0;
        NewDeviceNotificationEmail1 = FromClient(email1);
        NewDeviceNotificationEmail2 = FromClient(email2);
        return TRUE;
    });
}

BOOL CVexoCUAWebServiceCall1::SetPasswordPolicy(int PasswordHistoryCount, int PasswordExpiryMonth,
                                                int AccountLockInputErrorCount,
                                                int NewDeviceNotification,
                                                const char* NewDeviceNotificationEmail1,
                                                const char* NewDeviceNotificationEmail2) {
    return RunWithLogin(*this, __LINE__, [&](const OccomString& A) {
        OccapUserAuthentication client;
        // A null address travels as absent, an empty one as empty.
        client.SetPasswordPolicy(PasswordHistoryCount, PasswordExpiryMonth,
                                 AccountLockInputErrorCount, NewDeviceNotification != 0,
                                 VexoCUAToClientTextOrNull(NewDeviceNotificationEmail1),
                                 VexoCUAToClientTextOrNull(NewDeviceNotificationEmail2), A);
        return TRUE;
    });
}

BOOL CVexoCUAWebServiceCall1::GetSSOSettingsByGroupName(
    const char* lpGroupName, CVexoCUAIdpData& IdpData, const char* lpProxyAddress,
    const char* lpProxyUserName, const char* lpProxyPassword, const char* lpProxyDomain) {
    // The login screen asks this before anyone is logged in: no login check.
    try {
        // The same three handlers as in RunWithLogin, repeated because that frame would refuse a
        // caller who has no login yet.
        OccapUserAuthentication client;
        bool bUseSSO = false;
        OccomString issuer, url, certKey;
        // The client answers with a bool here, so there are two kinds of failure: false is
        // recorded as the module's own unauthorized-service error, and an exception is translated
        // by the handlers. IdpData is unchanged in both.
        if (!client.GetSSOSettingsByGroupName(ToClient(lpGroupName), ToClient(lpProxyAddress),
                                              ToClient(lpProxyUserName), ToClient(lpProxyPassword),
                                              ToClient(lpProxyDomain), bUseSSO, issuer, url,
                                              certKey)) {
            VexoCUARecordOwnError(*this, kFile, __LINE__, VexoCUAOwnErrorUnauthorizedService);
            return FALSE;
        }
        // Filled after the call has returned true, so the settings come from one complete answer.
        IdpData.UseSSO = bUseSSO ? 1 : 0;
        IdpData.Issuer = FromClient(issuer);
        IdpData.Url = FromClient(url);
        IdpData.CertKey = FromClient(certKey);
        return TRUE;
    } catch (const OccomException& e) {
        RecordClientFailure(*this, __LINE__, e, FALSE);
    } catch (const std::exception& e) {
        RecordOtherFailure(*this, __LINE__, e);
    } catch (...) {
        RecordUnknownFailure(*this, __LINE__);
    }
    return FALSE;
}

BOOL CVexoCUAWebServiceCall1::GetSSOSettings(CVexoCUAIdpData& IdpData) {
    return RunWithLogin(*this, __LINE__, [&](const OccomString& A) {
        OccapUserAuthentication client;
        bool bUseSSO = false;
        OccomString issuer, url, certKey;
        // For a logged-in caller no group name is passed; the authentication information is the
        // only input. Results go into locals first, so a client failure leaves IdpData alone.
        client.GetSSOSettings(bUseSSO, issuer, url, certKey, A);
        IdpData.UseSSO = bUseSSO ? 1 : 0;
        IdpData.Issuer = FromClient(issuer);
        IdpData.Url = FromClient(url);
        IdpData.CertKey = FromClient(certKey);
        return TRUE;
    });
}

BOOL CVexoCUAWebServiceCall1::SetSSOSettings(const CVexoCUAIdpData& IdpData) {
    return RunWithLogin(*this, __LINE__, [&](const OccomString& A) {
        OccapUserAuthentication client;
        // UseSSO is a number in the record and a bool for the client: 0 means off and any other
        // value on, the reverse of the 1 or 0 written by the two getters.
        client.SetSSOSettings(IdpData.UseSSO != 0, ToClient(IdpData.Issuer), ToClient(IdpData.Url),
                              ToClient(IdpData.CertKey), A);
        return TRUE;
    });
}

namespace {

void SetGrantServiceList(const OccapUAUserGrantServiceList& list,
                         CArray<CVexoCUAUserGrantService, CVexoCUAUserGrantService&>& rcServices) {
    // Each grant is built as a fresh record and stored by operator=, which copies its three lists
    // as well, so the array does not depend on the temporary.
    FillListed(list, rcServices,
               [](const OccapUAUserGrantServiceList& l, int i, CVexoCUAUserGrantService& service) {
                   ConvertUserGrantServiceListEntry(l, i, service);
               });
}

}  // namespace

BOOL CVexoCUAWebServiceCall1::GetUserGrantAppServiceList(
    CArray<CVexoCUAUserGrantService, CVexoCUAUserGrantService&>& rcServiceList) {
    return RunWithLogin(*this, __LINE__, [&](const OccomString& A) {
        OccapUserAuthentication client;
        std::optional<OccapUAUserGrantServiceList> list;
        // App and tool services differ only in the client method called; conversion and failure
        // handling are the same in both.
        client.GetUserGrantAppServiceList(list, A);
        SetGrantServiceList(Required(list), rcServiceList);
        return TRUE;
    });
}

BOOL CVexoCUAWebServiceCall1::GetUserGrantToolServiceList(
    CArray<CVexoCUAUserGrantService, CVexoCUAUserGrantService&>& rcServiceList) {
    return RunWithLogin(*this, __LINE__, [&](const OccomString& A) {
        OccapUserAuthentication client;
        std::optional<OccapUAUserGrantServiceList> list;
        // A missing list is an error here as in the app variant, and the caller's array is then
        // left as it was.
        client.GetUserGrantToolServiceList(list, A);
        SetGrantServiceList(Required(list), rcServiceList);
        return TRUE;
    });
}

BOOL CVexoCUAWebServiceCall1::GetUserGrantService(
    const char* lpServiceKeyName, CUA_UGS_AUTHORITY_TYPE& rnUgsAuthorityType,
    CArray<CUA_USERAUTORITY_TYPE, CUA_USERAUTORITY_TYPE>& rcUserAuthorityTypeList,
    CStringArray& rcWorkgroupKeyNameList, CStringArray& rcUserKeyNameList,
    CArray<CVexoCUAUserWithUserGrantServiceAuthority, CVexoCUAUserWithUserGrantServiceAuthority&>&
        UserList) {
    return RunWithLogin(*this, __LINE__, [&](const OccomString& A) {
        OccapUserAuthentication client;
        OccapUAUserGrantServiceAuthoritySetting nSetting = OccapUAUserGrantServiceAuthoritySetting3;
        OwccUsrUserAuthorityTypeList authorities;
        OccomStringList workgroups, users;
        std::optional<OccapUAUserListWithUserGrantServiceAuthority> userList;
        client.GetUserGrantService(ToClient(lpServiceKeyName), nSetting, authorities, workgroups,
                                   users, userList, A);
        // Checked before any output parameter is written. If the client leaves the user list out,
        // the exception is thrown here and none of the caller's values have changed.
        const OccapUAUserListWithUserGrantServiceAuthority& grantedUsers = Required(userList);
        ConvertUserGrantServiceAuthorityType(nSetting, rnUgsAuthorityType);
        // Sized before the loop because the converter writes into existing slots. Entries the
        // caller had beyond the new count are dropped.
        rcUserAuthorityTypeList.SetSize(static_cast<INT_PTR>(authorities.size()));
        for (size_t i = 0; i < authorities.size(); ++i)
            ConvertUserAuthorityType(authorities[i],
                                     rcUserAuthorityTypeList[static_cast<INT_PTR>(i)]);
        FromClientList(workgroups, rcWorkgroupKeyNameList);
        FromClientList(users, rcUserKeyNameList);
        // The key-name lists above and this list are separate results: those hold bare key names,
        // while these are full user records with the grant flag.
        SetCUAUserList(grantedUsers, UserList);
        return TRUE;
    });
}

BOOL CVexoCUAWebServiceCall1::SetUserGrantService(
    const char* lpServiceKeyName, CUA_UGS_AUTHORITY_TYPE nUgsAuthorityType,
    const CArray<CUA_USERAUTORITY_TYPE, CUA_USERAUTORITY_TYPE>& vcAddUserAuthorityTypeList,
    const CArray<CUA_USERAUTORITY_TYPE, CUA_USERAUTORITY_TYPE>& vcDelUserAuthorityTypeList,
    const CStringArray& vcAddWorkgroupKeyNameList, const CStringArray& vcDelWorkgroupKeyNameList,
    const CStringArray& vcAddUserKeyNameList, const CStringArray& vcDelUserKeyNameList) {
    return RunWithLogin(*this, __LINE__, [&](const OccomString& A) {
        // Set by the conversion on the next line before it is used.
        OccapUAUserGrantServiceAuthoritySetting nSetting;
        ConvertUserGrantServiceAuthorityType(nUgsAuthorityType, nSetting);
        OccapUserAuthentication client;
        // Additions and removals travel as separate lists in one call, add before delete for each
        // of the three kinds. An entry present in both is not noticed here; both lists are sent as
        // given.
        client.SetUserGrantService(
            ToClient(lpServiceKeyName), nSetting, ToClientAuthorityList(vcAddUserAuthorityTypeList),
            ToClientAuthorityList(vcDelUserAuthorityTypeList),
            ToClientList(vcAddWorkgroupKeyNameList), ToClientList(vcDelWorkgroupKeyNameList),
            ToClientList(vcAddUserKeyNameList), ToClientList(vcDelUserKeyNameList), A);
        return TRUE;
    });
}

BOOL CVexoCUAWebServiceCall1::GetDataAccessAuthority(
    CUA_DATAACCESS_AUTHORITY& nDataAccessAuthority) {
    return RunWithLogin(*this, __LINE__, [&](const OccomString& A) {
        OccapUserAuthentication client;
        // Starts from limited access before the client writes the real value.
        OwccUsrDataAccessAuthorityType nType = OwccUsrDataAccessAuthorityTypeLimited;
        client.GetDataAccessAuthority(nType, A);
        // The caller's value is written only after the client call has returned, so on a client
        // failure it keeps its former content.
        ConvertDataAccessAuthority(nType, nDataAccessAuthority);
        return TRUE;
    });
}

BOOL CVexoCUAWebServiceCall1::GetLoginHistoryList(
    CVexoCUALoginHistoryFilterCondition Condition,
    CArray<CVexoCUALoginHistoryInfo, CVexoCUALoginHistoryInfo&>& Result) {
    return RunWithLogin(*this, __LINE__, [&](const OccomString& A) {
        // Condition is converted once into the client's filter type. DeleteLoginHistory uses the
        // same conversion, so one condition is turned into a filter the same way for listing and
        // for deleting.
        OwcapLoginHistoryFilterCondition filter = ConvertLoginHistoryFilterCondition(Condition);
        OccapUserAuthentication client;
        std::optional<OwccLoginHistoryInfoList> list = client.GetLoginHistoryList(filter, A);
        // Unlike the lists checked by Required, an absent history counts as success and adds
        // nothing.
        if (!list) return TRUE;
        // Appended after what the caller's array already holds.
        for (const OwccLoginHistoryInfo& entry : *list) {
            // A new record for each entry. With 2 entries already in the caller's array and 3 from
            // the service, the array ends with 5; if converting the third one throws, the two
            // added before it remain.
            CVexoCUALoginHistoryInfo info;
            ConvertLoginHistoryInfo(entry, info);
            Result.Add(info);
        }
        return TRUE;
    });
}

BOOL CVexoCUAWebServiceCall1::DeleteLoginHistory(CVexoCUALoginHistoryFilterCondition Condition,
                                                 int& Result) {
    return RunWithLogin(*this, __LINE__, [&](const OccomString& A) {
        OwcapLoginHistoryFilterCondition filter = ConvertLoginHistoryFilterCondition(Condition);
        OccapUserAuthentication client;
        // Takes the number the client returns. It is assigned only if the call does not throw, so
        // on failure the caller must not read Result as a count.
        Result = client.DeleteLoginHistory(filter, A);
        return TRUE;
    });
}

// ---------------------------------------------------------------------------
// Users with their tax-accountant details

BOOL CVexoCUAWebServiceCall1::UpdateUserInfoWithDetail(const char* lpOldUserName,
                                                       const char* lpOldPassword,
                                                       CVexoCUAUser NewUserInfo,
                                                       BOOL UserKeyNameUpdateFlag,
                                                       CVexoCUAUserDetail NewUserDetail) {
    return RunWithLogin(*this, __LINE__, [&](const OccomString& A) {
        OccapUserManage client;
        // The user and detail operations from here on use OccapUserManage. This is the full form
        // of the update, with both the user part and the detail part present.
        client.UpdateUserInfoWithDetail(ToClient(lpOldUserName), ToClient(lpOldPassword),
                                        ConvertUser(NewUserInfo), UserKeyNameUpdateFlag != 0,
                                        ConvertUserDetail(NewUserDetail), A);
        return TRUE;
    });
}

BOOL CVexoCUAWebServiceCall1::UpdateUserInfo(const char* lpOldUserName, const char* lpOldPassword,
                                             CVexoCUAUser NewUserInfo, BOOL UserKeyNameUpdateFlag) {
    return RunWithLogin(*this, __LINE__, [&](const OccomString& A) {
        OccapUserManage client;
        // The same client operation as above with the detail part absent. nullopt says that no
        // detail is given, which differs from sending a detail record of default values.
        client.UpdateUserInfoWithDetail(ToClient(lpOldUserName), ToClient(lpOldPassword),
                                        ConvertUser(NewUserInfo), UserKeyNameUpdateFlag != 0,
                                        std::nullopt, A);
        return TRUE;
    });
}

BOOL CVexoCUAWebServiceCall1::UpdateUserDetailInfo(const char* lpUserName,
                                                   CVexoCUAUserDetail NewUserDetail) {
    return RunWithLogin(*this, __LINE__, [&](const OccomString& A) {
        OccapUserManage client;
        // The reverse case: only the detail part is present. The old password is an empty text,
        // the user part is absent and the key-name flag is false, as there is no new user name to
        // derive a key from.
        client.UpdateUserInfoWithDetail(ToClient(lpUserName), OccomString(), std::nullopt, false,
                                        ConvertUserDetail(NewUserDetail), A);
        return TRUE;
    });
}

BOOL CVexoCUAWebServiceCall1::InitializeUserInfoWithDetail(const char* lpOldUserName,
                                                           const char* lpNewUserName) {
    return RunWithLogin(*this, __LINE__, [&](const OccomString& A) {
        OccapUserManage client;
        // No password or detail is passed; the two names are all the client receives besides the
        // authentication information.
        client.InitializeUserInfoWithDetail(ToClient(lpOldUserName), ToClient(lpNewUserName), A);
        return TRUE;
    });
}

namespace {

// Fills an array that starts empty from an export's result, one freshly
// defaulted record per entry converted in its place; a broken entry part way through leaves the
// array empty again, so every failure leaves it empty.
template <class TRecord, class TEntry, class TConvert>
void FillExported(const std::vector<TEntry>& list, CArray<TRecord, TRecord&>& rcRecords,
                  TConvert convert) {
    try {
        rcRecords.SetSize(static_cast<INT_PTR>(list.size()));
        for (size_t i = 0; i < list.size(); ++i)
            convert(list[i], rcRecords[static_cast<INT_PTR>(i)]);
    } catch (...) {
        rcRecords.RemoveAll();
        throw;
    }
}

}  // namespace

BOOL CVexoCUAWebServiceCall1::GetWorkgroupListWithUsers(
    const CStringArray& WorkgroupNameList,
    CArray<CVexoCUAWorkgroupWithUsers, CVexoCUAWorkgroupWithUsers&>& WorkgroupWithUsersList) {
    // Emptied before the login check, so that every failure leaves it empty.
    WorkgroupWithUsersList.RemoveAll();
    return RunWithLogin(*this, __LINE__, [&](const OccomString& A) {
        OccapUserManage client;
        // The names go out as a list in the caller's order. An empty array is sent as an empty
        // list and is not treated as a special case here.
        std::optional<OccapUMWorkgroupWithUsersList> list =
            client.ExportWorkgroupWithUsers(ToClientList(WorkgroupNameList), A);
        // An absent list is accepted: the array was emptied at the start, so the caller gets TRUE
        // and no workgroups.
        if (list)
            FillExported(
                *list, WorkgroupWithUsersList,
                [](const OccapUMWorkgroupWithUsers& entry, CVexoCUAWorkgroupWithUsers& workgroup) {
                    ConvertWorkgroupWithUsers(entry, workgroup);
                });
        return TRUE;
    });
}

BOOL CVexoCUAWebServiceCall1::GetUserListWithDetail(
    const CStringArray& UserNameList,
    CArray<CVexoCUAUserWithDetail, CVexoCUAUserWithDetail&>& UserWithDetailList) {
    // Comes ahead of the login check, so a caller without a login also gets an empty array and not
    // the result of an earlier call.
    UserWithDetailList.RemoveAll();
    return RunWithLogin(*this, __LINE__, [&](const OccomString& A) {
        OccapUserManage client;
        // The filter is the name list alone. CVexoCUAUserManage1 passes an empty one when it wants
        // all users.
        std::optional<OccapUMKeldaUserWithDetailList> list =
            client.ExportUserWithDetail(ToClientList(UserNameList), A);
        // Success with an empty array is possible in two ways, an absent list and a list with no
        // entries, and the caller cannot tell them apart.
        if (list)
            FillExported(*list, UserWithDetailList,
                         [](const OccapUMKeldaUserWithDetail& entry, CVexoCUAUserWithDetail& user) {
                             ConvertUserWithDetail(entry, user);
                         });
        return TRUE;
    });
}
