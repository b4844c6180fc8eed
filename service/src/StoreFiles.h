// The store's files on disk: who may read them, and an online copy.
#pragma once

#include <string>

namespace vexoauthd {

// False, with a message that says how to fix it, when the store file or its
// -wal or -shm file may be read or written by group or others: they hold
// password hashes and keys.
bool CheckStoreFileModes(const std::string& lpPath, std::string& strError);

// Copies the store at lpPath to the new file lpCopy (mode 0600) with SQLite's
// online backup: one consistent snapshot, taken while the service may go on
// writing. False with strError on failure; a partial copy is removed.
bool BackupStore(const std::string& lpPath, const std::string& lpCopy, std::string& strError);

}  // namespace vexoauthd
