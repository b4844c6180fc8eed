// CVexoCUAUserGrantServiceManage1 (class id CIDCUA_USERGRANTSERVICEMANAGE): the
// grants of the group's services to authority tiers, workgroups and users.
// Every operation is one service call; the service checks the keys.
//
// Errors (docs/api-conventions.md): what the service call records (EVX110
// without a login; EVX135 an unknown service key, EVX134 a malformed one);
// any exception ends as "契約サービス利用権限管理インスタンスを生成できません。"
// (no code). Text arguments may be null (read as empty).
#pragma once

#include "VexoCUAComponent.h"
#include "VexoCUAValueRecords.h"

class VEXOCUA_API CVexoCUAUserGrantServiceManage1 : public CCommBaseClass {
public:
    CVexoCUAUserGrantServiceManage1();
    CVexoCUAUserGrantServiceManage1(const CVexoCUAUserGrantServiceManage1& other);
    ~CVexoCUAUserGrantServiceManage1() override;
    CVexoCUAUserGrantServiceManage1& operator=(const CVexoCUAUserGrantServiceManage1& other);

    // Each replaces the array's content by the grantable services of its kind.
    virtual BOOL GetUserGrantAppServiceList(
        CArray<CVexoCUAUserGrantService, CVexoCUAUserGrantService&>& rcServiceList);
    virtual BOOL GetUserGrantToolServiceList(
        CArray<CVexoCUAUserGrantService, CVexoCUAUserGrantService&>& rcServiceList);
    // One service's grant setting and grants, each array's content replaced.
    // After a failure the arrays may hold part of an answer.
    virtual BOOL GetUserGrantService(
        const char* lpServiceKeyName, CUA_UGS_AUTHORITY_TYPE& rnUgsAuthorityType,
        CArray<CUA_USERAUTORITY_TYPE, CUA_USERAUTORITY_TYPE>& rcUserAuthorityTypeList,
        CStringArray& rcWorkgroupKeyNameList, CStringArray& rcUserKeyNameList,
        CArray<CVexoCUAUserWithUserGrantServiceAuthority,
               CVexoCUAUserWithUserGrantServiceAuthority&>& UserList);
    // Sets the grant setting and adds and removes grants, all in one call;
    // empty lists are sent as they are.
    virtual BOOL SetUserGrantService(
        const char* lpServiceKeyName, CUA_UGS_AUTHORITY_TYPE nUgsAuthorityType,
        const CArray<CUA_USERAUTORITY_TYPE, CUA_USERAUTORITY_TYPE>& vcAddUserAuthorityTypeList,
        const CArray<CUA_USERAUTORITY_TYPE, CUA_USERAUTORITY_TYPE>& vcDelUserAuthorityTypeList,
        const CStringArray& vcAddWorkgroupKeyNameList,
        const CStringArray& vcDelWorkgroupKeyNameList, const CStringArray& vcAddUserKeyNameList,
        const CStringArray& vcDelUserKeyNameList);
};
