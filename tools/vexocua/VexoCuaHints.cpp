#include "VexoCuaHints.h"

#include <cstdlib>
#include <cstring>

namespace {

const CVexoCuaHint g_aHints[] = {
    {"EVX100", "A user of that name already exists in the group.",
     "Choose another user name, or change the existing user."},
    {"EVX101", "The group has no such user.",
     "Check the user name (vexocua users list shows the group's users)."},
    {"EVX102", "The user is still logged in.",
     "End that user's login first (vexocua logout-user USER), then try again."},
    {"EVX103", "The user name contains characters that are not allowed.",
     "Use letters, digits and the usual punctuation; no spaces or control characters."},
    {"EVX104", "The password contains characters that are not allowed.",
     "Choose a password of printable characters."},
    {"EVX105", "The display name contains characters that are not allowed.",
     "Remove control characters and unusual symbols from the display name."},
    {"EVX106", "The password is wrong.",
     "Check the password (and Caps Lock) and try again; repeated failures lock the account."},
    {"EVX107", "The service is outside its service hours.",
     "Try again during service hours, or log in from the login cache (--offline)."},
    {"EVX108", "The service is in maintenance.",
     "Try again after the maintenance, or log in from the login cache (--offline)."},
    {"EVX109", "The user has no grant for this service, or the group does not use it.",
     "Ask an administrator for the grant, or check that the group's setting allows it."},
    {"EVX110", "Nobody is logged in on this session, or the service has ended the login.",
     "Log in with vexocua login and run the command under that login."},
    {"EVX111", "The group has no such workgroup.",
     "Check the workgroup's name or key (vexocua workgroups list)."},
    {"EVX112", "A workgroup of that name already exists.", "Choose another workgroup name."},
    {"EVX113", "The user is already a member of that workgroup.", "Nothing to do."},
    {"EVX114", "The e-mail address contains characters that are not allowed.",
     "Give a plain address such as name@example.com."},
    {"EVX115", "The workgroup name contains characters that are not allowed.",
     "Use letters, digits and the usual punctuation."},
    {"EVX116", "The workgroup's display name contains characters that are not allowed.",
     "Remove control characters and unusual symbols."},
    {"EVX117", "The operation is not allowed for this user or in this state.",
     "Check your authority (vexocua whoami) and what the command changes; some changes "
     "cannot be made to your own account."},
    {"EVX118", "The reading of the display name contains characters that are not allowed.",
     "Use kana or letters for the reading."},
    {"EVX119", "The group name contains characters that are not allowed.",
     "Check the group name given with -g."},
    {"EVX120", "The service knows no group of that name.",
     "Check the group name given with -g (it is the group's name, not its display name)."},
    {"EVX121", "The group has been made inactive.",
     "Ask the service's operator to activate the group."},
    {"EVX122", "The user named is not logged in.", "Nothing to end: the user has no login."},
    {"EVX123", "The proxy could not be reached or refused the credentials.",
     "Check --proxy, --proxy-user, --proxy-domain and the proxy password."},
    {"EVX124", "The service could not be reached over the network.",
     "Check the service address (VEXO_AUTH_SERVICE_URL or service_url) and the network; "
     "when a login cache exists, --offline logs in from it."},
    {"EVX125", "The HTTPS connection failed: the service's certificate is not trusted.",
     "Give the service's CA certificate in VEXO_AUTH_CA_BUNDLE, or check the address."},
    {"EVX128", "The number of remembered passwords is above the limit.",
     "Give a smaller --history."},
    {"EVX129", "The months a password stays valid are above the limit.",
     "Give a smaller --expiry-months."},
    {"EVX130", "The password has expired.",
     "Change it: on a terminal vexocua login asks for a new one; in scripts use "
     "--change-password."},
    {"EVX131", "The new password is not complex enough.",
     "Mix upper and lower case letters, digits and symbols."},
    {"EVX132", "The new password is too short or too long.",
     "Choose a password of 8 to 128 characters (the service's password_min_length and "
     "password_max_length, where its operator changed them)."},
    {"EVX133", "The new password was used before.", "Choose a password not used recently."},
    {"EVX134", "The service key name contains characters that are not allowed.",
     "Check the service's key (vexocua grants apps lists them)."},
    {"EVX135", "The group has no such service.",
     "Check the service's key or name (vexocua grants apps, vexocua grants tools)."},
    {"EVX136", "The group has been merged into another group.",
     "Log in to the group it was merged into."},
    {"EVX138", "The service failed while handling the request.",
     "Try again later; if it persists, tell the service's operator."},
    {"EVX139", "There is no usable login cache entry for this group and user.",
     "Log in online once on this computer (the entry is made then); entries expire."},
    {"EVX140", "The new password is the same as the user name.", "Choose another password."},
    {"EVX141", "The password must be changed before the user can log in.",
     "On a terminal vexocua login asks for a new password; in scripts use "
     "--change-password."},
    {"EVX142", "The account is locked.",
     "Ask an administrator to unlock it (vexocua users update USER --lock off)."},
    {"EVX143", "A value contains characters that are not allowed.",
     "Remove control characters and unusual symbols from the values given."},
    {"EVX144", "The number of wrong passwords that lock an account is above the limit.",
     "Give a --lock-count of 10 or less (the service's policy_max_lock_count, where its "
     "operator changed it); 0 switches the lock-out off."},
    {"EVX150", "The tax-accountant detail has a value the service does not accept.",
     "Check --office-id, --user-type and the other detail values."},
    {"EVX151", "The group logs in by single sign-on only.",
     "Log in with the identity provider's SAML response (--saml-response)."},
    {"EVX152", "The SAML response is not well formed.",
     "Give the identity provider's response as it was received (XML or Base64)."},
    {"EVX153", "The group does not use single sign-on.",
     "Log in with a user name and password, or ask an administrator to switch SSO on."},
    {"EVX154", "The SAML response's signature does not verify.",
     "Check that the group's SSO settings carry the identity provider's current key."},
    {"EVX155", "The identity provider's response reports a failure.",
     "Log in at the identity provider again."},
    {"EVX156", "The SAML response has expired or is not valid yet.",
     "Log in at the identity provider again; check the computer's clock."},
    {"EVX157", "The identity provider's name id is not valid.",
     "Check --idp-name-id (or the response's NameID)."},
    {"EVX158", "Another user already has that identity provider name id.",
     "Give a name id that no other user of the group has."},
    {"EVX159", "The issuer contains characters that are not allowed.", "Check --issuer."},
    {"EVX160", "The URL contains characters that are not allowed.", "Check --url."},
    {"EVX161", "The certificate's public key contains characters that are not allowed.",
     "Give the identity provider's key as Base64 text (--cert-key-file)."},
    {"EVX162", "The single sign-on information is not valid.",
     "Log in at the identity provider again, or check the --idp-cert certificate."},
};

}  // namespace

const CVexoCuaHint* VexoCuaHints(int& nCount) {
    nCount = static_cast<int>(sizeof g_aHints / sizeof g_aHints[0]);
    return g_aHints;
}

const CVexoCuaHint* VexoCuaFindHint(const std::string& strCode) {
    for (const CVexoCuaHint& hint : g_aHints)
        if (strCode == hint.m_lpCode) return &hint;
    return nullptr;
}

bool VexoCuaMessagesAreJapanese() {
    const char* lp = nullptr;
    for (const char* lpName : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        lp = std::getenv(lpName);
        if (lp && *lp) break;
        lp = nullptr;
    }
    return lp && std::strncmp(lp, "ja", 2) == 0;
}
