// Enumerations shared by the public classes and the value records.
#pragma once

#include "VexoAfx.h"

#ifdef VEXOCUA_BUILDING
#define VEXOCUA_API VEXOAFX_DLL_EXPORT
#else
#define VEXOCUA_API VEXOAFX_DLL_IMPORT
#endif

// Every enumeration is a 32-bit integer that may carry any value an application
// or the service puts into it; the conversions map unknown values to a fallback.

// Authority tier of a user.
enum CUA_USERAUTORITY_TYPE : int {
    CUA_USERAUTORITY_ADMINISTRATOR = 0,
    CUA_USERAUTORITY_INTERMEDIATE = 1,
    CUA_USERAUTORITY_GENERAL = 2,  // default, and the fallback for any other value
};

// The same tiers, as the user-with-detail record carries them.
enum VexoCUAUserAuthorityType : int {
    VexoCUAUserAuthorityTypeAdministrator = 0,
    VexoCUAUserAuthorityTypeIntermediate = 1,
    VexoCUAUserAuthorityTypeGeneral = 2,
};

// Data access authority of a user. 0 occurs only in a logged-in user
// information object that has not been refreshed yet.
enum CUA_DATAACCESS_AUTHORITY : int {
    CUA_DATAACCESS_ALL = 1,
    CUA_DATAACCESS_LIMITED = 2,  // default, and the fallback for every value but 1
};

enum VexoCUADataAccessAuthority : int {
    VexoCUADataAccessAuthorityAll = 1,
    VexoCUADataAccessAuthorityLimited = 2,
};

// Kind of user in the tax-accountant detail.
enum VexoCUATaxAccountantType : int {
    VexoCUATaxAccountantType1 = 1,
    VexoCUATaxAccountantType2 = 2,
    VexoCUATaxAccountantType4 = 4,
    VexoCUATaxAccountantTypeOther = 8,  // default, and the fallback
};

// How a service is granted to users.
enum CUA_UGS_AUTHORITY_TYPE : int {
    CUA_UGS_AUTHORITY_TYPE1 = 1,
    CUA_UGS_AUTHORITY_TYPE2 = 2,
    CUA_UGS_AUTHORITY_TYPE3 = 3,  // default, and the fallback
    CUA_UGS_AUTHORITY_TYPE4 = 4,
};

// Which session time-out the login check reports.
enum CUA_TIMEOUT_TYPE : int {
    CUA_TIMEOUT_TYPE0 = 0,
    CUA_TIMEOUT_TYPE1 = 1,
};

// Account kind that filters the login history.
enum CUA_ACCOUNT_TYPE : int {
    CUA_ACCOUNT_TYPE1 = 1,
    CUA_ACCOUNT_TYPE2 = 2,
};

// Operation recorded in a login-history entry.
enum CUA_OPERATION_TYPE : int {
    CUA_OPERATION_TYPE1 = 1,
    CUA_OPERATION_TYPE2 = 2,
};
