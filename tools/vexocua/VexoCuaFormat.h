// How vexocua shows the library's records: an aligned table for people, or
// JSON (bJson) with the records' own field names for scripts.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <vector>

#include "VexoCUAValueRecords.h"

struct CVexoCuaPolicy {
    int m_nHistory = 0;
    int m_nExpiryMonths = 0;
    int m_nLockCount = 0;
    int m_bNotify = 0;
    CString m_strEmail1;
    CString m_strEmail2;
};

// JSON objects of single records (the password is never shown).
nlohmann::json VexoCuaUserJson(const CVexoCUAUser& user);
nlohmann::json VexoCuaUserJson(const CVexoCUAUserWithLoginState& user);
nlohmann::json VexoCuaUserJson(const CVexoCUAUserWithDetail& user);

void VexoCuaPrintUsers(std::ostream& out, bool bJson, const std::vector<CVexoCUAUser>& rcUsers);
void VexoCuaPrintUsersWithLoginState(std::ostream& out, bool bJson,
                                     const std::vector<CVexoCUAUserWithLoginState>& rcUsers);
void VexoCuaPrintUsersWithDetail(
    std::ostream& out, bool bJson,
    const CArray<CVexoCUAUserWithDetail, CVexoCUAUserWithDetail&>& rcUsers);
void VexoCuaPrintWorkgroups(std::ostream& out, bool bJson,
                            const CArray<CVexoCUAWorkgroup, CVexoCUAWorkgroup&>& rcList);
void VexoCuaPrintWorkgroupsWithUsers(
    std::ostream& out, bool bJson,
    const CArray<CVexoCUAWorkgroupWithUsers, CVexoCUAWorkgroupWithUsers&>& rcList);
void VexoCuaPrintPolicy(std::ostream& out, bool bJson, const CVexoCuaPolicy& policy);
// The certificate as subject, fingerprint and validity; its PEM with bPem.
void VexoCuaPrintSso(std::ostream& out, bool bJson, const CVexoCUAIdpData& data, bool bPem = false);
// rcNames gives the names of user and workgroup keys (VexoCuaNamesByKey):
// people see the names, JSON keeps the keys and adds the names.
void VexoCuaPrintServices(std::ostream& out, bool bJson,
                          const CArray<CVexoCUAUserGrantService, CVexoCUAUserGrantService&>& rc,
                          const std::map<std::string, std::string>& rcNames = {});
void VexoCuaPrintServiceGrants(
    std::ostream& out, bool bJson, const CVexoCUAUserGrantService& service,
    const std::vector<CVexoCUAUserWithUserGrantServiceAuthority>& rcUsers,
    const std::map<std::string, std::string>& rcNames = {});
void VexoCuaPrintHistory(std::ostream& out, bool bJson,
                         const std::vector<CVexoCUALoginHistoryInfo>& rcEntries);

// "login" / "logout" for the operation kinds of a history entry.
const char* VexoCuaOperationName(int nOperation);
