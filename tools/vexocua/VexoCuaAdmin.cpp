// The administration commands: users, workgroups, policy, sso, grants and
// history, one library class behind each.
#include <cmath>

#include "VexoCUAGroupPasswordPolicy.h"
#include "VexoCUAGroupSSOSettings.h"
#include "VexoCUALoginHistory.h"
#include "VexoCUAUserGrantServiceManage.h"
#include "VexoCUAUserInfoChange.h"
#include "VexoCUAUserList.h"
#include "VexoCUAUserListWithLoginState.h"
#include "VexoCUAUserManage.h"
#include "VexoCUAWorkgroupManage.h"
#include "VexoCuaAsk.h"
#include "VexoCuaCommon.h"
#include "VexoCuaFormat.h"
#include "VexoCuaNames.h"

namespace {

// The second CArray argument is the type in which Add takes an element: records go by reference,
// the plain enum by value.
typedef CArray<CVexoCUAUser, CVexoCUAUser&> CUserArray;
typedef CArray<CVexoCUAUserWithDetail, CVexoCUAUserWithDetail&> CUserDetailArray;
typedef CArray<CVexoCUAWorkgroup, CVexoCUAWorkgroup&> CWorkgroupArray;
typedef CArray<CVexoCUAWorkgroupWithUsers, CVexoCUAWorkgroupWithUsers&> CWorkgroupUsersArray;
typedef CArray<CVexoCUAUserGrantService, CVexoCUAUserGrantService&> CServiceArray;
typedef CArray<CUA_USERAUTORITY_TYPE, CUA_USERAUTORITY_TYPE> CAuthorityArray;

// Ends a successful change. With JSON it prints a fixed object; otherwise it prints strWhat, and
// an empty strWhat, which the commands here pass, leaves the output silent.
int Done(CVexoCuaIO& io, const CVexoCuaOptions& o, const std::string& strWhat) {
    if (o.m_bJson) {
        VexoCuaPrintJson(io.m_out, {{"Done", true}});
    } else if (!strWhat.empty()) {
        io.m_out << strWhat << '\n';
    }
    return VEXOCUA_EXIT_OK;
}

// Applies the switches and names of a change to a user record; false after a
// usage error (nExit).
bool ApplyUserFields(const CVexoCuaUserFields& f, CVexoCUAUser& user, CVexoCuaIO& io, int& nExit) {
    // An option that was not given counts as success and leaves bField as it was. A word that is
    // not a switch sets nExit and changes nothing.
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
    // Only options that were given overwrite a field, so user must already hold the current
    // record. The test is for presence and not for content: an empty text that was given replaces
    // the old value.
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
    // The chain stops at the first bad switch, so one usage error is printed. Fields handled
    // before it are already changed, so after false the record must not be sent.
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
    // This comparison minds letter case, unlike the lookup in FindUser. For a stored "taro",
    // --name Taro is therefore a rename and gives TRUE, while --name taro gives FALSE unless the
    // key-name flag was set as well.
    const bool bRename = f.m_strName && VexoCuaFromUtf8(*f.m_strName) != strOldName;
    return f.m_bUpdateKeyName || bRename ? TRUE : FALSE;
}

// A new password is wanted when asked for outright or when a file or stdin is named as its source.
// ReadPasswords uses this to decide whether to read one, and --detail-only to refuse it.
bool WantsNewPassword(const CVexoCuaUserFields& f) {
    return f.m_bNewPassword || !f.m_newPassword.m_strFile.empty() || f.m_newPassword.m_bStdin;
}

// Reads the current password only if a source was named for it, and the new one only if
// WantsNewPassword says so. A password that is not read leaves its string empty, which is no
// error. False means that nExit is set and the caller should stop.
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
    // Looks through the list twice, so a match by name wins over a match by key wherever the two
    // stand in the list. If one user's key equals another user's name, the user with that name is
    // found. user is written only on a match.
    CLPComm<CVexoCUAUserList1> pList;
    if (!VexoCuaCreate(CIDCUA_USERLIST, "CVexoCUAUserList1", pList, io, nExit)) return false;
    if (!pList->Refresh()) {
        // The call takes only the stream to write to, as the error itself comes from the library's
        // own state. It therefore belongs directly after the failed call, before another library
        // call can replace that error.
        nExit = VexoCuaReportLibraryError(io.m_err);
        return false;
    }
    const CString strWanted = VexoCuaFromUtf8(strName);
    int nCount = 0;
    pList->GetListCount(nCount);
    for (int i = 0; i < nCount; ++i) {
        CVexoCUAUser candidate;
        // A row that cannot be read is passed over, and the search goes on with the next one.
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

// Compares the exact text, so "3" or "01" gives no value and the caller prints the usage error.
// "8" and "other" mean the same type.
std::optional<VexoCUATaxAccountantType> ParseUserType(const std::string& s) {
    if (s == "1") return VexoCUATaxAccountantType1;
    if (s == "2") return VexoCUATaxAccountantType2;
    if (s == "4") return VexoCUATaxAccountantType4;
    if (s == "8" || s == "other") return VexoCUATaxAccountantTypeOther;
    return std::nullopt;
}

// One option may hold several tiers and may be repeated; the results are collected in one array in
// the order given, repeats included. On a bad tier rc keeps what was added before it, so the
// caller has to drop it.
bool ParseAuthorities(const std::vector<std::string>& rcItems, CAuthorityArray& rc, CVexoCuaIO& io,
                      int& nExit) {
    for (const auto& item : rcItems) {
        for (const auto& part : VexoCuaSplitList(item)) {
            const auto n = VexoCuaParseAuthority(part);
            if (!n) {
                nExit = VexoCuaUsage(io, "not an authority tier: '" + part +
                                             "' (administrator, intermediate or general)");
                return false;
            }
            rc.Add(*n);
        }
    }
    return true;
}

// The service checks the current password of every self-service change; on
// a terminal it is asked for rather than sent empty (a certain EVX106, which
// counts towards the lock-out).
bool AskCurrentPasswordOfSelfService(const decltype(CVexoCuaOptions::m_usersChange)& c,
                                     const std::string& strLoggedIn, const CString& strTarget,
                                     CVexoCuaIO& io, CString& strOld, int& nExit) {
    // Asks only when the target is the logged-in user, no source was named, the user is not
    // changed as an SSO user, and there is a terminal to ask on. In the other cases it returns
    // true and leaves strOld alone: it is either empty or already filled by ReadPasswords.
    const CVexoCuaSecretSource& src = c.m_fields.m_oldPassword;
    if (c.m_bSsoUser || !src.m_strFile.empty() || src.m_bStdin || !VexoCuaCanAsk(io) ||
        strLoggedIn.empty() || VexoCuaFromUtf8(strLoggedIn).CompareNoCase(strTarget) != 0)
        return true;
    return VexoCuaGetSecret(src, "Current password of " + strLoggedIn + ": ", false, io, strOld,
                            nExit);
}

}  // namespace

// Chooses between three library calls: users with detail, users with login state, or the plain
// list. The detail case is tested first, so it decides when both switches are given.
int VexoCuaUsersList(const CVexoCuaOptions& o, CVexoCuaIO& io) {
    int nExit = 0;
    if (o.m_usersList.m_bDetail) {
        CLPComm<CVexoCUAUserManage1> pManage;
        if (!VexoCuaCreate(CIDCUA_USERMANAGE, "CVexoCUAUserManage1", pManage, io, nExit))
            return nExit;
        CStringArray rcNames;
        // The names restrict the answer in this call only; the two lists further down take no
        // names.
        VexoCuaToStringArray(o.m_usersList.m_rcNames, rcNames);
        CUserDetailArray rcUsers;
        if (!pManage->GetUserListWithDetail(rcNames, rcUsers)) {
            return VexoCuaReportLibraryError(io.m_err);
        }
        VexoCuaPrintUsersWithDetail(io.m_out, o.m_bJson, rcUsers);
        return VEXOCUA_EXIT_OK;
    }
    // Refused here because the lists below would print without regard to the names.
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
        // Sized beforehand so that GetListData can write straight into the element for its row.
        std::vector<CVexoCUAUserWithLoginState> rcUsers(static_cast<size_t>(nCount));
        for (int i = 0; i < nCount; ++i) pList->GetListData(i, rcUsers[static_cast<size_t>(i)]);
        VexoCuaPrintUsersWithLoginState(io.m_out, o.m_bJson, rcUsers);
        return VEXOCUA_EXIT_OK;
    }
    CLPComm<CVexoCUAUserList1> pList;
    if (!VexoCuaCreate(CIDCUA_USERLIST, "CVexoCUAUserList1", pList, io, nExit)) return nExit;
    // The plain list is refreshed too before its count is read, so that a failed fetch is reported
    // and not printed as a list.
    if (!pList->Refresh()) return VexoCuaReportLibraryError(io.m_err);
    int nCount = 0;
    pList->GetListCount(nCount);
    std::vector<CVexoCUAUser> rcUsers(static_cast<size_t>(nCount));
    for (int i = 0; i < nCount; ++i) pList->GetListData(i, rcUsers[static_cast<size_t>(i)]);
    VexoCuaPrintUsers(io.m_out, o.m_bJson, rcUsers);
    return VEXOCUA_EXIT_OK;
}

// Accepts a name or a key, as FindUser does. The JSON form is built by VexoCuaUserJson and the
// text form by the fields below, so a new field has to be added in both places.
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

// Reads the user's record, lays the given options over it and sends the whole record back, because
// the library call takes the full set of fields. Options that were not given thus return with the
// values just read.
int VexoCuaUsersChange(const CVexoCuaOptions& o, CVexoCuaIO& io) {
    const auto& c = o.m_usersChange;
    // Comparing the two booleans with != refuses one without the other. This is also what makes it
    // valid to dereference m_strOldIdpNameId in the SSO branch below.
    if (c.m_bSsoUser != c.m_strOldIdpNameId.has_value()) {
        return VexoCuaUsage(io, "--sso and --old-idp-name-id go together");
    }
    int nExit = 0;
    CVexoCUAUser user;
    if (!FindUser(c.m_strUser, user, io, nExit)) return nExit;
    // Taken before ApplyUserFields, which may put the new name into user. It is the stored name
    // and not the typed text, which may have been a key.
    const CString strOldName = user.UserName;
    if (!ApplyUserFields(c.m_fields, user, io, nExit)) return nExit;
    std::string strLoggedIn;
    // The login name is needed twice: to decide whether to ask for the current password, and after
    // the change to decide whether the session's record must follow.
    VexoCuaSessionLogin(&strLoggedIn);
    CString strOld, strNew;
    if (!ReadPasswords(c.m_fields, io, strOld, strNew, nExit)) return nExit;
    if (!AskCurrentPasswordOfSelfService(c, strLoggedIn, strOldName, io, strOld, nExit)) {
        // The new password has already been read at this point, so it is wiped on this way out
        // too.
        strNew.Wipe();
        return nExit;
    }

    CLPComm<CVexoCUAUserInfoChange1> pChange;
    if (!VexoCuaCreate(CIDCUA_USERINFOCHANGE, "CVexoCUAUserInfoChange1", pChange, io, nExit))
        return nExit;
    BOOL bOk;
    // Both calls take the same record. The SSO one also needs the old IdP name id, besides the one
    // now in the record.
    if (c.m_bSsoUser) {
        bOk = pChange->SetUserInfoBySSO(
            strOldName, user.UserName, RenameFlag(c.m_fields, strOldName), user.UserDisplayName,
            user.UserDisplayNameF, user.EMail, strOld, strNew, user.UserAuthorityType,
            user.DataAccessAuthority, user.NewDeviceNotificationFlag,
            user.PasswordChangeRequestFlag, user.AccountLockFlag,
            VexoCuaFromUtf8(*c.m_strOldIdpNameId), user.IdpNameId,
            user.AllowVantelAccountLoginFlag);
    } else {
        bOk = pChange->SetUserInfo(strOldName, user.UserName, RenameFlag(c.m_fields, strOldName),
                                   user.UserDisplayName, user.UserDisplayNameF, user.EMail, strOld,
                                   strNew, user.UserAuthorityType, user.DataAccessAuthority,
                                   user.NewDeviceNotificationFlag, user.PasswordChangeRequestFlag,
                                   user.AccountLockFlag, user.IdpNameId,
                                   user.AllowVantelAccountLoginFlag);
    }
    // Wiped before the result is looked at, so the error return below leaves no password behind in
    // these strings.
    strOld.Wipe();
    strNew.Wipe();
    if (!bOk) return VexoCuaReportLibraryError(io.m_err);
    // The session's record shows the logged-in user's names: keep it in step.
    if (!strLoggedIn.empty() && VexoCuaFromUtf8(strLoggedIn).CompareNoCase(strOldName) == 0 &&
        (c.m_fields.m_strName || c.m_fields.m_strDisplayName)) {
        // The comparison above uses the old name, since the session still knows the user by it. By
        // now the user's change has been accepted, so a failure here concerns the session's record
        // only. A name that was not given goes as an empty text.
        if (!pChange->SetLoginUserInfo(
                c.m_fields.m_strName ? user.UserName.GetString() : "",
                c.m_fields.m_strDisplayName ? user.UserDisplayName.GetString() : "")) {
            return VexoCuaReportLibraryError(io.m_err);
        }
    }
    return Done(io, o, "");
}

// Works like VexoCuaUsersChange, but starts from the record with the tax-accountant detail and can
// send both parts. With --detail-only just the detail is sent, and no password is read.
int VexoCuaUsersUpdate(const CVexoCuaOptions& o, CVexoCuaIO& io) {
    const auto& u = o.m_usersUpdate;
    int nExit = 0;
    CLPComm<CVexoCUAUserManage1> pManage;
    if (!VexoCuaCreate(CIDCUA_USERMANAGE, "CVexoCUAUserManage1", pManage, io, nExit)) return nExit;
    std::string strUser;
    // The lookup uses the resolved name in strUser, while the message for a missing user repeats
    // what was typed.
    if (!VexoCuaUserNameOf(u.m_strUser, strUser, io, nExit)) return nExit;
    CStringArray rcNames;
    rcNames.Add(VexoCuaFromUtf8(strUser));
    CUserDetailArray rcFound;
    if (!pManage->GetUserListWithDetail(rcNames, rcFound))
        return VexoCuaReportLibraryError(io.m_err);
    const CString strWanted = VexoCuaFromUtf8(strUser);
    // -1 means not found. The answer is searched by name and its first record is not simply taken,
    // so an answer that is empty or holds other users ends in the refusal below.
    INT_PTR nAt = -1;
    for (INT_PTR i = 0; i < rcFound.GetSize(); ++i) {
        if (rcFound[i].UserName.CompareNoCase(strWanted) == 0) nAt = i;
    }
    if (nAt < 0) {
        return VexoCuaFail(io.m_err, VEXOCUA_EXIT_REFUSED,
                           "the group has no user named " + u.m_strUser);
    }
    // A reference into rcFound, so that array must not change while cur is in use.
    const CVexoCUAUserWithDetail& cur = rcFound[nAt];
    // Copies the record field by field into the type that the update calls take. A field left out
    // here would go back with its default in place of the stored value, so one added to
    // CVexoCUAUser has to be copied here too.
    CVexoCUAUser user;
    user.UserKeyName = cur.UserKeyName;
    user.UserName = cur.UserName;
    user.UserDisplayName = cur.UserDisplayName;
    user.UserDisplayNameF = cur.UserDisplayNameF;
    user.EMail = cur.EMail;
    // The casts turn the values of the detail record into the enum types of the update record.
    user.UserAuthorityType = static_cast<CUA_USERAUTORITY_TYPE>(cur.UserAuthorityType);
    user.DataAccessAuthority = static_cast<CUA_DATAACCESS_AUTHORITY>(cur.DataAccessAuthority);
    user.NewDeviceNotificationFlag = cur.NewDeviceNotificationFlag;
    user.PasswordChangeRequestFlag = cur.PasswordChangeRequestFlag;
    user.AccountLockFlag = cur.AccountLockFlag;
    user.IdpNameId = cur.IdpNameId;
    user.AllowVantelAccountLoginFlag = cur.AllowVantelAccountLoginFlag;
    // The detail follows the same rule: first the stored values, then the options that were given.
    CVexoCUAUserDetail detail;
    detail.OfficeID = cur.OfficeID;
    detail.UserType = cur.UserType;
    detail.EtaxUserID = cur.EtaxUserID;
    detail.LtaxUserID = cur.LtaxUserID;
    detail.UserRegistrationNo = cur.UserRegistrationNo;
    // Kept apart from user.UserName, which ApplyUserFields may change; the update calls find the
    // user by this old name.
    const CString strOldName = cur.UserName;

    const CVexoCuaDetailFields& d = u.m_detail;
    if (d.m_strOfficeId) detail.OfficeID = VexoCuaFromUtf8(*d.m_strOfficeId);
    if (d.m_strEtaxId) detail.EtaxUserID = VexoCuaFromUtf8(*d.m_strEtaxId);
    if (d.m_strLtaxId) detail.LtaxUserID = VexoCuaFromUtf8(*d.m_strLtaxId);
    if (d.m_strRegistrationNo) detail.UserRegistrationNo = VexoCuaFromUtf8(*d.m_strRegistrationNo);
    if (d.m_strUserType) {
        const auto n = ParseUserType(*d.m_strUserType);
        // Returns before a password is asked for or a change is sent, so a bad type leaves the
        // user as it was.
        if (!n) return VexoCuaUsage(io, "--user-type takes 1, 2, 4 or other");
        detail.UserType = *n;
    }
    // UpdateUserDetailInfo takes no user fields, so options for them are refused and not dropped
    // in silence. A new option in CVexoCuaUserFields that changes the user has to be added to this
    // test.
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
        return Done(io, o, "");
    }
    if (!ApplyUserFields(u.m_fields, user, io, nExit)) return nExit;
    CString strOld, strNew;
    if (!ReadPasswords(u.m_fields, io, strOld, strNew, nExit)) return nExit;
    // The new password travels inside the record. The separate copy is wiped at once and the one
    // in the record after the call. If no new password was wanted, the field goes out empty.
    user.Password = strNew;
    strNew.Wipe();
    // The detail is sent only if at least one detail option was given; otherwise the call without
    // it is used.
    const BOOL bOk =
        d.Any()
            ? pManage->UpdateUserInfoWithDetail(strOldName, strOld, user,
                                                RenameFlag(u.m_fields, strOldName), detail)
            : pManage->UpdateUserInfo(strOldName, strOld, user, RenameFlag(u.m_fields, strOldName));
    // Wiped before bOk is tested, so that success and failure both pass through here.
    user.Password.Wipe();
    strOld.Wipe();
    if (!bOk) return VexoCuaReportLibraryError(io.m_err);
    return Done(io, o, "");
}

// Hands the old and the new name to the library as typed, without looking the user up first. The
// switch picks the class: the user manager resets the detail as well, the other only the user
// information.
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
    // Both branches leave their result in bOk, so the outcome is reported in one place.
    if (!bOk) return VexoCuaReportLibraryError(io.m_err);
    return Done(io, o, "");
}

// Lists workgroups with their users, those of one user, or the whole set. Names select only in the
// first form, which is why they are refused without --with-users.
int VexoCuaWorkgroupsList(const CVexoCuaOptions& o, CVexoCuaIO& io) {
    const auto& w = o.m_workgroupsList;
    int nExit = 0;
    CLPComm<CVexoCUAWorkgroupManage1> pManage;
    if (!VexoCuaCreate(CIDCUA_WORKGROUPMANAGE, "CVexoCUAWorkgroupManage1", pManage, io, nExit))
        return nExit;
    if (w.m_bWithUsers) {
        CStringArray rcNames;
        VexoCuaToStringArray(w.m_rcNames, rcNames);
        CWorkgroupUsersArray rcList;
        if (!pManage->GetWorkgroupListWithUsers(rcNames, rcList)) {
            return VexoCuaReportLibraryError(io.m_err);
        }
        VexoCuaPrintWorkgroupsWithUsers(io.m_out, o.m_bJson, rcList);
        return VEXOCUA_EXIT_OK;
    }
    if (!w.m_rcNames.empty()) return VexoCuaUsage(io, "--name goes with --with-users");
    CWorkgroupArray rcList;
    std::string strUser;
    if (!VexoCuaUserNameOf(w.m_strUser, strUser, io, nExit)) return nExit;
    // The choice depends on what was typed: with no user given, the list without a user filter is
    // fetched.
    const BOOL bOk = w.m_strUser.empty()
                         ? pManage->GetWorkgroupList(rcList)
                         : pManage->GetWorkgroupListByUser(VexoCuaFromUtf8(strUser), rcList);
    if (!bOk) return VexoCuaReportLibraryError(io.m_err);
    VexoCuaPrintWorkgroups(io.m_out, o.m_bJson, rcList);
    return VEXOCUA_EXIT_OK;
}

int VexoCuaWorkgroupsMembers(const CVexoCuaOptions& o, CVexoCuaIO& io) {
    int nExit = 0;
    CLPComm<CVexoCUAWorkgroupManage1> pManage;
    if (!VexoCuaCreate(CIDCUA_WORKGROUPMANAGE, "CVexoCUAWorkgroupManage1", pManage, io, nExit))
        return nExit;
    CUserArray rcUsers;
    std::string strWorkgroup;
    // Resolved first, so the library call gets the workgroup's name and not the text as typed.
    if (!VexoCuaWorkgroupNameOf(o.m_workgroup.m_strWorkgroup, strWorkgroup, io, nExit))
        return nExit;
    if (!pManage->GetUserListByWorkgroup(VexoCuaFromUtf8(strWorkgroup), rcUsers)) {
        return VexoCuaReportLibraryError(io.m_err);
    }
    std::vector<CVexoCUAUser> rc;
    // Copied into a vector because VexoCuaPrintUsers, which the plain user list also uses, takes
    // one.
    for (INT_PTR i = 0; i < rcUsers.GetSize(); ++i) rc.push_back(rcUsers[i]);
    VexoCuaPrintUsers(io.m_out, o.m_bJson, rc);
    return VEXOCUA_EXIT_OK;
}

namespace {

// One workgroup operation and its outcome.
template <class F>
int WorkgroupCall(const CVexoCuaOptions& o, CVexoCuaIO& io, F fnCall) {
    int nExit = 0;
    CLPComm<CVexoCUAWorkgroupManage1> pManage;
    if (!VexoCuaCreate(CIDCUA_WORKGROUPMANAGE, "CVexoCUAWorkgroupManage1", pManage, io, nExit))
        return nExit;
    // fnCall gets the created component and returns the library's BOOL. Zero leads to the error
    // report directly after the call; other values end in Done. The callers resolve names and test
    // their options before they come here.
    if (!fnCall(pManage)) return VexoCuaReportLibraryError(io.m_err);
    return Done(io, o, "");
}

}  // namespace

// The name is taken as typed and not looked up, since the workgroup is yet to be made. Without a
// display name the name serves as both: "sales" alone gives "sales" twice.
int VexoCuaWorkgroupsAdd(const CVexoCuaOptions& o, CVexoCuaIO& io) {
    const CString strName = VexoCuaFromUtf8(o.m_workgroup.m_strWorkgroup);
    const CString strDisplay = o.m_workgroup.m_strDisplayName.empty()
                                   ? strName
                                   : VexoCuaFromUtf8(o.m_workgroup.m_strDisplayName);
    return WorkgroupCall(o, io, [&](auto& p) { return p->AddWorkgroup(strName, strDisplay); });
}

// Only the display name is new; the resolved name tells the library which workgroup is meant.
int VexoCuaWorkgroupsRename(const CVexoCuaOptions& o, CVexoCuaIO& io) {
    std::string strGiven;
    int nExit = 0;
    if (!VexoCuaWorkgroupNameOf(o.m_workgroup.m_strWorkgroup, strGiven, io, nExit)) return nExit;
    const CString strName = VexoCuaFromUtf8(strGiven);
    const CString strDisplay = VexoCuaFromUtf8(o.m_workgroup.m_strDisplayName);
    return WorkgroupCall(o, io, [&](auto& p) { return p->SetWorkgroupInfo(strName, strDisplay); });
}

// Deletes one workgroup or the whole set. The larger deletion needs --yes besides --all, and this
// is tested before a library component is made.
int VexoCuaWorkgroupsDelete(const CVexoCuaOptions& o, CVexoCuaIO& io) {
    if (o.m_workgroup.m_bAll) {
        if (!o.m_workgroup.m_bYes) {
            return VexoCuaUsage(io, "--all deletes every workgroup of the group: add --yes");
        }
        return WorkgroupCall(o, io, [&](auto& p) { return p->DeleteWorkgroupAll(); });
    }
    // An empty name is stopped here, before it is looked up or reaches the delete call.
    if (o.m_workgroup.m_strWorkgroup.empty()) {
        return VexoCuaUsage(io, "name the workgroup to delete (or give --all --yes)");
    }
    std::string strGiven;
    int nExit = 0;
    if (!VexoCuaWorkgroupNameOf(o.m_workgroup.m_strWorkgroup, strGiven, io, nExit)) return nExit;
    const CString strName = VexoCuaFromUtf8(strGiven);
    return WorkgroupCall(o, io, [&](auto& p) { return p->DeleteWorkgroup(strName); });
}

// Both names are resolved before the library call. The || stops at the first failure, so nExit
// holds the code of the name that failed.
int VexoCuaWorkgroupsAddMember(const CVexoCuaOptions& o, CVexoCuaIO& io) {
    std::string strWorkgroup, strUserName;
    int nExit = 0;
    if (!VexoCuaWorkgroupNameOf(o.m_workgroup.m_strWorkgroup, strWorkgroup, io, nExit) ||
        !VexoCuaUserNameOf(o.m_workgroup.m_strUser, strUserName, io, nExit))
        return nExit;
    const CString strName = VexoCuaFromUtf8(strWorkgroup);
    const CString strUser = VexoCuaFromUtf8(strUserName);
    return WorkgroupCall(o, io, [&](auto& p) { return p->AddWorkgroupUser(strName, strUser); });
}

// The names come as one list in which the user is last: {"sales", "taro"} takes taro out of sales,
// and {"taro"} with --all-workgroups takes him out of the whole set. The list is copied because
// the options are const and the names are replaced by the resolved ones.
int VexoCuaWorkgroupsRemoveMember(const CVexoCuaOptions& o, CVexoCuaIO& io) {
    std::vector<std::string> rc = o.m_workgroup.m_rcNames;
    int nExit = 0;
    // back() is the user in both forms. The test for an empty list comes first, since back() on an
    // empty vector is undefined.
    if (!rc.empty() && !VexoCuaUserNameOf(rc.back(), rc.back(), io, nExit)) return nExit;
    // Only with two names is rc[0] a workgroup. With a single name it is the user, already
    // resolved above.
    if (rc.size() == 2 && !VexoCuaWorkgroupNameOf(rc[0], rc[0], io, nExit)) return nExit;
    if (o.m_workgroup.m_bAll) {
        if (rc.size() != 1) return VexoCuaUsage(io, "--all-workgroups takes the user name alone");
        const CString strUser = VexoCuaFromUtf8(rc[0]);
        return WorkgroupCall(
            o, io, [&](auto& p) { return p->DeleteWorkgroupUserFromAllWorkgroup(strUser); });
    }
    // A wrong number of names is refused before rc[1] is read, which exists only if there are two.
    if (rc.size() != 2) {
        return VexoCuaUsage(io, "give the workgroup and the user (or --all-workgroups USER)");
    }
    const CString strName = VexoCuaFromUtf8(rc[0]);
    const CString strUser = VexoCuaFromUtf8(rc[1]);
    return WorkgroupCall(o, io, [&](auto& p) { return p->DeleteWorkgroupUser(strName, strUser); });
}

// The library hands the policy back in six output values, which are gathered in one CVexoCuaPolicy
// for printing.
int VexoCuaPolicyGet(const CVexoCuaOptions& o, CVexoCuaIO& io) {
    int nExit = 0;
    CLPComm<CVexoCUAGroupPasswordPolicy1> pPolicy;
    if (!VexoCuaCreate(CIDCUA_GROUPPASSWORDPOLICY, "CVexoCUAGroupPasswordPolicy1", pPolicy, io,
                       nExit)) {
        return nExit;
    }
    CVexoCuaPolicy policy;
    if (!pPolicy->GetPasswordPolicy(policy.m_nHistory, policy.m_nExpiryMonths, policy.m_nLockCount,
                                    policy.m_bNotify, policy.m_strEmail1, policy.m_strEmail2)) {
        return VexoCuaReportLibraryError(io.m_err);
    }
    VexoCuaPrintPolicy(io.m_out, o.m_bJson, policy);
    return VEXOCUA_EXIT_OK;
}

// Changes single values of the policy. The library call sets the numbers and the notify switch
// together, so the current policy is read first and supplies those that were not given.
int VexoCuaPolicySet(const CVexoCuaOptions& o, CVexoCuaIO& io) {
    const auto& s = o.m_policySet;
    int nExit = 0;
    CLPComm<CVexoCUAGroupPasswordPolicy1> pPolicy;
    if (!VexoCuaCreate(CIDCUA_GROUPPASSWORDPOLICY, "CVexoCUAGroupPasswordPolicy1", pPolicy, io,
                       nExit)) {
        return nExit;
    }
    std::optional<bool> bNotify;
    if (s.m_strNotify) {
        // Parsed before the policy is fetched, so a wrong word ends the command without a request
        // for it.
        bNotify = VexoCuaParseSwitch(*s.m_strNotify);
        if (!bNotify) return VexoCuaUsage(io, "--notify takes on or off");
    }
    CVexoCuaPolicy cur;
    if (!pPolicy->GetPasswordPolicy(cur.m_nHistory, cur.m_nExpiryMonths, cur.m_nLockCount,
                                    cur.m_bNotify, cur.m_strEmail1, cur.m_strEmail2)) {
        return VexoCuaReportLibraryError(io.m_err);
    }
    // An address not given goes as absent, which keeps the stored one.
    const CString strEmail1 = s.m_strEmail1 ? VexoCuaFromUtf8(*s.m_strEmail1) : CString();
    // The strings are kept in named variables because GetString returns a pointer into them, which
    // must stay valid throughout the call below.
    const CString strEmail2 = s.m_strEmail2 ? VexoCuaFromUtf8(*s.m_strEmail2) : CString();
    // value_or takes the option if given and the current value if not: with only a lock count of 5
    // given, history and expiry go back as they were read. For the addresses nullptr means not
    // given, while an address given as empty text goes as an empty string.
    if (!pPolicy->SetPasswordPolicy(s.m_nHistory.value_or(cur.m_nHistory),
                                    s.m_nExpiryMonths.value_or(cur.m_nExpiryMonths),
                                    s.m_nLockCount.value_or(cur.m_nLockCount),
                                    bNotify ? (*bNotify ? TRUE : FALSE) : cur.m_bNotify,
                                    s.m_strEmail1 ? strEmail1.GetString() : nullptr,
                                    s.m_strEmail2 ? strEmail2.GetString() : nullptr)) {
        return VexoCuaReportLibraryError(io.m_err);
    }
    return Done(io, o, "");
}

// Reads the SSO settings either of a group given by name, where proxy options apply, or through
// GetSSOSettings, which takes no group.
int VexoCuaSsoGet(const CVexoCuaOptions& o, CVexoCuaIO& io) {
    int nExit = 0;
    CLPComm<CVexoCUAGroupSSOSettings1> pSso;
    if (!VexoCuaCreate(CIDCUA_GROUPSSOSETTINGS, "CVexoCUAGroupSSOSettings1", pSso, io, nExit))
        return nExit;
    CVexoCUAIdpData data;
    BOOL bOk;
    if (!o.m_ssoGet.m_strGroup.empty()) {
        const CVexoCuaProxyOptions& proxy = o.m_ssoGet.m_proxy;
        CString strProxyPassword;
        // The proxy password is read only if a file or stdin was named for it; otherwise an empty
        // one is passed.
        if ((!proxy.m_password.m_strFile.empty() || proxy.m_password.m_bStdin) &&
            !VexoCuaGetSecret(proxy.m_password, "Proxy password: ", false, io, strProxyPassword,
                              nExit)) {
            return nExit;
        }
        bOk = pSso->GetSSOSettingsByGroupName(
            VexoCuaFromUtf8(o.m_ssoGet.m_strGroup), data, VexoCuaFromUtf8(proxy.m_strAddress),
            VexoCuaFromUtf8(proxy.m_strUser), strProxyPassword, VexoCuaFromUtf8(proxy.m_strDomain));
        // Wiped right after its only use, before the result is tested.
        strProxyPassword.Wipe();
    } else {
        bOk = pSso->GetSSOSettings(data);
    }
    if (!bOk) {
        // A group that never set up SSO has no settings: that is its answer.
        const CVexoCuaError error = VexoCuaLastLibraryError();
        // Only this code is turned into an empty answer; another error is reported from the copy
        // taken above, without asking the library again.
        if (error.m_strCode != "EVX109") return VexoCuaReport(io.m_err, error);
        // Starts from a fresh record, so nothing the failed call may have written is printed. The
        // command then ends with success.
        data = CVexoCUAIdpData();
    }
    VexoCuaPrintSso(io.m_out, o.m_bJson, data, o.m_ssoGet.m_bPem);
    return VEXOCUA_EXIT_OK;
}

// Lays the given options over the stored settings and sends the whole record back, so options that
// were not given keep their stored values.
int VexoCuaSsoSet(const CVexoCuaOptions& o, CVexoCuaIO& io) {
    const auto& s = o.m_ssoSet;
    int nExit = 0;
    std::optional<bool> bUse;
    if (s.m_strUse) {
        bUse = VexoCuaParseSwitch(*s.m_strUse);
        if (!bUse) return VexoCuaUsage(io, "--use takes on or off");
    }
    std::string strCertKey;
    // The file is read before the component is made, so an unreadable file ends the command
    // without touching the settings.
    if (s.m_strCertKeyFile) {
        std::string strError;
        if (!VexoCuaReadWholeFile(*s.m_strCertKeyFile, io.m_in, strCertKey, strError)) {
            return VexoCuaFail(io.m_err, VEXOCUA_EXIT_FAILURE, strError);
        }
        // Drops the line ends after the last line: "ABC\r\n" becomes "ABC". Line breaks inside the
        // text stay.
        while (!strCertKey.empty() && (strCertKey.back() == '\n' || strCertKey.back() == '\r'))
            strCertKey.pop_back();
    }
    CLPComm<CVexoCUAGroupSSOSettings1> pSso;
    if (!VexoCuaCreate(CIDCUA_GROUPSSOSETTINGS, "CVexoCUAGroupSSOSettings1", pSso, io, nExit))
        return nExit;
    CVexoCUAIdpData data;
    // A group that never stored settings has none to keep.
    if (!pSso->GetSSOSettings(data)) {
        const CVexoCuaError error = VexoCuaLastLibraryError();
        if (error.m_strCode != "EVX109") return VexoCuaReport(io.m_err, error);
        // A group without stored settings starts from an empty record, so a first --use or
        // --issuer can be saved too.
        data = CVexoCUAIdpData();
    }
    if (bUse) data.UseSSO = *bUse ? TRUE : FALSE;
    if (s.m_strIssuer) data.Issuer = VexoCuaFromUtf8(*s.m_strIssuer);
    if (s.m_strUrl) data.Url = VexoCuaFromUtf8(*s.m_strUrl);
    // Tests whether the option was given and not whether the text is empty, so an empty file
    // replaces the stored key by an empty one.
    if (s.m_strCertKeyFile) data.CertKey = VexoCuaFromUtf8(strCertKey);
    if (!pSso->SetSSOSettings(data)) return VexoCuaReportLibraryError(io.m_err);
    return Done(io, o, "");
}

// Serves two commands: bTools chooses the list of tool services or that of app services. Both come
// back in the same array type and print alike.
int VexoCuaGrantsList(const CVexoCuaOptions& o, CVexoCuaIO& io, bool bTools) {
    int nExit = 0;
    CLPComm<CVexoCUAUserGrantServiceManage1> pGrants;
    if (!VexoCuaCreate(CIDCUA_USERGRANTSERVICEMANAGE, "CVexoCUAUserGrantServiceManage1", pGrants,
                       io, nExit)) {
        return nExit;
    }
    CServiceArray rcList;
    const BOOL bOk = bTools ? pGrants->GetUserGrantToolServiceList(rcList)
                            : pGrants->GetUserGrantAppServiceList(rcList);
    if (!bOk) return VexoCuaReportLibraryError(io.m_err);
    // The names for the keys are looked up only after the list has arrived, so the error report
    // above cannot be disturbed by it.
    VexoCuaPrintServices(io.m_out, o.m_bJson, rcList, VexoCuaNamesByKey(io));
    return VEXOCUA_EXIT_OK;
}

int VexoCuaGrantsShow(const CVexoCuaOptions& o, CVexoCuaIO& io) {
    int nExit = 0;
    CLPComm<CVexoCUAUserGrantServiceManage1> pGrants;
    if (!VexoCuaCreate(CIDCUA_USERGRANTSERVICEMANAGE, "CVexoCUAUserGrantServiceManage1", pGrants,
                       io, nExit)) {
        return nExit;
    }
    // One record serves for input and output: the key is set here, and the call fills in the
    // setting and the three lists of the same record.
    CVexoCUAUserGrantService service;
    service.ServiceKeyName = VexoCuaFromUtf8(o.m_grants.m_strService);
    CArray<CVexoCUAUserWithUserGrantServiceAuthority, CVexoCUAUserWithUserGrantServiceAuthority&>
        rcUsers;
    if (!pGrants->GetUserGrantService(service.ServiceKeyName, service.UgsAuthorityType,
                                      service.UserAuthorityTypeList, service.WorkgroupKeyNameList,
                                      service.UserKeyNameList, rcUsers)) {
        return VexoCuaReportLibraryError(io.m_err);
    }
    std::vector<CVexoCUAUserWithUserGrantServiceAuthority> rc;
    // The printing function takes a vector, so the array is copied over.
    for (INT_PTR i = 0; i < rcUsers.GetSize(); ++i) rc.push_back(rcUsers[i]);
    VexoCuaPrintServiceGrants(io.m_out, o.m_bJson, service, rc, VexoCuaNamesByKey(io));
    return VEXOCUA_EXIT_OK;
}

// Sends the setting together with the tiers, workgroups and users to add and to remove, so the
// lists passed are changes and not the full new state. The options are checked and names turned
// into keys before the service's component is made.
int VexoCuaGrantsSet(const CVexoCuaOptions& o, CVexoCuaIO& io) {
    const auto& g = o.m_grants;
    int nExit = 0;
    // A bad setting ends the command here, which is why the result can be dereferenced further
    // down without another test.
    if (g.m_strSetting && !VexoCuaParseGrantSetting(*g.m_strSetting)) {
        return VexoCuaUsage(io,
                            "--setting takes everyone, nobody, listed or listed-users (1 to "
                            "4), not '" +
                                *g.m_strSetting + "'");
    }
    CAuthorityArray rcAddTiers, rcDelTiers;
    if (!ParseAuthorities(g.m_rcAddAuthority, rcAddTiers, io, nExit) ||
        !ParseAuthorities(g.m_rcRemoveAuthority, rcDelTiers, io, nExit)) {
        return nExit;
    }
    CStringArray rcAddWg, rcDelWg, rcAddUser, rcDelUser;
    // Workgroups and users are passed on as keys, which is also how the service's record lists
    // them. The chain stops at the first name that cannot be resolved.
    if (!VexoCuaWorkgroupKeysOf(g.m_rcAddWorkgroup, rcAddWg, io, nExit) ||
        !VexoCuaWorkgroupKeysOf(g.m_rcRemoveWorkgroup, rcDelWg, io, nExit) ||
        !VexoCuaUserKeysOf(g.m_rcAddUser, rcAddUser, io, nExit) ||
        !VexoCuaUserKeysOf(g.m_rcRemoveUser, rcDelUser, io, nExit)) {
        return nExit;
    }
    CLPComm<CVexoCUAUserGrantServiceManage1> pGrants;
    if (!VexoCuaCreate(CIDCUA_USERGRANTSERVICEMANAGE, "CVexoCUAUserGrantServiceManage1", pGrants,
                       io, nExit)) {
        return nExit;
    }
    const CString strService = VexoCuaFromUtf8(g.m_strService);
    // This start value is not what is sent: it is replaced either by the option or by the setting
    // that GetUserGrantService reads.
    CUA_UGS_AUTHORITY_TYPE nSetting = CUA_UGS_AUTHORITY_TYPE3;
    if (g.m_strSetting) {
        nSetting = static_cast<CUA_UGS_AUTHORITY_TYPE>(*VexoCuaParseGrantSetting(*g.m_strSetting));
    } else {
        // Keep the service's setting: read it first.
        CAuthorityArray rcTiers;
        CStringArray rcWg, rcUsers;
        CArray<CVexoCUAUserWithUserGrantServiceAuthority,
               CVexoCUAUserWithUserGrantServiceAuthority&>
            rcList;
        // SetUserGrantService needs a setting even when only the lists change. Of this answer just
        // nSetting is used; the lists are there because the call fills them.
        if (!pGrants->GetUserGrantService(strService, nSetting, rcTiers, rcWg, rcUsers, rcList)) {
            return VexoCuaReportLibraryError(io.m_err);
        }
    }
    if (!pGrants->SetUserGrantService(strService, nSetting, rcAddTiers, rcDelTiers, rcAddWg,
                                      rcDelWg, rcAddUser, rcDelUser)) {
        return VexoCuaReportLibraryError(io.m_err);
    }
    return Done(io, o, "");
}

namespace {

bool MakeFilter(const CVexoCuaHistoryFilter& f, CVexoCUALoginHistoryFilterCondition& c,
                CVexoCuaIO& io, int& nExit) {
    // Read once, so that both default ends of the range are based on the same moment, even around
    // midnight.
    const COleDateTime now = COleDateTime::GetCurrentTime();
    if (f.m_strFrom.empty()) {
        // A COleDateTime counts days, with the time of day as the fraction, so floor gives
        // midnight. At 45000.75, which is 18:00, the start becomes 44970.0: midnight 30 days
        // before.
        c.DateStart = COleDateTime(std::floor(static_cast<double>(now)) - 30.0);
    } else {
        const auto d = VexoCuaParseDate(f.m_strFrom, false);
        if (!d) {
            nExit =
                VexoCuaUsage(io, "--from takes YYYY-MM-DD[ hh:mm[:ss]], not '" + f.m_strFrom + "'");
            return false;
        }
        c.DateStart = *d;
    }
    if (f.m_strTo.empty()) {
        // The default end is the last second of today, so logins later on the same day fall inside
        // the range.
        c.DateEnd = COleDateTime(now.GetYear(), now.GetMonth(), now.GetDay(), 23, 59, 59);
    } else {
        const auto d = VexoCuaParseDate(f.m_strTo, true);
        if (!d) {
            nExit = VexoCuaUsage(io, "--to takes YYYY-MM-DD[ hh:mm[:ss]], not '" + f.m_strTo + "'");
            return false;
        }
        c.DateEnd = *d;
    }
    if (f.m_strAccount == "password" || f.m_strAccount == "1") {
        c.AccountType = CUA_ACCOUNT_TYPE1;
    } else if (f.m_strAccount == "sso" || f.m_strAccount == "2") {
        c.AccountType = CUA_ACCOUNT_TYPE2;
    } else {
        // There is no default here: an empty or unknown account type is a usage error.
        nExit = VexoCuaUsage(io, "--account takes password or sso");
        return false;
    }
    // Stored as typed for now. UserKeyOfFilter replaces it if it is a name, so it has to run after
    // MakeFilter.
    c.UserKeyName = VexoCuaFromUtf8(f.m_strUserKey);
    return true;
}

// --user-key takes the user's name as well.
bool UserKeyOfFilter(const CVexoCuaHistoryFilter& f, CVexoCUALoginHistoryFilterCondition& c,
                     CVexoCuaIO& io, int& nExit) {
    // Without a user, or with text that already looks like a key, the value set by MakeFilter
    // stands and no lookup is made.
    if (f.m_strUserKey.empty() || VexoCuaLooksLikeKey(f.m_strUserKey)) return true;
    CStringArray rcKeys;
    if (!VexoCuaUserKeysOf({f.m_strUserKey}, rcKeys, io, nExit)) return false;
    // One name went in, so its key is the first element.
    c.UserKeyName = rcKeys[0];
    return true;
}

}  // namespace

// Builds the filter completely before the component is made, so a wrong date or account type ends
// the command without a history request.
int VexoCuaHistoryList(const CVexoCuaOptions& o, CVexoCuaIO& io) {
    int nExit = 0;
    CVexoCUALoginHistoryFilterCondition filter;
    if (!MakeFilter(o.m_history.m_filter, filter, io, nExit) ||
        !UserKeyOfFilter(o.m_history.m_filter, filter, io, nExit))
        return nExit;
    CLPComm<CVexoCUALoginHistory1> pHistory;
    if (!VexoCuaCreate(CIDCUA_LOGINHISTORY, "CVexoCUALoginHistory1", pHistory, io, nExit))
        return nExit;
    CArray<CVexoCUALoginHistoryInfo, CVexoCUALoginHistoryInfo&> rcList;
    if (!pHistory->GetLoginHistoryList(filter, rcList)) return VexoCuaReportLibraryError(io.m_err);
    std::vector<CVexoCUALoginHistoryInfo> rc;
    for (INT_PTR i = 0; i < rcList.GetSize(); ++i) rc.push_back(rcList[i]);
    VexoCuaPrintHistory(io.m_out, o.m_bJson, rc);
    return VEXOCUA_EXIT_OK;
}

// Uses the same filter functions as the list command, so the same options select by the same
// rules. Without dates the range is the default one, from midnight 30 days ago to the end of
// today, and not the entire history.
int VexoCuaHistoryDelete(const CVexoCuaOptions& o, CVexoCuaIO& io) {
    int nExit = 0;
    // Tested first, so without --yes neither the filter is built nor a name looked up.
    if (!o.m_history.m_bYes) return VexoCuaUsage(io, "deleting history needs --yes");
    CVexoCUALoginHistoryFilterCondition filter;
    if (!MakeFilter(o.m_history.m_filter, filter, io, nExit) ||
        !UserKeyOfFilter(o.m_history.m_filter, filter, io, nExit))
        return nExit;
    CLPComm<CVexoCUALoginHistory1> pHistory;
    if (!VexoCuaCreate(CIDCUA_LOGINHISTORY, "CVexoCUALoginHistory1", pHistory, io, nExit))
        return nExit;
    int nResult = 0;
    if (!pHistory->DeleteLoginHistory(filter, nResult)) return VexoCuaReportLibraryError(io.m_err);
    // The number from the service is passed on in both forms as it came, without being
    // interpreted.
    if (o.m_bJson) {
        VexoCuaPrintJson(io.m_out, {{"Done", true}, {"Result", nResult}});
    } else {
        io.m_out << "Deleted (the service reports " << nResult << ").\n";
    }
    return VEXOCUA_EXIT_OK;
}
