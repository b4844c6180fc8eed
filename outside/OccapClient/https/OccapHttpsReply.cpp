// The service's answer to one request, read the same way whatever transport
// carried it.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <random>

#include "OccapAnswerReader.h"
#include "OccapDiagnostics.h"
#include "OccapHttpsTransport.h"
#include "VexoAfxCodePage.h"

namespace {

[[noreturn]] void Raise(const char16_t* lpCode, const std::string& strMessage) {
    throw OccomException(lpCode, AfxUtf8ToUnicode(strMessage));
}

// The failure of an answer, written to the diagnostic channel before it is raised.
[[noreturn]] void RaiseAnswer(const COccapHttpReply& reply, const std::string& strOperation,
                              const char16_t* lpCode, const std::string& strMessage) {
    OccapLogLine(EOccapLogLevel::kWarn,
                 "client " + strOperation + ": HTTP " + std::to_string(reply.m_nStatus) + " " +
                     AfxUnicodeToUtf8(lpCode) + " " + strMessage + OccapReplyTail(reply));
    Raise(lpCode, strMessage);
}

// The integer members of a refusal's "limits" object: the service's limits
// that the refused value broke (protocol.md section 3.1).
std::map<std::string, int64_t> RefusalLimits(const nlohmann::json& body) {
    std::map<std::string, int64_t> rcLimits;
    auto it = body.find("limits");
    if (it == body.end() || !it->is_object()) return rcLimits;
    for (const auto& [strName, value] : it->items())
        if (value.is_number_integer()) rcLimits[strName] = value.get<int64_t>();
    return rcLimits;
}

}  // namespace

// 32 hex digits: only a name for finding one request in both logs, not a secret.
std::string OccapNewRequestId() {
    thread_local std::mt19937_64 t_random{std::random_device{}()};
    char sz[33];
    std::snprintf(sz, sizeof sz, "%016llx%016llx", static_cast<unsigned long long>(t_random()),
                  static_cast<unsigned long long>(t_random()));
    return sz;
}

int OccapRetryAfterSeconds(const std::string& strValue) {
    if (strValue.empty() || strValue.size() > 5 ||
        strValue.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    const int nSeconds = std::stoi(strValue);
    return nSeconds <= 86400 ? nSeconds : 0;
}

std::string OccapOperationOf(const std::string& strUrl) {
    return strUrl.substr(strUrl.find_last_of('/') + 1);
}

std::string OccapReplyTail(const COccapHttpReply& reply) {
    return " request_id=" + reply.m_strRequestId + " ms=" + std::to_string(reply.m_nElapsedMs);
}

void OccapRaiseNotAnObject(const COccapHttpReply& reply, const std::string& strOperation) {
    RaiseAnswer(reply, strOperation, OCCAP_CODE_PROTOCOL_ERROR,
                "the service's answer to " + strOperation + " is not a JSON object");
}

void OccapCheckServiceReply(const COccapHttpReply& reply, const std::string& strOperation) {
    static const COccapRecordRule kNoFields{};
    if (reply.m_nStatus == 200) {
        if (!COccapAnswerReader(kNoFields, nullptr).Read(reply.m_strBody))
            OccapRaiseNotAnObject(reply, strOperation);
        return;
    }
    // A refusal is small and is read as a document: its "limits" are named
    // by the service, not by a rule of ours.
    using json = nlohmann::json;
    const json body = json::parse(reply.m_strBody, nullptr, false);
    if (!body.is_discarded() && body.is_object()) {
        auto itCode = body.find("code");
        if (itCode != body.end() && itCode->is_string() && !itCode->get<std::string>().empty()) {
            std::string strMessage;
            auto itMessage = body.find("message");
            if (itMessage != body.end() && itMessage->is_string())
                strMessage = itMessage->get<std::string>();
            OccapSetLastRetryAfterSeconds(reply.m_nRetryAfterSeconds);
            OccapSetLastRefusalLimits(RefusalLimits(body));
            const std::u16string strCode = AfxUtf8ToUnicode(itCode->get<std::string>());
            RaiseAnswer(reply, strOperation, strCode.c_str(), strMessage);
        }
    }
    if (reply.m_nStatus == 407)
        RaiseAnswer(reply, strOperation, OCCAP_CODE_PROXY_AUTH_REQUIRED,
                    "the proxy asks for authentication (407)");
    RaiseAnswer(reply, strOperation, OCCAP_CODE_PROTOCOL_ERROR,
                "the service answered " + strOperation + " with HTTP status " +
                    std::to_string(reply.m_nStatus) + " and no refusal of its own");
}
