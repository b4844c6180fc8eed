// The refusal codes that vexo-authd can answer, each with its HTTP status.
// The list below is the only place where codes are named; docs/protocol.md is
// checked against it by a test. Handlers refuse with EServiceCode values, so a
// misspelt code does not build.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace vexoauthd {

// Every code as X(name, HTTP status, message), in the order of
// docs/protocol.md; the name is the code's text on the wire. Messages are for
// people reading logs and traces; clients act on the code.
#define VEXOAUTHD_SERVICE_CODES(X)                                                                 \
    X(EOWCC_INVALID_DATA, 400, "The request is malformed or a value is out of range.")             \
    X(EOWCC_INVALID_GROUPNAME_DATA, 400, "The group name is not valid.")                           \
    X(EOWCC_INVALID_USERNAME_DATA, 400, "The user name is not valid.")                             \
    X(EOWCC_INVALID_PASSWORD_DATA, 400, "The password contains characters that are not allowed.")  \
    X(EOWCC_INVALID_USERDISPLAYNAME_DATA, 400, "The user display name is not valid.")              \
    X(EOWCC_INVALID_USERDISPLAYNAME_F_DATA, 400,                                                   \
      "The reading of the user display name is not valid.")                                        \
    X(EOWCC_INVALID_EMAIL_DATA, 400, "The e-mail address is not valid.")                           \
    X(EOWCC_INVALID_WORKGROUPNAME_DATA, 400, "The workgroup name is not valid.")                   \
    X(EOWCC_INVALID_WORKGROUPDISPLAYNAME_DATA, 400, "The workgroup display name is not valid.")    \
    X(EOWCC_INVALID_SERVICEKEYNAME_DATA, 400, "The service key name is not valid.")                \
    X(EOWCC_INVALID_IDPNAMEID_DATA, 400, "The IdP name id is not valid.")                          \
    X(EOWCC_INVALID_ISSUER_DATA, 400, "The issuer is not valid.")                                  \
    X(EOWCC_INVALID_URL_DATA, 400, "The URL is not valid.")                                        \
    X(EOWCC_INVALID_CERTKEY_DATA, 400, "The certificate key is not valid.")                        \
    X(EOWCC_INVALID_SAML_RESPONSE_DATA, 400, "The SAML response is empty or not Base64.")          \
    X(EOWCC_PASSWORD_LENGTH_ERROR, 400, "The password is shorter than the minimum length.")        \
    X(EOWCC_PASSWORD_COMPLEXITY_ERROR, 400,                                                        \
      "The password does not mix enough kinds of characters.")                                     \
    X(EOWCC_PASSWORD_SAME_AS_USERNAME, 400, "The password equals the user name.")                  \
    X(EOWCC_PASSWORD_HISTORY_ERROR, 400, "The password was used recently.")                        \
    X(EOWCC_PASSWORD_MAX_HISTORY_COUNT_OVERFLOW, 400,                                              \
      "The password history count is over the limit.")                                             \
    X(EOWCC_PASSWORD_MAX_EXPRITY_MONTH_OVERFLOW, 400,                                              \
      "The password expiry months are over the limit.")                                            \
    X(EOWCC_ACCOUNTLOK_MAX_HISTORY_COUNT_OVERFLOW, 400,                                            \
      "The account lock count is over the limit.")                                                 \
    X(EOWCAP_MDB_TAXACC_INVALID_PARAMETER, 400,                                                    \
      "A field of the tax-accountant detail is not valid.")                                        \
    X(EOWCAP_MDB_TAXACC_INVALID_OFFICE_ID, 400,                                                    \
      "The office id of the tax-accountant detail is not valid.")                                  \
    X(EOWCAP_MDB_TAXACC_INSERT_DUPLICATE, 409, "The registration number is used by another user.") \
    X(EOWCC_INVALID_PASSWORD, 401, "The user name or the password is wrong.")                      \
    X(EOWCC_LOCKED_ACCOUNT, 403, "The account is locked.")                                         \
    X(EOWCC_MUST_CHANGE_PASSOWRD, 403, "The password must be changed.")                            \
    X(EOWCC_PASSWORD_EXPIRY_MONTH_OVER, 403, "The password has expired.")                          \
    X(EOWCC_MUST_USE_SSO, 403, "This user must log in by single sign-on.")                         \
    X(EOWCC_SSO_UNAVAILABLE, 403, "Single sign-on is not enabled for this group.")                 \
    X(EOWCC_INVALID_SAML_RESPONSE, 401, "The SAML response could not be verified.")                \
    X(EOWCC_INVALID_SAML_RESPONSE_STATUS, 401,                                                     \
      "The identity provider answered with a status other than success.")                          \
    X(EOWCC_INVALID_SAML_RESPONSE_EXPIRE, 401, "The SAML assertion is expired or not yet valid.")  \
    X(EOWCC_NOT_LOGIN, 401, "The session is missing, unknown or has timed out.")                   \
    X(EOWCC_INVALID_OPERATION, 403, "The operation is not allowed.")                               \
    X(EOWCC_NOCHANGE_USERAUTHORITYTYPE, 403, "The authority of this user cannot be changed.")      \
    X(EOWCC_GROUP_NOT_FOUND, 404, "The group does not exist.")                                     \
    X(EOWCC_INACTIVE_GROUP, 403, "The group is inactive.")                                         \
    X(EOWCC_MERGED_GROUP, 403, "The group has been merged into another group.")                    \
    X(EOWCC_USER_NOT_FOUND, 404, "The user does not exist.")                                       \
    X(EOWCC_USER_ALREADY_EXIST, 409, "A user of this name exists.")                                \
    X(EOWCC_IDPNAMEID_ALREADY_EXIST, 409, "Another user has this IdP name id.")                    \
    X(EOWCC_STILL_LOGIN, 409, "The user is still logged in.")                                      \
    X(EOWCC_SPECIFIED_USER_NOT_LOGIN, 404, "The user is not logged in.")                           \
    X(EOWCC_WORKGROUP_NOT_FOUND, 404, "The workgroup does not exist.")                             \
    X(EOWCC_WORKGROUP_ALREADY_EXIST, 409, "A workgroup of this name exists.")                      \
    X(EOWCC_WORKGROUPUSER_ALREADY_EXIST, 409, "The user is already a member of the workgroup.")    \
    X(EOWCC_SERVICE_NOT_FOUND, 404, "The service does not exist.")                                 \
    X(EOWCC_SERVICE_CLOSED, 503, "The service is outside its service hours.")                      \
    X(EOWCC_ON_MAINTENANCE, 503, "The service is in maintenance.")                                 \
    X(EOWCOM_UNEXPECT_ERROR, 404, "There is no such request.")                                     \
    X(EOWCC_INTERNAL_SERVER_ERROR, 500, "The service failed to process the request.")

enum class EServiceCode {
#define VEXOAUTHD_SERVICE_CODE_NAME(name, status, message) name,
    VEXOAUTHD_SERVICE_CODES(VEXOAUTHD_SERVICE_CODE_NAME)
#undef VEXOAUTHD_SERVICE_CODE_NAME
};

struct SServiceCode {
    const char* m_lpCode;
    int m_nHttpStatus;
    const char* m_lpMessage;
    EServiceCode m_eCode;
};

// All codes, in the order of docs/protocol.md.
const SServiceCode* GetServiceCodes(size_t& nCount);
// The entry of a code.
const SServiceCode& GetServiceCode(EServiceCode eCode);
// The entry of a code's text; the internal-error entry when it is not in the table.
const SServiceCode& FindServiceCode(const std::string& lpCode);
// A code's text on the wire.
inline const char* ServiceCodeText(EServiceCode eCode) {
    return GetServiceCode(eCode).m_lpCode;
}

// A refusal raised inside request handling; it never leaves the dispatcher,
// which turns it into the HTTP status and {"code","message"}.
class CRefusal : public std::exception {
public:
    explicit CRefusal(EServiceCode eCode) : m_eCode(eCode) {}
    const char* what() const noexcept override { return ServiceCodeText(m_eCode); }
    EServiceCode Code() const { return m_eCode; }

private:
    EServiceCode m_eCode;
};

[[noreturn]] inline void Refuse(EServiceCode eCode) {
    throw CRefusal(eCode);
}

}  // namespace vexoauthd
