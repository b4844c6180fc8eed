#include "ServiceCodes.h"

#include <iterator>

namespace vexoauthd {

namespace {

// In the order of the enumeration, so that a code is its own index.
const SServiceCode s_rcCodes[] = {
#define VEXOAUTHD_SERVICE_CODE_ENTRY(name, status, message) \
    {#name, status, message, EServiceCode::name},
    VEXOAUTHD_SERVICE_CODES(VEXOAUTHD_SERVICE_CODE_ENTRY)
#undef VEXOAUTHD_SERVICE_CODE_ENTRY
};

}  // namespace

const SServiceCode* GetServiceCodes(size_t& nCount) {
    nCount = std::size(s_rcCodes);
    return s_rcCodes;
}

const SServiceCode& GetServiceCode(EServiceCode eCode) {
    return s_rcCodes[static_cast<size_t>(eCode)];
}

const SServiceCode& FindServiceCode(const std::string& lpCode) {
    for (const auto& code : s_rcCodes) {
        if (lpCode == code.m_lpCode) return code;
    }
    return GetServiceCode(EServiceCode::EOWCC_INTERNAL_SERVER_ERROR);
}

}  // namespace vexoauthd
