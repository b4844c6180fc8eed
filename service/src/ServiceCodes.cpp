/*
 * Maps the service's result codes to an HTTP status and a readable message. The data is one
 * constant table, and the two functions below give access to it: one hands out the whole table,
 * the other finds a single row by its code. The last row doubles as the answer for codes that are
 * not in the table, so new rows must go above it. Clients act on the code, so its spelling is part
 * of the interface and must stay as it is, while a message can be reworded freely. Nothing is
 * written after start-up, so threads can read without a lock.
 */
#include "ServiceCodes.h"

#include <cstring>
#include <iterator>

namespace vexoauthd {

namespace {

// Messages are for people reading logs and traces; clients act on the code.
const SServiceCode s_rcCodes[] = {
    {"EOWCC_INVALID_DATA", 400, "The request is malformed or a value is out of range."},
    {"EOWCC_INVALID_GROUPNAME_DATA", 400, "The group name is not valid."},
    {"EOWCC_INVALID_USERNAME_DATA", 400, "The user name is not valid."},
    {"EOWCC_INVALID_PASSWORD_DATA", 400, "The password contains characters that are not allowed."},
    {"EOWCC_INVALID_USERDISPLAYNAME_DATA", 400, "The user display name is not valid."},
    {"EOWCC_INVALID_USERDISPLAYNAME_F_DATA", 400,
     "The reading of the user display name is not valid."},
    {"EOWCC_INVALID_EMAIL_DATA", 400, "The e-mail address is not valid."},
    {"EOWCC_INVALID_WORKGROUPNAME_DATA", 400, "The workgroup name is not valid."},
    {"EOWCC_INVALID_WORKGROUPDISPLAYNAME_DATA", 400, "The workgroup display name is not valid."},
    {"EOWCC_INVALID_SERVICEKEYNAME_DATA", 400, "The service key name is not valid."},
    {"EOWCC_INVALID_IDPNAMEID_DATA", 400, "The IdP name id is not valid."},
    {"EOWCC_INVALID_ISSUER_DATA", 400, "The issuer is not valid."},
    {"EOWCC_INVALID_URL_DATA", 400, "The URL is not valid."},
    {"EOWCC_INVALID_CERTKEY_DATA", 400, "The certificate key is not valid."},
    {"EOWCC_INVALID_SAML_RESPONSE_DATA", 400, "The SAML response is empty or not Base64."},
    {"EOWCC_PASSWORD_LENGTH_ERROR", 400, "The password is shorter than the minimum length."},
    {"EOWCC_PASSWORD_COMPLEXITY_ERROR", 400,
     "The password does not mix enough kinds of characters."},
    {"EOWCC_PASSWORD_SAME_AS_USERNAME", 400, "The password equals the user name."},
    {"EOWCC_PASSWORD_HISTORY_ERROR", 400, "The password was used recently."},
    {"EOWCC_PASSWORD_MAX_HISTORY_COUNT_OVERFLOW", 400,
     "The password history count is over the limit."},
    {"EOWCC_PASSWORD_MAX_EXPRITY_MONTH_OVERFLOW", 400,
     "The password expiry months are over the limit."},
    {"EOWCC_ACCOUNTLOK_MAX_HISTORY_COUNT_OVERFLOW", 400,
     "The account lock count is over the limit."},
    {"EOWCAP_MDB_TAXACC_INVALID_PARAMETER", 400,
     "A field of the tax-accountant detail is not valid."},
    {"EOWCAP_MDB_TAXACC_INVALID_OFFICE_ID", 400,
     "The office id of the tax-accountant detail is not valid."},
    {"EOWCAP_MDB_TAXACC_INSERT_DUPLICATE", 409, "The registration number is used by another user."},
    {"EOWCC_INVALID_PASSWORD", 401, "The user name or the password is wrong."},
    {"EOWCC_LOCKED_ACCOUNT", 403, "The account is locked."},
    {"EOWCC_MUST_CHANGE_PASSOWRD", 403, "The password must be changed."},
    {"EOWCC_PASSWORD_EXPIRY_MONTH_OVER", 403, "The password has expired."},
    {"EOWCC_MUST_USE_SSO", 403, "This user must log in by single sign-on."},
    {"EOWCC_SSO_UNAVAILABLE", 403, "Single sign-on is not enabled for this group."},
    {"EOWCC_INVALID_SAML_RESPONSE", 401, "The SAML response could not be verified."},
    {"EOWCC_INVALID_SAML_RESPONSE_STATUS", 401,
     "The identity provider answered with a status other than success."},
    {"EOWCC_INVALID_SAML_RESPONSE_EXPIRE", 401, "The SAML assertion is expired or not yet valid."},
    {"EOWCC_NOT_LOGIN", 401, "The session is missing, unknown or has timed out."},
    {"EOWCC_INVALID_OPERATION", 403, "The operation is not allowed."},
    {"EOWCC_NOCHANGE_USERAUTHORITYTYPE", 403, "The authority of this user cannot be changed."},
    {"EOWCC_GROUP_NOT_FOUND", 404, "The group does not exist."},
    {"EOWCC_INACTIVE_GROUP", 403, "The group is inactive."},
    {"EOWCC_MERGED_GROUP", 403, "The group has been merged into another group."},
    {"EOWCC_USER_NOT_FOUND", 404, "The user does not exist."},
    {"EOWCC_USER_ALREADY_EXIST", 409, "A user of this name exists."},
    {"EOWCC_IDPNAMEID_ALREADY_EXIST", 409, "Another user has this IdP name id."},
    {"EOWCC_STILL_LOGIN", 409, "The user is still logged in."},
    {"EOWCC_SPECIFIED_USER_NOT_LOGIN", 404, "The user is not logged in."},
    {"EOWCC_WORKGROUP_NOT_FOUND", 404, "The workgroup does not exist."},
    {"EOWCC_WORKGROUP_ALREADY_EXIST", 409, "A workgroup of this name exists."},
    {"EOWCC_WORKGROUPUSER_ALREADY_EXIST", 409, "The user is already a member of the workgroup."},
    {"EOWCC_SERVICE_NOT_FOUND", 404, "The service does not exist."},
    {"EOWCC_SERVICE_CLOSED", 503, "The service is outside its service hours."},
    {"EOWCC_ON_MAINTENANCE", 503, "The service is in maintenance."},
    {"EOWCOM_UNEXPECT_ERROR", 404, "There is no such request."},
    {"EOWCC_INTERNAL_SERVER_ERROR", 500, "The service failed to process the request."},
};

}  // namespace

// Returns a pointer to the first row and sets nCount to the number of rows, the last, fallback row
// included. Valid indexes run from 0 to nCount - 1; there is no end marker, so a loop must use the
// count. The table is static: the pointer stays valid for the life of the program and must not be
// freed. std::size takes the count from the array itself, so it follows when rows are added or
// removed.
const SServiceCode* GetServiceCodes(size_t& nCount) {
    nCount = std::size(s_rcCodes);
    return s_rcCodes;
}

// Scans from the top and returns the first row whose code matches exactly, case included; a second
// row with the same code would never be reached. "EOWCC_LOCKED_ACCOUNT" gives the row with 403,
// while "eowcc_locked_account" matches nothing and gives the fallback.
const SServiceCode& FindServiceCode(const std::string& lpCode) {
    for (const auto& code : s_rcCodes) {
        if (lpCode == code.m_lpCode) return code;
    }
    // An unknown code is answered with the last row, EOWCC_INTERNAL_SERVER_ERROR with status 500,
    // so the caller gets a valid reference and needs no check. It also means a mistyped code shows
    // up as a 500 and not as a failed lookup. A row appended below this one would silently become
    // the new fallback.
    return s_rcCodes[std::size(s_rcCodes) - 1];
}

}  // namespace vexoauthd
