// The refusal codes that vexo-authd can answer, each with its HTTP status.
// This table is the only place where codes are listed; docs/protocol.md is
// checked against it by a test.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace vexoauthd {

struct SServiceCode {
    const char* m_lpCode;
    int m_nHttpStatus;
    const char* m_lpMessage;
};

// All codes, in the order of docs/protocol.md.
const SServiceCode* GetServiceCodes(size_t& nCount);
// The entry of lpCode; the internal-error entry when it is not in the table.
const SServiceCode& FindServiceCode(const std::string& lpCode);

// A refusal raised inside request handling; it never leaves the dispatcher,
// which turns it into the HTTP status and {"code","message"}.
class CRefusal : public std::exception {
public:
    explicit CRefusal(const char* lpCode) : m_strCode(lpCode) {}
    const char* what() const noexcept override { return m_strCode.c_str(); }
    const std::string& Code() const { return m_strCode; }

private:
    std::string m_strCode;
};

[[noreturn]] inline void Refuse(const char* lpCode) {
    throw CRefusal(lpCode);
}

}  // namespace vexoauthd
