// The value records: defaults, deep copies (including the two copies that take
// a non-const source), copies onto records that already hold data, and the
// exported operations of the shared library.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
// The DLL's exports looked up as dlsym looks up a shared object's symbols.
#define RTLD_NOW 0
// Both flags are zero because the wrapper below ignores its mode argument; they exist so that one
// dlopen call compiles on either platform.
#define RTLD_LOCAL 0
// The unnamed mode argument is dropped. LoadLibraryA returns null on failure just as dlopen does,
// so the caller's null check works for both.
inline void* dlopen(const char* lpFile, int) {
    return ::LoadLibraryA(lpFile);
}
// GetProcAddress yields a function pointer, hence the cast to the void pointer that dlsym returns.
// A name that is not exported gives null on both platforms.
inline void* dlsym(void* hLibrary, const char* lpName) {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(hLibrary), lpName));
}
// The two conventions are opposite: FreeLibrary returns nonzero on success, dlclose returns 0. A
// successful unload is therefore mapped to 0 and a failed one to -1.
inline int dlclose(void* hLibrary) {
    return ::FreeLibrary(static_cast<HMODULE>(hLibrary)) ? 0 : -1;
}
// A fixed text is enough here, since it is only printed when the load assertion fails. It carries
// no system error code.
inline const char* dlerror() {
    return "LoadLibrary failed";
}
#else
#include <dlfcn.h>
#endif

#include <cstring>
#include <string>
#include <type_traits>

#include "VexoCUAValueRecords.h"

namespace {

// Builds a user in which every compared field differs from the default that ExpectDefaultUser
// checks, so a copy that skips a field is noticed. The tag "a" gives "a-key", "a-name", "a-pw" and
// so on. Users made with different tags differ only in their nine texts; the enumerations and
// flags are the same for every tag.
CVexoCUAUser MakeUser(const char* lpTag) {
    // A std::string is needed so that + joins texts. Each joined temporary lives only to the end
    // of its statement, so the record has to keep its own characters, not the pointer.
    const std::string tag = lpTag;
    CVexoCUAUser user;
    user.UserKeyName = (tag + "-key").c_str();
    user.UserName = (tag + "-name").c_str();
    user.Password = (tag + "-pw").c_str();
    user.UserDisplayName = (tag + "-display").c_str();
    user.UserDisplayNameF = (tag + "-reading").c_str();
    user.EMail = (tag + "@example.invalid").c_str();
    user.UserAuthorityType = CUA_USERAUTORITY_ADMINISTRATOR;
    user.ExtraInfo1 = (tag + "-x1").c_str();
    user.ExtraInfo2 = (tag + "-x2").c_str();
    user.DataAccessAuthority = CUA_DATAACCESS_ALL;
    user.NewDeviceNotificationFlag = TRUE;
    user.PasswordChangeRequestFlag = TRUE;
    user.AccountLockFlag = TRUE;
    user.IdpNameId = (tag + "-idp").c_str();
    // This flag is the one that starts as TRUE, so FALSE is the value that reveals a missed copy.
    user.AllowVantelAccountLoginFlag = FALSE;
    return user;
}

// Compares the fifteen fields of the user part, using EXPECT so that one run reports every
// differing field. Fields added by derived records are not seen here, and their tests compare them
// separately. A new user field has to be added here, in MakeUser and in ExpectDefaultUser to be
// covered.
void ExpectSameUser(const CVexoCUAUser& a, const CVexoCUAUser& b) {
    EXPECT_EQ(a.UserKeyName, b.UserKeyName);
    EXPECT_EQ(a.UserName, b.UserName);
    EXPECT_EQ(a.Password, b.Password);
    EXPECT_EQ(a.UserDisplayName, b.UserDisplayName);
    EXPECT_EQ(a.UserDisplayNameF, b.UserDisplayNameF);
    EXPECT_EQ(a.EMail, b.EMail);
    EXPECT_EQ(a.UserAuthorityType, b.UserAuthorityType);
    EXPECT_EQ(a.ExtraInfo1, b.ExtraInfo1);
    EXPECT_EQ(a.ExtraInfo2, b.ExtraInfo2);
    EXPECT_EQ(a.DataAccessAuthority, b.DataAccessAuthority);
    EXPECT_EQ(a.NewDeviceNotificationFlag, b.NewDeviceNotificationFlag);
    EXPECT_EQ(a.PasswordChangeRequestFlag, b.PasswordChangeRequestFlag);
    EXPECT_EQ(a.AccountLockFlag, b.AccountLockFlag);
    EXPECT_EQ(a.IdpNameId, b.IdpNameId);
    EXPECT_EQ(a.AllowVantelAccountLoginFlag, b.AllowVantelAccountLoginFlag);
}

// Takes the base class by reference, so the derived user records can be passed too and have their
// user part checked without slicing.
void ExpectDefaultUser(const CVexoCUAUser& user) {
    // Pointers are collected so that the loop inspects the record's own texts rather than copies
    // of them.
    const CString* texts[] = {&user.UserKeyName,     &user.UserName,         &user.Password,
                              &user.UserDisplayName, &user.UserDisplayNameF, &user.EMail,
                              &user.ExtraInfo1,      &user.ExtraInfo2,       &user.IdpNameId};
    for (const CString* p : texts) EXPECT_TRUE(p->IsEmpty());
    EXPECT_EQ(user.UserAuthorityType, CUA_USERAUTORITY_GENERAL);
    EXPECT_EQ(user.DataAccessAuthority, CUA_DATAACCESS_LIMITED);
    EXPECT_EQ(user.NewDeviceNotificationFlag, FALSE);
    EXPECT_EQ(user.PasswordChangeRequestFlag, FALSE);
    EXPECT_EQ(user.AccountLockFlag, FALSE);
    EXPECT_EQ(user.AllowVantelAccountLoginFlag, TRUE);
}

// Fills the three lists with nCount elements each, and a count of zero leaves them empty. The
// texts carry key and index, such as "svc-wg1" and "svc-u1", so a lost, repeated or reordered
// element shows up in a comparison. The authority type is set to TYPE1 because a new record starts
// with TYPE3.
CVexoCUAUserGrantService MakeService(const char* lpKey, int nCount) {
    CVexoCUAUserGrantService service;
    service.ServiceKeyName = lpKey;
    service.UgsAuthorityType = CUA_UGS_AUTHORITY_TYPE1;
    for (int i = 0; i < nCount; ++i) {
        // The authorities cycle through the values 0, 1 and 2; five elements give 0, 1, 2, 0, 1.
        // The deep copy test relies on element 0 being the administrator value.
        service.UserAuthorityTypeList.Add(static_cast<CUA_USERAUTORITY_TYPE>(i % 3));
        service.WorkgroupKeyNameList.Add((std::string(lpKey) + "-wg" + std::to_string(i)).c_str());
        service.UserKeyNameList.Add((std::string(lpKey) + "-u" + std::to_string(i)).c_str());
    }
    // The local must stay non-const: this class cannot be constructed from a const source, so
    // returning a const local would not compile.
    return service;
}

// Sizes are compared with ASSERT before each loop, because indexing the second list by the first
// one's size could otherwise run past its end. A failed ASSERT leaves only this helper; the
// calling test carries on with its next statement.
void ExpectSameService(const CVexoCUAUserGrantService& a, const CVexoCUAUserGrantService& b) {
    EXPECT_EQ(a.ServiceKeyName, b.ServiceKeyName);
    EXPECT_EQ(a.UgsAuthorityType, b.UgsAuthorityType);
    ASSERT_EQ(a.UserAuthorityTypeList.GetSize(), b.UserAuthorityTypeList.GetSize());
    for (INT_PTR i = 0; i < a.UserAuthorityTypeList.GetSize(); ++i)
        EXPECT_EQ(a.UserAuthorityTypeList[i], b.UserAuthorityTypeList[i]);
    ASSERT_EQ(a.WorkgroupKeyNameList.GetSize(), b.WorkgroupKeyNameList.GetSize());
    for (INT_PTR i = 0; i < a.WorkgroupKeyNameList.GetSize(); ++i)
        EXPECT_EQ(a.WorkgroupKeyNameList[i], b.WorkgroupKeyNameList[i]);
    ASSERT_EQ(a.UserKeyNameList.GetSize(), b.UserKeyNameList.GetSize());
    for (INT_PTR i = 0; i < a.UserKeyNameList.GetSize(); ++i)
        EXPECT_EQ(a.UserKeyNameList[i], b.UserKeyNameList[i]);
}

// Each member gets its own tag from the workgroup key and its index. MakeWorkgroup("wg", 2) holds
// users tagged "wg-m0" and "wg-m1", so the first one's UserName is "wg-m0-name".
CVexoCUAWorkgroupWithUsers MakeWorkgroup(const char* lpKey, int nMembers) {
    CVexoCUAWorkgroupWithUsers workgroup;
    workgroup.WorkgroupKeyName = lpKey;
    workgroup.WorkgroupName = (std::string(lpKey) + "-name").c_str();
    workgroup.WorkgroupDisplayName = (std::string(lpKey) + "-display").c_str();
    for (int i = 0; i < nMembers; ++i) {
        CVexoCUAUser user = MakeUser((std::string(lpKey) + "-m" + std::to_string(i)).c_str());
        workgroup.Users.Add(user);
    }
    return workgroup;
}

void ExpectSameWorkgroup(const CVexoCUAWorkgroupWithUsers& a, const CVexoCUAWorkgroupWithUsers& b) {
    EXPECT_EQ(a.WorkgroupKeyName, b.WorkgroupKeyName);
    EXPECT_EQ(a.WorkgroupName, b.WorkgroupName);
    EXPECT_EQ(a.WorkgroupDisplayName, b.WorkgroupDisplayName);
    // Unequal member counts end the helper here, before the loop can index past the shorter array.
    ASSERT_EQ(a.Users.GetSize(), b.Users.GetSize());
    for (INT_PTR i = 0; i < a.Users.GetSize(); ++i) {
        // Adds the member index to any failure reported inside ExpectSameUser, which otherwise
        // could not tell which member differed.
        SCOPED_TRACE(i);
        ExpectSameUser(a.Users[i], b.Users[i]);
    }
}

}  // namespace

// The interface keeps its historical signatures: two copies take non-const sources.
static_assert(!std::is_constructible_v<CVexoCUAUserGrantService, const CVexoCUAUserGrantService&>);
// Together with the negative check above, this fixes the copy constructor's parameter as a
// non-const reference, while assignment still accepts a const source.
static_assert(std::is_constructible_v<CVexoCUAUserGrantService, CVexoCUAUserGrantService&>);
static_assert(std::is_assignable_v<CVexoCUAUserGrantService&, const CVexoCUAUserGrantService&>);
// The workgroup is the mirror image of the grant service: its assignment refuses a const source
// and its copy constructor accepts one. Adding or removing a const in either class stops the build
// here.
static_assert(
    !std::is_assignable_v<CVexoCUAWorkgroupWithUsers&, const CVexoCUAWorkgroupWithUsers&>);
static_assert(std::is_assignable_v<CVexoCUAWorkgroupWithUsers&, CVexoCUAWorkgroupWithUsers&>);
static_assert(
    std::is_constructible_v<CVexoCUAWorkgroupWithUsers, const CVexoCUAWorkgroupWithUsers&>);
// A virtual destructor lets a derived record be deleted through a base pointer. It also gives each
// of these classes a virtual table, which the export test at the end looks up by name.
static_assert(std::has_virtual_destructor_v<CVexoCUAUser>);
static_assert(std::has_virtual_destructor_v<CVexoCUAUserDetail>);
static_assert(std::has_virtual_destructor_v<CVexoCUAUserWithDetail>);
static_assert(std::has_virtual_destructor_v<CVexoCUAWorkgroup>);
static_assert(std::has_virtual_destructor_v<CVexoCUAWorkgroupWithUsers>);
static_assert(std::has_virtual_destructor_v<CVexoCUAUserGrantService>);
// This inheritance is what allows the derived users to be passed to ExpectSameUser and
// ExpectDefaultUser.
static_assert(std::is_base_of_v<CVexoCUAUser, CVexoCUAUserWithLoginState>);
static_assert(std::is_base_of_v<CVexoCUAUser, CVexoCUAUserWithUserGrantServiceAuthority>);
// The detail record repeats the user fields without deriving from the user, so the helpers cannot
// take it and its tests check field by field.
static_assert(!std::is_base_of_v<CVexoCUAUser, CVexoCUAUserWithDetail>);
// The three plain structures have no virtual functions.
static_assert(!std::is_polymorphic_v<CVexoCUAIdpData>);
static_assert(!std::is_polymorphic_v<CVexoCUALoginHistoryFilterCondition>);
static_assert(!std::is_polymorphic_v<CVexoCUALoginHistoryInfo>);
// Every enumeration is a 32-bit integer.
static_assert(sizeof(CUA_USERAUTORITY_TYPE) == 4 && sizeof(CUA_DATAACCESS_AUTHORITY) == 4);
// A change of the underlying type would shift the fields that follow an enumeration in a record,
// so code built against the old layout would no longer match.
static_assert(sizeof(VexoCUATaxAccountantType) == 4 && sizeof(CUA_UGS_AUTHORITY_TYPE) == 4);

TEST(VexoCUAValueRecords, DefaultsOfTheUserRecords) {
    ExpectDefaultUser(CVexoCUAUser());

    CVexoCUAUserWithLoginState withLogin;
    ExpectDefaultUser(withLogin);
    EXPECT_EQ(withLogin.LoginState, FALSE);
    EXPECT_TRUE(withLogin.LoginInfo.IsEmpty());
    // Value and status are separate parts of a COleDateTime. A new record must hold zero and still
    // be valid, not null or invalid.
    EXPECT_EQ(static_cast<double>(withLogin.LoginDate), 0.0);
    EXPECT_EQ(withLogin.LoginDate.GetStatus(), COleDateTime::valid);

    CVexoCUAUserWithUserGrantServiceAuthority withGrant;
    ExpectDefaultUser(withGrant);
    EXPECT_EQ(withGrant.UserGrantServiceAuthority, FALSE);

    // The detail list's record starts from the same values as the user and detail records.
    CVexoCUAUserWithDetail withDetail;
    EXPECT_TRUE(withDetail.UserKeyName.IsEmpty());
    EXPECT_TRUE(withDetail.UserRegistrationNo.IsEmpty());
    // This record's defaults are compared with differently named constants from those used for
    // CVexoCUAUser.
    EXPECT_EQ(withDetail.UserAuthorityType, VexoCUAUserAuthorityTypeGeneral);
    EXPECT_EQ(withDetail.DataAccessAuthority, VexoCUADataAccessAuthorityLimited);
    EXPECT_EQ(withDetail.NewDeviceNotificationFlag, FALSE);
    EXPECT_EQ(withDetail.PasswordChangeRequestFlag, FALSE);
    EXPECT_EQ(withDetail.AccountLockFlag, FALSE);
    EXPECT_EQ(withDetail.AllowVantelAccountLoginFlag, TRUE);
    EXPECT_EQ(withDetail.UserType, VexoCUATaxAccountantTypeOther);
}

TEST(VexoCUAValueRecords, DefaultsOfTheOtherRecords) {
    CVexoCUAUserDetail detail;
    EXPECT_EQ(detail.UserType, VexoCUATaxAccountantTypeOther);
    EXPECT_TRUE(detail.OfficeID.IsEmpty());
    EXPECT_TRUE(detail.EtaxUserID.IsEmpty());
    EXPECT_TRUE(detail.LtaxUserID.IsEmpty());
    EXPECT_TRUE(detail.UserRegistrationNo.IsEmpty());

    CVexoCUAUserGrantService service;
    // The default is TYPE3, which is why MakeService picks another type.
    EXPECT_EQ(service.UgsAuthorityType, CUA_UGS_AUTHORITY_TYPE3);
    EXPECT_TRUE(service.ServiceKeyName.IsEmpty());
    EXPECT_EQ(service.UserAuthorityTypeList.GetSize(), 0);
    EXPECT_EQ(service.WorkgroupKeyNameList.GetSize(), 0);
    EXPECT_EQ(service.UserKeyNameList.GetSize(), 0);

    CVexoCUAWorkgroupWithUsers workgroup;
    EXPECT_TRUE(workgroup.WorkgroupKeyName.IsEmpty());
    EXPECT_EQ(workgroup.Users.GetSize(), 0);
    // The temporary lives until the end of the full expression, long enough for its text to be
    // inspected.
    EXPECT_TRUE(CVexoCUAWorkgroup().WorkgroupDisplayName.IsEmpty());

    CVexoCUAIdpData idp;
    EXPECT_EQ(idp.UseSSO, FALSE);
    EXPECT_TRUE(idp.Issuer.IsEmpty() && idp.Url.IsEmpty() && idp.CertKey.IsEmpty());

    CVexoCUALoginHistoryFilterCondition condition;
    EXPECT_EQ(static_cast<double>(condition.DateStart), 0.0);
    EXPECT_EQ(condition.DateStart.GetStatus(), COleDateTime::valid);
    EXPECT_EQ(condition.DateEnd.GetStatus(), COleDateTime::valid);
    EXPECT_TRUE(condition.UserKeyName.IsEmpty());

    CVexoCUALoginHistoryInfo info;
    EXPECT_EQ(static_cast<double>(info.OperationDate), 0.0);
    EXPECT_EQ(info.OperationDate.GetStatus(), COleDateTime::valid);
    EXPECT_TRUE(info.UserName.IsEmpty() && info.ComputerName.IsEmpty() && info.IpAddress.IsEmpty());
}

TEST(VexoCUAValueRecords, UserCopiesEveryFieldAndIsIndependent) {
    // The const source makes the test fail to compile if either copy operation of the user stops
    // accepting const.
    const CVexoCUAUser source = MakeUser("a");
    CVexoCUAUser copy(source);
    ExpectSameUser(copy, source);

    // The target starts with other texts, so any text the assignment leaves out keeps its "b"
    // value and fails the comparison.
    CVexoCUAUser target = MakeUser("b");
    target = source;
    ExpectSameUser(target, source);

    target.UserName = "changed";
    // Wiping the copy's password must leave the source's "a-pw" intact; characters shared between
    // the two records would be lost in both.
    target.Password.Wipe();
    EXPECT_EQ(source.UserName, "a-name");
    EXPECT_EQ(source.Password, "a-pw");

    target = target;  // self-assignment keeps the record
    // An assignment that cleared its target before reading the source would leave an empty name
    // here.
    EXPECT_EQ(target.UserName, "changed");
}

TEST(VexoCUAValueRecords, DerivedUsersCopyTheUserPartAndTheirOwnFields) {
    CVexoCUAUserWithLoginState source;
    // Assigning through the base reference replaces only the user part and leaves the login fields
    // at their defaults, to be set separately below.
    static_cast<CVexoCUAUser&>(source) = MakeUser("s");
    source.LoginState = TRUE;
    source.LoginInfo = "info";
    source.LoginDate = COleDateTime(2024, 5, 6, 14, 30, 15);

    CVexoCUAUserWithLoginState copy(source);
    ExpectSameUser(copy, source);
    EXPECT_EQ(copy.LoginState, TRUE);
    EXPECT_EQ(copy.LoginInfo, "info");
    EXPECT_EQ(copy.LoginDate, source.LoginDate);

    CVexoCUAUserWithLoginState target;
    static_cast<CVexoCUAUser&>(target) = MakeUser("t");
    // The target's date is made null first, so an assignment that carried over the date value but
    // not its status would be caught by the last check on the target.
    target.LoginDate.SetStatus(COleDateTime::null);
    target = source;
    ExpectSameUser(target, source);
    EXPECT_EQ(target.LoginDate, source.LoginDate);
    EXPECT_EQ(target.LoginDate.GetStatus(), COleDateTime::valid);

    CVexoCUAUserWithUserGrantServiceAuthority grant;
    static_cast<CVexoCUAUser&>(grant) = MakeUser("g");
    grant.UserGrantServiceAuthority = TRUE;
    CVexoCUAUserWithUserGrantServiceAuthority grantCopy(grant);
    ExpectSameUser(grantCopy, grant);
    EXPECT_EQ(grantCopy.UserGrantServiceAuthority, TRUE);
    // The target's own flag starts as FALSE, so reading TRUE after the assignment proves the
    // derived field was copied and not just the user part.
    CVexoCUAUserWithUserGrantServiceAuthority grantTarget;
    grantTarget = grant;
    ExpectSameUser(grantTarget, grant);
    EXPECT_EQ(grantTarget.UserGrantServiceAuthority, TRUE);
}

TEST(VexoCUAValueRecords, DetailRecordsCopyEveryField) {
    CVexoCUAUserDetail detail;
    detail.OfficeID = "office";
    detail.UserType = VexoCUATaxAccountantType4;
    detail.EtaxUserID = "etax";
    detail.LtaxUserID = "ltax";
    detail.UserRegistrationNo = "reg";
    CVexoCUAUserDetail detailCopy(detail);
    CVexoCUAUserDetail detailTarget;
    detailTarget = detail;
    // The constructed and the assigned copy go through the same expectations, so neither path can
    // drop a field unnoticed.
    for (const CVexoCUAUserDetail* p : {&detailCopy, &detailTarget}) {
        EXPECT_EQ(p->OfficeID, "office");
        EXPECT_EQ(p->UserType, VexoCUATaxAccountantType4);
        EXPECT_EQ(p->EtaxUserID, "etax");
        EXPECT_EQ(p->LtaxUserID, "ltax");
        EXPECT_EQ(p->UserRegistrationNo, "reg");
    }

    CVexoCUAUserWithDetail user;
    // Each text is different, so two fields swapped by a copy would be detected as well as a
    // missing one. The enumerations and flags are set away from their defaults for the same
    // reason.
    user.UserKeyName = "k";
    user.UserName = "n";
    user.UserDisplayName = "d";
    user.UserDisplayNameF = "f";
    user.EMail = "e";
    user.UserAuthorityType = VexoCUAUserAuthorityTypeIntermediate;
    user.DataAccessAuthority = VexoCUADataAccessAuthorityAll;
    user.NewDeviceNotificationFlag = TRUE;
    user.PasswordChangeRequestFlag = TRUE;
    user.AccountLockFlag = TRUE;
    user.IdpNameId = "idp";
    user.AllowVantelAccountLoginFlag = FALSE;
    user.OfficeID = "o";
    user.UserType = VexoCUATaxAccountantType2;
    user.EtaxUserID = "et";
    user.LtaxUserID = "lt";
    user.UserRegistrationNo = "r";
    CVexoCUAUserWithDetail userCopy(user);
    CVexoCUAUserWithDetail userTarget;
    userTarget = user;
    for (const CVexoCUAUserWithDetail* p : {&userCopy, &userTarget}) {
        EXPECT_EQ(p->UserKeyName, "k");
        EXPECT_EQ(p->UserName, "n");
        EXPECT_EQ(p->UserDisplayName, "d");
        EXPECT_EQ(p->UserDisplayNameF, "f");
        EXPECT_EQ(p->EMail, "e");
        EXPECT_EQ(p->UserAuthorityType, VexoCUAUserAuthorityTypeIntermediate);
        EXPECT_EQ(p->DataAccessAuthority, VexoCUADataAccessAuthorityAll);
        EXPECT_EQ(p->NewDeviceNotificationFlag, TRUE);
        EXPECT_EQ(p->PasswordChangeRequestFlag, TRUE);
        EXPECT_EQ(p->AccountLockFlag, TRUE);
        EXPECT_EQ(p->IdpNameId, "idp");
        EXPECT_EQ(p->AllowVantelAccountLoginFlag, FALSE);
        EXPECT_EQ(p->OfficeID, "o");
        EXPECT_EQ(p->UserType, VexoCUATaxAccountantType2);
        EXPECT_EQ(p->EtaxUserID, "et");
        EXPECT_EQ(p->LtaxUserID, "lt");
        EXPECT_EQ(p->UserRegistrationNo, "r");
    }
}

TEST(VexoCUAValueRecords, GrantServiceCopiesAreDeep) {
    CVexoCUAUserGrantService source = MakeService("svc", 3);

    CVexoCUAUserGrantService copy(source);  // the non-const copy constructor
    ExpectSameService(copy, source);
    // The copy is altered in a different way in each list: one authority overwritten, one text
    // replaced, one list emptied. The source must still show its original element 0, "svc-wg1" and
    // three users, which fails if any list shares storage.
    copy.UserAuthorityTypeList[0] = CUA_USERAUTORITY_INTERMEDIATE;
    copy.WorkgroupKeyNameList[1] = "other";
    copy.UserKeyNameList.RemoveAll();
    EXPECT_EQ(source.UserAuthorityTypeList[0], CUA_USERAUTORITY_ADMINISTRATOR);
    EXPECT_EQ(source.WorkgroupKeyNameList[1], "svc-wg1");
    EXPECT_EQ(source.UserKeyNameList.GetSize(), 3);

    // Assigning onto a record with longer arrays leaves exactly the source's elements.
    CVexoCUAUserGrantService target = MakeService("old", 5);
    // The target holds five elements per list and the source three. Appending would give eight,
    // and overwriting without shrinking would leave two old ones; the size checks reject both.
    target = source;
    ExpectSameService(target, source);

    // Self-assignment must keep three elements. Emptying the lists before reading them would give
    // zero, and appending would give six.
    target = target;
    EXPECT_EQ(target.UserKeyNameList.GetSize(), 3);
}

TEST(VexoCUAValueRecords, WorkgroupWithUsersCopiesAreDeep) {
    CVexoCUAWorkgroupWithUsers source = MakeWorkgroup("wg", 2);

    // The const reference makes the copy constructor work from a const source, even though the
    // object itself is not const.
    const CVexoCUAWorkgroupWithUsers& constSource = source;
    CVexoCUAWorkgroupWithUsers copy(constSource);
    ExpectSameWorkgroup(copy, source);
    // Changing a member inside the copied array shows that the users themselves were duplicated,
    // not just the workgroup's own texts.
    copy.Users[0].UserName = "changed";
    EXPECT_EQ(source.Users[0].UserName, "wg-m0-name");

    // The non-const assignment onto a workgroup that holds three members.
    CVexoCUAWorkgroupWithUsers target = MakeWorkgroup("old", 3);
    // Three old members are replaced by two. The source has to be a non-const object, as this
    // assignment accepts no other.
    target = source;
    ExpectSameWorkgroup(target, source);

    CVexoCUAWorkgroupWithUsers empty;
    // An empty source must also clear what the target held, which at this point is two members and
    // the key "wg".
    target = empty;
    EXPECT_EQ(target.Users.GetSize(), 0);
    EXPECT_TRUE(target.WorkgroupKeyName.IsEmpty());

    source = source;
    EXPECT_EQ(source.Users.GetSize(), 2);
}

TEST(VexoCUAValueRecords, ArraysOfRecordsCopyElementByElement) {
    // The arrays the gateway fills: the framework array assigns each element,
    // through the non-const assignment where the record has only that one.
    CArray<CVexoCUAWorkgroupWithUsers, CVexoCUAWorkgroupWithUsers&> vcSource;
    // The array's argument type is a non-const reference, so Add needs a named object; a temporary
    // could not bind to it.
    CVexoCUAWorkgroupWithUsers first = MakeWorkgroup("one", 1);
    CVexoCUAWorkgroupWithUsers second = MakeWorkgroup("two", 2);
    vcSource.Add(first);
    vcSource.Add(second);
    CArray<CVexoCUAWorkgroupWithUsers, CVexoCUAWorkgroupWithUsers&> vcTarget;
    CVexoCUAWorkgroupWithUsers stale = MakeWorkgroup("stale", 4);
    vcTarget.Add(stale);
    // Copy resizes the target from one element to two and then assigns each. Element 0 therefore
    // goes from four stale members to one, while element 1 is assigned onto a newly constructed
    // record.
    vcTarget.Copy(vcSource);
    ASSERT_EQ(vcTarget.GetSize(), 2);
    ExpectSameWorkgroup(vcTarget[0], first);
    ExpectSameWorkgroup(vcTarget[1], second);

    CArray<CVexoCUAUserGrantService, CVexoCUAUserGrantService&> vcServices;
    CVexoCUAUserGrantService service = MakeService("svc", 2);
    // SetSize default-constructs the element, so the next line exercises assignment onto an
    // existing array element.
    vcServices.SetSize(1);
    vcServices[0] = service;
    ExpectSameService(vcServices[0], service);
}

TEST(VexoCUAValueRecords, PlainStructuresCopyMemberWise) {
    CVexoCUAIdpData idp;
    idp.UseSSO = TRUE;
    idp.Issuer = "issuer";
    idp.Url = "https://idp.invalid/";
    idp.CertKey = "key";
    // The first two structures are copied by construction and the login history record further
    // down by assignment, so both member-wise paths are used.
    CVexoCUAIdpData idpCopy = idp;
    EXPECT_EQ(idpCopy.UseSSO, TRUE);
    EXPECT_EQ(idpCopy.Issuer, "issuer");
    EXPECT_EQ(idpCopy.Url, "https://idp.invalid/");
    EXPECT_EQ(idpCopy.CertKey, "key");

    CVexoCUALoginHistoryFilterCondition condition;
    condition.DateStart = COleDateTime(2024, 1, 1, 0, 0, 0);
    // A null status differs from the valid default, so the copy is shown to carry the date's
    // status along with its value.
    condition.DateEnd.SetStatus(COleDateTime::null);
    condition.AccountType = CUA_ACCOUNT_TYPE2;
    condition.UserKeyName = "user";
    CVexoCUALoginHistoryFilterCondition conditionCopy = condition;
    EXPECT_EQ(conditionCopy.DateStart, condition.DateStart);
    EXPECT_EQ(conditionCopy.DateEnd.GetStatus(), COleDateTime::null);
    EXPECT_EQ(conditionCopy.AccountType, CUA_ACCOUNT_TYPE2);
    EXPECT_EQ(conditionCopy.UserKeyName, "user");

    CVexoCUALoginHistoryInfo info;
    info.OperationDate = COleDateTime(2024, 2, 3, 4, 5, 6);
    info.UserName = "u";
    info.UserDisplayName = "d";
    info.OperationType = CUA_OPERATION_TYPE2;
    info.ComputerName = "pc";
    info.IpAddress = "192.0.2.1";
    CVexoCUALoginHistoryInfo infoCopy;
    infoCopy = info;
    EXPECT_EQ(infoCopy.OperationDate, info.OperationDate);
    EXPECT_EQ(infoCopy.UserName, "u");
    EXPECT_EQ(infoCopy.UserDisplayName, "d");
    EXPECT_EQ(infoCopy.OperationType, CUA_OPERATION_TYPE2);
    EXPECT_EQ(infoCopy.ComputerName, "pc");
    EXPECT_EQ(infoCopy.IpAddress, "192.0.2.1");
}

TEST(VexoCUAValueRecords, SharedLibraryExportsTheRecordOperations) {
    // With dlopen, RTLD_NOW resolves the library's undefined symbols during the load, so an
    // unresolved function fails at this line instead of at its first call.
    void* hLibrary = dlopen(VEXOCUA_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(hLibrary, nullptr) << dlerror();
    // One row per exported class. The name is stored unmangled, and the two suffixes record
    // whether each copy operation takes a const source.
    struct CCase {
        const char* m_lpClass;
        const char* m_lpCopySource;    // mangled parameter of the copy constructor
        const char* m_lpAssignSource;  // mangled parameter of the assignment
    };
    // In the Itanium C++ name mangling, R is a reference, K is const and S_ refers back to the
    // class just named. RKS_ is thus a const reference to the class and RS_ a non-const one. The
    // last two rows repeat for the binary what the static assertions state for the header.
    const CCase cases[] = {
        {"CVexoCUAUser", "RKS_", "RKS_"},
        {"CVexoCUAUserWithLoginState", "RKS_", "RKS_"},
        {"CVexoCUAUserWithUserGrantServiceAuthority", "RKS_", "RKS_"},
        {"CVexoCUAUserDetail", "RKS_", "RKS_"},
        {"CVexoCUAUserWithDetail", "RKS_", "RKS_"},
        {"CVexoCUAWorkgroup", "RKS_", "RKS_"},
        {"CVexoCUAWorkgroupWithUsers", "RKS_", "RS_"},
        {"CVexoCUAUserGrantService", "RS_", "RKS_"},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.m_lpClass);
        // A mangled name carries its length in front: CVexoCUAUser has 12 characters, so its
        // prefix is "_ZN12CVexoCUAUser". Computing the length keeps a new row from needing a
        // hand-counted number.
        const std::string strPrefix =
            "_ZN" + std::to_string(std::strlen(c.m_lpClass)) + c.m_lpClass;
        // Five symbols are built per class: default constructor (C1Ev), copy constructor (C1E),
        // assignment (aSE), destructor (D1Ev) and virtual table (_ZTV). The user's copy
        // constructor becomes "_ZN12CVexoCUAUserC1ERKS_".
        for (const std::string& strSymbol :
             {strPrefix + "C1Ev", strPrefix + "C1E" + c.m_lpCopySource,
              strPrefix + "aSE" + c.m_lpAssignSource, strPrefix + "D1Ev",
              std::string("_ZTV") + std::to_string(std::strlen(c.m_lpClass)) + c.m_lpClass}) {
            // The address is only compared with null and never called. EXPECT lets the loop
            // continue, so one run lists every missing symbol across the eight classes.
            EXPECT_NE(dlsym(hLibrary, strSymbol.c_str()), nullptr) << strSymbol;
        }
    }
    // The library is released only after the last lookup, because the handle cannot be used once
    // it is closed.
    dlclose(hLibrary);
}
