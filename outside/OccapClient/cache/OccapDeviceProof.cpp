/*
 * Keeps one short proof text per group and user as a file in the cache directory and hands it back
 * at a later login. Keep checks the text, writes it and then prunes old files; Read strips the
 * line end and applies the same check. Failures stay inside: Read turns them into an empty string
 * and Keep into nothing kept.
 */
#include "OccapDeviceProof.h"

#include <algorithm>
#include <exception>

#include "OccapCacheFiles.h"

namespace {

const char* const kSuffix = ".device";
const std::size_t kMaxProofChars = 128;

std::string ProofName(const std::string& strGroupName, const std::string& strUserName) {
    // The zero byte keeps the two names apart: without it, group "ab" with user "c" and group "a"
    // with user "bc" would share one file.
    return OccapCacheEntryName(strGroupName + '\0' + strUserName, kSuffix);
}

}  // namespace

bool OccapIsDeviceProofText(const std::string& strProof) {
    if (strProof.empty() || strProof.size() > kMaxProofChars) return false;
    return std::all_of(strProof.begin(), strProof.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_';
    });
}

// At least one entry is allowed, since a limit of zero would let the pruning in Keep take the file
// just written.
COccapDeviceProofs::COccapDeviceProofs(const COccapHttpsSettings& settings)
    : m_strDir(settings.m_strCacheDir), m_nMaxEntries(std::max(1, settings.m_nCacheMaxEntries)) {}

std::string COccapDeviceProofs::Path(const std::string& strGroupName,
                                     const std::string& strUserName) const {
    return m_strDir + "/" + ProofName(strGroupName, strUserName);
}

std::string COccapDeviceProofs::Read(const std::string& strGroupName,
                                     const std::string& strUserName) const {
    if (m_strDir.empty()) return std::string();
    try {
        std::string strError;
        COccapCacheFd dir(OccapOpenCacheDirectory(m_strDir, false, strError));
        if (dir.Get() < 0) return std::string();
        std::string strText;
        if (!OccapReadCacheFile(dir.Get(), ProofName(strGroupName, strUserName), strText))
            return std::string();
        // Keep ends the file with a newline, which the character check below would reject.
        while (!strText.empty() && (strText.back() == '\n' || strText.back() == '\r'))
            strText.pop_back();
        return OccapIsDeviceProofText(strText) ? strText : std::string();
    } catch (const std::exception&) {
        return std::string();  // a file others could open is not believed
    }
}

void COccapDeviceProofs::Keep(const std::string& strGroupName, const std::string& strUserName,
                              const std::string& strProof) const {
    if (m_strDir.empty() || !OccapIsDeviceProofText(strProof)) return;
    try {
        std::string strError;
        COccapCacheFd dir(OccapOpenCacheDirectory(m_strDir, true, strError));
        if (dir.Get() < 0) return;
        // Old files are pruned only once the new one is written.
        if (OccapWriteCacheFile(dir.Get(), ProofName(strGroupName, strUserName), strProof + "\n",
                                strError))
            OccapPruneCacheEntries(dir.Get(), kSuffix, m_nMaxEntries);
    } catch (const std::exception&) {
        // The login stands; the next one is counted as an unknown device's.
    }
}
