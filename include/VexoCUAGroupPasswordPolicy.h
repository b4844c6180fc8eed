// CVexoCUAGroupPasswordPolicy1 (class id CIDCUA_GROUPPASSWORDPOLICY): the
// password policy of the logged-in user's group. The service enforces the
// limits of the counts.
#pragma once

#include "VexoCUAComponent.h"

class VEXOCUA_API CVexoCUAGroupPasswordPolicy1 : public CCommBaseClass {
public:
    CVexoCUAGroupPasswordPolicy1();
    CVexoCUAGroupPasswordPolicy1(const CVexoCUAGroupPasswordPolicy1& other);
    ~CVexoCUAGroupPasswordPolicy1() override;
    CVexoCUAGroupPasswordPolicy1& operator=(const CVexoCUAGroupPasswordPolicy1& other);

    // Plain member functions: this class adds nothing to the component's vtable.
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
