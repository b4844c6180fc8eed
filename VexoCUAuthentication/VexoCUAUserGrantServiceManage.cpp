/*
 * Passes queries and changes of service grants on to the web service. The operations keep no
 * results here: each wraps the caller's arguments in a lambda, and VexoCUACallGateway creates a
 * gateway, runs the lambda on it and releases it. The gateway's own result is returned unchanged.
 * If no gateway can be made, or something throws during the call, the caller gets FALSE and
 * kInstanceMessage is recorded on this object.
 */
#include "VexoCUAUserGrantServiceManage.h"

#include "VexoCUAOperationFrame.h"
#include "VexoCUAWebServiceCall.h"

namespace {

const char kFile[] = "VexoCUAuthentication\\VexoCUAUserGrantServiceManage";
const char kInstanceMessage[] = "契約サービス利用権限管理インスタンスを生成できません。";

// Must stay the same type as the CLPComm<T> that the frame creates, since the lambdas take it by
// non-const reference.
typedef CLPComm<CVexoCUAWebServiceCall1> CGateway;
typedef CArray<CVexoCUAUserGrantService, CVexoCUAUserGrantService&> CServiceArray;
typedef CArray<CUA_USERAUTORITY_TYPE, CUA_USERAUTORITY_TYPE> CAuthorityTypeArray;
typedef CArray<CVexoCUAUserWithUserGrantServiceAuthority,
               CVexoCUAUserWithUserGrantServiceAuthority&>
    CGrantUserArray;

}  // namespace

CVexoCUAUserGrantServiceManage1::CVexoCUAUserGrantServiceManage1() {}

// The base is named explicitly because a hand-written copy constructor would otherwise
// default-construct it and drop what it holds.
CVexoCUAUserGrantServiceManage1::CVexoCUAUserGrantServiceManage1(
    const CVexoCUAUserGrantServiceManage1& other)
    : CCommBaseClass(other) {}

CVexoCUAUserGrantServiceManage1::~CVexoCUAUserGrantServiceManage1() {}

CVexoCUAUserGrantServiceManage1& CVexoCUAUserGrantServiceManage1::operator=(
    const CVexoCUAUserGrantServiceManage1& other) {
    CCommBaseClass::operator=(other);
    return *this;
}

BOOL CVexoCUAUserGrantServiceManage1::GetUserGrantAppServiceList(CServiceArray& rcServiceList) {
    // Capturing by reference works because the lambda has finished before VexoCUACallGateway
    // returns.
    return VexoCUACallGateway<CVexoCUAWebServiceCall1>(
        *this, kFile, __LINE__, kInstanceMessage,
        [&](CGateway& pGateway) { return pGateway->GetUserGrantAppServiceList(rcServiceList); });
}

BOOL CVexoCUAUserGrantServiceManage1::GetUserGrantToolServiceList(CServiceArray& rcServiceList) {
    return VexoCUACallGateway<CVexoCUAWebServiceCall1>(
        *this, kFile, __LINE__, kInstanceMessage,
        [&](CGateway& pGateway) { return pGateway->GetUserGrantToolServiceList(rcServiceList); });
}

// Nothing here resets the output parameters, so after FALSE their contents must not be taken as an
// answer.
BOOL CVexoCUAUserGrantServiceManage1::GetUserGrantService(
    const char* lpServiceKeyName, CUA_UGS_AUTHORITY_TYPE& rnUgsAuthorityType,
    CAuthorityTypeArray& rcUserAuthorityTypeList, CStringArray& rcWorkgroupKeyNameList,
    CStringArray& rcUserKeyNameList, CGrantUserArray& UserList) {
    return VexoCUACallGateway<CVexoCUAWebServiceCall1>(
        *this, kFile, __LINE__, kInstanceMessage, [&](CGateway& pGateway) {
            return pGateway->GetUserGrantService(lpServiceKeyName, rnUgsAuthorityType,
                                                 rcUserAuthorityTypeList, rcWorkgroupKeyNameList,
                                                 rcUserKeyNameList, UserList);
        });
}

// A change travels as differences, one add list and one delete list each for authority types,
// workgroups and users, all in a single service call. The lists are passed on as given.
BOOL CVexoCUAUserGrantServiceManage1::SetUserGrantService(
    const char* lpServiceKeyName, CUA_UGS_AUTHORITY_TYPE nUgsAuthorityType,
    const CAuthorityTypeArray& vcAddUserAuthorityTypeList,
    const CAuthorityTypeArray& vcDelUserAuthorityTypeList,
    const CStringArray& vcAddWorkgroupKeyNameList, const CStringArray& vcDelWorkgroupKeyNameList,
    const CStringArray& vcAddUserKeyNameList, const CStringArray& vcDelUserKeyNameList) {
    return VexoCUACallGateway<CVexoCUAWebServiceCall1>(
        *this, kFile, __LINE__, kInstanceMessage, [&](CGateway& pGateway) {
            return pGateway->SetUserGrantService(
                lpServiceKeyName, nUgsAuthorityType, vcAddUserAuthorityTypeList,
                vcDelUserAuthorityTypeList, vcAddWorkgroupKeyNameList, vcDelWorkgroupKeyNameList,
                vcAddUserKeyNameList, vcDelUserKeyNameList);
        });
}
