/*
 * Slows repeated login failures with one stored count per client address and one per account.
 * Admit either answers with a wait, lets the login go on uncounted, or charges it as a failure in
 * advance; its admission is then passed to Failed or Succeeded, which settles that charge. Count
 * changes a row inside the caller's transaction, and events are recorded after the transaction has
 * ended. A mutex-guarded map of logins in progress reveals concurrent attempts in this process
 * before any of them has written a count.
 */
#include "Throttle.h"

#include "ClientAddress.h"
#include "Metrics.h"

#include <algorithm>
#include <chrono>

namespace vexoauthd {

int64_t NowMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

namespace {

std::string Lower(const std::string& s) {
    // After TypedName only A to Z change, so bytes outside ASCII stay as they are, whatever the
    // locale.
    std::string rc = TypedName(s);
    for (char& c : rc)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return rc;
}

std::string AddressKey(const std::string& lpAddress) {
    // The prefix keeps address keys apart from account keys, which begin with "u " in the same
    // store.
    return "a " + ThrottleAddressKey(lpAddress);
}

int64_t CeilSeconds(int64_t nMs) {
    // Rounding up keeps a running block from being told as zero: 1 ms gives 1, 1000 ms gives 1,
    // 1001 ms gives 2. Admit relies on this when it tests for a wait above 0.
    return nMs <= 0 ? 0 : (nMs + 999) / 1000;
}

}  // namespace

// User names are compared without regard to ASCII case, so that "Admin" and
// "admin" share one count.
std::string ThrottleAccountKey(const std::string& lpGroupName, const std::string& lpUserName) {
    // The newline keeps group "ab" with user "c" apart from group "a" with user "bc".
    return "u " + Lower(lpGroupName) + "\n" + Lower(lpUserName);
}

int64_t CLoginThrottle::DelayMs(int nOverLimit) const {
    const int64_t cap = m_settings.m_nThrottleMaxDelaySeconds * 1000;
    // With a first delay of 2 s, growth 3 and a cap of 30 s, failures over the limit give 2, 6, 18
    // and then 30 s. The loop stops once the cap is reached, so a high count can't keep
    // multiplying.
    int64_t delay = m_settings.m_nThrottleFirstDelaySeconds * 1000;
    if (m_settings.m_nThrottleDelayGrowth <= 1) return std::min(delay, cap);
    for (int i = 1; i < nOverLimit && delay < cap; ++i) delay *= m_settings.m_nThrottleDelayGrowth;
    return std::min(delay, cap);
}

CAdmission CLoginThrottle::Admit(const std::string& lpAddress, const std::string& lpGroupName,
                                 const std::string& lpUserName) {
    CAdmission adm;
    if (!m_settings.m_bThrottle) return adm;
    int64_t now = NowMilliseconds();
    EndRunOut(now);
    const std::string addressKey = AddressKey(lpAddress);
    const std::string accountKey =
        lpUserName.empty() ? std::string() : ThrottleAccountKey(lpGroupName, lpUserName);
    // A row past its reset time is not live, yet it is still reported as seen, so that Succeeded
    // knows there is a row to delete.
    auto live = [&](const std::string& key, bool* pSeen) {
        if (key.empty()) return false;
        auto row = m_store.FindThrottle(key);
        if (pSeen) *pSeen = row.has_value();
        return row && now < row->m_nResetAtMs;
    };
    bool bAddressConcurrent = false, bAccountConcurrent = false;
    // Done before the counts are read: a rival that fails in between is then noticed either in the
    // map or by its stored count, provided its admission is held until Failed returns.
    EnterFlight(adm, addressKey, accountKey, bAddressConcurrent, bAccountConcurrent);
    // Without a count or a concurrent login there is nothing to wait for, and
    // nothing is written: honest logins cost two reads.
    bool bAddressLive = live(addressKey, nullptr);
    // The account test must stay first, because a short circuit before it would leave
    // m_bAccountSeen unset.
    if (!live(accountKey, &adm.m_bAccountSeen) && !bAddressLive && !bAddressConcurrent &&
        !bAccountConcurrent)
        return adm;
    SCounted address, account;
    m_store.Transact([&] {
        int64_t until = 0;
        bool hotAddress = false, hotAccount = false;
        for (const std::string* key : {&addressKey, &accountKey}) {
            if (key->empty()) continue;
            // Read again inside the transaction, since another login or instance may have changed
            // the row after the first look.
            auto row = m_store.FindThrottle(*key);
            bool bLive = row && now < row->m_nResetAtMs;
            if (bLive) until = std::max(until, row->m_nBlockedUntilMs);
            if (key == &addressKey)
                hotAddress = bLive || bAddressConcurrent;
            else
                hotAccount = bLive || bAccountConcurrent;
        }
        adm.m_nWaitSeconds = CeilSeconds(until - now);
        // A login that must wait is not charged, so trying again during a block doesn't lengthen
        // it.
        if (adm.m_nWaitSeconds > 0) return;
        if (hotAddress) {
            address = Count(addressKey, THROTTLE_ADDRESS, m_settings.m_nThrottleAddressLimit,
                            m_settings.m_nThrottleAddressWindowSeconds, "", "",
                            ThrottleAddressKey(lpAddress), now);
            adm.m_bAddressCharged = true;
            // The charge may itself set a block. With a limit of 5 and 5 failures stored, this
            // login becomes the sixth and still goes on, while later ones wait; Failed uses the
            // stored time for its answer.
            adm.m_nBlockedUntilMs = address.m_row.m_nBlockedUntilMs;
        }
        if (hotAccount) {
            account = Count(accountKey, THROTTLE_ACCOUNT, m_settings.m_nThrottleAccountLimit,
                            m_settings.m_nThrottleAccountQuietSeconds, lpGroupName, lpUserName,
                            lpAddress, now);
            adm.m_bAccountCharged = true;
            adm.m_nBlockedUntilMs =
                std::max(adm.m_nBlockedUntilMs, account.m_row.m_nBlockedUntilMs);
        }
    });
    // Reported only after Transact returns, so an exception from it leaves no event about a charge
    // that was not kept.
    if (adm.m_bAddressCharged) Report(address);
    if (adm.m_bAccountCharged) Report(account);
    return adm;
}

void CLoginThrottle::EnterFlight(CAdmission& adm, const std::string& lpAddressKey,
                                 const std::string& lpAccountKey, bool& bAddressConcurrent,
                                 bool& bAccountConcurrent) {
    std::vector<std::string> keys = {lpAddressKey};
    if (!lpAccountKey.empty()) keys.push_back(lpAccountKey);
    {
        std::lock_guard lock(m_flightMutex);
        bAddressConcurrent = ++m_mapInFlight[lpAddressKey] > 1;
        // The increment sits behind the empty test, so a login without a user name adds no account
        // entry.
        bAccountConcurrent = !lpAccountKey.empty() && ++m_mapInFlight[lpAccountKey] > 1;
    }
    // A shared_ptr runs its deleter even for a null pointer, so the login leaves the map when the
    // last copy of its admission goes, on every path. The deleter uses this, so the throttle must
    // outlive its admissions.
    adm.m_inFlight = std::shared_ptr<void>(nullptr, [this, keys](void*) {
        std::lock_guard lock(m_flightMutex);
        for (const auto& k : keys) {
            auto it = m_mapInFlight.find(k);
            // Erasing at zero keeps the map no larger than the set of keys now in use.
            if (it != m_mapInFlight.end() && --it->second <= 0) m_mapInFlight.erase(it);
        }
    });
}

void CLoginThrottle::Report(const SCounted& c) {
    // The end of the old throttling comes first, so the events stay in order when one count
    // replaces another.
    if (c.m_bEndedFirst) Ended(c.m_old, "quiet", c.m_old.m_nResetAtMs);
    if (c.m_bStarted) Started(c.m_row);
}

CLoginThrottle::SCounted CLoginThrottle::Count(const std::string& lpKey, int nKind, int nLimit,
                                               int64_t nWindowSeconds,
                                               const std::string& lpGroupName,
                                               const std::string& lpUserName,
                                               const std::string& lpAddress, int64_t nNowMs) {
    SCounted c;
    // This read and the write at the end belong together, so callers run Count inside Transact;
    // otherwise two failures could both store the same number.
    auto old = m_store.FindThrottle(lpKey);
    CThrottleRow& r = c.m_row;
    // A live count goes on from its stored values; one that ran out is replaced by a fresh row.
    // The old row is kept for an end event only if it had reached throttling.
    if (old && nNowMs < old->m_nResetAtMs) {
        r = *old;
    } else {
        if (old && old->m_nThrottledSinceMs != 0) {
            c.m_bEndedFirst = true;
            c.m_old = *old;
        }
        r.m_strKey = lpKey;
        r.m_nKind = nKind;
    }
    r.m_strGroupName = TypedName(lpGroupName);
    r.m_strUserName = TypedName(lpUserName);
    r.m_strAddress = lpAddress;
    r.m_nFailures++;
    r.m_nLastFailureMs = nNowMs;
    // The limit itself is still free: with a limit of 5, the sixth failure is the first to bring a
    // delay, as DelayMs(1).
    if (r.m_nFailures > nLimit) {
        r.m_nBlockedUntilMs = nNowMs + DelayMs(r.m_nFailures - nLimit);
        // Set once per count, so later failures neither move the start time nor report a second
        // start.
        if (r.m_nThrottledSinceMs == 0) {
            r.m_nThrottledSinceMs = nNowMs;
            c.m_bStarted = true;
        }
    }
    // A row must live at least as long as its block. With a 60 s window and a 300 s delay it lasts
    // 300 s; otherwise Admit would treat it as run out and let logins through early.
    r.m_nResetAtMs = std::max(nNowMs + nWindowSeconds * 1000, r.m_nBlockedUntilMs);
    m_store.PutThrottle(r);
    return c;
}

int64_t CLoginThrottle::Failed(const CAdmission& adm, const std::string& lpAddress,
                               const std::string& lpGroupName, const std::string& lpUserName) {
    if (!m_settings.m_bThrottle) return 0;
    int64_t now = NowMilliseconds();
    SCounted address, account;
    // A charge made at admission already stands for this failure, so only the counts not yet
    // charged are raised.
    bool bAddress = !adm.m_bAddressCharged;
    bool bAccount = !lpUserName.empty() && !adm.m_bAccountCharged;
    // Starts from the block that the admission's own charge set, so the answer covers it even when
    // nothing is counted here.
    int64_t until = adm.m_nBlockedUntilMs;
    if (bAddress || bAccount) {
        // One transaction for both counts: instances on one store count every failure.
        m_store.Transact([&] {
            if (bAddress)
                address = Count(AddressKey(lpAddress), THROTTLE_ADDRESS,
                                m_settings.m_nThrottleAddressLimit,
                                m_settings.m_nThrottleAddressWindowSeconds, "", "",
                                ThrottleAddressKey(lpAddress), now);
            if (bAccount)
                account = Count(ThrottleAccountKey(lpGroupName, lpUserName), THROTTLE_ACCOUNT,
                                m_settings.m_nThrottleAccountLimit,
                                m_settings.m_nThrottleAccountQuietSeconds, lpGroupName, lpUserName,
                                lpAddress, now);
        });
        if (bAddress) Report(address);
        if (bAccount) Report(account);
        until = std::max({until, address.m_row.m_nBlockedUntilMs, account.m_row.m_nBlockedUntilMs});
    }
    return CeilSeconds(until - now);
}

void CLoginThrottle::Succeeded(const CAdmission& adm, const std::string& lpAddress,
                               const std::string& lpGroupName, const std::string& lpUserName) {
    if (!m_settings.m_bThrottle) return;
    // A success takes back only this login's own charge from the address, since earlier failures
    // there may concern other accounts. The account's count is removed whole further down.
    if (adm.m_bAddressCharged) {
        const std::string key = AddressKey(lpAddress);
        m_store.Transact([&] {
            auto row = m_store.FindThrottle(key);
            // The row may have been removed since admission, and then there is nothing to give
            // back.
            if (!row || row->m_nFailures <= 0) return;
            // A count that only this login's charge began leaves nothing.
            if (--row->m_nFailures == 0 && row->m_nThrottledSinceMs == 0)
                m_store.DeleteThrottle(key);
            else
                m_store.PutThrottle(*row);
        });
    }
    if (lpUserName.empty()) return;
    std::string key = ThrottleAccountKey(lpGroupName, lpUserName);
    // Most logins have no count to end and need no write. (A count that a
    // concurrent failure starts after admission is left to run out.)
    if (!adm.m_bAccountCharged && !adm.m_bAccountSeen) return;
    std::optional<CThrottleRow> old;
    m_store.Transact([&] {
        old = m_store.FindThrottle(key);
        if (old) m_store.DeleteThrottle(key);
    });
    int64_t now = NowMilliseconds();
    if (old && old->m_nThrottledSinceMs != 0) {
        // A count that had already run out ended quietly, before this login.
        if (now >= old->m_nResetAtMs)
            Ended(*old, "quiet", old->m_nResetAtMs);
        else
            Ended(*old, "success", now);
    }
}

// Counts that ran out are removed, and their throttling ends, at most once a
// second per instance.
void CLoginThrottle::EndRunOut(int64_t nNowMs) {
    int64_t last = m_nLastSweepMs.load();
    // Threads arriving together read the same last time, and the exchange lets just one of them
    // sweep.
    if (nNowMs - last < 1000 || !m_nLastSweepMs.compare_exchange_strong(last, nNowMs)) return;
    // Dated by when the count ran out, not by when the sweep found it.
    for (const auto& row : m_store.TakeEndedThrottles(nNowMs))
        if (row.m_nThrottledSinceMs != 0) Ended(row, "quiet", row.m_nResetAtMs);
}

void CLoginThrottle::Started(const CThrottleRow& r) {
    CSecurityEventRow e;
    e.m_nAt = r.m_nThrottledSinceMs / 1000;
    e.m_strKind = kEventThrottleStarted;
    CMetrics::Get().ThrottleStarted(r.m_nKind == THROTTLE_ADDRESS ? "address" : "account");
    e.m_strGroupName = r.m_strGroupName;
    e.m_strUserName = r.m_strUserName;
    e.m_strAddress = r.m_strAddress;
    e.m_strReason = r.m_nKind == THROTTLE_ADDRESS ? "address" : "account";
    // Count sets both times from the same clock reading, so their difference is exactly the delay
    // imposed.
    e.m_strDetail = "failures=" + std::to_string(r.m_nFailures) + " delay_seconds=" +
                    std::to_string(CeilSeconds(r.m_nBlockedUntilMs - r.m_nLastFailureMs));
    m_events.Record(e);
}

// Callers pass only rows whose m_nThrottledSinceMs is set; with 0 there, the duration would be
// measured from the epoch.
void CLoginThrottle::Ended(const CThrottleRow& r, const char* lpReason, int64_t nAtMs) {
    CSecurityEventRow e;
    e.m_nAt = nAtMs / 1000;
    e.m_strKind = kEventThrottleEnded;
    e.m_strGroupName = r.m_strGroupName;
    e.m_strUserName = r.m_strUserName;
    e.m_strAddress = r.m_strAddress;
    e.m_strReason = lpReason;
    e.m_strDetail = std::string(r.m_nKind == THROTTLE_ADDRESS ? "address" : "account") +
                    " failures=" + std::to_string(r.m_nFailures) + " throttled_seconds=" +
                    std::to_string(CeilSeconds(nAtMs - r.m_nThrottledSinceMs));
    m_events.Record(e);
}

}  // namespace vexoauthd
