/*
 * Receives one SAML response from a browser over a minimal HTTP/1.1 exchange on the loopback
 * interface. Open has to succeed before Wait, because Wait polls the socket that Open made and
 * AcsUrl uses the port that Open learned. Wait is a single-threaded poll loop: it accepts
 * connections, collects their bytes, and runs Parse on the collected data after a read until a
 * request is complete. Requests with the wrong peer, path or method get an error page and the loop
 * goes on, while a POST that passes these tests ends it with success or a refusal. Wait closes the
 * browser connections itself; the listening socket stays open until the destructor.
 */
#include "VexoCuaAcsListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "VexoCuaSsoRequest.h"

namespace {

using Clock = std::chrono::steady_clock;

// One accepted client and what it has sent so far. A negative m_nSocket marks it as closed; Wait
// erases such entries later, when no index into the vector is in use.
struct CConnection {
    int m_nSocket = -1;
    std::string m_strPeer;
    bool m_bLoopbackPeer = false;
    std::string m_strData;
    // Set once at accept and not renewed by later data, so kConnectionSeconds bounds the whole
    // connection and not the pause between two reads.
    Clock::time_point m_tStart;
};

// What one complete request asks.
struct CRequest {
    std::string m_strMethod, m_strPath, m_strContentType, m_strBody;
};

// INCOMPLETE keeps the connection open for more bytes. TOO_LARGE and BAD make Wait answer 413 or
// 400 and close it. Only with DONE is the whole CRequest filled.
enum class EParse { INCOMPLETE, DONE, TOO_LARGE, BAD };

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes above 127 are where char is signed.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Strips spaces and tabs at both ends. Once a first other character is found, the search for the
// last one cannot fail.
std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Works on the whole buffer from its start, so it can be called again after more bytes arrive and
// keeps no state between calls. What it wrote to request counts only when it returns DONE.
EParse Parse(const std::string& strData, CRequest& request) {
    const size_t nHeadEnd = strData.find("\r\n\r\n");
    if (nHeadEnd == std::string::npos)
        return strData.size() > CVexoCuaAcsListener::kMaxHeadBytes ? EParse::TOO_LARGE
                                                                   : EParse::INCOMPLETE;
    // The end of the head may arrive in the same read that passes the limit, so the size is tested
    // here as well as in the case without an end.
    if (nHeadEnd > CVexoCuaAcsListener::kMaxHeadBytes) return EParse::TOO_LARGE;
    const std::string strHead = strData.substr(0, nHeadEnd);
    size_t nLineEnd = strHead.find("\r\n");
    const std::string strLine = strHead.substr(0, nLineEnd);
    // The first and the last space delimit the path. In "POST /acs HTTP/1.1" they are at 4 and 9,
    // so the path is the 4 characters from 5. A line with a single space has s1 == s2 and is
    // refused.
    const size_t s1 = strLine.find(' '), s2 = strLine.rfind(' ');
    if (s1 == std::string::npos || s2 == s1) return EParse::BAD;
    request.m_strMethod = strLine.substr(0, s1);
    request.m_strPath = strLine.substr(s1 + 1, s2 - s1 - 1);
    long long nLength = 0;
    bool bChunked = false;
    // nLineEnd stands on the CRLF before the next header, hence the + 2. strHead was cut before
    // the blank line, so the last header has no CRLF after it, nNext becomes npos and the loop
    // ends.
    while (nLineEnd != std::string::npos) {
        const size_t nNext = strHead.find("\r\n", nLineEnd + 2);
        const std::string strHeader = strHead.substr(
            nLineEnd + 2, nNext == std::string::npos ? std::string::npos : nNext - nLineEnd - 2);
        nLineEnd = nNext;
        const size_t nColon = strHeader.find(':');
        if (nColon == std::string::npos) return EParse::BAD;
        const std::string strName = Lower(Trim(strHeader.substr(0, nColon)));
        const std::string strValue = Trim(strHeader.substr(nColon + 1));
        if (strName == "content-length") {
            char* pEnd = nullptr;
            nLength = std::strtoll(strValue.c_str(), &pEnd, 10);
            // strtoll gives 0 for empty text without complaint, so that is tested apart; *pEnd
            // catches trailing text as in "12x". A number too large is clamped to the largest long
            // long and then fails the body limit below.
            if (strValue.empty() || *pEnd || nLength < 0) return EParse::BAD;
        } else if (strName == "transfer-encoding") {
            bChunked = true;
        } else if (strName == "content-type") {
            // Lowered so that the comparison in Wait does not depend on letter case.
            request.m_strContentType = Lower(strValue);
        }
    }
    // Browsers send a form with its length; anything else is not for us.
    if (bChunked) return EParse::BAD;
    if (static_cast<unsigned long long>(nLength) > CVexoCuaAcsListener::kMaxBodyBytes)
        return EParse::TOO_LARGE;
    // The blank line was found, so the buffer holds at least nHeadEnd + 4 bytes and the
    // subtraction cannot wrap. With the head ending at 100 and a length of 20, the request is
    // complete at 124 bytes. Without a Content-Length the body is empty.
    if (strData.size() - nHeadEnd - 4 < static_cast<size_t>(nLength)) return EParse::INCOMPLETE;
    request.m_strBody = strData.substr(nHeadEnd + 4, static_cast<size_t>(nLength));
    return EParse::DONE;
}

// application/x-www-form-urlencoded; a field given twice is refused.
bool ParseForm(const std::string& strBody, std::map<std::string, std::string>& fields) {
    size_t i = 0;
    // The comparison is <= because the last pair sets e to the size and i to one past it, which
    // ends the loop. After a trailing '&' i equals the size, and the empty pair is skipped.
    while (i <= strBody.size()) {
        size_t e = strBody.find('&', i);
        if (e == std::string::npos) e = strBody.size();
        const std::string strPair = strBody.substr(i, e - i);
        if (!strPair.empty()) {
            const size_t eq = strPair.find('=');
            std::string strKey, strValue;
            // Without '=' eq is npos, so the whole pair is the key and the value stays empty.
            if (!VexoCuaUrlDecode(strPair.substr(0, eq), strKey)) return false;
            if (eq != std::string::npos && !VexoCuaUrlDecode(strPair.substr(eq + 1), strValue))
                return false;
            // Keys are compared after decoding, so two encodings of one name count as the same
            // field.
            if (!fields.emplace(strKey, strValue).second) return false;
        }
        i = e + 1;
    }
    return true;
}

// The page refers to no script, style or image, which the Content-Security-Policy that Answer
// sends would block.
std::string Page(const std::string& strTitle, const std::string& strText) {
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>vexocua: " + strTitle +
           "</title></head><body><h1>" + strTitle + "</h1><p>" + strText + "</p></body></html>\n";
}

// Sends the answer and ends the sending direction; the descriptor stays open, so the caller still
// has to Close it.
void Answer(int nSocket, int nStatus, const char* lpReason, const std::string& strBody) {
    std::string strOut = "HTTP/1.1 " + std::to_string(nStatus) + " " + lpReason +
                         "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                         std::to_string(strBody.size()) +
                         "\r\nConnection: close\r\nCache-Control: no-store\r\n"
                         "Content-Security-Policy: default-src 'none'\r\n"
                         "X-Frame-Options: DENY\r\nReferrer-Policy: no-referrer\r\n\r\n" +
                         strBody;
    // The socket does not block; a small page fits its buffer, and a peer that
    // reads nothing gets what fits.
    const int nFlags = fcntl(nSocket, F_GETFL);
    // Makes the socket blocking again, so that send waits for room, up to the 2 seconds set below
    // for one call, and does not fail at once with EAGAIN.
    if (nFlags >= 0) fcntl(nSocket, F_SETFL, nFlags & ~O_NONBLOCK);
    timeval tv{2, 0};
    setsockopt(nSocket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    size_t nDone = 0;
    while (nDone < strOut.size()) {
        // MSG_NOSIGNAL turns a vanished peer into an error return; otherwise SIGPIPE would by
        // default end the program. send may take only part of the data, so nDone carries the
        // position on.
        const ssize_t n = send(nSocket, strOut.data() + nDone, strOut.size() - nDone, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        nDone += static_cast<size_t>(n);
    }
    shutdown(nSocket, SHUT_WR);
}

// Setting -1 makes a second Close harmless and marks the entry for std::erase_if. The entry itself
// stays, so indexes into the vector do not shift.
void Close(CConnection& c) {
    if (c.m_nSocket >= 0) close(c.m_nSocket);
    c.m_nSocket = -1;
}

}  // namespace

CVexoCuaAcsListener::~CVexoCuaAcsListener() {
    if (m_nSocket >= 0) close(m_nSocket);
}

bool CVexoCuaAcsListener::Open(int nPort, std::string& strError) {
    // Non-blocking, so accept4 returns at once if a pending connection has gone between poll and
    // accept.
    m_nSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_nSocket < 0) {
        strError = std::string("cannot create a socket: ") + std::strerror(errno);
        return false;
    }
    // A login right after another finds the port's old connections in TIME_WAIT.
    const int nOne = 1;
    setsockopt(m_nSocket, SOL_SOCKET, SO_REUSEADDR, &nOne, sizeof nOne);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(nPort));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(m_nSocket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(m_nSocket, 16) != 0) {
        // The message is built before close, which may change errno.
        strError = "cannot listen on 127.0.0.1:" + std::to_string(nPort) +
                   " for the identity provider's answer: " + std::strerror(errno);
        close(m_nSocket);
        m_nSocket = -1;
        return false;
    }
    socklen_t nLen = sizeof addr;
    // With nPort 0 the system picks the port, so the real one is read back for AcsUrl.
    getsockname(m_nSocket, reinterpret_cast<sockaddr*>(&addr), &nLen);
    m_nPort = ntohs(addr.sin_port);
    return true;
}

bool CVexoCuaAcsListener::Wait(const std::string& strRelayState, Clock::time_point tDeadline,
                               const FnCheck& fnCheck, std::ostream& err,
                               std::string& strSamlResponse, std::string& strError) {
    std::vector<CConnection> rcConnections;
    auto closeAll = [&rcConnections]() {
        for (auto& c : rcConnections) Close(c);
        rcConnections.clear();
    };
    for (;;) {
        const Clock::time_point tNow = Clock::now();
        if (tNow >= tDeadline) {
            closeAll();
            strError = "no answer from the identity provider in time";
            return false;
        }
        // Drop connections that are done, or too slow to be a browser posting a form.
        for (auto& c : rcConnections)
            if (tNow - c.m_tStart > std::chrono::seconds(kConnectionSeconds)) Close(c);
        // Closed entries go before rcPoll is built: below, entry 0 is the listener and entry i
        // belongs to rcConnections[i - 1].
        std::erase_if(rcConnections, [](const CConnection& c) { return c.m_nSocket < 0; });

        std::vector<pollfd> rcPoll;
        rcPoll.push_back({m_nSocket, POLLIN, 0});
        for (const auto& c : rcConnections) rcPoll.push_back({c.m_nSocket, POLLIN, 0});
        const auto nLeft =
            std::chrono::duration_cast<std::chrono::milliseconds>(tDeadline - tNow).count();
        // Waits about a second at most, so that slow connections are dropped on time. The + 1
        // makes up for the truncation to milliseconds: with 0.4 ms left poll gets 1 and does not
        // spin on 0. With 250 ms left it gets 251, with a minute 1001.
        const int nWait = static_cast<int>(std::min<long long>(nLeft, 1000) + 1);
        const int n = poll(rcPoll.data(), rcPoll.size(), nWait);
        if (n < 0 && errno != EINTR) {
            closeAll();
            strError = std::string("cannot wait for the identity provider's answer: ") +
                       std::strerror(errno);
            return false;
        }
        // After a time-out or a signal revents says nothing useful; the next pass checks the
        // deadline again.
        if (n <= 0) continue;

        if (rcPoll[0].revents & POLLIN) {
            sockaddr_in peer{};
            socklen_t nLen = sizeof peer;
            const int s = accept4(m_nSocket, reinterpret_cast<sockaddr*>(&peer), &nLen,
                                  SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (s >= 0) {
                if (static_cast<int>(rcConnections.size()) >= kMaxConnections) {
                    close(s);
                } else {
                    CConnection c;
                    c.m_nSocket = s;
                    char buf[INET_ADDRSTRLEN] = "";
                    inet_ntop(AF_INET, &peer.sin_addr, buf, sizeof buf);
                    c.m_strPeer = buf;
                    // The browser of this machine connects from 127.0.0.1; another
                    // loopback source address is some other program.
                    c.m_bLoopbackPeer = peer.sin_family == AF_INET &&
                                        ntohl(peer.sin_addr.s_addr) == INADDR_LOOPBACK;
                    c.m_tStart = Clock::now();
                    // Appended after rcPoll was built, so the loop below, which runs over rcPoll,
                    // does not reach it before the next pass.
                    rcConnections.push_back(std::move(c));
                }
            }
        }
        for (size_t i = 1; i < rcPoll.size(); ++i) {
            // POLLHUP and POLLERR go on to recv too, which then tells of the end or the error and
            // leads to Close.
            if (!(rcPoll[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            CConnection& c = rcConnections[i - 1];
            char buf[16384];
            // One read per pass; what does not fit in buf stays in the socket, and the next poll
            // reports it again.
            const ssize_t nRead = recv(c.m_nSocket, buf, sizeof buf, 0);
            if (nRead < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (nRead <= 0) {
                Close(c);
                continue;
            }
            c.m_strData.append(buf, static_cast<size_t>(nRead));
            CRequest request;
            const EParse eParse = Parse(c.m_strData, request);
            if (eParse == EParse::INCOMPLETE) continue;
            if (eParse == EParse::TOO_LARGE) {
                Answer(c.m_nSocket, 413, "Content Too Large",
                       Page("Too large", "This request is larger than a sign-in answer."));
                Close(c);
                continue;
            }
            if (eParse == EParse::BAD) {
                Answer(c.m_nSocket, 400, "Bad Request", Page("Bad request", "Not understood."));
                Close(c);
                continue;
            }
            // Without '?' find gives npos and the whole path is kept; "/acs?x=1" becomes "/acs".
            const std::string strPath = request.m_strPath.substr(0, request.m_strPath.find('?'));
            if (!c.m_bLoopbackPeer) {
                err << "vexocua: refused a request from " << c.m_strPeer
                    << ": only a browser on this machine (127.0.0.1) may deliver the sign-in; "
                       "still waiting\n";
                err.flush();
                Answer(c.m_nSocket, 403, "Forbidden",
                       Page("Refused", "Only a browser on this machine may sign in here."));
                Close(c);
                continue;
            }
            if (strPath != "/acs") {
                Answer(c.m_nSocket, 404, "Not Found", Page("Not found", "Nothing here."));
                Close(c);
                continue;
            }
            if (request.m_strMethod != "POST") {
                Answer(c.m_nSocket, 405, "Method Not Allowed",
                       Page("Waiting",
                            "vexocua waits for your identity provider to post the "
                            "sign-in here."));
                Close(c);
                continue;
            }
            // From here on the answer ends the wait, one way or the other.
            std::map<std::string, std::string> fields;
            // A prefix comparison, since parameters such as a charset may follow the type. If
            // ParseForm fails halfway, fields may be partly filled, but bForm is then false and
            // they are not used.
            const bool bForm =
                request.m_strContentType.rfind("application/x-www-form-urlencoded", 0) == 0 &&
                ParseForm(request.m_strBody, fields);
            // Answers first and calls closeAll second, because closeAll empties the vector that c
            // refers to. It returns false so that Wait can return its result directly.
            auto refuse = [&](const std::string& strWhy) {
                Answer(c.m_nSocket, 400, "Bad Request",
                       Page("Sign-in refused",
                            "vexocua refused this answer: " + strWhy +
                                ". See the terminal for what to do; you can close this window."));
                closeAll();
                strError = strWhy;
                return false;
            };
            if (!bForm || !fields.count("SAMLResponse") || fields["SAMLResponse"].empty())
                return refuse("the answer posted to " + AcsUrl() + " carries no SAMLResponse");
            // Binds the answer to this login. A wrong RelayState ends the wait like a missing
            // response does.
            if (!fields.count("RelayState") || fields["RelayState"] != strRelayState)
                return refuse(
                    "its RelayState is not the one this login sent (an answer to another login, "
                    "or a page that is not the identity provider's)");
            // An empty fnCheck accepts the response without a check.
            const std::string strWhy = fnCheck ? fnCheck(fields["SAMLResponse"]) : std::string();
            if (!strWhy.empty()) return refuse(strWhy);
            Answer(c.m_nSocket, 200, "OK",
                   Page("Signed in",
                        "vexocua has the answer of your identity provider and "
                        "logs you in. You can close this window."));
            strSamlResponse = fields["SAMLResponse"];
            closeAll();
            return true;
        }
        // Erased only after the loop, because erasing inside it would shift the entries and break
        // the pairing with rcPoll.
        std::erase_if(rcConnections, [](const CConnection& c) { return c.m_nSocket < 0; });
    }
}
