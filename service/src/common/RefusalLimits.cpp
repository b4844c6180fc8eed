/*
 * Pairs refusal codes with the settings that hold their limits, and reads those settings' current
 * values for a code as JSON.
 */
#include "RefusalLimits.h"

namespace vexoauthd {

const std::vector<SRefusalLimit>& RefusalLimitTable() {
    using enum EServiceCode;
    static const std::vector<SRefusalLimit> rcTable = {
        {EOWCC_PASSWORD_LENGTH_ERROR, "password_min_length",
         &CServiceSettings::m_nPasswordMinLength},
        {EOWCC_PASSWORD_LENGTH_ERROR, "password_max_length",
         &CServiceSettings::m_nPasswordMaxLength},
        {EOWCC_PASSWORD_MAX_HISTORY_COUNT_OVERFLOW, "policy_max_history_count",
         &CServiceSettings::m_nPolicyMaxHistoryCount},
        {EOWCC_PASSWORD_MAX_EXPRITY_MONTH_OVERFLOW, "policy_max_expiry_months",
         &CServiceSettings::m_nPolicyMaxExpiryMonths},
        {EOWCC_ACCOUNTLOK_MAX_HISTORY_COUNT_OVERFLOW, "policy_max_lock_count",
         &CServiceSettings::m_nPolicyMaxLockCount},
    };
    return rcTable;
}

// A code with several rows gets several members: the password length error yields both
// password_min_length and password_max_length. A code without a row leaves limits a JSON null, not
// an empty object.
nlohmann::json RefusalLimits(EServiceCode eCode, const CServiceSettings& settings) {
    nlohmann::json limits;
    for (const SRefusalLimit& limit : RefusalLimitTable())
        if (limit.m_eCode == eCode) limits[limit.m_lpSetting] = settings.*limit.m_pnValue;
    return limits;
}

}  // namespace vexoauthd
