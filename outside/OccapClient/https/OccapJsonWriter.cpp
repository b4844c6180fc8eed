// The request body writer (OccapJsonWriter.h).
#include "OccapJsonWriter.h"

#include <cstdio>
#include <stdexcept>

#include "OccapHttpsCodec.h"

namespace {

// Whether the bytes are well-formed UTF-8 (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool IsUtf8(const std::string& str) {
    const auto* p = reinterpret_cast<const unsigned char*>(str.data());
    const auto* pEnd = p + str.size();
    while (p < pEnd) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int nMore = 0;
        unsigned char nMin = 0x80, nMax = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            nMore = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            nMore = 2;
            if (c == 0xE0) nMin = 0xA0;
            if (c == 0xED) nMax = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            nMore = 3;
            if (c == 0xF0) nMin = 0x90;
            if (c == 0xF4) nMax = 0x8F;
        } else {
            return false;
        }
        if (pEnd - p <= nMore) return false;
        if (p[1] < nMin || p[1] > nMax) return false;
        for (int i = 2; i <= nMore; ++i)
            if (p[i] < 0x80 || p[i] > 0xBF) return false;
        p += nMore + 1;
    }
    return true;
}

}  // namespace

COccapJsonWriter::COccapJsonWriter() {
    m_strBody.reserve(256);
    m_strBody += '{';
}

void COccapJsonWriter::Key(const char* lpKey) {
    if (!m_bFirst) m_strBody += ',';
    m_bFirst = false;
    m_strBody += '"';
    m_strBody += lpKey;  // the protocol's own names: letters only
    m_strBody += "\":";
}

void COccapJsonWriter::Quoted(const std::string& strUtf8) {
    if (!IsUtf8(strUtf8)) throw std::invalid_argument("a request text is not UTF-8");
    m_strBody += '"';
    for (const char ch : strUtf8) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                m_strBody += "\\\"";
                break;
            case '\\':
                m_strBody += "\\\\";
                break;
            case '\b':
                m_strBody += "\\b";
                break;
            case '\f':
                m_strBody += "\\f";
                break;
            case '\n':
                m_strBody += "\\n";
                break;
            case '\r':
                m_strBody += "\\r";
                break;
            case '\t':
                m_strBody += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char sz[8];
                    std::snprintf(sz, sizeof sz, "\\u%04x", c);
                    m_strBody += sz;
                } else {
                    m_strBody += ch;
                }
        }
    }
    m_strBody += '"';
}

COccapJsonWriter& COccapJsonWriter::Text(const char* lpKey, const std::string& strUtf8) {
    Key(lpKey);
    Quoted(strUtf8);
    return *this;
}

COccapJsonWriter& COccapJsonWriter::Text(const char* lpKey, const OccomString& text) {
    return Text(lpKey, OccapUtf8(text));
}

COccapJsonWriter& COccapJsonWriter::TextOrNull(const char* lpKey, const OccomString& text) {
    return text.IsNull() ? Null(lpKey) : Text(lpKey, text);
}

COccapJsonWriter& COccapJsonWriter::Bool(const char* lpKey, bool bValue) {
    Key(lpKey);
    m_strBody += bValue ? "true" : "false";
    return *this;
}

COccapJsonWriter& COccapJsonWriter::FlagOrNull(const char* lpKey, const OccomOptionalBool& bValue) {
    return bValue.HasValue() ? Bool(lpKey, bValue.Value()) : Null(lpKey);
}

COccapJsonWriter& COccapJsonWriter::Int(const char* lpKey, long long nValue) {
    Key(lpKey);
    m_strBody += std::to_string(nValue);
    return *this;
}

COccapJsonWriter& COccapJsonWriter::Null(const char* lpKey) {
    Key(lpKey);
    m_strBody += "null";
    return *this;
}

COccapJsonWriter& COccapJsonWriter::TextList(const char* lpKey, const OccomStringList& rcTexts) {
    Key(lpKey);
    m_strBody += '[';
    for (size_t i = 0; i < rcTexts.size(); ++i) {
        if (i > 0) m_strBody += ',';
        Quoted(OccapUtf8(rcTexts[i]));
    }
    m_strBody += ']';
    return *this;
}

COccapJsonWriter& COccapJsonWriter::TierList(const char* lpKey,
                                             const OwccUsrUserAuthorityTypeList& rcTiers) {
    Key(lpKey);
    m_strBody += '[';
    for (size_t i = 0; i < rcTiers.size(); ++i) {
        if (i > 0) m_strBody += ',';
        m_strBody += std::to_string(static_cast<int>(rcTiers[i]));
    }
    m_strBody += ']';
    return *this;
}

COccapJsonWriter& COccapJsonWriter::BeginObject(const char* lpKey) {
    Key(lpKey);
    m_strBody += '{';
    m_bFirst = true;
    return *this;
}

COccapJsonWriter& COccapJsonWriter::EndObject() {
    m_strBody += '}';
    m_bFirst = false;
    return *this;
}

std::string COccapJsonWriter::Done() {
    m_strBody += '}';
    return std::move(m_strBody);
}
