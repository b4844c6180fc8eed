// Sends one notice by SMTP through the configured relay (libcurl): STARTTLS
// required unless the operator says otherwise, the relay's certificate
// verified, optional credentials.
#pragma once

#include <string>

namespace vexoauthd {

struct CMailSettings {
    std::string m_strRelay;  // host name or address; empty: the service sends no mail
    int m_nPort = 587;
    // "starttls" (required), "tls" (implicit, port 465) or "none" (loopback relays only).
    std::string m_strTls = "starttls";
    std::string m_strCaBundle;  // empty: the system's
    std::string m_strFrom = "vexo-authd@localhost";
    std::string m_strUser;
    std::string m_strPassword;  // read from mail_password_file, never from the file itself
    int m_nTimeoutSeconds = 30;
    int m_nRetryInitialSeconds = 60;
    int m_nRetryMaxSeconds = 3600;
    int m_nMaxAttempts = 48;
};

struct CMailNotice {
    std::string m_strTo;
    std::string m_strSubject;
    std::string m_strBody;
    int64_t m_nCreatedAt = 0;
    int64_t m_nId = 0;  // makes the Message-ID
};

enum class EMailResult { Sent, TryLater, Refused };

struct CMailOutcome {
    EMailResult m_eResult = EMailResult::TryLater;
    std::string m_strError;  // for the log and the outbox; never a credential
};

// The whole message as sent: headers and body, CRLF line ends. Texts that
// could end a header (CR, LF) are replaced, so no header can be injected.
std::string ComposeMail(const CMailSettings& settings, const CMailNotice& notice);

// Whether lpAddress is one plain mailbox (local@domain, no spaces or controls).
bool IsMailAddress(const std::string& lpAddress);

CMailOutcome SendMail(const CMailSettings& settings, const CMailNotice& notice);

}  // namespace vexoauthd
