// The parts of `vexocua login --sso` that need no identity provider: the
// AuthnRequest of the Redirect binding, the loopback listener's bounds and
// refusals, and the options and usage errors of the command line.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include "VexoCuaAcsListener.h"
#include "VexoCuaApp.h"
#include "VexoCuaSso.h"
#include "VexoCuaSsoRequest.h"

namespace {

// Window bits of -15 mean raw deflate with no zlib header or checksum, the form the Redirect
// binding uses. The output is limited to 64 KiB; a longer, damaged or cut-off stream does not
// reach Z_STREAM_END and gives an empty string.
std::string InflateRaw(const std::string& strIn) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return "";
    std::string out(64 * 1024, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(strIn.data()));
    z.avail_in = static_cast<uInt>(strIn.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return rc == Z_STREAM_END ? out : "";
}

// Decodes independently of the code under test. Each character adds six bits, and bits counts how
// many lie beyond the next whole byte, starting at -8. For "TWFu", T (19) brings bits to -2; W
// (22) makes val 19 * 64 + 22 = 1238 and bits 4, so 1238 >> 4 = 77 gives 'M'. The rest gives 'a'
// and 'n'.
std::string DecodeBase64(const std::string& s) {
    std::string out;
    int val = 0, bits = -8;
    for (char c : s) {
        const char* p =
            std::strchr("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", c);
        // Stops at '=' padding or any other character outside the alphabet. strchr also finds the
        // terminating zero, so a zero byte needs its own check.
        if (!p || c == '\0') break;
        val = (val << 6) +
              static_cast<int>(p -
                               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
        bits += 6;
        if (bits >= 0) {
            out += static_cast<char>((val >> bits) & 0xFF);
            bits -= 8;
        }
    }
    return out;
}

// Takes the text between "name=" and the next '&', or the end of the URL, and percent-decodes it.
// For RelayState the value begins 11 characters after the match. A missing name gives an empty
// string, while a bad escape fails the calling test.
std::string QueryValue(const std::string& strUrl, const std::string& strName) {
    const size_t b = strUrl.find(strName + "=");
    if (b == std::string::npos) return "";
    const size_t e = strUrl.find('&', b);
    std::string value;
    EXPECT_TRUE(
        VexoCuaUrlDecode(strUrl.substr(b + strName.size() + 1,
                                       e == std::string::npos ? e : e - b - strName.size() - 1),
                         value));
    return value;
}

// The two addresses differ in whether they already carry a query, which decides if the added
// parameters are joined with '&' or '?'. Making two requests also lets their random values be
// compared.
TEST(VexoCuaSso, TheAuthnRequestTravelsDeflatedInTheIdpUrl) {
    CVexoCuaAuthnRequest r1, r2;
    std::string strError;
    ASSERT_TRUE(VexoCuaMakeAuthnRequest("https://idp.example.test/sso?tenant=a&x=1",
                                        "urn:vexo:authd", "http://127.0.0.1:47613/acs", r1,
                                        strError));
    ASSERT_TRUE(VexoCuaMakeAuthnRequest("https://idp.example.test/sso", "urn:vexo:authd",
                                        "http://127.0.0.1:47613/acs", r2, strError));
    // The IdP's own query stays; ours follows it.
    EXPECT_EQ(0u, r1.m_strUrl.find("https://idp.example.test/sso?tenant=a&x=1&SAMLRequest="));
    EXPECT_EQ(0u, r2.m_strUrl.find("https://idp.example.test/sso?SAMLRequest="));
    // Fresh ID and RelayState each time, 128 random bits each.
    EXPECT_NE(r1.m_strId, r2.m_strId);
    EXPECT_NE(r1.m_strRelayState, r2.m_strRelayState);
    // One '_' and 32 characters of four bits each make 33. The prefix matters because an XML ID
    // may not begin with a digit, which a random hexadecimal value could.
    EXPECT_EQ(33u, r1.m_strId.size());
    EXPECT_EQ('_', r1.m_strId[0]);
    EXPECT_EQ(r1.m_strRelayState, QueryValue(r1.m_strUrl, "RelayState"));

    // Undoes the encoding in reverse order: percent-decoding, Base64, then raw inflate. The result
    // must equal the XML kept in the request byte for byte.
    const std::string xml = InflateRaw(DecodeBase64(QueryValue(r1.m_strUrl, "SAMLRequest")));
    EXPECT_EQ(r1.m_strXml, xml);
    // The '&' of the address must appear as "&amp;" in the Destination attribute, or the XML would
    // not be well formed.
    for (const std::string& part :
         {std::string("<samlp:AuthnRequest "), "ID=\"" + r1.m_strId + "\"",
          std::string("Version=\"2.0\""),
          std::string("AssertionConsumerServiceURL=\"http://127.0.0.1:47613/acs\""),
          std::string("ProtocolBinding=\"urn:oasis:names:tc:SAML:2.0:bindings:HTTP-POST\""),
          std::string("Destination=\"https://idp.example.test/sso?tenant=a&amp;x=1\""),
          std::string("<saml:Issuer>urn:vexo:authd</saml:Issuer>")}) {
        EXPECT_NE(std::string::npos, xml.find(part)) << part << "\n" << xml;
    }
}

// Encoding writes a space as %20, but decoding also takes '+' as a space, as form bodies use it,
// and accepts lower-case hex digits. A cut-off or non-hex escape is an error. The Base64 cases
// cover no, one and two padding characters.
TEST(VexoCuaSso, UrlCoding) {
    EXPECT_EQ("a%2Bb%2F%3D%20~", VexoCuaUrlEncode("a+b/= ~"));
    std::string s;
    EXPECT_TRUE(VexoCuaUrlDecode("a%2Bb+c%2f", s));
    EXPECT_EQ("a+b c/", s);
    EXPECT_FALSE(VexoCuaUrlDecode("a%2", s));
    EXPECT_FALSE(VexoCuaUrlDecode("a%zz", s));
    EXPECT_EQ("TWFu", VexoCuaBase64("Man"));
    EXPECT_EQ("TWE=", VexoCuaBase64("Ma"));
    EXPECT_EQ("TQ==", VexoCuaBase64("M"));
}

// Sends raw bytes to the listener and returns the status line's code (0: none).
int Send(int nPort, const std::string& strRequest, const char* lpSource = "127.0.0.1") {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in src{};
    src.sin_family = AF_INET;
    inet_pton(AF_INET, lpSource, &src.sin_addr);
    bind(s, reinterpret_cast<sockaddr*>(&src), sizeof src);
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(static_cast<uint16_t>(nPort));
    dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
        close(s);
        return 0;
    }
    // A listener that never answers ends in code 0 after ten quiet seconds instead of hanging the
    // test.
    timeval tv{10, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    size_t nDone = 0;
    // The listener may answer and close before it has read everything, as with an oversized head.
    // MSG_NOSIGNAL turns that into an error return instead of a SIGPIPE that would kill the test,
    // and the answer is still read afterwards.
    while (nDone < strRequest.size()) {
        const ssize_t n =
            send(s, strRequest.data() + nDone, strRequest.size() - nDone, MSG_NOSIGNAL);
        if (n <= 0) break;
        nDone += static_cast<size_t>(n);
    }
    std::string answer;
    char buf[4096];
    // Reads until the listener closes the connection, so the listener has to close after its
    // answer or this waits for the timeout.
    for (ssize_t n; (n = recv(s, buf, sizeof buf, 0)) > 0;) answer.append(buf, n);
    close(s);
    // "HTTP/1.1 " is nine characters long, so the number starts at offset 9: "HTTP/1.1 200 OK"
    // gives 200.
    return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

std::string Post(const std::string& strBody,
                 const std::string& strType = "application/x-www-form-urlencoded") {
    // Content-Length is counted from the body, so the request is always complete and a refusal
    // comes from its content, not its framing.
    return "POST /acs HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + strType +
           "\r\nContent-Length: " + std::to_string(strBody.size()) + "\r\n\r\n" + strBody;
}

// m_strError is the reason Wait gives for failing; m_strErr is what it wrote to its message stream
// meanwhile.
struct CWaitResult {
    bool m_bOk = false;
    std::string m_strResponse, m_strError, m_strErr;
};

// Runs Wait on a thread while fnClient talks to it.
CWaitResult WaitWhile(CVexoCuaAcsListener& listener, const std::function<void(int)>& fnClient,
                      int nSeconds = 20) {
    // The thread writes into r and err by reference, so neither may be read before join. Open must
    // have succeeded first, because the client needs the port. If the client sends nothing that
    // ends the wait, join blocks until the deadline.
    CWaitResult r;
    std::ostringstream err;
    std::thread t([&] {
        // The expected RelayState is "RELAY". The check accepts a response by returning an empty
        // string and refuses "bad" with a reason of its own.
        r.m_bOk = listener.Wait(
            "RELAY", std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds),
            [](const std::string& s) { return s == "bad" ? std::string("not for us") : ""; }, err,
            r.m_strResponse, r.m_strError);
    });
    fnClient(listener.Port());
    t.join();
    r.m_strErr = err.str();
    return r;
}

TEST(VexoCuaSso, TheListenerAnswersOnlyTheRightPostFromThisMachine) {
    CVexoCuaAcsListener listener;
    std::string strError;
    // Port 0 lets the system pick a free port, which Port() then reports, so parallel test runs do
    // not collide.
    ASSERT_TRUE(listener.Open(0, strError)) << strError;
    CWaitResult r = WaitWhile(listener, [](int nPort) {
        // None of these ends the wait.
        EXPECT_EQ(404, Send(nPort, "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n"));
        EXPECT_EQ(405, Send(nPort, "GET /acs HTTP/1.1\r\nHost: x\r\n\r\n"));
        // The form itself is valid; only the source address differs from an accepted one.
        EXPECT_EQ(403, Send(nPort, Post("SAMLResponse=abc&RelayState=RELAY"), "127.0.0.3"));
        // The declared length alone brings the refusal, since no body is sent.
        EXPECT_EQ(413, Send(nPort, "POST /acs HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n"));
        // A head that passes the limit without ever ending its first line must be cut off as well.
        EXPECT_EQ(413, Send(nPort, std::string(CVexoCuaAcsListener::kMaxHeadBytes + 10, 'x')));
        EXPECT_EQ(400, Send(nPort, "POST /acs HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"));
        // This one does; '+' in Base64 arrives encoded.
        EXPECT_EQ(200, Send(nPort, Post("RelayState=RELAY&SAMLResponse=PHNh%2Bbw%3D%3D")));
    });
    EXPECT_TRUE(r.m_bOk) << r.m_strError;
    // %2B and %3D have become '+' and '='. An unencoded '+' would have been decoded as a space and
    // spoiled the Base64.
    EXPECT_EQ("PHNh+bw==", r.m_strResponse);
    EXPECT_NE(std::string::npos, r.m_strErr.find("refused a request from 127.0.0.3"));
}

// Unlike the refusals that leave the listener waiting, a POST to the right path that fails these
// checks is final: the browser gets 400 and Wait returns false. A repeated SAMLResponse counts as
// none rather than picking one of the two, and the caller's check has its own reason passed
// through.
TEST(VexoCuaSso, ARefusedPostEndsTheWaitWithItsReason) {
    struct {
        const char* name;
        std::string request;
        const char* error;
    } cases[] = {
        {"wrong RelayState", Post("SAMLResponse=abc&RelayState=OTHER"), "RelayState"},
        {"no RelayState", Post("SAMLResponse=abc"), "RelayState"},
        {"no SAMLResponse", Post("RelayState=RELAY"), "no SAMLResponse"},
        {"twice", Post("SAMLResponse=a&SAMLResponse=b&RelayState=RELAY"), "no SAMLResponse"},
        {"not a form", Post("{\"SAMLResponse\":\"a\"}", "application/json"), "no SAMLResponse"},
        {"the check refuses", Post("SAMLResponse=bad&RelayState=RELAY"), "not for us"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new listener because its request ends the wait.
        CVexoCuaAcsListener listener;
        std::string strError;
        ASSERT_TRUE(listener.Open(0, strError)) << strError;
        CWaitResult r =
            WaitWhile(listener, [&](int nPort) { EXPECT_EQ(400, Send(nPort, c.request)); });
        EXPECT_FALSE(r.m_bOk);
        EXPECT_NE(std::string::npos, r.m_strError.find(c.error)) << r.m_strError;
    }
}

TEST(VexoCuaSso, TheWaitEndsAtItsDeadlineAndABusyPortIsReported) {
    CVexoCuaAcsListener listener;
    std::string strError;
    ASSERT_TRUE(listener.Open(0, strError)) << strError;
    const auto t0 = std::chrono::steady_clock::now();
    // A client that connects and says nothing does not hold the wait open.
    CWaitResult r = WaitWhile(
        listener,
        [](int nPort) {
            const int s = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in dst{};
            dst.sin_family = AF_INET;
            dst.sin_port = htons(static_cast<uint16_t>(nPort));
            dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            connect(s, reinterpret_cast<sockaddr*>(&dst), sizeof dst);
            // The connection stays open for 1.5 seconds against a deadline of one, so the deadline
            // passes while the silent client is still connected.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            close(s);
        },
        1);
    EXPECT_FALSE(r.m_bOk);
    // The bound is far above the one-second deadline to allow for a slow machine, yet below the 20
    // seconds WaitWhile uses by default.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));

    CVexoCuaAcsListener second;
    // The first listener is still alive and holds its port, so the second Open must fail and name
    // the address.
    EXPECT_FALSE(second.Open(listener.Port(), strError));
    EXPECT_NE(std::string::npos, strError.find("cannot listen on 127.0.0.1:")) << strError;
}

// The input has the form of SSH_CONNECTION: client address, client port, server address, server
// port. The third field becomes the ssh target, as the user already reached this machine by it,
// and an IPv6 address is put in brackets. An unset and an empty value both mean no SSH session and
// give no hint.
TEST(VexoCuaSso, OverSshTheForwardingLineIsPrinted) {
    struct {
        const char* m_lpConnection;
        const char* m_lpLine;  // "" when nothing is printed
    } cases[] = {
        {nullptr, ""},
        {"", ""},
        {"192.0.2.7 50022 198.51.100.4 22", "ssh -L 47613:127.0.0.1:47613 198.51.100.4\n"},
        {"2001:db8::7 50022 2001:db8::1 22", "ssh -L 47613:127.0.0.1:47613 [2001:db8::1]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_lpConnection ? c.m_lpConnection : "(unset)");
        const std::string strHint = VexoCuaSshForwardHint(c.m_lpConnection, 47613);
        if (!*c.m_lpLine) {
            EXPECT_EQ(strHint, "");
            continue;
        }
        EXPECT_NE(strHint.find(c.m_lpLine), std::string::npos) << strHint;
        EXPECT_NE(strHint.find("127.0.0.1:47613 on this machine"), std::string::npos) << strHint;
    }
}

TEST(VexoCuaSso, OptionsAndUsage) {
    std::ostringstream out, err;
    std::istringstream in;
    CVexoCuaIO io{out, err, in};
    {
        CVexoCuaApp app{io};
        const char* argv[] = {"vexocua",
                              "login",
                              "-g",
                              "g",
                              "--sso",
                              "--no-browser",
                              "--acs-port",
                              "0",
                              "--sp-entity-id",
                              "urn:sp",
                              "--sso-timeout",
                              "9"};
        // -1 means that parsing succeeded and the command may go on; the count of 12 must match
        // the entries in argv.
        ASSERT_EQ(-1, app.Parse(12, argv)) << err.str();
        const auto& sso = app.GetOptions().m_login.m_sso;
        EXPECT_TRUE(sso.m_bSso);
        EXPECT_TRUE(sso.m_bNoBrowser);
        EXPECT_EQ(0, sso.m_nAcsPort);
        EXPECT_EQ("urn:sp", sso.m_strSpEntityId);
        EXPECT_EQ(9, sso.m_nTimeoutSeconds);
        // The browser keeps its default because no option names another; --no-browser only sets
        // its own flag.
        EXPECT_EQ("xdg-open", sso.m_strBrowser);
    }
    // With --sso the identity provider names the user and supplies the response, so giving either
    // on the command line is a contradiction. Run must return 2 with a message, and each case has
    // its own error stream so that one message cannot satisfy the next.
    struct {
        std::vector<const char*> args;
        const char* message;
    } cases[] = {
        {{"vexocua", "login", "-g", "g", "--sso", "-u", "alice"}, "no user name"},
        {{"vexocua", "login", "-g", "g", "--sso", "--saml-response", "f"}, "give one"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::ostringstream e2;
        CVexoCuaIO io2{out, e2, in};
        CVexoCuaApp app{io2};
        EXPECT_EQ(2, app.Run(static_cast<int>(c.args.size()), c.args.data()));
        EXPECT_NE(std::string::npos, e2.str().find(c.message)) << e2.str();
    }
}

}  // namespace
