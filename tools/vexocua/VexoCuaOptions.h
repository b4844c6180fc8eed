// What the command line of vexocua asks for: one structure per command,
// filled by the parser (VexoCuaCli.cpp) and read by the commands.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "VexoCuaSecret.h"
#include "VexoCuaSso.h"

struct CVexoCuaProxyOptions {
    std::string m_strAddress;
    std::string m_strUser;
    std::string m_strDomain;
    // Says where the password comes from and never holds it. ReadLoginInput also prompts when a
    // proxy user is named and standard input is a terminal.
    CVexoCuaSecretSource m_password;
};

// The fields of a user that a change may set; unset ones keep the user's values.
struct CVexoCuaUserFields {
    // In these optional fields an empty text that was given is a value of its own, different from
    // a field that was not given.
    std::optional<std::string> m_strName;
    bool m_bUpdateKeyName = false;
    std::optional<std::string> m_strDisplayName;
    std::optional<std::string> m_strReading;
    std::optional<std::string> m_strEmail;
    std::optional<std::string> m_strAuthority;
    std::optional<std::string> m_strDataAccess;
    std::optional<std::string> m_strNewDeviceNotification;
    std::optional<std::string> m_strPasswordChangeRequest;
    std::optional<std::string> m_strLock;
    std::optional<std::string> m_strIdpNameId;
    std::optional<std::string> m_strVantelLogin;
    CVexoCuaSecretSource m_oldPassword;
    // A source without file or stdin reads as not given, so the wish to be prompted needs the
    // separate flag below.
    CVexoCuaSecretSource m_newPassword;
    bool m_bNewPassword = false;  // ask for a new password on the terminal
};

struct CVexoCuaDetailFields {
    std::optional<std::string> m_strOfficeId;
    std::optional<std::string> m_strUserType;
    std::optional<std::string> m_strEtaxId;
    std::optional<std::string> m_strLtaxId;
    std::optional<std::string> m_strRegistrationNo;
    // True when at least one field was given, even as an empty text: a field holding "" counts, an
    // unset one does not.
    bool Any() const {
        return m_strOfficeId || m_strUserType || m_strEtaxId || m_strLtaxId || m_strRegistrationNo;
    }
};

// Holds the texts as typed; MakeFilter in VexoCuaHistory.cpp checks them and turns them into dates
// and an account type. An empty start means midnight thirty days ago, an empty end the last second
// of today.
struct CVexoCuaHistoryFilter {
    std::string m_strFrom;
    std::string m_strTo;
    std::string m_strAccount = "password";
    // A key or a user's name; UserKeyOfFilter turns a name into its key.
    std::string m_strUserKey;
};

// The commands read their own part and the shared m_bJson. VexoCuaLogin copies the whole structure
// to work on defaults, so members must stay copyable: a CVexoCuaSecret, which can only be moved,
// would break that.
struct CVexoCuaOptions {
    bool m_bJson = false;
    // Any password given on the command line is refused, not used.
    std::vector<std::string> m_rcPasswordOnCommandLine;

    // The parts can contradict each other here; VexoCuaLogin refuses bad combinations, such as
    // --background with a command, before it reads any secret.
    struct {
        std::string m_strGroup;
        std::string m_strUser;
        CVexoCuaSecretSource m_password;
        bool m_bChangePassword = false;
        CVexoCuaSecretSource m_newPassword;
        // A path here makes the login a single sign-on, as m_sso.m_bSso does; giving both is
        // refused.
        std::string m_strSamlResponseFile;
        CVexoCuaSsoOptions m_sso;  // --sso: the browser flow
        std::string m_strIdpCertFile;
        bool m_bOffline = false;
        bool m_bBackground = false;
        // Seconds between the holder's checks at the service; 0 means that it never checks.
        int m_nCheckSeconds = 60;
        CVexoCuaProxyOptions m_proxy;
        // Empty starts the user's $SHELL, or /bin/sh when that is unset or empty.
        std::vector<std::string> m_rcCommand;
    } m_login;

    struct {
        std::string m_strUser;
    } m_logoutUser;

    struct {
        std::string m_strKey;
        std::string m_strValue;  // empty: the setting is removed
    } m_config;

    struct {
        bool m_bService = false;
    } m_whoami;

    struct {
        // When false, a stored password shows as a fixed row of stars.
        bool m_bShowPassword = false;
    } m_proxy;

    struct {
        bool m_bLoginState = false;
        bool m_bDetail = false;
        std::vector<std::string> m_rcNames;
    } m_usersList;

    struct {
        std::string m_strUser;
    } m_usersShow;

    struct {
        std::string m_strUser;
        CVexoCuaUserFields m_fields;
        std::optional<std::string> m_strOldIdpNameId;  // SSO users are named by it
        bool m_bSsoUser = false;
    } m_usersChange;

    struct {
        std::string m_strUser;
        CVexoCuaUserFields m_fields;
        CVexoCuaDetailFields m_detail;
        bool m_bDetailOnly = false;
    } m_usersUpdate;

    struct {
        std::string m_strOldName;
        std::string m_strNewName;
        bool m_bWithDetail = false;
    } m_usersReset;

    struct {
        CVexoCuaSecretSource m_oldPassword;
        CVexoCuaSecretSource m_newPassword;
    } m_passwd;

    struct {
        std::string m_strUser;
        bool m_bWithUsers = false;
        std::vector<std::string> m_rcNames;
    } m_workgroupsList;

    struct {
        std::string m_strWorkgroup;
        std::string m_strDisplayName;
        std::string m_strUser;
        std::vector<std::string> m_rcNames;  // remove-member: [WORKGROUP] USER
        bool m_bAll = false;
        bool m_bYes = false;
    } m_workgroup;

    struct {
        std::optional<int> m_nHistory;
        std::optional<int> m_nExpiryMonths;
        // Optional because 0 is a real value, which switches the lock-out off, and must differ
        // from an option that was not given.
        std::optional<int> m_nLockCount;
        std::optional<std::string> m_strNotify;
        std::optional<std::string> m_strEmail1;
        std::optional<std::string> m_strEmail2;
    } m_policySet;

    struct {
        std::string m_strGroup;
        CVexoCuaProxyOptions m_proxy;
        bool m_bPem = false;
    } m_ssoGet;

    struct {
        std::optional<std::string> m_strUse;
        std::optional<std::string> m_strIssuer;
        std::optional<std::string> m_strUrl;
        std::optional<std::string> m_strCertKeyFile;
    } m_ssoSet;

    struct {
        std::string m_strService;
        std::optional<std::string> m_strSetting;
        std::vector<std::string> m_rcAddAuthority, m_rcRemoveAuthority;
        std::vector<std::string> m_rcAddWorkgroup, m_rcRemoveWorkgroup;
        std::vector<std::string> m_rcAddUser, m_rcRemoveUser;
    } m_grants;

    struct {
        CVexoCuaHistoryFilter m_filter;
        // Read by the delete command, which refuses to run without it; listing ignores it.
        bool m_bYes = false;
    } m_history;
};
