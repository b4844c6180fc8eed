// Sends one notice by SMTP through the configured relay (libcurl): STARTTLS
// required unless the operator says otherwise, the relay's certificate
// verified, optional credentials.
#pragma once

#include "MailSettings.h"

#include <string>

namespace vexoauthd {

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

CMailOutcome SendMail(const CMailSettings& settings, const CMailNotice& notice);

}  // namespace vexoauthd
