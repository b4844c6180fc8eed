// The group's settings: the password policy and the SSO settings.
#include "VexoCUAGroupPasswordPolicy.h"
#include "VexoCUAGroupSSOSettings.h"
#include "VexoCuaCommon.h"
#include "VexoCuaFormat.h"

int VexoCuaPolicyGet(const CVexoCuaOptions& o, CVexoCuaIO& io) {
    int nExit = 0;
    CLPComm<CVexoCUAGroupPasswordPolicy1> pPolicy;
    if (!VexoCuaCreate(CIDCUA_GROUPPASSWORDPOLICY, "CVexoCUAGroupPasswordPolicy1", pPolicy, io,
                       nExit)) {
        return nExit;
    }
    CVexoCuaPolicy policy;
    // The three limits and the flag are all ints, so swapping two of them would still compile. The
    // order here has to match the call in VexoCuaPolicySet.
    if (!pPolicy->GetPasswordPolicy(policy.m_nHistory, policy.m_nExpiryMonths, policy.m_nLockCount,
                                    policy.m_bNotify, policy.m_strEmail1, policy.m_strEmail2)) {
        return VexoCuaReportLibraryError(io.m_err);
    }
    VexoCuaPrintPolicy(io.m_out, o.m_bJson, policy);
    return VEXOCUA_EXIT_OK;
}

// The library's setter takes the whole policy at once, so the current one is read first and the
// given options are laid over it. Without that read, changing one limit would mean making up
// values for the others.
int VexoCuaPolicySet(const CVexoCuaOptions& o, CVexoCuaIO& io) {
    const auto& s = o.m_policySet;
    int nExit = 0;
    CLPComm<CVexoCUAGroupPasswordPolicy1> pPolicy;
    if (!VexoCuaCreate(CIDCUA_GROUPPASSWORDPOLICY, "CVexoCUAGroupPasswordPolicy1", pPolicy, io,
                       nExit)) {
        return nExit;
    }
    // Has three states: on, off and not given. A plain bool would make "not given" look like off
    // and switch the notification off unasked.
    std::optional<bool> bNotify;
    if (s.m_strNotify) {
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
    const CString strEmail2 = s.m_strEmail2 ? VexoCuaFromUtf8(*s.m_strEmail2) : CString();
    // A given 0 is still a value: with 6 months stored, an expiry option of 0 sends 0, and no
    // option sends 6. The addresses differ, as nullptr means not given while an empty option sends
    // an empty string. Both CStrings are named locals because the pointers from GetString must
    // last through the call.
    if (!pPolicy->SetPasswordPolicy(s.m_nHistory.value_or(cur.m_nHistory),
                                    s.m_nExpiryMonths.value_or(cur.m_nExpiryMonths),
                                    s.m_nLockCount.value_or(cur.m_nLockCount),
                                    bNotify ? (*bNotify ? TRUE : FALSE) : cur.m_bNotify,
                                    s.m_strEmail1 ? strEmail1.GetString() : nullptr,
                                    s.m_strEmail2 ? strEmail2.GetString() : nullptr)) {
        return VexoCuaReportLibraryError(io.m_err);
    }
    return VexoCuaDone(io, o, "");
}

// With a group name the settings are asked for by that name, through the proxy options; without
// one they come from GetSSOSettings. Both ways meet in bOk and share the error handling.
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
        // The proxy password is fetched only if a file or standard input was named as its source.
        // Otherwise the call goes out with an empty one and the user is not prompted.
        if ((!proxy.m_password.m_strFile.empty() || proxy.m_password.m_bStdin) &&
            !VexoCuaGetSecret(proxy.m_password, "Proxy password: ", false, io, strProxyPassword,
                              nExit)) {
            return nExit;
        }
        bOk = pSso->GetSSOSettingsByGroupName(
            VexoCuaFromUtf8(o.m_ssoGet.m_strGroup), data, VexoCuaFromUtf8(proxy.m_strAddress),
            VexoCuaFromUtf8(proxy.m_strUser), strProxyPassword, VexoCuaFromUtf8(proxy.m_strDomain));
        // Comes before bOk is tested, so the password is wiped whether or not the request
        // succeeded.
        strProxyPassword.Wipe();
    } else {
        bOk = pSso->GetSSOSettings(data);
    }
    if (!bOk) {
        // A group that never set up SSO has no settings: that is its answer.
        const CVexoCuaError error = VexoCuaLastLibraryError();
        if (error.m_strCode != "EVX109") return VexoCuaReport(io.m_err, error);
        // Replaces anything the failed call may have left in the record. The command then prints
        // the default settings and ends with VEXOCUA_EXIT_OK.
        data = CVexoCUAIdpData();
    }
    VexoCuaPrintSso(io.m_out, o.m_bJson, data, o.m_ssoGet.m_bPem);
    return VEXOCUA_EXIT_OK;
}

int VexoCuaSsoSet(const CVexoCuaOptions& o, CVexoCuaIO& io) {
    const auto& s = o.m_ssoSet;
    int nExit = 0;
    std::optional<bool> bUse;
    if (s.m_strUse) {
        bUse = VexoCuaParseSwitch(*s.m_strUse);
        if (!bUse) return VexoCuaUsage(io, "--use takes on or off");
    }
    std::string strCertKey;
    // Read before the library object is created, so an unreadable file ends the command with
    // nothing changed.
    if (s.m_strCertKeyFile) {
        std::string strError;
        if (!VexoCuaReadWholeFile(*s.m_strCertKeyFile, io.m_in, strCertKey, strError)) {
            return VexoCuaFail(io.m_err, VEXOCUA_EXIT_FAILURE, strError);
        }
        // Text files usually end in a line break that is not part of the key. "KEY\r\n" becomes
        // "KEY", while breaks inside the text stay. A file of line breaks alone leaves an empty
        // key, which then replaces the stored one.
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
        data = CVexoCUAIdpData();
    }
    // Only the options that were given overwrite the record, and the rest keeps what was read. An
    // option given as an empty string counts as given and empties its field.
    if (bUse) data.UseSSO = *bUse ? TRUE : FALSE;
    if (s.m_strIssuer) data.Issuer = VexoCuaFromUtf8(*s.m_strIssuer);
    if (s.m_strUrl) data.Url = VexoCuaFromUtf8(*s.m_strUrl);
    if (s.m_strCertKeyFile) data.CertKey = VexoCuaFromUtf8(strCertKey);
    // Stores the whole record, including the fields that were not changed, which is why the read
    // above must succeed or report EVX109 first.
    if (!pSso->SetSSOSettings(data)) return VexoCuaReportLibraryError(io.m_err);
    return VexoCuaDone(io, o, "");
}
