// CVexoCUALoginHistory1 (class id CIDCUA_LOGINHISTORY): the group's login
// history, read and deleted by filter. Both filter dates must be valid.
//
// Errors (docs/api-conventions.md): what the service call records (EVX110
// without a login); a filter date whose status is not valid records the
// exception's type name and message with no code, and the service is not
// asked; any exception ends as "ログイン履歴インスタンスを生成できません。" (no
// code). An empty UserKeyName in the filter selects every user.
#pragma once

#include "VexoCUAComponent.h"
#include "VexoCUAValueRecords.h"

class VEXOCUA_API CVexoCUALoginHistory1 : public CCommBaseClass {
public:
    CVexoCUALoginHistory1();
    CVexoCUALoginHistory1(const CVexoCUALoginHistory1& other);
    ~CVexoCUALoginHistory1() override;
    CVexoCUALoginHistory1& operator=(const CVexoCUALoginHistory1& other);

    // Appends the matching entries after those already in Result: empty the
    // array first for a fresh list. A failure part-way may leave the entries
    // appended so far.
    virtual BOOL GetLoginHistoryList(
        CVexoCUALoginHistoryFilterCondition Condition,
        CArray<CVexoCUALoginHistoryInfo, CVexoCUALoginHistoryInfo&>& Result);
    // Result receives the service's figure for the deletion.
    virtual BOOL DeleteLoginHistory(CVexoCUALoginHistoryFilterCondition Condition, int& Result);
};
