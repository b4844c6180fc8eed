// The service mails the new-device notices itself: against a local SMTP relay
// (aiosmtpd) started by the test, with STARTTLS required. Delivered once; a
// relay that is down is tried again, also after a restart of the service; a
// relay that refuses leaves the notice in the outbox as failed; a relay
// without STARTTLS gets nothing. And the message itself, without a network.
#include "Mailer.h"
#include "OutboxDelivery.h"
#include "VexoAuthdHarness.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

// POSIX leaves it to the program to declare this variable; it hands the test's environment on to
// the relay process.
extern char** environ;

namespace vexoauthd::test {
namespace {

namespace fs = std::filesystem;

// A missing file gives an empty text and no error, which the wait for the port file relies on.
// Binary mode keeps the line ends of stored mails as they are.
std::string Slurp(const std::string& lpPath) {
    std::ifstream in(lpPath, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A local relay: tests/service/helpers/smtp-relay.py under Debian's python3.
class CRelay {
public:
    // Starts the relay and returns once it has reported its port. Port 0 lets the system pick a
    // free one; a fixed port lets a later relay take the place of an earlier one. Constructors
    // cannot use ASSERT macros, so failures are only recorded and tests check Port() themselves.
    explicit CRelay(const std::string& lpDir, int nPort = 0, bool bRefuse = false,
                    bool bStartTls = true)
        : m_strDir(lpDir) {
        fs::create_directories(m_strDir);
        // A port file left by an earlier relay in the same directory would otherwise be read
        // before the new process has written its own.
        fs::remove(m_strDir + "/port");
        std::vector<std::string> args = {
            "/usr/bin/python3",
            std::string(VEXOCUA_SOURCE_DIR) + "/tests/service/helpers/smtp-relay.py",
            "--dir",
            m_strDir,
            "--port",
            std::to_string(nPort)};
        if (bStartTls)
            args.insert(args.end(), {"--cert", CertPath(), "--key", m_strDir + "/key.pem"});
        else
            args.push_back("--no-starttls");
        if (bRefuse) args.push_back("--refuse");
        if (bStartTls && !fs::exists(CertPath())) {
            std::string cmd =
                "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                "-days 1 -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1 "
                "-keyout '" +
                m_strDir + "/key.pem' -out '" + CertPath() + "' >/dev/null 2>&1";
            if (std::system(cmd.c_str()) != 0)
                ADD_FAILURE() << "openssl could not make a certificate";
        }
        // The pointers refer to the strings in args, so args must not change from here until the
        // process is started. The list has to end with a null pointer.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            ADD_FAILURE() << "cannot start the relay";
            m_pid = -1;
            return;
        }
        // Waits up to 500 times 20 ms, about 10 seconds, for the port file to have content.
        for (int i = 0; i < 500 && m_nPort == 0; ++i) {
            std::string p = Slurp(m_strDir + "/port");
            if (!p.empty())
                m_nPort = std::atoi(p.c_str());
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (m_nPort == 0) ADD_FAILURE() << "the relay did not start";
    }
    ~CRelay() { Stop(); }
    // Can be called more than once, since the destructor calls it again. Waiting for the process
    // to exit ensures that its port is released before another relay asks for it.
    void Stop() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    int Port() const { return m_nPort; }
    std::string CertPath() const { return m_strDir + "/cert.pem"; }
    // Reads msg-1.eml, msg-2.eml and so on up to the first missing number, so a gap would hide
    // later messages.
    std::vector<std::string> Messages() const {
        std::vector<std::string> rc;
        for (int n = 1; fs::exists(m_strDir + "/msg-" + std::to_string(n) + ".eml"); ++n)
            rc.push_back(Slurp(m_strDir + "/msg-" + std::to_string(n) + ".eml"));
        return rc;
    }

private:
    std::string m_strDir;
    pid_t m_pid = -1;
    // Stays 0 if the relay never reported a port, and keeps its value after Stop(), so the port
    // can be reused.
    int m_nPort = 0;
};

// Polling every second and retrying after 1 to 2 seconds lets several attempts fit into the 15
// seconds the tests wait.
std::string MailConfig(int nPort, const std::string& lpCa) {
    return "mail_relay = 127.0.0.1\nmail_port = " + std::to_string(nPort) +
           "\nmail_ca_bundle = " + lpCa +
           "\nmail_from = authd@example.test\nmail_poll_seconds = 1\n"
           "mail_retry_initial_seconds = 1\nmail_retry_max_seconds = 2\n";
}

// Turns the group's notification on for ops@example.test and the user's flag on.
void NotifyOnNewDevice(CAuthd& d, const std::string& lpUser) {
    std::string admin = d.AdminToken();
    ASSERT_EQ(200, d.Call("SetPasswordPolicy",
                          {{"PasswordHistoryCount", 0},
                           {"PasswordExpiryMonth", 0},
                           {"AccountLockInputErrorCount", 0},
                           {"NewDeviceNotification", true},
                           {"NewDeviceNotificationEmail1", "ops@example.test"},
                           {"NewDeviceNotificationEmail2", ""}},
                          admin)
                       .m_nStatus);
    // The whole user object is sent back with only the flag changed, so the user's other values
    // stay as listed.
    json user = UserObjectFrom(
        FindByName(d.Call("GetUserList", json::object(), admin).m_body["UserList"], lpUser));
    user["NewDeviceNotificationFlag"] = true;
    ASSERT_EQ(200, d.Call("UpdateUserInfoWithDetail",
                          {{"OldUserName", lpUser},
                           {"OldPassword", nullptr},
                           {"User", user},
                           {"UserKeyNameUpdateFlag", false},
                           {"UserDetail", nullptr}},
                          admin)
                       .m_nStatus);
}

// Lists the notices as an array, one JSON object per output line. Without --drain nothing is
// removed, so it can be polled while the service is still delivering.
json Outbox(CAuthd& d) {
    std::string out;
    EXPECT_EQ(0, d.Command({"outbox"}, &out));
    json rc = json::array();
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) rc.push_back(json::parse(line));
    return rc;
}

// Tests the condition 20 times a second and once more at the end. The time spent in the condition
// itself comes on top, so the real wait can be longer than nSeconds.
template <class F>
bool WaitFor(F done, int nSeconds) {
    for (int i = 0; i < nSeconds * 20; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

const char* const kPassword = "Gina-Secret-1";

TEST(VexoAuthdMail, ANoticeIsDeliveredOnceOverStartTls) {
    // The process id keeps runs apart, because messages left by an earlier run would be counted as
    // new ones.
    std::string dir = testing::TempDir() + "/mail-once-" + std::to_string(getpid());
    CRelay relay(dir);
    ASSERT_GT(relay.Port(), 0);
    CAuthd d(MailConfig(relay.Port(), relay.CertPath()));
    ASSERT_TRUE(d.Started()) << d.ServerLog();
    d.AddUser("gina", kPassword);
    NotifyOnNewDevice(d, "gina");
    ASSERT_EQ(200, d.Login("gina", kPassword, kGroup, "GINA-LAPTOP").m_nStatus);

    ASSERT_TRUE(WaitFor([&] { return relay.Messages().size() == 1; }, 15)) << d.ServerLog();
    std::string m = relay.Messages()[0];
    EXPECT_NE(std::string::npos, m.find("X-Tls: yes"));
    EXPECT_NE(std::string::npos, m.find("X-Envelope-To: ops@example.test"));
    EXPECT_NE(std::string::npos, m.find("Subject: New device login: gina"));
    EXPECT_NE(std::string::npos, m.find("GINA-LAPTOP"));
    EXPECT_EQ(std::string::npos, m.find(kPassword));
    // Sent notices leave the outbox, and nothing goes twice.
    EXPECT_TRUE(WaitFor([&] { return Outbox(d).empty(); }, 5));
    // Two seconds cover about two polling rounds, in which a notice sent twice would arrive.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(1u, relay.Messages().size());
}

TEST(VexoAuthdMail, ARelayThatIsDownIsTriedAgainAlsoAfterARestart) {
    std::string dir = testing::TempDir() + "/mail-down-" + std::to_string(getpid());
    // The relay's port: taken from a first relay, which then goes down.
    auto first = std::make_unique<CRelay>(dir);
    int port = first->Port();
    ASSERT_GT(port, 0);
    first->Stop();
    // The certificate made for the first relay stays in the directory, so the service already
    // trusts the relay that comes back later.
    CAuthd d(MailConfig(port, dir + "/cert.pem"));
    ASSERT_TRUE(d.Started()) << d.ServerLog();
    d.AddUser("gina", kPassword);
    NotifyOnNewDevice(d, "gina");
    ASSERT_EQ(200, d.Login("gina", kPassword, kGroup, "GINA-LAPTOP").m_nStatus);
    ASSERT_TRUE(WaitFor(
        [&] {
            // At least 2 attempts prove that the service tried again by itself and did not stop at
            // the first failed connection.
            json o = Outbox(d);
            return o.size() == 1 && o[0]["attempts"].get<int>() >= 2;
        },
        15))
        << Outbox(d).dump();
    // An unreachable relay counts as a passing problem: the notice stays pending and keeps the
    // last error for the operator.
    EXPECT_EQ("pending", Outbox(d)[0]["state"]);
    EXPECT_FALSE(Outbox(d)[0]["last_error"].get<std::string>().empty());

    // The notice survives a restart of the service, then the relay comes back.
    ASSERT_TRUE(d.Restart()) << d.ServerLog();
    first.reset();
    // Same directory and same port, so the service finds this relay under its unchanged
    // configuration. The first one received no mail, so the count starts at zero.
    CRelay back(dir, port);
    ASSERT_EQ(port, back.Port());
    ASSERT_TRUE(WaitFor([&] { return back.Messages().size() == 1; }, 15)) << d.ServerLog();
    EXPECT_TRUE(WaitFor([&] { return Outbox(d).empty(); }, 5));
}

TEST(VexoAuthdMail, ARefusingRelayLeavesTheNoticeAsFailed) {
    std::string dir = testing::TempDir() + "/mail-refuse-" + std::to_string(getpid());
    CRelay relay(dir, 0, /*bRefuse=*/true);
    ASSERT_GT(relay.Port(), 0);
    CAuthd d(MailConfig(relay.Port(), relay.CertPath()));
    ASSERT_TRUE(d.Started()) << d.ServerLog();
    d.AddUser("gina", kPassword);
    NotifyOnNewDevice(d, "gina");
    ASSERT_EQ(200, d.Login("gina", kPassword, kGroup, "GINA-LAPTOP").m_nStatus);
    ASSERT_TRUE(WaitFor(
        [&] {
            json o = Outbox(d);
            return o.size() == 1 && o[0]["state"] == "failed";
        },
        15))
        << Outbox(d).dump();
    json o = Outbox(d)[0];
    // In SMTP a reply of 550 is a permanent refusal, so the notice fails after a single attempt;
    // an unreachable relay would be tried again.
    EXPECT_EQ(1, o["attempts"]);
    EXPECT_NE(std::string::npos, o["last_error"].get<std::string>().find("550")) << o.dump();
    EXPECT_TRUE(relay.Messages().empty());
    EXPECT_NE(std::string::npos, d.ServerLog().find("mail: gave up notice"));
}

TEST(VexoAuthdMail, NoMailGoesToARelayWithoutStartTls) {
    std::string dir = testing::TempDir() + "/mail-plain-" + std::to_string(getpid());
    CRelay relay(dir, 0, false, /*bStartTls=*/false);
    ASSERT_GT(relay.Port(), 0);
    // A relay without STARTTLS has no certificate here, so the CA bundle is left empty.
    CAuthd d(MailConfig(relay.Port(), ""));
    ASSERT_TRUE(d.Started()) << d.ServerLog();
    d.AddUser("gina", kPassword);
    NotifyOnNewDevice(d, "gina");
    ASSERT_EQ(200, d.Login("gina", kPassword, kGroup, "GINA-LAPTOP").m_nStatus);
    ASSERT_TRUE(WaitFor(
        [&] {
            json o = Outbox(d);
            return o.size() == 1 && o[0]["attempts"].get<int>() >= 1;
        },
        15))
        << Outbox(d).dump();
    // The missing STARTTLS is handled like a relay that is down: the notice waits for another
    // attempt and is neither sent in plain text nor given up.
    EXPECT_EQ("pending", Outbox(d)[0]["state"]);
    EXPECT_TRUE(relay.Messages().empty());
}

TEST(VexoAuthdMail, TheMessageCannotBeBentByItsTexts) {
    CMailSettings settings;
    settings.m_strFrom = "authd@example.test";
    // The subject carries a line break followed by a header, and the body has lines that start
    // with dots; the time is midnight UTC on 1 January 2026, as the Date check below expects.
    CMailNotice notice{"ops@example.test", "New device login: eve\r\nBcc: victim@example.test",
                       "line one\n.\n..two\nend", 1767225600, 7};
    std::string m = ComposeMail(settings, notice);
    EXPECT_EQ(std::string::npos, m.find("\r\nBcc:"));
    // The carriage return and the line feed each become a space, hence the two spaces; the
    // would-be header stays harmless text within the subject.
    EXPECT_NE(std::string::npos,
              m.find("Subject: New device login: eve  Bcc: victim@example.test\r\n"));
    // Lines beginning with a dot are doubled, so none ends the data early.
    EXPECT_NE(std::string::npos, m.find("\r\n\r\nline one\r\n..\r\n...two\r\nend\r\n"));
    EXPECT_NE(std::string::npos, m.find("Date: Thu, 01 Jan 2026 00:00:00 +0000\r\n"));
    // A non-ASCII subject is encoded; the body goes as UTF-8.
    notice.m_strSubject = "New device login: \xE5\xA4\xAA\xE9\x83\x8E";
    EXPECT_NE(std::string::npos, ComposeMail(settings, notice).find("Subject: =?UTF-8?B?"));

    // A domain without a dot is accepted. Refused are an empty text, a missing or second at sign,
    // an empty local part, spaces, angle brackets and line breaks, the last because they could add
    // headers.
    struct {
        const char* lpAddress;
        bool bValid;
    } addresses[] = {{"ops@example.test", true},   {"a@b", true},           {"", false},
                     {"no-at-sign", false},        {"two@@example", false}, {"a b@example", false},
                     {"a@example\r\nX: y", false}, {"<a@example>", false},  {"@example", false}};
    for (const auto& c : addresses) {
        SCOPED_TRACE(c.lpAddress);
        EXPECT_EQ(c.bValid, IsMailAddress(c.lpAddress));
    }
}

TEST(VexoAuthdMail, RetriesBackOffUpToTheirCap) {
    CMailSettings s;
    s.m_nRetryInitialSeconds = 60;
    s.m_nRetryMaxSeconds = 3600;
    // The delay doubles with each attempt: the sixth gives 60 * 32 = 1920, the seventh would give
    // 3840 and is cut to 3600. Attempt 40 shows that the cap still holds where plain doubling
    // would no longer fit into 32 bits.
    struct {
        int nAttempts;
        int64_t nDelay;
    } cases[] = {{1, 60}, {2, 120}, {3, 240}, {6, 1920}, {7, 3600}, {40, 3600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nAttempts);
        EXPECT_EQ(c.nDelay, COutboxDelivery::RetryDelay(s, c.nAttempts));
    }
}

}  // namespace
}  // namespace vexoauthd::test
