#include "VexoCUAUserListWithLoginState.h"

#include "VexoCUAListComponent.h"

namespace {

const char kFile[] = "VexoCUAuthentication\\VexoCUAUserListWithLoginState";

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
    return VexoCUAListGetData(*this, kFile, __LINE__, m_UserList, nIndex, User);
}

BOOL CVexoCUAUserListWithLoginState1::Refresh() {
    return VexoCUAListRefresh(*this, kFile, __LINE__, m_UserList);
}
