// OccapUserManage forwards to the backend it was made with, like OccapUserAuthentication.
#include "OccapClient.h"

// Sends work on whole user and workgroup records, such as updates with detail and exports by name
// list, to the backend. Nothing is packed or checked here, so results and exceptions come straight
// from the backend.
OccapUserManage::OccapUserManage() : m_pBackend(OccapGetClientBackend()) {}

OccapUserManage::~OccapUserManage() = default;

void OccapUserManage::InitializeUserInfoWithDetail(const OccomString& oldUserName,
                                                   const OccomString& newUserName,
                                                   const OccomString& authenticationInfo) {
    m_pBackend->InitializeUserInfoWithDetail(oldUserName, newUserName, authenticationInfo);
}

// user and userDetail are handed on even when they hold no value, so the backend decides what an
// absent one means.
void OccapUserManage::UpdateUserInfoWithDetail(
    const OccomString& oldUserName, const OccomString& oldPassword,
    const std::optional<OccapUMKeldaUser>& user, bool userKeyNameUpdateFlag,
    const std::optional<OccapUMKeldaUserDetail>& userDetail,
    const OccomString& authenticationInfo) {
    m_pBackend->UpdateUserInfoWithDetail(oldUserName, oldPassword, user, userKeyNameUpdateFlag,
                                         userDetail, authenticationInfo);
}

// The result may hold no list, so test it before reading; an empty userNameList is passed on as it
// is.
std::optional<OccapUMKeldaUserWithDetailList> OccapUserManage::ExportUserWithDetail(
    const OccomStringList& userNameList, const OccomString& authenticationInfo) {
    return m_pBackend->ExportUserWithDetail(userNameList, authenticationInfo);
}

std::optional<OccapUMWorkgroupWithUsersList> OccapUserManage::ExportWorkgroupWithUsers(
    const OccomStringList& workgroupNameList, const OccomString& authenticationInfo) {
    return m_pBackend->ExportWorkgroupWithUsers(workgroupNameList, authenticationInfo);
}
