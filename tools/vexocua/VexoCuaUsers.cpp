// The user commands: list, show, change (self-service), update, reset.
#include "VexoCUAUserInfoChange.h"
#include "VexoCUAUserList.h"
#include "VexoCUAUserListWithLoginState.h"
#include "VexoCUAUserManage.h"
#include "VexoCuaAsk.h"
#include "VexoCuaCommon.h"
#include "VexoCuaFormat.h"
#include "VexoCuaNames.h"

namespace {

typedef CArray<CVexoCUAUserWithDetail, CVexoCUAUserWithDetail&> CUserDetailArray;

// Applies the switches and names of a change to a user record; false after a
// usage error (nExit).
bool ApplyUserFields(const CVexoCuaUserFields& f, CVexoCUAUser& user, CVexoCuaIO& io, int& nExit) {
    auto onOff = [&](const std::optional<std::string>& str, BOOL& bField, const char* lpName) {
        if (!str) return true;
        const std::optional<bool> b = VexoCuaParseSwitch(*str);
        if (!b) {
            nExit = VexoCuaUsage(io, std::string(lpName) + " takes on or off, not '" + *str + "'");
            return false;
        }
        bField = *b ? TRUE : FALSE;
        return true;
    };
    if (f.m_strName) user.UserName = VexoCuaFromUtf8(*f.m_strName);
    if (f.m_strDisplayName) user.UserDisplayName = VexoCuaFromUtf8(*f.m_strDisplayName);
    if (f.m_strReading) user.UserDisplayNameF = VexoCuaFromUtf8(*f.m_strReading);
    if (f.m_strEmail) user.EMail = VexoCuaFromUtf8(*f.m_strEmail);
    if (f.m_strIdpNameId) user.IdpNameId = VexoCuaFromUtf8(*f.m_strIdpNameId);
    if (f.m_strAuthority) {
        const auto n = VexoCuaParseAuthority(*f.m_strAuthority);
        if (!n) {
            nExit = VexoCuaUsage(io, "--authority takes administrator, intermediate or general");
            return false;
        }
        user.UserAuthorityType = *n;
    }
    if (f.m_strDataAccess) {
        const auto n = VexoCuaParseDataAccess(*f.m_strDataAccess);
        if (!n) {
            nExit = VexoCuaUsage(io, "--data-access takes all or limited");
            return false;
        }
        user.DataAccessAuthority = *n;
    }
    return onOff(f.m_strNewDeviceNotification, user.NewDeviceNotificationFlag,
                 "--new-device-notification") &&
           onOff(f.m_strPasswordChangeRequest, user.PasswordChangeRequestFlag,
                 "--password-change-request") &&
           onOff(f.m_strLock, user.AccountLockFlag, "--lock") &&
           onOff(f.m_strVantelLogin, user.AllowVantelAccountLoginFlag, "--vantel-login");
}

// The service renames a user only with the key-name flag: --name asks for
// a rename, so it sets it (otherwise the new name would be dropped in silence).
BOOL RenameFlag(const CVexoCuaUserFields& f, const CString& strOldName) {
    const bool bRename = f.m_strName && VexoCuaFromUtf8(*f.m_strName) != strOldName;
    return f.m_bUpdateKeyName || bRename ? TRUE : FALSE;
}

bool WantsNewPassword(const CVexoCuaUserFields& f) {
    return f.m_bNewPassword || !f.m_newPassword.m_strFile.empty() || f.m_newPassword.m_bStdin;
}

bool ReadPasswords(const CVexoCuaUserFields& f, CVexoCuaIO& io, CString& strOld, CString& strNew,
                   int& nExit) {
    if ((!f.m_oldPassword.m_strFile.empty() || f.m_oldPassword.m_bStdin) &&
        !VexoCuaGetSecret(f.m_oldPassword, "Current password: ", false, io, strOld, nExit)) {
        return false;
    }
    if (WantsNewPassword(f) &&
        !VexoCuaGetSecret(f.m_newPassword, "New password: ", true, io, strNew, nExit)) {
        return false;
    }
    VexoCuaForgetStdinSecrets();
    return true;
}

// The user of that name from the group's list (names compare without regard
// to letter case, as the service's do).
bool FindUser(const std::string& strName, CVexoCUAUser& user, CVexoCuaIO& io, int& nExit) {
    CLPComm<CVexoCUAUserList1> pList;
    if (!VexoCuaCreate(CIDCUA_USERLIST, "CVexoCUAUserList1", pList, io, nExit)) return false;
    if (!pList->Refresh()) {
        nExit = VexoCuaReportLibraryError(io.m_err);
        return false;
    }
    const CString strWanted = VexoCuaFromUtf8(strName);
    int nCount = 0;
    pList->GetListCount(nCount);
    for (int i = 0; i < nCount; ++i) {
        CVexoCUAUser candidate;
        if (pList->GetListData(i, candidate) && candidate.UserName.CompareNoCase(strWanted) == 0) {
            user = candidate;
            return true;
        }
    }
    // Not a name: perhaps the user's key.
    for (int i = 0; i < nCount; ++i) {
        CVexoCUAUser candidate;
        if (pList->GetListData(i, candidate) &&
            candidate.UserKeyName.CompareNoCase(strWanted) == 0) {
            user = candidate;
            return true;
        }
    }
    nExit = VexoCuaFail(io.m_err, VEXOCUA_EXIT_REFUSED, "the group has no user named " + strName);
    return false;
}

std::optional<VexoCUATaxAccountantType> ParseUserType(const std::string& s) {
    if (s == "1") return VexoCUATaxAccountantType1;
    if (s == "2") return VexoCUATaxAccountantType2;
    if (s == "4") return VexoCUATaxAccountantType4;
    if (s == "8" || s == "other") return VexoCUATaxAccountantTypeOther;
    return std::nullopt;
}

// The service checks the current password of every self-service change; on
// a terminal it is asked for rather than sent empty (a certain EVX106, which
// counts towards the lock-out).
bool AskCurrentPasswordOfSelfService(const decltype(CVexoCuaOptions::m_usersChange)& c,
                                     const std::string& strLoggedIn, const CString& strTarget,
                                     CVexoCuaIO& io, CString& strOld, int& nExit) {
    const CVexoCuaSecretSource& src = c.m_fields.m_oldPassword;
    if (c.m_bSsoUser || !src.m_strFile.empty() || src.m_bStdin || !VexoCuaCanAsk(io) ||
        strLoggedIn.empty() || VexoCuaFromUtf8(strLoggedIn).CompareNoCase(strTarget) != 0)
        return true;
    return VexoCuaGetSecret(src, "Current password of " + strLoggedIn + ": ", false, io, strOld,
                            nExit);
}

}  // namespace

int VexoCuaUsersList(const CVexoCuaOptions& o, CVexoCuaIO& io) {
    int nExit = 0;
    if (o.m_usersList.m_bDetail) {
        CLPComm<CVexoCUAUserManage1> pManage;
        if (!VexoCuaCreate(CIDCUA_USERMANAGE, "CVexoCUAUserManage1", pManage, io, nExit))
            return nExit;
        CStringArray rcNames;
        VexoCuaToStringArray(o.m_usersList.m_rcNames, rcNames);
        CUserDetailArray rcUsers;
        if (!pManage->GetUserListWithDetail(rcNames, rcUsers)) {
            return VexoCuaReportLibraryError(io.m_err);
        }
        VexoCuaPrintUsersWithDetail(io.m_out, o.m_bJson, rcUsers);
        return VEXOCUA_EXIT_OK;
    }
    if (!o.m_usersList.m_rcNames.empty()) {
        return VexoCuaUsage(io, "--name goes with --detail");
    }
    if (o.m_usersList.m_bLoginState) {
        CLPComm<CVexoCUAUserListWithLoginState1> pList;
        if (!VexoCuaCreate(CIDCUA_USERLISTWITHLOGINSTATE, "CVexoCUAUserListWithLoginState1", pList,
                           io, nExit)) {
            return nExit;
        }
        // The first fetch ran when the list was made; its outcome is only told by a Refresh.
        if (!pList->Refresh()) return VexoCuaReportLibraryError(io.m_err);
        int nCount = 0;
        pList->GetListCount(nCount);
        std::vector<CVexoCUAUserWithLoginState> rcUsers(static_cast<size_t>(nCount));
        for (int i = 0; i < nCount; ++i) pList->GetListData(i, rcUsers[static_cast<size_t>(i)]);
        VexoCuaPrintUsersWithLoginState(io.m_out, o.m_bJson, rcUsers);
        return VEXOCUA_EXIT_OK;
    }
    CLPComm<CVexoCUAUserList1> pList;
    if (!VexoCuaCreate(CIDCUA_USERLIST, "CVexoCUAUserList1", pList, io, nExit)) return nExit;
    if (!pList->Refresh()) return VexoCuaReportLibraryError(io.m_err);
    int nCount = 0;
    pList->GetListCount(nCount);
    std::vector<CVexoCUAUser> rcUsers(static_cast<size_t>(nCount));
    for (int i = 0; i < nCount; ++i) pList->GetListData(i, rcUsers[static_cast<size_t>(i)]);
    VexoCuaPrintUsers(io.m_out, o.m_bJson, rcUsers);
    return VEXOCUA_EXIT_OK;
}

int VexoCuaUsersShow(const CVexoCuaOptions& o, CVexoCuaIO& io) {
    int nExit = 0;
    CVexoCUAUser user;
    if (!FindUser(o.m_usersShow.m_strUser, user, io, nExit)) return nExit;
    if (o.m_bJson) {
        VexoCuaPrintJson(io.m_out, VexoCuaUserJson(user));
        return VEXOCUA_EXIT_OK;
    }
    CVexoCuaFields fields;
    fields.Add("User", VexoCuaToUtf8(user.UserName));
    fields.Add("Display name", VexoCuaToUtf8(user.UserDisplayName));
    fields.Add("Reading", VexoCuaToUtf8(user.UserDisplayNameF));
    fields.Add("E-mail", VexoCuaToUtf8(user.EMail));
    fields.Add("Authority", VexoCuaAuthorityName(user.UserAuthorityType));
    fields.Add("Data access", VexoCuaDataAccessName(user.DataAccessAuthority));
    fields.Add("New-device notification", VexoCuaYesNo(user.NewDeviceNotificationFlag));
    fields.Add("Password change requested", VexoCuaYesNo(user.PasswordChangeRequestFlag));
    fields.Add("Locked", VexoCuaYesNo(user.AccountLockFlag));
    fields.Add("IdP name id", VexoCuaToUtf8(user.IdpNameId));
    fields.Add("Vantel login", VexoCuaYesNo(user.AllowVantelAccountLoginFlag));
    fields.Add("Key", VexoCuaToUtf8(user.UserKeyName));
    fields.Print(io.m_out);
    return VEXOCUA_EXIT_OK;
}

int VexoCuaUsersChange(const CVexoCuaOptions& o, CVexoCuaIO& io) {
    const auto& c = o.m_usersChange;
    if (c.m_bSsoUser != c.m_strOldIdpNameId.has_value()) {
        return VexoCuaUsage(io, "--sso and --old-idp-name-id go together");
    }
    int nExit = 0;
    CVexoCUAUser user;
    if (!FindUser(c.m_strUser, user, io, nExit)) return nExit;
    const CString strOldName = user.UserName;
    if (!ApplyUserFields(c.m_fields, user, io, nExit)) return nExit;
    std::string strLoggedIn;
    VexoCuaSessionLogin(&strLoggedIn);
    CString strOld, strNew;
    if (!ReadPasswords(c.m_fields, io, strOld, strNew, nExit)) return nExit;
    if (!AskCurrentPasswordOfSelfService(c, strLoggedIn, strOldName, io, strOld, nExit)) {
        strNew.Wipe();
        return nExit;
    }

    CLPComm<CVexoCUAUserInfoChange1> pChange;
    if (!VexoCuaCreate(CIDCUA_USERINFOCHANGE, "CVexoCUAUserInfoChange1", pChange, io, nExit))
        return nExit;
    auto change = [&](const CString& strTry) {
        if (c.m_bSsoUser) {
            return pChange->SetUserInfoBySSO(
                strOldName, user.UserName, RenameFlag(c.m_fields, strOldName), user.UserDisplayName,
                user.UserDisplayNameF, user.EMail, strOld, strTry, user.UserAuthorityType,
                user.DataAccessAuthority, user.NewDeviceNotificationFlag,
                user.PasswordChangeRequestFlag, user.AccountLockFlag,
                VexoCuaFromUtf8(*c.m_strOldIdpNameId), user.IdpNameId,
                user.AllowVantelAccountLoginFlag);
        }
        return pChange->SetUserInfo(strOldName, user.UserName, RenameFlag(c.m_fields, strOldName),
                                    user.UserDisplayName, user.UserDisplayNameF, user.EMail, strOld,
                                    strTry, user.UserAuthorityType, user.DataAccessAuthority,
                                    user.NewDeviceNotificationFlag, user.PasswordChangeRequestFlag,
                                    user.AccountLockFlag, user.IdpNameId,
                                    user.AllowVantelAccountLoginFlag);
    };
    // Only a new password is asked for again; other refusals end the change.
    const bool bOk = WantsNewPassword(c.m_fields) ? VexoCuaSetNewPassword(c.m_fields.m_newPassword,
                                                                          io, strNew, change, nExit)
                                                  : change(strNew) != FALSE;
    strOld.Wipe();
    strNew.Wipe();
    if (!bOk) return nExit != 0 ? nExit : VexoCuaReportLibraryError(io.m_err);
    // The session's record shows the logged-in user's names: keep it in step.
    if (!strLoggedIn.empty() && VexoCuaFromUtf8(strLoggedIn).CompareNoCase(strOldName) == 0 &&
        (c.m_fields.m_strName || c.m_fields.m_strDisplayName)) {
        if (!pChange->SetLoginUserInfo(
                c.m_fields.m_strName ? user.UserName.GetString() : "",
                c.m_fields.m_strDisplayName ? user.UserDisplayName.GetString() : "")) {
            return VexoCuaReportLibraryError(io.m_err);
        }
    }
    return VexoCuaDone(io, o, "");
}

int VexoCuaUsersUpdate(const CVexoCuaOptions& o, CVexoCuaIO& io) {
    const auto& u = o.m_usersUpdate;
    int nExit = 0;
    CLPComm<CVexoCUAUserManage1> pManage;
    if (!VexoCuaCreate(CIDCUA_USERMANAGE, "CVexoCUAUserManage1", pManage, io, nExit)) return nExit;
    std::string strUser;
    if (!VexoCuaUserNameOf(u.m_strUser, strUser, io, nExit)) return nExit;
    CStringArray rcNames;
    rcNames.Add(VexoCuaFromUtf8(strUser));
    CUserDetailArray rcFound;
    if (!pManage->GetUserListWithDetail(rcNames, rcFound))
        return VexoCuaReportLibraryError(io.m_err);
    const CString strWanted = VexoCuaFromUtf8(strUser);
    INT_PTR nAt = -1;
    for (INT_PTR i = 0; i < rcFound.GetSize(); ++i) {
        if (rcFound[i].UserName.CompareNoCase(strWanted) == 0) nAt = i;
    }
    if (nAt < 0) {
        return VexoCuaFail(io.m_err, VEXOCUA_EXIT_REFUSED,
                           "the group has no user named " + u.m_strUser);
    }
    const CVexoCUAUserWithDetail& cur = rcFound[nAt];
    CVexoCUAUser user;
    user.UserKeyName = cur.UserKeyName;
    user.UserName = cur.UserName;
    user.UserDisplayName = cur.UserDisplayName;
    user.UserDisplayNameF = cur.UserDisplayNameF;
    user.EMail = cur.EMail;
    user.UserAuthorityType = static_cast<CUA_USERAUTORITY_TYPE>(cur.UserAuthorityType);
    user.DataAccessAuthority = static_cast<CUA_DATAACCESS_AUTHORITY>(cur.DataAccessAuthority);
    user.NewDeviceNotificationFlag = cur.NewDeviceNotificationFlag;
    user.PasswordChangeRequestFlag = cur.PasswordChangeRequestFlag;
    user.AccountLockFlag = cur.AccountLockFlag;
    user.IdpNameId = cur.IdpNameId;
    user.AllowVantelAccountLoginFlag = cur.AllowVantelAccountLoginFlag;
    CVexoCUAUserDetail detail;
    detail.OfficeID = cur.OfficeID;
    detail.UserType = cur.UserType;
    detail.EtaxUserID = cur.EtaxUserID;
    detail.LtaxUserID = cur.LtaxUserID;
    detail.UserRegistrationNo = cur.UserRegistrationNo;
    const CString strOldName = cur.UserName;

    const CVexoCuaDetailFields& d = u.m_detail;
    if (d.m_strOfficeId) detail.OfficeID = VexoCuaFromUtf8(*d.m_strOfficeId);
    if (d.m_strEtaxId) detail.EtaxUserID = VexoCuaFromUtf8(*d.m_strEtaxId);
    if (d.m_strLtaxId) detail.LtaxUserID = VexoCuaFromUtf8(*d.m_strLtaxId);
    if (d.m_strRegistrationNo) detail.UserRegistrationNo = VexoCuaFromUtf8(*d.m_strRegistrationNo);
    if (d.m_strUserType) {
        const auto n = ParseUserType(*d.m_strUserType);
        if (!n) return VexoCuaUsage(io, "--user-type takes 1, 2, 4 or other");
        detail.UserType = *n;
    }
    if (u.m_bDetailOnly) {
        const CVexoCuaUserFields& f = u.m_fields;
        if (f.m_strName || f.m_strDisplayName || f.m_strReading || f.m_strEmail ||
            f.m_strAuthority || f.m_strDataAccess || f.m_strNewDeviceNotification ||
            f.m_strPasswordChangeRequest || f.m_strLock || f.m_strIdpNameId || f.m_strVantelLogin ||
            WantsNewPassword(f) || f.m_bUpdateKeyName) {
            return VexoCuaUsage(io, "--detail-only changes only the tax-accountant detail");
        }
        if (!pManage->UpdateUserDetailInfo(strOldName, detail)) {
            return VexoCuaReportLibraryError(io.m_err);
        }
        return VexoCuaDone(io, o, "");
    }
    if (!ApplyUserFields(u.m_fields, user, io, nExit)) return nExit;
    CString strOld, strNew;
    if (!ReadPasswords(u.m_fields, io, strOld, strNew, nExit)) return nExit;
    auto update = [&](const CString& strTry) {
        user.Password = strTry;
        const BOOL bUpdated =
            d.Any() ? pManage->UpdateUserInfoWithDetail(strOldName, strOld, user,
                                                        RenameFlag(u.m_fields, strOldName), detail)
                    : pManage->UpdateUserInfo(strOldName, strOld, user,
                                              RenameFlag(u.m_fields, strOldName));
        user.Password.Wipe();
        return bUpdated;
    };
    const bool bOk = WantsNewPassword(u.m_fields) ? VexoCuaSetNewPassword(u.m_fields.m_newPassword,
                                                                          io, strNew, update, nExit)
                                                  : update(strNew) != FALSE;
    strNew.Wipe();
    strOld.Wipe();
    if (!bOk) return nExit != 0 ? nExit : VexoCuaReportLibraryError(io.m_err);
    return VexoCuaDone(io, o, "");
}

int VexoCuaUsersReset(const CVexoCuaOptions& o, CVexoCuaIO& io) {
    const CString strOld = VexoCuaFromUtf8(o.m_usersReset.m_strOldName);
    const CString strNew = VexoCuaFromUtf8(o.m_usersReset.m_strNewName);
    int nExit = 0;
    BOOL bOk;
    if (o.m_usersReset.m_bWithDetail) {
        CLPComm<CVexoCUAUserManage1> pManage;
        if (!VexoCuaCreate(CIDCUA_USERMANAGE, "CVexoCUAUserManage1", pManage, io, nExit))
            return nExit;
        bOk = pManage->InitializeUserInfoWithDetail(strOld, strNew);
    } else {
        CLPComm<CVexoCUAUserInfoChange1> pChange;
        if (!VexoCuaCreate(CIDCUA_USERINFOCHANGE, "CVexoCUAUserInfoChange1", pChange, io, nExit))
            return nExit;
        bOk = pChange->InitializeUserInfo(strOld, strNew);
    }
    if (!bOk) return VexoCuaReportLibraryError(io.m_err);
    return VexoCuaDone(io, o, "");
}
