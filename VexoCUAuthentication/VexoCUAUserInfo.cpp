/*
 * Asks the web service for the data access authority through a gateway that lives for one call.
 */
#include "VexoCUAUserInfo.h"

#include "VexoCUAOperationFrame.h"
#include "VexoCUAWebServiceCall.h"

namespace {

const char kFile[] = "VexoCUAuthentication\\VexoCUAUserInfo";
const char kInstanceMessage[] = "ユーザ情報インスタンスを生成できません。";

typedef CLPComm<CVexoCUAWebServiceCall1> CGateway;

}  // namespace

CVexoCUAUserInfo1::CVexoCUAUserInfo1() {}

CVexoCUAUserInfo1::CVexoCUAUserInfo1(const CVexoCUAUserInfo1& other) : CCommBaseClass(other) {}

CVexoCUAUserInfo1::~CVexoCUAUserInfo1() {}

CVexoCUAUserInfo1& CVexoCUAUserInfo1::operator=(const CVexoCUAUserInfo1& other) {
    CCommBaseClass::operator=(other);
    return *this;
}

// Only the gateway call can set the output. When no gateway can be created, the lambda never runs
// and nDataAccessAuthority keeps the caller's value.
BOOL CVexoCUAUserInfo1::GetDataAccessAuthority(CUA_DATAACCESS_AUTHORITY& nDataAccessAuthority) {
    return VexoCUACallGateway<CVexoCUAWebServiceCall1>(
        *this, kFile, __LINE__, kInstanceMessage,
        [&](CGateway& pGateway) { return pGateway->GetDataAccessAuthority(nDataAccessAuthority); });
}
