// The embedded store: one SQLite file in WAL mode with foreign keys on,
// versioned migrations, and prepared statements only.
#pragma once

#include "StoreCore.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace vexoauthd {

class CSqliteStore final : public CStoreCore<CSqliteStore> {
public:
    // Opens (bCreate: creates) the file and brings its schema up to date.
    static std::unique_ptr<CSqliteStore> Open(const std::string& lpPath, bool bCreate,
                                              std::string& strError);
    ~CSqliteStore() override;
    int SchemaVersion() override;
    static int LatestSchemaVersion();
    // A new store whose schema stops at nVersion, for tests of the migrations
    // after it; and the version before the one that stops letter case from
    // telling names apart.
    static std::unique_ptr<CSqliteStore> CreateAtVersion(const std::string& lpPath, int nVersion,
                                                         std::string& strError);
    static int VersionBeforeNamesWithoutCase();
    // The version before names are compared by their folded key.
    static int VersionBeforeNameKeys();

    void Transact(const std::function<void()>& fn) override;
    void Close() override;

    std::vector<CUserRow> ListUsersPage(int64_t nGroupId, int64_t nAfterId, size_t nLimit) override;

    void ReadTable(const std::string& lpTable,
                   const std::function<void(const std::vector<std::string>&)>& onColumns,
                   const std::function<void(const std::vector<CStoreValue>&)>& onRow) override;
    void WriteRow(const std::string& lpTable, const std::vector<std::string>& rcColumns,
                  const std::vector<CStoreValue>& rcValues) override;
    void FinishCopy() override {}

    // --- guessing throttle and security events

    class CStatement;
    static constexpr const char* kTextInBytes = "";

private:
    friend class CStoreCore<CSqliteStore>;
    CSqliteStore();
    // Held by each call: Close waits for it.
    std::unique_lock<std::recursive_mutex> Hold() { return std::unique_lock(Conn().m_mutex); }
    // One connection per thread that uses the store, so that readers run in
    // parallel on the WAL; writers take m_writeMutex and queue here rather
    // than in SQLite's sleeping busy handler.
    struct CConnection {
        sqlite3* m_pDb = nullptr;
        std::recursive_mutex m_mutex;  // held by each call; Close waits for it
        int m_nDepth = 0;              // how deep in Transact this thread is
        std::map<std::string, sqlite3_stmt*> m_mapStatements;
    };
    // This thread's connection, opened on first use.
    CConnection& Conn();
    sqlite3* Db() { return Conn().m_pDb; }
    bool Connect(CConnection& c, bool bFirst, std::string& strError);
    sqlite3_stmt* Prepare(CConnection& c, const char* lpSql);
    void Exec(const char* lpSql);
    void Migrate();
    void MigrateTo(int nTarget);
    [[noreturn]] void Fail(const char* lpWhat);

    std::string m_strPath;
    int m_nOpenFlags = 0;
    const uint64_t m_nInstance;  // never reused, unlike the object's address
    std::mutex m_poolMutex;
    std::vector<std::shared_ptr<CConnection>> m_rcConnections;
    bool m_bClosed = false;  // under m_poolMutex
    std::mutex m_writeMutex;
};

}  // namespace vexoauthd
