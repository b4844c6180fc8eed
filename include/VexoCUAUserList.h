// CVexoCUAUserList1 (class id CIDCUA_USERLIST): the users of the logged-in
// user's group, fetched from the service when the object is created and on
// every Refresh, and read from the object's own copy in between.
#pragma once

#include "VexoCUAComponent.h"
#include "VexoCUAValueRecords.h"

class VEXOCUA_API CVexoCUAUserList1 : public CCommBaseClass {
public:
    // Runs the first Refresh; a failed one leaves an empty list and its error record.
    CVexoCUAUserList1();
    ~CVexoCUAUserList1() override;
    CVexoCUAUserList1(const CVexoCUAUserList1&) = delete;
    CVexoCUAUserList1& operator=(const CVexoCUAUserList1&) = delete;

    // The number of users held; never asks the service.
    virtual BOOL GetListCount(int& nCount);
    // A copy of the user at nIndex (0 .. count - 1); User is left alone otherwise.
    virtual BOOL GetListData(int nIndex, CVexoCUAUser& User);
    // Replaces the held list by the service's; after a failure the list is empty.
    virtual BOOL Refresh();

protected:
    CArray<CVexoCUAUser, CVexoCUAUser&> m_UserList;
};
