// vexocua doctor: the checks a developer runs when a call fails, in the order
// a request meets them, each printed with its result. A failed check skips the
// ones that need it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <memory>
#include <random>
#include <sstream>

#include "OccapClient.h"
#include "VexoCuaCommon.h"

namespace {

// The parts of a service address that the checks need.
struct CServiceAddress {
    std::string m_strHost;  // without the brackets of an IPv6 address
    // Kept when the address names no port.
    std::string m_strPort = "443";
    std::string m_strPrefix;  // the path before /v1/, without a trailing slash
};

bool ParseAddress(const std::string& strUrl, CServiceAddress& a) {
    const std::string strScheme = "https://";
    if (strUrl.compare(0, strScheme.size(), strScheme) != 0) return false;
    std::string strAuthority = strUrl.substr(strScheme.size());
    const size_t nPath = strAuthority.find_first_of("/?#");
    if (nPath != std::string::npos) {
        a.m_strPrefix = strAuthority.substr(nPath);
        // The query and fragment are dropped first, so that the slashes removed next are those at
        // the end of the path.
        a.m_strPrefix = a.m_strPrefix.substr(0, a.m_strPrefix.find_first_of("?#"));
        while (!a.m_strPrefix.empty() && a.m_strPrefix.back() == '/') a.m_strPrefix.pop_back();
        // Only host and port are left from here on, so a colon in the path cannot be taken for the
        // port's.
        strAuthority.resize(nPath);
    }
    size_t nPortColon = std::string::npos;
    if (!strAuthority.empty() && strAuthority[0] == '[') {
        const size_t nClose = strAuthority.find(']');
        if (nClose == std::string::npos) return false;
        a.m_strHost = strAuthority.substr(1, nClose - 1);
        if (nClose + 1 < strAuthority.size()) nPortColon = nClose + 1;
    } else {
        // Without a colon this is npos; substr then takes the whole text as the host, and the
        // default port stands.
        nPortColon = strAuthority.find(':');
        a.m_strHost = strAuthority.substr(0, nPortColon);
    }
    if (nPortColon != std::string::npos) a.m_strPort = strAuthority.substr(nPortColon + 1);
    return !a.m_strHost.empty();
}

// Prints each result as it comes and remembers whether one failed. Skipped checks do not count as
// failures themselves, so a Skip belongs after the Fail that caused it.
class CChecks {
public:
    explicit CChecks(std::ostream& out) : m_out(out) {}

    void Ok(const char* lpCheck, const std::string& strDetail) { Line(lpCheck, "ok", strDetail); }
    void Fail(const char* lpCheck, const std::string& strDetail) {
        Line(lpCheck, "FAIL", strDetail);
        m_bFailed = true;
    }
    // Prints the checks that a failure left undone.
    void Skip(std::initializer_list<const char*> rcChecks) {
        for (const char* lpCheck : rcChecks) Line(lpCheck, "skipped", "");
    }
    bool Failed() const { return m_bFailed; }

private:
    void Line(const char* lpCheck, const char* lpResult, const std::string& strDetail) {
        // The widths leave a gap after the longest name, "service address" (15 of 17), and the
        // longest result, "skipped" (7 of 9).
        m_out << std::left << std::setw(17) << lpCheck << std::setw(9) << lpResult << strDetail
              << '\n';
    }
    std::ostream& m_out;
    bool m_bFailed = false;
};

// Lets a unique_ptr own a descriptor: it closes the descriptor and frees the int that holds it.
struct CFdCloser {
    void operator()(const int* p) const {
        if (*p >= 0) close(*p);
        delete p;
    }
};

// A TCP connection within the time allowed; -1 with the reason.
int Connect(const addrinfo& ai, long nTimeoutMs, std::string& strError) {
    // Non-blocking, so that connect returns at once and poll below sets the time limit instead of
    // the system's own.
    const int fd =
        socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai.ai_protocol);
    if (fd < 0) {
        strError = std::strerror(errno);
        return -1;
    }
    // EINPROGRESS is the usual case: the connection is still being made, and poll waits for its
    // outcome.
    if (connect(fd, ai.ai_addr, ai.ai_addrlen) != 0 && errno != EINPROGRESS) {
        strError = std::strerror(errno);
        close(fd);
        return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    // Zero means that the time ran out, a negative result that poll itself failed.
    const int n = poll(&p, 1, static_cast<int>(nTimeoutMs));
    int nError = 0;
    socklen_t nLen = sizeof nError;
    if (n <= 0) {
        strError = n == 0 ? "no connection within " + std::to_string(nTimeoutMs / 1000) + " s"
                          : std::strerror(errno);
    } else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &nError, &nLen) != 0 || nError != 0) {
        // A refused connection also ends the poll, so SO_ERROR tells the real outcome. nError
        // holds the connection's error; it is 0 here only when getsockopt failed, and then errno
        // has the reason.
        strError = std::strerror(nError ? nError : errno);
    } else {
        // The TLS and HTTP steps read and write blocking, each bounded by the same time.
        fcntl(fd, F_SETFL, 0);
        // Split into seconds and microseconds: 2500 ms becomes 2 s and 500000 us.
        timeval tv{nTimeoutMs / 1000, (nTimeoutMs % 1000) * 1000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        return fd;
    }
    // Both failures after the socket was opened end here; on success the descriptor has already
    // gone to the caller, who must close it.
    close(fd);
    return -1;
}

std::string AddressText(const addrinfo& ai) {
    // The "?" is what is shown if the address cannot be converted.
    char sz[INET6_ADDRSTRLEN] = "?";
    // The address lies at a different place in the IPv4 and IPv6 structures, so the family chooses
    // the cast.
    const void* p =
        ai.ai_family == AF_INET6
            ? static_cast<const void*>(
                  &reinterpret_cast<const sockaddr_in6*>(ai.ai_addr)->sin6_addr)
            : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(ai.ai_addr)->sin_addr);
    inet_ntop(ai.ai_family, p, sz, sizeof sz);
    return sz;
}

std::string OpenSslError() {
    // Takes the oldest error of this thread's OpenSSL queue. The queue is empty when the other
    // side simply closed the connection, hence the text for 0.
    const unsigned long n = ERR_get_error();
    if (n == 0) return "the connection ended during the handshake";
    char sz[256];
    ERR_error_string_n(n, sz, sizeof sz);
    return sz;
}

std::string NewRequestId() {
    std::random_device random;
    std::ostringstream s;
    // Four 32-bit numbers make 32 hex digits. The zero fill keeps the length fixed: 0x1f is
    // written as 0000001f. The width holds for one output only, so it is set in each round.
    for (int i = 0; i < 4; ++i) s << std::hex << std::setw(8) << std::setfill('0') << random();
    return s.str();
}

// The seconds of an IMF-fixdate ("Mon, 04 Jan 2027 17:30:00 GMT"); false when
// it is not one.
bool ParseHttpDate(const std::string& strDate, std::time_t& t) {
    std::tm tm{};
    const char* lpEnd = strptime(strDate.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
    // Text after "GMT" makes the date invalid too.
    if (!lpEnd || *lpEnd) return false;
    // The date is in GMT; mktime would read it as local time and shift the clock check by the time
    // zone.
    t = timegm(&tm);
    return true;
}

// The status and the Date of an answer read to its end (at most 64 KiB).
bool ReadAnswer(SSL* pSsl, int& nStatus, std::string& strDate) {
    std::string strAnswer;
    char buf[4096];
    // Reads until the blank line that ends the headers, as the body is not used. The text is
    // gathered first because the headers may arrive in several pieces.
    while (strAnswer.size() < 65536) {
        const int n = SSL_read(pSsl, buf, sizeof buf);
        // The end of the connection, an error and the socket's time limit all stop the reading;
        // whatever has arrived by then is still parsed.
        if (n <= 0) break;
        strAnswer.append(buf, static_cast<size_t>(n));
        if (strAnswer.find("\r\n\r\n") != std::string::npos) break;
    }
    std::istringstream in(strAnswer);
    std::string strLine, strVersion;
    // Fails when nothing arrived at all.
    if (!std::getline(in, strLine)) return false;
    std::istringstream status(strLine);
    // "HTTP/1.1 200 OK" gives the version HTTP/1.1 and the status 200; the words after the number
    // are ignored.
    if (!(status >> strVersion >> nStatus) || strVersion.compare(0, 5, "HTTP/") != 0) return false;
    // getline removes the \n only, so the blank line after the headers reads as a single \r.
    while (std::getline(in, strLine) && strLine != "\r") {
        // Header names are compared without regard to case, so "date:" matches as well as "Date:".
        if (strLine.size() > 5 && strncasecmp(strLine.c_str(), "date:", 5) == 0) {
            strDate = strLine.substr(5);
            strDate.erase(0, strDate.find_first_not_of(' '));
            while (!strDate.empty() && (strDate.back() == '\r' || strDate.back() == ' '))
                strDate.pop_back();
        }
    }
    return true;
}

// The checks from TLS on, over an open connection.
void CheckTlsAndService(int fd, const CServiceAddress& address, const COccapHttpsSettings& s,
                        CChecks& checks) {
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> pCtx(SSL_CTX_new(TLS_client_method()),
                                                           SSL_CTX_free);
    if (!pCtx) return checks.Fail("TLS", OpenSslError());
    // The same trust as the client's: the system's CAs, and the bundle besides.
    SSL_CTX_set_default_verify_paths(pCtx.get());
    std::string strTrust = "the system's CAs";
    if (!s.m_strCaBundle.empty()) {
        // The bundle adds to the default CAs and does not replace them. If it cannot be read the
        // check ends here, since verifying without it would test a different trust from the
        // client's.
        if (SSL_CTX_load_verify_locations(pCtx.get(), s.m_strCaBundle.c_str(), nullptr) != 1) {
            checks.Fail("TLS", "the CA bundle " + s.m_strCaBundle +
                                   " cannot be read as PEM: " + OpenSslError());
            return checks.Skip({"service", "clock"});
        }
        strTrust += " and " + s.m_strCaBundle;
    }
    // Makes SSL_connect fail on a certificate that does not verify. It is set before SSL_new
    // because the connection copies its settings from the context.
    SSL_CTX_set_verify(pCtx.get(), SSL_VERIFY_PEER, nullptr);
    std::unique_ptr<SSL, decltype(&SSL_free)> pSsl(SSL_new(pCtx.get()), SSL_free);
    // Belongs to the SSL object and must not be freed here.
    X509_VERIFY_PARAM* pParam = SSL_get0_param(pSsl.get());
    // Room for either kind of address; only whether the host parses as one matters, not the bytes.
    in6_addr ip{};
    const bool bIp = inet_pton(AF_INET, address.m_strHost.c_str(), &ip) == 1 ||
                     inet_pton(AF_INET6, address.m_strHost.c_str(), &ip) == 1;
    if (bIp) {
        // An IP address is matched against the certificate's IP entries, a name against its host
        // names. Only a name is sent as the TLS server name, which does not allow address
        // literals.
        X509_VERIFY_PARAM_set1_ip_asc(pParam, address.m_strHost.c_str());
    } else {
        X509_VERIFY_PARAM_set1_host(pParam, address.m_strHost.c_str(), 0);
        SSL_set_tlsext_host_name(pSsl.get(), address.m_strHost.c_str());
    }
    // SSL_free does not close a descriptor set this way; it stays with the caller.
    SSL_set_fd(pSsl.get(), fd);
    if (SSL_connect(pSsl.get()) != 1) {
        // Tells a rejected certificate, including one for another host, from a handshake that
        // failed for some other reason, which is left to the OpenSSL error queue.
        const long nVerify = SSL_get_verify_result(pSsl.get());
        checks.Fail("TLS", nVerify != X509_V_OK
                               ? std::string("the certificate does not verify against ") +
                                     strTrust + ": " + X509_verify_cert_error_string(nVerify) +
                                     " (" + std::to_string(nVerify) + ")"
                               : OpenSslError());
        return checks.Skip({"service", "clock"});
    }
    checks.Ok("TLS", std::string(SSL_get_version(pSsl.get())) + "; verified against " + strTrust +
                         " for " + address.m_strHost);

    // Sent as X-Request-Id and printed with the status, so that the printed line and the request
    // can be matched.
    const std::string strRequestId = NewRequestId();
    // An IPv6 address gets its brackets back: ::1 and 8443 become [::1]:8443.
    const std::string strHost =
        (address.m_strHost.find(':') != std::string::npos ? "[" + address.m_strHost + "]"
                                                          : address.m_strHost) +
        ":" + address.m_strPort;
    const std::string strRequest =
        "GET " + address.m_strPrefix + "/healthz HTTP/1.1\r\nHost: " + strHost +
        "\r\nX-Request-Id: " + strRequestId + "\r\nConnection: close\r\n\r\n";
    int nStatus = 0;
    std::string strDate;
    // Taken before the request goes out, so the time the answer takes counts in the skew: with
    // equal clocks and a Date set two seconds later it is about -2.
    const auto sent = std::chrono::system_clock::now();
    if (SSL_write(pSsl.get(), strRequest.data(), static_cast<int>(strRequest.size())) <= 0 ||
        !ReadAnswer(pSsl.get(), nStatus, strDate)) {
        checks.Fail("service", "no HTTP answer to GET " + address.m_strPrefix + "/healthz");
        return checks.Skip({"clock"});
    }
    const std::string strWhat = "GET " + address.m_strPrefix + "/healthz: HTTP " +
                                std::to_string(nStatus) + " request_id=" + strRequestId;
    // Another status is a failure, but the clock check still runs, as such an answer can carry a
    // Date as well.
    if (nStatus == 200)
        checks.Ok("service", strWhat);
    else
        checks.Fail("service", strWhat);

    std::time_t tService = 0;
    if (strDate.empty() || !ParseHttpDate(strDate, tService)) {
        return checks.Fail("clock", strDate.empty()
                                        ? "the answer has no Date"
                                        : "the answer's Date is not a date: " + strDate);
    }
    // Positive when this computer is ahead: sent at 17:30:05 with a Date of 17:30:00 gives 5. Up
    // to 60 seconds either way passes, both ends included.
    const long long nSkew =
        static_cast<long long>(std::chrono::system_clock::to_time_t(sent)) - tService;
    // Session time-outs and SSO assertions are judged on the service's clock.
    const std::string strSkew =
        std::to_string(nSkew) + " s from the service's clock (" + strDate + ")";
    if (nSkew >= -60 && nSkew <= 60)
        checks.Ok("clock", strSkew);
    else
        checks.Fail("clock", strSkew + ": set this computer's time");
}

// Which files and variables hold the configuration.
std::string ConfigurationSources() {
    std::string strFound;
    // Lists the files that exist and the variables that are not empty; it does not tell which of
    // them supplied a value.
    for (const std::string& strFile : OccapHttpsSettingsFiles()) {
        struct stat st {};
        if (stat(strFile.c_str(), &st) == 0) strFound += (strFound.empty() ? "" : ", ") + strFile;
    }
    for (const char* lpVar : {"VEXO_AUTH_SERVICE_URL", "VEXO_AUTH_CA_BUNDLE"}) {
        const char* lpValue = std::getenv(lpVar);
        if (lpValue && *lpValue) strFound += (strFound.empty() ? "" : ", ") + std::string(lpVar);
    }
    return strFound;
}

}  // namespace

// Runs the checks in order, each using what the one before it found: the settings give the
// address, the address the list of IPs, the list a connection, and that connection serves TLS,
// service and clock. Up to TCP the first failure prints the rest as skipped and returns.
int VexoCuaDoctor(const CVexoCuaOptions&, CVexoCuaIO& io) {
    CChecks checks(io.m_out);
    COccapHttpsSettings settings;
    std::string strError;
    const bool bLoaded = OccapLoadHttpsSettings(settings, strError);
    const std::string strSources = ConfigurationSources();
    // A refused address is the address check's failure; any other refusal the file's.
    const bool bAddressRefused = !bLoaded && !settings.m_strServiceUrl.empty() &&
                                 strError.find(settings.m_strServiceUrl) != std::string::npos;
    // A refused address goes on instead, so that it is reported under its own check.
    if (!bLoaded && !bAddressRefused) {
        checks.Fail("configuration", strError);
        checks.Skip({"service address", "DNS", "TCP", "TLS", "service", "clock"});
        return VEXOCUA_EXIT_FAILURE;
    }
    checks.Ok("configuration", strSources.empty() ? "no file and no variable" : strSources);
    CServiceAddress address;
    if (settings.m_strServiceUrl.empty()) {
        checks.Fail("service address",
                    "none: set VEXO_AUTH_SERVICE_URL or service_url in a configuration file");
    } else if (bAddressRefused) {
        checks.Fail("service address", strError);
    } else if (!ParseAddress(settings.m_strServiceUrl, address)) {
        checks.Fail("service address", settings.m_strServiceUrl + " is not https://host[:port]");
    } else {
        checks.Ok("service address", settings.m_strServiceUrl);
    }
    // The one exit for the three address failures above; the configuration check has passed by
    // now.
    if (checks.Failed()) {
        checks.Skip({"DNS", "TCP", "TLS", "service", "clock"});
        return VEXOCUA_EXIT_FAILURE;
    }

    addrinfo hints{};
    // One socket type, so an address is not listed once per type. The family stays unset, which
    // asks for IPv4 and IPv6 alike.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* pList = nullptr;
    const int nGai =
        getaddrinfo(address.m_strHost.c_str(), address.m_strPort.c_str(), &hints, &pList);
    if (nGai != 0) {
        checks.Fail("DNS", address.m_strHost + ": " + gai_strerror(nGai));
        checks.Skip({"TCP", "TLS", "service", "clock"});
        return VEXOCUA_EXIT_FAILURE;
    }
    // Owns the list until the function returns; pUsed points into it and is still read after the
    // connection is made.
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> pAddresses(pList, freeaddrinfo);
    std::string strAddresses;
    for (const addrinfo* p = pList; p; p = p->ai_next)
        strAddresses += (strAddresses.empty() ? "" : " ") + AddressText(*p);
    checks.Ok("DNS", address.m_strHost + " is " + strAddresses);

    std::string strReason;
    int fd = -1;
    const addrinfo* pUsed = nullptr;
    // A steady clock, so that setting the computer's time meanwhile does not distort the result.
    // The time covers the whole loop: 5000 ms lost on a first address and 20 ms on the second are
    // shown as about 5020 ms.
    const auto started = std::chrono::steady_clock::now();
    // Tries the addresses in the order given and stops at the first that connects. A successful
    // lookup returns at least one entry, so pUsed is set afterwards. When all fail, pUsed and
    // strReason describe the last one.
    for (const addrinfo* p = pList; p && fd < 0; p = p->ai_next) {
        fd = Connect(*p, settings.m_nConnectTimeoutMs, strReason);
        pUsed = p;
    }
    if (fd < 0) {
        checks.Fail("TCP", AddressText(*pUsed) + " port " + address.m_strPort + ": " + strReason);
        checks.Skip({"TLS", "service", "clock"});
        return VEXOCUA_EXIT_FAILURE;
    }
    // Closes the socket on return, after CheckTlsAndService has freed the SSL object that uses it.
    std::unique_ptr<int, CFdCloser> pFd(new int(fd));
    const auto nMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - started)
                         .count();
    checks.Ok("TCP", AddressText(*pUsed) + " port " + address.m_strPort + " in " +
                         std::to_string(nMs) + " ms");
    CheckTlsAndService(fd, address, settings, checks);
    // The last checks report through the shared CChecks object, so their failures reach the exit
    // status here.
    return checks.Failed() ? VEXOCUA_EXIT_FAILURE : VEXOCUA_EXIT_OK;
}
