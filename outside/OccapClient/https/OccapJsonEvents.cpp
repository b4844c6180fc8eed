#include "OccapJsonEvents.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;

class CJsonEventReader {
public:
    CJsonEventReader(const std::string& strText, nlohmann::json_sax<json>& handler)
        : m_pBegin(strText.data()),
          m_p(strText.data()),
          m_pEnd(strText.data() + strText.size()),
          m_handler(handler) {}

    bool Run() {
        if (m_pEnd - m_p >= 3 && std::memcmp(m_p, "\xEF\xBB\xBF", 3) == 0) m_p += 3;
        bool bNeedValue = true;
        for (;;) {
            SkipSpace();
            if (bNeedValue) {
                if (m_p == m_pEnd) return Fail();
                const char c = *m_p;
                if (c == '{' || c == '[') {
                    const bool bObject = c == '{';
                    ++m_p;
                    if (!(bObject ? m_handler.start_object(static_cast<std::size_t>(-1))
                                  : m_handler.start_array(static_cast<std::size_t>(-1))))
                        return false;
                    SkipSpace();
                    if (m_p != m_pEnd && *m_p == (bObject ? '}' : ']')) {
                        ++m_p;
                        if (!(bObject ? m_handler.end_object() : m_handler.end_array()))
                            return false;
                        bNeedValue = false;
                        continue;
                    }
                    m_rcStack.push_back(c);
                    if (bObject && !Key()) return false;
                    continue;
                }
                if (!Scalar()) return false;
                bNeedValue = false;
                continue;
            }
            // As nlohmann's lexer does, a zero byte ends the input.
            if (m_rcStack.empty()) return (m_p == m_pEnd || *m_p == '\0') ? true : Fail();
            if (m_p == m_pEnd) return Fail();
            const bool bObject = m_rcStack.back() == '{';
            if (*m_p == ',') {
                ++m_p;
                if (bObject) {
                    SkipSpace();
                    if (!Key()) return false;
                }
                bNeedValue = true;
            } else if (*m_p == (bObject ? '}' : ']')) {
                ++m_p;
                m_rcStack.pop_back();
                if (!(bObject ? m_handler.end_object() : m_handler.end_array())) return false;
            } else {
                return Fail();
            }
        }
    }

private:
    const char* const m_pBegin;
    const char* m_p;
    const char* const m_pEnd;
    nlohmann::json_sax<json>& m_handler;
    std::vector<char> m_rcStack;
    std::string m_strValue;

    bool Fail() {
        const std::size_t nAt = static_cast<std::size_t>(m_p - m_pBegin);
        m_handler.parse_error(
            nAt, std::string(),
            nlohmann::detail::parse_error::create(101, nAt, "syntax error", nullptr));
        return false;
    }
    void SkipSpace() {
        while (m_p != m_pEnd && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r'))
            ++m_p;
    }
    // A key, the colon after it, and what may stand before the value.
    bool Key() {
        if (m_p == m_pEnd || *m_p != '"' || !String()) return Fail();
        if (!m_handler.key(m_strValue)) return false;
        SkipSpace();
        if (m_p == m_pEnd || *m_p != ':') return Fail();
        ++m_p;
        return true;
    }
    bool Literal(const char* lpWord, size_t nLength) {
        if (static_cast<size_t>(m_pEnd - m_p) < nLength || std::memcmp(m_p, lpWord, nLength) != 0)
            return false;
        m_p += nLength;
        return true;
    }
    bool Scalar() {
        switch (*m_p) {
            case '"':
                if (!String()) return Fail();
                return m_handler.string(m_strValue);
            case 't':
                if (!Literal("true", 4)) return Fail();
                return m_handler.boolean(true);
            case 'f':
                if (!Literal("false", 5)) return Fail();
                return m_handler.boolean(false);
            case 'n':
                if (!Literal("null", 4)) return Fail();
                return m_handler.null();
            default:
                return Number();
        }
    }
    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
    bool Number() {
        const char* pStart = m_p;
        bool bFloat = false;
        if (m_p != m_pEnd && *m_p == '-') ++m_p;
        if (m_p == m_pEnd || !IsDigit(*m_p)) return Fail();
        if (*m_p == '0') {
            ++m_p;
        } else {
            while (m_p != m_pEnd && IsDigit(*m_p)) ++m_p;
        }
        if (m_p != m_pEnd && *m_p == '.') {
            bFloat = true;
            ++m_p;
            if (m_p == m_pEnd || !IsDigit(*m_p)) return Fail();
            while (m_p != m_pEnd && IsDigit(*m_p)) ++m_p;
        }
        if (m_p != m_pEnd && (*m_p == 'e' || *m_p == 'E')) {
            bFloat = true;
            ++m_p;
            if (m_p != m_pEnd && (*m_p == '+' || *m_p == '-')) ++m_p;
            if (m_p == m_pEnd || !IsDigit(*m_p)) return Fail();
            while (m_p != m_pEnd && IsDigit(*m_p)) ++m_p;
        }
        m_strValue.assign(pStart, m_p);
        errno = 0;
        if (!bFloat && *pStart == '-') {
            long long n = std::strtoll(m_strValue.c_str(), nullptr, 10);
            if (errno == 0) return m_handler.number_integer(n);
        } else if (!bFloat) {
            unsigned long long n = std::strtoull(m_strValue.c_str(), nullptr, 10);
            if (errno == 0) return m_handler.number_unsigned(n);
        }
        return m_handler.number_float(std::strtod(m_strValue.c_str(), nullptr), m_strValue);
    }
    static int Hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    bool Hex4(unsigned& nValue) {
        if (m_pEnd - m_p < 4) return false;
        nValue = 0;
        for (int i = 0; i < 4; ++i) {
            int n = Hex(m_p[i]);
            if (n < 0) return false;
            nValue = nValue * 16 + static_cast<unsigned>(n);
        }
        m_p += 4;
        return true;
    }
    void Append(unsigned nCode) {
        if (nCode < 0x80) {
            m_strValue.push_back(static_cast<char>(nCode));
        } else if (nCode < 0x800) {
            m_strValue.push_back(static_cast<char>(0xC0 | (nCode >> 6)));
            m_strValue.push_back(static_cast<char>(0x80 | (nCode & 0x3F)));
        } else if (nCode < 0x10000) {
            m_strValue.push_back(static_cast<char>(0xE0 | (nCode >> 12)));
            m_strValue.push_back(static_cast<char>(0x80 | ((nCode >> 6) & 0x3F)));
            m_strValue.push_back(static_cast<char>(0x80 | (nCode & 0x3F)));
        } else {
            m_strValue.push_back(static_cast<char>(0xF0 | (nCode >> 18)));
            m_strValue.push_back(static_cast<char>(0x80 | ((nCode >> 12) & 0x3F)));
            m_strValue.push_back(static_cast<char>(0x80 | ((nCode >> 6) & 0x3F)));
            m_strValue.push_back(static_cast<char>(0x80 | (nCode & 0x3F)));
        }
    }
    // The length of the valid UTF-8 sequence at m_p (RFC 3629), or 0.
    size_t Utf8Length() const {
        const auto* p = reinterpret_cast<const unsigned char*>(m_p);
        const size_t nLeft = static_cast<size_t>(m_pEnd - m_p);
        auto In = [&](size_t i, unsigned char lo, unsigned char hi) {
            return i < nLeft && p[i] >= lo && p[i] <= hi;
        };
        const unsigned char c = p[0];
        if (c >= 0xC2 && c <= 0xDF) return In(1, 0x80, 0xBF) ? 2 : 0;
        if (c == 0xE0) return In(1, 0xA0, 0xBF) && In(2, 0x80, 0xBF) ? 3 : 0;
        if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF)
            return In(1, 0x80, 0xBF) && In(2, 0x80, 0xBF) ? 3 : 0;
        if (c == 0xED) return In(1, 0x80, 0x9F) && In(2, 0x80, 0xBF) ? 3 : 0;
        if (c == 0xF0) return In(1, 0x90, 0xBF) && In(2, 0x80, 0xBF) && In(3, 0x80, 0xBF) ? 4 : 0;
        if (c >= 0xF1 && c <= 0xF3)
            return In(1, 0x80, 0xBF) && In(2, 0x80, 0xBF) && In(3, 0x80, 0xBF) ? 4 : 0;
        if (c == 0xF4) return In(1, 0x80, 0x8F) && In(2, 0x80, 0xBF) && In(3, 0x80, 0xBF) ? 4 : 0;
        return 0;
    }
    // The string at m_p (its opening quote) into m_strValue.
    bool String() {
        m_strValue.clear();
        ++m_p;
        for (;;) {
            const char* pRun = m_p;
            while (m_p != m_pEnd && static_cast<unsigned char>(*m_p) >= 0x20 &&
                   static_cast<unsigned char>(*m_p) < 0x80 && *m_p != '"' && *m_p != '\\')
                ++m_p;
            m_strValue.append(pRun, m_p);
            if (m_p == m_pEnd) return false;
            const unsigned char c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                ++m_p;
                return true;
            }
            if (c < 0x20) return false;
            if (c >= 0x80) {
                size_t n = Utf8Length();
                if (n == 0) return false;
                m_strValue.append(m_p, n);
                m_p += n;
                continue;
            }
            // An escape.
            if (++m_p == m_pEnd) return false;
            const char e = *m_p++;
            switch (e) {
                case '"':
                    m_strValue.push_back('"');
                    break;
                case '\\':
                    m_strValue.push_back('\\');
                    break;
                case '/':
                    m_strValue.push_back('/');
                    break;
                case 'b':
                    m_strValue.push_back('\b');
                    break;
                case 'f':
                    m_strValue.push_back('\f');
                    break;
                case 'n':
                    m_strValue.push_back('\n');
                    break;
                case 'r':
                    m_strValue.push_back('\r');
                    break;
                case 't':
                    m_strValue.push_back('\t');
                    break;
                case 'u': {
                    unsigned nCode = 0;
                    if (!Hex4(nCode)) return false;
                    if (nCode >= 0xDC00 && nCode <= 0xDFFF) return false;
                    if (nCode >= 0xD800 && nCode <= 0xDBFF) {
                        unsigned nLow = 0;
                        if (m_pEnd - m_p < 2 || m_p[0] != '\\' || m_p[1] != 'u') return false;
                        m_p += 2;
                        if (!Hex4(nLow) || nLow < 0xDC00 || nLow > 0xDFFF) return false;
                        nCode = 0x10000 + ((nCode - 0xD800) << 10) + (nLow - 0xDC00);
                    }
                    Append(nCode);
                    break;
                }
                default:
                    return false;
            }
        }
    }
};

}  // namespace

bool OccapReadJsonEvents(const std::string& strText, nlohmann::json_sax<nlohmann::json>& handler) {
    return CJsonEventReader(strText, handler).Run();
}
