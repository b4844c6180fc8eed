// The text forms of the shared login-user and authentication records. Any
// text is read without harm; a record made from any values reads back the
// same values (what another process of the session then sees).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "VexoCUAAuthenticationMap.h"
#include "VexoCUALoginUserMap.h"

namespace {

// Makes a document and fills it from the text. False means that the text was refused, which is an
// ordinary outcome for the caller; failing to create the document aborts, as no input text has
// been looked at by then.
bool LoadDocument(const char* lpText, CLPComm<CCommTDCDocument1>& pDocument) {
    if (!CommTDCCreateInstance(CIDTAGDOCUMENT_DOCUMENT, pDocument) || pDocument.IsNull())
        std::abort();
    // Initialize comes first, and the text is loaded only if it succeeded.
    return pDocument->Initialize(0, 1) && pDocument->LoadTagString(lpText);
}

// Every reader over a stored text, as the session API calls them.
void ReadEverything(CVexoCUALoginUserMap1& map, CLPComm<CCommTDCDocument1>& pDocument) {
    // The getters share these variables and most results are ignored, since a stored text may lack
    // any field. Only the two enumerated values are checked, and only when their getter reports
    // success.
    BOOL bCache = FALSE;
    CString strValue;
    CUA_USERAUTORITY_TYPE eAuthority = CUA_USERAUTORITY_GENERAL;
    CUA_DATAACCESS_AUTHORITY eAccess = CUA_DATAACCESS_LIMITED;
    CStringArray rcList;
    int nDays = 0;
    map.IsCacheLogin(pDocument, bCache);
    map.GetGroupKeyName(pDocument, strValue);
    map.GetGroupName(pDocument, strValue);
    map.GetGroupDisplayName(pDocument, strValue);
    map.GetUserName(pDocument, strValue);
    map.GetUserDisplayName(pDocument, strValue);
    if (map.GetUserAuthorityType(pDocument, eAuthority))
        FUZZ_CHECK(
            eAuthority >= CUA_USERAUTORITY_ADMINISTRATOR && eAuthority <= CUA_USERAUTORITY_GENERAL,
            "an authority read is one of the three tiers");
    map.GetUserKeyName(pDocument, strValue);
    map.GetWorkgroupKeyNameList(pDocument, rcList);
    map.GetLoginKey(pDocument, strValue);
    map.GetPasswordValidDays(pDocument, nDays);
    map.GetEncryptionKey(pDocument, strValue);
    if (map.GetDataAccessAuthority(pDocument, eAccess))
        FUZZ_CHECK(eAccess == CUA_DATAACCESS_ALL || eAccess == CUA_DATAACCESS_LIMITED,
                   "a data access read is one of the two values");
    map.GetOrmeliEncryptionKey(pDocument, strValue);
}

// The text is handed on as a C string, so the readers see it up to its first NUL byte.
void ReadStoredText(const std::string& strText) {
    CVexoCUALoginUserMap1 loginUser;
    CLPComm<CCommTDCDocument1> pDocument;
    // A refused document skips only the login-user getters. The record number and proxy readers
    // take the text itself and run in either case.
    if (LoadDocument(strText.c_str(), pDocument)) ReadEverything(loginUser, pDocument);
    (void)VexoCUAParseRecordNumber(strText.c_str());

    CVexoCUAAuthenticationMap1 authentication;
    CString strValue;
    authentication.GetProxyAddress(strText.c_str(), strValue);
    authentication.GetProxyDomain(strText.c_str(), strValue);
    authentication.GetProxyUserName(strText.c_str(), strValue);
    authentication.GetProxyPassword(strText.c_str(), strValue);
}

// Fields separated by NUL bytes: the record's texts, then workgroup keys.
void RoundTrip(const std::string& strFields) {
    // Starts with one empty field, and each NUL opens another: "a", NUL, NUL, "b" gives "a", ""
    // and "b". No field can hold a NUL itself, so passing c_str() below loses nothing.
    std::vector<std::string> rcFields(1);
    for (char c : strFields) {
        if (c == '\0')
            rcFields.emplace_back();
        else
            rcFields.back() += c;
    }
    // Fields 0 to 6 are the names and the login key, 7 the encryption key, 8 and 9 choose the
    // authority and the data access. Missing ones are filled with empty texts, so a short input
    // still tries to make a record.
    const int kTexts = 10;
    while (rcFields.size() < static_cast<size_t>(kTexts)) rcFields.emplace_back();
    CStringArray vcWorkgroups;
    // Takes fields 10 to 25 at most: 30 fields give 16 workgroup keys and the last 4 are ignored.
    for (size_t i = kTexts; i < rcFields.size() && i < kTexts + 16; ++i)
        vcWorkgroups.Add(rcFields[i].c_str());
    // Gives 0 to 2, and 2 for an empty field: "0" is 48, and 48 % 3 is 0. The cast keeps the
    // remainder from being negative where char is signed. The result is compared with the enum
    // value below, so it must stay within the enum's numbering.
    const int nAuthority = rcFields[8].empty() ? 2 : static_cast<unsigned char>(rcFields[8][0]) % 3;
    // Gives 1 or 2, and 2 for an empty field: "A" is 65, and 1 + 65 % 2 is 2.
    const int nAccess =
        rcFields[9].empty() ? 2 : 1 + static_cast<unsigned char>(rcFields[9][0]) % 2;
    const std::string strAuthority = std::to_string(nAuthority);
    const std::string strAccess = std::to_string(nAccess);

    CVexoCUALoginUserMap1 map;
    CString strTagString;
    // Refusing the values is allowed and ends the input; the promises below hold only for a record
    // that was made. Field 7 fills two arguments, and the fixed "90" is what the password days are
    // checked against.
    if (!map.MakeTagString("0", rcFields[0].c_str(), rcFields[1].c_str(), rcFields[2].c_str(),
                           rcFields[3].c_str(), rcFields[4].c_str(), rcFields[5].c_str(),
                           rcFields[6].c_str(), strAuthority.c_str(), vcWorkgroups, "90",
                           rcFields[7].c_str(), strAccess.c_str(), rcFields[7].c_str(),
                           strTagString))
        return;
    CLPComm<CCommTDCDocument1> pDocument;
    // Unlike in ReadStoredText, a refusal here is a broken property, because the text came from
    // MakeTagString.
    FUZZ_CHECK(LoadDocument(strTagString, pDocument), "a record that was made loads");
    CString strValue;
    // Here and below the getter must succeed and return the very bytes that went in, so characters
    // with a meaning in the tag syntax have to survive as well.
    FUZZ_CHECK(map.GetGroupKeyName(pDocument, strValue) && strValue.str() == rcFields[0],
               "group key name round-trips");
    FUZZ_CHECK(map.GetGroupName(pDocument, strValue) && strValue.str() == rcFields[1],
               "group name round-trips");
    FUZZ_CHECK(map.GetGroupDisplayName(pDocument, strValue) && strValue.str() == rcFields[2],
               "group display name round-trips");
    FUZZ_CHECK(map.GetUserKeyName(pDocument, strValue) && strValue.str() == rcFields[3],
               "user key name round-trips");
    FUZZ_CHECK(map.GetUserName(pDocument, strValue) && strValue.str() == rcFields[4],
               "user name round-trips");
    FUZZ_CHECK(map.GetUserDisplayName(pDocument, strValue) && strValue.str() == rcFields[5],
               "user display name round-trips");
    FUZZ_CHECK(map.GetLoginKey(pDocument, strValue) && strValue.str() == rcFields[6],
               "login key round-trips");
    FUZZ_CHECK(map.GetEncryptionKey(pDocument, strValue) && strValue.str() == rcFields[7],
               "encryption key round-trips");
    CUA_USERAUTORITY_TYPE eAuthority = CUA_USERAUTORITY_GENERAL;
    FUZZ_CHECK(map.GetUserAuthorityType(pDocument, eAuthority) && eAuthority == nAuthority,
               "authority round-trips");
    CUA_DATAACCESS_AUTHORITY eAccess = CUA_DATAACCESS_LIMITED;
    FUZZ_CHECK(map.GetDataAccessAuthority(pDocument, eAccess) && eAccess == nAccess,
               "data access round-trips");
    int nDays = 0;
    FUZZ_CHECK(map.GetPasswordValidDays(pDocument, nDays) && nDays == 90, "days round-trip");
    CStringArray rcList;
    // The sizes are compared first, which lets the loop below index both lists with one counter.
    // Order, duplicates and empty keys must be kept too.
    FUZZ_CHECK(map.GetWorkgroupKeyNameList(pDocument, rcList) &&
                   rcList.GetSize() == vcWorkgroups.GetSize(),
               "workgroup list round-trips");
    for (INT_PTR i = 0; i < rcList.GetSize(); ++i)
        FUZZ_CHECK(rcList[i] == vcWorkgroups[i], "workgroup key round-trips");
}

}  // namespace

// The first byte chooses: even reads the rest as a stored text, odd makes a
// record from the rest's fields and reads it back.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    // An empty input has no byte to choose by, and nSize - 1 would wrap around.
    if (nSize == 0) return 0;
    const std::string strRest(reinterpret_cast<const char*>(pData) + 1, nSize - 1);
    // For example, a leading "0" (48) reads a stored text and a leading "1" (49) makes a record.
    if (pData[0] % 2 == 0)
        ReadStoredText(strRest);
    else
        RoundTrip(strRest);
    return 0;
}
