#include "OccapHttpsTransport.h"

#include <curl/curl.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "OccapDiagnostics.h"
#include "VexoAfxCodePage.h"

namespace {

// libcurl's global state, set up once and never torn down: the share handle
// must outlive every transfer of every thread, including those at exit.
// DNS answers and TLS sessions live in the share handle. libcurl does not
// support sharing its connection cache between threads, so connections stay
// with the easy handles, which are pooled: a call borrows an idle handle (and
// its open connections) and gives it back, one thread at a time per handle.
struct COccapCurlProcess {
    CURLSH* m_pShare = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> m_rcLocks;
    std::mutex m_poolMutex;
    std::vector<CURL*> m_rcIdle;
    pid_t m_nPoolPid = getpid();
    static const size_t kMaxIdle = 16;
};

void ShareLock(CURL*, curl_lock_data nData, curl_lock_access, void* pUser) {
    auto* p = static_cast<COccapCurlProcess*>(pUser);
    if (nData >= 0 && nData < CURL_LOCK_DATA_LAST) p->m_rcLocks[nData].lock();
}

void ShareUnlock(CURL*, curl_lock_data nData, void* pUser) {
    auto* p = static_cast<COccapCurlProcess*>(pUser);
    if (nData >= 0 && nData < CURL_LOCK_DATA_LAST) p->m_rcLocks[nData].unlock();
}

COccapCurlProcess& CurlProcess() {
    static COccapCurlProcess* s_pProcess = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        auto* p = new COccapCurlProcess();
        p->m_pShare = curl_share_init();
        if (p->m_pShare) {
            curl_share_setopt(p->m_pShare, CURLSHOPT_LOCKFUNC, ShareLock);
            curl_share_setopt(p->m_pShare, CURLSHOPT_UNLOCKFUNC, ShareUnlock);
            curl_share_setopt(p->m_pShare, CURLSHOPT_USERDATA, p);
            curl_share_setopt(p->m_pShare, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
            curl_share_setopt(p->m_pShare, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        }
        return p;
    }();
    return *s_pProcess;
}

// A borrowed easy handle: from the pool when sharing, else a fresh one that
// ends with the call (and its connection with it).
class CBorrowedHandle {
public:
    CBorrowedHandle(COccapCurlProcess& process, bool bPooled)
        : m_process(process), m_bPooled(bPooled) {
        if (m_bPooled) {
            std::lock_guard<std::mutex> lock(m_process.m_poolMutex);
            if (m_process.m_nPoolPid != getpid()) {
                // A forked child must not touch the parent's connections (not even
                // to close them, which would end the parent's TLS sessions).
                m_process.m_rcIdle.clear();
                m_process.m_nPoolPid = getpid();
            }
            if (!m_process.m_rcIdle.empty()) {
                m_pCurl = m_process.m_rcIdle.back();
                m_process.m_rcIdle.pop_back();
            }
        }
        if (m_pCurl)
            curl_easy_reset(m_pCurl);  // keeps its connections, drops every option
        else
            m_pCurl = curl_easy_init();
    }
    ~CBorrowedHandle() {
        if (!m_pCurl) return;
        if (m_bPooled && m_bReusable) {
            std::lock_guard<std::mutex> lock(m_process.m_poolMutex);
            if (m_process.m_nPoolPid == getpid() &&
                m_process.m_rcIdle.size() < COccapCurlProcess::kMaxIdle) {
                m_process.m_rcIdle.push_back(m_pCurl);
                return;
            }
        }
        curl_easy_cleanup(m_pCurl);
    }
    CBorrowedHandle(const CBorrowedHandle&) = delete;
    CBorrowedHandle& operator=(const CBorrowedHandle&) = delete;

    CURL* Get() const { return m_pCurl; }
    // A handle whose transfer failed is not given back: its state is unknown.
    void Discard() { m_bReusable = false; }

private:
    COccapCurlProcess& m_process;
    bool m_bPooled;
    bool m_bReusable = true;
    CURL* m_pCurl = nullptr;
};
struct CSlistDeleter {
    void operator()(curl_slist* p) const { curl_slist_free_all(p); }
};

struct CReceive {
    std::string m_strBody;
    bool m_bTooLarge = false;
};

size_t WriteBody(char* pData, size_t nSize, size_t nCount, void* pUser) {
    auto* pReceive = static_cast<CReceive*>(pUser);
    size_t n = nSize * nCount;
    if (pReceive->m_strBody.size() + n > COccapHttpsTransport::kMaxReplyBytes) {
        pReceive->m_bTooLarge = true;
        return 0;  // aborts the transfer
    }
    pReceive->m_strBody.append(pData, n);
    return n;
}

// What a proxy's refusal offered: whether any Proxy-Authenticate header names
// a Windows scheme (NTLM, Negotiate), the only ones that carry a domain.
struct CProxyOffer {
    bool m_bWindowsScheme = false;
};

size_t CollectProxyOffer(char* pData, size_t nSize, size_t nCount, void* pUser) {
    const size_t n = nSize * nCount;
    std::string strLine(pData, n);
    for (char& ch : strLine) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const std::string strName = "proxy-authenticate:";
    if (strLine.compare(0, strName.size(), strName) == 0) {
        const size_t nScheme = strLine.find_first_not_of(" \t", strName.size());
        if (nScheme != std::string::npos && (strLine.compare(nScheme, 4, "ntlm") == 0 ||
                                             strLine.compare(nScheme, 9, "negotiate") == 0))
            static_cast<CProxyOffer*>(pUser)->m_bWindowsScheme = true;
    }
    return n;
}

// The proxy credentials of one attempt. DOMAIN\user means something only to
// NTLM and Negotiate, which libcurl splits; Basic and Digest get the user name
// alone (a backslash inside Digest's quoted user name is read as an escape).
void SetProxyCredentials(CURL* c, const COccapProxy& proxy, bool bWindowsSchemes,
                         std::string& strUser) {
    strUser.assign(strUser.size(), '\0');
    if (bWindowsSchemes) {
        strUser = proxy.m_strDomain + "\\" + proxy.m_strUserName;
        curl_easy_setopt(c, CURLOPT_PROXYAUTH, CURLAUTH_NTLM | CURLAUTH_NEGOTIATE);
    } else {
        strUser = proxy.m_strUserName;
        curl_easy_setopt(
            c, CURLOPT_PROXYAUTH,
            proxy.m_strDomain.empty() ? CURLAUTH_ANY : CURLAUTH_BASIC | CURLAUTH_DIGEST);
    }
    curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, strUser.c_str());
    curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, proxy.m_strPassword.c_str());
}

[[noreturn]] void Raise(const char16_t* lpCode, const std::string& strMessage) {
    throw OccomException(lpCode, AfxUtf8ToUnicode(strMessage));
}

}  // namespace

const char16_t* OccapNetworkCodeFor(int nCurlCode, long nConnectCode) {
    // Before the tunnel stands only the proxy can answer; some proxies (tinyproxy)
    // refuse wrong credentials with 401 instead of 407.
    if (nConnectCode == 407 || nConnectCode == 401) return OCCAP_CODE_PROXY_AUTH_REQUIRED;
    switch (nCurlCode) {
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return OCCAP_CODE_TRUST_FAILURE;
        default:
            break;
    }
    // The proxy answered CONNECT, but with an error: an HTTP answer, not the service's.
    if (nConnectCode >= 300) return OCCAP_CODE_PROTOCOL_ERROR;
    return OCCAP_CODE_UNPROTOCOL_ERROR;
}

COccapHttpsTransport::COccapHttpsTransport(const COccapHttpsSettings& settings)
    : m_strCaBundle(settings.m_strCaBundle),
      m_nConnectTimeoutMs(settings.m_nConnectTimeoutMs),
      m_nTotalTimeoutMs(settings.m_nTotalTimeoutMs),
      m_bShare(settings.m_bShareConnections) {
    CurlProcess();
}

namespace {
// The service sends whole seconds (an HTTP date is not used); anything else,
// or a wait beyond a day, is no wait we tell.
int RetryAfterSeconds(CURL* c) {
    struct curl_header* pHeader = nullptr;
    if (curl_easy_header(c, "Retry-After", 0, CURLH_HEADER, -1, &pHeader) != CURLHE_OK ||
        !pHeader || !pHeader->value)
        return 0;
    return OccapRetryAfterSeconds(pHeader->value);
}
}  // namespace

COccapHttpReply COccapHttpsTransport::Post(const std::string& strUrl, const std::string& strBody,
                                           const std::string& strBearer, const COccapProxy& proxy,
                                           COccapTransferInfo* pInfo) const {
    // A call that gets no answer leaves no wait or limits of an earlier one behind.
    OccapForgetLastRefusal();
    COccapCurlProcess& process = CurlProcess();
    CBorrowedHandle handle(process, m_bShare);
    CURL* c = handle.Get();
    if (!c) throw OccapClientException("libcurl could not make a transfer");
    char szError[CURL_ERROR_SIZE] = {0};
    CReceive receive;

    std::unique_ptr<curl_slist, CSlistDeleter> pHeaders;
    auto addHeader = [&](const std::string& strHeader) {
        // The list is handed over for the append and taken back whatever it returns.
        curl_slist* pOld = pHeaders.release();
        curl_slist* p = curl_slist_append(pOld, strHeader.c_str());
        pHeaders.reset(p ? p : pOld);
        if (!p) throw std::bad_alloc();
    };
    addHeader("Content-Type: application/json; charset=utf-8");
    addHeader("Accept: application/json");
    addHeader("Expect:");  // no 100-continue round trip
    if (!strBearer.empty()) addHeader("Authorization: Bearer " + strBearer);
    const std::string strRequestId = OccapNewRequestId();
    addHeader("X-Request-Id: " + strRequestId);
    const std::string strOperation = OccapOperationOf(strUrl);
    OccapNoteRequest(strOperation, strRequestId);
    const auto started = std::chrono::steady_clock::now();

    std::string strProxyUser;
    CProxyOffer offer;
    // With a domain the Windows schemes are tried first; a proxy that offers
    // neither is asked again, on a reset handle (libcurl keeps the first
    // challenge's Digest state otherwise), with the user name alone.
    const bool bDomainUser =
        proxy.IsSet() && !proxy.m_strUserName.empty() && !proxy.m_strDomain.empty();
    auto setOptions = [&](bool bWindowsSchemes) {
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, szError);
        curl_easy_setopt(c, CURLOPT_URL, strUrl.c_str());
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, strBody.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(strBody.size()));
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, pHeaders.get());
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteBody);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &receive);
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, m_nConnectTimeoutMs);
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, m_nTotalTimeoutMs);
        curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
        // Verification is never switched off.
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
        // The bundle replaces libcurl's default file; the system's hashed directory
        // (/etc/ssl/certs) stays in use, so the bundle adds to the system's CAs.
        if (!m_strCaBundle.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, m_strCaBundle.c_str());
        if (m_bShare && process.m_pShare) curl_easy_setopt(c, CURLOPT_SHARE, process.m_pShare);

        if (proxy.IsSet()) {
            curl_easy_setopt(c, CURLOPT_PROXY, proxy.m_strAddress.c_str());
            curl_easy_setopt(c, CURLOPT_PROXYPORT, 8080L);
            curl_easy_setopt(c, CURLOPT_HTTPPROXYTUNNEL, 1L);
            if (!proxy.m_strUserName.empty())
                SetProxyCredentials(c, proxy, bWindowsSchemes, strProxyUser);
            if (bWindowsSchemes) {
                curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, CollectProxyOffer);
                curl_easy_setopt(c, CURLOPT_HEADERDATA, &offer);
            }
        } else {
            // Only the login's proxy is used, never one from the environment.
            curl_easy_setopt(c, CURLOPT_PROXY, "");
        }
    };
    setOptions(bDomainUser);

    CURLcode rc = curl_easy_perform(c);
    long nConnectCode = 0;
    curl_easy_getinfo(c, CURLINFO_HTTP_CONNECTCODE, &nConnectCode);
    if (bDomainUser) {
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, nullptr);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, nullptr);
        if ((nConnectCode == 407 || nConnectCode == 401) && !offer.m_bWindowsScheme) {
            curl_easy_reset(c);
            receive = CReceive();
            szError[0] = '\0';
            setOptions(false);
            rc = curl_easy_perform(c);
            nConnectCode = 0;
            curl_easy_getinfo(c, CURLINFO_HTTP_CONNECTCODE, &nConnectCode);
        }
    }
    const long nElapsedMs = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - started)
                                                  .count());
    long nStatus = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &nStatus);
    if (pInfo) {
        long nConnects = 0;
        curl_easy_getinfo(c, CURLINFO_NUM_CONNECTS, &nConnects);
        pInfo->m_nNewConnections = nConnects;
    }
    // Wipe the proxy password from our copy of the user text as soon as possible.
    strProxyUser.assign(strProxyUser.size(), '\0');

    // The handle points at our buffers; none of them may outlive this call in it.
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, nullptr);
    const bool bProxyRefused = nConnectCode == 407 || nConnectCode == 401;
    if (rc != CURLE_OK || bProxyRefused) {
        handle.Discard();
        std::string strDetail = szError[0] ? szError : curl_easy_strerror(rc);
        if (receive.m_bTooLarge) strDetail = "the answer is larger than the client accepts";
        const char16_t* lpCode = OccapNetworkCodeFor(static_cast<int>(rc), nConnectCode);
        std::string strMessage = "no answer from " + strUrl;
        if (proxy.IsSet()) strMessage += " through the proxy " + proxy.m_strAddress;
        if (bProxyRefused)
            strMessage +=
                ": the proxy refused the credentials (" + std::to_string(nConnectCode) + ")";
        else
            strMessage += ": " + strDetail;
        if (OccapLogWanted(EOccapLogLevel::kWarn)) {
            long nVerify = 0;
            curl_easy_getinfo(c, CURLINFO_SSL_VERIFYRESULT, &nVerify);
            std::string strLine = "client " + strOperation + ": " + AfxUnicodeToUtf8(lpCode) + " " +
                                  strMessage + " (curl " + std::to_string(rc) + ")";
            if (nVerify != 0) strLine += " tls_verify=" + std::to_string(nVerify);
            OccapLogLine(EOccapLogLevel::kWarn, strLine + " request_id=" + strRequestId +
                                                    " ms=" + std::to_string(nElapsedMs));
        }
        Raise(lpCode, strMessage);
    }
    COccapHttpReply reply;
    reply.m_nStatus = nStatus;
    reply.m_strRequestId = strRequestId;
    reply.m_nElapsedMs = nElapsedMs;
    if (nElapsedMs >= kOccapSlowStepMs || OccapLogWanted(EOccapLogLevel::kDebug)) {
        OccapLogLine(
            nElapsedMs >= kOccapSlowStepMs ? EOccapLogLevel::kInfo : EOccapLogLevel::kDebug,
            "client " + strOperation + ": HTTP " + std::to_string(nStatus) +
                (nElapsedMs >= kOccapSlowStepMs ? " (slow)" : "") + OccapReplyTail(reply));
    }
    reply.m_strBody = std::move(receive.m_strBody);
    char* lpType = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &lpType) == CURLE_OK && lpType)
        reply.m_strContentType = lpType;
    reply.m_nRetryAfterSeconds = RetryAfterSeconds(c);
    return reply;
}
