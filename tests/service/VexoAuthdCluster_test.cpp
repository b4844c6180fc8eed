// Several vexo-authd instances on one store, as an operator runs them: side by
// side, and behind HAProxy. Whatever one instance accepted, refused or ended
// holds on every other, and on the same instance after a restart.
#include "VexoAuthdHarness.h"
#include "VexoCUALoopback.h"
#include "VexoCUAProcess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace vexoauthd::test {
namespace {

// Checks that instances sharing a store behave as one service. The first test races two instances
// called directly; the others use a fixture that starts three instances, then a proxy configured
// with their ports, then a client of that proxy. A test picks an instance itself through Instance,
// or leaves the choice to the proxy through Call. What the instances share is the store, so a
// change made through one is checked through the others. The races accept either side as the
// winner and pin down the combined outcome.
const char* const kUserPassword = "Us3r-Secret!";
using Clock = std::chrono::steady_clock;

// A file that cannot be opened reads as an empty string, so callers see missing text rather than
// an error.
std::string ReadAll(const std::string& lpPath) {
    std::ifstream in(lpPath);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Writes the errorfile of docs/service.md's HAProxy example to lpPath, with
// the shell lines the document gives for it.
bool WriteDocumentedErrorFile(const std::string& lpPath) {
    std::string doc = ReadAll(std::string(VEXOCUA_SOURCE_DIR) + "/docs/service.md");
    const std::string kFile = "/etc/haproxy/errors/vexo-authd-503.http";
    size_t b = doc.find("  body='");
    // A failed first search is carried on as npos, so the one check below covers both a missing
    // start and a missing file name.
    size_t e = b == std::string::npos ? b : doc.find(kFile, b);
    if (e == std::string::npos) return false;
    // Keeps the document's lines up to the file name and puts lpPath in its place, so the
    // documented commands run unchanged but write into the test's directory.
    std::string script = doc.substr(b, e - b) + lpPath + "\n";
    // The unnamed stream is closed at the end of this statement, so the script is complete on disk
    // before bash reads it.
    std::ofstream(lpPath + ".sh", std::ios::trunc) << script;
    return std::system(("bash '" + lpPath + ".sh'").c_str()) == 0;
}

// HAProxy in front of the instances: round robin, a TCP health check,
// client addresses passed on in X-Forwarded-For, and its own 503 as the
// documented errorfile.
class CBalancer {
public:
    // The instances must be running already, as their ports go into the configuration. Each
    // attempt takes a new port and rewrites the file. m_nPort stays 0 until the proxy accepts a
    // connection, which both ends the attempts and tells the fixture whether there is a proxy.
    CBalancer(const std::vector<const CAuthd*>& rcInstances, const std::string& lpDir) {
        // A free port can be taken by another test before HAProxy binds it.
        for (int attempt = 0; attempt < 5 && m_nPort == 0; ++attempt) {
            int port = vexocua::testkit::FreeLoopbackPort();
            std::string cfg = lpDir + "/haproxy.cfg";
            // Another port would not bring back lines missing from the document, so this ends the
            // attempts.
            if (!WriteDocumentedErrorFile(lpDir + "/503.http")) break;
            std::ofstream out(cfg, std::ios::trunc);
            // With redispatch, a connection that fails on one instance can be retried on another.
            // The errorfile is what the client gets when no instance can take the request.
            out << "global\n  maxconn 2000\n"
                   "defaults\n  mode http\n  timeout connect 2s\n  timeout client 30s\n"
                   "  timeout server 30s\n  timeout http-request 10s\n  retries 3\n"
                   "  option redispatch\n  errorfile 503 "
                << lpDir
                << "/503.http\n"
                   "frontend authd\n  bind 127.0.0.1:"
                << port
                << "\n  default_backend instances\n"
                   "backend instances\n  balance roundrobin\n  option forwardfor\n";
            // One failed check takes a server out and two good ones bring it back. At 200 ms
            // between checks, a dead instance is normally noticed within a fraction of a second,
            // which the load test's settling time relies on.
            for (size_t i = 0; i < rcInstances.size(); ++i)
                out << "  server a" << i << " 127.0.0.1:" << rcInstances[i]->Port()
                    << " check inter 200ms fall 1 rise 2\n";
            // The configuration has to be flushed before the proxy starts and reads it.
            out.close();
            // -db keeps HAProxy in the foreground, so m_pid is the proxy itself and the destructor
            // can signal it and wait for it.
            std::vector<std::string> args = {HAPROXY_PROGRAM, "-db", "-f", cfg};
            const std::string log = lpDir + "/haproxy.log";
            m_pid = vexocua::testkit::Spawn(args, {"/dev/null", log, log, true});
            // Polls 300 times, 10 ms apart, so an attempt waits about 3 seconds for the proxy to
            // accept.
            for (int i = 0; i < 300 && m_pid > 0; ++i) {
                if (vexocua::testkit::AcceptsOnLoopback(port)) {
                    m_nPort = port;
                    break;
                }
                int status = 0;
                // The proxy has exited, for example because it could not bind the port. It is
                // reaped here, so m_pid is cleared to keep the destructor from signalling a
                // process id that may since belong to something else.
                if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                    m_pid = -1;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        // A constructor cannot use ASSERT, so the failure is only recorded here; SetUp then stops
        // the test on the port being 0.
        if (m_nPort == 0)
            ADD_FAILURE() << "haproxy did not start: " << ReadAll(lpDir + "/haproxy.log");
        // The first health checks mark every server up.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ~CBalancer() {
        // The guard matters: kill with -1 would signal every process the user is allowed to
        // signal.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            for (int i = 0; i < 500 && waitpid(m_pid, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, WNOHANG);
        }
    }
    int Port() const { return m_nPort; }

private:
    pid_t m_pid = -1;
    int m_nPort = 0;
};

json LoginBody(const std::string& lpUser, const std::string& lpPassword) {
    return {{"GroupName", kGroup},
            {"UserName", lpUser},
            {"Password", lpPassword},
            {"ComputerName", "PC-1"}};
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
size_t Count(const std::string& lpText, const std::string& lpWhat) {
    size_t n = 0;
    for (size_t p = lpText.find(lpWhat); p != std::string::npos; p = lpText.find(lpWhat, p + 1))
        ++n;
    return n;
}

json UserList(CAuthd& d, const std::string& lpToken) {
    return d.Call("GetUserList", json::object(), lpToken).m_body["UserList"];
}

// The update takes a whole User object, so the list entry is turned into one and just its
// authority is changed. Pass an entry read recently, since its other fields are written back as
// they are. Authority 0 is what the test counts as an administrator; 2 is used to demote.
CAnswer SetAuthority(CAuthd& d, const std::string& lpToken, const json& entry, int nAuthority) {
    json u = UserObjectFrom(entry);
    u["UserAuthorityType"] = nAuthority;
    return d.Call("UpdateUserInfoWithDetail",
                  {{"OldUserName", entry["UserName"]},
                   {"OldPassword", nullptr},
                   {"User", u},
                   {"UserKeyNameUpdateFlag", false},
                   {"UserDetail", nullptr}},
                  lpToken);
}

// Two calls started together, one per instance.
std::pair<CAnswer, CAnswer> Race(const std::function<CAnswer()>& a,
                                 const std::function<CAnswer()>& b) {
    // Each thread counts itself in and spins until both have arrived, so neither call starts
    // before the other thread is running. Each result is written by one thread and read after the
    // joins, so it needs no lock.
    std::atomic<int> ready{0};
    CAnswer ra, rb;
    auto run = [&](const std::function<CAnswer()>& fn, CAnswer& out) {
        ++ready;
        while (ready < 2) std::this_thread::yield();
        out = fn();
    };
    std::thread ta(run, std::cref(a), std::ref(ra));
    std::thread tb(run, std::cref(b), std::ref(rb));
    ta.join();
    tb.join();
    return {ra, rb};
}

TEST(VexoAuthdCluster, RacingAdministratorsOnTwoInstancesLeaveExactlyOneOutcome) {
    CAuthd a;
    ASSERT_TRUE(a.Started());
    auto b = CAuthd::Peer(a);
    ASSERT_TRUE(b->Started());
    // Every rename round uses up two seats, so 12 rounds need the 24 seats added below.
    const int kRounds = 12;
    ASSERT_EQ(0,
              a.Command({"add-seats", "--group", kGroup, "--count", std::to_string(2 * kRounds)}));
    a.AddUser("admin2", kUserPassword, "administrator");
    std::string tokA = a.AdminToken();
    std::string tokB = b->Token("admin2", kUserPassword);

    // Two seats given one new name at once: one rename, one duplicate-name
    // refusal, never an internal error.
    json users = UserList(a, tokA);
    // The new seats are recognised by a name that starts with "seat"; users such as admin2 are
    // left out.
    std::vector<std::string> seats;
    for (const auto& u : users)
        if (u["UserName"].get<std::string>().rfind("seat", 0) == 0) seats.push_back(u["UserName"]);
    ASSERT_GE(seats.size(), static_cast<size_t>(2 * kRounds));
    for (int i = 0; i < kRounds; ++i) {
        SCOPED_TRACE("rename round " + std::to_string(i));
        std::string name = "race" + std::to_string(i);
        // Round i takes seats 2i and 2i + 1, so round 3 gives seats 6 and 7 the name race3. No
        // seat is used in two rounds, and the loser of one round cannot disturb the next.
        auto [ra, rb] = Race(
            [&] {
                return a.Call("InitializeUserInfo",
                              {{"OldUserName", seats[2 * i]}, {"NewUserName", name}}, tokA);
            },
            [&] {
                return b->Call("InitializeUserInfo",
                               {{"OldUserName", seats[2 * i + 1]}, {"NewUserName", name}}, tokB);
            });
        // A multiset compares the two outcomes without their order, as either instance may win.
        std::multiset<std::string> outcomes = {ra.m_nStatus == 200 ? "ok" : ra.Code(),
                                               rb.m_nStatus == 200 ? "ok" : rb.Code()};
        EXPECT_EQ((std::multiset<std::string>{"ok", "EOWCC_USER_ALREADY_EXIST"}), outcomes)
            << ra.m_body.dump() << " " << rb.m_body.dump();
        // Reads the list back, because two fitting answers alone would not show that the name was
        // stored once.
        int named = 0;
        for (const auto& u : UserList(a, tokA)) named += u["UserName"] == name;
        EXPECT_EQ(1, named);
    }

    // Each of the two administrators demotes the other at once: one of them
    // stays an administrator.
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE("demote round " + std::to_string(i));
        json list = UserList(a, tokA);
        json admin = FindByName(list, kAdmin), admin2 = FindByName(list, "admin2");
        // Both entries were read before the race, so each side acts on the state in which both are
        // administrators.
        auto [ra, rb] = Race([&] { return SetAuthority(a, tokA, admin2, 2); },
                             [&] { return SetAuthority(*b, tokB, admin, 2); });
        EXPECT_NE(500, ra.m_nStatus) << ra.m_body.dump();
        EXPECT_NE(500, rb.m_nStatus) << rb.m_body.dump();
        // One call must succeed and the other must fail. The code of the refusal is left open, but
        // the two checks above rule out an internal error.
        EXPECT_EQ(1, (ra.m_nStatus == 200) + (rb.m_nStatus == 200))
            << ra.m_body.dump() << " " << rb.m_body.dump();
        int admins = 0;
        // When b has won, kAdmin is no longer an administrator at this point, so the count relies
        // on GetUserList answering such a user as well.
        list = UserList(a, tokA);
        for (const auto& u : list) admins += u["UserAuthorityType"] == 0;
        // Fatal, since the step below needs exactly one administrator left to promote the other.
        ASSERT_EQ(1, admins);
        // The one left promotes the other again for the next round.
        if (ra.m_nStatus == 200)
            ASSERT_EQ(200, SetAuthority(a, tokA, FindByName(list, "admin2"), 0).m_nStatus);
        else
            ASSERT_EQ(200, SetAuthority(*b, tokB, FindByName(list, kAdmin), 0).m_nStatus);
    }
}

// Three instances on one store with a proxy in front. SetUp has to go in this order: the peers are
// made from the first instance, the proxy needs the ports of all three, and the client needs the
// port of the proxy.
class VexoAuthdBalanced : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_first.Started());
        m_rcPeers.push_back(CAuthd::Peer(m_first));
        m_rcPeers.push_back(CAuthd::Peer(m_first));
        for (auto& p : m_rcPeers) ASSERT_TRUE(p->Started());
        m_pBalancer = std::make_unique<CBalancer>(
            std::vector<const CAuthd*>{&m_first, m_rcPeers[0].get(), m_rcPeers[1].get()},
            m_first.Dir());
        ASSERT_GT(m_pBalancer->Port(), 0);
        m_client = std::make_unique<httplib::Client>("127.0.0.1", m_pBalancer->Port());
        m_client->set_read_timeout(30, 0);
    }
    // Takes 0 to 2: 0 is m_first, 1 and 2 are the peers at 0 and 1. The proxy's servers a0 to a2
    // follow the same order.
    CAuthd& Instance(int i) { return i == 0 ? m_first : *m_rcPeers[static_cast<size_t>(i - 1)]; }
    CAnswer Call(const std::string& lpOperation, const json& body,
                 const std::string& lpToken = "") {
        return CallVia(*m_client, lpOperation, body, lpToken);
    }
    // A refused login is recorded as a failure and gives an empty token, so the test goes on and
    // its later calls fail as well.
    std::string Token(const std::string& lpUser, const std::string& lpPassword) {
        CAnswer a = Call("Login", LoginBody(lpUser, lpPassword));
        EXPECT_EQ(200, a.m_nStatus) << a.m_body.dump();
        return a.m_nStatus == 200 ? a.m_body["SessionToken"].get<std::string>() : "";
    }

    // Members are destroyed in reverse order: the client and the proxy go first, then the peers,
    // and last m_first, whose directory holds the proxy's files.
    CAuthd m_first{CTestIdp::Config()};
    std::vector<std::unique_ptr<CAuthd>> m_rcPeers;
    std::unique_ptr<CBalancer> m_pBalancer;
    std::unique_ptr<httplib::Client> m_client;
};

TEST_F(VexoAuthdBalanced, SessionsAndLockOutsHoldOnEveryInstance) {
    m_first.AddUser("carol", kUserPassword);
    // Logins spread over the instances, and each token works on all of them.
    std::vector<std::string> tokens;
    // Round robin over three servers gives each about three of the nine logins. The check below
    // asks for at least one, so it does not depend on an exact split.
    for (int i = 0; i < 9; ++i) tokens.push_back(Token("carol", kUserPassword));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("instance " + std::to_string(i));
        EXPECT_GE(Count(Instance(i).ServerLog(), "op=Login status=200"), 1u);
        for (const auto& t : tokens)
            ASSERT_EQ(200, Instance(i).Call("CheckLogin", json::object(), t).m_nStatus);
    }
    // A logout on one instance ends the session on all.
    ASSERT_EQ(200, Instance(1).Call("Logout", json::object(), tokens[0]).m_nStatus);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ("EOWCC_NOT_LOGIN",
                  Instance(i).Call("CheckLogin", json::object(), tokens[0]).Code());

    // Wrong passwords counted across instances lock the account on all.
    std::string admin = Token(kAdmin, kAdminPassword);
    ASSERT_EQ(200, Call("SetPasswordPolicy",
                        {{"PasswordHistoryCount", 0},
                         {"PasswordExpiryMonth", 0},
                         {"AccountLockInputErrorCount", 3},
                         {"NewDeviceNotification", false},
                         {"NewDeviceNotificationEmail1", ""},
                         {"NewDeviceNotificationEmail2", ""}},
                        admin)
                       .m_nStatus);
    // One wrong password per instance with a limit of 3: no instance sees more than one itself, so
    // the account can be locked only if the errors are added up in the store.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ("EOWCC_INVALID_PASSWORD", Instance(i).Login("carol", "Wrong-Pass-1").Code());
    // The right password is used here, so the refusal comes from the lock and not from another
    // wrong guess.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ("EOWCC_LOCKED_ACCOUNT", Instance(i).Login("carol", kUserPassword).Code());

    // Maintenance switched on in the store closes every instance.
    ASSERT_EQ(0, m_first.Command({"maintenance", "on"}));
    // Asked as kAdmin, because carol is already locked out and could be refused for that reason.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ("EOWCC_ON_MAINTENANCE", Instance(i).Login(kAdmin, kAdminPassword).Code());
    ASSERT_EQ(0, m_first.Command({"maintenance", "off"}));
}

TEST_F(VexoAuthdBalanced, NoInstanceUpIsAnsweredWithAProtocolRefusal) {
    // Shows that the way through the proxy works, so the 503 below is due to the stopped
    // instances.
    ASSERT_EQ(200, Call("Login", LoginBody(kAdmin, kAdminPassword)).m_nStatus);
    for (int i = 0; i < 3; ++i) Instance(i).Stop();
    // Sent without waiting for the health checks. Whether the proxy already knows that the servers
    // are down or finds out while connecting, its own 503 must come back with a body the client
    // can parse.
    CAnswer a = Call("Login", LoginBody(kAdmin, kAdminPassword));
    EXPECT_EQ(503, a.m_nStatus);
    EXPECT_EQ("EOWCC_INTERNAL_SERVER_ERROR", a.Code()) << a.m_body.dump();
}

TEST_F(VexoAuthdBalanced, ASamlResponseLogsInOnceAcrossInstancesAndRestarts) {
    CTestIdp idp;
    ASSERT_TRUE(idp.Ready());
    std::string admin = Token(kAdmin, kAdminPassword);
    ASSERT_EQ(200, Call("SetSSOSettings",
                        {{"UseSSO", true},
                         {"Issuer", kIdpIssuer},
                         {"Url", kIdpUrl},
                         {"CertKey", idp.CertPem()}},
                        admin)
                       .m_nStatus);
    m_first.AddUser("dave", kUserPassword);
    json entry = FindByName(Call("GetUserList", json::object(), admin).m_body["UserList"], "dave");
    json u = UserObjectFrom(entry);
    // Ties dave to the name the identity provider puts into its response; the two strings must
    // stay equal.
    u["IdpNameId"] = "dave@vexo.test";
    ASSERT_EQ(200, Call("UpdateUserInfoWithDetail",
                        {{"OldUserName", "dave"},
                         {"OldPassword", nullptr},
                         {"User", u},
                         {"UserKeyNameUpdateFlag", false},
                         {"UserDetail", nullptr}},
                        admin)
                       .m_nStatus);
    std::string response = idp.Response("dave@vexo.test");
    ASSERT_FALSE(response.empty());
    json body = {{"GroupName", kGroup}, {"SamlResponse", response}, {"ComputerName", "PC-SSO"}};
    // Sent to all three at once: exactly one login.
    std::vector<CAnswer> answers(3);
    std::vector<std::thread> threads;
    // The threads share one body, which they just read, and each writes its own element of a
    // vector sized beforehand, so no lock is needed.
    for (int i = 0; i < 3; ++i)
        threads.emplace_back(
            [&, i] { answers[static_cast<size_t>(i)] = Instance(i).Call("LoginBySSO", body); });
    for (auto& t : threads) t.join();
    int ok = 0;
    for (const auto& a : answers) {
        if (a.m_nStatus == 200)
            ++ok;
        else
            EXPECT_EQ("EOWCC_INVALID_SAML_RESPONSE", a.Code()) << a.m_body.dump();
    }
    EXPECT_EQ(1, ok);
    // Nor after the instances restart: the record is the store's.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(Instance(i).Restart());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ("EOWCC_INVALID_SAML_RESPONSE", Instance(i).Call("LoginBySSO", body).Code());
    // A fresh response of the same user still logs in.
    json fresh = body;
    // Shows that the refusals above concern the used response, not the user or the SSO settings.
    fresh["SamlResponse"] = idp.Response("dave@vexo.test");
    EXPECT_EQ(200, Instance(2).Call("LoginBySSO", fresh).m_nStatus);
}

TEST_F(VexoAuthdBalanced, KillingAnInstanceUnderLoadLosesNoAcknowledgedWrite) {
    std::string admin = Token(kAdmin, kAdminPassword);
    // Counted from the start, the kill comes at 600 ms, the settled period begins at 2100 ms and
    // the load ends at 3100 ms. The 1500 ms between kill and settled period cover several health
    // checks.
    const auto start = Clock::now();
    const auto killAt = start + std::chrono::milliseconds(600);
    const auto settledAt = killAt + std::chrono::milliseconds(1500);
    const auto endAt = settledAt + std::chrono::milliseconds(1000);
    std::mutex mutex;
    std::vector<std::string> acknowledged;
    int lateFailures = 0, lateCalls = 0;
    std::string lateFailure;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            httplib::Client client("127.0.0.1", m_pBalancer->Port());
            client.set_read_timeout(30, 0);
            // Time ends this loop, not the count: with at least 5 ms a round, 3100 ms allow about
            // 620 rounds, well below 2000.
            for (int i = 0; i < 2000 && Clock::now() < endAt; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                // Thread and round make each name unique, such as w2-17, so no write is refused as
                // a duplicate of another thread's.
                std::string name = "w" + std::to_string(t) + "-" + std::to_string(i);
                // Taken before the call, so a request sent before the settled period is left out
                // of the late counts even if its answer arrives during it.
                auto sent = Clock::now();
                CAnswer a =
                    CallVia(client, "AddWorkgroup",
                            {{"WorkgroupName", name}, {"WorkgroupDisplayName", name}}, admin);
                // Locked after the call has returned, so the threads' requests still overlap and
                // just the bookkeeping takes turns.
                std::lock_guard lock(mutex);
                // A call without a 200 may or may not have been stored, so nothing is claimed
                // about it.
                if (a.m_nStatus == 200) acknowledged.push_back(name);
                if (sent >= settledAt) {
                    ++lateCalls;
                    if (a.m_nStatus != 200) {
                        ++lateFailures;
                        lateFailure = std::to_string(a.m_nStatus) + " " + a.m_body.dump();
                    }
                }
            }
        });
    }
    std::this_thread::sleep_until(killAt);
    // Done while the four threads are writing. The admin token may have been issued by this very
    // instance and must still work on the others.
    Instance(1).Kill();
    for (auto& t : threads) t.join();

    // The clients' calls after the balancer noticed all went to the others.
    EXPECT_GT(lateCalls, 0);
    EXPECT_EQ(0, lateFailures) << lateFailure;
    CAnswer list = Call("GetWorkgroupList", json::object(), admin);
    ASSERT_EQ(200, list.m_nStatus);
    std::set<std::string> stored;
    for (const auto& w : list.m_body["WorkgroupList"]) stored.insert(w["WorkgroupName"]);
    EXPECT_GT(acknowledged.size(), 10u);
    // Checked in one direction: the store may also hold workgroups whose answer was lost with the
    // instance.
    for (const auto& n : acknowledged) EXPECT_EQ(1u, stored.count(n)) << n << " was acknowledged";
}

}  // namespace
}  // namespace vexoauthd::test
