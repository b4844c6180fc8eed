/*
 * Checks the permission bits of a SQLite store's files and makes a copy of a store through
 * SQLite's backup calls. The two functions share no state and report failure through a message.
 * The backup first creates its target as an empty private file, then lets SQLite fill it, and
 * deletes it again if any later step fails.
 */
#include "StoreFiles.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vexoauthd {

namespace {

std::string Octal(mode_t m) {
    char buf[8];
    // The mask drops the file type bits, so a regular file's 0100644 is printed as 0644.
    std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(m & 07777));
    return buf;
}

}  // namespace

bool CheckStoreFileModes(const std::string& lpPath, std::string& strError) {
    std::string bad;
    for (const std::string& f : {lpPath, lpPath + "-wal", lpPath + "-shm"}) {
        struct stat st {};
        // A main file that is missing is skipped as well, so a true result doesn't prove that the
        // store exists.
        if (stat(f.c_str(), &st) != 0) continue;  // -wal and -shm come and go
        // One bit for group or others is enough: 0640 is reported, 0600 passes.
        if ((st.st_mode & (S_IRWXG | S_IRWXO)) == 0) continue;
        bad += (bad.empty() ? "" : ", ") + f + " (mode " + Octal(st.st_mode) + ")";
    }
    if (bad.empty()) return true;
    // The star stays outside the quotes so that the shell expands it to the -wal and -shm files
    // too.
    std::string files = "'" + lpPath + "'*";
    strError = "the store holds password hashes and keys, but group or others may read it: " + bad +
               "; make it private with: chmod 600 " + files;
    return false;
}

bool BackupStore(const std::string& lpPath, const std::string& lpCopy, std::string& strError) {
    struct stat st {};
    // Tested before the copy is created, so a missing source leaves no empty file behind.
    if (stat(lpPath.c_str(), &st) != 0) {
        strError = "store " + lpPath + " does not exist";
        return false;
    }
    // Created here, private from the first byte, and never over a file.
    int fd = ::open(lpCopy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // An existing target ends here, before the cleanup below, so that file is not removed.
    if (fd < 0) {
        strError = "cannot create " + lpCopy + ": " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    sqlite3* src = nullptr;
    sqlite3* dst = nullptr;
    bool ok = false;
    if (sqlite3_open_v2(lpPath.c_str(), &src, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        strError = "cannot open store " + lpPath + ": " + sqlite3_errmsg(src);
    } else if (sqlite3_open_v2(lpCopy.c_str(), &dst, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        strError = "cannot open " + lpCopy + ": " + sqlite3_errmsg(dst);
    } else {
        sqlite3_busy_timeout(src, 5000);
        sqlite3_busy_timeout(dst, 5000);
        if (sqlite3_backup* b = sqlite3_backup_init(dst, "main", src, "main")) {
            // All pages in one step: one read transaction, so one snapshot. In
            // WAL mode the service's writers go on meanwhile.
            int rc = SQLITE_OK;
            for (int tries = 0; tries < 100; ++tries) {
                // The -1 asks for all remaining pages, and a finished copy answers SQLITE_DONE
                // rather than SQLITE_OK. Busy or locked answers are retried up to 100 times, with
                // 50 ms between them.
                rc = sqlite3_backup_step(b, -1);
                if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
                sqlite3_sleep(50);
            }
            // The backup must be finished before its two connections are closed; the verdict comes
            // from the last step's rc.
            sqlite3_backup_finish(b);
            ok = rc == SQLITE_DONE;
            if (!ok) strError = std::string("backup failed: ") + sqlite3_errstr(rc);
        } else {
            strError = std::string("backup failed: ") + sqlite3_errmsg(dst);
        }
    }
    // Both handles are closed on every path, since a failed open can still leave one; closing null
    // does nothing.
    sqlite3_close(src);
    sqlite3_close(dst);
    if (!ok) {
        std::remove(lpCopy.c_str());
        std::remove((lpCopy + "-journal").c_str());
    }
    return ok;
}

}  // namespace vexoauthd
