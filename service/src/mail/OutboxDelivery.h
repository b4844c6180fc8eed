// Delivers the outbox's notices while the service serves: a thread that
// claims the notices that are due, sends each through the relay and records
// the outcome in the store, so nothing is lost across restarts and several
// instances on one store never send one notice twice at the same time.
#pragma once

#include "Mailer.h"
#include "Store.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vexoauthd {

struct CDeliveryOutcome {
    int m_nSent = 0;
    int m_nRetried = 0;
    int m_nFailed = 0;
};

class COutboxDelivery {
public:
    using CSender = std::function<CMailOutcome(const CMailSettings&, const CMailNotice&)>;
    using CLogger = std::function<void(const std::string&)>;

    COutboxDelivery(CAuthStore& store, CMailSettings settings, int nPollSeconds, CLogger log,
                    CSender send = SendMail);
    ~COutboxDelivery();
    COutboxDelivery(const COutboxDelivery&) = delete;
    COutboxDelivery& operator=(const COutboxDelivery&) = delete;

    void Start();
    // Finishes the notice being sent, then returns.
    void Stop();

    // One pass over the due notices (the thread's body; tests call it).
    CDeliveryOutcome RunOnce(int64_t nNow);
    // The wait before attempt nAttempts + 1: doubling from the initial retry, capped.
    static int64_t RetryDelay(const CMailSettings& settings, int nAttempts);

private:
    void Loop();

    CAuthStore& m_store;
    CMailSettings m_settings;
    int m_nPollSeconds;
    CLogger m_log;
    CSender m_send;
    // This instance's name in the store's claims.
    std::string m_strClaimer;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_bStop = false;
    std::thread m_thread;
};

struct CServiceSettings;

// The delivery that serve runs when a relay is configured (null otherwise, or
// with strError set when its password file cannot be read).
std::unique_ptr<COutboxDelivery> StartMailDelivery(CAuthStore& store,
                                                   const CServiceSettings& settings,
                                                   std::string& strError);

}  // namespace vexoauthd
