// One entry of the login history, as a login or a logout writes it.
#pragma once

#include "Store.h"

#include <cstdint>
#include <string>

namespace vexoauthd {

// The entry keeps the user's names as they are now, so that it still reads
// after the user is renamed or reset.
inline CHistoryRow HistoryEntry(const CUserRow& user, EHistoryOperation eOperation,
                                int nAccountType, const std::string& lpComputer,
                                const std::string& lpAddress, int64_t nAt) {
    CHistoryRow h;
    h.m_nGroupId = user.m_nGroupId;
    h.m_strUserKeyName = user.m_strKeyName;
    h.m_strUserName = user.m_strUserName;
    h.m_strUserDisplayName = user.m_strDisplayName;
    h.m_nOperationType = eOperation;
    h.m_nAccountType = nAccountType;
    h.m_strComputerName = lpComputer;
    h.m_strIpAddress = lpAddress;
    h.m_nAt = nAt;
    return h;
}

}  // namespace vexoauthd
