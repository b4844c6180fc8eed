#include "VexoCUAUserList.h"

#include "VexoCUAListComponent.h"

namespace {

const char kFile[] = "VexoCUAuthentication\\VexoCUAUserList";

}  // namespace

CVexoCUAUserList1::CVexoCUAUserList1() {
    // The result is not handed out: a failure stays readable in the error record.
    Refresh();
}

CVexoCUAUserList1::~CVexoCUAUserList1() {}

BOOL CVexoCUAUserList1::GetListCount(int& nCount) {
    nCount = static_cast<int>(m_UserList.GetSize());
    return TRUE;
}

BOOL CVexoCUAUserList1::GetListData(int nIndex, CVexoCUAUser& User) {
    return VexoCUAListGetData(*this, kFile, __LINE__, m_UserList, nIndex, User);
}

BOOL CVexoCUAUserList1::Refresh() {
    return VexoCUAListRefresh(*this, kFile, __LINE__, m_UserList);
}
