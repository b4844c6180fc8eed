// The HTTPS transport of the client: one POST of a JSON text to the service,
// through a proxy when the login gave one. Connections, DNS answers and TLS
// sessions are shared by every call of the process (libcurl share handle),
// so a second call to the same service reuses the connection.
#pragma once

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "OccapClient.h"

// The client's network codes (reported as OccomException).
#define OCCAP_CODE_PROTOCOL_ERROR u"EOCCOM_NETWORK_PROTOCOL_ERROR"
#define OCCAP_CODE_UNPROTOCOL_ERROR u"EOCCOM_NETWORK_UNPROTOCOL_ERROR"
#define OCCAP_CODE_PROXY_AUTH_REQUIRED u"EOCCOM_NETWORK_PROXY_AUTHENTICATION_REQUIRED"
#define OCCAP_CODE_TRUST_FAILURE u"EOCCOM_NETWORK_STATUS_TRUST_FAILURE"
// No service address is configured: nothing was sent.
#define OCCAP_CODE_NO_SERVICE u"EOCCAP_SERVICE_NOT_CONFIGURED"

// The proxy of a login, as the caller gave it (UTF-8). No address: no proxy,
// not even one from the environment.
struct COccapProxy {
    std::string m_strAddress;  // "host[:port]"; the port defaults to 8080
    std::string m_strUserName;
    std::string m_strPassword;
    std::string m_strDomain;  // with NTLM the user goes as DOMAIN\user

    bool IsSet() const { return !m_strAddress.empty(); }
};

struct COccapHttpReply {
    long m_nStatus = 0;
    std::string m_strBody;
    std::string m_strContentType;
    int m_nRetryAfterSeconds = 0;  // the Retry-After header in seconds; 0: none
    std::string m_strRequestId;    // the X-Request-Id this request was sent with
    long m_nElapsedMs = 0;
};

// Set what OccapLastRetryAfterSeconds and OccapLastRefusalLimits
// (OccapClient.h) tell on this thread; the last clears both.
void OccapSetLastRetryAfterSeconds(int nSeconds);
void OccapSetLastRefusalLimits(std::map<std::string, int64_t> rcLimits);
void OccapForgetLastRefusal();
// A Retry-After header's value in seconds (delay-seconds up to a day); 0 for
// none, a date or anything else.
int OccapRetryAfterSeconds(const std::string& strValue);

// What the transport saw of the connection, for tests and benchmarks.
struct COccapTransferInfo {
    long m_nNewConnections = 0;  // connections opened by this transfer
};

class COccapHttpsTransport {
public:
    explicit COccapHttpsTransport(const COccapHttpsSettings& settings);

    // POSTs strBody (JSON) to strUrl with a new X-Request-Id, which the
    // diagnostic lines of both sides show. A bearer token is sent when not empty.
    // An HTTP answer of any status is returned; a transfer that gives no usable
    // answer throws OccomException with a network code (see OccapRaiseNetworkFailure).
    COccapHttpReply Post(const std::string& strUrl, const std::string& strBody,
                         const std::string& strBearer, const COccapProxy& proxy,
                         COccapTransferInfo* pInfo = nullptr) const;

    // The largest answer accepted.
    static const size_t kMaxReplyBytes = size_t{32} * 1024 * 1024;

private:
    std::string m_strCaBundle;
    long m_nConnectTimeoutMs;
    long m_nTotalTimeoutMs;
    bool m_bShare;
};

// The network code for a libcurl result: nCurlCode is a CURLcode,
// nConnectCode the proxy's answer to CONNECT (0 when none).
const char16_t* OccapNetworkCodeFor(int nCurlCode, long nConnectCode);

// What both transports write of a request (OccapHttpsReply.cpp): a new
// X-Request-Id, the operation of an address (its last path segment), and the
// end of a diagnostic line about an answer. A step that took kOccapSlowStepMs
// or more is written at info level.
std::string OccapNewRequestId();
std::string OccapOperationOf(const std::string& strUrl);
std::string OccapReplyTail(const COccapHttpReply& reply);
inline constexpr long kOccapSlowStepMs = 1000;

// Checks the answer of the service to one operation: on 200 it must be one
// JSON object (COccapAnswerReader reads its fields); a refusal
// {"code","message"} throws OccomException with that code and message, and
// leaves its Retry-After and limits for OccapLastRetryAfterSeconds and
// OccapLastRefusalLimits; anything else throws OccomException
// EOCCOM_NETWORK_PROTOCOL_ERROR.
void OccapCheckServiceReply(const COccapHttpReply& reply, const std::string& strOperation);
// The failure of a 200 answer that is not one JSON object.
[[noreturn]] void OccapRaiseNotAnObject(const COccapHttpReply& reply,
                                        const std::string& strOperation);
