// Known devices: the proof the service gives after a proven password lets
// later logins of that user from this OS account be counted apart from the
// failures of other clients at the same address (docs/protocol.md, Login).
//
// One file per group and user beside the login cache (same directory, private
// to the OS user, 0600 files read and written as the cache's). The proof is
// worth nothing without the password; it is kept in the clear, as a browser
// keeps a cookie. No cache directory: no proof is kept or sent.
#pragma once

#include <string>

#include "OccapHttpsSettings.h"

class COccapDeviceProofs {
public:
    explicit COccapDeviceProofs(const COccapHttpsSettings& settings);

    // The proof kept for this group and user; empty when there is none, or
    // the file is not one this user alone may read.
    std::string Read(const std::string& strGroupName, const std::string& strUserName) const;
    // Keeps a proof the service gave (replacing the old one); an empty or
    // malformed proof is not kept. A login never fails for it.
    void Keep(const std::string& strGroupName, const std::string& strUserName,
              const std::string& strProof) const;

    // The file's path (whether it exists or not).
    std::string Path(const std::string& strGroupName, const std::string& strUserName) const;

private:
    std::string m_strDir;
    int m_nMaxEntries;
};

// What a proof may look like: URL-safe Base64, at most 128 characters.
bool OccapIsDeviceProofText(const std::string& strProof);
