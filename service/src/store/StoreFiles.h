// The store's files on disk: who may read them, an online copy, its check
// and its way back, and the mark of a running service.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vexoauthd {

// False, with a message that says how to fix it, when the store file or its
// -wal or -shm file may be read or written by group or others: they hold
// password hashes and keys.
bool CheckStoreFileModes(const std::string& lpPath, std::string& strError);

// Copies the store at lpPath to the new file lpCopy (mode 0600) with SQLite's
// online backup: one consistent snapshot, taken while the service may go on
// writing. False with strError on failure; a partial copy is removed.
bool BackupStore(const std::string& lpPath, const std::string& lpCopy, std::string& strError);

// What verify-backup found in a copy: its schema and every table's rows.
struct CBackupReport {
    int m_nSchemaVersion = 0;
    std::vector<std::pair<std::string, int64_t>> m_rcRowCounts;
};

// Reads lpCopy without changing it: SQLite's integrity check, a store of a
// schema this program knows, and the rows of every table.
bool VerifyBackup(const std::string& lpCopy, CBackupReport& report, std::string& strError);

// Marks the store at lpPath as served for as long as the mark lives (an
// advisory lock beside SQLite's own), so that restore refuses it.
class CStoreInUse {
public:
    CStoreInUse() = default;
    ~CStoreInUse();
    CStoreInUse(const CStoreInUse&) = delete;
    CStoreInUse& operator=(const CStoreInUse&) = delete;
    // False with strError when a restore holds the store.
    bool Take(const std::string& lpPath, std::string& strError);

private:
    int m_fd = -1;
};

// Puts the verified copy lpCopy in place of the store at lpPath (created,
// mode 0600 and owned as its directory, when missing). Refuses while a
// service serves lpPath. Done whole or not at all.
bool RestoreStore(const std::string& lpCopy, const std::string& lpPath, std::string& strError);

}  // namespace vexoauthd
