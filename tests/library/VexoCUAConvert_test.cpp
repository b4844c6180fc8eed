// Conversions between the library's records and the client library's types.
#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <vector>

#include "VexoCUAConvert.h"

namespace {

// Values beyond the known ones of every enumeration, both signs.
const int kProbeValues[] = {INT_MIN, -1, 0, 1, 2, 3, 4, 5, 7, 8, 9, 16, INT_MAX};

// The expected rule as plain numbers: 0 and 1 pass, everything else becomes 2, so -1, 3 and
// INT_MAX all give 2. One rule serves both directions because the enumerations on the two sides
// share their numbers.
int AuthorityExpected(int n) {
    return (n == 0 || n == 1) ? n : 2;
}
// Only 1 keeps its value. Zero is not a neutral value here: it gives 2, as do 3 and -1.
int DataAccessExpected(int n) {
    return n == 1 ? 1 : 2;
}
// The known values are 1, 2, 4 and 8, so 3 and 5 are unknown although they lie between them, and
// give 8.
int TaxAccountantExpected(int n) {
    return (n == 1 || n == 2 || n == 4 || n == 8) ? n : 8;
}
// The fallback is 3, which lies inside the valid range 1 to 4: both 0 and 5 give 3, and the result
// does not show whether the input was known.
int GrantSettingExpected(int n) {
    return (n >= 1 && n <= 4) ? n : 3;
}

// Runs one overload From -> To on the probe value.
template <class From, class To>
int ConvertProbe(void (*pConvert)(From, To&), int n) {
    // Starts from a number outside every rule, so a converter that returns without assigning is
    // caught instead of passing by luck.
    To to = static_cast<To>(-12345);
    pConvert(static_cast<From>(n), to);
    return static_cast<int>(to);
}

// Copies the parts without checking them, so tests can also build dates that do not exist, such as
// month 13.
OccomDateTime Date(int y, int mo, int d, int h, int mi, int s, int ms) {
    OccomDateTime dt;
    dt.Year = y;
    dt.Month = mo;
    dt.Day = d;
    dt.Hour = h;
    dt.Minute = mi;
    dt.Second = s;
    dt.Millisecond = ms;
    return dt;
}

}  // namespace

// Runs every converter of a rule on every probe value and compares with the rule's function. With
// 8, 8, 2 and 2 converters and 13 probes that makes 260 comparisons. A new overload is covered by
// adding one lambda to its group.
TEST(VexoCUAConvert, EnumerationRulesHoldInEveryDirection) {
    // Ties a rule to its converters. Plain function pointers are enough because the lambdas
    // capture nothing.
    struct CRule {
        const char* m_lpName;
        int (*m_pExpected)(int);
        std::vector<int (*)(int)> m_vcConverters;
    };
    const CRule rules[] = {
        {"user authority type",
         &AuthorityExpected,
         {
             [](int n) {
                 // The converter's name is overloaded; the two template arguments fix the
                 // parameter types and so select the one overload that is tested. If that overload
                 // were missing, the line would not compile.
                 return ConvertProbe<OwccUsrUserAuthorityType, CUA_USERAUTORITY_TYPE>(
                     &ConvertUserAuthorityType, n);
             },
             [](int n) {
                 return ConvertProbe<OwccUsrUserAuthorityType, VexoCUAUserAuthorityType>(
                     &ConvertUserAuthorityType, n);
             },
             [](int n) {
                 return ConvertProbe<OccapUMUserAuthorityType, CUA_USERAUTORITY_TYPE>(
                     &ConvertUserAuthorityType, n);
             },
             [](int n) {
                 return ConvertProbe<OccapUMUserAuthorityType, VexoCUAUserAuthorityType>(
                     &ConvertUserAuthorityType, n);
             },
             [](int n) {
                 // From here the direction is reversed, from the library's enumerations to the
                 // service's. Unknown numbers are replaced on this way too, so a bad value in a
                 // record does not reach the service.
                 return ConvertProbe<CUA_USERAUTORITY_TYPE, OwccUsrUserAuthorityType>(
                     &ConvertUserAuthorityType, n);
             },
             [](int n) {
                 return ConvertProbe<CUA_USERAUTORITY_TYPE, OccapUMUserAuthorityType>(
                     &ConvertUserAuthorityType, n);
             },
             [](int n) {
                 return ConvertProbe<VexoCUAUserAuthorityType, OwccUsrUserAuthorityType>(
                     &ConvertUserAuthorityType, n);
             },
             [](int n) {
                 return ConvertProbe<VexoCUAUserAuthorityType, OccapUMUserAuthorityType>(
                     &ConvertUserAuthorityType, n);
             },
         }},
        {"data access authority",
         &DataAccessExpected,
         {
             [](int n) {
                 // Two service enumerations and two library enumerations, each pair in both
                 // directions, make the eight converters of this group.
                 return ConvertProbe<OwccUsrDataAccessAuthorityType, CUA_DATAACCESS_AUTHORITY>(
                     &ConvertDataAccessAuthority, n);
             },
             [](int n) {
                 return ConvertProbe<OwccUsrDataAccessAuthorityType, VexoCUADataAccessAuthority>(
                     &ConvertDataAccessAuthority, n);
             },
             [](int n) {
                 return ConvertProbe<OccapUMDataAccessAuthorityType, CUA_DATAACCESS_AUTHORITY>(
                     &ConvertDataAccessAuthority, n);
             },
             [](int n) {
                 return ConvertProbe<OccapUMDataAccessAuthorityType, VexoCUADataAccessAuthority>(
                     &ConvertDataAccessAuthority, n);
             },
             [](int n) {
                 return ConvertProbe<CUA_DATAACCESS_AUTHORITY, OwccUsrDataAccessAuthorityType>(
                     &ConvertDataAccessAuthority, n);
             },
             [](int n) {
                 return ConvertProbe<CUA_DATAACCESS_AUTHORITY, OccapUMDataAccessAuthorityType>(
                     &ConvertDataAccessAuthority, n);
             },
             [](int n) {
                 return ConvertProbe<VexoCUADataAccessAuthority, OwccUsrDataAccessAuthorityType>(
                     &ConvertDataAccessAuthority, n);
             },
             [](int n) {
                 return ConvertProbe<VexoCUADataAccessAuthority, OccapUMDataAccessAuthorityType>(
                     &ConvertDataAccessAuthority, n);
             },
         }},
        {"tax accountant type",
         &TaxAccountantExpected,
         {
             [](int n) {
                 // One enumeration on each side, so two converters cover it.
                 return ConvertProbe<OccapUMTaxAccountantType, VexoCUATaxAccountantType>(
                     &ConvertTaxAccountantType, n);
             },
             [](int n) {
                 return ConvertProbe<VexoCUATaxAccountantType, OccapUMTaxAccountantType>(
                     &ConvertTaxAccountantType, n);
             },
         }},
        {"grant setting",
         &GrantSettingExpected,
         {
             [](int n) {
                 // The same numbers are valid on both sides, and an unknown one gives 3 in either
                 // direction.
                 return ConvertProbe<OccapUAUserGrantServiceAuthoritySetting,
                                     CUA_UGS_AUTHORITY_TYPE>(&ConvertUserGrantServiceAuthorityType,
                                                             n);
             },
             [](int n) {
                 return ConvertProbe<CUA_UGS_AUTHORITY_TYPE,
                                     OccapUAUserGrantServiceAuthoritySetting>(
                     &ConvertUserGrantServiceAuthorityType, n);
             },
         }},
    };
    for (const CRule& rule : rules) {
        SCOPED_TRACE(rule.m_lpName);
        for (size_t nConverter = 0; nConverter < rule.m_vcConverters.size(); ++nConverter) {
            // The lambdas have no names, so a failure is located by the rule's name, the position
            // in its list and the probe value.
            SCOPED_TRACE("converter " + std::to_string(nConverter));
            for (int n : kProbeValues) {
                SCOPED_TRACE(n);
                EXPECT_EQ(rule.m_vcConverters[nConverter](n), rule.m_pExpected(n));
            }
        }
    }
}

// These converters exist in one direction and renumber the values, so they do not fit the table
// above. For accounts 2 becomes 1 and the rest 0; for operations 1 becomes 2 and the rest 1.
TEST(VexoCUAConvert, OneWayRules) {
    struct CCase {
        int m_nFrom;
        int m_nAccountTo;    // library account type -> service
        int m_nOperationTo;  // service operation type -> library
    };
    // Each row checks both converters with one number: 1 gives account 0 and operation 2, while 2
    // gives account 1 and operation 1. The other rows are fallbacks at both ends of the range.
    const CCase cases[] = {{0, 0, 1}, {1, 0, 2},  {2, 1, 1},       {3, 0, 1},
                           {5, 0, 1}, {-1, 0, 1}, {INT_MAX, 0, 1}, {INT_MIN, 0, 1}};
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.m_nFrom);
        // The inner parentheses keep the comma between the template arguments from splitting the
        // macro's argument.
        EXPECT_EQ(
            (ConvertProbe<CUA_ACCOUNT_TYPE, OwcapAccountType>(&ConvertAccountType, c.m_nFrom)),
            c.m_nAccountTo);
        EXPECT_EQ(
            (ConvertProbe<OwccOperationType, CUA_OPERATION_TYPE>(&ConvertOperationType, c.m_nFrom)),
            c.m_nOperationTo);
    }
}

// Unlike the other converters, this one has no fallback value. It reports an unknown type through
// its return value, and the caller has to have a default in place beforehand.
TEST(VexoCUAConvert, TimeoutTypeLeavesTheCallersValueForUnknownTypes) {
    struct CCase {
        int m_nFrom;
        int m_nBefore;
        BOOL m_bStored;
        int m_nAfter;
    };
    // 5 is tried with 1 and with 0 beforehand, so the result cannot come from a fixed default. The
    // two known types start from the opposite value to show that they are stored.
    const CCase cases[] = {{0, 1, TRUE, 0},  {1, 0, TRUE, 1},   {5, 1, FALSE, 1},
                           {5, 0, FALSE, 0}, {-1, 1, FALSE, 1}, {2, 0, FALSE, 0}};
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.m_nFrom);
        CUA_TIMEOUT_TYPE nType = static_cast<CUA_TIMEOUT_TYPE>(c.m_nBefore);
        EXPECT_EQ(ConvertTimeoutType(static_cast<TimeoutType>(c.m_nFrom), nType), c.m_bStored);
        EXPECT_EQ(static_cast<int>(nType), c.m_nAfter);
    }
}

// A service date can end in three states: valid, null when it is absent, and invalid when its
// parts form no date. Callers can tell the last two apart by the status alone, as both have the
// value 0.0.
TEST(VexoCUAConvert, ServiceDatesDropMillisecondsAndAbsentDatesAreNull) {
    COleDateTime dt(2000, 1, 1, 1, 1, 1);  // overwritten, not merged
    // The 750 milliseconds are cut off; rounding would give second 16.
    ConvertDateTime(OccomOptionalDateTime(Date(2024, 5, 6, 14, 30, 15, 750)), dt);
    EXPECT_EQ(dt.GetStatus(), COleDateTime::valid);
    EXPECT_EQ(dt, COleDateTime(2024, 5, 6, 14, 30, 15));
    EXPECT_EQ(dt.GetSecond(), 15);

    // Rounding would move this to midnight of the next day, so an event would change its date.
    ConvertDateTime(OccomOptionalDateTime(Date(2024, 5, 6, 23, 59, 59, 999)), dt);
    EXPECT_EQ(dt, COleDateTime(2024, 5, 6, 23, 59, 59));

    // dt still holds the date from the step before, which must be replaced by null and 0.0 and not
    // kept.
    ConvertDateTime(OccomOptionalDateTime::Absent(), dt);
    EXPECT_EQ(dt.GetStatus(), COleDateTime::null);
    EXPECT_EQ(static_cast<double>(dt), 0.0);

    // Parts that form no date the library can hold.
    const OccomDateTime broken[] = {Date(2024, 13, 1, 0, 0, 0, 0), Date(2023, 2, 29, 0, 0, 0, 0),
                                    Date(50, 1, 1, 0, 0, 0, 0), Date(2024, 1, 1, 24, 0, 0, 0),
                                    Date(2024, 1, 1, 0, 0, 60, 0)};
    // In turn these are a month 13, 29 February in a year without one, a year below 100, where
    // COleDateTime starts, an hour 24 and a second 60. None is carried over into the next unit;
    // each gives invalid.
    for (const OccomDateTime& parts : broken) {
        // Prints the date as one number, for example 20241301 for month 13. The last two cases
        // both print 20240101, as the time is not part of it.
        SCOPED_TRACE(parts.Year * 10000 + parts.Month * 100 + parts.Day);
        // Begins as a valid date, so the invalid status and the 0.0 must come from the conversion.
        COleDateTime result(2000, 1, 1, 0, 0, 0);
        ConvertDateTime(OccomOptionalDateTime(parts), result);
        EXPECT_EQ(result.GetStatus(), COleDateTime::invalid);
        EXPECT_EQ(static_cast<double>(result), 0.0);
    }
}

// In this direction the status decides: valid goes over with milliseconds 0, anything else as
// absent. The difference between null and invalid is lost on the way.
TEST(VexoCUAConvert, LibraryDatesTravelToTheSecondAndInvalidOnesAsAbsent) {
    OccomOptionalDateTime dt;
    ConvertDateTime(COleDateTime(2024, 5, 6, 14, 30, 15), dt);
    ASSERT_TRUE(dt.HasValue());
    EXPECT_EQ(dt.Value(), Date(2024, 5, 6, 14, 30, 15, 0));

    // 0.0 with status valid is a date like any other: 1899-12-30 00:00:00.
    ConvertDateTime(COleDateTime(), dt);
    ASSERT_TRUE(dt.HasValue());
    EXPECT_EQ(dt.Value(), Date(1899, 12, 30, 0, 0, 0, 0));

    // SetStatus changes the status and leaves the stored date in place. The converter therefore
    // has to look at the status; the value alone would still pass as 6 May.
    COleDateTime invalid(2024, 5, 6, 0, 0, 0);
    invalid.SetStatus(COleDateTime::invalid);
    COleDateTime null(2024, 5, 6, 0, 0, 0);
    null.SetStatus(COleDateTime::null);
    for (const COleDateTime& source : {invalid, null}) {
        SCOPED_TRACE(source.GetStatus());
        // Holds a value at first, so the converter must actively clear it.
        OccomOptionalDateTime result(Date(2000, 1, 1, 0, 0, 0, 0));
        ConvertDateTime(source, result);
        EXPECT_FALSE(result.HasValue());
    }

    // There and back again.
    COleDateTime back;
    // COleDateTime stores a date as a fraction of days, in which most seconds are not exact.
    // Second 58 would come back as 57 if the way back cut the fraction off instead of rounding it.
    ConvertDateTime(OccomOptionalDateTime(Date(1999, 12, 31, 23, 59, 58, 0)), back);
    OccomOptionalDateTime again;
    ConvertDateTime(back, again);
    EXPECT_EQ(again.Value(), Date(1999, 12, 31, 23, 59, 58, 0));
}

// A null pointer can go to the service as empty text or as null, and the two functions differ in
// just that. An empty string stays empty in both. On the way back null becomes an empty string, so
// the library's records do not show the difference.
TEST(VexoCUAConvert, TextsNullAndEmpty) {
    EXPECT_FALSE(VexoCUAToClientText(nullptr).IsNull());
    EXPECT_EQ(VexoCUAToClientText(nullptr).Value(), u"");
    EXPECT_TRUE(VexoCUAToClientTextOrNull(nullptr).IsNull());
    EXPECT_FALSE(VexoCUAToClientTextOrNull("").IsNull());
    EXPECT_EQ(VexoCUAToClientTextOrNull("abc").Value(), u"abc");
    EXPECT_EQ(VexoCUAFromClientText(OccomString()), "");
    EXPECT_EQ(VexoCUAFromClientText(OccomString(u"xyz")), "xyz");
}

// Pins what leaves the library when a user is saved. The numbers 5 and 0 below are outside the
// known values and show that the record's fields go through the enumeration rules instead of being
// cast.
TEST(VexoCUAConvert, UserRecordToTheService) {
    CVexoCUAUser user;
    user.UserKeyName = "key";
    user.UserName = "name";
    user.Password = "pw";
    user.UserDisplayName = "display";
    user.UserDisplayNameF = "reading";
    user.EMail = "mail@example.invalid";
    user.UserAuthorityType = static_cast<CUA_USERAUTORITY_TYPE>(5);
    // The two extra texts are filled in although nothing below checks them, because the service's
    // user has no place they are sent to.
    user.ExtraInfo1 = "never sent";
    user.ExtraInfo2 = "never sent either";
    user.DataAccessAuthority = static_cast<CUA_DATAACCESS_AUTHORITY>(0);
    user.NewDeviceNotificationFlag = 7;  // any non-zero value is true
    user.PasswordChangeRequestFlag = FALSE;
    user.AccountLockFlag = TRUE;
    user.IdpNameId = "idp";
    user.AllowVantelAccountLoginFlag = FALSE;

    const OccapUMKeldaUser sent = ConvertUser(user);
    EXPECT_EQ(sent.UserKeyName.Value(), u"key");
    EXPECT_EQ(sent.UserName.Value(), u"name");
    EXPECT_EQ(sent.Password.Value(), u"pw");
    EXPECT_EQ(sent.UserDisplayName.Value(), u"display");
    EXPECT_EQ(sent.UserDisplayNameF.Value(), u"reading");
    EXPECT_EQ(sent.EMail.Value(), u"mail@example.invalid");
    // 5 is not a known authority and falls back to general, following the rule tested above.
    EXPECT_EQ(sent.UserAuthorityType, OccapUMUserAuthorityTypeGeneral);
    // 0 becomes limited, so a record whose access level was never set properly is sent with the
    // narrower one.
    EXPECT_EQ(sent.DataAccessAuthority, OccapUMDataAccessAuthorityTypeLimited);
    EXPECT_TRUE(sent.NewDeviceNotificationFlag);
    EXPECT_FALSE(sent.PasswordChangeRequestFlag);
    EXPECT_TRUE(sent.AccountLockFlag);
    EXPECT_EQ(sent.IdpNameId.Value(), u"idp");
    // Always present towards the service.
    EXPECT_EQ(sent.AllowVantelAccountLoginFlag, OccomOptionalBool(false));
    // Any non-zero BOOL counts as true; a comparison with TRUE would turn 3 into false.
    user.AllowVantelAccountLoginFlag = 3;
    EXPECT_EQ(ConvertUser(user).AllowVantelAccountLoginFlag, OccomOptionalBool(true));

    // Empty texts go as empty, never as null.
    const OccapUMKeldaUser fresh = ConvertUser(CVexoCUAUser());
    EXPECT_FALSE(fresh.Password.IsNull());
    EXPECT_FALSE(fresh.IdpNameId.IsNull());
    // A new record allows the account login unless the caller switches it off.
    EXPECT_EQ(fresh.AllowVantelAccountLoginFlag, OccomOptionalBool(true));
}

// The detail record follows the same text rules as the user. Its type has known values with gaps,
// so 3 must be sent as the other type.
TEST(VexoCUAConvert, DetailRecordToTheService) {
    CVexoCUAUserDetail detail;
    detail.OfficeID = "office";
    detail.UserType = static_cast<VexoCUATaxAccountantType>(3);
    detail.EtaxUserID = "etax";
    detail.LtaxUserID = "ltax";
    detail.UserRegistrationNo = "reg";
    const OccapUMKeldaUserDetail sent = ConvertUserDetail(detail);
    EXPECT_EQ(sent.OfficeID.Value(), u"office");
    EXPECT_EQ(sent.UserType, OccapUMTaxAccountantTypeOther);
    EXPECT_EQ(sent.EtaxUserID.Value(), u"etax");
    EXPECT_EQ(sent.LtaxUserID.Value(), u"ltax");
    EXPECT_EQ(sent.UserRegistrationNo.Value(), u"reg");
    // A known value after the unknown one, to show that the fallback is not applied to every
    // input.
    detail.UserType = VexoCUATaxAccountantType4;
    EXPECT_EQ(ConvertUserDetail(detail).UserType, OccapUMTaxAccountantType4);
}

// A history query needs both dates and an account type, while the user is optional. Account types
// are shifted by one between the two sides: type 2 of the library is type 1 of the service, and
// type 1 is type 0.
TEST(VexoCUAConvert, LoginHistoryFilter) {
    CVexoCUALoginHistoryFilterCondition condition;
    condition.DateStart = COleDateTime(2024, 1, 1, 0, 0, 0);
    condition.DateEnd = COleDateTime(2024, 1, 31, 23, 59, 59);
    condition.AccountType = CUA_ACCOUNT_TYPE2;

    // UserKeyName was left empty, and here empty must be sent as null. The user record does the
    // opposite and sends empty texts as empty.
    OwcapLoginHistoryFilterCondition sent = ConvertLoginHistoryFilterCondition(condition);
    EXPECT_EQ(sent.DateStart, Date(2024, 1, 1, 0, 0, 0, 0));
    EXPECT_EQ(sent.DateEnd, Date(2024, 1, 31, 23, 59, 59, 0));
    EXPECT_EQ(sent.AccountType, OwcapAccountType1);
    EXPECT_TRUE(sent.UserKeyName.IsNull());  // all users

    condition.UserKeyName = "user";
    condition.AccountType = CUA_ACCOUNT_TYPE1;
    sent = ConvertLoginHistoryFilterCondition(condition);
    EXPECT_EQ(sent.UserKeyName, OccomString(u"user"));
    EXPECT_EQ(sent.AccountType, OwcapAccountType0);

    // The filter has no way to send an absent date, so a null or invalid one throws instead of
    // being left out. Leaving it out would silently change the range that is asked for.
    for (COleDateTime::DateTimeStatus status : {COleDateTime::null, COleDateTime::invalid}) {
        SCOPED_TRACE(status);
        // Each copy spoils one date and keeps the other valid, so both checks are proved
        // separately.
        CVexoCUALoginHistoryFilterCondition badEnd = condition;
        badEnd.DateEnd.SetStatus(status);
        EXPECT_THROW(ConvertLoginHistoryFilterCondition(badEnd), std::invalid_argument);
        CVexoCUALoginHistoryFilterCondition badStart = condition;
        badStart.DateStart.SetStatus(status);
        EXPECT_THROW(ConvertLoginHistoryFilterCondition(badStart), std::invalid_argument);
    }
}

// The first entry has every field set, so a swapped or forgotten field shows up by its distinct
// text. The second has null texts and no optional flag, and shows the defaults.
TEST(VexoCUAConvert, UserListEntry) {
    OccapUAUserListEntry full;
    full.UserKeyName = u"k";
    full.UserName = u"n";
    full.UserDisplayName = u"d";
    full.UserDisplayNameF = u"f";
    full.EMail = u"e";
    // 7 is unknown and must arrive as general, as the same rule applies to lists as to single
    // objects.
    full.UserAuthorityType = static_cast<OwccUsrUserAuthorityType>(7);
    full.ExtraInfo1 = u"x1";
    full.ExtraInfo2 = u"x2";
    full.DataAccessAuthority = OwccUsrDataAccessAuthorityTypeAll;
    full.NewDeviceNotificationFlag = true;
    full.PasswordChangeRequestFlag = true;
    full.AccountLockFlag = true;
    full.IdpNameId = u"idp";
    // Set to false because an absent flag counts as true; with true here a converter that ignored
    // the flag would pass.
    full.AllowVantelAccountLoginFlag = OccomOptionalBool(false);
    OccapUAUserListEntry sparse;  // null texts, absent optional flag
    sparse.UserAuthorityType = OwccUsrUserAuthorityTypeIntermediate;
    sparse.DataAccessAuthority = static_cast<OwccUsrDataAccessAuthorityType>(0);
    const OccapUAUserList list({full, sparse});

    CVexoCUAUser user;
    ConvertUserListEntry(list, 0, user);
    EXPECT_EQ(user.UserKeyName, "k");
    EXPECT_EQ(user.UserName, "n");
    EXPECT_EQ(user.UserDisplayName, "d");
    EXPECT_EQ(user.UserDisplayNameF, "f");
    EXPECT_EQ(user.EMail, "e");
    EXPECT_EQ(user.UserAuthorityType, CUA_USERAUTORITY_GENERAL);
    EXPECT_EQ(user.ExtraInfo1, "x1");
    EXPECT_EQ(user.ExtraInfo2, "x2");
    EXPECT_EQ(user.DataAccessAuthority, CUA_DATAACCESS_ALL);
    EXPECT_EQ(user.NewDeviceNotificationFlag, TRUE);
    EXPECT_EQ(user.PasswordChangeRequestFlag, TRUE);
    EXPECT_EQ(user.AccountLockFlag, TRUE);
    EXPECT_EQ(user.IdpNameId, "idp");
    EXPECT_EQ(user.AllowVantelAccountLoginFlag, FALSE);
    // The list does not deliver a password, so the field has to stay empty.
    EXPECT_TRUE(user.Password.IsEmpty());

    CVexoCUAUser second;
    ConvertUserListEntry(list, 1, second);
    EXPECT_TRUE(second.UserKeyName.IsEmpty());
    EXPECT_TRUE(second.ExtraInfo1.IsEmpty());
    EXPECT_EQ(second.UserAuthorityType, CUA_USERAUTORITY_INTERMEDIATE);
    // The entry holds 0, which becomes limited, the fallback for unknown access levels.
    EXPECT_EQ(second.DataAccessAuthority, CUA_DATAACCESS_LIMITED);
    // An absent flag means allowed, so the result is TRUE and not the FALSE of a zeroed field.
    EXPECT_EQ(second.AllowVantelAccountLoginFlag, TRUE);

    // The list has two entries, so index 2 is the first one past the end. Both ends are checked,
    // and a bad index throws instead of leaving an unfilled record behind.
    EXPECT_THROW(ConvertUserListEntry(list, 2, second), std::out_of_range);
    EXPECT_THROW(ConvertUserListEntry(list, -1, second), std::out_of_range);
}

// This list has a login state, a login info text and a login date in addition. The first entry
// sets no flag for the account login, so TRUE further down comes from the rule for absent flags.
TEST(VexoCUAConvert, UserListWithLoginStateEntry) {
    OccapUAUserListWithLoginStateEntry entry;
    entry.UserKeyName = u"k";
    entry.UserName = u"n";
    entry.UserAuthorityType = OwccUsrUserAuthorityTypeAdministrator;
    entry.LoginState = true;
    entry.LoginInfo = u"info";
    entry.ExtraInfo1 = u"x1";
    entry.ExtraInfo2 = u"x2";
    entry.DataAccessAuthority = OwccUsrDataAccessAuthorityTypeAll;
    entry.AccountLockFlag = true;
    entry.LoginDate = OccomOptionalDateTime(Date(2024, 5, 6, 14, 30, 15, 750));
    entry.IdpNameId = u"idp";
    OccapUAUserListWithLoginStateEntry absent;  // no date, no Vantel flag
    const OccapUAUserListWithLoginState list({entry, absent});

    CVexoCUAUserWithLoginState user;
    ConvertUserListEntry(list, 0, user);
    EXPECT_EQ(user.UserKeyName, "k");
    EXPECT_EQ(user.UserName, "n");
    EXPECT_EQ(user.UserAuthorityType, CUA_USERAUTORITY_ADMINISTRATOR);
    EXPECT_EQ(user.LoginState, TRUE);
    EXPECT_EQ(user.LoginInfo, "info");
    EXPECT_EQ(user.ExtraInfo1, "x1");
    EXPECT_EQ(user.ExtraInfo2, "x2");
    EXPECT_EQ(user.DataAccessAuthority, CUA_DATAACCESS_ALL);
    EXPECT_EQ(user.AccountLockFlag, TRUE);
    // The 750 milliseconds are dropped here as well, since the date passes through the common date
    // rule.
    EXPECT_EQ(user.LoginDate, COleDateTime(2024, 5, 6, 14, 30, 15));
    EXPECT_EQ(user.IdpNameId, "idp");
    EXPECT_EQ(user.AllowVantelAccountLoginFlag, TRUE);
    // Not delivered by this list.
    EXPECT_EQ(user.NewDeviceNotificationFlag, FALSE);
    EXPECT_EQ(user.PasswordChangeRequestFlag, FALSE);
    EXPECT_TRUE(user.Password.IsEmpty());

    CVexoCUAUserWithLoginState second;
    ConvertUserListEntry(list, 1, second);
    // A user without a login date gets the status null. Code that shows the date must ask for the
    // status first, as the value 0.0 alone is also the valid date 1899-12-30.
    EXPECT_EQ(second.LoginDate.GetStatus(), COleDateTime::null);
    EXPECT_EQ(static_cast<double>(second.LoginDate), 0.0);
    EXPECT_EQ(second.LoginState, FALSE);
    EXPECT_EQ(second.AllowVantelAccountLoginFlag, TRUE);
}

// The service's entry has no flags for device, password or lock and no id text. The converter must
// leave those fields at the defaults of a new record.
TEST(VexoCUAConvert, GrantServiceUserListEntryKeepsTheUndeliveredDefaults) {
    OccapUAUserListWithUserGrantServiceAuthorityEntry entry;
    entry.UserKeyName = u"k";
    entry.UserName = u"n";
    entry.UserDisplayName = u"d";
    entry.UserDisplayNameF = u"f";
    entry.EMail = u"e";
    // A negative number falls back to general just as a number that is too large does.
    entry.UserAuthorityType = static_cast<OwccUsrUserAuthorityType>(-3);
    entry.UserGrantServiceAuthority = true;
    entry.ExtraInfo1 = u"x1";
    entry.ExtraInfo2 = u"x2";
    entry.DataAccessAuthority = OwccUsrDataAccessAuthorityTypeAll;
    const OccapUAUserListWithUserGrantServiceAuthority list({entry});

    CVexoCUAUserWithUserGrantServiceAuthority user;
    ConvertUserListEntry(list, 0, user);
    EXPECT_EQ(user.UserKeyName, "k");
    EXPECT_EQ(user.UserName, "n");
    EXPECT_EQ(user.UserDisplayName, "d");
    EXPECT_EQ(user.UserDisplayNameF, "f");
    EXPECT_EQ(user.EMail, "e");
    EXPECT_EQ(user.UserAuthorityType, CUA_USERAUTORITY_GENERAL);
    EXPECT_EQ(user.UserGrantServiceAuthority, TRUE);
    EXPECT_EQ(user.ExtraInfo1, "x1");
    EXPECT_EQ(user.ExtraInfo2, "x2");
    EXPECT_EQ(user.DataAccessAuthority, CUA_DATAACCESS_ALL);
    // From here on the fields are ones this list does not carry; the values are those of a new
    // record.
    EXPECT_TRUE(user.IdpNameId.IsEmpty());
    EXPECT_EQ(user.AllowVantelAccountLoginFlag, TRUE);
    EXPECT_EQ(user.NewDeviceNotificationFlag, FALSE);
    EXPECT_EQ(user.AccountLockFlag, FALSE);
}

TEST(VexoCUAConvert, WorkgroupListEntry) {
    OccapUAWorkgroupList list;
    list.Add({u"wk", u"wn", u"wd"});
    list.Add({OccomString(), OccomString(), OccomString()});
    CVexoCUAWorkgroup workgroup;
    ConvertWorkgroupListEntry(list, 0, workgroup);
    EXPECT_EQ(workgroup.WorkgroupKeyName, "wk");
    EXPECT_EQ(workgroup.WorkgroupName, "wn");
    EXPECT_EQ(workgroup.WorkgroupDisplayName, "wd");
    // The record from the first entry is used again on purpose: the null texts must overwrite "wk"
    // and "wd" with empty, so a caller may reuse one record in a loop.
    ConvertWorkgroupListEntry(list, 1, workgroup);
    EXPECT_TRUE(workgroup.WorkgroupKeyName.IsEmpty());
    EXPECT_TRUE(workgroup.WorkgroupDisplayName.IsEmpty());
    // Two entries were added, so index 2 lies just past the end.
    EXPECT_THROW(ConvertWorkgroupListEntry(list, 2, workgroup), std::out_of_range);
}

// A grant service entry carries three lists. Each one replaces the array in the record, and its
// items are converted one by one with the same rules as single values.
TEST(VexoCUAConvert, GrantServiceListEntryReplacesTheArrays) {
    OccapUAUserGrantServiceListEntry entry;
    entry.ServiceKeyName = u"svc";
    // 0 is not a known setting and must give type 3, which is the fallback of this rule.
    entry.UgsAuthoritySetting = static_cast<OccapUAUserGrantServiceAuthoritySetting>(0);
    entry.UserAuthorityTypeList = {OwccUsrUserAuthorityTypeAdministrator,
                                   OwccUsrUserAuthorityTypeIntermediate,
                                   static_cast<OwccUsrUserAuthorityType>(7)};
    // The second name is null. It must stay in the list as an empty text, because dropping it
    // would shift the names behind it.
    entry.WorkgroupKeyNameList = {u"wg1", OccomString()};
    entry.UserKeyNameList = {u"u1"};
    const OccapUAUserGrantServiceList list({entry});

    CVexoCUAUserGrantService service;
    // Five old items are more than any of the new lists has, so items left at the end, and not
    // just ones in front, would show up in the sizes below.
    for (int i = 0; i < 5; ++i) {
        service.UserAuthorityTypeList.Add(CUA_USERAUTORITY_ADMINISTRATOR);
        service.WorkgroupKeyNameList.Add("stale");
        service.UserKeyNameList.Add("stale");
    }
    ConvertUserGrantServiceListEntry(list, 0, service);
    EXPECT_EQ(service.ServiceKeyName, "svc");
    EXPECT_EQ(service.UgsAuthorityType, CUA_UGS_AUTHORITY_TYPE3);
    ASSERT_EQ(service.UserAuthorityTypeList.GetSize(), 3);
    EXPECT_EQ(service.UserAuthorityTypeList[0], CUA_USERAUTORITY_ADMINISTRATOR);
    EXPECT_EQ(service.UserAuthorityTypeList[1], CUA_USERAUTORITY_INTERMEDIATE);
    // The third item was 7, so the fallback to general works inside a list too.
    EXPECT_EQ(service.UserAuthorityTypeList[2], CUA_USERAUTORITY_GENERAL);
    ASSERT_EQ(service.WorkgroupKeyNameList.GetSize(), 2);
    EXPECT_EQ(service.WorkgroupKeyNameList[0], "wg1");
    EXPECT_EQ(service.WorkgroupKeyNameList[1], "");
    ASSERT_EQ(service.UserKeyNameList.GetSize(), 1);
    EXPECT_EQ(service.UserKeyNameList[0], "u1");

    OccapUAUserGrantServiceList settings;
    // 1 to 4 are the known settings and 5 is the first unknown one, which gives 3 again. No lists
    // are set, so the arrays must come out empty.
    for (int n : {1, 2, 3, 4, 5}) {
        OccapUAUserGrantServiceListEntry e;
        e.UgsAuthoritySetting = static_cast<OccapUAUserGrantServiceAuthoritySetting>(n);
        settings.Add(e);
    }
    const int expected[] = {1, 2, 3, 4, 3};
    for (int i = 0; i < settings.GetCount(); ++i) {
        SCOPED_TRACE(i);
        CVexoCUAUserGrantService s;
        ConvertUserGrantServiceListEntry(settings, i, s);
        EXPECT_EQ(s.UgsAuthorityType, expected[i]);
        EXPECT_EQ(s.UserAuthorityTypeList.GetSize(), 0);
    }
}

// Reads a single user as the service returns it. Texts that are missing in the object end up
// empty, and a flag that is missing counts as allowed.
TEST(VexoCUAConvert, ServiceUserObject) {
    OccapUMKeldaUser object;
    object.UserKeyName = u"k";
    object.UserName = u"n";
    object.Password = u"secret";  // never taken over
    object.UserDisplayName = u"d";
    object.UserDisplayNameF = u"f";
    object.EMail = u"e";
    object.UserAuthorityType = OccapUMUserAuthorityTypeIntermediate;
    // 9 is no known access level, so the user ends up with limited access.
    object.DataAccessAuthority = static_cast<OccapUMDataAccessAuthorityType>(9);
    object.NewDeviceNotificationFlag = true;
    object.PasswordChangeRequestFlag = false;
    object.AccountLockFlag = true;
    object.IdpNameId = u"idp";

    CVexoCUAUser user;
    ConvertUser(object, user);
    EXPECT_EQ(user.UserKeyName, "k");
    EXPECT_EQ(user.UserName, "n");
    // A password present in the answer must not reach the record, where later code could keep it
    // or send it again.
    EXPECT_TRUE(user.Password.IsEmpty());
    EXPECT_EQ(user.UserDisplayName, "d");
    EXPECT_EQ(user.UserDisplayNameF, "f");
    EXPECT_EQ(user.EMail, "e");
    EXPECT_EQ(user.UserAuthorityType, CUA_USERAUTORITY_INTERMEDIATE);
    EXPECT_EQ(user.DataAccessAuthority, CUA_DATAACCESS_LIMITED);
    EXPECT_EQ(user.NewDeviceNotificationFlag, TRUE);
    EXPECT_EQ(user.PasswordChangeRequestFlag, FALSE);
    EXPECT_EQ(user.AccountLockFlag, TRUE);
    EXPECT_EQ(user.IdpNameId, "idp");
    EXPECT_EQ(user.AllowVantelAccountLoginFlag, TRUE);  // absent
    EXPECT_TRUE(user.ExtraInfo1.IsEmpty());
    EXPECT_TRUE(user.ExtraInfo2.IsEmpty());

    // Converts into the same record again: the TRUE from the absent flag must now give way to an
    // explicit false.
    object.AllowVantelAccountLoginFlag = OccomOptionalBool(false);
    ConvertUser(object, user);
    EXPECT_EQ(user.AllowVantelAccountLoginFlag, FALSE);
}

// The record with details uses the second set of library enumerations, so this goes through other
// overloads than the plain user, with the same outcome for unknown values.
TEST(VexoCUAConvert, ServiceUserWithDetailObject) {
    OccapUMKeldaUserWithDetail object;
    object.UserKeyName = u"k";
    object.UserName = u"n";
    object.UserDisplayName = u"d";
    object.UserDisplayNameF = u"f";
    object.EMail = u"e";
    // 4 is unknown as an authority and gives general. The same number would be valid as a tax
    // accountant type, so the two rules must not be mixed up.
    object.UserAuthorityType = static_cast<OccapUMUserAuthorityType>(4);
    object.DataAccessAuthority = OccapUMDataAccessAuthorityTypeAll;
    object.NewDeviceNotificationFlag = true;
    object.PasswordChangeRequestFlag = true;
    object.AccountLockFlag = false;
    object.IdpNameId = u"idp";
    object.OfficeID = u"o";
    // 3 lies between the known values 2 and 4 and becomes the other type.
    object.UserType = static_cast<OccapUMTaxAccountantType>(3);
    object.EtaxUserID = u"et";
    object.LtaxUserID = u"lt";
    object.UserRegistrationNo = u"r";

    CVexoCUAUserWithDetail user;
    ConvertUserWithDetail(object, user);
    EXPECT_EQ(user.UserKeyName, "k");
    EXPECT_EQ(user.UserName, "n");
    EXPECT_EQ(user.UserDisplayName, "d");
    EXPECT_EQ(user.UserDisplayNameF, "f");
    EXPECT_EQ(user.EMail, "e");
    EXPECT_EQ(user.UserAuthorityType, VexoCUAUserAuthorityTypeGeneral);
    EXPECT_EQ(user.DataAccessAuthority, VexoCUADataAccessAuthorityAll);
    EXPECT_EQ(user.NewDeviceNotificationFlag, TRUE);
    EXPECT_EQ(user.PasswordChangeRequestFlag, TRUE);
    EXPECT_EQ(user.AccountLockFlag, FALSE);
    EXPECT_EQ(user.IdpNameId, "idp");
    // The flag was not set in the object, so it counts as allowed until the second conversion
    // below sets it to false.
    EXPECT_EQ(user.AllowVantelAccountLoginFlag, TRUE);
    EXPECT_EQ(user.OfficeID, "o");
    EXPECT_EQ(user.UserType, VexoCUATaxAccountantTypeOther);
    EXPECT_EQ(user.EtaxUserID, "et");
    EXPECT_EQ(user.LtaxUserID, "lt");
    EXPECT_EQ(user.UserRegistrationNo, "r");

    // The second pass writes a known type and an explicit flag over the fallbacks in the same
    // record.
    object.UserType = OccapUMTaxAccountantType2;
    object.AllowVantelAccountLoginFlag = OccomOptionalBool(false);
    ConvertUserWithDetail(object, user);
    EXPECT_EQ(user.UserType, VexoCUATaxAccountantType2);
    EXPECT_EQ(user.AllowVantelAccountLoginFlag, FALSE);
}

// A workgroup comes with its members, and each member goes through the same conversion as a single
// user. The list replaces the old members; it does not add to them.
TEST(VexoCUAConvert, WorkgroupWithUsersObject) {
    OccapUMKeldaUser member;
    member.UserKeyName = u"m1";
    member.UserName = u"member";
    member.Password = u"secret";
    OccapUMWorkgroupWithUsers object;
    object.WorkgroupKeyName = u"wk";
    object.WorkgroupName = u"wn";
    object.WorkgroupDisplayName = u"wd";
    object.Users = OccapUMKeldaUserList{member, OccapUMKeldaUser()};

    CVexoCUAWorkgroupWithUsers workgroup;
    // Three old members against two new ones: one too many to be overwritten, so the array must
    // also be cut down. The extra text is a field the service does not send, so it would survive
    // if old elements were filled again without being reset.
    for (int i = 0; i < 3; ++i) {
        CVexoCUAUser stale;
        stale.UserName = "stale";
        stale.ExtraInfo1 = "stale";
        workgroup.Users.Add(stale);
    }
    ConvertWorkgroupWithUsers(object, workgroup);
    EXPECT_EQ(workgroup.WorkgroupKeyName, "wk");
    EXPECT_EQ(workgroup.WorkgroupName, "wn");
    EXPECT_EQ(workgroup.WorkgroupDisplayName, "wd");
    ASSERT_EQ(workgroup.Users.GetSize(), 2);
    EXPECT_EQ(workgroup.Users[0].UserKeyName, "m1");
    EXPECT_EQ(workgroup.Users[0].UserName, "member");
    // The service's member had a password, which is dropped for members as it is for single users.
    EXPECT_TRUE(workgroup.Users[0].Password.IsEmpty());
    EXPECT_TRUE(workgroup.Users[0].ExtraInfo1.IsEmpty());
    // The second member is an empty object; its old name would still be there if null texts were
    // skipped.
    EXPECT_TRUE(workgroup.Users[1].UserName.IsEmpty());
    EXPECT_TRUE(workgroup.Users[1].ExtraInfo1.IsEmpty());
    EXPECT_EQ(workgroup.Users[1].AllowVantelAccountLoginFlag, TRUE);

    // No members: an empty array.
    object.Users = OccapUMKeldaUserList();
    // An empty list is a valid answer and clears the two members from before.
    ConvertWorkgroupWithUsers(object, workgroup);
    EXPECT_EQ(workgroup.Users.GetSize(), 0);

    // No member list at all is a broken answer; the record stays as it was.
    CVexoCUAWorkgroupWithUsers untouched;
    untouched.WorkgroupKeyName = "before";
    // Takes the list itself away, which differs from a list without entries. The object still has
    // its names, so the name "before" in the record proves that the list is checked before any
    // field is written.
    object.Users.reset();
    EXPECT_THROW(ConvertWorkgroupWithUsers(object, untouched), std::invalid_argument);
    EXPECT_EQ(untouched.WorkgroupKeyName, "before");
}

// One line of the login history. The date here is a plain one and not optional, so there is no
// absent state and an unset date has to show in another way.
TEST(VexoCUAConvert, LoginHistoryEntry) {
    OwccLoginHistoryInfo entry;
    entry.OperationDate = Date(2024, 5, 6, 14, 30, 15, 750);
    entry.UserName = u"u";
    entry.UserDisplayName = u"d";
    entry.OperationType = OwccOperationType1;
    entry.ComputerName = u"pc";
    entry.IpAddress = u"192.0.2.7";

    CVexoCUALoginHistoryInfo info;
    ConvertLoginHistoryInfo(entry, info);
    EXPECT_EQ(info.OperationDate, COleDateTime(2024, 5, 6, 14, 30, 15));
    EXPECT_EQ(info.UserName, "u");
    EXPECT_EQ(info.UserDisplayName, "d");
    // The operation types are shifted by one between the two sides: type 1 of the service is type
    // 2 of the library.
    EXPECT_EQ(info.OperationType, CUA_OPERATION_TYPE2);
    EXPECT_EQ(info.ComputerName, "pc");
    EXPECT_EQ(info.IpAddress, "192.0.2.7");

    OwccLoginHistoryInfo sparse;
    sparse.OperationType = static_cast<OwccOperationType>(5);
    // Writes into the record that was just filled, so the empty texts below show that old values
    // are overwritten. Operation 5 is unknown and gives type 1.
    ConvertLoginHistoryInfo(sparse, info);
    EXPECT_EQ(info.OperationType, CUA_OPERATION_TYPE1);
    EXPECT_TRUE(info.UserName.IsEmpty());
    EXPECT_TRUE(info.IpAddress.IsEmpty());
    EXPECT_EQ(info.OperationDate, COleDateTime(1, 1, 1, 0, 0, 0));  // year 1: no date
    // COleDateTime begins at year 100, so the unset date ends up invalid, not null. Code that
    // reads the history must test for valid instead of for null.
    EXPECT_EQ(info.OperationDate.GetStatus(), COleDateTime::invalid);
}
