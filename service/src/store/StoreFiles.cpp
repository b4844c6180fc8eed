#include "StoreFiles.h"

#include "SqliteStore.h"
#include "StoreCopy.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vexoauthd {

namespace {

std::string Octal(mode_t m) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(m & 07777));
    return buf;
}

// One SQLite step over every page from src to dst: one read transaction on
// src, so one snapshot, while its writers go on (WAL mode).
bool CopyPages(sqlite3* src, sqlite3* dst, std::string& strError) {
    sqlite3_busy_timeout(src, 5000);
    sqlite3_busy_timeout(dst, 5000);
    sqlite3_backup* b = sqlite3_backup_init(dst, "main", src, "main");
    if (!b) {
        strError = std::string("backup failed: ") + sqlite3_errmsg(dst);
        return false;
    }
    int rc = SQLITE_OK;
    for (int tries = 0; tries < 100; ++tries) {
        rc = sqlite3_backup_step(b, -1);
        if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
        sqlite3_sleep(50);
    }
    sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE) strError = std::string("backup failed: ") + sqlite3_errstr(rc);
    return rc == SQLITE_DONE;
}

// Opens lpFrom (its flags nFromFlags) and lpTo, read-write, and copies every
// page of the first into the second; the texts name the two in a message.
bool CopyStoreFile(const std::string& lpFrom, int nFromFlags, const std::string& lpFromText,
                   const std::string& lpTo, const std::string& lpToText, std::string& strError) {
    sqlite3* src = nullptr;
    sqlite3* dst = nullptr;
    bool ok = false;
    if (sqlite3_open_v2(lpFrom.c_str(), &src, nFromFlags, nullptr) != SQLITE_OK) {
        strError = "cannot open " + lpFromText + ": " + sqlite3_errmsg(src);
    } else if (sqlite3_open_v2(lpTo.c_str(), &dst, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        strError = "cannot open " + lpToText + ": " + sqlite3_errmsg(dst);
    } else {
        ok = CopyPages(src, dst, strError);
    }
    sqlite3_close(src);
    sqlite3_close(dst);
    return ok;
}

// The first column of the first row of lpSql; false when there is none.
bool QueryText(sqlite3* db, const std::string& lpSql, std::string& strOut) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, lpSql.c_str(), -1, &st, nullptr) != SQLITE_OK) return false;
    bool ok = sqlite3_step(st) == SQLITE_ROW;
    if (ok) {
        const unsigned char* t = sqlite3_column_text(st, 0);
        strOut = t ? reinterpret_cast<const char*>(t) : "";
    }
    sqlite3_finalize(st);
    return ok;
}

bool HasTable(sqlite3* db, const char* lpTable) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", -1,
                           &st, nullptr) != SQLITE_OK)
        return true;  // unknown: the table's own error stands
    sqlite3_bind_text(st, 1, lpTable, -1, SQLITE_STATIC);
    const bool found = sqlite3_step(st) == SQLITE_ROW;
    sqlite3_finalize(st);
    return found;
}

}  // namespace

bool CheckStoreFileModes(const std::string& lpPath, std::string& strError) {
    std::string bad;
    for (const std::string& f : {lpPath, lpPath + "-wal", lpPath + "-shm"}) {
        struct stat st {};
        if (stat(f.c_str(), &st) != 0) continue;  // -wal and -shm come and go
        if ((st.st_mode & (S_IRWXG | S_IRWXO)) == 0) continue;
        bad += (bad.empty() ? "" : ", ") + f + " (mode " + Octal(st.st_mode) + ")";
    }
    if (bad.empty()) return true;
    std::string files = "'" + lpPath + "'*";
    strError = "the store holds password hashes and keys, but group or others may read it: " + bad +
               "; make it private with: chmod 600 " + files;
    return false;
}

bool BackupStore(const std::string& lpPath, const std::string& lpCopy, std::string& strError) {
    struct stat st {};
    if (stat(lpPath.c_str(), &st) != 0) {
        strError = "store " + lpPath + " does not exist";
        return false;
    }
    // Created here, private from the first byte, and never over a file.
    int fd = ::open(lpCopy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        strError = "cannot create " + lpCopy + ": " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    bool ok =
        CopyStoreFile(lpPath, SQLITE_OPEN_READONLY, "store " + lpPath, lpCopy, lpCopy, strError);
    if (!ok) {
        std::remove(lpCopy.c_str());
        std::remove((lpCopy + "-journal").c_str());
    }
    return ok;
}

bool VerifyBackup(const std::string& lpCopy, CBackupReport& report, std::string& strError) {
    // Opened read-only and immutable: the check never writes a -wal or -shm
    // file beside the copy, nor changes it.
    int fd = ::open(lpCopy.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        strError = "cannot read the backup " + lpCopy + ": " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    sqlite3* db = nullptr;
    const std::string uri = "file:" + lpCopy + "?immutable=1";
    if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) !=
        SQLITE_OK) {
        strError = "cannot open the backup " + lpCopy + ": " + sqlite3_errmsg(db);
        sqlite3_close(db);
        return false;
    }
    std::string integrity, version;
    bool ok = false;
    if (!QueryText(db, "PRAGMA integrity_check", integrity)) {
        strError = "the backup " + lpCopy + " is not a SQLite store: " + sqlite3_errmsg(db);
    } else if (integrity != "ok") {
        strError = "the backup " + lpCopy + " is damaged: " + integrity;
    } else if (!QueryText(db, "PRAGMA user_version", version) || std::stoi(version) < 1 ||
               std::stoi(version) > CSqliteStore::LatestSchemaVersion()) {
        strError = "the backup " + lpCopy + " is not a store of this version of vexo-authd";
    } else {
        ok = true;
        report.m_nSchemaVersion = std::stoi(version);
        report.m_rcRowCounts.clear();
        for (size_t i = 0; i < kStoreTableCount && ok; ++i) {
            std::string count;
            // Table names come from our own list, never from the file.
            ok = QueryText(db, std::string("SELECT COUNT(*) FROM ") + kStoreTables[i], count);
            if (ok) {
                report.m_rcRowCounts.emplace_back(kStoreTables[i], std::stoll(count));
            } else if (report.m_nSchemaVersion < CSqliteStore::LatestSchemaVersion() &&
                       !HasTable(db, kStoreTables[i])) {
                // A copy made before the table came in (its migration adds it).
                ok = true;
            } else {
                strError = "the backup " + lpCopy + " lacks the table " + kStoreTables[i];
            }
        }
    }
    sqlite3_close(db);
    return ok;
}

CStoreInUse::~CStoreInUse() {
    if (m_fd >= 0) ::close(m_fd);
}

bool CStoreInUse::Take(const std::string& lpPath, std::string& strError) {
    // flock() locks are apart from SQLite's fcntl() locks; the descriptor
    // stays open until the end, as closing it would drop SQLite's locks too.
    m_fd = ::open(lpPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) return true;  // the store's own open says why
    if (::flock(m_fd, LOCK_SH | LOCK_NB) == 0) return true;
    strError = "the store " + lpPath + " is being restored; start again when restore has ended";
    return false;
}

bool RestoreStore(const std::string& lpCopy, const std::string& lpPath, std::string& strError) {
    std::error_code ec;
    if (std::filesystem::equivalent(lpCopy, lpPath, ec)) {
        strError = "the backup and the store are the same file";
        return false;
    }
    CBackupReport report;
    if (!VerifyBackup(lpCopy, report, strError)) return false;
    // A new store: private from the first byte, and the service's when root
    // restores into the service's directory.
    int fd = ::open(lpPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        strError = "cannot open the store " + lpPath + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size == 0 && ::geteuid() == 0) {
        std::string dir = std::filesystem::path(lpPath).parent_path().string();
        struct stat ds {};
        if (::stat(dir.empty() ? "." : dir.c_str(), &ds) == 0 &&
            ::fchown(fd, ds.st_uid, ds.st_gid) != 0) {
            strError =
                "cannot give " + lpPath + " to its directory's owner: " + std::strerror(errno);
            ::close(fd);
            return false;
        }
    }
    // Held to the end: no service starts on the store meanwhile.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        strError = "the store " + lpPath +
                   " is in use by a running vexo-authd: stop it first (systemctl stop vexo-authd)";
        ::close(fd);
        return false;
    }
    // One transaction on the store: it is the copy afterwards, or as before.
    bool ok =
        CopyStoreFile("file:" + lpCopy + "?immutable=1", SQLITE_OPEN_READONLY | SQLITE_OPEN_URI,
                      "the backup " + lpCopy, lpPath, "the store " + lpPath, strError);
    ::close(fd);
    return ok;
}

}  // namespace vexoauthd
