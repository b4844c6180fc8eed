/*
 * Turns the names or keys people type into the keys or names the library wants, using freshly
 * fetched user and workgroup lists. A lister fills a vector of name and key pairs, Find searches
 * it, and KeysOf and NameOf do the shared work, with the lister passed in to choose users or
 * workgroups. Nothing is cached between calls, so each lookup that needs a list reads it again.
 * Failures come back as false with nExit set.
 */
#include "VexoCuaNames.h"

#include <cctype>
#include <sstream>
#include <utility>

#include "VexoCUAUserList.h"
#include "VexoCUAWorkgroupManage.h"
#include "VexoCuaCommon.h"

namespace {

// One entry of a list: its name and key, as the library's texts.
typedef std::vector<std::pair<CString, CString>> CNamesAndKeys;

// Appends to rc without clearing it, which lets VexoCuaNamesByKey gather users and workgroups in
// one vector.
bool ListUsers(CNamesAndKeys& rc, CVexoCuaIO& io, int& nExit) {
    CLPComm<CVexoCUAUserList1> pList;
    if (!VexoCuaCreate(CIDCUA_USERLIST, "CVexoCUAUserList1", pList, io, nExit)) return false;
    if (!pList->Refresh()) {
        nExit = VexoCuaReportLibraryError(io.m_err);
        return false;
    }
    int nCount = 0;
    pList->GetListCount(nCount);
    for (int i = 0; i < nCount; ++i) {
        CVexoCUAUser user;
        // An entry that cannot be read is left out, so a later search treats that user as absent.
        if (pList->GetListData(i, user)) rc.emplace_back(user.UserName, user.UserKeyName);
    }
    return true;
}

bool ListWorkgroups(CNamesAndKeys& rc, CVexoCuaIO& io, int& nExit) {
    CLPComm<CVexoCUAWorkgroupManage1> pManage;
    if (!VexoCuaCreate(CIDCUA_WORKGROUPMANAGE, "CVexoCUAWorkgroupManage1", pManage, io, nExit))
        return false;
    CArray<CVexoCUAWorkgroup, CVexoCUAWorkgroup&> rcList;
    if (!pManage->GetWorkgroupList(rcList)) {
        nExit = VexoCuaReportLibraryError(io.m_err);
        return false;
    }
    for (INT_PTR i = 0; i < rcList.GetSize(); ++i)
        rc.emplace_back(rcList[i].WorkgroupName, rcList[i].WorkgroupKeyName);
    return true;
}

// The entry of a name (without regard to case, as the service compares
// them) or, failing that, of a key.
const std::pair<CString, CString>* Find(const CNamesAndKeys& rc, const std::string& strGiven) {
    const CString str = VexoCuaFromUtf8(strGiven);
    // Names are searched through to the end before any key, so a user whose name equals another's
    // key wins. The returned pointer refers into rc and is valid only while that vector lives
    // unchanged.
    for (const auto& entry : rc)
        if (entry.first.CompareNoCase(str) == 0) return &entry;
    for (const auto& entry : rc)
        if (entry.second.CompareNoCase(str) == 0) return &entry;
    return nullptr;
}

bool KeysOf(const std::vector<std::string>& rcItems, CStringArray& rcKeys, CVexoCuaIO& io,
            int& nExit, bool (*fnList)(CNamesAndKeys&, CVexoCuaIO&, int&), const char* lpWhat) {
    // Items {"ann,bob", "carol"} become three parts, resolved against one fetch of the list. If
    // bob is unknown the result is false while rcKeys already holds ann's key, so rcKeys counts
    // only on true. Repeated items give repeated keys.
    rcKeys.RemoveAll();
    std::vector<std::string> rcParts;
    for (const auto& item : rcItems)
        for (const auto& part : VexoCuaSplitList(item)) rcParts.push_back(part);
    // With nothing to resolve, the service is not asked and the empty result is a success.
    if (rcParts.empty()) return true;
    CNamesAndKeys rc;
    if (!fnList(rc, io, nExit)) return false;
    for (const auto& part : rcParts) {
        const auto* pEntry = Find(rc, part);
        if (!pEntry) {
            nExit = VexoCuaFail(
                io.m_err, VEXOCUA_EXIT_REFUSED,
                std::string("the group has no ") + lpWhat + " named or keyed '" + part + "'");
            return false;
        }
        rcKeys.Add(pEntry->second);
    }
    return true;
}

bool NameOf(const std::string& strGiven, std::string& strName, CVexoCuaIO& io, int& nExit,
            bool (*fnList)(CNamesAndKeys&, CVexoCuaIO&, int&)) {
    strName = strGiven;
    if (!VexoCuaLooksLikeKey(strGiven)) return true;
    CNamesAndKeys rc;
    if (!fnList(rc, io, nExit)) return false;
    // A key that matches no entry is not an error: strName keeps the text as given.
    if (const auto* pEntry = Find(rc, strGiven)) strName = VexoCuaToUtf8(pEntry->first);
    return true;
}

}  // namespace

bool VexoCuaLooksLikeKey(const std::string& strText) {
    if (strText.size() != 32) return false;
    // The cast matters because isxdigit is undefined for negative values, which UTF-8 bytes can be
    // where char is signed.
    for (char c : strText)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

bool VexoCuaUserKeysOf(const std::vector<std::string>& rcItems, CStringArray& rcKeys,
                       CVexoCuaIO& io, int& nExit) {
    return KeysOf(rcItems, rcKeys, io, nExit, ListUsers, "user");
}

bool VexoCuaWorkgroupKeysOf(const std::vector<std::string>& rcItems, CStringArray& rcKeys,
                            CVexoCuaIO& io, int& nExit) {
    return KeysOf(rcItems, rcKeys, io, nExit, ListWorkgroups, "workgroup");
}

bool VexoCuaUserNameOf(const std::string& strGiven, std::string& strName, CVexoCuaIO& io,
                       int& nExit) {
    return NameOf(strGiven, strName, io, nExit, ListUsers);
}

bool VexoCuaWorkgroupNameOf(const std::string& strGiven, std::string& strName, CVexoCuaIO& io,
                            int& nExit) {
    return NameOf(strGiven, strName, io, nExit, ListWorkgroups);
}

std::map<std::string, std::string> VexoCuaNamesByKey(CVexoCuaIO& io) {
    std::map<std::string, std::string> rcNames;
    CNamesAndKeys rc;
    int nExit = 0;
    // A failure here costs only the names: the grants themselves were read.
    std::ostringstream quiet;
    CVexoCuaIO silent{io.m_out, quiet, io.m_in};
    // The results are ignored on purpose: if one list fails, the names of the other are still
    // returned.
    ListUsers(rc, silent, nExit);
    ListWorkgroups(rc, silent, nExit);
    // The map compares keys exactly, unlike Find, so look them up in the case the service gave.
    for (const auto& [strName, strKey] : rc)
        rcNames[VexoCuaToUtf8(strKey)] = VexoCuaToUtf8(strName);
    return rcNames;
}
