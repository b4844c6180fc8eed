/*
 * Carries out the workgroup operations by forwarding each one to a gateway object for a single
 * call. An operation wraps the matching gateway method in a lambda and gives it to
 * VexoCUACallGateway, together with itself, a source position and a message for the error record.
 * The lambdas capture by reference, so results land directly in the caller's arrays and the BOOL
 * of the gateway method is what the lambda returns. GetWorkgroupListWithUsers does more: it clears
 * its output first, and a short form of it supplies an empty name list.
 */
#include "VexoCUAWorkgroupManage.h"

#include "VexoCUAOperationFrame.h"
#include "VexoCUAWebServiceCall.h"

namespace {

// Goes with __LINE__ as the position of an error, so adding or removing lines above a call changes
// the recorded number.
const char kFile[] = "VexoCUAuthentication\\VexoCUAWorkgroupManage";
// Says that the workgroup list instance cannot be created. The operations share this one text, so
// the line number is what tells them apart in an error record.
const char kInstanceMessage[] = "ワークグループリストインスタンスを生成できません。";

// The smart pointer type that the lambdas receive; the gateway is reached through its arrow
// operator.
typedef CLPComm<CVexoCUAWebServiceCall1> CGateway;
// Only an alias, so the definitions below still match declarations that spell the array type out.
typedef CArray<CVexoCUAWorkgroup, CVexoCUAWorkgroup&> CWorkgroupArray;
typedef CArray<CVexoCUAWorkgroupWithUsers, CVexoCUAWorkgroupWithUsers&> CWorkgroupWithUsersArray;

}  // namespace

CVexoCUAWorkgroupManage1::CVexoCUAWorkgroupManage1() {}

// The base has to be named here: without it, a user-written copy constructor would
// default-construct the base part and lose its state.
CVexoCUAWorkgroupManage1::CVexoCUAWorkgroupManage1(const CVexoCUAWorkgroupManage1& other)
    : CCommBaseClass(other) {}

CVexoCUAWorkgroupManage1::~CVexoCUAWorkgroupManage1() {}

CVexoCUAWorkgroupManage1& CVexoCUAWorkgroupManage1::operator=(
    const CVexoCUAWorkgroupManage1& other) {
    // Only the base part is copied. A data member added to this class must be added by hand here
    // and in the copy constructor.
    CCommBaseClass::operator=(other);
    return *this;
}

BOOL CVexoCUAWorkgroupManage1::GetWorkgroupList(CWorkgroupArray& WorkgroupList) {
    return VexoCUACallGateway<CVexoCUAWebServiceCall1>(
        *this, kFile, __LINE__, kInstanceMessage,
        [&](CGateway& pGateway) { return pGateway->GetWorkgroupList(WorkgroupList); });
}

BOOL CVexoCUAWorkgroupManage1::GetWorkgroupListByUser(const char* lpUserName,
                                                      CWorkgroupArray& WorkgroupList) {
    // Capturing by reference is sound only while the lambda runs before this function returns,
    // since lpUserName is a local parameter.
    return VexoCUACallGateway<CVexoCUAWebServiceCall1>(
        *this, kFile, __LINE__, kInstanceMessage, [&](CGateway& pGateway) {
            return pGateway->GetWorkgroupListByUser(lpUserName, WorkgroupList);
        });
}

BOOL CVexoCUAWorkgroupManage1::GetUserListByWorkgroup(
    const char* lpWorkgroupName, CArray<CVexoCUAUser, CVexoCUAUser&>& UserList) {
    return VexoCUACallGateway<CVexoCUAWebServiceCall1>(
        *this, kFile, __LINE__, kInstanceMessage, [&](CGateway& pGateway) {
            return pGateway->GetUserListByWorkgroup(lpWorkgroupName, UserList);
        });
}

BOOL CVexoCUAWorkgroupManage1::AddWorkgroup(const char* lpWorkgroupName,
                                            const char* lpWorkgroupDisplayName) {
    return VexoCUACallGateway<CVexoCUAWebServiceCall1>(
        *this, kFile, __LINE__, kInstanceMessage, [&](CGateway& pGateway) {
            return pGateway->AddWorkgroup(lpWorkgroupName, lpWorkgroupDisplayName);
        });
}

BOOL CVexoCUAWorkgroupManage1::DeleteWorkgroupAll() {
    return VexoCUACallGateway<CVexoCUAWebServiceCall1>(
        *this, kFile, __LINE__, kInstanceMessage,
        [&](CGateway& pGateway) { return pGateway->DeleteWorkgroupAll(); });
}

BOOL CVexoCUAWorkgroupManage1::DeleteWorkgroup(const char* lpWorkgroupName) {
    return VexoCUACallGateway<CVexoCUAWebServiceCall1>(
        *this, kFile, __LINE__, kInstanceMessage,
        [&](CGateway& pGateway) { return pGateway->DeleteWorkgroup(lpWorkgroupName); });
}

BOOL CVexoCUAWorkgroupManage1::AddWorkgroupUser(const char* lpWorkgroupName,
                                                const char* lpUserName) {
    return VexoCUACallGateway<CVexoCUAWebServiceCall1>(
        *this, kFile, __LINE__, kInstanceMessage, [&](CGateway& pGateway) {
            return pGateway->AddWorkgroupUser(lpWorkgroupName, lpUserName);
        });
}

BOOL CVexoCUAWorkgroupManage1::DeleteWorkgroupUser(const char* lpWorkgroupName,
                                                   const char* lpUserName) {
    return VexoCUACallGateway<CVexoCUAWebServiceCall1>(
        *this, kFile, __LINE__, kInstanceMessage, [&](CGateway& pGateway) {
            return pGateway->DeleteWorkgroupUser(lpWorkgroupName, lpUserName);
        });
}

// Takes no workgroup name, so the gateway method has to find the memberships itself;
// DeleteWorkgroupUser removes a single pair.
BOOL CVexoCUAWorkgroupManage1::DeleteWorkgroupUserFromAllWorkgroup(const char* lpUserName) {
    return VexoCUACallGateway<CVexoCUAWebServiceCall1>(
        *this, kFile, __LINE__, kInstanceMessage, [&](CGateway& pGateway) {
            return pGateway->DeleteWorkgroupUserFromAllWorkgroup(lpUserName);
        });
}

BOOL CVexoCUAWorkgroupManage1::SetWorkgroupInfo(const char* lpWorkgroupName,
                                                const char* lpNewWorkgroupDisplayName) {
    return VexoCUACallGateway<CVexoCUAWebServiceCall1>(
        *this, kFile, __LINE__, kInstanceMessage, [&](CGateway& pGateway) {
            return pGateway->SetWorkgroupInfo(lpWorkgroupName, lpNewWorkgroupDisplayName);
        });
}

BOOL CVexoCUAWorkgroupManage1::GetWorkgroupListWithUsers(
    const CStringArray& WorkgroupNameList, CWorkgroupWithUsersArray& WorkgroupWithUsersList) {
    // The list is empty after any failure, also one before the gateway is reached.
    try {
        // Clearing happens outside the gateway call because that call can fail before the lambda
        // runs, and old entries would then remain beside a FALSE result.
        WorkgroupWithUsersList.RemoveAll();
    } catch (...) {
        // An exception from the clearing becomes an error record and FALSE, so callers see the
        // same kind of failure as from the gateway.
        VexoCUARecordError(*this, kFile, __LINE__, kInstanceMessage, nullptr);
        return FALSE;
    }
    return VexoCUACallGateway<CVexoCUAWebServiceCall1>(
        *this, kFile, __LINE__, kInstanceMessage, [&](CGateway& pGateway) {
            return pGateway->GetWorkgroupListWithUsers(WorkgroupNameList, WorkgroupWithUsersList);
        });
}

BOOL CVexoCUAWorkgroupManage1::GetWorkgroupListWithUsers(
    CWorkgroupWithUsersArray& WorkgroupWithUsersList) {
    // An empty name list asks for all workgroups; called through the vtable so
    // that an override of the two-argument form serves both.
    const CStringArray vcNoNames;
    // The local name list is passed by reference and lives until the call has returned.
    return GetWorkgroupListWithUsers(vcNoNames, WorkgroupWithUsersList);
}
