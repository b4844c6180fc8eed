/*
 * Forwards listing and deleting of login history entries, both chosen by a filter condition, to
 * the web service gateway through VexoCUACallGateway.
 */
#include "VexoCUALoginHistory.h"

#include "VexoCUAOperationFrame.h"
#include "VexoCUAWebServiceCall.h"

namespace {

const char kFile[] = "VexoCUAuthentication\\VexoCUALoginHistory";
const char kInstanceMessage[] = "ログイン履歴インスタンスを生成できません。";

typedef CLPComm<CVexoCUAWebServiceCall1> CGateway;

}  // namespace

CVexoCUALoginHistory1::CVexoCUALoginHistory1() {}

CVexoCUALoginHistory1::CVexoCUALoginHistory1(const CVexoCUALoginHistory1& other)
    : CCommBaseClass(other) {}

CVexoCUALoginHistory1::~CVexoCUALoginHistory1() {}

CVexoCUALoginHistory1& CVexoCUALoginHistory1::operator=(const CVexoCUALoginHistory1& other) {
    CCommBaseClass::operator=(other);
    return *this;
}

// The condition arrives by value, so the lambda refers to this method's own copy, while Result is
// the caller's array.
BOOL CVexoCUALoginHistory1::GetLoginHistoryList(
    CVexoCUALoginHistoryFilterCondition Condition,
    CArray<CVexoCUALoginHistoryInfo, CVexoCUALoginHistoryInfo&>& Result) {
    return VexoCUACallGateway<CVexoCUAWebServiceCall1>(
        *this, kFile, __LINE__, kInstanceMessage,
        [&](CGateway& pGateway) { return pGateway->GetLoginHistoryList(Condition, Result); });
}

// Result is the caller's variable and separate from the return value, which tells only whether the
// call succeeded.
BOOL CVexoCUALoginHistory1::DeleteLoginHistory(CVexoCUALoginHistoryFilterCondition Condition,
                                               int& Result) {
    return VexoCUACallGateway<CVexoCUAWebServiceCall1>(
        *this, kFile, __LINE__, kInstanceMessage,
        [&](CGateway& pGateway) { return pGateway->DeleteLoginHistory(Condition, Result); });
}
