// The service's answer to one request, read the same way whatever transport
// carried it.
#include <nlohmann/json.hpp>

#include "OccapHttpsTransport.h"
#include "VexoAfxCodePage.h"

namespace {

[[noreturn]] void Raise(const char16_t* lpCode, const std::string& strMessage) {
    throw OccomException(lpCode, AfxUtf8ToUnicode(strMessage));
}

}  // namespace

nlohmann::json OccapCheckServiceReply(const COccapHttpReply& reply,
                                      const std::string& strOperation) {
    using json = nlohmann::json;
    json body = json::parse(reply.m_strBody, nullptr, false);
    if (reply.m_nStatus == 200) {
        if (!body.is_discarded() && body.is_object()) return body;
        Raise(OCCAP_CODE_PROTOCOL_ERROR,
              "the service's answer to " + strOperation + " is not a JSON object");
    }
    if (!body.is_discarded() && body.is_object()) {
        auto itCode = body.find("code");
        if (itCode != body.end() && itCode->is_string() && !itCode->get<std::string>().empty()) {
            std::string strMessage;
            auto itMessage = body.find("message");
            if (itMessage != body.end() && itMessage->is_string())
                strMessage = itMessage->get<std::string>();
            throw OccomException(AfxUtf8ToUnicode(itCode->get<std::string>()),
                                 AfxUtf8ToUnicode(strMessage));
        }
    }
    if (reply.m_nStatus == 407)
        Raise(OCCAP_CODE_PROXY_AUTH_REQUIRED, "the proxy asks for authentication (407)");
    Raise(OCCAP_CODE_PROTOCOL_ERROR, "the service answered " + strOperation + " with HTTP status " +
                                         std::to_string(reply.m_nStatus) +
                                         " and no refusal of its own");
}
