/*
 * Stores the login record as a tag document in a named shared block and reads it back.
 * StoreLoginUserInfo builds the text with MakeTagString, creates the block with room to spare and
 * writes it. Readers first call LoadDocument and then pass the document to the individual getters,
 * which find their values by tag name. UpdateUserName joins both directions: it loads the record,
 * replaces the names and writes the whole text back into the existing block. Tag names therefore
 * have to agree between MakeTagString and the getters.
 */
#include "VexoCUALoginUserMap.h"

#include <climits>
#include <exception>

#include "VexoCUAOperationFrame.h"

#define VEXOCUA_LOGINUSERMAP_FILE "VexoCUAuthentication\\VexoCUALoginUserMap"

// Static and passed to the base class by address, so all instances share one handle and it is not
// bound to the life of a single object.
CVexoCUAMappingHandle CVexoCUALoginUserMap1::s_hMapping;

namespace {

// Name of the single element under the root that holds the whole record; MakeTagString adds it and
// FindRecord looks for it.
const char* const kRecordTag = "LoginUserInfo";
const char* const kMessageNoDocument = "タグドキュメントインスタンスを生成できません。";
const char* const kMessageUnreadable = "タグ文字列が読めません。";
const char* const kMessageNoTagString = "タグ文字列の作成が出来ません。";

// Decimal text that VexoCUAParseRecordNumber turns back into the same number for any int. The enum
// values go through it as well, so the record depends on their numeric values staying the same.
CString NumberText(long long nValue) {
    CString str;
    str.Format("%lld", nValue);
    return str;
}

// The record's element under the root; FALSE when the document or it is missing.
BOOL FindRecord(CLPComm<CCommTDCDocument1>& pDocument, CLPComm<CCommTDCTag1>& pRoot,
                CLPComm<CCommTDCTag1>& pRecord) {
    // Every getter comes through here, so a null document ends as a plain FALSE and not as a null
    // access. No error is recorded for a missing element.
    if (pDocument.IsNull()) return FALSE;
    if (!pDocument->GetRootTag(pRoot) || pRoot.IsNull()) return FALSE;
    if (!pRoot->IsTagExist(kRecordTag, 0)) return FALSE;
    return (pRoot->GetTag(kRecordTag, pRecord) && !pRecord.IsNull()) ? TRUE : FALSE;
}

}  // namespace

// Reads a decimal int and stops at the first character that does not fit, without reporting it: "
// -12x" gives -12, while "abc", an empty text and null give 0. Values out of range end at the
// nearest int limit.
int VexoCUAParseRecordNumber(const char* lpText) {
    if (lpText == nullptr) return 0;
    const char* p = lpText;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
    BOOL bNegative = FALSE;
    // Steps over one sign of either kind; a second one is not a digit, so "+-5" gives 0.
    if (*p == '+' || *p == '-') bNegative = *p++ == '-' ? TRUE : FALSE;
    long long nValue = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        nValue = nValue * 10 + (*p - '0');
        // Capped at 2147483648, one above INT_MAX, so that INT_MIN can still be reached. For
        // "99999999999" the value is cut to 2147483648 at the tenth digit and again at the
        // eleventh, so the multiplication by ten stays far inside long long.
        if (nValue > static_cast<long long>(INT_MAX) + 1)
            nValue = static_cast<long long>(INT_MAX) + 1;
    }
    if (bNegative) nValue = -nValue;
    // Only a positive value can still be one too high: 2147483648 becomes 2147483647, while
    // -2147483648 already fits an int.
    if (nValue > INT_MAX) nValue = INT_MAX;
    return static_cast<int>(nValue);
}

// The block and mutex names are also used by CVexoCUALoginUserInfo1 to read the stamp, so both
// classes have to use the same macros.
CVexoCUALoginUserMap1::CVexoCUALoginUserMap1()
    : CVexoCUAFileMapping(&s_hMapping, VEXOCUA_LOGINUSERMAP_NAME, VEXOCUA_LOGINUSERMAP_MUTEX) {}

CVexoCUALoginUserMap1::~CVexoCUALoginUserMap1() = default;

// Replaces the record as a whole. TRUE means that the block was created and the text written; a
// failed Create skips the write.
BOOL CVexoCUALoginUserMap1::StoreLoginUserInfo(
    BOOL bCacheLogin, const char* lpGroupKeyName, const char* lpGroupName,
    const char* lpGroupDisplayName, const char* lpUserKeyName, const char* lpUserName,
    const char* lpUserDisplayName, const char* lpLoginKey, CUA_USERAUTORITY_TYPE eUserAuthorityType,
    CStringArray& vcWorkgroupKeyNameList, int nPasswordValidDays, const char* lpEncryptionKey,
    CUA_DATAACCESS_AUTHORITY eDataAccessAuthority, const char* lpOrmeliEncryptionKey) {
    try {
        CString strTagString;
        // The NumberText results are temporaries that live until this call returns, so
        // MakeTagString may use their pointers but must not keep them.
        if (!MakeTagString(bCacheLogin == 1 ? "1" : "0", lpGroupKeyName, lpGroupName,
                           lpGroupDisplayName, lpUserKeyName, lpUserName, lpUserDisplayName,
                           lpLoginKey, NumberText(eUserAuthorityType), vcWorkgroupKeyNameList,
                           NumberText(nPasswordValidDays), lpEncryptionKey,
                           NumberText(eDataAccessAuthority), lpOrmeliEncryptionKey, strTagString)) {
            // Its error stays; the empty text makes every later load fail.
            strTagString.Empty();
        }
        // The spare room is what lets UpdateUserName write a longer name later, because it does
        // not create the block again. The sum is 64 bits wide and split into the high and low half
        // that Create takes.
        const unsigned long long nSize =
            static_cast<unsigned long long>(strTagString.GetLength()) + VEXOCUA_LOGINUSERMAP_SPARE;
        BOOL bResult = FALSE;
        if (Create(static_cast<DWORD>(nSize >> 32), static_cast<DWORD>(nSize)))
            bResult = OpenWrite(strTagString);
        strTagString.Wipe();  // it carries both keys
        return bResult;
    } catch (const std::exception& e) {
        VexoCUARecordAnsiError(*this, VEXOCUA_LOGINUSERMAP_FILE, __LINE__, e.what(), nullptr);
    } catch (...) {
        VexoCUARecordError(*this, VEXOCUA_LOGINUSERMAP_FILE, __LINE__, kMessageNoDocument, nullptr);
    }
    return FALSE;
}

// Gives back a parsed document that stays usable after the shared block changes, since the getters
// work on it and not on the block. FALSE covers a record that cannot be read as well as one that
// cannot be parsed.
BOOL CVexoCUALoginUserMap1::LoadDocument(CLPComm<CCommTDCDocument1>& pDocument) {
    try {
        CString strTagString;
        // No error is added here, because having no record is the normal state while nobody is
        // logged in.
        if (!OpenRead(strTagString)) return FALSE;
        if (!CommTDCCreateInstance(CIDTAGDOCUMENT_DOCUMENT, pDocument) || pDocument.IsNull()) {
            VexoCUARecordError(*this, VEXOCUA_LOGINUSERMAP_FILE, __LINE__, kMessageNoDocument,
                               nullptr);
            return FALSE;
        }
        BOOL bLoaded = pDocument->Initialize(0, 1) && pDocument->LoadTagString(strTagString);
        // Wiped before the result is looked at, so the text with both keys is cleared on the
        // failure path too.
        strTagString.Wipe();
        if (!bLoaded) {
            VexoCUARecordError(*this, VEXOCUA_LOGINUSERMAP_FILE, __LINE__, kMessageUnreadable,
                               nullptr);
            return FALSE;
        }
        return TRUE;
    } catch (const std::exception& e) {
        VexoCUARecordAnsiError(*this, VEXOCUA_LOGINUSERMAP_FILE, __LINE__, e.what(), nullptr);
    } catch (...) {
        VexoCUARecordError(*this, VEXOCUA_LOGINUSERMAP_FILE, __LINE__, kMessageNoDocument, nullptr);
    }
    return FALSE;
}

// Changes one or both names in the stored record. A null or empty argument means "keep the present
// value", so a name cannot be cleared through this method.
BOOL CVexoCUALoginUserMap1::UpdateUserName(const char* lpUserName, const char* lpUserDisplayName) {
    try {
        const BOOL bNewUserName = (lpUserName != nullptr && *lpUserName != '\0') ? TRUE : FALSE;
        const BOOL bNewDisplayName =
            (lpUserDisplayName != nullptr && *lpUserDisplayName != '\0') ? TRUE : FALSE;
        // Nothing to change counts as success, even when there is no record at all.
        if (!bNewUserName && !bNewDisplayName) return TRUE;

        CLPComm<CCommTDCDocument1> pDocument;
        if (!LoadDocument(pDocument)) return FALSE;

        // The text is always rebuilt in full, so every field has to be carried over; a field added
        // to the record must be read here too, or a rename would lose it. A name about to be
        // replaced is not read, so its absence from the record does no harm.
        BOOL bCacheLogin = FALSE;
        CString strGroupKeyName, strGroupName, strGroupDisplayName, strUserName, strUserDisplayName,
            strUserKeyName, strLoginKey, strEncryptionKey, strOrmeliEncryptionKey;
        CUA_USERAUTORITY_TYPE eUserAuthorityType = CUA_USERAUTORITY_GENERAL;
        CStringArray vcWorkgroupKeyNameList;
        int nPasswordValidDays = 0;
        CUA_DATAACCESS_AUTHORITY eDataAccessAuthority = CUA_DATAACCESS_LIMITED;
        // Every value is read back; the first reader that fails ends the rename.
        if (!IsCacheLogin(pDocument, bCacheLogin) || !GetGroupKeyName(pDocument, strGroupKeyName) ||
            !GetGroupName(pDocument, strGroupName) ||
            !GetGroupDisplayName(pDocument, strGroupDisplayName) ||
            (!bNewUserName && !GetUserName(pDocument, strUserName)) ||
            (!bNewDisplayName && !GetUserDisplayName(pDocument, strUserDisplayName)) ||
            !GetUserAuthorityType(pDocument, eUserAuthorityType) ||
            !GetUserKeyName(pDocument, strUserKeyName) ||
            !GetWorkgroupKeyNameList(pDocument, vcWorkgroupKeyNameList) ||
            !GetLoginKey(pDocument, strLoginKey) ||
            !GetPasswordValidDays(pDocument, nPasswordValidDays) ||
            !GetEncryptionKey(pDocument, strEncryptionKey) ||
            !GetDataAccessAuthority(pDocument, eDataAccessAuthority) ||
            !GetOrmeliEncryptionKey(pDocument, strOrmeliEncryptionKey)) {
            // The keys may already have been read when a later getter fails, so they are wiped on
            // this way out as well.
            strEncryptionKey.Wipe();
            strOrmeliEncryptionKey.Wipe();
            return FALSE;
        }
        if (bNewUserName) strUserName = lpUserName;
        if (bNewDisplayName) strUserDisplayName = lpUserDisplayName;

        CString strTagString;
        if (!MakeTagString(bCacheLogin ? "1" : "0", strGroupKeyName, strGroupName,
                           strGroupDisplayName, strUserKeyName, strUserName, strUserDisplayName,
                           strLoginKey, NumberText(eUserAuthorityType), vcWorkgroupKeyNameList,
                           NumberText(nPasswordValidDays), strEncryptionKey,
                           NumberText(eDataAccessAuthority), strOrmeliEncryptionKey,
                           strTagString)) {
            strTagString.Empty();
        }
        // The keys are now part of strTagString, which is wiped in its turn after the write.
        strEncryptionKey.Wipe();
        strOrmeliEncryptionKey.Wipe();
        // Into the existing block, which keeps its size: a text that no longer
        // fits fails and leaves the stored record whole.
        BOOL bResult = OpenWrite(strTagString);
        strTagString.Wipe();
        return bResult;
    } catch (const std::exception& e) {
        VexoCUARecordAnsiError(*this, VEXOCUA_LOGINUSERMAP_FILE, __LINE__, e.what(), nullptr);
    } catch (...) {
        VexoCUARecordError(*this, VEXOCUA_LOGINUSERMAP_FILE, __LINE__, kMessageNoDocument, nullptr);
    }
    return FALSE;
}

BOOL CVexoCUALoginUserMap1::IsCacheLogin(CLPComm<CCommTDCDocument1>& pDocument, BOOL& bCacheLogin) {
    CString strCache;
    // The cache flag is an attribute of the record element and not a child tag, hence GetTagAttr.
    if (!GetTagAttr(pDocument, "cache", strCache)) return FALSE;
    // Only the exact text "1" counts as TRUE; an empty or any other value reads as FALSE.
    bCacheLogin = strCache == "1" ? TRUE : FALSE;
    return TRUE;
}

BOOL CVexoCUALoginUserMap1::GetGroupKeyName(CLPComm<CCommTDCDocument1>& pDocument,
                                            CString& strValue) {
    // Optional field: the result is ignored on purpose, and since GetTagValue empties strValue
    // first, a record without the tag yields an empty string and TRUE.
    GetTagValue(pDocument, "GroupKeyName", strValue);
    return TRUE;
}

BOOL CVexoCUALoginUserMap1::GetGroupName(CLPComm<CCommTDCDocument1>& pDocument, CString& strValue) {
    return GetTagValue(pDocument, "GroupName", strValue);
}

BOOL CVexoCUALoginUserMap1::GetGroupDisplayName(CLPComm<CCommTDCDocument1>& pDocument,
                                                CString& strValue) {
    return GetTagValue(pDocument, "GroupDisplayName", strValue);
}

BOOL CVexoCUALoginUserMap1::GetUserName(CLPComm<CCommTDCDocument1>& pDocument, CString& strValue) {
    return GetTagValue(pDocument, "UserName", strValue);
}

BOOL CVexoCUALoginUserMap1::GetUserDisplayName(CLPComm<CCommTDCDocument1>& pDocument,
                                               CString& strValue) {
    return GetTagValue(pDocument, "UserDisplayName", strValue);
}

BOOL CVexoCUALoginUserMap1::GetUserAuthorityType(CLPComm<CCommTDCDocument1>& pDocument,
                                                 CUA_USERAUTORITY_TYPE& eUserAuthorityType) {
    CString strValue;
    // A missing tag fails and leaves the caller's value alone, whereas a tag with text that is not
    // a number counts as present and gives 0.
    if (!GetTagValue(pDocument, "UserAuthorityType", strValue)) return FALSE;
    eUserAuthorityType = static_cast<CUA_USERAUTORITY_TYPE>(VexoCUAParseRecordNumber(strValue));
    return TRUE;
}

BOOL CVexoCUALoginUserMap1::GetUserKeyName(CLPComm<CCommTDCDocument1>& pDocument,
                                           CString& strValue) {
    return GetTagValue(pDocument, "UserKeyName", strValue);
}

BOOL CVexoCUALoginUserMap1::GetWorkgroupKeyNameList(CLPComm<CCommTDCDocument1>& pDocument,
                                                    CStringArray& rcWorkgroupKeyNameList) {
    // The names are children of one "Workgroup" element, so an empty list still succeeds as long
    // as that element exists.
    return GetTagValueList(pDocument, "Workgroup", rcWorkgroupKeyNameList);
}

BOOL CVexoCUALoginUserMap1::GetLoginKey(CLPComm<CCommTDCDocument1>& pDocument, CString& strValue) {
    // Treated as optional, like the group key name.
    GetTagValue(pDocument, "LoginKey", strValue);
    return TRUE;
}

BOOL CVexoCUALoginUserMap1::GetPasswordValidDays(CLPComm<CCommTDCDocument1>& pDocument,
                                                 int& nPasswordValidDays) {
    CString strValue;
    // Reports a missing tag as FALSE. UpdateUserName gives up on that, while
    // CVexoCUALoginUserInfo1 ignores it and keeps its zero.
    if (!GetTagValue(pDocument, "PasswordValidDays", strValue)) return FALSE;
    nPasswordValidDays = VexoCUAParseRecordNumber(strValue);
    return TRUE;
}

BOOL CVexoCUALoginUserMap1::GetEncryptionKey(CLPComm<CCommTDCDocument1>& pDocument,
                                             CString& strValue) {
    // Returns the stored text undecoded; an absent key is an empty string. UpdateUserName writes
    // this text back unchanged, and CVexoCUALoginUserInfo1 decodes it.
    GetTagValue(pDocument, "EncryptionKey", strValue);
    return TRUE;
}

BOOL CVexoCUALoginUserMap1::GetDataAccessAuthority(CLPComm<CCommTDCDocument1>& pDocument,
                                                   CUA_DATAACCESS_AUTHORITY& eDataAccessAuthority) {
    // The limited authority is set first, so a record without this tag never grants more than
    // that.
    eDataAccessAuthority = CUA_DATAACCESS_LIMITED;
    CString strValue;
    if (GetTagValue(pDocument, "DataAccessAuthority", strValue))
        eDataAccessAuthority =
            static_cast<CUA_DATAACCESS_AUTHORITY>(VexoCUAParseRecordNumber(strValue));
    return TRUE;
}

BOOL CVexoCUALoginUserMap1::GetOrmeliEncryptionKey(CLPComm<CCommTDCDocument1>& pDocument,
                                                   CString& strValue) {
    // Same rule as for the other key: absent means empty, not failed.
    GetTagValue(pDocument, "OrmeliEncryptionKey", strValue);
    return TRUE;
}

// Builds the record text from values that are already strings, for both storing and renaming. The
// text is valid only when TRUE is returned; on failure an error has been recorded.
BOOL CVexoCUALoginUserMap1::MakeTagString(
    const char* lpCache, const char* lpGroupKeyName, const char* lpGroupName,
    const char* lpGroupDisplayName, const char* lpUserKeyName, const char* lpUserName,
    const char* lpUserDisplayName, const char* lpLoginKey, const char* lpUserAuthorityType,
    CStringArray& vcWorkgroupKeyNameList, const char* lpPasswordValidDays,
    const char* lpEncryptionKey, const char* lpDataAccessAuthority,
    const char* lpOrmeliEncryptionKey, CString& strTagString) {
    try {
        CLPComm<CCommTDCDocument1> pDocument;
        if (!CommTDCCreateInstance(CIDTAGDOCUMENT_DOCUMENT, pDocument) || pDocument.IsNull()) {
            VexoCUARecordError(*this, VEXOCUA_LOGINUSERMAP_FILE, __LINE__, kMessageNoDocument,
                               nullptr);
            return FALSE;
        }
        CLPComm<CCommTDCTag1> pRoot;
        CLPComm<CCommTDCTag1> pRecord;
        CLPComm<CCommTDCTag1> pWorkgroup;
        // The chain stops at the first step that fails, so pRoot and pRecord are not used unless
        // they were really obtained.
        BOOL bBuilt = pDocument->Initialize(0, 1) && pDocument->GetRootTag(pRoot) &&
                      !pRoot.IsNull() && pRoot->AddTag(kRecordTag, pRecord) && !pRecord.IsNull() &&
                      pRecord->SetAttr("cache", lpCache);
        // Plain name and value pairs, split in two because the "Workgroup" element with its
        // children goes between them. The getters search by name and do not depend on this order.
        const struct {
            const char* m_lpName;
            const char* m_lpValue;
        } aHead[] = {{"GroupKeyName", lpGroupKeyName},
                     {"GroupName", lpGroupName},
                     {"GroupDisplayName", lpGroupDisplayName},
                     {"UserKeyName", lpUserKeyName},
                     {"UserName", lpUserName},
                     {"UserDisplayName", lpUserDisplayName},
                     {"LoginKey", lpLoginKey},
                     {"UserAuthorityType", lpUserAuthorityType}},
          aTail[] = {{"PasswordValidDays", lpPasswordValidDays},
                     {"EncryptionKey", lpEncryptionKey},
                     {"DataAccessAuthority", lpDataAccessAuthority},
                     {"OrmeliEncryptionKey", lpOrmeliEncryptionKey}};
        // Once bBuilt is FALSE the remaining AddTag calls are skipped, and the check before
        // GetTagString records one error for the whole build.
        for (const auto& item : aHead)
            bBuilt =
                bBuilt && pRecord->AddTag(item.m_lpName, item.m_lpValue, COMMTDC_TAGMODE_VALUE);
        // Added even for an empty list, because GetTagValueList treats a missing element as a
        // failure.
        bBuilt = bBuilt && pRecord->AddTag("Workgroup", pWorkgroup) && !pWorkgroup.IsNull();
        // bBuilt is part of the loop condition, so pWorkgroup is touched only after it was created
        // and the loop ends at the first name that cannot be added.
        for (INT_PTR i = 0; bBuilt && i < vcWorkgroupKeyNameList.GetSize(); ++i)
            bBuilt = pWorkgroup->AddTag("WorkgroupKeyName", vcWorkgroupKeyNameList[i],
                                        COMMTDC_TAGMODE_VALUE);
        for (const auto& item : aTail)
            bBuilt =
                bBuilt && pRecord->AddTag(item.m_lpName, item.m_lpValue, COMMTDC_TAGMODE_VALUE);
        if (!bBuilt || !pDocument->GetTagString(strTagString)) {
            VexoCUARecordError(*this, VEXOCUA_LOGINUSERMAP_FILE, __LINE__, kMessageNoTagString,
                               nullptr);
            return FALSE;
        }
        return TRUE;
    } catch (const std::exception& e) {
        VexoCUARecordAnsiError(*this, VEXOCUA_LOGINUSERMAP_FILE, __LINE__, e.what(), nullptr);
    } catch (...) {
        VexoCUARecordError(*this, VEXOCUA_LOGINUSERMAP_FILE, __LINE__, kMessageNoTagString,
                           nullptr);
    }
    return FALSE;
}

BOOL CVexoCUALoginUserMap1::GetTagValueList(CLPComm<CCommTDCDocument1>& pDocument,
                                            const char* lpTagName, CStringArray& rcValueList) {
    try {
        // Emptied first, so after FALSE the caller does not find names from an earlier call.
        rcValueList.RemoveAll();
        CLPComm<CCommTDCTag1> pRoot, pRecord, pTag;
        if (!FindRecord(pDocument, pRoot, pRecord)) return FALSE;
        if (!pRecord->IsTagExist(lpTagName, 0) || !pRecord->GetTag(lpTagName, pTag) ||
            pTag.IsNull())
            return FALSE;
        const int nCount = pTag->GetTagCount(nullptr);
        for (int i = 0; i < nCount; ++i) {
            CString strName, strValue;
            // The child's name is not checked, only its value is taken. A child that cannot be
            // read is left out, so the list may be shorter than nCount.
            if (pTag->GetTagNameAndValue(i, strName, strValue)) rcValueList.Add(strValue);
        }
        return TRUE;
    } catch (const std::exception& e) {
        VexoCUARecordAnsiError(*this, VEXOCUA_LOGINUSERMAP_FILE, __LINE__, e.what(), nullptr);
    }
    return FALSE;
}

BOOL CVexoCUALoginUserMap1::GetTagValue(CLPComm<CCommTDCDocument1>& pDocument,
                                        const char* lpTagName, CString& strValue) {
    try {
        // The getters for optional fields depend on this: whatever the string held before, it is
        // empty when the tag is missing.
        strValue.Empty();
        CLPComm<CCommTDCTag1> pRoot, pRecord, pTag;
        if (!FindRecord(pDocument, pRoot, pRecord)) return FALSE;
        // A missing tag returns FALSE without recording an error, which leaves it to the caller to
        // decide whether the field is required.
        if (!pRecord->IsTagExist(lpTagName, 0) || !pRecord->GetTag(lpTagName, pTag) ||
            pTag.IsNull())
            return FALSE;
        strValue = pTag->GetValue();
        return TRUE;
    } catch (const std::exception& e) {
        VexoCUARecordAnsiError(*this, VEXOCUA_LOGINUSERMAP_FILE, __LINE__, e.what(), nullptr);
    }
    return FALSE;
}

BOOL CVexoCUALoginUserMap1::GetTagAttr(CLPComm<CCommTDCDocument1>& pDocument,
                                       const char* lpAttrName, CString& strValue) {
    try {
        strValue.Empty();
        CLPComm<CCommTDCTag1> pRoot, pRecord;
        if (!FindRecord(pDocument, pRoot, pRecord)) return FALSE;
        // Unlike GetTagValue, this has no check that the name exists: FALSE comes from a missing
        // record or an exception, not from a test of the attribute.
        strValue = pRecord->GetAttr(lpAttrName);
        return TRUE;
    } catch (const std::exception& e) {
        VexoCUARecordAnsiError(*this, VEXOCUA_LOGINUSERMAP_FILE, __LINE__, e.what(), nullptr);
    }
    return FALSE;
}
