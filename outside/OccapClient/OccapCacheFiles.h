// The files of the two login caches (OccapLoginCache, OccapSsoCache): one
// private directory per OS user and private regular files in it. One rule for
// both, as platform/ has for its own directories: a directory or file that
// other users could open is refused, never repaired behind the owner's back.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// A descriptor closed when the scope ends.
class COccapCacheFd {
public:
    explicit COccapCacheFd(int fd = -1) : m_fd(fd) {}
    ~COccapCacheFd();
    COccapCacheFd(const COccapCacheFd&) = delete;
    COccapCacheFd& operator=(const COccapCacheFd&) = delete;
    int Get() const { return m_fd; }
    // Hands the descriptor to the caller, who closes it.
    int Release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// Starts libsodium once per process; throws OccapClientException when it cannot.
void OccapCacheEnsureSodium();

std::string OccapCacheToBase64(const unsigned char* p, std::size_t n);
// Strict: the whole text must decode. lpIgnore: characters skipped between the
// others (nullptr: none).
[[nodiscard]] bool OccapCacheFromBase64(const std::string& strText, std::vector<unsigned char>& out,
                                        const char* lpIgnore = nullptr);

// An entry's file name: an unkeyed hash of strIdentity (32 hex digits) and the suffix.
std::string OccapCacheEntryName(const std::string& strIdentity, const char* lpSuffix);
// The entries of one kind in the directory, sorted by name.
std::vector<std::string> OccapListCacheEntries(int nDirFd, const char* lpSuffix);
// Removes the oldest entries of one kind (by modification time) beyond nMaxEntries.
void OccapPruneCacheEntries(int nDirFd, const char* lpSuffix, int nMaxEntries);

// The directory, made 0700 with bCreate (missing parts of the path too). -1 and
// the reason when it is not a directory of this user or others can open it.
int OccapOpenCacheDirectory(const std::string& strDir, bool bCreate, std::string& strError);
// false when the file is missing; throws OccomException "EOCCAP_ULC_NOT_FOUND"
// when it exists but is not a private regular file of this user.
bool OccapReadCacheFile(int nDirFd, const std::string& strName, std::string& strText);
// Writes a 0600 file through a temporary and a rename, so that readers see the
// old file or the new one, never a part.
bool OccapWriteCacheFile(int nDirFd, const std::string& strName, const std::string& strText,
                         std::string& strError);
