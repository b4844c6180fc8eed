// The whole road: an application's calls on the public classes, the gateway,
// the HTTPS client (installed as the process default, configured as a user
// would: environment and ~/.config/vexo/client.conf), TLS to a real vexo-authd
// on loopback with a fresh store, and the session's shared records read back
// from a second process. Each test has its own service, session directory,
// configuration and login cache.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OccapClient.h"
#include "VexoCUAEndToEndService.h"
#include "VexoCUAShmTestSupport.h"
#include "VexoCUAuthentication.h"

using vexocua::e2e::CService;
using vexocua::e2e::kAdmin;
using vexocua::e2e::kAdminPassword;
using vexocua::e2e::kGroup;

namespace {

const char* const kAlice = "alice";
const char* const kAlicePassword = "Alice-Secret1";
const char* const kBob = "bob";
const char* const kBobPassword = "Bob-Secret1";

// Sets an environment variable for the scope and puts the old value back.
class CEnvVar {
public:
    CEnvVar(const char* lpName, const std::string& strValue) : m_strName(lpName) {
        // Copied into a string, because the pointer from getenv may no longer be valid after
        // setenv.
        if (const char* lpOld = std::getenv(lpName)) m_oldValue = lpOld;
        setenv(lpName, strValue.c_str(), 1);
    }
    ~CEnvVar() {
        // The optional tells a variable that was unset from one that was set to an empty string,
        // so the former is unset again rather than left empty.
        if (m_oldValue)
            setenv(m_strName.c_str(), m_oldValue->c_str(), 1);
        else
            unsetenv(m_strName.c_str());
    }
    CEnvVar(const CEnvVar&) = delete;
    CEnvVar& operator=(const CEnvVar&) = delete;

private:
    std::string m_strName;
    std::optional<std::string> m_oldValue;
};

std::string LastCode() {
    CCommErrorInfo info;
    CCommBaseClass::GetCommErrorInfo(info);
    return info.m_strCode.GetString();
}

std::string LastError() {
    CCommErrorInfo info;
    CCommBaseClass::GetCommErrorInfo(info);
    return std::string(info.m_strCode.GetString()) + " " + info.m_strMessage.GetString();
}

std::string HostName() {
    // The buffer is zeroed and its last byte is withheld from gethostname, so even a truncated
    // name ends in a null.
    char sz[256] = {};
    gethostname(sz, sizeof(sz) - 1);
    return sz;
}

// What the session shows to any of its processes, read in this one.
struct CSessionView {
    bool m_bLogin = false;
    std::string m_strGroup;
    std::string m_strUser;
    // Has a meaning only together with m_bLogin; without a login it stays false.
    bool m_bCache = false;
};

// Makes a new info object for each call, so a view taken after a login or logout does not reuse
// what an earlier object read.
CSessionView ViewSession() {
    CSessionView view;
    CLPComm<CVexoCUALoginUserInfo1> pInfo;
    EXPECT_TRUE(VexoCUACreateInstance(CIDCUA_LOGINUSERINFO, pInfo));
    // EXPECT_TRUE above does not stop the function, so the pointer is tested before it is used.
    if (pInfo.IsNull() || !pInfo->Initialize()) {
        ADD_FAILURE() << "Initialize: " << LastError();
        return view;
    }
    view.m_bLogin = pInfo->IsLogin() != FALSE;
    if (view.m_bLogin) {
        CString strGroup, strUser;
        EXPECT_TRUE(pInfo->GetGroupName(strGroup));
        EXPECT_TRUE(pInfo->GetUserName(strUser));
        view.m_strGroup = strGroup.GetString();
        view.m_strUser = strUser.GetString();
        view.m_bCache = pInfo->IsCacheLogin() != FALSE;
    }
    return view;
}

// Works on any element type with a UserName and returns the first match, or null. The pointer
// leads into the array itself, so it lasts only as long as the array is not changed. The
// comparison respects letter case: looking for "alice" does not find "ALICE".
template <class T>
const T* FindUser(const CArray<T, T&>& rcUsers, const char* lpName) {
    for (INT_PTR i = 0; i < rcUsers.GetSize(); ++i)
        if (rcUsers[i].UserName == lpName) return &rcUsers[i];
    return nullptr;
}

// FindUser's counterpart for workgroups, apart because the name is in another field. The same
// limit on the pointer's life applies.
const CVexoCUAWorkgroup* FindWorkgroup(const CArray<CVexoCUAWorkgroup, CVexoCUAWorkgroup&>& rc,
                                       const char* lpName) {
    for (INT_PTR i = 0; i < rc.GetSize(); ++i)
        if (rc[i].WorkgroupName == lpName) return &rc[i];
    return nullptr;
}

// The path is compiled in by the build, so the tests run the peer program built along with them.
std::string PeerPath() {
    return VEXOCUA_E2E_PEER;
}

class EndToEndTest : public testing::Test {
protected:
    // The order matters: the private directories and client.conf come first, then the service,
    // then the variables that carry its port and certificate, and the HTTPS backend last, when the
    // settings it depends on are in place.
    void SetUp() override {
        std::string strTemplate =
            (std::filesystem::temp_directory_path() / "vexocua-e2e-XXXXXX").string();
        // A fatal failure here skips the rest of SetUp, yet TearDown still runs, so TearDown has
        // to cope with an empty m_strHome and no service.
        ASSERT_NE(mkdtemp(strTemplate.data()), nullptr);
        m_strHome = strTemplate;
        // Private configuration, state (the login cache) and cache directories.
        m_vcEnv.push_back(std::make_unique<CEnvVar>("XDG_CONFIG_HOME", m_strHome + "/config"));
        m_vcEnv.push_back(std::make_unique<CEnvVar>("XDG_STATE_HOME", m_strHome + "/state"));
        m_vcEnv.push_back(std::make_unique<CEnvVar>("XDG_CACHE_HOME", m_strHome + "/cache"));
        m_vcEnv.push_back(std::make_unique<CEnvVar>("VEXO_OEM_MODE", "1"));
        // An output stream creates a file but not its parent directories. The stream below is a
        // temporary, so the file is flushed and closed by the end of that statement.
        std::filesystem::create_directories(m_strHome + "/config/vexo");
        // The login cache at the lowest cost it accepts, and no pause after a
        // wrong offline password, so that the cache tests stay quick.
        std::ofstream(m_strHome + "/config/vexo/client.conf")
            << "# end-to-end test client\n"
               "connect_timeout_seconds = 5\n"
               "timeout_seconds = 60\n"
               "cache_hash_memlimit_kib = 19456\n"
               "cache_hash_opslimit = 2\n"
               "cache_failed_login_delay_ms = 0\n";

        m_pAuthd = std::make_unique<CService>();
        // The service's constructor can only record failures; this check turns one into a stop
        // before the rest relies on its port.
        ASSERT_TRUE(m_pAuthd->Started());
        m_vcEnv.push_back(std::make_unique<CEnvVar>("VEXO_AUTH_SERVICE_URL", m_pAuthd->Url()));
        m_vcEnv.push_back(std::make_unique<CEnvVar>("VEXO_AUTH_CA_BUNDLE", m_pAuthd->CertPath()));
        m_pAuthd->AddUser(kAlice, kAlicePassword);
        // bob's tier differs from alice's default "general", and the user list and grant tests
        // tell the two apart by it.
        m_pAuthd->AddUser(kBob, kBobPassword, "intermediate");

        std::string strError;
        ASSERT_TRUE(OccapInstallHttpsBackend(&strError)) << strError;
    }

    void TearDown() override {
        // Whatever the service says, the records of this process go.
        CVexoCUALogin1().Logout();
        // The backend goes after the logout, which may still need to reach the service, and before
        // the service and its environment variables are taken away.
        OccapSetClientBackend(nullptr);
        m_pAuthd.reset();
        m_vcEnv.clear();
        std::error_code ec;
        if (!m_strHome.empty()) std::filesystem::remove_all(m_strHome, ec);
    }

    // Logs in by password with no proxy; the test fails when it does not succeed.
    void LoginAs(CVexoCUALogin1& login, const char* lpUser, const char* lpPassword) {
        // -1 is neither TRUE nor FALSE, so the check below also shows that Login wrote the flag.
        int bCanTryCacheLogin = -1;
        // A failed ASSERT leaves only this helper. Callers wrap it in ASSERT_NO_FATAL_FAILURE so
        // that the test itself stops too.
        ASSERT_TRUE(login.Login(kGroup, lpUser, lpPassword, bCanTryCacheLogin, "", "", "", ""))
            << LastError();
        EXPECT_EQ(bCanTryCacheLogin, FALSE);
    }

    // Being a member, it is built before SetUp and destroyed after TearDown, so the session
    // directory is there for the logout in TearDown as well.
    CVexoCUASessionDir m_session;
    std::string m_strHome;
    // Kept in the fixture so that the overrides last for the whole test; clearing the vector puts
    // the old values back.
    std::vector<std::unique_ptr<CEnvVar>> m_vcEnv;
    std::unique_ptr<CService> m_pAuthd;
};

// ---------------------------------------------------------------------------
// Login, the second process, logout

TEST_F(EndToEndTest, LoginIsSeenByAnotherProcessUntilLogout) {
    // Started after SetUp, since the peer takes the service address and certificate from the
    // environment it inherits.
    CVexoCUAShmHelper peer(PeerPath().c_str());
    EXPECT_EQ(peer.Call("who"), "none");

    CVexoCUALogin1 login;
    ASSERT_NO_FATAL_FAILURE(LoginAs(login, kAdmin, kAdminPassword));

    CSessionView view = ViewSession();
    EXPECT_TRUE(view.m_bLogin);
    EXPECT_EQ(view.m_strGroup, kGroup);
    EXPECT_EQ(view.m_strUser, kAdmin);
    EXPECT_FALSE(view.m_bCache);

    // The other process sees the same login, and reaches the service with it.
    std::string strWho = peer.Call("who");
    // rfind with position 0 tests for a prefix. The user key that follows it is chosen by the
    // service, so it is left out of the comparison.
    EXPECT_EQ(strWho.rfind(std::string("login|") + kGroup + "|" + kAdmin + "|", 0), 0u) << strWho;
    // cache=0 marks an online login; authority=0 is the number the peer prints for the
    // administrator's authority type.
    EXPECT_NE(strWho.find("|cache=0|authority=0|"), std::string::npos) << strWho;
    // The peer prints the access level as a number. The administrator's 1 is the level that
    // UserClassesMainPaths checks by name as CUA_DATAACCESS_ALL.
    EXPECT_EQ(peer.Call("access"), "ok 1");

    // The login's time-out, and its authentication settings (no proxy).
    CUA_TIMEOUT_TYPE eType = CUA_TIMEOUT_TYPE1;
    // Starts at -1 so that a positive value can only have come from IsLogin.
    long nMinutes = -1;
    EXPECT_TRUE(login.IsLogin(eType, nMinutes)) << LastError();
    EXPECT_GT(nMinutes, 0);
    CVexoCUAAuthenticationInfo1 auth;
    ASSERT_TRUE(auth.Initialize());
    CString strProxy;
    EXPECT_TRUE(auth.GetProxyAddress(strProxy));
    EXPECT_EQ(strProxy, "");
    CString strAuthenticationInfo;
    EXPECT_TRUE(VexoCUAGetAuthenticationInfo(strAuthenticationInfo));

    // What the service itself says, asked directly by another user.
    const std::string strBobToken = m_pAuthd->Token(kBob, kBobPassword);
    // Uses bob's own token from a direct login, which leaves this desktop session's records alone
    // and outlives the administrator's logout. A user missing from the list also gives false, so
    // the true result before the logout is what gives the later false its weight.
    auto serviceSaysLoggedIn = [&](const char* lpUser) {
        vexocua::e2e::CAnswer a =
            m_pAuthd->Call("GetUserListWithLoginState",
                           {{"EncryptionKey", "AAAAAAAAAAAAAAAAAAAAAA=="}}, strBobToken);
        EXPECT_EQ(a.m_nStatus, 200) << a.m_body.dump();
        nlohmann::json user = vexocua::e2e::FindByName(a.m_body["UserList"], lpUser);
        return user.is_object() && user.value("LoginState", false);
    };
    EXPECT_TRUE(serviceSaysLoggedIn(kAdmin));

    EXPECT_TRUE(login.Logout()) << LastError();
    // The login has to vanish in three places, each asked separately: this process, the peer and
    // the service.
    EXPECT_FALSE(ViewSession().m_bLogin);
    EXPECT_EQ(peer.Call("who"), "none");
    // The service ended the session too.
    EXPECT_FALSE(serviceSaysLoggedIn(kAdmin));
    CVexoCUAUserInfo1 info;
    CUA_DATAACCESS_AUTHORITY eAccess = CUA_DATAACCESS_LIMITED;
    // Without a login the query is refused with EVX110, and the peer must get the same code, which
    // shows that it kept no login of its own.
    EXPECT_FALSE(info.GetDataAccessAuthority(eAccess));
    EXPECT_EQ(LastCode(), "EVX110");
    EXPECT_EQ(peer.Call("access"), "false EVX110");
}

TEST_F(EndToEndTest, LoginEndsWithTheProcessThatMadeIt) {
    {
        CVexoCUAShmHelper holder(PeerPath().c_str());
        // The peer splits its command at tabs, which lets the group name "Tenant A" keep its
        // space.
        ASSERT_EQ(
            holder.Call(std::string("login\t") + kGroup + "\t" + kAlice + "\t" + kAlicePassword),
            "ok");
        // Proves that the login was visible here first; otherwise the final check would also pass
        // if it had never been shared.
        CSessionView view = ViewSession();
        EXPECT_TRUE(view.m_bLogin);
        EXPECT_EQ(view.m_strUser, kAlice);
        // Killed without a chance to log out.
        holder.Kill(SIGKILL);
        // Waits until the process is really gone. Looking at the session straight after the signal
        // could still find it alive.
        holder.Wait();
    }
    // No logout was run, so the records must have lost their validity through the holder's death
    // alone.
    EXPECT_FALSE(ViewSession().m_bLogin);
    // A process started after the kill has no earlier state of its own, so it checks what the
    // session holds now.
    CVexoCUAShmHelper peer(PeerPath().c_str());
    EXPECT_EQ(peer.Call("who"), "none");
}

TEST_F(EndToEndTest, WrongPasswordIsRefusedWithoutCacheOffer) {
    CVexoCUALogin1 login;
    int bCanTryCacheLogin = -1;
    EXPECT_FALSE(login.Login(kGroup, kAlice, "Wrong-Secret1", bCanTryCacheLogin, "", "", "", ""));
    EXPECT_EQ(LastCode(), "EVX106");
    // The service answered, so its refusal is final. With the service stopped the same wrong
    // password gives EVX124 and an offer instead.
    EXPECT_EQ(bCanTryCacheLogin, FALSE);
    EXPECT_FALSE(ViewSession().m_bLogin);
}

// Whether the service reports the user as logged in (the list of the
// session's login); -1 when the list cannot be had or lacks the user.
int LoginStateOf(const char* lpUser) {
    // Needs a login in this session that may read the list. A new list object for each call keeps
    // an earlier answer from being reused.
    CVexoCUAUserListWithLoginState1 states;
    int nCount = 0;
    // -1 is distinct from 0, so a test that expects "logged out" fails when the list cannot be
    // read or the user is missing.
    if (!states.GetListCount(nCount)) return -1;
    for (int i = 0; i < nCount; ++i) {
        CVexoCUAUserWithLoginState user;
        if (states.GetListData(i, user) && user.UserName == lpUser) return user.LoginState ? 1 : 0;
    }
    return -1;
}

TEST_F(EndToEndTest, PasswordChangeAtLoginAndForcedLogoutOfAnotherSession) {
    // bMustChange adds --must-change to the operator command, which writes to the store while the
    // service is running.
    m_pAuthd->AddUser("erin", "Erin-Secret1", "general", /*bMustChange=*/true);
    {
        CVexoCUALogin1 login;
        int bCanTryCacheLogin = -1;
        // The password is right, but a change is due: EVX141 comes back and the session's records
        // stay empty.
        EXPECT_FALSE(
            login.Login(kGroup, "erin", "Erin-Secret1", bCanTryCacheLogin, "", "", "", ""));
        EXPECT_EQ(LastCode(), "EVX141");
        EXPECT_FALSE(ViewSession().m_bLogin);
        // One call carries both passwords and ends in a normal login, which the view below
        // confirms.
        ASSERT_TRUE(login.LoginAndChangePassword(kGroup, "erin", "Erin-Secret1", "Erin-Renewed2",
                                                 "", "", "", ""))
            << LastError();
        EXPECT_EQ(ViewSession().m_strUser, "erin");
        EXPECT_TRUE(login.Logout()) << LastError();
    }
    // A direct request shows that the service itself took the new password, not just the client
    // library.
    EXPECT_EQ(m_pAuthd->Login("erin", "Erin-Renewed2").m_nStatus, 200);

    // alice logs in on another desktop session (a session directory of its own).
    auto pAliceSession = std::make_unique<CVexoCUASessionDir>();
    // Has to start between the lines around it: it inherits the new session directory, and this
    // process returns to its own only afterwards.
    CVexoCUAShmHelper alice(PeerPath().c_str());
    setenv("XDG_RUNTIME_DIR", m_session.Path().c_str(), 1);  // this process stays in its own
    ASSERT_EQ(alice.Call(std::string("login\t") + kGroup + "\t" + kAlice + "\t" + kAlicePassword),
              "ok");
    EXPECT_FALSE(ViewSession().m_bLogin);  // sessions do not see each other's logins

    CVexoCUALogin1 login;
    ASSERT_NO_FATAL_FAILURE(LoginAs(login, kAdmin, kAdminPassword));
    // The 1 before the forced logout makes the 0 after it a real change.
    EXPECT_EQ(LoginStateOf(kAlice), 1);
    ASSERT_TRUE(login.LogoutByForce(kAlice)) << LastError();
    EXPECT_EQ(LoginStateOf(kAlice), 0);
    // alice's process did not log out itself; its next request is refused because the service has
    // ended the session behind it.
    EXPECT_EQ(alice.Call("access"), "false EVX110");
    // Our own login is untouched.
    EXPECT_EQ(ViewSession().m_strUser, kAdmin);
    EXPECT_EQ(LoginStateOf(kAdmin), 1);
    EXPECT_TRUE(login.Logout()) << LastError();
}

// Another process of the session holds the records: a login here is refused
// by the shared memory after the service has opened its session, and ends
// that session again, so the administrator never sees the user logged in.
TEST_F(EndToEndTest, ALoginThatCannotTakeTheRecordsLeavesNoServiceSession) {
    CVexoCUAShmHelper holder(PeerPath().c_str());
    ASSERT_EQ(holder.Call(std::string("login\t") + kGroup + "\t" + kBob + "\t" + kBobPassword),
              "ok");

    CVexoCUALogin1 login;
    int bCanTryCacheLogin = -1;
    // The name and password are valid, so the refusal comes from the records bob's process holds
    // and not from the service.
    EXPECT_FALSE(login.Login(kGroup, kAlice, kAlicePassword, bCanTryCacheLogin, "", "", "", ""));
    CCommErrorInfo info;
    CCommBaseClass::GetCommErrorInfo(info);
    EXPECT_EQ(info.m_strMessage, VexoCUAAnsi("既に同一名称の共有メモリが存在します。").c_str());
    // A failed login is not enough for an offer; here the service was reachable and had accepted
    // the password.
    EXPECT_EQ(bCanTryCacheLogin, FALSE);
    EXPECT_EQ(ViewSession().m_strUser, kBob);  // the holder's login stands

    // The holder must let go of the records first, or the administrator's login would be refused
    // in the same way as alice's.
    EXPECT_EQ(holder.Call("logout"), "ok");
    ASSERT_NO_FATAL_FAILURE(LoginAs(login, kAdmin, kAdminPassword));
    // 0 and not -1: alice is in the list and has no open session. A session left behind by her
    // refused login would show as 1.
    EXPECT_EQ(LoginStateOf(kAlice), 0);
    EXPECT_EQ(LoginStateOf(kBob), 0);
    EXPECT_EQ(LoginStateOf(kAdmin), 1);
    EXPECT_TRUE(login.Logout()) << LastError();
}

// ---------------------------------------------------------------------------
// Administration, each class's main path, as the group's administrator

TEST_F(EndToEndTest, UserClassesMainPaths) {
    CVexoCUALogin1 login;
    ASSERT_NO_FATAL_FAILURE(LoginAs(login, kAdmin, kAdminPassword));

    // The plain list: the administrator, three seats and the two users.
    CVexoCUAUserList1 list;
    int nCount = 0;
    ASSERT_TRUE(list.GetListCount(nCount));
    EXPECT_EQ(nCount, 6);
    CArray<CVexoCUAUser, CVexoCUAUser&> rcUsers;
    // The list class hands out entries by index; copying them into an array makes them searchable
    // by name with FindUser.
    for (int i = 0; i < nCount; ++i) {
        CVexoCUAUser user;
        ASSERT_TRUE(list.GetListData(i, user));
        rcUsers.Add(user);
    }
    const CVexoCUAUser* pBob = FindUser(rcUsers, kBob);
    ASSERT_NE(pBob, nullptr);
    EXPECT_EQ(pBob->UserAuthorityType, CUA_USERAUTORITY_INTERMEDIATE);
    ASSERT_NE(FindUser(rcUsers, "seat001"), nullptr);

    // With login state: only the administrator is logged in, from this computer.
    CVexoCUAUserListWithLoginState1 states;
    ASSERT_TRUE(states.GetListCount(nCount));
    ASSERT_EQ(nCount, 6);
    CArray<CVexoCUAUserWithLoginState, CVexoCUAUserWithLoginState&> rcStates;
    for (int i = 0; i < nCount; ++i) {
        CVexoCUAUserWithLoginState user;
        ASSERT_TRUE(states.GetListData(i, user));
        rcStates.Add(user);
    }
    const CVexoCUAUserWithLoginState* pAdminState = FindUser(rcStates, kAdmin);
    const CVexoCUAUserWithLoginState* pAliceState = FindUser(rcStates, kAlice);
    ASSERT_NE(pAdminState, nullptr);
    ASSERT_NE(pAliceState, nullptr);
    EXPECT_TRUE(pAdminState->LoginState);
    // LoginInfo carries the computer name of the login, and the login was made from this process.
    EXPECT_EQ(pAdminState->LoginInfo, HostName().c_str());
    EXPECT_EQ(pAdminState->LoginDate.GetStatus(), COleDateTime::valid);
    EXPECT_FALSE(pAliceState->LoginState);

    // The service's word on the logged-in user.
    CVexoCUAUserInfo1 info;
    CUA_DATAACCESS_AUTHORITY eAccess = CUA_DATAACCESS_LIMITED;
    ASSERT_TRUE(info.GetDataAccessAuthority(eAccess)) << LastError();
    EXPECT_EQ(eAccess, CUA_DATAACCESS_ALL);

    // Changes: alice's details, a seat reset for a new person, our own password.
    CVexoCUAUserInfoChange1 change;
    // The current and the new name are equal and the flag after them is FALSE, so this changes
    // details without renaming; the rename attempts in the letter case test pass TRUE.
    EXPECT_TRUE(change.SetUserInfo(kAlice, kAlice, FALSE, "Alice Liddell", "ありす",
                                   "alice@example.com", "", "", CUA_USERAUTORITY_GENERAL,
                                   CUA_DATAACCESS_LIMITED, FALSE, FALSE, FALSE, "", TRUE))
        << LastError();
    // Gives the existing seat a new name instead of adding a user, so the group still counts six.
    EXPECT_TRUE(change.InitializeUserInfo("seat001", "carol")) << LastError();
    const char* lpNewAdminPassword = "Adm1n-Renewed!";
    // The open session survives its own password change: the administrative calls below go on
    // under the same login.
    EXPECT_TRUE(change.SetPassword(kAdminPassword, lpNewAdminPassword)) << LastError();
    // Asked directly: the old password must now be refused with 401 and the new one accepted with
    // 200.
    EXPECT_EQ(m_pAuthd->Login(kAdmin, kAdminPassword).m_nStatus, 401);
    EXPECT_EQ(m_pAuthd->Login(kAdmin, lpNewAdminPassword).m_nStatus, 200);

    // The list object was filled before the changes, so it has to be read again to show them.
    ASSERT_TRUE(list.Refresh()) << LastError();
    rcUsers.RemoveAll();
    ASSERT_TRUE(list.GetListCount(nCount));
    for (int i = 0; i < nCount; ++i) {
        CVexoCUAUser user;
        ASSERT_TRUE(list.GetListData(i, user));
        rcUsers.Add(user);
    }
    const CVexoCUAUser* pAlice = FindUser(rcUsers, kAlice);
    ASSERT_NE(pAlice, nullptr);
    EXPECT_EQ(pAlice->UserDisplayName, "Alice Liddell");
    EXPECT_EQ(pAlice->UserDisplayNameF, VexoCUAAnsi("ありす").c_str());
    EXPECT_EQ(pAlice->EMail, "alice@example.com");
    EXPECT_NE(FindUser(rcUsers, "carol"), nullptr);
    // carol took the place of seat001, so the old name must be gone as well as the new one
    // present.
    EXPECT_EQ(FindUser(rcUsers, "seat001"), nullptr);

    // The administrator's management with the tax-accountant detail.
    CVexoCUAUserManage1 manage;
    // The office, user type and tax fields belong to the detail record and are written by a call
    // of their own, apart from the plain user data.
    CVexoCUAUserDetail detail;
    detail.OfficeID = "0042";
    detail.UserType = VexoCUATaxAccountantType2;
    detail.EtaxUserID = "E123";
    EXPECT_TRUE(manage.UpdateUserDetailInfo(kBob, detail)) << LastError();
    CVexoCUAUser bob = *pBob;
    bob.UserDisplayName = "Bob Builder";
    EXPECT_TRUE(manage.UpdateUserInfo(kBob, "", bob, FALSE)) << LastError();
    // dave takes over seat002 as carol took seat001, again leaving the number of users as it was.
    EXPECT_TRUE(manage.InitializeUserInfoWithDetail("seat002", "dave")) << LastError();
    CStringArray rcNames;
    rcNames.Add(kBob);
    rcNames.Add("dave");
    CArray<CVexoCUAUserWithDetail, CVexoCUAUserWithDetail&> rcDetails;
    // With a list of names the answer is limited to those users, here bob and dave.
    ASSERT_TRUE(manage.GetUserListWithDetail(rcNames, rcDetails)) << LastError();
    ASSERT_EQ(rcDetails.GetSize(), 2);
    const CVexoCUAUserWithDetail* pBobDetail = FindUser(rcDetails, kBob);
    ASSERT_NE(pBobDetail, nullptr);
    EXPECT_EQ(pBobDetail->OfficeID, "0042");
    EXPECT_EQ(pBobDetail->UserType, VexoCUATaxAccountantType2);
    EXPECT_EQ(pBobDetail->EtaxUserID, "E123");
    EXPECT_EQ(pBobDetail->UserDisplayName, "Bob Builder");
    EXPECT_NE(FindUser(rcDetails, "dave"), nullptr);
    ASSERT_TRUE(manage.GetUserListWithDetail(rcDetails)) << LastError();
    // The overload without names returns the whole group. Six and not eight also shows that the
    // array is replaced, not added to the two entries it held.
    EXPECT_EQ(rcDetails.GetSize(), 6);

    EXPECT_TRUE(login.Logout()) << LastError();
}

// The library and the service agree that letter case does not tell user names
// apart: a login as Alice is alice's (the session holds her stored spelling), a
// change of ALICE is hers, and nobody else may be renamed to ALICE.
TEST_F(EndToEndTest, UserNamesAreOneNameWhateverTheirLetterCase) {
    CVexoCUALogin1 login;
    // The stored name is "alice"; logging in as "Alice" must reach the same account.
    ASSERT_NO_FATAL_FAILURE(LoginAs(login, "Alice", kAlicePassword));
    EXPECT_EQ(ViewSession().m_strUser, kAlice);
    CVexoCUAUserInfoChange1 change;
    // alice is changing her own data here and gives her password along with it, whereas the
    // administrator's calls leave that argument empty.
    EXPECT_TRUE(change.SetUserInfo("ALICE", "ALICE", FALSE, "Alice Liddell", "", "", kAlicePassword,
                                   "", CUA_USERAUTORITY_GENERAL, CUA_DATAACCESS_LIMITED, FALSE,
                                   FALSE, FALSE, "", TRUE))
        << LastError();
    EXPECT_TRUE(login.Logout()) << LastError();

    ASSERT_NO_FATAL_FAILURE(LoginAs(login, kAdmin, kAdminPassword));
    CVexoCUAUserList1 list;
    int nCount = 0;
    ASSERT_TRUE(list.GetListCount(nCount));
    CArray<CVexoCUAUser, CVexoCUAUser&> rcUsers;
    for (int i = 0; i < nCount; ++i) {
        CVexoCUAUser user;
        ASSERT_TRUE(list.GetListData(i, user));
        rcUsers.Add(user);
    }
    const CVexoCUAUser* pAlice = FindUser(rcUsers, kAlice);  // listed as stored
    ASSERT_NE(pAlice, nullptr);
    EXPECT_EQ(pAlice->UserDisplayName, "Alice Liddell");
    const CVexoCUAUser* pBob = FindUser(rcUsers, kBob);
    ASSERT_NE(pBob, nullptr);

    // A copy of bob's entry with just the name altered, so the name is the one thing the service
    // can object to.
    CVexoCUAUser renamed = *pBob;
    renamed.UserName = "ALICE";
    CVexoCUAUserManage1 manage;
    EXPECT_FALSE(manage.UpdateUserInfo(kBob, "", renamed, TRUE));
    EXPECT_EQ(LastCode(), "EVX100");
    // The same rename through the other class; together with the seat renaming below, three routes
    // must give the same EVX100.
    EXPECT_FALSE(change.SetUserInfo(kBob, "ALICE", TRUE, "", "", "", "", "",
                                    CUA_USERAUTORITY_INTERMEDIATE, CUA_DATAACCESS_LIMITED, FALSE,
                                    FALSE, FALSE, "", TRUE));
    EXPECT_EQ(LastCode(), "EVX100");
    EXPECT_FALSE(change.InitializeUserInfo("seat001", "Alice"));
    EXPECT_EQ(LastCode(), "EVX100");
    // The operator cannot add her twin either.
    EXPECT_NE(m_pAuthd->Command({"add-user", "--group", kGroup, "--user-name", "ALICE"}), 0);
    EXPECT_TRUE(login.Logout()) << LastError();
}

TEST_F(EndToEndTest, WorkgroupManageMainPath) {
    CVexoCUALogin1 login;
    ASSERT_NO_FATAL_FAILURE(LoginAs(login, kAdmin, kAdminPassword));

    CVexoCUAWorkgroupManage1 manage;
    ASSERT_TRUE(manage.AddWorkgroup("sales", "Sales")) << LastError();
    ASSERT_TRUE(manage.AddWorkgroup("audit", "Audit")) << LastError();
    // The name is taken, so EVX112 comes back. The list below still has two workgroups, so the
    // refused call added none.
    EXPECT_FALSE(manage.AddWorkgroup("sales", "Again"));
    EXPECT_EQ(LastCode(), "EVX112");
    // Membership after these three calls: sales has alice and bob, audit has alice. The counts
    // below follow from it.
    ASSERT_TRUE(manage.AddWorkgroupUser("sales", kAlice)) << LastError();
    ASSERT_TRUE(manage.AddWorkgroupUser("sales", kBob)) << LastError();
    ASSERT_TRUE(manage.AddWorkgroupUser("audit", kAlice)) << LastError();
    EXPECT_TRUE(manage.SetWorkgroupInfo("sales", "Sales team")) << LastError();

    CArray<CVexoCUAWorkgroup, CVexoCUAWorkgroup&> rcWorkgroups;
    ASSERT_TRUE(manage.GetWorkgroupList(rcWorkgroups)) << LastError();
    EXPECT_EQ(rcWorkgroups.GetSize(), 2);
    const CVexoCUAWorkgroup* pSales = FindWorkgroup(rcWorkgroups, "sales");
    ASSERT_NE(pSales, nullptr);
    EXPECT_EQ(pSales->WorkgroupDisplayName, "Sales team");
    // AddWorkgroup was given no key, so the service must have assigned one; the grants test relies
    // on such keys.
    EXPECT_NE(pSales->WorkgroupKeyName, "");

    // The array still holds two entries from the call before. alice is in two workgroups, so a
    // result of two shows that the old contents were replaced; appending would give four.
    ASSERT_TRUE(manage.GetWorkgroupListByUser(kAlice, rcWorkgroups)) << LastError();
    EXPECT_EQ(rcWorkgroups.GetSize(), 2);
    CArray<CVexoCUAUser, CVexoCUAUser&> rcMembers;
    ASSERT_TRUE(manage.GetUserListByWorkgroup("sales", rcMembers)) << LastError();
    EXPECT_EQ(rcMembers.GetSize(), 2);
    EXPECT_NE(FindUser(rcMembers, kBob), nullptr);

    CArray<CVexoCUAWorkgroupWithUsers, CVexoCUAWorkgroupWithUsers&> rcWithUsers;
    ASSERT_TRUE(manage.GetWorkgroupListWithUsers(rcWithUsers)) << LastError();
    ASSERT_EQ(rcWithUsers.GetSize(), 2);
    // Looks at the name to choose the expected size, 2 for sales and 1 for audit, so the order of
    // the answer does not matter.
    for (INT_PTR i = 0; i < rcWithUsers.GetSize(); ++i) {
        SCOPED_TRACE(rcWithUsers[i].WorkgroupName.GetString());
        EXPECT_EQ(rcWithUsers[i].Users.GetSize(), rcWithUsers[i].WorkgroupName == "sales" ? 2 : 1);
    }

    // Takes bob out of sales and leaves alice, so one member remains.
    EXPECT_TRUE(manage.DeleteWorkgroupUser("sales", kBob)) << LastError();
    ASSERT_TRUE(manage.GetUserListByWorkgroup("sales", rcMembers));
    EXPECT_EQ(rcMembers.GetSize(), 1);
    // Covers sales and audit in one call: alice goes from two workgroups to none, while the
    // workgroups themselves stay.
    EXPECT_TRUE(manage.DeleteWorkgroupUserFromAllWorkgroup(kAlice)) << LastError();
    ASSERT_TRUE(manage.GetWorkgroupListByUser(kAlice, rcWorkgroups));
    EXPECT_EQ(rcWorkgroups.GetSize(), 0);
    // Leaves sales behind, so DeleteWorkgroupAll below still has something to delete.
    EXPECT_TRUE(manage.DeleteWorkgroup("audit")) << LastError();
    ASSERT_TRUE(manage.GetWorkgroupList(rcWorkgroups));
    EXPECT_EQ(rcWorkgroups.GetSize(), 1);
    EXPECT_TRUE(manage.DeleteWorkgroupAll()) << LastError();
    ASSERT_TRUE(manage.GetWorkgroupList(rcWorkgroups));
    EXPECT_EQ(rcWorkgroups.GetSize(), 0);

    EXPECT_TRUE(login.Logout()) << LastError();
}

TEST_F(EndToEndTest, GroupSettingsAndGrantsMainPaths) {
    // Services are registered by the operator and not through the client classes. The kind, app or
    // tool, decides which of the two lists below shows them.
    ASSERT_EQ(m_pAuthd->Command(
                  {"add-service", "--key", "app.ledger", "--kind", "app", "--name", "Ledger"}),
              0);
    ASSERT_EQ(m_pAuthd->Command({"add-service", "--key", "tool.export", "--kind", "tool"}), 0);

    // Before anyone logs in, a login screen may ask whether the group uses SSO.
    CVexoCUAGroupSSOSettings1 sso;
    CVexoCUAIdpData idp;
    // No settings are stored yet, hence EVX109. The same call succeeds further down, after
    // SetSSOSettings.
    EXPECT_FALSE(sso.GetSSOSettingsByGroupName(kGroup, idp, "", "", "", ""));
    EXPECT_EQ(LastCode(), "EVX109");

    CVexoCUALogin1 login;
    ASSERT_NO_FATAL_FAILURE(LoginAs(login, kAdmin, kAdminPassword));

    // Password policy.
    CVexoCUAGroupPasswordPolicy1 policy;
    // The four numbers differ from one another, so reading them back would expose two values that
    // had changed places.
    ASSERT_TRUE(policy.SetPasswordPolicy(5, 6, 4, 1, "security@example.com", "")) << LastError();
    int nHistory = -1, nExpiry = -1, nLock = -1, nNotify = -1;
    CString strEmail1, strEmail2;
    ASSERT_TRUE(policy.GetPasswordPolicy(nHistory, nExpiry, nLock, nNotify, strEmail1, strEmail2))
        << LastError();
    EXPECT_EQ(nHistory, 5);
    EXPECT_EQ(nExpiry, 6);
    EXPECT_EQ(nLock, 4);
    EXPECT_EQ(nNotify, 1);
    EXPECT_EQ(strEmail1, "security@example.com");
    EXPECT_EQ(strEmail2, "");
    // With 6, 4 and 1 accepted just above, the 99 in the history place is the value under test.
    EXPECT_FALSE(policy.SetPasswordPolicy(99, 6, 4, 1, nullptr, nullptr));
    EXPECT_EQ(LastCode(), "EVX128");

    // Single sign-on settings, for the group and by its name.
    CVexoCUAIdpData set;
    // The settings are stored but not switched on, and reading them back must keep that
    // difference.
    set.UseSSO = FALSE;
    set.Issuer = "https://idp.example.com/issuer";
    set.Url = "https://idp.example.com/sso";
    // Any X.509 certificate will do as the identity provider's; ours is at hand.
    std::ifstream certFile(m_pAuthd->CertPath());
    // Reads the whole file through a pair of stream iterators. The extra parentheses keep the
    // compiler from taking the line for a function declaration.
    std::string strCertPem((std::istreambuf_iterator<char>(certFile)),
                           std::istreambuf_iterator<char>());
    ASSERT_FALSE(strCertPem.empty());
    set.CertKey = strCertPem.c_str();
    ASSERT_TRUE(sso.SetSSOSettings(set)) << LastError();
    CVexoCUAIdpData got;
    ASSERT_TRUE(sso.GetSSOSettings(got)) << LastError();
    EXPECT_FALSE(got.UseSSO);
    EXPECT_EQ(got.Issuer, set.Issuer);
    EXPECT_EQ(got.Url, set.Url);
    // The PEM text must come back unchanged, line breaks included.
    EXPECT_EQ(got.CertKey, set.CertKey);
    CVexoCUAIdpData byName;
    ASSERT_TRUE(sso.GetSSOSettingsByGroupName(kGroup, byName, "", "", "", "")) << LastError();
    EXPECT_EQ(byName.Url, set.Url);

    // Grants of a service to a tier, a workgroup and a user.
    CVexoCUAWorkgroupManage1 workgroups;
    ASSERT_TRUE(workgroups.AddWorkgroup("sales", "Sales")) << LastError();
    CArray<CVexoCUAWorkgroup, CVexoCUAWorkgroup&> rcWorkgroups;
    ASSERT_TRUE(workgroups.GetWorkgroupList(rcWorkgroups));
    ASSERT_EQ(rcWorkgroups.GetSize(), 1);
    // Grants name workgroups and users by key, not by display name, so the keys are collected
    // first. This is a copy, independent of the array.
    const CString strSalesKey = rcWorkgroups[0].WorkgroupKeyName;
    CVexoCUAUserList1 users;
    CString strAliceKey;
    int nCount = 0;
    ASSERT_TRUE(users.GetListCount(nCount));
    for (int i = 0; i < nCount; ++i) {
        CVexoCUAUser user;
        ASSERT_TRUE(users.GetListData(i, user));
        if (user.UserName == kAlice) strAliceKey = user.UserKeyName;
    }
    // Stops here if alice was not found; an empty key would make the grant below meaningless.
    ASSERT_NE(strAliceKey, "");

    CVexoCUAUserGrantServiceManage1 grants;
    CArray<CVexoCUAUserGrantService, CVexoCUAUserGrantService&> rcServices;
    ASSERT_TRUE(grants.GetUserGrantAppServiceList(rcServices)) << LastError();
    // Two services are registered but one is of kind app, so a second entry would mean that the
    // kinds were mixed.
    ASSERT_EQ(rcServices.GetSize(), 1);
    EXPECT_EQ(rcServices[0].ServiceKeyName, "app.ledger");
    ASSERT_TRUE(grants.GetUserGrantToolServiceList(rcServices)) << LastError();
    ASSERT_EQ(rcServices.GetSize(), 1);
    EXPECT_EQ(rcServices[0].ServiceKeyName, "tool.export");

    CArray<CUA_USERAUTORITY_TYPE, CUA_USERAUTORITY_TYPE> rcAddTiers, rcNoTiers;
    rcAddTiers.Add(CUA_USERAUTORITY_INTERMEDIATE);
    CStringArray rcAddWorkgroups, rcAddUsers, rcNone;
    rcAddWorkgroups.Add(strSalesKey);
    rcAddUsers.Add(strAliceKey);
    // Setting 3: granted to the listed tiers, workgroup members and users.
    ASSERT_TRUE(grants.SetUserGrantService("app.ledger", CUA_UGS_AUTHORITY_TYPE3, rcAddTiers,
                                           rcNoTiers, rcAddWorkgroups, rcNone, rcAddUsers, rcNone))
        << LastError();
    // Starts at a different setting, so reading TYPE3 below proves that the call filled it in.
    CUA_UGS_AUTHORITY_TYPE eSetting = CUA_UGS_AUTHORITY_TYPE1;
    CArray<CUA_USERAUTORITY_TYPE, CUA_USERAUTORITY_TYPE> rcTiers;
    CStringArray rcWorkgroupKeys, rcUserKeys;
    CArray<CVexoCUAUserWithUserGrantServiceAuthority, CVexoCUAUserWithUserGrantServiceAuthority&>
        rcGrantUsers;
    ASSERT_TRUE(grants.GetUserGrantService("app.ledger", eSetting, rcTiers, rcWorkgroupKeys,
                                           rcUserKeys, rcGrantUsers))
        << LastError();
    EXPECT_EQ(eSetting, CUA_UGS_AUTHORITY_TYPE3);
    ASSERT_EQ(rcTiers.GetSize(), 1);
    EXPECT_EQ(rcTiers[0], CUA_USERAUTORITY_INTERMEDIATE);
    ASSERT_EQ(rcWorkgroupKeys.GetSize(), 1);
    EXPECT_EQ(rcWorkgroupKeys[0], strSalesKey);
    ASSERT_EQ(rcUserKeys.GetSize(), 1);
    EXPECT_EQ(rcUserKeys[0], strAliceKey);
    // Lists the whole group with a granted flag for each user, not just those who have the grant.
    EXPECT_EQ(rcGrantUsers.GetSize(), 6);
    // alice by name, bob by his tier, nobody else.
    const struct {
        const char* m_lpUser;
        BOOL m_bGranted;
    } kGrants[] = {{kAlice, TRUE}, {kBob, TRUE}, {kAdmin, FALSE}, {"seat002", FALSE}};
    // alice is listed by key and bob has the intermediate tier. The sales workgroup has no
    // members, so it adds nobody, and the administrator gets no grant from that role alone.
    for (const auto& g : kGrants) {
        SCOPED_TRACE(g.m_lpUser);
        const CVexoCUAUserWithUserGrantServiceAuthority* pUser = FindUser(rcGrantUsers, g.m_lpUser);
        ASSERT_NE(pUser, nullptr);
        EXPECT_EQ(pUser->UserGrantServiceAuthority, g.m_bGranted);
    }

    EXPECT_TRUE(login.Logout()) << LastError();
}

TEST_F(EndToEndTest, LoginHistoryMainPath) {
    // Two logins of alice and the administrator's, each with its logout.
    for (int i = 0; i < 2; ++i) {
        // A new login object for each round, so the second login owes nothing to the state of the
        // first.
        CVexoCUALogin1 login;
        ASSERT_NO_FATAL_FAILURE(LoginAs(login, kAlice, kAlicePassword));
        EXPECT_TRUE(login.Logout()) << LastError();
    }
    CVexoCUALogin1 login;
    ASSERT_NO_FATAL_FAILURE(LoginAs(login, kAdmin, kAdminPassword));

    CVexoCUALoginHistoryFilterCondition condition;
    const COleDateTime now = COleDateTime::GetCurrentTime();
    // m_dt counts days, so the filter runs from one day before now to one day after. The margin
    // keeps small clock or rounding differences from cutting off entries just written.
    condition.DateStart = COleDateTime(now.m_dt - 1.0);
    condition.DateEnd = COleDateTime(now.m_dt + 1.0);
    condition.AccountType = CUA_ACCOUNT_TYPE1;
    CVexoCUALoginHistory1 history;
    CArray<CVexoCUALoginHistoryInfo, CVexoCUALoginHistoryInfo&> rcEntries;
    ASSERT_TRUE(history.GetLoginHistoryList(condition, rcEntries)) << LastError();
    int nAlice = 0;
    for (INT_PTR i = 0; i < rcEntries.GetSize(); ++i) {
        const CVexoCUALoginHistoryInfo& e = rcEntries[i];
        SCOPED_TRACE(std::string(e.UserName.GetString()) + " " +
                     e.OperationDate.Format().GetString());
        // The logins of this test were all made from this process over loopback, so one computer
        // name and one address fit every entry.
        EXPECT_EQ(e.ComputerName, HostName().c_str());
        EXPECT_EQ(e.IpAddress, "127.0.0.1");
        // Local wall-clock time, within the last minutes.
        EXPECT_EQ(e.OperationDate.GetStatus(), COleDateTime::valid);
        // Ten minutes as a fraction of a day: 10 / 1440 is about 0.007. An entry off by an hour,
        // as from a time zone mistake, differs by about 0.042 and fails.
        EXPECT_LT(std::abs(e.OperationDate.m_dt - now.m_dt), 10.0 / (24 * 60));
        if (e.UserName == kAlice) ++nAlice;
    }
    // A lower bound only, since the list may hold more than the two logins, for instance the
    // logouts.
    EXPECT_GE(nAlice, 2);
    EXPECT_NE(FindUser(rcEntries, kAdmin), nullptr);

    // One user's entries only, then delete them.
    CVexoCUAUserList1 users;
    int nCount = 0;
    ASSERT_TRUE(users.GetListCount(nCount));
    for (int i = 0; i < nCount; ++i) {
        CVexoCUAUser user;
        ASSERT_TRUE(users.GetListData(i, user));
        // Narrows the same condition to alice by her key; the dates and account type stay as they
        // were.
        if (user.UserName == kAlice) condition.UserKeyName = user.UserKeyName;
    }
    ASSERT_NE(condition.UserKeyName, "");
    rcEntries.RemoveAll();
    ASSERT_TRUE(history.GetLoginHistoryList(condition, rcEntries)) << LastError();
    // The service's filter must agree with the count made by hand from the unfiltered list.
    EXPECT_EQ(rcEntries.GetSize(), nAlice);
    int nDeleted = -1;
    // Deletes by the very condition just used for reading, so the number deleted must match the
    // number listed.
    ASSERT_TRUE(history.DeleteLoginHistory(condition, nDeleted)) << LastError();
    EXPECT_EQ(nDeleted, nAlice);
    rcEntries.RemoveAll();
    ASSERT_TRUE(history.GetLoginHistoryList(condition, rcEntries)) << LastError();
    EXPECT_EQ(rcEntries.GetSize(), 0);

    EXPECT_TRUE(login.Logout()) << LastError();
}

// ---------------------------------------------------------------------------
// The service cannot be used: the cache login is offered

TEST_F(EndToEndTest, StoppedServiceOffersTheCacheLogin) {
    {
        // An online login writes alice's cache entry.
        CVexoCUALogin1 login;
        // Without this earlier success there would be nothing to log in from offline, as
        // StoppedServiceWithoutCacheMakesNoOffer shows.
        ASSERT_NO_FATAL_FAILURE(LoginAs(login, kAlice, kAlicePassword));
        EXPECT_TRUE(login.Logout()) << LastError();
    }
    // An exit status of 0 also confirms that the service ended in good order on SIGTERM, without
    // the forced kill.
    ASSERT_EQ(m_pAuthd->Stop(), 0);

    CVexoCUAShmHelper peer(PeerPath().c_str());
    {
        CVexoCUALogin1 login;
        int bCanTryCacheLogin = -1;
        EXPECT_FALSE(
            login.Login(kGroup, kAlice, kAlicePassword, bCanTryCacheLogin, "", "", "", ""));
        // EVX124 stands for a service that cannot be reached. The failed Login leaves no records;
        // the offer has to be taken up by a call of its own.
        EXPECT_EQ(LastCode(), "EVX124");
        EXPECT_EQ(bCanTryCacheLogin, TRUE);
        EXPECT_FALSE(ViewSession().m_bLogin);

        // CacheLogin takes no arguments: it works with what the failed Login on this same object
        // was given, so the two calls must be made on one object and in this order.
        ASSERT_TRUE(login.CacheLogin()) << LastError();
        CSessionView view = ViewSession();
        EXPECT_TRUE(view.m_bLogin);
        EXPECT_EQ(view.m_strUser, kAlice);
        EXPECT_TRUE(view.m_bCache);
        // The peer must see the offline login as well, marked cache=1 where an online one shows
        // cache=0.
        std::string strWho = peer.Call("who");
        EXPECT_EQ(strWho.rfind(std::string("login|") + kGroup + "|" + kAlice + "|", 0), 0u)
            << strWho;
        EXPECT_NE(strWho.find("|cache=1|"), std::string::npos) << strWho;
        // A cache login has no session at the service to end; whatever Logout
        // answers for that, the session's records go.
        login.Logout();
        EXPECT_FALSE(ViewSession().m_bLogin);
        EXPECT_EQ(peer.Call("who"), "none");
    }
    {
        // A wrong password: the offer still comes (the service was not asked),
        // but the cache refuses the password.
        CVexoCUALogin1 login;
        int bCanTryCacheLogin = -1;
        EXPECT_FALSE(
            login.Login(kGroup, kAlice, "Wrong-Secret1", bCanTryCacheLogin, "", "", "", ""));
        EXPECT_EQ(LastCode(), "EVX124");
        EXPECT_EQ(bCanTryCacheLogin, TRUE);
        EXPECT_FALSE(login.CacheLogin());
        // The same code as for a wrong password online, so an application can treat both alike.
        EXPECT_EQ(LastCode(), "EVX106");
        EXPECT_FALSE(ViewSession().m_bLogin);
    }
    {
        // A user who never logged in on this computer has no entry.
        CVexoCUALogin1 login;
        int bCanTryCacheLogin = -1;
        EXPECT_FALSE(login.Login(kGroup, kBob, kBobPassword, bCanTryCacheLogin, "", "", "", ""));
        EXPECT_EQ(LastCode(), "EVX124");
        // Whether an offer is made to a user without an entry is left open here; if it is, taking
        // it up must fail with EVX139, not with the wrong password code.
        if (bCanTryCacheLogin) {
            EXPECT_FALSE(login.CacheLogin());
            EXPECT_EQ(LastCode(), "EVX139");
        }
        EXPECT_FALSE(ViewSession().m_bLogin);
    }
}

TEST_F(EndToEndTest, LoginCacheFollowsPasswordChanges) {
    // Each way of changing the password on this computer leaves the cache
    // opening with the new password and never with the old one.
    const char* const kSecond = "Al1ce-Second!";
    const char* const kThird = "Al1ce-Third!!";
    {
        CVexoCUALogin1 login;
        ASSERT_NO_FATAL_FAILURE(LoginAs(login, kAlice, kAlicePassword));
        CVexoCUAUserInfoChange1 change;
        // First way: the logged-in user changes the password, and the entry written by the login
        // just before has to follow.
        ASSERT_TRUE(change.SetPassword(kAlicePassword, kSecond)) << LastError();
        EXPECT_TRUE(login.Logout()) << LastError();
    }
    {
        CVexoCUALogin1 login;
        // Second way: the change is part of the login. It starts from kSecond, so it also proves
        // that the service took the first change.
        ASSERT_TRUE(login.LoginAndChangePassword(kGroup, kAlice, kSecond, kThird, "", "", "", ""))
            << LastError();
        EXPECT_TRUE(login.Logout()) << LastError();
    }
    {
        // Bob's entry, whose password an administrator then sets on this computer.
        CVexoCUALogin1 login;
        // This login exists to create bob's cache entry; otherwise the later EVX139 would prove
        // nothing about its removal.
        ASSERT_NO_FATAL_FAILURE(LoginAs(login, kBob, kBobPassword));
        EXPECT_TRUE(login.Logout()) << LastError();
        // The same object can be used for another user after a successful logout.
        ASSERT_NO_FATAL_FAILURE(LoginAs(login, kAdmin, kAdminPassword));
        CVexoCUAUserList1 list;
        ASSERT_TRUE(list.Refresh()) << LastError();
        int nCount = 0;
        list.GetListCount(nCount);
        CVexoCUAUser bob;
        for (int i = 0; i < nCount; ++i) {
            CVexoCUAUser user;
            // Takes a full copy of bob's entry, so that the update below sends his other data back
            // unchanged and alters just the password.
            if (list.GetListData(i, user) && user.UserName == kBob) bob = user;
        }
        // If bob was not in the list the object is still empty; stop before sending that as an
        // update.
        ASSERT_EQ(bob.UserName, kBob);
        bob.Password = "B0b-Given-By-Admin1";
        CVexoCUAUserManage1 manage;
        ASSERT_TRUE(manage.UpdateUserInfo(kBob, "", bob, FALSE)) << LastError();
        EXPECT_TRUE(login.Logout()) << LastError();
    }
    // Comes after the last password change, since those need the service; from here on the cache
    // alone decides.
    ASSERT_EQ(m_pAuthd->Stop(), 0);
    {
        // Bob's entry is gone: neither password opens anything offline.
        CVexoCUALogin1 login;
        int bCanTryCacheLogin = -1;
        EXPECT_FALSE(login.Login(kGroup, kBob, kBobPassword, bCanTryCacheLogin, "", "", "", ""));
        ASSERT_EQ(bCanTryCacheLogin, TRUE);  // alice's entry is there
        EXPECT_FALSE(login.CacheLogin());
        // EVX139 says that there is no entry, where EVX106 would mean an entry with another
        // password. So the administrator's change removed the entry and did not rewrite it.
        EXPECT_EQ(LastCode(), "EVX139");
    }
    struct CCase {
        const char* m_lpPassword;
        bool m_bOpens;
    };
    // The password changed twice, so the first two must be refused with EVX106 and the third must
    // open the entry.
    const CCase rcCases[] = {{kAlicePassword, false}, {kSecond, false}, {kThird, true}};
    for (const CCase& c : rcCases) {
        SCOPED_TRACE(c.m_lpPassword);
        CVexoCUALogin1 login;
        int bCanTryCacheLogin = -1;
        EXPECT_FALSE(
            login.Login(kGroup, kAlice, c.m_lpPassword, bCanTryCacheLogin, "", "", "", ""));
        ASSERT_EQ(bCanTryCacheLogin, TRUE);
        // The comparison with FALSE turns the library's integer result into a bool that can be set
        // against the expected one.
        EXPECT_EQ(c.m_bOpens, login.CacheLogin() != FALSE) << LastError();
        if (!c.m_bOpens) {
            EXPECT_EQ(LastCode(), "EVX106");
        }
        // Frees the session for the next round. After a refused cache login there is nothing to
        // end, so the result is not checked.
        login.Logout();
    }
}

TEST_F(EndToEndTest, StoppedServiceWithoutCacheMakesNoOffer) {
    ASSERT_EQ(m_pAuthd->Stop(), 0);
    CVexoCUALogin1 login;
    int bCanTryCacheLogin = -1;
    EXPECT_FALSE(login.Login(kGroup, kAlice, kAlicePassword, bCanTryCacheLogin, "", "", "", ""));
    EXPECT_EQ(LastCode(), "EVX124");
    // The state directory is new and nobody has logged in online, so there is no cache to offer.
    EXPECT_EQ(bCanTryCacheLogin, FALSE);
    EXPECT_FALSE(login.CacheLogin());
    // CacheLogin without an offer gives EVX117, unlike EVX139, which follows an offer when the
    // user has no entry.
    EXPECT_EQ(LastCode(), "EVX117");
}

TEST_F(EndToEndTest, MaintenanceOffersTheCacheLogin) {
    {
        CVexoCUALogin1 login;
        ASSERT_NO_FATAL_FAILURE(LoginAs(login, kAlice, kAlicePassword));
        EXPECT_TRUE(login.Logout()) << LastError();
    }
    // The operator command changes the store while the service keeps running, so no restart is
    // needed for it to take effect.
    ASSERT_EQ(m_pAuthd->Command({"maintenance", "on"}), 0);
    {
        CVexoCUALogin1 login;
        int bCanTryCacheLogin = -1;
        EXPECT_FALSE(
            login.Login(kGroup, kAlice, kAlicePassword, bCanTryCacheLogin, "", "", "", ""));
        // EVX108 tells maintenance from EVX124, an unreachable service; both lead to the same
        // offer.
        EXPECT_EQ(LastCode(), "EVX108");
        EXPECT_EQ(bCanTryCacheLogin, TRUE);
        ASSERT_TRUE(login.CacheLogin()) << LastError();
        CSessionView view = ViewSession();
        EXPECT_TRUE(view.m_bLogin);
        EXPECT_TRUE(view.m_bCache);
        login.Logout();
        EXPECT_FALSE(ViewSession().m_bLogin);
    }
    {
        CVexoCUALogin1 login;
        int bCanTryCacheLogin = -1;
        EXPECT_FALSE(
            login.Login(kGroup, kAlice, "Wrong-Secret1", bCanTryCacheLogin, "", "", "", ""));
        // The online answer is the same as for the right password, so it gives no verdict on the
        // password; that comes from the cache, with EVX106.
        EXPECT_EQ(LastCode(), "EVX108");
        EXPECT_EQ(bCanTryCacheLogin, TRUE);
        EXPECT_FALSE(login.CacheLogin());
        EXPECT_EQ(LastCode(), "EVX106");
    }
    // After maintenance the online login works again.
    ASSERT_EQ(m_pAuthd->Command({"maintenance", "off"}), 0);
    CVexoCUALogin1 login;
    ASSERT_NO_FATAL_FAILURE(LoginAs(login, kAlice, kAlicePassword));
    // Shows that the login came from the service again, although the cache entry is still there to
    // be used.
    EXPECT_FALSE(ViewSession().m_bCache);
    EXPECT_TRUE(login.Logout()) << LastError();
}

}  // namespace
