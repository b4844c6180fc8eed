/*
 * Turns a notice into a mail message and hands it to an SMTP relay through libcurl. SendMail
 * checks the recipient, has ComposeMail build the whole text in memory, and lets libcurl pull that
 * text through ReadBody during the transfer. The outcome is sorted into sent, worth another try,
 * or refused; repeating is left to the caller. Calls share only libcurl's one-time set-up, as each
 * has its own handle, text and read position.
 */
#include "Mailer.h"

#include "Encoding.h"

#include <curl/curl.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

namespace vexoauthd {

namespace {

std::string OneLine(const std::string& lpText) {
    std::string rc = lpText;
    for (char& c : rc)
        if (c == '\r' || c == '\n') c = ' ';
    return rc;
}

// Bytes are read as unsigned char: where char is signed, a UTF-8 byte would be negative and never
// reach 0x80.
bool IsAscii(const std::string& lpText) {
    for (unsigned char c : lpText)
        if (c >= 0x80) return false;
    return true;
}

// RFC 2047: a subject with non-ASCII text (user names may be Japanese).
std::string HeaderText(const std::string& lpText) {
    std::string one = OneLine(lpText);
    return IsAscii(one) ? one : "=?UTF-8?B?" + Base64(one) + "?=";
}

// gmtime_r gives UTC, hence the fixed +0000: 0 becomes "Thu, 01 Jan 1970 00:00:00 +0000". Day and
// month names follow the process's locale and are English in the "C" locale.
std::string RfcDate(int64_t nSeconds) {
    std::time_t t = static_cast<std::time_t>(nSeconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    return text;
}

// Takes what follows the last "@"; text without one gives "localhost".
std::string Domain(const std::string& lpAddress) {
    size_t at = lpAddress.rfind('@');
    return at == std::string::npos ? "localhost" : lpAddress.substr(at + 1);
}

struct CReader {
    const std::string* m_pText;
    size_t m_nOffset = 0;
};

// libcurl calls this until it returns 0, which ends the upload. The offset never passes the text's
// size, so the subtraction cannot wrap.
size_t ReadBody(char* pBuffer, size_t nSize, size_t nCount, void* pUser) {
    auto* r = static_cast<CReader*>(pUser);
    size_t n = std::min(nSize * nCount, r->m_pText->size() - r->m_nOffset);
    std::memcpy(pBuffer, r->m_pText->data() + r->m_nOffset, n);
    r->m_nOffset += n;
    return n;
}

void GlobalInit() {
    // Sends may start on several threads; call_once makes later callers wait until the first has
    // finished the set-up.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::string ComposeMail(const CMailSettings& settings, const CMailNotice& notice) {
    std::string body;
    for (char c : notice.m_strBody) {
        // "\n" and "\r\n" both end up as "\r\n"; a CR on its own is dropped.
        if (c == '\n')
            body += "\r\n";
        else if (c != '\r')
            body += c;
    }
    // A line of a lone "." would end the message early in SMTP's DATA.
    std::string safe;
    size_t start = 0;
    // Every line gets its CRLF back, the last one too: "a\nb" ends as "a\r\nb\r\n", and an empty
    // body as a single "\r\n".
    while (start <= body.size()) {
        size_t end = body.find("\r\n", start);
        std::string line =
            body.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line[0] == '.') line = "." + line;
        safe += line + "\r\n";
        if (end == std::string::npos) break;
        start = end + 2;
    }
    std::string m;
    m += "Date: " + RfcDate(notice.m_nCreatedAt) + "\r\n";
    m += "From: " + OneLine(settings.m_strFrom) + "\r\n";
    m += "To: " + OneLine(notice.m_strTo) + "\r\n";
    m += "Subject: " + HeaderText(notice.m_strSubject) + "\r\n";
    // Built from the notice's own id and creation time, not the time of sending, so a repeated
    // attempt carries the same Message-ID.
    m += "Message-ID: <vexo-authd-notice-" + std::to_string(notice.m_nId) + "-" +
         std::to_string(notice.m_nCreatedAt) + "@" + Domain(settings.m_strFrom) + ">\r\n";
    m += "Auto-Submitted: auto-generated\r\n";
    m += "MIME-Version: 1.0\r\n";
    m += "Content-Type: text/plain; charset=UTF-8\r\n";
    m += "Content-Transfer-Encoding: 8bit\r\n";
    m += "\r\n";
    m += safe;
    return m;
}

CMailOutcome SendMail(const CMailSettings& settings, const CMailNotice& notice) {
    CMailOutcome out;
    // Checked before any connection is made, and Refused because another attempt would meet the
    // same address.
    if (!IsMailAddress(notice.m_strTo)) {
        out.m_eResult = EMailResult::Refused;
        out.m_strError = "not a mail address";
        return out;
    }
    GlobalInit();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return {EMailResult::TryLater, "cannot start libcurl"};
    std::string scheme = settings.m_strTls == "tls" ? "smtps://" : "smtp://";
    std::string url = scheme + settings.m_strRelay + ":" + std::to_string(settings.m_nPort) + "/" +
                      Domain(settings.m_strFrom);
    std::string message = ComposeMail(settings, notice);
    // libcurl keeps only pointers to the reader and the recipient list, so both, and the message,
    // must outlive curl_easy_perform.
    CReader reader{&message};
    std::string from = "<" + settings.m_strFrom + ">";
    std::string to = "<" + notice.m_strTo + ">";
    curl_slist* rcpt = curl_slist_append(nullptr, to.c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> rcptList(rcpt, curl_slist_free_all);
    char error[CURL_ERROR_SIZE] = "";
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, ReadBody);
    curl_easy_setopt(c, CURLOPT_READDATA, &reader);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    // Keeps libcurl from using signals for its timeouts, since those would act on the whole
    // multi-threaded process.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(settings.m_nTimeoutSeconds));
    // CURLUSESSL_ALL makes the send fail if the relay offers no STARTTLS, instead of going on in
    // the clear.
    if (settings.m_strTls == "starttls") curl_easy_setopt(c, CURLOPT_USE_SSL, CURLUSESSL_ALL);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings.m_strCaBundle.empty())
        curl_easy_setopt(c, CURLOPT_CAINFO, settings.m_strCaBundle.c_str());
    if (!settings.m_strUser.empty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, settings.m_strUser.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, settings.m_strPassword.c_str());
    }
    CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_OK) return {EMailResult::Sent, ""};
    // Stays 0 when the relay never answered, which counts as TryLater: 550 is Refused, 451 and 0
    // are not.
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    out.m_strError =
        std::string(curl_easy_strerror(rc)) + (error[0] ? std::string(": ") + error : "");
    if (code > 0) out.m_strError += " (SMTP " + std::to_string(code) + ")";
    // A 5xx answer is the relay's final word; anything else may pass.
    out.m_eResult = code >= 500 && code < 600 ? EMailResult::Refused : EMailResult::TryLater;
    return out;
}

}  // namespace vexoauthd
