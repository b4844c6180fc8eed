// The value records: defaults, and copies that take every field in
// declaration order (the compiler's, where a record holds no CArray, which
// cannot be copied by assignment), arrays deeply.
#include "VexoCUAValueRecords.h"

namespace {

// Replaces the target's elements by copies of the source's.
void CopyUsers(CArray<CVexoCUAUser, CVexoCUAUser&>& rcTo,
               const CArray<CVexoCUAUser, CVexoCUAUser&>& vcFrom) {
    // Must come first: with source and target the same array, RemoveAll would destroy the elements
    // before they could be copied.
    if (&rcTo == &vcFrom) return;
    rcTo.RemoveAll();
    // The old elements are gone by now, so every slot is newly constructed. A target of 5 and a
    // source of 3 goes from 5 to 0 to 3 elements; an empty source leaves an empty target.
    rcTo.SetSize(vcFrom.GetSize());
    // Elements are copied through CVexoCUAUser::operator=, so a field left out there would be lost
    // from workgroup copies as well.
    for (INT_PTR i = 0; i < vcFrom.GetSize(); ++i) rcTo[i] = vcFrom[i];
}

}  // namespace

// ---------------------------------------------------------------------------
CVexoCUAUser::CVexoCUAUser()
    : UserAuthorityType(CUA_USERAUTORITY_GENERAL),
      DataAccessAuthority(CUA_DATAACCESS_LIMITED),
      NewDeviceNotificationFlag(FALSE),
      PasswordChangeRequestFlag(FALSE),
      AccountLockFlag(FALSE),
      AllowVantelAccountLoginFlag(TRUE) {}

CVexoCUAUser::CVexoCUAUser(const CVexoCUAUser&) = default;

CVexoCUAUser& CVexoCUAUser::operator=(const CVexoCUAUser&) = default;

CVexoCUAUser::~CVexoCUAUser() = default;

// ---------------------------------------------------------------------------
CVexoCUAUserWithLoginState::CVexoCUAUserWithLoginState() : LoginState(FALSE) {}

CVexoCUAUserWithLoginState::CVexoCUAUserWithLoginState(const CVexoCUAUserWithLoginState&) = default;

CVexoCUAUserWithLoginState& CVexoCUAUserWithLoginState::operator=(
    const CVexoCUAUserWithLoginState&) = default;

CVexoCUAUserWithLoginState::~CVexoCUAUserWithLoginState() = default;

// ---------------------------------------------------------------------------
CVexoCUAUserWithUserGrantServiceAuthority::CVexoCUAUserWithUserGrantServiceAuthority()
    : UserGrantServiceAuthority(FALSE) {}

CVexoCUAUserWithUserGrantServiceAuthority::CVexoCUAUserWithUserGrantServiceAuthority(
    const CVexoCUAUserWithUserGrantServiceAuthority&) = default;

CVexoCUAUserWithUserGrantServiceAuthority& CVexoCUAUserWithUserGrantServiceAuthority::operator=(
    const CVexoCUAUserWithUserGrantServiceAuthority&) = default;

CVexoCUAUserWithUserGrantServiceAuthority::~CVexoCUAUserWithUserGrantServiceAuthority() = default;

// ---------------------------------------------------------------------------
CVexoCUAUserDetail::CVexoCUAUserDetail() : UserType(VexoCUATaxAccountantTypeOther) {}

CVexoCUAUserDetail::CVexoCUAUserDetail(const CVexoCUAUserDetail&) = default;

CVexoCUAUserDetail& CVexoCUAUserDetail::operator=(const CVexoCUAUserDetail&) = default;

CVexoCUAUserDetail::~CVexoCUAUserDetail() = default;

// ---------------------------------------------------------------------------
// Every operation that delivers this record sets all its fields; the numbers
// still start from the defaults of the user and detail records, so that a
// fresh record never holds an indeterminate value.
CVexoCUAUserWithDetail::CVexoCUAUserWithDetail()
    : UserAuthorityType(VexoCUAUserAuthorityTypeGeneral),
      DataAccessAuthority(VexoCUADataAccessAuthorityLimited),
      NewDeviceNotificationFlag(FALSE),
      PasswordChangeRequestFlag(FALSE),
      AccountLockFlag(FALSE),
      AllowVantelAccountLoginFlag(TRUE),
      UserType(VexoCUATaxAccountantTypeOther) {}

CVexoCUAUserWithDetail::CVexoCUAUserWithDetail(const CVexoCUAUserWithDetail&) = default;

CVexoCUAUserWithDetail& CVexoCUAUserWithDetail::operator=(const CVexoCUAUserWithDetail&) = default;

CVexoCUAUserWithDetail::~CVexoCUAUserWithDetail() = default;

// ---------------------------------------------------------------------------
CVexoCUAWorkgroup::CVexoCUAWorkgroup() = default;

CVexoCUAWorkgroup::CVexoCUAWorkgroup(const CVexoCUAWorkgroup&) = default;

CVexoCUAWorkgroup& CVexoCUAWorkgroup::operator=(const CVexoCUAWorkgroup&) = default;

CVexoCUAWorkgroup::~CVexoCUAWorkgroup() = default;

// ---------------------------------------------------------------------------
CVexoCUAWorkgroupWithUsers::CVexoCUAWorkgroupWithUsers() = default;

CVexoCUAWorkgroupWithUsers::CVexoCUAWorkgroupWithUsers(const CVexoCUAWorkgroupWithUsers& other)
    : WorkgroupKeyName(other.WorkgroupKeyName),
      WorkgroupName(other.WorkgroupName),
      WorkgroupDisplayName(other.WorkgroupDisplayName) {
    // Done in the body because an MFC CArray has no usable copy constructor. Users starts empty
    // and is then filled with copies, so changing a user in one workgroup leaves the other
    // workgroup alone.
    CopyUsers(Users, other.Users);
}

CVexoCUAWorkgroupWithUsers& CVexoCUAWorkgroupWithUsers::operator=(
    CVexoCUAWorkgroupWithUsers& other) {
    if (this == &other) return *this;
    WorkgroupKeyName = other.WorkgroupKeyName;
    WorkgroupName = other.WorkgroupName;
    WorkgroupDisplayName = other.WorkgroupDisplayName;
    // Replaces the target's members and does not append: a workgroup with 4 users assigned from
    // one with 2 ends with 2.
    CopyUsers(Users, other.Users);
    return *this;
}

CVexoCUAWorkgroupWithUsers::~CVexoCUAWorkgroupWithUsers() = default;

// ---------------------------------------------------------------------------
CVexoCUAUserGrantService::CVexoCUAUserGrantService() : UgsAuthorityType(CUA_UGS_AUTHORITY_TYPE3) {}

// The parameter is not const, so a const grant or a temporary cannot be copied by this
// constructor; operator= below does accept a const source.
CVexoCUAUserGrantService::CVexoCUAUserGrantService(CVexoCUAUserGrantService& other)
    : ServiceKeyName(other.ServiceKeyName), UgsAuthorityType(other.UgsAuthorityType) {
    // Copy resizes the target array to the source's and copies the elements, so the two grants
    // share no storage afterwards.
    UserAuthorityTypeList.Copy(other.UserAuthorityTypeList);
    WorkgroupKeyNameList.Copy(other.WorkgroupKeyNameList);
    UserKeyNameList.Copy(other.UserKeyNameList);
}

CVexoCUAUserGrantService& CVexoCUAUserGrantService::operator=(
    const CVexoCUAUserGrantService& other) {
    if (this == &other) return *this;
    ServiceKeyName = other.ServiceKeyName;
    UgsAuthorityType = other.UgsAuthorityType;
    // Each of the three lists is replaced as a whole. Entries the target held before do not
    // survive, even when the source list is empty.
    UserAuthorityTypeList.Copy(other.UserAuthorityTypeList);
    WorkgroupKeyNameList.Copy(other.WorkgroupKeyNameList);
    UserKeyNameList.Copy(other.UserKeyNameList);
    return *this;
}

CVexoCUAUserGrantService::~CVexoCUAUserGrantService() = default;
