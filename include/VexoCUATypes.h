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
    // May change users (CVexoCUAUserManage1 refuses every other tier with
    // EVX117); the only value the library itself tests for.
    CUA_USERAUTORITY_ADMINISTRATOR = 0,
    CUA_USERAUTORITY_INTERMEDIATE = 1,  // the middle tier
    CUA_USERAUTORITY_GENERAL = 2,       // default, and the fallback for any other value
};

// The same tiers, as the user-with-detail record carries them.
enum VexoCUAUserAuthorityType : int {
    VexoCUAUserAuthorityTypeAdministrator = 0,  // as CUA_USERAUTORITY_ADMINISTRATOR
    VexoCUAUserAuthorityTypeIntermediate = 1,   // as CUA_USERAUTORITY_INTERMEDIATE
    VexoCUAUserAuthorityTypeGeneral = 2,        // as CUA_USERAUTORITY_GENERAL: the default
};

// Data access authority of a user. 0 occurs only in a logged-in user
// information object that has not been refreshed yet.
enum CUA_DATAACCESS_AUTHORITY : int {
    CUA_DATAACCESS_ALL = 1,      // may see all of the group's data
    CUA_DATAACCESS_LIMITED = 2,  // restricted; default, and the fallback for every value but 1
};

// The same, as the user-with-detail record carries it.
enum VexoCUADataAccessAuthority : int {
    VexoCUADataAccessAuthorityAll = 1,      // as CUA_DATAACCESS_ALL
    VexoCUADataAccessAuthorityLimited = 2,  // as CUA_DATAACCESS_LIMITED: the default
};

// Kind of user in the tax-accountant detail: the kinds the service defines,
// passed through as they are (the service's UserType).
enum VexoCUATaxAccountantType : int {
    VexoCUATaxAccountantType1 = 1,  // the first kind
    VexoCUATaxAccountantType2 = 2,  // the second kind
    VexoCUATaxAccountantType4 = 4,  // the third kind
    // None of those; default, and the fallback for any other value.
    VexoCUATaxAccountantTypeOther = 8,
};

// How a service of the group is granted to its users.
enum CUA_UGS_AUTHORITY_TYPE : int {
    CUA_UGS_AUTHORITY_TYPE1 = 1,  // to every user of the group
    CUA_UGS_AUTHORITY_TYPE2 = 2,  // to nobody
    // To the listed authority tiers, the members of the listed workgroups and
    // the listed users; what a service the group never set has. Default, and
    // the fallback for any other value.
    CUA_UGS_AUTHORITY_TYPE3 = 3,
    CUA_UGS_AUTHORITY_TYPE4 = 4,  // to the listed users only
};

// Which session time-out the login check reports.
enum CUA_TIMEOUT_TYPE : int {
    CUA_TIMEOUT_TYPE0 = 0,  // the idle time-out ends the login first (or both at once)
    CUA_TIMEOUT_TYPE1 = 1,  // the absolute time-out ends it first
};

// Account kind that filters the login history.
enum CUA_ACCOUNT_TYPE : int {
    CUA_ACCOUNT_TYPE1 = 1,  // logins by user name and password; any value but 2 counts as this
    CUA_ACCOUNT_TYPE2 = 2,  // logins by single sign-on
};

// Operation recorded in a login-history entry.
enum CUA_OPERATION_TYPE : int {
    CUA_OPERATION_TYPE1 = 1,  // a login
    CUA_OPERATION_TYPE2 = 2,  // a logout
};
