#pragma once
// What the two stores share: the methods whose SQL is the same on SQLite and
// PostgreSQL, written once over the driver's statement type. A driver
// (CSqliteStore, CPgStore) derives from CStoreCore<itself> and keeps its
// connections, retries, schema and the methods whose SQL differs. It gives:
//   CStatement(driver, sql): parameters "?" (or "?n"), bound in order with
//     Bind and BindBlob; Run(); Step() to the next row, false when done;
//     Int(c), Text(c), Blob(c) of that row; Changed(), the rows it changed.
//   Hold(): what one method holds while it runs (SQLite: its connection).
//   kTextInBytes: what orders text by its bytes ("" or " COLLATE \"C\"").

#include <string>
#include <vector>

#include "NameForm.h"
#include "Store.h"
#include "StoreBinding.h"

namespace vexoauthd {

template <class TDriver>
class CStoreCore : public CAuthStore {
public:
    // --- groups

    void InsertGroup(CGroupRow& g) override;

    // The exact spelling first, else the only name of the same key: of names
    // held under one key, none is taken for another spelling.
    std::optional<CGroupRow> FindGroupByName(const std::string& strName) override;

    bool IsGroupNameTaken(const std::string& strName) override;

    std::optional<CGroupRow> FindGroupById(int64_t nId) override;

    void UpdateGroup(const CGroupRow& g) override;

    std::vector<CGroupRow> ListGroups() override;

    std::vector<CNameTwin> ListNameTwins() override;

    // --- users

    void InsertUser(CUserRow& u) override;

    // A renamed user's key follows the name; a row whose name stays keeps its
    // key and its twin mark (a name the migration kept apart).
    void UpdateUser(const CUserRow& u) override;

    // As FindGroupByName: the exact spelling, else the only one of the same key.
    std::optional<CUserRow> FindUserByName(int64_t nGroupId, const std::string& strName) override;

    bool IsUserNameTaken(int64_t nGroupId, const std::string& strName,
                         int64_t nExceptUserId) override;

    std::optional<CUserRow> FindUserByKey(int64_t nGroupId, const std::string& strKey) override;
    std::optional<CUserRow> FindUserById(int64_t nId) override;
    std::optional<CUserRow> FindUserByIdp(int64_t nGroupId, const std::string& strIdp) override;
    std::optional<CUserRow> FindUserByRegistrationNo(int64_t nGroupId,
                                                     const std::string& strNo) override;

    std::vector<CUserRow> ListUsers(int64_t nGroupId) override;

    size_t CountUsers(int64_t nGroupId) override;

    int CountAdministrators(int64_t nGroupId) override;

    void RecordLogin(int64_t nUserId, int64_t nAt) override;

    void SetLoginFailures(int64_t nUserId, int nFailedCount, bool bLocked) override;

    bool ReplacePassword(int64_t nUserId, const std::string& lpOldHash,
                         const std::string& lpNewHash, int64_t nChangedAt,
                         bool bChangeRequest) override;

    bool ReplacePasswordHash(int64_t nUserId, const std::string& lpOldHash,
                             const std::string& lpNewHash) override;

protected:
    TDriver& D() { return static_cast<TDriver&>(*this); }
    // A statement of the driver; guaranteed elision hands it over unmoved.
    auto Statement(const char* lpSql) { return typename TDriver::CStatement(D(), lpSql); }

    static std::string UserSql(const char* lpWhere) {
        return std::string("SELECT ") + kUserColumns + " FROM users WHERE " + lpWhere;
    }
    static std::string GroupSql(const char* lpWhere) {
        return std::string("SELECT ") + kGroupColumns + " FROM tenants WHERE " + lpWhere;
    }

private:
    // The id an INSERT ... RETURNING id gave (its statement run to the end).
    template <class TStatement>
    static int64_t InsertedId(TStatement& s) {
        int64_t nId = 0;
        while (s.Step()) nId = s.Int(0);
        return nId;
    }
    // The row when the statement gives exactly one, else none.
    template <class TRow, class TStatement, class TRead>
    static std::optional<TRow> OnlyRow(TStatement& s, TRead read) {
        auto row = ReadFirstRow<TRow>(s, read);
        if (row && s.Step()) return std::nullopt;
        return row;
    }
    // The first user of a query with a group id and one text.
    std::optional<CUserRow> FindUser(const std::string& lpSql, int64_t nGroupId,
                                     const std::string& lpValue) {
        [[maybe_unused]] auto hold = D().Hold();
        auto s = Statement(lpSql.c_str());
        s.Bind(nGroupId).Bind(lpValue);
        return ReadFirstRow<CUserRow>(s, ReadUserRow);
    }
};

extern template class CStoreCore<class CSqliteStore>;
extern template class CStoreCore<class CPgStore>;

}  // namespace vexoauthd
