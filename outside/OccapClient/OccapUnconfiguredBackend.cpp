// The backend of a process that has no authentication service configured. It
// fails honestly instead of pretending: every service call says that no
// service is configured, and there is no login cache to fall back on.
#include "OccapUnconfiguredBackend.h"

#include "VexoAfxCodePage.h"

namespace {

// Answers each call by throwing, except the question whether login cache information exists, which
// gets a plain no. The overrides leave their parameters unnamed, so no argument is read and no
// output is filled: whatever the caller passed in stays as it was. Calls that need the service end
// in ThrowNoService and the two cache lookups in ThrowNoCache, and both build their text from
// m_reason.
class OccapUnconfiguredBackend final : public OccapClientBackend {
public:
    // The text is taken by value and moved into the member, so a factory can pass a literal or a
    // freshly joined string alike.
    explicit OccapUnconfiguredBackend(std::u16string reason) : m_reason(std::move(reason)) {}

    void Login(const COccapLoginRequest&, COccapLoginAnswer&) override { ThrowNoService(); }
    void LoginAndChangePassword(const COccapLoginRequest&, COccapLoginAnswer&) override {
        ThrowNoService();
    }
    void LoginBySSO(const COccapLoginRequest&, COccapLoginAnswer&) override { ThrowNoService(); }
    // Logging out throws as well, so a caller that ends a session during its own cleanup must be
    // ready for the exception.
    void Logout(const OccomString&) override { ThrowNoService(); }
    void LogoutByForce(const OccomString&, const OccomString&) override { ThrowNoService(); }
    void CheckLogin(TimeoutType&, int&, const OccomString&) override { ThrowNoService(); }
    // The one call that returns normally. False agrees with the two lookups below, which would
    // find nothing, and lets a caller ask without catching anything.
    bool ExistsLoginCacheInfo() override { return false; }
    // Raises the code that COccapLoginCache::Login uses for a missing entry, so a caller can treat
    // "no cache here" and "no entry for this user" in the same way.
    void GetLoginCacheInfo(const COccapLoginRequest&, COccapLoginAnswer&) override {
        ThrowNoCache();
    }
    void GetLoginCacheInfoBySSO(const COccapLoginRequest&, COccapLoginAnswer&) override {
        ThrowNoCache();
    }

    // The optional is not reset before the throw, so a list from an earlier call is still in it
    // afterwards.
    void GetUserListWithLoginState(std::optional<OccapUAUserListWithLoginState>&,
                                   const OccomString&, const OccapEncryptionKeyBytes&) override {
        ThrowNoService();
    }
    void GetUserList(std::optional<OccapUAUserList>&, const OccomString&) override {
        ThrowNoService();
    }
    void SetUserInfo(const COccapUserInfoChange&, const OccomString&) override { ThrowNoService(); }
    void SetUserInfoBySSO(const COccapUserInfoChange&, const OccomString&) override {
        ThrowNoService();
    }
    void SetPassword(bool, const OccomString&, const OccomString&, const OccomString&,
                     const OccomString&) override {
        ThrowNoService();
    }
    void InitializeUserInfo(const OccomString&, const OccomString&, const OccomString&) override {
        ThrowNoService();
    }

    void GetWorkgroupList(std::optional<OccapUAWorkgroupList>&, const OccomString&) override {
        ThrowNoService();
    }
    void GetWorkgroupListByUser(const OccomString&, std::optional<OccapUAWorkgroupList>&,
                                const OccomString&) override {
        ThrowNoService();
    }
    void GetUserListByWorkgroupName(const OccomString&, std::optional<OccapUAUserList>&,
                                    const OccomString&) override {
        ThrowNoService();
    }
    void AddWorkgroup(const OccomString&, const OccomString&, const OccomString&) override {
        ThrowNoService();
    }
    void DeleteWorkgroupAll(const OccomString&) override { ThrowNoService(); }
    void DeleteWorkgroup(const OccomString&, const OccomString&) override { ThrowNoService(); }
    void AddWorkgroupUser(const OccomString&, const OccomString&, const OccomString&) override {
        ThrowNoService();
    }
    void DeleteWorkgroupUser(const OccomString&, const OccomString&, const OccomString&) override {
        ThrowNoService();
    }
    void DeleteWorkgroupUserFromAllWorkgroup(const OccomString&, const OccomString&) override {
        ThrowNoService();
    }
    void SetWorkgroupInfo(const OccomString&, const OccomString&, const OccomString&) override {
        ThrowNoService();
    }

    void GetPasswordPolicy(int&, int&, int&, bool&, OccomString&, OccomString&,
                           const OccomString&) override {
        ThrowNoService();
    }
    void SetPasswordPolicy(int, int, int, bool, const OccomString&, const OccomString&,
                           const OccomString&) override {
        ThrowNoService();
    }
    // No return statement is needed because ThrowNoService is marked [[noreturn]]. The caller
    // never gets a false that could be read as "this group has no settings".
    bool GetSSOSettingsByGroupName(const OccomString&, const OccomString&, const OccomString&,
                                   const OccomString&, const OccomString&, bool&, OccomString&,
                                   OccomString&, OccomString&) override {
        ThrowNoService();
    }
    void GetSSOSettings(bool&, OccomString&, OccomString&, OccomString&,
                        const OccomString&) override {
        ThrowNoService();
    }
    void SetSSOSettings(bool, const OccomString&, const OccomString&, const OccomString&,
                        const OccomString&) override {
        ThrowNoService();
    }
    void GetUserGrantAppServiceList(std::optional<OccapUAUserGrantServiceList>&,
                                    const OccomString&) override {
        ThrowNoService();
    }
    void GetUserGrantToolServiceList(std::optional<OccapUAUserGrantServiceList>&,
                                     const OccomString&) override {
        ThrowNoService();
    }
    void GetUserGrantService(const OccomString&, OccapUAUserGrantServiceAuthoritySetting&,
                             OwccUsrUserAuthorityTypeList&, OccomStringList&, OccomStringList&,
                             std::optional<OccapUAUserListWithUserGrantServiceAuthority>&,
                             const OccomString&) override {
        ThrowNoService();
    }
    void SetUserGrantService(const OccomString&, OccapUAUserGrantServiceAuthoritySetting,
                             const OwccUsrUserAuthorityTypeList&,
                             const OwccUsrUserAuthorityTypeList&, const OccomStringList&,
                             const OccomStringList&, const OccomStringList&, const OccomStringList&,
                             const OccomString&) override {
        ThrowNoService();
    }
    void GetDataAccessAuthority(OwccUsrDataAccessAuthorityType&, const OccomString&) override {
        ThrowNoService();
    }
    // Throws rather than returning an empty optional, so a missing service cannot be mistaken for
    // a history without entries.
    std::optional<OwccLoginHistoryInfoList> GetLoginHistoryList(
        const OwcapLoginHistoryFilterCondition&, const OccomString&) override {
        ThrowNoService();
    }
    // For the same reason no count comes back: a 0 would look like a deletion that matched
    // nothing.
    int DeleteLoginHistory(const OwcapLoginHistoryFilterCondition&, const OccomString&) override {
        ThrowNoService();
    }

    void InitializeUserInfoWithDetail(const OccomString&, const OccomString&,
                                      const OccomString&) override {
        ThrowNoService();
    }
    void UpdateUserInfoWithDetail(const OccomString&, const OccomString&,
                                  const std::optional<OccapUMKeldaUser>&, bool,
                                  const std::optional<OccapUMKeldaUserDetail>&,
                                  const OccomString&) override {
        ThrowNoService();
    }
    std::optional<OccapUMKeldaUserWithDetailList> ExportUserWithDetail(
        const OccomStringList&, const OccomString&) override {
        ThrowNoService();
    }
    std::optional<OccapUMWorkgroupWithUsersList> ExportWorkgroupWithUsers(
        const OccomStringList&, const OccomString&) override {
        ThrowNoService();
    }

private:
    // The attribute is what lets the overrides with a result end in this call. The method is const
    // and only reads m_reason, so each later call reports the same text.
    [[noreturn]] void ThrowNoService() const {
        throw OccomException(u"EOCCAP_SERVICE_NOT_CONFIGURED", m_reason);
    }
    // With the plain reason the message reads "no login cache: no authentication service is
    // configured in this process".
    [[noreturn]] void ThrowNoCache() const {
        throw OccomException(u"EOCCAP_ULC_NOT_FOUND", u"no login cache: " + m_reason);
    }

    // Set once by the constructor and not changed afterwards; it goes into the messages of both
    // helpers.
    std::u16string m_reason;
};

// The whole message of the plain backend and the beginning of the one that also names a settings
// error.
const char16_t* const kNoService = u"no authentication service is configured in this process";

}  // namespace

// Each call makes a new object; nothing is shared between the backends handed out.
std::shared_ptr<OccapClientBackend> OccapCreateUnconfiguredBackend() {
    return std::make_shared<OccapUnconfiguredBackend>(kNoService);
}

std::shared_ptr<OccapClientBackend> OccapCreateUnconfiguredBackendFor(
    const std::string& strSettingsError) {
    // Without this test an empty error would give a message that breaks off after "cannot be used:
    // ".
    if (strSettingsError.empty()) return OccapCreateUnconfiguredBackend();
    // The first part is made a std::u16string because two plain literals cannot be joined with +.
    // The error arrives as UTF-8 and is converted to match. For "bad port" the text becomes "no
    // authentication service is configured in this process: the client's settings cannot be used:
    // bad port".
    return std::make_shared<OccapUnconfiguredBackend>(std::u16string(kNoService) +
                                                      u": the client's settings cannot be used: " +
                                                      AfxUtf8ToUnicode(strSettingsError));
}
