// The service's answer to one request, read the same way whatever transport
// carried it.
#include <cstdio>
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
    // A refusal's fields count only as texts; the last of each name counts.
    struct CRefusal {
        std::string m_strCode;
        std::string m_strMessage;
    };
    static const COccapFieldRule kFields[] = {
        OccapField<&CRefusal::m_strCode>("code", EOccapField::kTextIfText),
        OccapField<&CRefusal::m_strMessage>("message", EOccapField::kTextIfText),
    };
    static const COccapRecordRule kRefusal{kFields};
    CRefusal refusal;
    COccapAnswerReader reader(kRefusal, &refusal);
    if (reader.Read(reply.m_strBody) && reader.Has(0) && !refusal.m_strCode.empty()) {
        if (!reader.Has(1)) refusal.m_strMessage.clear();
        OccapSetLastRetryAfterSeconds(reply.m_nRetryAfterSeconds);
        const std::u16string strCode = AfxUtf8ToUnicode(refusal.m_strCode);
        RaiseAnswer(reply, strOperation, strCode.c_str(), refusal.m_strMessage);
    }
    if (reply.m_nStatus == 407)
        RaiseAnswer(reply, strOperation, OCCAP_CODE_PROXY_AUTH_REQUIRED,
                    "the proxy asks for authentication (407)");
    RaiseAnswer(reply, strOperation, OCCAP_CODE_PROTOCOL_ERROR,
                "the service answered " + strOperation + " with HTTP status " +
                    std::to_string(reply.m_nStatus) + " and no refusal of its own");
}
