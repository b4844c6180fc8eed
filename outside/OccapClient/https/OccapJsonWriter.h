// A request body written as it is sent: one JSON object whose members are
// appended in the order written, without a document in between. Texts are
// UTF-8 and escaped as nlohmann::json::dump escapes them, so a body reads
// the same either way; a text that is not UTF-8 throws std::invalid_argument,
// as dump refuses one.
#pragma once

#include <string>
#include <vector>

#include "OccapClient.h"

class COccapJsonWriter {
public:
    COccapJsonWriter();

    COccapJsonWriter& Text(const char* lpKey, const std::string& strUtf8);
    COccapJsonWriter& Text(const char* lpKey, const OccomString& text);
    // null for a null text (one that was never given), else the text.
    COccapJsonWriter& TextOrNull(const char* lpKey, const OccomString& text);
    COccapJsonWriter& Bool(const char* lpKey, bool bValue);
    // null when absent.
    COccapJsonWriter& FlagOrNull(const char* lpKey, const OccomOptionalBool& bValue);
    COccapJsonWriter& Int(const char* lpKey, long long nValue);
    COccapJsonWriter& Null(const char* lpKey);
    COccapJsonWriter& TextList(const char* lpKey, const OccomStringList& rcTexts);
    COccapJsonWriter& TierList(const char* lpKey, const OwccUsrUserAuthorityTypeList& rcTiers);
    // A member object: its members follow until EndObject.
    COccapJsonWriter& BeginObject(const char* lpKey);
    COccapJsonWriter& EndObject();

    // The body, the writer's outer object closed; the writer is spent.
    std::string Done();

private:
    void Key(const char* lpKey);
    void Quoted(const std::string& strUtf8);

    std::string m_strBody;
    bool m_bFirst = true;  // no member yet in the innermost open object
};
