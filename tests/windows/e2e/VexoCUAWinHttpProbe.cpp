/*
 * Times identical HTTPS POSTs one after another on a shared session and connection handle. The
 * clock covers opening the request, sending it, checking for status 200, reading the whole body
 * and closing the request handle. The first failure clears bOk, which ends the loop and turns the
 * result into -1.
 */
#include "VexoCUAWinHttpProbe.h"

#include <windows.h>
#include <winhttp.h>

#include <chrono>

double VexoCUABareWinHttpMicros(const std::wstring& strUrl, const std::string& strBody,
                                const std::string& strBearer, int nCount) {
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // A length of -1 with a null pointer asks for a pointer into strUrl instead of a copy. Those
    // parts are not null-terminated, so the strings below are built with their lengths.
    parts.dwHostNameLength = parts.dwUrlPathLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(strUrl.c_str(), 0, 0, &parts)) return -1;
    const std::wstring strHost(parts.lpszHostName, parts.dwHostNameLength);
    const std::wstring strPath(parts.lpszUrlPath, parts.dwUrlPathLength);
    HINTERNET hSession = WinHttpOpen(L"probe", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                     WINHTTP_NO_PROXY_BYPASS, 0);
    // This only names the server; the TCP and TLS set-up happens in the first send, so the first
    // request's time includes it.
    HINTERNET hConnect = WinHttpConnect(hSession, strHost.c_str(), parts.nPort, 0);
    std::wstring strHeaders = L"Content-Type: application/json; charset=utf-8\r\n";
    if (!strBearer.empty())
        strHeaders +=
            L"Authorization: Bearer " + std::wstring(strBearer.begin(), strBearer.end()) + L"\r\n";
    double dTotal = 0;
    bool bOk = hConnect != nullptr;
    for (int i = 0; bOk && i < nCount; ++i) {
        const auto tStart = std::chrono::steady_clock::now();
        HINTERNET h =
            WinHttpOpenRequest(hConnect, L"POST", strPath.c_str(), nullptr, WINHTTP_NO_REFERER,
                               WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
        // The chain stops at the first call that fails. The header length of -1 tells WinHTTP to
        // measure the null-terminated string itself.
        bOk = h &&
              WinHttpSendRequest(
                  h, strHeaders.c_str(), static_cast<DWORD>(-1), const_cast<char*>(strBody.data()),
                  static_cast<DWORD>(strBody.size()), static_cast<DWORD>(strBody.size()), 0) &&
              WinHttpReceiveResponse(h, nullptr);
        DWORD nStatus = 0, nBytes = sizeof nStatus;
        bOk = bOk &&
              WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                  WINHTTP_HEADER_NAME_BY_INDEX, &nStatus, &nBytes,
                                  WINHTTP_NO_HEADER_INDEX) &&
              nStatus == 200;
        // Reads until no data is left, so that WinHTTP can reuse the connection for the next
        // request.
        for (DWORD nAvailable = 0;
             bOk && WinHttpQueryDataAvailable(h, &nAvailable) && nAvailable;) {
            std::string buf(nAvailable, '\0');
            DWORD nRead = 0;
            bOk = WinHttpReadData(h, buf.data(), nAvailable, &nRead) != FALSE;
        }
        if (h) WinHttpCloseHandle(h);
        dTotal +=
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - tStart)
                .count();
    }
    if (hConnect) WinHttpCloseHandle(hConnect);
    if (hSession) WinHttpCloseHandle(hSession);
    // For example, four requests that take 2000 microseconds in all give 500.
    return bOk ? dTotal / nCount : -1;
}
