// The limits of the service's settings that a refusal names (protocol.md
// section 3.1, "limits"): the client can then say which value would pass,
// where otherwise it knows only the defaults.
#pragma once

#include "ServiceCodes.h"
#include "Settings.h"

#include <nlohmann/json.hpp>

#include <vector>

namespace vexoauthd {

struct SRefusalLimit {
    EServiceCode m_eCode;
    const char* m_lpSetting;  // the setting's name in the configuration
    int CServiceSettings::*m_pnValue;
};

// Every code that names limits, with its settings.
const std::vector<SRefusalLimit>& RefusalLimitTable();

// The "limits" object of a refusal with eCode: setting name to the value the
// service runs with; null when the code names none.
nlohmann::json RefusalLimits(EServiceCode eCode, const CServiceSettings& settings);

}  // namespace vexoauthd
