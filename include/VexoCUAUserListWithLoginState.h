// CVexoCUAUserListWithLoginState1 (class id CIDCUA_USERLISTWITHLOGINSTATE): the
// users of the logged-in user's group with each one's login state, fetched
// when the object is created and on every Refresh.
//
// Errors (docs/api-conventions.md): Refresh records what the service call
// records (EVX110 without a login); GetListData records
// "配列インデックス値が正しくありません。" (no code) for an index out of range;
// any exception ends as "ユーザリストインスタンスを生成できません。" (no code).
#pragma once

#include "VexoCUAComponent.h"
#include "VexoCUAValueRecords.h"

class VEXOCUA_API CVexoCUAUserListWithLoginState1 : public CCommBaseClass {
public:
    // Runs the first Refresh; a failed one leaves an empty list and its error record.
    CVexoCUAUserListWithLoginState1();
    ~CVexoCUAUserListWithLoginState1() override;
    CVexoCUAUserListWithLoginState1(const CVexoCUAUserListWithLoginState1&) = delete;
    CVexoCUAUserListWithLoginState1& operator=(const CVexoCUAUserListWithLoginState1&) = delete;

    // The number of users held; always TRUE, never asks the service.
    virtual BOOL GetListCount(int& nCount);
    // A copy of the user at nIndex (0 .. count - 1), login state, text and date
    // included; for any other index FALSE with the index message, and User is
    // left alone. Never asks the service.
    virtual BOOL GetListData(int nIndex, CVexoCUAUserWithLoginState& User);
    // Replaces the held list by the service's; after a failure the list is empty.
    virtual BOOL Refresh();

protected:
    CArray<CVexoCUAUserWithLoginState, CVexoCUAUserWithLoginState&> m_UserList;
};
