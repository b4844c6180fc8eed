// CVexoCUAUserList1 (class id CIDCUA_USERLIST): the users of the logged-in
// user's group, fetched from the service when the object is created and on
// every Refresh, and read from the object's own copy in between.
//
// Errors (docs/api-conventions.md): Refresh records what the service call
// records (EVX110 without a login); GetListData records
// "配列インデックス値が正しくありません。" (no code) for an index out of range;
// any exception ends as "ユーザリストインスタンスを生成できません。" (no code).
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

    // The number of users held; always TRUE, never asks the service.
    virtual BOOL GetListCount(int& nCount);
    // A copy of the user at nIndex (0 .. count - 1); for any other index FALSE
    // with the index message, and User is left alone. Never asks the service.
    virtual BOOL GetListData(int nIndex, CVexoCUAUser& User);
    // Replaces the held list by the service's; after a failure the list is empty.
    virtual BOOL Refresh();

protected:
    CArray<CVexoCUAUser, CVexoCUAUser&> m_UserList;
};
