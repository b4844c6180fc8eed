#include "Throttle.h"

#include "ClientAddress.h"
#include "Metrics.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace vexoauthd {

int64_t NowMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

namespace {

std::string Lower(const std::string& s) {
    std::string rc = TypedName(s);
    for (char& c : rc)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return rc;
}

std::string AddressKey(const std::string& lpAddress) {
    return "a " + ThrottleAddressKey(lpAddress);
}

int64_t CeilSeconds(int64_t nMs) {
    return nMs <= 0 ? 0 : (nMs + 999) / 1000;
}

}  // namespace

// User names are compared without regard to ASCII case, so that "Admin" and
// "admin" share one count.
std::string ThrottleAccountKey(const std::string& lpGroupName, const std::string& lpUserName) {
    return "u " + Lower(lpGroupName) + "\n" + Lower(lpUserName);
}

// User names are compared without regard to ASCII case, here too.
std::string ThrottlePairKey(const std::string& lpAddress, const std::string& lpGroupName,
                            const std::string& lpUserName) {
    return "p " + ThrottleAddressKey(lpAddress) + "\n" + Lower(lpGroupName) + "\n" +
           Lower(lpUserName);
}

std::string ThrottleDeviceKey(const std::string& lpProofHash) {
    return "d " + lpProofHash;
}

int CLoginThrottle::Limit(int nKind) const {
    return nKind == THROTTLE_ADDRESS ? m_settings.m_nThrottleAddressLimit
                                     : m_settings.m_nThrottleAccountLimit;
}

int64_t CLoginThrottle::WindowMs(int nKind) const {
    return 1000 * (nKind == THROTTLE_ADDRESS ? m_settings.m_nThrottleAddressWindowSeconds
                                             : m_settings.m_nThrottleAccountQuietSeconds);
}

int64_t CLoginThrottle::DelayMs(int nOverLimit) const {
    const int64_t cap = m_settings.m_nThrottleMaxDelaySeconds * 1000;
    int64_t delay = m_settings.m_nThrottleFirstDelaySeconds * 1000;
    if (m_settings.m_nThrottleDelayGrowth <= 1) return std::min(delay, cap);
    for (int i = 1; i < nOverLimit && delay < cap; ++i) delay *= m_settings.m_nThrottleDelayGrowth;
    return std::min(delay, cap);
}

namespace {
// How long, and how many at once per address, logins held by the address's
// spray count wait for the address's logins in flight (a hash or two).
constexpr int64_t kAwaitAddressMs = 3000;
constexpr int kMaxAddressWaiters = 8;
}  // namespace

CAdmission CLoginThrottle::Admit(const std::string& lpAddress, const std::string& lpGroupName,
                                 const std::string& lpUserName, const std::string& lpDeviceKey) {
    CAdmission adm;
    if (!m_settings.m_bThrottle) return adm;
    int64_t now = NowMilliseconds();
    EndRunOut(now);
    if (!lpDeviceKey.empty() && !lpUserName.empty()) return AdmitDevice(lpDeviceKey);
    const bool bUser = !lpUserName.empty();
    const std::string addressKey = AddressKey(lpAddress);
    const std::string accountKey = bUser ? ThrottleAccountKey(lpGroupName, lpUserName) : "";
    const std::string pairKey = bUser ? ThrottlePairKey(lpAddress, lpGroupName, lpUserName) : "";
    const int64_t deadline = now + kAwaitAddressMs;
    SHeld held = Held(addressKey, accountKey, pairKey, adm, now);
    while (held.m_nWaitMs > 0 && held.m_bAddressOnly && AwaitAddressLogin(addressKey, deadline)) {
        now = NowMilliseconds();
        held = Held(addressKey, accountKey, pairKey, adm, now);
    }
    adm.m_nWaitSeconds = CeilSeconds(held.m_nWaitMs);
    if (adm.m_nWaitSeconds > 0) return adm;
    if (held.m_bPastLimit) {
        // A key past its limit admits one login per delay, across instances:
        // the first login to come after the wait claims the next delay,
        // before its hash; a proven password gives it back by ending or
        // forgiving the count.
        m_store.Transact([&] {
            int64_t wait = 0;
            for (const std::string& key : held.m_rcKeys) {
                auto row = m_store.FindThrottle(key);
                if (row && now < row->m_nResetAtMs)
                    wait = std::max(wait, row->m_nBlockedUntilMs - now);
            }
            adm.m_nWaitSeconds = CeilSeconds(wait);
            if (adm.m_nWaitSeconds > 0) return;
            for (const std::string& key : held.m_rcKeys) Claim(key, now);
        });
        if (adm.m_nWaitSeconds > 0) return adm;
    }
    EnterFlight(adm, addressKey);
    return adm;
}

// The device's own count, with the account's limit and delays; past its
// limit it admits one login per delay, as every other key does.
CAdmission CLoginThrottle::AdmitDevice(const std::string& lpDeviceKey) {
    CAdmission adm;
    adm.m_strDeviceKey = lpDeviceKey;
    const int64_t now = NowMilliseconds();
    auto row = m_store.FindThrottle(lpDeviceKey);
    adm.m_bDeviceSeen = row.has_value();
    if (!row || now >= row->m_nResetAtMs) return adm;
    adm.m_nWaitSeconds = CeilSeconds(row->m_nBlockedUntilMs - now);
    if (adm.m_nWaitSeconds > 0 || row->m_nFailures <= Limit(THROTTLE_DEVICE)) return adm;
    m_store.Transact([&] {
        auto fresh = m_store.FindThrottle(lpDeviceKey);
        adm.m_nWaitSeconds =
            fresh && now < fresh->m_nResetAtMs ? CeilSeconds(fresh->m_nBlockedUntilMs - now) : 0;
        if (adm.m_nWaitSeconds == 0) Claim(lpDeviceKey, now);
    });
    return adm;
}

CLoginThrottle::SHeld CLoginThrottle::Held(const std::string& lpAddressKey,
                                           const std::string& lpAccountKey,
                                           const std::string& lpPairKey, CAdmission& adm,
                                           int64_t nNowMs) {
    SHeld held;
    auto live = [&](const std::optional<CThrottleRow>& row) {
        return row && nNowMs < row->m_nResetAtMs;
    };
    std::optional<CThrottleRow> account;
    if (!lpAccountKey.empty()) account = m_store.FindThrottle(lpAccountKey);
    adm.m_bAccountSeen = account.has_value();
    std::optional<CThrottleRow> address = m_store.FindThrottle(lpAddressKey);
    // Without a live count there is nothing to wait for, and nothing is
    // written: honest logins cost two reads.
    if (!live(account) && !live(address)) return held;
    // A pair's count matters while its address's is live: a failure keeps
    // the address's alive as long as its own.
    std::optional<CThrottleRow> pair;
    if (!lpPairKey.empty() && live(address)) pair = m_store.FindThrottle(lpPairKey);
    adm.m_bPairSeen = pair.has_value();
    // The keys that hold this login: its account, and its own retries at the
    // address if it failed here before, else the address's spray count.
    int64_t own = 0, spray = 0;
    for (const auto* row : {&account, &pair, &address}) {
        if (!live(*row) || (row == &address && live(pair))) continue;
        held.m_rcKeys.push_back((*row)->m_strKey);
        (row == &address ? spray : own) =
            std::max<int64_t>(row == &address ? spray : own, (*row)->m_nBlockedUntilMs - nNowMs);
        held.m_bPastLimit = held.m_bPastLimit || (*row)->m_nFailures > Limit((*row)->m_nKind);
    }
    held.m_nWaitMs = std::max(own, spray);
    held.m_bAddressOnly = spray > 0 && own <= 0;
    return held;
}

bool CLoginThrottle::AwaitAddressLogin(const std::string& lpAddressKey, int64_t nDeadlineMs) {
    const int64_t left = nDeadlineMs - NowMilliseconds();
    std::unique_lock lock(m_flightMutex);
    auto it = m_mapInFlight.find(lpAddressKey);
    if (left <= 0 || it == m_mapInFlight.end() || it->second <= 0) return false;
    int& waiting = m_mapWaiting[lpAddressKey];
    if (waiting >= kMaxAddressWaiters) return false;
    ++waiting;
    const uint64_t seen = m_nFlightsEnded;
    bool ended = m_flightEnded.wait_for(lock, std::chrono::milliseconds(left),
                                        [&] { return m_nFlightsEnded != seen; });
    if (--m_mapWaiting[lpAddressKey] <= 0) m_mapWaiting.erase(lpAddressKey);
    return ended;
}

void CLoginThrottle::EnterFlight(CAdmission& adm, const std::string& lpAddressKey) {
    {
        std::lock_guard lock(m_flightMutex);
        ++m_mapInFlight[lpAddressKey];
    }
    adm.m_inFlight = std::shared_ptr<void>(nullptr, [this, lpAddressKey](void*) {
        {
            std::lock_guard lock(m_flightMutex);
            auto it = m_mapInFlight.find(lpAddressKey);
            if (it != m_mapInFlight.end() && --it->second <= 0) m_mapInFlight.erase(it);
            ++m_nFlightsEnded;
        }
        m_flightEnded.notify_all();
    });
}

void CLoginThrottle::Claim(const std::string& lpKey, int64_t nNowMs) {
    auto row = m_store.FindThrottle(lpKey);
    if (!row || nNowMs >= row->m_nResetAtMs) return;
    const int limit = Limit(row->m_nKind);
    if (row->m_nFailures <= limit) return;
    row->m_nBlockedUntilMs = nNowMs + DelayMs(row->m_nFailures + 1 - limit);
    row->m_nResetAtMs = std::max(row->m_nResetAtMs, row->m_nBlockedUntilMs);
    m_store.PutThrottle(*row);
}

void CLoginThrottle::Report(const SCounted& c) {
    // The account's row tells the same of a pair; a device's failures are
    // its user's login_failed events.
    if (c.m_row.m_nKind == THROTTLE_PAIR || c.m_row.m_nKind == THROTTLE_DEVICE) return;
    if (c.m_bEndedFirst) Ended(c.m_old, "quiet", c.m_old.m_nResetAtMs);
    if (c.m_bStarted) Started(c.m_row);
}

CLoginThrottle::SCounted CLoginThrottle::Count(const std::string& lpKey, int nKind,
                                               const std::string& lpGroupName,
                                               const std::string& lpUserName,
                                               const std::string& lpAddress, int64_t nNowMs) {
    SCounted c;
    auto old = m_store.FindThrottle(lpKey);
    CThrottleRow& r = c.m_row;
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
    const int limit = Limit(nKind);
    if (r.m_nFailures > limit) {
        r.m_nBlockedUntilMs = nNowMs + DelayMs(r.m_nFailures - limit);
        if (r.m_nThrottledSinceMs == 0) {
            r.m_nThrottledSinceMs = nNowMs;
            c.m_bStarted = true;
        }
    }
    r.m_nResetAtMs = std::max(nNowMs + WindowMs(nKind), r.m_nBlockedUntilMs);
    m_store.PutThrottle(r);
    return c;
}

int64_t CLoginThrottle::Failed(const std::string& lpAddress, const std::string& lpGroupName,
                               const std::string& lpUserName, const std::string& lpDeviceKey) {
    if (!m_settings.m_bThrottle) return 0;
    int64_t now = NowMilliseconds();
    if (!lpDeviceKey.empty() && !lpUserName.empty()) {
        SCounted device;
        m_store.Transact([&] {
            device = Count(lpDeviceKey, THROTTLE_DEVICE, lpGroupName, lpUserName,
                           ThrottleAddressKey(lpAddress), now);
        });
        return CeilSeconds(device.m_row.m_nBlockedUntilMs - now);
    }
    const bool bUser = !lpUserName.empty();
    const std::string addressKey = AddressKey(lpAddress);
    const std::string peer = ThrottleAddressKey(lpAddress);
    SCounted pair, account, address;
    bool bAddressCounted = false;
    // One transaction for every count: instances on one store count every failure.
    m_store.Transact([&] {
        pair = account = address = SCounted{};
        bAddressCounted = true;
        if (bUser) {
            pair = Count(ThrottlePairKey(lpAddress, lpGroupName, lpUserName), THROTTLE_PAIR,
                         lpGroupName, lpUserName, peer, now);
            account = Count(ThrottleAccountKey(lpGroupName, lpUserName), THROTTLE_ACCOUNT,
                            lpGroupName, lpUserName, lpAddress, now);
            // An account counts once at its address, however often it fails:
            // its retries are the pair's to slow. Its count keeps the
            // address's alive, so that a success can still forgive it.
            auto row = m_store.FindThrottle(addressKey);
            if (pair.m_row.m_nFailures > 1 && row && now < row->m_nResetAtMs) {
                bAddressCounted = false;
                row->m_nResetAtMs = std::max(row->m_nResetAtMs, pair.m_row.m_nResetAtMs);
                m_store.PutThrottle(*row);
            }
        }
        if (bAddressCounted) address = Count(addressKey, THROTTLE_ADDRESS, "", "", peer, now);
    });
    if (bAddressCounted) Report(address);
    if (bUser) Report(account);
    int64_t until = std::max(pair.m_row.m_nBlockedUntilMs, account.m_row.m_nBlockedUntilMs);
    if (bAddressCounted) until = std::max(until, address.m_row.m_nBlockedUntilMs);
    return CeilSeconds(until - now);
}

void CLoginThrottle::Succeeded(const CAdmission& adm, const std::string& lpAddress,
                               const std::string& lpGroupName, const std::string& lpUserName) {
    if (!m_settings.m_bThrottle || lpUserName.empty()) return;
    if (!adm.m_strDeviceKey.empty()) {
        if (adm.m_bDeviceSeen) m_store.DeleteThrottle(adm.m_strDeviceKey);
        return;
    }
    // Most logins have no count to end and need no write. (A count that a
    // concurrent failure starts after admission is left to run out.)
    if (!adm.m_bAccountSeen && !adm.m_bPairSeen) return;
    const std::string accountKey = ThrottleAccountKey(lpGroupName, lpUserName);
    std::optional<CThrottleRow> old, addressEnded;
    int64_t now = NowMilliseconds();
    m_store.Transact([&] {
        old.reset();
        addressEnded.reset();
        old = m_store.FindThrottle(accountKey);
        if (old) m_store.DeleteThrottle(accountKey);
        const std::string pairKey = ThrottlePairKey(lpAddress, lpGroupName, lpUserName);
        if (!adm.m_bPairSeen || !m_store.FindThrottle(pairKey)) return;
        m_store.DeleteThrottle(pairKey);
        addressEnded = Forgive(AddressKey(lpAddress), now);
    });
    if (old && old->m_nThrottledSinceMs != 0) {
        // A count that had already run out ended quietly, before this login.
        if (now >= old->m_nResetAtMs)
            Ended(*old, "quiet", old->m_nResetAtMs);
        else
            Ended(*old, "success", now);
    }
    if (addressEnded) Ended(*addressEnded, "success", now);
}

// The account's one failure at the address is taken back; when that brings
// the address under its limit, it no longer waits. Returns the address's row
// when that ended its throttling.
std::optional<CThrottleRow> CLoginThrottle::Forgive(const std::string& lpAddressKey,
                                                    int64_t nNowMs) {
    auto row = m_store.FindThrottle(lpAddressKey);
    if (!row || nNowMs >= row->m_nResetAtMs || row->m_nFailures <= 0) return std::nullopt;
    std::optional<CThrottleRow> ended;
    if (--row->m_nFailures <= Limit(THROTTLE_ADDRESS)) {
        if (row->m_nThrottledSinceMs != 0) ended = *row;
        row->m_nThrottledSinceMs = 0;
        row->m_nBlockedUntilMs = 0;
    }
    if (row->m_nFailures == 0)
        m_store.DeleteThrottle(lpAddressKey);
    else
        m_store.PutThrottle(*row);
    return ended;
}

// Counts that ran out are removed, and their throttling ends, at most once a
// second per instance.
void CLoginThrottle::EndRunOut(int64_t nNowMs) {
    int64_t last = m_nLastSweepMs.load();
    if (nNowMs - last < 1000 || !m_nLastSweepMs.compare_exchange_strong(last, nNowMs)) return;
    for (const auto& row : m_store.TakeEndedThrottles(nNowMs))
        if (row.m_nThrottledSinceMs != 0 && row.m_nKind != THROTTLE_PAIR &&
            row.m_nKind != THROTTLE_DEVICE)
            Ended(row, "quiet", row.m_nResetAtMs);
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
    e.m_strDetail = "failures=" + std::to_string(r.m_nFailures) + " delay_seconds=" +
                    std::to_string(CeilSeconds(r.m_nBlockedUntilMs - r.m_nLastFailureMs));
    m_events.Record(e);
}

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
