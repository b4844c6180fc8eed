#include "VexoCUAUserListWithLoginState.h"

#include "VexoCUAOperationFrame.h"
#include "VexoCUAWebServiceCall.h"

namespace {

const char kFile[] = "VexoCUAuthentication\\VexoCUAUserListWithLoginState";
const char kInstanceMessage[] = "ユーザリストインスタンスを生成できません。";

typedef CLPComm<CVexoCUAWebServiceCall1> CGateway;

// Emptying moves only empty records and so cannot fail in practice; the
// guard keeps even that case from leaving a public operation.
template <class TArray>
BOOL EmptyArray(TArray& rcArray) noexcept {
    try {
        rcArray.RemoveAll();
        return TRUE;
    } catch (...) {
        return FALSE;
    }
}

}  // namespace

CVexoCUAUserListWithLoginState1::CVexoCUAUserListWithLoginState1() {
    // The result is not handed out: a failure stays readable in the error record.
    Refresh();
}

CVexoCUAUserListWithLoginState1::~CVexoCUAUserListWithLoginState1() {}

BOOL CVexoCUAUserListWithLoginState1::GetListCount(int& nCount) {
    nCount = static_cast<int>(m_UserList.GetSize());
    return TRUE;
}

BOOL CVexoCUAUserListWithLoginState1::GetListData(int nIndex, CVexoCUAUserWithLoginState& User) {
    if (nIndex < 0 || nIndex >= m_UserList.GetSize()) {
        VexoCUARecordError(*this, kFile, __LINE__, "配列インデックス値が正しくありません。",
                           nullptr);
        return FALSE;
    }
    try {
        User = m_UserList[nIndex];
    } catch (...) {
        VexoCUARecordError(*this, kFile, __LINE__, kInstanceMessage, nullptr);
        return FALSE;
    }
    return TRUE;
}

BOOL CVexoCUAUserListWithLoginState1::Refresh() {
    if (!EmptyArray(m_UserList)) {
        VexoCUARecordError(*this, kFile, __LINE__, kInstanceMessage, nullptr);
        return FALSE;
    }
    BOOL bResult = VexoCUACallGateway<CVexoCUAWebServiceCall1>(
        *this, kFile, __LINE__, kInstanceMessage,
        [&](CGateway& pGateway) { return pGateway->GetUserList(m_UserList); });
    // A conversion that failed part way may have sized the list already; a
    // failed refresh always leaves the list empty.
    if (!bResult) EmptyArray(m_UserList);
    return bResult;
}
