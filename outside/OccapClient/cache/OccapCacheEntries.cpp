// What both systems' cache files share above the files themselves: how old
// an entry is, and whether a directory holds a current one.
#include "OccapCacheFiles.h"

namespace {

// An entry dated more than this ahead is not believed (a clock set back).
const int64_t kFutureSlackSeconds = 86400;

}  // namespace

EOccapCacheAge OccapCacheEntryAge(int64_t nStored, int64_t nNow, int nExpiryDays) {
    const int64_t nAge = nNow - nStored;
    if (nAge < -kFutureSlackSeconds) return EOccapCacheAge::Future;
    if (nExpiryDays > 0 && nAge > static_cast<int64_t>(nExpiryDays) * 86400)
        return EOccapCacheAge::Expired;
    return EOccapCacheAge::Current;
}

bool OccapAnyCurrentCacheEntry(
    const std::string& strDir, const char* lpSuffix, int64_t nNow, int nExpiryDays,
    const std::function<std::optional<int64_t>(const std::string& strText)>& fnStored) {
    std::string strError;
    COccapCacheFd dir(OccapOpenCacheDirectory(strDir, false, strError));
    if (dir.Get() < 0) return false;
    const int nDirFd = dir.Get();
    for (const std::string& strName : OccapListCacheEntries(nDirFd, lpSuffix)) {
        try {
            std::string strText;
            if (!OccapReadCacheFile(nDirFd, strName, strText)) continue;
            const std::optional<int64_t> nStored = fnStored(strText);
            if (nStored &&
                OccapCacheEntryAge(*nStored, nNow, nExpiryDays) == EOccapCacheAge::Current)
                return true;
        } catch (const std::exception&) {
            continue;  // an entry that cannot be trusted does not count
        }
    }
    return false;
}
