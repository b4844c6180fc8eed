// The login cache: what it keeps, where, how it ages, and that a damaged or
// foreign entry is never used.
#include "OccapLoginCache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "VexoAfxCodePage.h"
#include "VexoCUAFiles.h"
#include "VexoCUATestSupport.h"

using json = nlohmann::json;

namespace {

using vexocua::testkit::ReadFile;
using vexocua::testkit::WriteFile;

const char* const kGroup = "テナントA";
const char* const kUser = "suzuki";
const char* const kPassword = "Correct-Horse-9";

std::string Utf8(const OccomString& s) {
    return AfxUnicodeToUtf8(s.Value());
}

// Uses lstat, so a symbolic link would report its own mode and not its target's. The mask keeps
// the permission bits with setuid, setgid and sticky, so one of those set by mistake also fails a
// comparison. If lstat fails, the result is 0.
mode_t ModeOf(const std::string& strPath) {
    struct stat st {};
    EXPECT_EQ(0, lstat(strPath.c_str(), &st)) << strPath;
    return st.st_mode & 07777;
}

// Builds equal values on every call, so a test can compare what Login returns with a new sample.
// Texts outside ASCII, a list, enums and a number are all set, so a field lost or garbled on the
// way through the entry shows up.
COccapLoginAnswer SampleLogin() {
    COccapLoginAnswer l;
    l.GroupKeyName = AfxUtf8ToUnicode("0123456789abcdef0123456789abcdef");
    l.GroupName = AfxUtf8ToUnicode(kGroup);
    l.GroupDisplayName = AfxUtf8ToUnicode("テナント エー");
    l.UserKeyName = AfxUtf8ToUnicode("fedcba9876543210fedcba9876543210");
    l.UserName = AfxUtf8ToUnicode(kUser);
    l.UserDisplayName = AfxUtf8ToUnicode("鈴木 一郎");
    l.UserAuthorityType = static_cast<OwccUsrUserAuthorityType>(0);
    l.WorkgroupKeyNames = {u"aaaa", u"bbbb"};
    l.LoginKey = AfxUtf8ToUnicode("99999999999999999999999999999999");
    l.PasswordValidDays = 42;
    l.EncryptionKey = AfxUtf8ToUnicode("U2VjcmV0S2V5Qnl0ZXMhIQ==");
    l.DataAccessAuthority = static_cast<OwccUsrDataAccessAuthorityType>(1);
    l.OrmeliEncryptionKey = AfxUtf8ToUnicode("UHJvZHVjdEtleUJ5dGVzISE=");
    return l;
}

// Expects the call to throw OccomException with this code.
void ExpectCode(const std::function<void()>& fn, const char* lpCode) {
    // Only OccomException is caught here. Another exception type leaves this helper and is
    // reported by gtest as a failure of the test.
    try {
        fn();
        ADD_FAILURE() << "no exception, expected " << lpCode;
    } catch (const OccomException& e) {
        EXPECT_EQ(lpCode, Utf8(e.ErrorCode)) << Utf8(e.ErrorMessage);
    }
}

// Holds the settings, a clock the tests move by hand and a record of the requested delays. Tests
// that need other settings change m_settings before they call MakeCache.
class OccapLoginCacheTest : public ::testing::Test {
protected:
    OccapLoginCacheTest() : m_temp("occap-cache") {
        // None of the three levels below the temporary directory exists yet, so the first Store
        // has to make them all.
        m_settings.m_strCacheDir = m_temp.Path() + "/state/vexo/login-cache";
        m_settings.m_nCacheExpiryDays = 30;
        m_settings.m_nCacheFailedLoginAttempts = 3;
        m_settings.m_nCacheLockoutMinutes = 5;
        m_settings.m_nCacheFailedLoginDelayMs = 100;
        // Cheap hashes: the cost does not change what is tested here.
        m_settings.m_nCacheHashOpsLimit = 1;
        m_settings.m_nCacheHashMemLimitBytes = 64 * 1024;
        m_settings.m_bCacheAllowWeakHash = true;
    }

    // Both callbacks refer to the fixture and not to the local cache, so they stay valid when the
    // cache is returned, but the cache must not outlive the fixture. The clock reads m_nNow at
    // each call, so moving it also ages entries seen by caches made earlier. Delays are recorded,
    // not slept, which keeps the tests fast.
    COccapLoginCache MakeCache() {
        COccapLoginCache cache(m_settings);
        cache.SetClock([this] { return m_nNow; });
        cache.SetSleeper([this](long n) { m_rcDelays.push_back(n); });
        return cache;
    }

    // A failed ASSERT_TRUE returns from this helper only; the calling test goes on and may report
    // further failures that follow from the first one.
    void StoreSample(COccapLoginCache& cache, const char* lpUser = kUser) {
        std::string strError;
        ASSERT_TRUE(cache.Store(kGroup, lpUser, kPassword, SampleLogin(), &strError)) << strError;
    }

    CVexoCUATempDir m_temp;
    COccapHttpsSettings m_settings;
    // Time in seconds; the tests add multiples of 86400 for days.
    int64_t m_nNow = 1'800'000'000;
    // Delays in milliseconds, in the order they were asked for, from every cache that MakeCache
    // has returned in this test.
    std::vector<long> m_rcDelays;
};

TEST_F(OccapLoginCacheTest, StoredLoginComesBackWithTheRightPassword) {
    COccapLoginCache cache = MakeCache();
    EXPECT_FALSE(cache.Exists());
    StoreSample(cache);
    EXPECT_TRUE(cache.Exists());
    EXPECT_EQ(SampleLogin(), cache.Login(kGroup, kUser, kPassword));
    // A second process (a new cache object) reads the same entry.
    COccapLoginCache other = MakeCache();
    EXPECT_EQ(SampleLogin(), other.Login(kGroup, kUser, kPassword));
    // Logins with the right password must not be slowed down.
    EXPECT_TRUE(m_rcDelays.empty());
}

TEST_F(OccapLoginCacheTest, EntryHoldsNeitherThePasswordNorTheUserInformationInClear) {
    COccapLoginCache cache = MakeCache();
    StoreSample(cache);
    std::string strText = ReadFile(cache.EntryPath(kGroup, kUser));
    COccapLoginAnswer l = SampleLogin();
    // Searches the raw file text, so a value would be found in whichever field it had been
    // written.
    for (const std::string& strSecret :
         {std::string(kPassword), AfxUnicodeToUtf8(l.EncryptionKey.Value()),
          AfxUnicodeToUtf8(l.OrmeliEncryptionKey.Value()),
          AfxUnicodeToUtf8(l.UserDisplayName.Value()), AfxUnicodeToUtf8(l.LoginKey.Value())}) {
        SCOPED_TRACE(strSecret);
        EXPECT_EQ(std::string::npos, strText.find(strSecret));
    }
    EXPECT_THAT(json::parse(strText)["verifier"].get<std::string>(),
                ::testing::StartsWith("$argon2id$"));
}

// At the default cost an offline guess of the verifier costs more than a
// login at the service with its default hash (argon2id, 19 MiB, 2 passes).
TEST_F(OccapLoginCacheTest, TheDefaultVerifierCostsMoreThanAServiceLogin) {
    // Takes the costs from untouched settings, because the fixture's constructor has lowered them.
    // The weak hash permission is withdrawn too, so the defaults have to be acceptable without it.
    const COccapHttpsSettings defaults;
    m_settings.m_nCacheHashOpsLimit = defaults.m_nCacheHashOpsLimit;
    m_settings.m_nCacheHashMemLimitBytes = defaults.m_nCacheHashMemLimitBytes;
    m_settings.m_bCacheAllowWeakHash = false;
    COccapLoginCache cache = MakeCache();
    StoreSample(cache);
    const std::string verifier =
        json::parse(ReadFile(cache.EntryPath(kGroup, kUser)))["verifier"].get<std::string>();
    unsigned long long nMemKiB = 0, nPasses = 0;
    // The cost is read from the verifier that was really written, not from the settings. A result
    // of 2 means that the algorithm and version matched and that both numbers were read.
    ASSERT_EQ(2, std::sscanf(verifier.c_str(), "$argon2id$v=19$m=%llu,t=%llu", &nMemKiB, &nPasses))
        << verifier;
    EXPECT_GE(nPasses, 3u);
    // Cost is taken as memory times passes. 19 MiB is 19456 KiB, so the bound is 4 * 19456 * 2 =
    // 155648; with 3 passes that needs at least 51883 KiB.
    EXPECT_GE(nMemKiB * nPasses, 4u * 19456u * 2u);
}

TEST_F(OccapLoginCacheTest, DirectoriesAndFilesArePrivate) {
    COccapLoginCache cache = MakeCache();
    StoreSample(cache);
    // The parents made on the way must be private as well, not just the last directory.
    EXPECT_EQ(0700u, ModeOf(m_temp.Path() + "/state"));
    EXPECT_EQ(0700u, ModeOf(m_temp.Path() + "/state/vexo"));
    EXPECT_EQ(0700u, ModeOf(m_settings.m_strCacheDir));
    EXPECT_EQ(0600u, ModeOf(cache.EntryPath(kGroup, kUser)));
    // A directory someone opened up is refused, and left as it is for its
    // owner to look at: nothing is written into it, nothing read from it.
    ASSERT_EQ(0, chmod(m_settings.m_strCacheDir.c_str(), 0755));
    std::string strError;
    EXPECT_FALSE(cache.Store(kGroup, kUser, kPassword, SampleLogin(), &strError));
    EXPECT_THAT(strError, ::testing::HasSubstr("other users"));
    EXPECT_EQ(0755u, ModeOf(m_settings.m_strCacheDir));
    // The entry stored at the start is still inside with mode 0600, so it is the mode of the
    // directory alone that hides it.
    EXPECT_FALSE(cache.Exists());
    ExpectCode([&] { cache.Login(kGroup, kUser, kPassword); }, "EOCCAP_ULC_NOT_FOUND");
    ASSERT_EQ(0, chmod(m_settings.m_strCacheDir.c_str(), 0700));
    StoreSample(cache);
    // No temporary file stays behind.
    int nFiles = 0;
    for (const auto& e : std::filesystem::directory_iterator(m_settings.m_strCacheDir)) {
        (void)e;
        ++nFiles;
    }
    // The second Store replaced the first entry under the same path, so one user still means one
    // file.
    EXPECT_EQ(1, nFiles);
}

TEST_F(OccapLoginCacheTest, MissingEntryIsNotFound) {
    COccapLoginCache cache = MakeCache();
    ExpectCode([&] { cache.Login(kGroup, kUser, kPassword); }, "EOCCAP_ULC_NOT_FOUND");
    StoreSample(cache);
    // The next three lookups each change one part of the key while a good entry exists, so a match
    // on the group alone or the user alone would be caught.
    ExpectCode([&] { cache.Login(kGroup, "tanaka", kPassword); }, "EOCCAP_ULC_NOT_FOUND");
    ExpectCode([&] { cache.Login("Tenant B", kUser, kPassword); }, "EOCCAP_ULC_NOT_FOUND");
    // Names are exact: another letter case is another entry.
    ExpectCode([&] { cache.Login(kGroup, "Suzuki", kPassword); }, "EOCCAP_ULC_NOT_FOUND");
    // No directory configured: no cache at all.
    m_settings.m_strCacheDir.clear();
    COccapLoginCache none = MakeCache();
    EXPECT_FALSE(none.Exists());
    ExpectCode([&] { none.Login(kGroup, kUser, kPassword); }, "EOCCAP_ULC_NOT_FOUND");
    // An empty directory setting makes Store report failure, not throw. The error text argument
    // may be left out.
    EXPECT_FALSE(none.Store(kGroup, kUser, kPassword, SampleLogin()));
}

TEST_F(OccapLoginCacheTest, EntryExpiresAfterTheConfiguredDays) {
    COccapLoginCache cache = MakeCache();
    StoreSample(cache);
    m_nNow += 30 * 86400;  // the last day still counts
    EXPECT_TRUE(cache.Exists());
    EXPECT_EQ(SampleLogin(), cache.Login(kGroup, kUser, kPassword));
    // An age of exactly 30 * 86400 = 2592000 seconds was accepted above; one second more is too
    // old.
    m_nNow += 1;
    EXPECT_FALSE(cache.Exists());
    ExpectCode([&] { cache.Login(kGroup, kUser, kPassword); }, "EOCCAP_ULC_NOT_FOUND");
    // Expired data does not stay on disk: by now the file itself is gone.
    EXPECT_FALSE(std::filesystem::exists(cache.EntryPath(kGroup, kUser)));
}

TEST_F(OccapLoginCacheTest, ZeroDaysMeansNoExpiryAndAFutureDateIsNotBelieved) {
    m_settings.m_nCacheExpiryDays = 0;
    COccapLoginCache cache = MakeCache();
    StoreSample(cache);
    m_nNow += 3650LL * 86400;
    EXPECT_EQ(SampleLogin(), cache.Login(kGroup, kUser, kPassword));
    // The clock set back by more than a day: the entry was "written in the future".
    m_nNow -= 3650LL * 86400 + 2 * 86400;
    // The net effect of both moves is a clock two days before the time of storing: 1800000000 -
    // 172800 = 1799827200. With expiry turned off, only the check for a future date can refuse the
    // entry.
    EXPECT_FALSE(cache.Exists());
    ExpectCode([&] { cache.Login(kGroup, kUser, kPassword); }, "EOCCAP_ULC_NOT_FOUND");
}

TEST_F(OccapLoginCacheTest, WrongPasswordsAreDelayedThenRefused) {
    COccapLoginCache cache = MakeCache();
    StoreSample(cache);
    // The limit is 3 attempts. The third failure still reports a wrong password; the lock shows
    // from the next call on.
    for (int i = 0; i < 3; ++i)
        ExpectCode([&] { cache.Login(kGroup, kUser, "wrong"); }, "EOWCC_INVALID_PASSWORD");
    // The delay starts at the configured 100 ms and doubles with each failure in a row.
    EXPECT_THAT(m_rcDelays, ::testing::ElementsAre(100, 200, 400));
    // Now even the right password is refused, without a check or a delay.
    ExpectCode([&] { cache.Login(kGroup, kUser, kPassword); }, "EOWCC_LOCKED_ACCOUNT");
    // 299 seconds into a lockout of 300: still locked. The refused calls add no delay, so the
    // record stays at three.
    m_nNow += 5 * 60 - 1;
    ExpectCode([&] { cache.Login(kGroup, kUser, kPassword); }, "EOWCC_LOCKED_ACCOUNT");
    EXPECT_EQ(3u, m_rcDelays.size());
    // After the lockout the right password works and the count starts again.
    m_nNow += 1;
    EXPECT_EQ(SampleLogin(), cache.Login(kGroup, kUser, kPassword));
    ExpectCode([&] { cache.Login(kGroup, kUser, "wrong"); }, "EOWCC_INVALID_PASSWORD");
    // Back to the first step of 100 ms, which shows that the successful login cleared the earlier
    // failures.
    EXPECT_EQ(100, m_rcDelays.back());
    // The count lives in the entry, so another process sees it.
    COccapLoginCache other = MakeCache();
    ExpectCode([&] { other.Login(kGroup, kUser, "wrong"); }, "EOWCC_INVALID_PASSWORD");
    // The second failure in a row gets the second step, although this cache object has seen only
    // one. Both objects record into the same m_rcDelays.
    EXPECT_EQ(200, m_rcDelays.back());
}

TEST_F(OccapLoginCacheTest, RightPasswordOrOnlineLoginResetsTheCount) {
    COccapLoginCache cache = MakeCache();
    StoreSample(cache);
    // Each round makes two failures, one short of the limit of 3. If a reset were missed, two
    // rounds would add up to four and the login after them would be refused as locked.
    ExpectCode([&] { cache.Login(kGroup, kUser, "wrong"); }, "EOWCC_INVALID_PASSWORD");
    ExpectCode([&] { cache.Login(kGroup, kUser, "wrong"); }, "EOWCC_INVALID_PASSWORD");
    EXPECT_EQ(SampleLogin(), cache.Login(kGroup, kUser, kPassword));
    ExpectCode([&] { cache.Login(kGroup, kUser, "wrong"); }, "EOWCC_INVALID_PASSWORD");
    ExpectCode([&] { cache.Login(kGroup, kUser, "wrong"); }, "EOWCC_INVALID_PASSWORD");
    StoreSample(cache);  // an online login writes a fresh entry
    ExpectCode([&] { cache.Login(kGroup, kUser, "wrong"); }, "EOWCC_INVALID_PASSWORD");
    ExpectCode([&] { cache.Login(kGroup, kUser, "wrong"); }, "EOWCC_INVALID_PASSWORD");
    EXPECT_EQ(SampleLogin(), cache.Login(kGroup, kUser, kPassword));
}

TEST_F(OccapLoginCacheTest, ZeroLockoutMinutesRefusesUntilTheNextOnlineLogin) {
    m_settings.m_nCacheLockoutMinutes = 0;
    COccapLoginCache cache = MakeCache();
    StoreSample(cache);
    for (int i = 0; i < 3; ++i)
        ExpectCode([&] { cache.Login(kGroup, kUser, "wrong"); }, "EOWCC_INVALID_PASSWORD");
    // 29 days is far longer than any lockout in minutes but still within the 30 days of expiry.
    // Past that, the answer would be a missing entry and the test would no longer show the lock.
    m_nNow += 29 * 86400;
    ExpectCode([&] { cache.Login(kGroup, kUser, kPassword); }, "EOWCC_LOCKED_ACCOUNT");
    // Storing again replaces the locked entry, and its failure count with it.
    StoreSample(cache);
    EXPECT_EQ(SampleLogin(), cache.Login(kGroup, kUser, kPassword));
}

// Every case logs in with the right password, so the damage alone can cause the refusal. The
// caller sees the same code as for a missing entry, and the file must be deleted.
TEST_F(OccapLoginCacheTest, TamperedEntryIsRefusedAndRemoved) {
    struct CCase {
        const char* m_lpName;
        std::function<void(std::string&)> m_fnTamper;
    };
    // Returns a function that sets one top-level field and leaves the rest alone. Key and value
    // are captured by copy, because the function runs long after this call has returned.
    auto field = [](const char* lpKey, json value) {
        return [lpKey, value](std::string& s) {
            json j = json::parse(s);
            j[lpKey] = value;
            s = j.dump();
        };
    };
    // Changes one character to one that is sure to differ: an A becomes B, anything else becomes
    // A. The text remains valid JSON, so the damage has to be noticed in the data and not by the
    // parser.
    auto flipData = [](std::string& s) {
        json j = json::parse(s);
        std::string d = j["data"];
        d[5] = d[5] == 'A' ? 'B' : 'A';
        j["data"] = d;
        s = j.dump();
    };
    // The cases go from well-formed entries with one changed value down to text that does not
    // parse at all. In the 1 TiB case m counts KiB, and 1073741824 KiB is 1 TiB; the login has to
    // end in an ordinary refusal, not in an attempt to get that much memory.
    const CCase rcCases[] = {
        {"one byte of the ciphertext", flipData},
        {"the date moved forward to escape expiry", field("stored", 1'800'000'000 + 86400)},
        {"another user's name inside", field("user", "tanaka")},
        {"a lower key-derivation cost", field("kdf_ops", 2u)},
        {"another salt", field("kdf_salt", "AAAAAAAAAAAAAAAAAAAAAA==")},
        {"another nonce", field("nonce", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")},
        {"a negative failure count", field("failures", -1)},
        {"a missing field",
         [](std::string& s) {
             json j = json::parse(s);
             j.erase("nonce");
             s = j.dump();
         }},
        {"another version", field("version", 2)},
        {"a verifier that asks for 1 TiB",
         field("verifier",
               "$argon2id$v=19$m=1073741824,t=2,p=1$c2FsdHNhbHRzYWx0$aGFzaGhhc2hoYXNoaGFzaA")},
        {"truncated", [](std::string& s) { s.resize(s.size() / 2); }},
        {"not JSON", [](std::string& s) { s = "garbage"; }},
        {"empty", [](std::string& s) { s.clear(); }},
    };
    for (const CCase& c : rcCases) {
        SCOPED_TRACE(c.m_lpName);
        // Every case starts from a newly stored entry, since the one before was removed by the
        // refused login.
        COccapLoginCache cache = MakeCache();
        StoreSample(cache);
        std::string strPath = cache.EntryPath(kGroup, kUser);
        std::string strText = ReadFile(strPath);
        c.m_fnTamper(strText);
        WriteFile(strPath, strText);
        ExpectCode([&] { cache.Login(kGroup, kUser, kPassword); }, "EOCCAP_ULC_NOT_FOUND");
        EXPECT_FALSE(std::filesystem::exists(strPath));
    }
}

TEST_F(OccapLoginCacheTest, ForgedEntryWithAnotherPasswordIsNotUsed) {
    // Someone who knows another password replaces the verifier: the verifier
    // then passes, but the data does not decrypt under that password.
    COccapLoginCache cache = MakeCache();
    StoreSample(cache, "other");
    StoreSample(cache);
    std::string strPath = cache.EntryPath(kGroup, kUser);
    json victim = json::parse(ReadFile(strPath));
    std::string strForgedPassword = "Forged-Pass-1";
    ASSERT_TRUE(cache.Store(kGroup, "forger", strForgedPassword, SampleLogin()));
    json forged = json::parse(ReadFile(cache.EntryPath(kGroup, "forger")));
    // Only the verifier is swapped. The salt, the nonce and the data still belong to the victim's
    // real password.
    victim["verifier"] = forged["verifier"];
    WriteFile(strPath, victim.dump());
    // The code is the one for an unusable entry, not for a wrong password: the forged password
    // passes the verifier and fails only at decryption. The entry then counts as damaged and is
    // deleted.
    ExpectCode([&] { cache.Login(kGroup, kUser, strForgedPassword); }, "EOCCAP_ULC_NOT_FOUND");
    EXPECT_FALSE(std::filesystem::exists(strPath));
}

TEST_F(OccapLoginCacheTest, PasswordChangeMovesTheEntryToTheNewPassword) {
    const char* const kNew = "New-Horse-10";
    // One way a password change can meet an existing entry. m_fnBefore runs after the entry is
    // stored and before the change, which is how the expired case moves the clock.
    struct CCase {
        const char* m_lpWhat;
        std::function<void(COccapLoginCache&)> m_fnBefore;
        const char* m_lpOldPassword;  // given to the change
        bool m_bNewOpens;             // the entry is rewritten, not removed
    };
    const CCase rcCases[] = {
        {"the entry's own password", [](COccapLoginCache&) {}, kPassword, true},
        // The old password given is not the entry's: the entry goes, it cannot
        // be carried over.
        {"another old password", [](COccapLoginCache&) {}, "Not-The-One-1", false},
        {"an expired entry", [this](COccapLoginCache&) { m_nNow += 31 * 86400; }, kPassword, false},
    };
    for (const CCase& c : rcCases) {
        SCOPED_TRACE(c.m_lpWhat);
        // The expired case moves the clock forward, so each round sets it back to the same start.
        m_nNow = 1'800'000'000;
        COccapLoginCache cache = MakeCache();
        StoreSample(cache);
        StoreSample(cache, "bystander");
        c.m_fnBefore(cache);
        std::string strError;
        // True in all three cases, also when the entry is removed. Success means that the old
        // password no longer opens anything, not that a new entry was written.
        EXPECT_TRUE(cache.ChangePassword(kGroup, kUser, c.m_lpOldPassword, kNew, &strError))
            << strError;
        // Tries the original password, whatever was given to the change. A rewritten entry is
        // still there and answers with a wrong password; a removed one is not found.
        ExpectCode([&] { cache.Login(kGroup, kUser, kPassword); },
                   c.m_bNewOpens ? "EOWCC_INVALID_PASSWORD" : "EOCCAP_ULC_NOT_FOUND");
        if (c.m_bNewOpens) {
            EXPECT_EQ(SampleLogin(), cache.Login(kGroup, kUser, kNew));
        } else {
            EXPECT_FALSE(std::filesystem::exists(cache.EntryPath(kGroup, kUser)));
        }
        // Nobody else's entry is touched.
        if (m_nNow == 1'800'000'000) {
            // Checked only while the clock is at its start, because in the expired case the
            // bystander's entry has aged by the same 31 days.
            EXPECT_EQ(SampleLogin(), cache.Login(kGroup, "bystander", kPassword));
        }
        // Clears every entry and the directory, so nothing from this round reaches the next one or
        // the checks after the loop.
        std::filesystem::remove_all(m_settings.m_strCacheDir);
    }
    // Without an entry there is nothing to do, and nothing is made.
    COccapLoginCache cache = MakeCache();
    // The loop has removed the directory, so this call finds neither an entry nor a place for one,
    // and still reports success.
    EXPECT_TRUE(cache.ChangePassword(kGroup, kUser, kPassword, kNew));
    EXPECT_FALSE(cache.Exists());
    StoreSample(cache);
    EXPECT_TRUE(cache.Remove(kGroup, kUser));
    EXPECT_FALSE(cache.Exists());
    // Removing an entry that is already gone also succeeds, so callers need not check for it
    // first.
    EXPECT_TRUE(cache.Remove(kGroup, kUser));
}

TEST_F(OccapLoginCacheTest, EntryThatIsNotPrivateIsRefusedButLeftAlone) {
    COccapLoginCache cache = MakeCache();
    StoreSample(cache);
    std::string strPath = cache.EntryPath(kGroup, kUser);
    ASSERT_EQ(0, chmod(strPath.c_str(), 0644));
    ExpectCode([&] { cache.Login(kGroup, kUser, kPassword); }, "EOCCAP_ULC_NOT_FOUND");
    EXPECT_FALSE(cache.Exists());
    // Unlike a damaged entry, which is deleted, one with the wrong mode stays on disk.
    EXPECT_TRUE(std::filesystem::exists(strPath));
    // A symbolic link in the entry's place is not followed.
    ASSERT_EQ(0, chmod(strPath.c_str(), 0600));
    // The file behind the link is the valid entry with mode 0600 again, so the link is the only
    // reason left to refuse it.
    std::string strReal = m_temp.Path() + "/elsewhere";
    std::filesystem::rename(strPath, strReal);
    std::filesystem::create_symlink(strReal, strPath);
    ExpectCode([&] { cache.Login(kGroup, kUser, kPassword); }, "EOCCAP_ULC_NOT_FOUND");
}

TEST_F(OccapLoginCacheTest, DirectoryOfAnotherUserIsNotUsed) {
    // Root can still read and write a directory it has given away, so the refusals below must come
    // from a check of the owner and not from a failed file access.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the directory away";
    COccapLoginCache cache = MakeCache();
    StoreSample(cache);
    ASSERT_EQ(0, chown(m_settings.m_strCacheDir.c_str(), 65534, 65534));
    EXPECT_FALSE(cache.Exists());
    ExpectCode([&] { cache.Login(kGroup, kUser, kPassword); }, "EOCCAP_ULC_NOT_FOUND");
    EXPECT_FALSE(cache.Store(kGroup, kUser, kPassword, SampleLogin()));
}

TEST_F(OccapLoginCacheTest, OldestEntriesGoBeyondTheLimit) {
    m_settings.m_nCacheMaxEntries = 2;
    COccapLoginCache cache = MakeCache();
    const char* rcUsers[] = {"u1", "u2", "u3"};
    for (int i = 0; i < 3; ++i) {
        // With a limit of 2, storing u3 already pushes out u1, and storing u4 then pushes out u2.
        StoreSample(cache, rcUsers[i]);
        // Distinct ages, oldest first, whatever the file system's clock resolution.
        struct timespec rcTimes[2] = {{1000 + i, 0}, {1000 + i, 0}};
        // Sets the file times to 1000, 1001 and 1002 seconds. The test clock does not move here,
        // so the order of age has to come from these times; u4 keeps its real time and is the
        // newest.
        ASSERT_EQ(0, utimensat(AT_FDCWD, cache.EntryPath(kGroup, rcUsers[i]).c_str(), rcTimes, 0));
    }
    StoreSample(cache, "u4");
    EXPECT_FALSE(std::filesystem::exists(cache.EntryPath(kGroup, "u1")));
    EXPECT_FALSE(std::filesystem::exists(cache.EntryPath(kGroup, "u2")));
    EXPECT_TRUE(std::filesystem::exists(cache.EntryPath(kGroup, "u3")));
    EXPECT_TRUE(std::filesystem::exists(cache.EntryPath(kGroup, "u4")));
}

}  // namespace
