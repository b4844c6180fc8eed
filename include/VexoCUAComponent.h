// Components: every class of the library is created by class id through
// VexoCUACreateInstance and lives as long as its reference count.
//
//     CLPComm<CVexoCUALogin1> pLogin;
//     if (VexoCUACreateInstance(CIDCUA_LOGIN, pLogin) && pLogin->Login(...)) { ... }
//
// After a FALSE from any operation, CCommBaseClass::GetCommErrorInfo gives the
// message and code of the failure (see CommBase.h). The record is
// process-wide and a success leaves it as it was; which codes each class can
// record and which arguments may be null: docs/api-conventions.md.
#pragma once

#include <type_traits>

#include "CommBase.h"
#include "VexoCUATypes.h"

// Class ids of the factory. No other value names a class.
enum CIDCUAUTHENTICATION {
    CIDCUA_LOGIN = 1,                    // CVexoCUALogin1
    CIDCUA_LOGINUSERINFO = 2,            // CVexoCUALoginUserInfo1
    CIDCUA_USERLIST = 3,                 // CVexoCUAUserList1
    CIDCUA_USERINFOCHANGE = 4,           // CVexoCUAUserInfoChange1
    CIDCUA_AUTHENTICATIONMAP = 5,        // CVexoCUAAuthenticationMap1 (internal)
    CIDCUA_LOGINUSERMAP = 6,             // CVexoCUALoginUserMap1 (internal)
    CIDCUA_WORKGROUPMANAGE = 7,          // CVexoCUAWorkgroupManage1
    CIDCUA_WEBSERVICECALL = 8,           // CVexoCUAWebServiceCall1 (internal)
    CIDCUA_AUTHENTICATIONINFO = 9,       // CVexoCUAAuthenticationInfo1
    CIDCUA_USERLISTWITHLOGINSTATE = 10,  // CVexoCUAUserListWithLoginState1
    CIDCUA_GROUPPASSWORDPOLICY = 11,     // CVexoCUAGroupPasswordPolicy1
    CIDCUA_USERGRANTSERVICEMANAGE = 12,  // CVexoCUAUserGrantServiceManage1
    CIDCUA_USERINFO = 13,                // CVexoCUAUserInfo1
    CIDCUA_ORMELIENCRYPTIONKEYMAP = 14,  // CVexoCUAOrmeliEncryptionKeyMap1 (internal)
    CIDCUA_LOGINHISTORY = 15,            // CVexoCUALoginHistory1
    CIDCUA_USERMANAGE = 16,              // CVexoCUAUserManage1
    CIDCUA_GROUPSSOSETTINGS = 17,        // CVexoCUAGroupSSOSettings1
};

// Creates a new component of the class that the id names, holding one
// reference that belongs to the caller. For any other id: FALSE, and the
// pointer that ppOut designates is left as it was.
VEXOCUA_API BOOL VexoCUACreateInstance(CIDCUAUTHENTICATION id, CCommBaseClass** ppOut);

// T with AddRef and Release out of reach: what CLPComm's arrow yields, so that
// code holding the smart pointer cannot change the count behind its back.
template <class T>
class CLPCommNoAddRefRelease : public T {
private:
    using T::AddRef;
    using T::Release;
};

// Holds one component for the length of an operation. It adopts the one
// reference that the factory hands over and gives it back exactly once.
template <class T>
class CLPComm {
    static_assert(std::is_base_of_v<CCommBaseClass, T>, "CLPComm holds components only");

public:
    CLPComm() = default;
    CLPComm(const CLPComm&) = delete;
    CLPComm& operator=(const CLPComm&) = delete;
    ~CLPComm() { Release(); }

    CLPCommNoAddRefRelease<T>* operator->() const {
        return reinterpret_cast<CLPCommNoAddRefRelease<T>*>(m_pT);
    }
    // The form in which a CLPComm is handed to a factory: a held component is
    // released first, then the factory's result lands in the member.
    operator CCommBaseClass**() {
        Release();
        return reinterpret_cast<CCommBaseClass**>(&m_pT);
    }
    // The same for operations that hand out a T directly (tagged-document elements).
    template <class U = T, class = std::enable_if_t<!std::is_same_v<U, CCommBaseClass>>>
    operator U**() {
        Release();
        return &m_pT;
    }
    void Release() {
        if (m_pT) {
            T* p = m_pT;
            m_pT = nullptr;
            p->Release();
        }
    }
    T* Get() const { return m_pT; }
    bool IsNull() const { return m_pT == nullptr; }
    // Both forms, so that `if (p)` on a non-const holder tests it instead of
    // taking the factory conversion above (which would release the component).
    explicit operator bool() const { return m_pT != nullptr; }
    explicit operator bool() { return m_pT != nullptr; }

private:
    T* m_pT = nullptr;
};
