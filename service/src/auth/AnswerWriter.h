// A big answer written out as text a piece at a time. A list held as one JSON
// tree takes about twelve times its text; written this way the answer takes
// its text and, while the buffer grows, at most a quarter more besides.
#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <string_view>

namespace vexoauthd {

class CAnswerWriter {
public:
    explicit CAnswerWriter(std::string& strOut) : m_strOut(strOut) { m_strOut.clear(); }

    // Makes room for about nBytes more at once, when the size is known.
    void Reserve(size_t nBytes) { m_strOut.reserve(m_strOut.size() + nBytes); }
    size_t Size() const { return m_strOut.size(); }

    void Text(std::string_view s) {
        // Grow by a quarter, not double: the old and new buffers together
        // stay under two and a quarter times the answer.
        if (m_strOut.size() + s.size() > m_strOut.capacity())
            m_strOut.reserve(std::max(m_strOut.capacity() + m_strOut.capacity() / 4,
                                      m_strOut.size() + s.size()));
        m_strOut.append(s);
    }

    // One element of a list: a comma before it unless bFirst, which it clears.
    void Element(const nlohmann::json& j, bool& bFirst) {
        if (!bFirst) Text(",");
        Text(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        bFirst = false;
    }

private:
    std::string& m_strOut;
};

}  // namespace vexoauthd
