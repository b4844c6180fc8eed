/*
 * Runs a background thread that sends queued notices and writes each outcome back to the store.
 * Loop calls RunOnce, which claims a batch, sends it notice by notice and marks each as sent,
 * failed or due again later; then it sleeps until the next poll or Stop. The mutex guards only the
 * stop flag. StartMailDelivery builds the object from the service's settings and starts it, and
 * the store must outlive it.
 */
#include "OutboxDelivery.h"

#include "Encoding.h"
#include "ServiceLog.h"
#include "Settings.h"
#include "TimeText.h"

#include <fstream>
#include <iostream>

namespace vexoauthd {

namespace {

// A notice given up is an error; a retry a warning; the rest news.
ELogLevel MailLogLevel(const std::string& lpLine) {
    // Matches the opening words of the lines RunOnce logs, so rewording them there changes their
    // level. A failed pass matches neither and is a warning.
    if (lpLine.rfind("mail: gave up", 0) == 0) return ELogLevel::kError;
    if (lpLine.rfind("mail: sent", 0) == 0) return ELogLevel::kInfo;
    return ELogLevel::kWarn;
}

}  // namespace

namespace {

// A claimed notice is another instance's for this long: longer than one send may take.
constexpr int64_t kClaimSeconds = 300;
constexpr int kBatch = 50;

}  // namespace

COutboxDelivery::COutboxDelivery(CAuthStore& store, CMailSettings settings, int nPollSeconds,
                                 CLogger log, CSender send)
    : m_store(store),
      m_settings(std::move(settings)),
      m_nPollSeconds(nPollSeconds),
      m_log(std::move(log)),
      m_send(std::move(send)),
      m_strClaimer("mail-" + RandomKeyName()) {}

// Destroying a std::thread that is still joinable would end the process, so the thread is joined
// first.
COutboxDelivery::~COutboxDelivery() {
    Stop();
}

// Call once: assigning over a running thread terminates the process, and after Stop the flag stays
// set, so a new thread would leave at once.
void COutboxDelivery::Start() {
    m_thread = std::thread([this] { Loop(); });
}

void COutboxDelivery::Stop() {
    {
        // Set under the mutex so that Loop cannot miss it between testing the flag and going to
        // sleep. The lock is released before the join because Loop needs it to finish.
        std::lock_guard lock(m_mutex);
        m_bStop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

int64_t COutboxDelivery::RetryDelay(const CMailSettings& settings, int nAttempts) {
    int64_t delay = settings.m_nRetryInitialSeconds;
    // With 60 initially and a maximum of 1000, attempts 1, 2 and 5 give 60, 120 and 960, and 6
    // gives 1000. Doubling stops at the maximum, so a high count cannot overflow.
    for (int i = 1; i < nAttempts && delay < settings.m_nRetryMaxSeconds; ++i) delay *= 2;
    return std::min<int64_t>(delay, settings.m_nRetryMaxSeconds);
}

CDeliveryOutcome COutboxDelivery::RunOnce(int64_t nNow) {
    CDeliveryOutcome out;
    for (const COutboxRow& row :
         m_store.ClaimOutbox(m_strClaimer, nNow, nNow + kClaimSeconds, kBatch)) {
        CMailNotice notice{row.m_strTo, row.m_strSubject, row.m_strBody, row.m_nCreatedAt,
                           row.m_nId};
        CMailOutcome sent = m_send(m_settings, notice);
        // Counts the attempt just made: with a maximum of 5, a row that had 4 is given up if this
        // one fails.
        int attempts = row.m_nAttempts + 1;
        std::string what = "notice " + std::to_string(row.m_nId) + " to " + row.m_strTo;
        if (sent.m_eResult == EMailResult::Sent) {
            // Recorded only after the relay took the mail, so a crash in between can lead to a
            // second copy but not to a lost notice.
            m_store.MarkOutboxSent(row.m_nId, m_strClaimer, nNow);
            m_log("mail: sent " + what);
            ++out.m_nSent;
        } else if (sent.m_eResult == EMailResult::Refused ||
                   attempts >= m_settings.m_nMaxAttempts) {
            m_store.MarkOutboxFailed(row.m_nId, attempts, sent.m_strError);
            m_log("mail: gave up " + what + " after " + std::to_string(attempts) +
                  " attempt(s): " + sent.m_strError);
            ++out.m_nFailed;
        } else {
            int64_t next = nNow + RetryDelay(m_settings, attempts);
            m_store.RetryOutboxLater(row.m_nId, attempts, next, sent.m_strError);
            m_log("mail: will retry " + what + " at " + FormatUtc(next) + ": " + sent.m_strError);
            ++out.m_nRetried;
        }
    }
    return out;
}

void COutboxDelivery::Loop() {
    std::unique_lock lock(m_mutex);
    while (!m_bStop) {
        // Released during the pass so that Stop can set its flag without waiting for the sends.
        lock.unlock();
        try {
            RunOnce(NowSeconds());
        } catch (const std::exception& e) {
            // A busy or failing store: the notices stay where they are for the next pass.
            m_log(std::string("mail: delivery pass failed: ") + e.what());
        }
        lock.lock();
        m_wake.wait_for(lock, std::chrono::seconds(m_nPollSeconds), [this] { return m_bStop; });
    }
}

std::unique_ptr<COutboxDelivery> StartMailDelivery(CAuthStore& store,
                                                   const CServiceSettings& settings,
                                                   std::string& strError) {
    // Null with strError untouched means mail is off; the caller tells this from a failure by
    // strError alone.
    if (settings.m_mail.m_strRelay.empty()) return nullptr;
    CMailSettings mail = settings.m_mail;
    if (!settings.m_strMailPasswordFile.empty()) {
        std::ifstream in(settings.m_strMailPasswordFile);
        // Only the first line is the password. An empty file is an error, since getline then reads
        // nothing.
        if (!in || !std::getline(in, mail.m_strPassword)) {
            strError = "cannot read mail_password_file " + settings.m_strMailPasswordFile;
            return nullptr;
        }
        while (!mail.m_strPassword.empty() && mail.m_strPassword.back() == '\r')
            mail.m_strPassword.pop_back();
    }
    auto delivery = std::make_unique<COutboxDelivery>(
        store, mail, settings.m_nMailPollSeconds,
        [](const std::string& line) { LogLine(MailLogLevel(line), "vexo-authd: " + line); });
    delivery->Start();
    return delivery;
}

}  // namespace vexoauthd
