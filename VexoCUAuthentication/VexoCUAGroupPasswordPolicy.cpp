/*
 * Forwards reading and writing of the password policy to CVexoCUAWebServiceCall1. Both operations
 * wrap one gateway call in a lambda and let VexoCUACallGateway run it, so the BOOL the caller gets
 * is whatever that helper returns. The object itself goes along with the file name, line and
 * message, and the methods here use no fields of their own.
 */
#include "VexoCUAGroupPasswordPolicy.h"

#include "VexoCUAOperationFrame.h"
#include "VexoCUAWebServiceCall.h"

namespace {

const char kFile[] = "VexoCUAuthentication\\VexoCUAGroupPasswordPolicy";
const char kInstanceMessage[] = "セキュリティ設定インスタンスを生成できません。";

// Type of the lambda parameter; it has to wrap the same class that is named as template argument
// of VexoCUACallGateway.
typedef CLPComm<CVexoCUAWebServiceCall1> CGateway;

}  // namespace

CVexoCUAGroupPasswordPolicy1::CVexoCUAGroupPasswordPolicy1() {}

// Copies the base part only, as operator= does; a field added to the class has to be added to both
// by hand.
CVexoCUAGroupPasswordPolicy1::CVexoCUAGroupPasswordPolicy1(
    const CVexoCUAGroupPasswordPolicy1& other)
    : CCommBaseClass(other) {}

CVexoCUAGroupPasswordPolicy1::~CVexoCUAGroupPasswordPolicy1() {}

CVexoCUAGroupPasswordPolicy1& CVexoCUAGroupPasswordPolicy1::operator=(
    const CVexoCUAGroupPasswordPolicy1& other) {
    CCommBaseClass::operator=(other);
    return *this;
}

BOOL CVexoCUAGroupPasswordPolicy1::GetPasswordPolicy(int& PasswordHistoryCount,
                                                     int& PasswordExpiryMonth,
                                                     int& AccountLockInputErrorCount,
                                                     int& NewDeviceNotification,
                                                     CString& NewDeviceNotificationEmail1,
                                                     CString& NewDeviceNotificationEmail2) {
    // __LINE__ expands here and not inside the helper, so the number passed belongs to this
    // method.
    return VexoCUACallGateway<CVexoCUAWebServiceCall1>(
        *this, kFile, __LINE__, kInstanceMessage, [&](CGateway& pGateway) {
            return pGateway->GetPasswordPolicy(
                PasswordHistoryCount, PasswordExpiryMonth, AccountLockInputErrorCount,
                NewDeviceNotification, NewDeviceNotificationEmail1, NewDeviceNotificationEmail2);
        });
}

BOOL CVexoCUAGroupPasswordPolicy1::SetPasswordPolicy(int PasswordHistoryCount,
                                                     int PasswordExpiryMonth,
                                                     int AccountLockInputErrorCount,
                                                     int NewDeviceNotification,
                                                     const char* NewDeviceNotificationEmail1,
                                                     const char* NewDeviceNotificationEmail2) {
    // The addresses go on as given: a null one must stay null to reach the
    // service as absent.
    return VexoCUACallGateway<CVexoCUAWebServiceCall1>(
        *this, kFile, __LINE__, kInstanceMessage, [&](CGateway& pGateway) {
            // Same order of the six values as in GetPasswordPolicy; the first four are plain int,
            // so the compiler would not notice a swap.
            return pGateway->SetPasswordPolicy(
                PasswordHistoryCount, PasswordExpiryMonth, AccountLockInputErrorCount,
                NewDeviceNotification, NewDeviceNotificationEmail1, NewDeviceNotificationEmail2);
        });
}
