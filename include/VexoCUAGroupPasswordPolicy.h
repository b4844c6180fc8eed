// CVexoCUAGroupPasswordPolicy1 (class id CIDCUA_GROUPPASSWORDPOLICY): the
// password policy of the logged-in user's group. The service enforces the
// limits of the counts.
//
// Errors (docs/api-conventions.md): what the service call records (EVX110
// without a login; EVX128, EVX129, EVX144 for a count over the service's
// limit, EVX114 for a malformed address); any exception ends as
// "セキュリティ設定インスタンスを生成できません。" (no code).
#pragma once

#include "VexoCUAComponent.h"

class VEXOCUA_API CVexoCUAGroupPasswordPolicy1 : public CCommBaseClass {
public:
    CVexoCUAGroupPasswordPolicy1();
    CVexoCUAGroupPasswordPolicy1(const CVexoCUAGroupPasswordPolicy1& other);
    ~CVexoCUAGroupPasswordPolicy1() override;
    CVexoCUAGroupPasswordPolicy1& operator=(const CVexoCUAGroupPasswordPolicy1& other);

    // Plain member functions: this class adds nothing to the component's vtable.
    // After a failure the outputs mean nothing (the counts may be written).
    BOOL GetPasswordPolicy(int& PasswordHistoryCount, int& PasswordExpiryMonth,
                           int& AccountLockInputErrorCount, int& NewDeviceNotification,
                           CString& NewDeviceNotificationEmail1,
                           CString& NewDeviceNotificationEmail2);
    // A null address is sent as absent, which the service tells from an empty one.
    BOOL SetPasswordPolicy(int PasswordHistoryCount, int PasswordExpiryMonth,
                           int AccountLockInputErrorCount, int NewDeviceNotification,
                           const char* NewDeviceNotificationEmail1,
                           const char* NewDeviceNotificationEmail2);
};
