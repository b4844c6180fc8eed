/*
 * Keeps the outcome of an online single sign-on login on disk, encrypted, so that a later SAML
 * response can log the same user in without the service. Store verifies the response locally,
 * notes its assertion id as spent, then writes one file per group and NameID, encrypted under a
 * key derived from the directory's key file, and prunes the oldest files. Login collects the
 * trusts recorded for the group, verifies the response against them, decrypts the user's entry and
 * spends the assertion id as its last step. Both must build the same file name, key input and
 * associated data, or a stored entry cannot be found or opened. The directory is shared state
 * between processes: a lock guards the id list, and the key file is published by a link.
 */
#include "OccapSsoCache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

#include "OccapSaml.h"
#include "VexoAfxCodePage.h"

using json = nlohmann::json;

namespace {

// IsEntryName recognises entries by this ending and by the total length, so a change here must
// still agree with the names EntryName makes.
const char* const kSuffix = ".sso";
// None of the three names below has the 36 characters of an entry name, so IsEntryName rejects
// them and pruning does not delete the key, the ids or the lock.
const char* const kKeyFile = "sso.key";
const char* const kReplayFile = "sso-replay";
const char* const kReplayLock = "sso-replay.lock";
// Written into each entry and also mixed into AssociatedData. Raising it makes HasEntryShape
// reject the entries already on disk.
const int kFormatVersion = 1;
// One day. An entry dated two hours ahead of the clock (age -7200) still counts, one dated two
// days ahead (age -172800) does not.
const int64_t kFutureSlackSeconds = 86400;
// Assertion ids kept at once; when full of live ids, offline SSO logins are
// refused rather than an id forgotten.
const std::size_t kMaxReplayIds = 4096;
// Login gives this code both when the pinned key does not bear out the response and when its
// assertion id cannot be recorded; only the message tells the two apart.
const char kInvalid[] = "EOWCC_INVALID_SAML_RESPONSE";

[[noreturn]] void Raise(const std::string& strCode, const std::string& strMessage) {
    throw OccomException(AfxUtf8ToUnicode(strCode), AfxUtf8ToUnicode(strMessage));
}

[[noreturn]] void RaiseNotFound(const std::string& strWhy) {
    Raise("EOCCAP_ULC_NOT_FOUND", "no usable single sign-on login cache entry: " + strWhy);
}

// The static runs sodium_init once, even with several threads, and keeps its result, so after a
// failed start every call throws. A return of 1 means the library was already initialised and is
// fine.
void EnsureSodium() {
    static const int s_nInit = sodium_init();
    if (s_nInit < 0) throw OccapClientException("libsodium cannot start");
}

std::string ToBase64(const unsigned char* p, size_t n) {
    // The length libsodium reports includes the terminating zero: 16 bytes give 25, of which 24
    // are text. The resize below cuts the string back to the text.
    std::string s(sodium_base64_encoded_len(n, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(s.data(), s.size(), p, n, sodium_base64_VARIANT_ORIGINAL);
    s.resize(std::strlen(s.c_str()));
    return s;
}

// Decodes the whole of s or fails. Characters in lpIgnore are skipped; with null, even a line
// break makes the text invalid. After a false return the content of out must not be used.
bool FromBase64(const std::string& s, std::vector<unsigned char>& out, const char* lpIgnore) {
    // Decoded data is shorter than its base64 text, so a buffer of the text's size is large
    // enough.
    out.assign(s.size(), 0);
    size_t n = 0;
    const char* pEnd = nullptr;
    // Because pEnd is passed, libsodium stops at the first foreign character and still reports
    // success; comparing pEnd with the end of the text is what rejects trailing characters.
    if (sodium_base642bin(out.data(), out.size(), s.c_str(), s.size(), lpIgnore, &n, &pEnd,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        pEnd != s.c_str() + s.size())
        return false;
    out.resize(n);
    return true;
}

// Sole owner of a descriptor, closed on each way out, exceptions included. Copying is deleted
// because two owners would close the same number twice. A negative value means nothing is open and
// nothing gets closed.
class CFd {
public:
    explicit CFd(int fd = -1) : m_fd(fd) {}
    ~CFd() {
        if (m_fd >= 0) close(m_fd);
    }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// Hashes group and NameID to 16 bytes, written as 32 hex digits plus the suffix. The name is thus
// fit for a file whatever characters the inputs hold, and the same pair leads to the same file in
// Store and Login.
std::string EntryName(const std::string& strGroupName, const std::string& strNameId) {
    EnsureSodium();
    std::string strId = "sso";
    // The zero bytes keep the parts apart: without them group "ab" with user "c" would hash like
    // group "a" with user "bc".
    strId += '\0' + strGroupName + '\0' + strNameId;
    unsigned char rcHash[16];
    crypto_generichash(rcHash, sizeof rcHash, reinterpret_cast<const unsigned char*>(strId.data()),
                       strId.size(), nullptr, 0);
    char szHex[sizeof rcHash * 2 + 1];
    sodium_bin2hex(szHex, sizeof szHex, rcHash, sizeof rcHash);
    return std::string(szHex) + kSuffix;
}

bool IsEntryName(const char* lpName) {
    size_t n = std::strlen(lpName);
    size_t nSuffix = std::strlen(kSuffix);
    // The length is tested first, so that lpName + 32 stays inside the string. The digits
    // themselves are not checked: this filters names, and HasEntryShape later judges the content.
    return n == 32 + nSuffix && std::strcmp(lpName + 32, kSuffix) == 0 && lpName[0] != '.';
}

std::vector<std::string> ListEntries(int nDirFd) {
    std::vector<std::string> rcNames;
    // closedir closes the descriptor it was given, so the listing works on a duplicate and the
    // caller's stays open. The duplicate shares its read position with nDirFd: list once per
    // opened directory, as the callers here do, since a second listing would start where the first
    // ended.
    int fdList = dup(nDirFd);
    if (fdList < 0) return rcNames;
    DIR* pDir = fdopendir(fdList);
    if (!pDir) {
        close(fdList);
        return rcNames;
    }
    while (struct dirent* p = readdir(pDir))
        if (IsEntryName(p->d_name)) rcNames.push_back(p->d_name);
    closedir(pDir);
    // readdir gives no fixed order; sorting makes the order in which Login tries trusts, and so
    // the refusal code it reports, repeatable.
    std::sort(rcNames.begin(), rcNames.end());
    return rcNames;
}

// Checks presence and type of each field, so that the later get calls need no checks of their own.
// Text that failed to parse arrives as a discarded value, which is not an object and fails the
// first test.
bool HasEntryShape(const json& e) {
    if (!e.is_object()) return false;
    // The contains test has to come first: operator[] on a const object is undefined for a missing
    // key.
    auto str = [&](const char* k) { return e.contains(k) && e[k].is_string(); };
    return e.contains("version") && e["version"].is_number_integer() &&
           e["version"].get<int>() == kFormatVersion && str("group") && e.contains("stored") &&
           e["stored"].is_number_integer() && str("issuer") && str("audience") && str("cert_key") &&
           str("salt") && str("nonce") && str("data");
}

COccapSsoTrust TrustOf(const json& e) {
    return {e["issuer"].get<std::string>(), e["audience"].get<std::string>(),
            e["cert_key"].get<std::string>()};
}

// Ties the ciphertext to the entry's group, NameID, date and trust: an entry
// edited to trust another key or issuer does not decrypt.
std::string AssociatedData(const json& e, const std::string& strNameId) {
    // Order, separators and number format are part of the stored format: Login must rebuild these
    // bytes exactly as Store did, or decryption fails. The nonce is left out because the cipher
    // takes it as an input of its own.
    std::string s = "vexo-sso-cache-" + std::to_string(kFormatVersion);
    s += '\0' + e.at("group").get<std::string>();
    s += '\0' + strNameId;
    s += '\0' + std::to_string(e.at("stored").get<int64_t>());
    s += '\0' + e.at("issuer").get<std::string>();
    s += '\0' + e.at("audience").get<std::string>();
    s += '\0' + e.at("cert_key").get<std::string>();
    s += '\0' + e.at("salt").get<std::string>();
    return s;
}

// The directory's random key, made on first use. Published with a link, which
// fails when another process got there first: every writer ends up with the same key.
bool LoadKeyFile(int nDirFd, bool bCreate, std::vector<unsigned char>& rcKey,
                 std::string& strError) {
    // The first round finds no key and publishes one; the second reads back whatever key now
    // stands under the name, whether this process or another put it there. The freshly made bytes
    // are not returned directly.
    for (int nTry = 0; nTry < 2; ++nTry) {
        std::string strText;
        if (OccapReadCacheFile(nDirFd, kKeyFile, strText)) {
            // A damaged key file is reported and left alone. Putting a new key in its place would
            // make the existing entries impossible to decrypt.
            if (!FromBase64(strText, rcKey, nullptr) ||
                rcKey.size() != crypto_generichash_KEYBYTES) {
                strError = "the key file of the single sign-on cache is damaged";
                return false;
            }
            return true;
        }
        if (!bCreate) {
            strError = "the single sign-on cache has no key file";
            return false;
        }
        unsigned char rcNew[crypto_generichash_KEYBYTES];
        randombytes_buf(rcNew, sizeof rcNew);
        // A name of this attempt alone: racing writers must not unlink each other's.
        unsigned char rcTag[8];
        randombytes_buf(rcTag, sizeof rcTag);
        char szTag[sizeof rcTag * 2 + 1];
        sodium_bin2hex(szTag, sizeof szTag, rcTag, sizeof rcTag);
        std::string strTemp = std::string(".") + kKeyFile + "." + szTag + ".new";
        if (!OccapWriteCacheFile(nDirFd, strTemp, ToBase64(rcNew, sizeof rcNew), strError))
            return false;
        sodium_memzero(rcNew, sizeof rcNew);
        const bool bLinked = linkat(nDirFd, strTemp.c_str(), nDirFd, kKeyFile, 0) == 0;
        // Saved at once, because unlinkat on the next line may overwrite errno.
        const int nErrno = errno;
        unlinkat(nDirFd, strTemp.c_str(), 0);
        // EEXIST means another process published its key first. That is no failure: the next round
        // reads that key.
        if (!bLinked && nErrno != EEXIST) {
            strError = "cannot make the key file: " + std::string(std::strerror(nErrno));
            return false;
        }
    }
    strError = "the key file of the single sign-on cache cannot be read";
    return false;
}

// Derives the entry's own key by hashing group, NameID and salt, keyed with the directory key. A
// copied entry is therefore useless without the key file. The salt goes in as its base64 text, not
// as decoded bytes, and must already be in e when this is called.
std::vector<unsigned char> EntryKey(const std::vector<unsigned char>& rcDirKey, const json& e,
                                    const std::string& strNameId) {
    std::string strInput = "vexo-sso-entry-key";
    strInput += '\0' + e.at("group").get<std::string>() + '\0' + strNameId + '\0' +
                e.at("salt").get<std::string>();
    std::vector<unsigned char> rcKey(crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
    crypto_generichash(rcKey.data(), rcKey.size(),
                       reinterpret_cast<const unsigned char*>(strInput.data()), strInput.size(),
                       rcDirKey.data(), rcDirKey.size());
    return rcKey;
}

// --- the audience named by a response

// Appends the UTF-8 form of a code point; false for one that XML does not allow.
bool AppendUtf8(unsigned long nCp, std::string& strOut) {
    // Surrogates (D800 to DFFF) stand for no character by themselves, and zero or values above
    // 10FFFF are refused too.
    if (nCp == 0 || nCp > 0x10FFFF || (nCp >= 0xD800 && nCp <= 0xDFFF)) return false;
    if (nCp < 0x80) {
        strOut += static_cast<char>(nCp);
    } else if (nCp < 0x800) {
        // Two bytes carry 5 and 6 bits: E9 becomes C3 A9. The longer forms below follow the same
        // pattern, so 20AC becomes E2 82 AC.
        strOut += static_cast<char>(0xC0 | (nCp >> 6));
        strOut += static_cast<char>(0x80 | (nCp & 0x3F));
    } else if (nCp < 0x10000) {
        strOut += static_cast<char>(0xE0 | (nCp >> 12));
        strOut += static_cast<char>(0x80 | ((nCp >> 6) & 0x3F));
        strOut += static_cast<char>(0x80 | (nCp & 0x3F));
    } else {
        strOut += static_cast<char>(0xF0 | (nCp >> 18));
        strOut += static_cast<char>(0x80 | ((nCp >> 12) & 0x3F));
        strOut += static_cast<char>(0x80 | ((nCp >> 6) & 0x3F));
        strOut += static_cast<char>(0x80 | (nCp & 0x3F));
    }
    return true;
}

// Character data with the predefined and numeric references replaced; false
// for any other reference.
bool DecodeText(const std::string& strRaw, std::string& strOut) {
    strOut.clear();
    for (size_t i = 0; i < strRaw.size(); ++i) {
        if (strRaw[i] != '&') {
            strOut += strRaw[i];
            continue;
        }
        size_t nEnd = strRaw.find(';', i);
        if (nEnd == std::string::npos) return false;
        std::string strRef = strRaw.substr(i + 1, nEnd - i - 1);
        static const std::pair<const char*, char> kNamed[] = {
            {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
        bool bDone = false;
        for (const auto& named : kNamed)
            if (strRef == named.first) {
                strOut += named.second;
                bDone = true;
            }
        if (!bDone) {
            // Reached for names outside the table. Only a numeric reference may follow, with at
            // least one character after the '#'.
            if (strRef.size() < 2 || strRef[0] != '#') return false;
            const bool bHex = strRef[1] == 'x';
            const std::string strDigits = strRef.substr(bHex ? 2 : 1);
            // At most eight digits, so the value stays within FFFFFFFF and cannot overflow even a
            // 32-bit unsigned long before AppendUtf8 checks its range.
            if (strDigits.empty() || strDigits.size() > 8) return false;
            unsigned long nCp = 0;
            for (char c : strDigits) {
                int nDigit = c >= '0' && c <= '9'           ? c - '0'
                             : bHex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                             : bHex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                            : -1;
                if (nDigit < 0) return false;
                nCp = nCp * (bHex ? 16 : 10) + static_cast<unsigned long>(nDigit);
            }
            if (!AppendUtf8(nCp, strOut)) return false;
        }
        // Continues after the semicolon, so replaced text is not decoded again: "&amp;lt;" yields
        // "&lt;" and not "<".
        i = nEnd;
    }
    return true;
}

// Bytes from 0x80 up belong to UTF-8 sequences and count as name characters, so a name with
// non-ASCII letters is not cut short. The colon is left to the caller, which splits off the prefix
// there.
bool IsNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || static_cast<unsigned char>(c) >= 0x80;
}

// The texts of every element named Audience (any prefix). Only a superset
// matters: each candidate is then put to the verifier. false when an Audience
// element's text cannot be read plainly (a comment or CDATA inside it, an
// unknown reference), because the right one might then be missed.
bool AudienceCandidates(const std::string& strXml, std::set<std::string>& rcCandidates) {
    for (size_t nPos = strXml.find('<'); nPos != std::string::npos;
         nPos = strXml.find('<', nPos + 1)) {
        size_t nName = nPos + 1;
        size_t nEndName = nName;
        // For a closing tag, a comment or a declaration the character after '<' is no name
        // character, so the name stays empty and the element test below skips it.
        while (nEndName < strXml.size() &&
               (IsNameChar(strXml[nEndName]) || strXml[nEndName] == ':'))
            ++nEndName;
        const std::string strQName = strXml.substr(nName, nEndName - nName);
        const size_t nColon = strQName.rfind(':');
        const std::string strLocal =
            nColon == std::string::npos ? strQName : strQName.substr(nColon + 1);
        // The whole local name is compared, so AudienceRestriction does not match. The prefix
        // before the last colon plays no part.
        if (strLocal != "Audience" || nEndName >= strXml.size()) continue;
        // The end of the start tag, past quoted attribute values.
        size_t nTagEnd = nEndName;
        char cQuote = 0;
        // A '>' inside a quoted attribute value is legal and does not end the tag. cQuote holds
        // the quote character that is open, or 0 outside quotes.
        for (; nTagEnd < strXml.size(); ++nTagEnd) {
            const char c = strXml[nTagEnd];
            if (cQuote) {
                if (c == cQuote) cQuote = 0;
            } else if (c == '"' || c == '\'') {
                cQuote = c;
            } else if (c == '>') {
                break;
            }
        }
        if (nTagEnd >= strXml.size()) return false;
        if (strXml[nTagEnd - 1] == '/') continue;  // empty: names nobody
        const size_t nText = nTagEnd + 1;
        // The next '<' has to start the matching closing tag. If a child element, comment or CDATA
        // section comes first, the comparison below fails and the whole search gives up.
        const size_t nClose = strXml.find('<', nText);
        const std::string strCloseTag = "</" + strQName;
        if (nClose == std::string::npos ||
            strXml.compare(nClose, strCloseTag.size(), strCloseTag) != 0)
            return false;
        std::string strText;
        if (!DecodeText(strXml.substr(nText, nClose - nText), strText)) return false;
        // The text goes in as written, with spaces kept: "<a:Audience>x &amp; y</a:Audience>" adds
        // "x & y". The set folds repeats into one candidate.
        rcCandidates.insert(strText);
        nPos = nClose;
    }
    return true;
}

}  // namespace

// The entry limit is raised to at least 1. With 0, PruneOldEntries would delete the entry just
// stored; with -1, its cast to size_t would give a huge limit and nothing would be pruned.
COccapSsoCache::COccapSsoCache(const COccapHttpsSettings& settings)
    : m_strDir(settings.m_strCacheDir),
      m_nExpiryDays(settings.m_nCacheExpiryDays),
      m_nMaxEntries(std::max(1, settings.m_nCacheMaxEntries)),
      m_fnNow([] { return static_cast<int64_t>(std::time(nullptr)); }) {}

std::string COccapSsoCache::EntryPath(const std::string& strGroupName,
                                      const std::string& strNameId) const {
    return m_strDir + "/" + EntryName(strGroupName, strNameId);
}

int COccapSsoCache::OpenDirectory(bool bCreate, std::string& strError) const {
    return OccapOpenCacheDirectory(m_strDir, bCreate, strError);
}

// Works out the audience by trial: each text found in the XML is offered to the verifier as the
// expected audience. The scan only proposes and the verifier decides, so a stray Audience element
// elsewhere in the document is not accepted on the scan's word.
bool COccapSsoCache::FindAudience(const std::string& strSamlResponse, const std::string& strIssuer,
                                  const std::string& strCertKey, std::time_t tNow,
                                  std::string& strAudience) {
    std::vector<unsigned char> rcXml;
    // Line breaks and blanks within the base64 text are tolerated here. The verifier below gets
    // the original response, not this decoded copy.
    if (!FromBase64(strSamlResponse, rcXml, " \t\r\n")) return false;
    std::set<std::string> rcCandidates;
    if (!AudienceCandidates(std::string(rcXml.begin(), rcXml.end()), rcCandidates)) return false;
    // Every AudienceRestriction names the service's entity id; a second text
    // that every restriction names as well would make the choice a guess.
    std::vector<std::string> rcAccepted;
    for (const std::string& strCandidate : rcCandidates) {
        if (strCandidate.empty()) continue;
        COccapSamlSettings settings;
        settings.m_strIssuer = strIssuer;
        settings.m_strCertificatePem = strCertKey;
        settings.m_strAudience = strCandidate;
        COccapSamlResult result;
        if (OccapVerifySamlResponse(strSamlResponse, settings, tNow, result).empty())
            rcAccepted.push_back(strCandidate);
    }
    // None accepted means the response does not verify; two or more leave the choice open.
    // strAudience is written only when exactly one distinct text passed.
    if (rcAccepted.size() != 1) return false;
    strAudience = rcAccepted[0];
    return true;
}

// Records an assertion id as spent and returns false if it cannot. Reading, checking and writing
// happen under one lock, so of two processes presenting the same response at once, the second sees
// the first one's id. The lock ends when the descriptor closes on return.
bool COccapSsoCache::RememberAssertion(int nDirFd, const std::string& strIssuer,
                                       const std::string& strAssertionId, std::time_t tKeepUntil,
                                       std::string& strError) const {
    // One process at a time reads and rewrites the ids.
    CFd lock(openat(nDirFd, kReplayLock, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (lock.Get() < 0 || flock(lock.Get(), LOCK_EX) != 0) {
        strError = "cannot lock the used assertion ids: " + std::string(std::strerror(errno));
        return false;
    }
    // Read after the lock is held, so that time spent waiting counts when old ids are judged.
    const std::time_t tNow = static_cast<std::time_t>(m_fnNow());
    // Lives for this call only and is refilled from the file; the file is what carries ids between
    // calls and processes.
    COccapSamlReplayCache replay(kMaxReplayIds);
    json kept = json::array();
    std::string strText;
    if (OccapReadCacheFile(nDirFd, kReplayFile, strText)) {
        // A damaged list is started afresh: whoever can write it can write entries too.
        json stored = json::parse(strText, nullptr, false);
        if (stored.is_array()) {
            for (const json& e : stored) {
                // Each item is an array of issuer, assertion id and the time until which it is
                // kept. Items of another form are skipped, and so vanish with the rewrite below.
                if (!e.is_array() || e.size() != 3 || !e[0].is_string() || !e[1].is_string() ||
                    !e[2].is_number_integer())
                    continue;
                const std::time_t tUntil = e[2].get<std::time_t>();
                // Ids whose time is over are dropped here, which keeps the file from growing
                // without end.
                if (tUntil <= tNow) continue;
                if (replay.Remember(e[0].get<std::string>(), e[1].get<std::string>(), tUntil, tNow))
                    kept.push_back(e);
            }
        }
    }
    if (!replay.Remember(strIssuer, strAssertionId, tKeepUntil, tNow)) {
        strError = "the assertion was used before";
        return false;
    }
    // An id whose time has already passed is not written, since the next read would drop it
    // anyway.
    if (tKeepUntil > tNow) kept.push_back(json::array({strIssuer, strAssertionId, tKeepUntil}));
    // A failed write returns false as well, so Login grants nothing unless the id has reached the
    // file.
    return OccapWriteCacheFile(nDirFd, kReplayFile, kept.dump(), strError);
}

// Deletes the files with the oldest modification time until the limit is met: with 12 entries and
// a limit of 10, two go. Equal times are ordered by name. The file's time is used, not the
// "stored" field, so no entry has to be read or parsed.
void COccapSsoCache::PruneOldEntries(int nDirFd) const {
    std::vector<std::pair<int64_t, std::string>> rcEntries;
    for (const std::string& strName : ListEntries(nDirFd)) {
        struct stat st {};
        // A file that another process removed since the listing fails here and is simply not
        // counted. A symbolic link is judged by its own time, not its target's.
        if (fstatat(nDirFd, strName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            rcEntries.emplace_back(static_cast<int64_t>(st.st_mtime), strName);
    }
    if (rcEntries.size() <= static_cast<size_t>(m_nMaxEntries)) return;
    std::sort(rcEntries.begin(), rcEntries.end());
    size_t nExcess = rcEntries.size() - static_cast<size_t>(m_nMaxEntries);
    for (size_t i = 0; i < nExcess; ++i) unlinkat(nDirFd, rcEntries[i].second.c_str(), 0);
}

// Saves the login just made online. Failures come back as false with the reason in pError, which
// may be null; standard exceptions are turned into the same result, so a cache problem need not
// upset a login that has already succeeded.
bool COccapSsoCache::Store(const std::string& strGroupName, const std::string& strSamlResponse,
                           const std::string& strIdpNameId, const COccapSsoTrust& trust,
                           const COccapLoginAnswer& login, std::string* pError) {
    std::string strError;
    auto fail = [&](const std::string& strWhy) {
        if (pError) *pError = strWhy;
        return false;
    };
    try {
        EnsureSodium();
        if (trust.m_strIssuer.empty() || trust.m_strAudience.empty() || trust.m_strCertKey.empty())
            return fail("the group's issuer, key or the service's entity id is not known");
        // The entry trusts what this response was verified with: the service's
        // word is checked here against the same verifier before it is kept.
        COccapSamlSettings settings;
        settings.m_strIssuer = trust.m_strIssuer;
        settings.m_strAudience = trust.m_strAudience;
        settings.m_strCertificatePem = trust.m_strCertKey;
        COccapSamlResult result;
        const std::time_t tNow = static_cast<std::time_t>(m_fnNow());
        std::string strCode = OccapVerifySamlResponse(strSamlResponse, settings, tNow, result);
        if (!strCode.empty()) return fail("the response does not verify locally: " + strCode);
        // The entry is filed under the NameID in the response. If the service had logged in
        // somebody else, that person's login data would later open for this user.
        if (result.m_strNameId != strIdpNameId)
            return fail("the response names another user than the service logged in");

        CFd dir(OpenDirectory(true, strError));
        if (dir.Get() < 0) return fail(strError);
        // The response just used online must not log in again offline.
        RememberAssertion(dir.Get(), result.m_strIssuer, result.m_strAssertionId,
                          result.m_tNotOnOrAfter + settings.m_nClockSkewSeconds, strError);

        std::vector<unsigned char> rcDirKey;
        if (!LoadKeyFile(dir.Get(), true, rcDirKey, strError)) return fail(strError);
        unsigned char rcSalt[16];
        randombytes_buf(rcSalt, sizeof rcSalt);
        unsigned char rcNonce[crypto_aead_xchacha20poly1305_ietf_NPUBBYTES];
        randombytes_buf(rcNonce, sizeof rcNonce);
        // Everything that EntryKey and AssociatedData read must be in place before they are called
        // below. "data" stays empty until the end because neither of them covers it.
        json entry = {{"version", kFormatVersion},
                      {"group", strGroupName},
                      {"stored", m_fnNow()},
                      {"issuer", trust.m_strIssuer},
                      {"audience", trust.m_strAudience},
                      {"cert_key", trust.m_strCertKey},
                      {"salt", ToBase64(rcSalt, sizeof rcSalt)},
                      {"nonce", ToBase64(rcNonce, sizeof rcNonce)},
                      {"data", ""}};
        // A new salt on every store gives a new key, even when the same user's entry is rewritten.
        std::vector<unsigned char> rcKey = EntryKey(rcDirKey, entry, result.m_strNameId);
        sodium_memzero(rcDirKey.data(), rcDirKey.size());
        std::string strPlain = OccapCachedLoginToText(login);
        std::string strAd = AssociatedData(entry, result.m_strNameId);
        // The ciphertext is as long as the plain text plus the authentication tag.
        std::vector<unsigned char> rcCipher(strPlain.size() +
                                            crypto_aead_xchacha20poly1305_ietf_ABYTES);
        unsigned long long nCipher = 0;
        crypto_aead_xchacha20poly1305_ietf_encrypt(
            rcCipher.data(), &nCipher, reinterpret_cast<const unsigned char*>(strPlain.data()),
            strPlain.size(), reinterpret_cast<const unsigned char*>(strAd.data()), strAd.size(),
            nullptr, rcNonce, rcKey.data());
        // The plain login and the key are wiped as soon as the ciphertext exists.
        sodium_memzero(strPlain.data(), strPlain.size());
        sodium_memzero(rcKey.data(), rcKey.size());
        entry["data"] = ToBase64(rcCipher.data(), static_cast<size_t>(nCipher));

        // The name depends on group and NameID alone, so a later login of the same user goes to
        // the same file and does not add another.
        if (!OccapWriteCacheFile(dir.Get(), EntryName(strGroupName, result.m_strNameId),
                                 entry.dump(), strError))
            return fail(strError);
        // Runs after the write, so that the new entry is counted against the limit.
        PruneOldEntries(dir.Get());
        return true;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

// Tells whether an entry of any group looks usable, without decrypting it or checking a response.
// True is thus a hint that Login may work, not a promise. Expired files are passed over and left
// in place; Login removes them for its group.
bool COccapSsoCache::Exists() {
    std::string strError;
    CFd dir(OpenDirectory(false, strError));
    if (dir.Get() < 0) return false;
    const int64_t nNow = m_fnNow();
    for (const std::string& strName : ListEntries(dir.Get())) {
        try {
            std::string strText;
            if (!OccapReadCacheFile(dir.Get(), strName, strText)) continue;
            json entry = json::parse(strText, nullptr, false);
            if (!HasEntryShape(entry)) continue;
            const int64_t nAge = nNow - entry["stored"].get<int64_t>();
            if (nAge < -kFutureSlackSeconds) continue;
            // An expiry of 0 or less means entries do not age out. With 7 days, an age of 604800
            // seconds still counts and 604801 does not.
            if (m_nExpiryDays > 0 && nAge > static_cast<int64_t>(m_nExpiryDays) * 86400) continue;
            return true;
        } catch (const std::exception&) {
            // One unreadable file must not hide a good one later in the list.
            continue;
        }
    }
    return false;
}

// Logs a user in from the cache or throws. The user is not known until the response has been
// verified, and verifying needs an issuer and audience, so the trusts are first gathered from all
// entries of the group; only then is the user's own file chosen by the verified NameID.
COccapLoginAnswer COccapSsoCache::Login(const std::string& strGroupName,
                                        const std::string& strIdpCertificate,
                                        const std::string& strSamlResponse) {
    EnsureSodium();
    std::string strError;
    CFd dir(OpenDirectory(false, strError));
    if (dir.Get() < 0) RaiseNotFound(strError);
    const int64_t nNow = m_fnNow();
    // The same age limits as in Exists; change both together, or Exists will announce entries that
    // Login refuses.
    auto expired = [&](const json& e) {
        const int64_t nAge = nNow - e["stored"].get<int64_t>();
        return nAge < -kFutureSlackSeconds ||
               (m_nExpiryDays > 0 && nAge > static_cast<int64_t>(m_nExpiryDays) * 86400);
    };

    // What this group's responses were checked against at its online logins.
    std::vector<COccapSsoTrust> rcTrusts;
    for (const std::string& strName : ListEntries(dir.Get())) {
        std::string strText;
        try {
            if (!OccapReadCacheFile(dir.Get(), strName, strText)) continue;
        } catch (const OccomException&) {
            continue;  // not private: not used, left for its owner to look at
        }
        json entry = json::parse(strText, nullptr, false);
        if (!HasEntryShape(entry)) continue;
        if (entry["group"].get<std::string>() != strGroupName) continue;
        if (expired(entry)) {
            // Applies to any expired entry of this group, not just the one of the user logging in.
            unlinkat(dir.Get(), strName.c_str(), 0);
            continue;
        }
        COccapSsoTrust trust = TrustOf(entry);
        // Users of one group usually share a trust, so repeats are dropped to avoid verifying the
        // response again for the same values.
        if (std::find(rcTrusts.begin(), rcTrusts.end(), trust) == rcTrusts.end())
            rcTrusts.push_back(trust);
    }
    if (rcTrusts.empty()) RaiseNotFound("none for this group");

    // The response must verify with the caller's certificate and with the key
    // the service confirmed: a certificate of the caller's own making opens nothing.
    std::string strRefusal;
    COccapSamlResult result;
    const COccapSsoTrust* pTrust = nullptr;
    // Declared outside the loop because the clock skew of the accepted settings is needed again
    // when the assertion id is recorded.
    COccapSamlSettings settings;
    for (const COccapSsoTrust& trust : rcTrusts) {
        settings = COccapSamlSettings();
        settings.m_strIssuer = trust.m_strIssuer;
        settings.m_strAudience = trust.m_strAudience;
        settings.m_strCertificatePem = strIdpCertificate;
        std::string strCode = OccapVerifySamlResponse(strSamlResponse, settings,
                                                      static_cast<std::time_t>(nNow), result);
        if (strCode.empty()) {
            COccapSamlSettings pinned = settings;
            pinned.m_strCertificatePem = trust.m_strCertKey;
            COccapSamlResult pinnedResult;
            strCode = OccapVerifySamlResponse(strSamlResponse, pinned,
                                              static_cast<std::time_t>(nNow), pinnedResult);
            // Both checks must name the same user, since the NameID picks the file and goes into
            // the key.
            if (!strCode.empty() || pinnedResult.m_strNameId != result.m_strNameId)
                strCode = kInvalid;
        }
        if (strCode.empty()) {
            // Points into rcTrusts, which must not change from here on.
            pTrust = &trust;
            break;
        }
        // With several trusts the first refusal is the one reported; later ones do not replace it.
        if (strRefusal.empty()) strRefusal = strCode;
    }
    if (!pTrust) Raise(strRefusal, "the single sign-on response is refused (" + strRefusal + ")");

    const std::string strName = EntryName(strGroupName, result.m_strNameId);
    std::string strText;
    if (!OccapReadCacheFile(dir.Get(), strName, strText)) RaiseNotFound("none for this user");
    // Does not return, because RaiseNotFound throws. The code after each call relies on that and
    // uses the entry as valid.
    auto discard = [&](const std::string& strWhy) {
        unlinkat(dir.Get(), strName.c_str(), 0);
        RaiseNotFound(strWhy);
    };
    json entry = json::parse(strText, nullptr, false);
    // Checked again although the loop above saw the directory's entries: the file is read anew and
    // may have changed or gone bad since.
    if (!HasEntryShape(entry) || entry["group"].get<std::string>() != strGroupName)
        discard("the entry is damaged and was removed");
    if (expired(entry)) discard("the entry has expired and was removed");
    // The accepted trust may come from another user's entry in the group, so this user's entry has
    // to carry the same one. The file is kept, as it may still serve a response from its own
    // issuer.
    if (!(TrustOf(entry) == *pTrust))
        RaiseNotFound("the entry of this user trusts another issuer or key");

    std::vector<unsigned char> rcDirKey;
    // No key is created here, since a new one could not open an existing entry. The entry is not
    // deleted when the key file is missing or damaged.
    if (!LoadKeyFile(dir.Get(), false, rcDirKey, strError)) RaiseNotFound(strError);
    std::vector<unsigned char> rcNonce, rcCipher;
    // The cipher reads a fixed number of nonce bytes, so a short nonce would be read past its end.
    // Data shorter than the tag would make the subtraction for strPlain wrap round to a huge size.
    if (!FromBase64(entry["nonce"].get<std::string>(), rcNonce, nullptr) ||
        rcNonce.size() != crypto_aead_xchacha20poly1305_ietf_NPUBBYTES ||
        !FromBase64(entry["data"].get<std::string>(), rcCipher, nullptr) ||
        rcCipher.size() < crypto_aead_xchacha20poly1305_ietf_ABYTES)
        discard("the entry is damaged and was removed");
    std::vector<unsigned char> rcKey = EntryKey(rcDirKey, entry, result.m_strNameId);
    sodium_memzero(rcDirKey.data(), rcDirKey.size());
    std::string strAd = AssociatedData(entry, result.m_strNameId);
    std::string strPlain(rcCipher.size() - crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
    unsigned long long nPlain = 0;
    const int nDecrypt = crypto_aead_xchacha20poly1305_ietf_decrypt(
        reinterpret_cast<unsigned char*>(strPlain.data()), &nPlain, nullptr, rcCipher.data(),
        rcCipher.size(), reinterpret_cast<const unsigned char*>(strAd.data()), strAd.size(),
        rcNonce.data(), rcKey.data());
    sodium_memzero(rcKey.data(), rcKey.size());
    // Fails when the ciphertext, a field covered by the associated data, the salt, the nonce or
    // the directory key differs from what Store used.
    if (nDecrypt != 0) discard("the entry does not authenticate and was removed");
    strPlain.resize(static_cast<size_t>(nPlain));
    COccapLoginAnswer login;
    try {
        login = OccapCachedLoginFromText(strPlain);
    } catch (const std::exception&) {
        sodium_memzero(strPlain.data(), strPlain.size());
        // The plain text is wiped before this call, as discard throws and the wipe after the block
        // would be skipped.
        discard("the entry's content is damaged and was removed");
    }
    sodium_memzero(strPlain.data(), strPlain.size());

    // Last, so that only a login that is granted spends the response.
    if (!RememberAssertion(dir.Get(), result.m_strIssuer, result.m_strAssertionId,
                           result.m_tNotOnOrAfter + settings.m_nClockSkewSeconds, strError))
        Raise(kInvalid, "the single sign-on response is refused: " + strError);
    return login;
}
