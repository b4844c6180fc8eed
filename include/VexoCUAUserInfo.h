// CVexoCUAUserInfo1 (class id CIDCUA_USERINFO): what the service says about the
// logged-in user, asked afresh on every call.
//
// Errors (docs/api-conventions.md): what the service call records (EVX110
// without a login); any exception ends as "ユーザ情報インスタンスを生成できません。"
// (no code).
#pragma once

#include "VexoCUAComponent.h"

class VEXOCUA_API CVexoCUAUserInfo1 : public CCommBaseClass {
public:
    CVexoCUAUserInfo1();
    CVexoCUAUserInfo1(const CVexoCUAUserInfo1& other);
    ~CVexoCUAUserInfo1() override;
    CVexoCUAUserInfo1& operator=(const CVexoCUAUserInfo1& other);

    // CUA_DATAACCESS_ALL or CUA_DATAACCESS_LIMITED on success, as the service
    // has it now (which may differ from the login's snapshot); left as it was
    // after a failure.
    virtual BOOL GetDataAccessAuthority(CUA_DATAACCESS_AUTHORITY& nDataAccessAuthority);
};
