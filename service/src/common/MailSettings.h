// What the service needs to send mail: the relay and its limits, read with
// the other settings; the sending itself is the mail library's.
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

// Whether lpAddress is one plain mailbox (local@domain, no spaces or controls).
bool IsMailAddress(const std::string& lpAddress);

}  // namespace vexoauthd
