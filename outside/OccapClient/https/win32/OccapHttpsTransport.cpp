// The HTTPS transport on Windows: WinHTTP, synchronous. Trust comes from the
// Windows certificate store; WinHTTP keeps the connections of a session, and
// one session per proxy lives for the process, so a second call to the same
// service reuses the connection. A whole-call limit closes the request from a
// timer, the only way to end a synchronous call that hangs in the handshake.
#include "OccapHttpsTransport.h"

#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <map>
#include <mutex>

#include "OccapDiagnostics.h"
#include "OccapHttpsSettings.h"
#include "OccapWinHttpProxy.h"
#include "VexoAfxCodePage.h"

namespace {

[[noreturn]] void Raise(const char16_t* lpCode, const std::string& strMessage) {
    throw OccomException(lpCode, AfxUtf8ToUnicode(strMessage));
}

std::wstring Wide(const std::string& strUtf8) {
    const std::u16string s = AfxUtf8ToUnicode(strUtf8);
    return std::wstring(s.begin(), s.end());
}

HINTERNET OpenSession(const COccapProxy& proxy) {
    DWORD nAccess = WINHTTP_ACCESS_TYPE_NO_PROXY;
    std::wstring strProxy;
    COccapSystemProxy system;
    if (proxy.IsSet()) {
        nAccess = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
        strProxy = Wide(OccapProxyWithPort(proxy.m_strAddress));
    } else if (OccapReadSystemProxy(system) && !system.m_strProxy.empty()) {
        nAccess = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
        strProxy = system.m_strProxy;
    } else {
        // WinHTTP's own machine setting (netsh winhttp set proxy), else direct.
        nAccess = WINHTTP_ACCESS_TYPE_DEFAULT_PROXY;
    }
    const wchar_t* lpBypass = nullptr;
    if (!proxy.IsSet() && !system.m_strBypass.empty()) lpBypass = system.m_strBypass.c_str();
    return WinHttpOpen(L"VexoCUAuthentication", nAccess,
                       strProxy.empty() ? WINHTTP_NO_PROXY_NAME : strProxy.c_str(),
                       lpBypass ? lpBypass : WINHTTP_NO_PROXY_BYPASS, 0);
}

// The sessions of the process, one per proxy address ("" for the system's
// setting), never closed: calls of every thread use them until the end.
class CSessions {
public:
    HINTERNET For(const COccapProxy& proxy) {
        std::lock_guard<std::mutex> lock(m_mutex);
        HINTERNET& h = m_rcSessions[proxy.m_strAddress];
        if (!h) h = OpenSession(proxy);
        return h;
    }

private:
    std::mutex m_mutex;
    std::map<std::string, HINTERNET> m_rcSessions;
};

CSessions& Sessions() {
    static CSessions* s_pSessions = new CSessions();
    return *s_pSessions;
}

class CHandle {
public:
    explicit CHandle(HINTERNET h = nullptr) : m_h(h) {}
    ~CHandle() {
        if (m_h) WinHttpCloseHandle(m_h);
    }
    CHandle(const CHandle&) = delete;
    CHandle& operator=(const CHandle&) = delete;
    HINTERNET Get() const { return m_h; }

private:
    HINTERNET m_h;
};

// The request and its whole-call limit: when the timer fires first, it closes
// the request, which ends a blocked WinHTTP call with an error; the caller
// then touches the handle no more.
class CGuardedRequest {
public:
    CGuardedRequest(HINTERNET hRequest, long nLimitMs) : m_hRequest(hRequest) {
        if (m_hRequest)
            CreateTimerQueueTimer(&m_hTimer, nullptr, Fire, this, static_cast<DWORD>(nLimitMs), 0,
                                  WT_EXECUTEONLYONCE);
    }
    ~CGuardedRequest() {
        Disarm();
        if (m_hRequest) WinHttpCloseHandle(m_hRequest);
    }
    CGuardedRequest(const CGuardedRequest&) = delete;
    CGuardedRequest& operator=(const CGuardedRequest&) = delete;

    HINTERNET Get() const { return m_hRequest; }
    bool Fired() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_bFired;
    }
    // Stops the timer, waiting for a callback that already runs.
    void Disarm() {
        if (m_hTimer) DeleteTimerQueueTimer(nullptr, m_hTimer, INVALID_HANDLE_VALUE);
        m_hTimer = nullptr;
    }

private:
    static void CALLBACK Fire(void* pSelf, BOOLEAN) {
        auto* p = static_cast<CGuardedRequest*>(pSelf);
        std::lock_guard<std::mutex> lock(p->m_mutex);
        p->m_bFired = true;
        WinHttpCloseHandle(p->m_hRequest);
        p->m_hRequest = nullptr;
    }

    std::mutex m_mutex;
    HINTERNET m_hRequest;
    HANDLE m_hTimer = nullptr;
    bool m_bFired = false;
};

// What the status callback saw of one request.
struct CRequestEvents {
    long m_nConnects = 0;
    DWORD m_nSecureFlags = 0;
};

void CALLBACK OnStatus(HINTERNET, DWORD_PTR nContext, DWORD nStatus, void* pInfo, DWORD nLength) {
    auto* p = reinterpret_cast<CRequestEvents*>(nContext);
    if (!p) return;
    if (nStatus == WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER) ++p->m_nConnects;
    if (nStatus == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && pInfo && nLength >= sizeof(DWORD))
        p->m_nSecureFlags = *static_cast<DWORD*>(pInfo);
}

std::string SecureFailureText(DWORD nFlags) {
    if (nFlags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID)
        return "the service's certificate has expired or is not yet valid";
    if (nFlags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID)
        return "the service's certificate is not for this host name";
    if (nFlags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA)
        return "the service's certificate is not from an authority this machine trusts";
    if (nFlags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED)
        return "the service's certificate is revoked";
    return "the service's certificate cannot be verified";
}

std::string SystemText(DWORD nError) {
    wchar_t* lpText = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   GetModuleHandleW(L"winhttp.dll"), nError, 0,
                                   reinterpret_cast<wchar_t*>(&lpText), 0, nullptr);
    std::string strText;
    if (n && lpText) {
        std::u16string s(lpText, lpText + n);
        while (!s.empty() && (s.back() == u'\r' || s.back() == u'\n' || s.back() == u' '))
            s.pop_back();
        strText = AfxUnicodeToUtf8(s);
    }
    if (lpText) LocalFree(lpText);
    return "WinHTTP error " + std::to_string(nError) +
           (strText.empty() ? "" : " (" + strText + ")");
}

std::wstring QueryText(HINTERNET hRequest, DWORD nInfo) {
    DWORD nBytes = 0;
    WinHttpQueryHeaders(hRequest, nInfo, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &nBytes,
                        WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || nBytes == 0) return {};
    std::wstring s(nBytes / sizeof(wchar_t), L'\0');
    if (!WinHttpQueryHeaders(hRequest, nInfo, WINHTTP_HEADER_NAME_BY_INDEX, s.data(), &nBytes,
                             WINHTTP_NO_HEADER_INDEX))
        return {};
    s.resize(nBytes / sizeof(wchar_t));
    return s;
}

}  // namespace

const char16_t* OccapWinHttpCodeFor(unsigned long nError) {
    switch (nError) {
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_INVALID_CA:
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_REVOKED:
        case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
        // A handshake that fails: wine reports a certificate it refuses this
        // way, and nothing was sent either way.
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
            return OCCAP_CODE_TRUST_FAILURE;
        default:
            return OCCAP_CODE_UNPROTOCOL_ERROR;
    }
}

COccapHttpsTransport::COccapHttpsTransport(const COccapHttpsSettings& settings)
    : m_strCaBundle(settings.m_strCaBundle),
      m_nConnectTimeoutMs(settings.m_nConnectTimeoutMs),
      m_nTotalTimeoutMs(settings.m_nTotalTimeoutMs),
      m_bShare(settings.m_bShareConnections) {
    // Checked by the settings already; a transport made some other way still refuses.
    std::string strError;
    if (!OccapCheckSystemSettings(settings, strError)) throw OccapClientException(strError);
}

COccapHttpReply COccapHttpsTransport::Post(const std::string& strUrl, const std::string& strBody,
                                           const std::string& strBearer, const COccapProxy& proxy,
                                           COccapTransferInfo* pInfo) const {
    // A call that gets no answer leaves no wait or limits of an earlier one behind.
    OccapForgetLastRefusal();
    std::string strWhere = "no answer from " + strUrl;
    if (proxy.IsSet()) strWhere += " through the proxy " + proxy.m_strAddress;
    const std::string strRequestId = OccapNewRequestId();
    const std::string strOperation = OccapOperationOf(strUrl);
    OccapNoteRequest(strOperation, strRequestId);
    const auto started = std::chrono::steady_clock::now();
    auto elapsedMs = [&] {
        return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - started)
                                     .count());
    };
    // Every failure is written to the diagnostic channel before it is raised.
    auto raise = [&](const char16_t* lpCode, const std::string& strMessage,
                     const std::string& strDetail = std::string()) {
        OccapLogLine(EOccapLogLevel::kWarn, "client " + strOperation + ": " +
                                                AfxUnicodeToUtf8(lpCode) + " " + strMessage +
                                                strDetail + " request_id=" + strRequestId +
                                                " ms=" + std::to_string(elapsedMs()));
        Raise(lpCode, strMessage);
    };
    auto fail = [&](DWORD nError, const CRequestEvents& events) -> void {
        if (events.m_nSecureFlags)
            raise(OCCAP_CODE_TRUST_FAILURE,
                  strWhere + ": " + SecureFailureText(events.m_nSecureFlags), "");
        raise(OccapWinHttpCodeFor(nError), strWhere + ": " + SystemText(nError),
              " (winhttp " + std::to_string(nError) + ")");
    };

    const std::wstring strWideUrl = Wide(strUrl);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(strWideUrl.c_str(), 0, 0, &parts) ||
        parts.nScheme != INTERNET_SCHEME_HTTPS)
        raise(OCCAP_CODE_UNPROTOCOL_ERROR, strWhere + ": not an https:// address", "");
    const std::wstring strHost(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring strPath(parts.lpszUrlPath, parts.dwUrlPathLength);
    strPath.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);

    CHandle ownSession(m_bShare ? nullptr : OpenSession(proxy));
    HINTERNET hSession = m_bShare ? Sessions().For(proxy) : ownSession.Get();
    CRequestEvents events;
    if (!hSession) fail(GetLastError(), events);
    CHandle connect(WinHttpConnect(hSession, strHost.c_str(), parts.nPort, 0));
    if (!connect.Get()) fail(GetLastError(), events);
    CGuardedRequest request(
        WinHttpOpenRequest(connect.Get(), L"POST", strPath.empty() ? L"/" : strPath.c_str(),
                           nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                           WINHTTP_FLAG_SECURE),
        m_nTotalTimeoutMs);
    HINTERNET h = request.Get();
    if (!h) fail(GetLastError(), events);

    const int nConnectMs = static_cast<int>(m_nConnectTimeoutMs);
    const int nTotalMs = static_cast<int>(m_nTotalTimeoutMs);
    WinHttpSetTimeouts(h, nConnectMs, nConnectMs, nTotalMs, nTotalMs);
    DWORD nValue = static_cast<DWORD>(nTotalMs);
    WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &nValue, sizeof nValue);
    nValue = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(h, WINHTTP_OPTION_REDIRECT_POLICY, &nValue, sizeof nValue);
    WinHttpSetStatusCallback(
        h, OnStatus, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE | WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER,
        0);
    if (!proxy.IsSet()) OccapApplyAutoProxy(h, strWideUrl);

    std::wstring strHeaders =
        L"Content-Type: application/json; charset=utf-8\r\nAccept: application/json\r\n";
    if (!strBearer.empty()) strHeaders += L"Authorization: Bearer " + Wide(strBearer) + L"\r\n";
    strHeaders += L"X-Request-Id: " + Wide(strRequestId) + L"\r\n";

    DWORD nStatus = 0;
    bool bProxyCredentialsSent = false;
    for (;;) {
        const BOOL bSent = WinHttpSendRequest(
            h, strHeaders.c_str(), static_cast<DWORD>(-1), const_cast<char*>(strBody.data()),
            static_cast<DWORD>(strBody.size()), static_cast<DWORD>(strBody.size()),
            reinterpret_cast<DWORD_PTR>(&events));
        const BOOL bReceived = bSent && WinHttpReceiveResponse(h, nullptr);
        if (!bReceived) {
            const DWORD nError = GetLastError();
            if (request.Fired())
                raise(OCCAP_CODE_UNPROTOCOL_ERROR,
                      strWhere + ": no answer within " + std::to_string(m_nTotalTimeoutMs) + " ms",
                      "");
            fail(nError, events);
        }
        DWORD nBytes = sizeof nStatus;
        if (!WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &nStatus, &nBytes,
                                 WINHTTP_NO_HEADER_INDEX))
            fail(GetLastError(), events);
        if (nStatus != HTTP_STATUS_PROXY_AUTH_REQ || !proxy.IsSet() ||
            proxy.m_strUserName.empty() || bProxyCredentialsSent)
            break;
        // WinHTTP's own sequence: the schemes the proxy offers, the credentials
        // for the strongest of them, the same request again.
        if (!OccapSetProxyCredentials(h, proxy)) break;
        bProxyCredentialsSent = true;
    }
    if (nStatus == HTTP_STATUS_PROXY_AUTH_REQ)
        raise(OCCAP_CODE_PROXY_AUTH_REQUIRED,
              strWhere + (bProxyCredentialsSent ? ": the proxy refused the credentials (407)"
                                                : ": the proxy asks for authentication (407)"));

    COccapHttpReply reply;
    reply.m_nStatus = static_cast<long>(nStatus);
    for (;;) {
        DWORD nAvailable = 0;
        if (!WinHttpQueryDataAvailable(h, &nAvailable)) {
            const DWORD nError = GetLastError();
            if (request.Fired())
                raise(OCCAP_CODE_UNPROTOCOL_ERROR, strWhere + ": the answer did not end within " +
                                                       std::to_string(m_nTotalTimeoutMs) + " ms");
            fail(nError, events);
        }
        if (nAvailable == 0) break;
        if (reply.m_strBody.size() + nAvailable > kMaxReplyBytes)
            raise(OCCAP_CODE_UNPROTOCOL_ERROR,
                  strWhere + ": the answer is larger than the client accepts");
        const size_t nOld = reply.m_strBody.size();
        reply.m_strBody.resize(nOld + nAvailable);
        DWORD nRead = 0;
        if (!WinHttpReadData(h, reply.m_strBody.data() + nOld, nAvailable, &nRead))
            fail(GetLastError(), events);
        reply.m_strBody.resize(nOld + nRead);
    }
    request.Disarm();
    reply.m_strContentType = AfxUnicodeToUtf8([&] {
        const std::wstring s = QueryText(h, WINHTTP_QUERY_CONTENT_TYPE);
        return std::u16string(s.begin(), s.end());
    }());
    reply.m_nRetryAfterSeconds = OccapRetryAfterSeconds(AfxUnicodeToUtf8([&] {
        const std::wstring s = QueryText(h, WINHTTP_QUERY_RETRY_AFTER);
        return std::u16string(s.begin(), s.end());
    }()));
    if (pInfo) pInfo->m_nNewConnections = events.m_nConnects;
    reply.m_strRequestId = strRequestId;
    reply.m_nElapsedMs = elapsedMs();
    if (reply.m_nElapsedMs >= kOccapSlowStepMs || OccapLogWanted(EOccapLogLevel::kDebug))
        OccapLogLine(
            reply.m_nElapsedMs >= kOccapSlowStepMs ? EOccapLogLevel::kInfo : EOccapLogLevel::kDebug,
            "client " + strOperation + ": HTTP " + std::to_string(reply.m_nStatus) +
                (reply.m_nElapsedMs >= kOccapSlowStepMs ? " (slow)" : "") + OccapReplyTail(reply));
    return reply;
}
