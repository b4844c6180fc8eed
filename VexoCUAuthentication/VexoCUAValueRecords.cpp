// The value records: defaults, and copies that take every field in
// declaration order, arrays deeply.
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

// The list is kept by hand. A field added to the class must be added here and in operator=; left
// out here, the copy would not take the source's value and the compiler need not complain.
CVexoCUAUser::CVexoCUAUser(const CVexoCUAUser& other)
    : UserKeyName(other.UserKeyName),
      UserName(other.UserName),
      Password(other.Password),
      UserDisplayName(other.UserDisplayName),
      UserDisplayNameF(other.UserDisplayNameF),
      EMail(other.EMail),
      UserAuthorityType(other.UserAuthorityType),
      ExtraInfo1(other.ExtraInfo1),
      ExtraInfo2(other.ExtraInfo2),
      DataAccessAuthority(other.DataAccessAuthority),
      NewDeviceNotificationFlag(other.NewDeviceNotificationFlag),
      PasswordChangeRequestFlag(other.PasswordChangeRequestFlag),
      AccountLockFlag(other.AccountLockFlag),
      IdpNameId(other.IdpNameId),
      AllowVantelAccountLoginFlag(other.AllowVantelAccountLoginFlag) {}

// A field left out here shows up differently from one left out of the copy constructor: the target
// keeps its old value, so one record could mix data of two users. The list conversions of the
// gateway store their records through this operator.
CVexoCUAUser& CVexoCUAUser::operator=(const CVexoCUAUser& other) {
    if (this == &other) return *this;
    UserKeyName = other.UserKeyName;
    UserName = other.UserName;
    // The password travels with the record, so passing a user by value or storing it in an array
    // makes a further copy of the password text.
    Password = other.Password;
    UserDisplayName = other.UserDisplayName;
    UserDisplayNameF = other.UserDisplayNameF;
    EMail = other.EMail;
    UserAuthorityType = other.UserAuthorityType;
    ExtraInfo1 = other.ExtraInfo1;
    ExtraInfo2 = other.ExtraInfo2;
    DataAccessAuthority = other.DataAccessAuthority;
    NewDeviceNotificationFlag = other.NewDeviceNotificationFlag;
    PasswordChangeRequestFlag = other.PasswordChangeRequestFlag;
    AccountLockFlag = other.AccountLockFlag;
    IdpNameId = other.IdpNameId;
    AllowVantelAccountLoginFlag = other.AllowVantelAccountLoginFlag;
    return *this;
}

CVexoCUAUser::~CVexoCUAUser() = default;

// ---------------------------------------------------------------------------
CVexoCUAUserWithLoginState::CVexoCUAUserWithLoginState() : LoginState(FALSE) {}

// The user part is copied by the base constructor, so a new field of CVexoCUAUser needs no change
// here. Without that initializer the copy would hold a default user beside the source's login
// state.
CVexoCUAUserWithLoginState::CVexoCUAUserWithLoginState(const CVexoCUAUserWithLoginState& other)
    : CVexoCUAUser(other),
      LoginState(other.LoginState),
      LoginInfo(other.LoginInfo),
      LoginDate(other.LoginDate) {}

CVexoCUAUserWithLoginState& CVexoCUAUserWithLoginState::operator=(
    const CVexoCUAUserWithLoginState& other) {
    if (this == &other) return *this;
    // The base part has to be assigned explicitly, since a hand-written operator does not do it by
    // itself. Without this line the target would keep its former user under the new login state.
    CVexoCUAUser::operator=(other);
    LoginState = other.LoginState;
    LoginInfo = other.LoginInfo;
    LoginDate = other.LoginDate;
    return *this;
}

CVexoCUAUserWithLoginState::~CVexoCUAUserWithLoginState() = default;

// ---------------------------------------------------------------------------
CVexoCUAUserWithUserGrantServiceAuthority::CVexoCUAUserWithUserGrantServiceAuthority()
    : UserGrantServiceAuthority(FALSE) {}

// Copies the base through its own constructor and adds the single field of this class.
CVexoCUAUserWithUserGrantServiceAuthority::CVexoCUAUserWithUserGrantServiceAuthority(
    const CVexoCUAUserWithUserGrantServiceAuthority& other)
    : CVexoCUAUser(other), UserGrantServiceAuthority(other.UserGrantServiceAuthority) {}

CVexoCUAUserWithUserGrantServiceAuthority& CVexoCUAUserWithUserGrantServiceAuthority::operator=(
    const CVexoCUAUserWithUserGrantServiceAuthority& other) {
    if (this == &other) return *this;
    // Brings over the user's fields; the line after it alone would change the grant flag and leave
    // the old user in place.
    CVexoCUAUser::operator=(other);
    UserGrantServiceAuthority = other.UserGrantServiceAuthority;
    return *this;
}

CVexoCUAUserWithUserGrantServiceAuthority::~CVexoCUAUserWithUserGrantServiceAuthority() = default;

// ---------------------------------------------------------------------------
CVexoCUAUserDetail::CVexoCUAUserDetail() : UserType(VexoCUATaxAccountantTypeOther) {}

// Holds plain values and texts only, so copying member by member gives an independent record.
CVexoCUAUserDetail::CVexoCUAUserDetail(const CVexoCUAUserDetail& other)
    : OfficeID(other.OfficeID),
      UserType(other.UserType),
      EtaxUserID(other.EtaxUserID),
      LtaxUserID(other.LtaxUserID),
      UserRegistrationNo(other.UserRegistrationNo) {}

// Must stay in step with the copy constructor above; the gateway's update operations take this
// record by value, so both kinds of copy reach the service data.
CVexoCUAUserDetail& CVexoCUAUserDetail::operator=(const CVexoCUAUserDetail& other) {
    if (this == &other) return *this;
    OfficeID = other.OfficeID;
    UserType = other.UserType;
    EtaxUserID = other.EtaxUserID;
    LtaxUserID = other.LtaxUserID;
    UserRegistrationNo = other.UserRegistrationNo;
    return *this;
}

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

// User fields and detail fields stand side by side here, and neither record is copied as a base. A
// field added to CVexoCUAUser or CVexoCUAUserDetail therefore does not appear here until it is
// added by hand. Password and the two ExtraInfo fields of the user record are not among those
// copied.
CVexoCUAUserWithDetail::CVexoCUAUserWithDetail(const CVexoCUAUserWithDetail& other)
    : UserKeyName(other.UserKeyName),
      UserName(other.UserName),
      UserDisplayName(other.UserDisplayName),
      UserDisplayNameF(other.UserDisplayNameF),
      EMail(other.EMail),
      UserAuthorityType(other.UserAuthorityType),
      DataAccessAuthority(other.DataAccessAuthority),
      NewDeviceNotificationFlag(other.NewDeviceNotificationFlag),
      PasswordChangeRequestFlag(other.PasswordChangeRequestFlag),
      AccountLockFlag(other.AccountLockFlag),
      IdpNameId(other.IdpNameId),
      AllowVantelAccountLoginFlag(other.AllowVantelAccountLoginFlag),
      OfficeID(other.OfficeID),
      UserType(other.UserType),
      EtaxUserID(other.EtaxUserID),
      LtaxUserID(other.LtaxUserID),
      UserRegistrationNo(other.UserRegistrationNo) {}

// The export results are stored through this operator: each converted record is assigned into its
// array slot, so a field missing here would leave the slot at its default even though the
// conversion had set it.
CVexoCUAUserWithDetail& CVexoCUAUserWithDetail::operator=(const CVexoCUAUserWithDetail& other) {
    if (this == &other) return *this;
    UserKeyName = other.UserKeyName;
    UserName = other.UserName;
    UserDisplayName = other.UserDisplayName;
    UserDisplayNameF = other.UserDisplayNameF;
    EMail = other.EMail;
    UserAuthorityType = other.UserAuthorityType;
    DataAccessAuthority = other.DataAccessAuthority;
    NewDeviceNotificationFlag = other.NewDeviceNotificationFlag;
    PasswordChangeRequestFlag = other.PasswordChangeRequestFlag;
    AccountLockFlag = other.AccountLockFlag;
    IdpNameId = other.IdpNameId;
    AllowVantelAccountLoginFlag = other.AllowVantelAccountLoginFlag;
    OfficeID = other.OfficeID;
    UserType = other.UserType;
    EtaxUserID = other.EtaxUserID;
    LtaxUserID = other.LtaxUserID;
    UserRegistrationNo = other.UserRegistrationNo;
    return *this;
}

CVexoCUAUserWithDetail::~CVexoCUAUserWithDetail() = default;

// ---------------------------------------------------------------------------
CVexoCUAWorkgroup::CVexoCUAWorkgroup() = default;

// Carries the names only; the workgroup's members are held by CVexoCUAWorkgroupWithUsers, which
// repeats these three fields and does not derive from this class.
CVexoCUAWorkgroup::CVexoCUAWorkgroup(const CVexoCUAWorkgroup& other)
    : WorkgroupKeyName(other.WorkgroupKeyName),
      WorkgroupName(other.WorkgroupName),
      WorkgroupDisplayName(other.WorkgroupDisplayName) {}

CVexoCUAWorkgroup& CVexoCUAWorkgroup::operator=(const CVexoCUAWorkgroup& other) {
    if (this == &other) return *this;
    WorkgroupKeyName = other.WorkgroupKeyName;
    WorkgroupName = other.WorkgroupName;
    WorkgroupDisplayName = other.WorkgroupDisplayName;
    return *this;
}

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
