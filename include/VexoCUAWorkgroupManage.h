// CVexoCUAWorkgroupManage1 (class id CIDCUA_WORKGROUPMANAGE): the workgroups of
// the logged-in user's group and their members. Every operation is one service
// call; the service decides what the user may do.
//
// Errors (docs/api-conventions.md): what the service call records (EVX110
// without a login; EVX111 a workgroup not in the group, EVX112 a name in use,
// EVX113 a member already there, EVX101 an unknown user); any exception ends
// as "ワークグループリストインスタンスを生成できません。" (no code). Text
// arguments may be null (read as empty).
#pragma once

#include "VexoCUAComponent.h"
#include "VexoCUAValueRecords.h"

class VEXOCUA_API CVexoCUAWorkgroupManage1 : public CCommBaseClass {
public:
    CVexoCUAWorkgroupManage1();
    CVexoCUAWorkgroupManage1(const CVexoCUAWorkgroupManage1& other);
    ~CVexoCUAWorkgroupManage1() override;
    CVexoCUAWorkgroupManage1& operator=(const CVexoCUAWorkgroupManage1& other);

    // The three lists replace the array's content on success and leave it as it
    // was after a failure.
    virtual BOOL GetWorkgroupList(CArray<CVexoCUAWorkgroup, CVexoCUAWorkgroup&>& WorkgroupList);
    virtual BOOL GetWorkgroupListByUser(
        const char* lpUserName, CArray<CVexoCUAWorkgroup, CVexoCUAWorkgroup&>& WorkgroupList);
    virtual BOOL GetUserListByWorkgroup(const char* lpWorkgroupName,
                                        CArray<CVexoCUAUser, CVexoCUAUser&>& UserList);
    virtual BOOL AddWorkgroup(const char* lpWorkgroupName, const char* lpWorkgroupDisplayName);
    // Every workgroup of the group.
    virtual BOOL DeleteWorkgroupAll();
    virtual BOOL DeleteWorkgroup(const char* lpWorkgroupName);
    virtual BOOL AddWorkgroupUser(const char* lpWorkgroupName, const char* lpUserName);
    virtual BOOL DeleteWorkgroupUser(const char* lpWorkgroupName, const char* lpUserName);
    // Takes lpUserName out of every workgroup it is a member of.
    virtual BOOL DeleteWorkgroupUserFromAllWorkgroup(const char* lpUserName);
    virtual BOOL SetWorkgroupInfo(const char* lpWorkgroupName,
                                  const char* lpNewWorkgroupDisplayName);
    // The named workgroups with their members; the list is empty after any failure.
    virtual BOOL GetWorkgroupListWithUsers(
        const CStringArray& WorkgroupNameList,
        CArray<CVexoCUAWorkgroupWithUsers, CVexoCUAWorkgroupWithUsers&>& WorkgroupWithUsersList);
    // All workgroups: the overload above with an empty name list.
    virtual BOOL GetWorkgroupListWithUsers(
        CArray<CVexoCUAWorkgroupWithUsers, CVexoCUAWorkgroupWithUsers&>& WorkgroupWithUsersList);
};
