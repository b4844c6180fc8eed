/*
 * Forwards reading and writing of SSO settings, carried in a CVexoCUAIdpData, to the web service
 * gateway. Each method hands VexoCUACallGateway a lambda with a single gateway call and returns
 * the helper's result, keeping nothing in the object between calls.
 */
#include "VexoCUAGroupSSOSettings.h"

#include "VexoCUAOperationFrame.h"
#include "VexoCUAWebServiceCall.h"

namespace {

const char kFile[] = "VexoCUAuthentication\\VexoCUAGroupSSOSettings";
const char kInstanceMessage[] = "SSO設定インスタンスを生成できません。";

typedef CLPComm<CVexoCUAWebServiceCall1> CGateway;

}  // namespace

CVexoCUAGroupSSOSettings1::CVexoCUAGroupSSOSettings1() {}

CVexoCUAGroupSSOSettings1::CVexoCUAGroupSSOSettings1(const CVexoCUAGroupSSOSettings1& other)
    : CCommBaseClass(other) {}

CVexoCUAGroupSSOSettings1::~CVexoCUAGroupSSOSettings1() {}

CVexoCUAGroupSSOSettings1& CVexoCUAGroupSSOSettings1::operator=(
    const CVexoCUAGroupSSOSettings1& other) {
    CCommBaseClass::operator=(other);
    return *this;
}

// Names the group and the proxy explicitly, whereas GetSSOSettings below passes neither and leaves
// both to the gateway. The lambda captures by reference, so the gateway is given the caller's own
// IdpData.
BOOL CVexoCUAGroupSSOSettings1::GetSSOSettingsByGroupName(
    const char* lpGroupName, CVexoCUAIdpData& IdpData, const char* lpProxyAddress,
    const char* lpProxyUserName, const char* lpProxyPassword, const char* lpProxyDomain) {
    return VexoCUACallGateway<CVexoCUAWebServiceCall1>(
        *this, kFile, __LINE__, kInstanceMessage, [&](CGateway& pGateway) {
            return pGateway->GetSSOSettingsByGroupName(lpGroupName, IdpData, lpProxyAddress,
                                                       lpProxyUserName, lpProxyPassword,
                                                       lpProxyDomain);
        });
}

BOOL CVexoCUAGroupSSOSettings1::GetSSOSettings(CVexoCUAIdpData& IdpData) {
    return VexoCUACallGateway<CVexoCUAWebServiceCall1>(
        *this, kFile, __LINE__, kInstanceMessage,
        [&](CGateway& pGateway) { return pGateway->GetSSOSettings(IdpData); });
}

// IdpData is const here: the settings only travel towards the gateway, and the caller reads the
// outcome from the BOOL.
BOOL CVexoCUAGroupSSOSettings1::SetSSOSettings(const CVexoCUAIdpData& IdpData) {
    return VexoCUACallGateway<CVexoCUAWebServiceCall1>(
        *this, kFile, __LINE__, kInstanceMessage,
        [&](CGateway& pGateway) { return pGateway->SetSSOSettings(IdpData); });
}
