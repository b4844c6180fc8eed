// Known devices: the proof a password login answers, and the check of one a
// later login sends (docs/protocol.md 2.1). A proof is 256 random bits; the
// store keeps its hash, the user and the account name it was given for, so
// that every instance accepts it and a credential change can end it.
#include "AuthService.h"
#include "Encoding.h"

namespace vexoauthd {

namespace {
// A user's proofs beyond this many (the oldest first) end when a new one is
// given: one person's computers, not every login of a shared seat.
constexpr int kMaxDeviceProofsPerUser = 20;
constexpr size_t kMaxDeviceProofChars = 128;
}  // namespace

std::optional<CDeviceProofRow> CAuthService::FindKnownDevice(const nlohmann::json& req,
                                                             const std::string& lpGroupName,
                                                             const std::string& lpUserName,
                                                             int64_t nNow) {
    if (!m_settings.m_bThrottle) return std::nullopt;
    auto it = req.find("DeviceProof");
    if (it == req.end() || !it->is_string()) return std::nullopt;
    const std::string& proof = it->get_ref<const std::string&>();
    if (proof.empty() || proof.size() > kMaxDeviceProofChars) return std::nullopt;
    auto row = m_store.FindDeviceProof(HashToken(proof));
    // Another account's proof, or one given before a rename, is no proof.
    if (!row || nNow >= row->m_nExpiresAt ||
        row->m_strAccountKey != ThrottleAccountKey(lpGroupName, lpUserName))
        return std::nullopt;
    return row;
}

std::string CAuthService::RenewDeviceProof(const std::optional<CDeviceProofRow>& device,
                                           const CUserRow& user, const std::string& lpGroupName,
                                           const std::string& lpUserName, int64_t nNow,
                                           bool bProofsEnded) {
    if (!m_settings.m_bThrottle) return std::string();
    const int64_t lifetime = m_settings.m_nThrottleKnownDeviceSeconds;
    const bool young =
        device && device->m_nUserId == user.m_nId && nNow < device->m_nIssuedAt + lifetime / 2;
    if (young && !bProofsEnded) return std::string();
    if (device) m_store.DeleteDeviceProof(device->m_strTokenHash);
    std::string proof = RandomToken();
    CDeviceProofRow row;
    row.m_strTokenHash = HashToken(proof);
    row.m_nUserId = user.m_nId;
    row.m_strAccountKey = ThrottleAccountKey(lpGroupName, lpUserName);
    row.m_nIssuedAt = nNow;
    row.m_nExpiresAt = nNow + lifetime;
    m_store.InsertDeviceProof(row);
    m_store.PruneDeviceProofs(user.m_nId, nNow, kMaxDeviceProofsPerUser);
    return proof;
}

}  // namespace vexoauthd
