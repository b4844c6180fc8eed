// CVexoCUALoginUserMap1 (class id 6): the shared record of the logged-in user,
// the tag string of a tagged document kept in a named block of the session.
#pragma once

#include "CommTDC.h"
#include "VexoCUAFileMapping.h"

// Adjacent string literals are joined by the compiler, so the suffix macro has to be a literal
// too; a variable there would not compile.
#define VEXOCUA_LOGINUSERMAP_NAME "LoginUserInfoFileMapping" VEXOCUA_OBJECT_NAME_SUFFIX
// Differs from the block's name because Windows keeps mutexes and file mappings in one namespace:
// a mutex could not be created under a name that a mapping already holds.
#define VEXOCUA_LOGINUSERMAP_MUTEX "LoginUserInfoMutex" VEXOCUA_OBJECT_NAME_SUFFIX

// Room left in the block for a later rename by UpdateUserName.
#define VEXOCUA_LOGINUSERMAP_SPARE 200

// Reading takes two steps: LoadDocument fills a document from the shared block, and the getters
// then pick their values out of that document. Several values can so come from one load and belong
// to the same state of the record. CVexoCUAUserInfoChange1 uses it this way for the user name.
class CVexoCUALoginUserMap1 : public CVexoCUAFileMapping {
public:
    CVexoCUALoginUserMap1();
    ~CVexoCUALoginUserMap1() override;

    // Flag, authorities and day count arrive as typed values, while MakeTagString takes them as
    // text, so they have to be converted before the tag string is built.
    virtual BOOL StoreLoginUserInfo(BOOL bCacheLogin, const char* lpGroupKeyName,
                                    const char* lpGroupName, const char* lpGroupDisplayName,
                                    const char* lpUserKeyName, const char* lpUserName,
                                    const char* lpUserDisplayName, const char* lpLoginKey,
                                    CUA_USERAUTORITY_TYPE eUserAuthorityType,
                                    CStringArray& vcWorkgroupKeyNameList, int nPasswordValidDays,
                                    const char* lpEncryptionKey,
                                    CUA_DATAACCESS_AUTHORITY eDataAccessAuthority,
                                    const char* lpOrmeliEncryptionKey);
    // CVexoCUAUserInfoChange1 takes FALSE to mean that no login record can be read, and passes the
    // document to a getter only after TRUE.
    virtual BOOL LoadDocument(CLPComm<CCommTDCDocument1>& pDocument);
    // A file mapping keeps the size it was created with, so a longer name must fit into what was
    // reserved when the record was stored.
    virtual BOOL UpdateUserName(const char* lpUserName, const char* lpUserDisplayName);
    // The return value tells whether the flag could be read; the flag itself is in bCacheLogin.
    // Testing only the result would mistake a stored FALSE for a cached login.
    virtual BOOL IsCacheLogin(CLPComm<CCommTDCDocument1>& pDocument, BOOL& bCacheLogin);
    virtual BOOL GetGroupKeyName(CLPComm<CCommTDCDocument1>& pDocument, CString& strValue);
    virtual BOOL GetGroupName(CLPComm<CCommTDCDocument1>& pDocument, CString& strValue);
    virtual BOOL GetGroupDisplayName(CLPComm<CCommTDCDocument1>& pDocument, CString& strValue);
    virtual BOOL GetUserName(CLPComm<CCommTDCDocument1>& pDocument, CString& strValue);
    virtual BOOL GetUserDisplayName(CLPComm<CCommTDCDocument1>& pDocument, CString& strValue);
    virtual BOOL GetUserAuthorityType(CLPComm<CCommTDCDocument1>& pDocument,
                                      CUA_USERAUTORITY_TYPE& eUserAuthorityType);
    virtual BOOL GetUserKeyName(CLPComm<CCommTDCDocument1>& pDocument, CString& strValue);
    virtual BOOL GetWorkgroupKeyNameList(CLPComm<CCommTDCDocument1>& pDocument,
                                         CStringArray& rcWorkgroupKeyNameList);
    virtual BOOL GetLoginKey(CLPComm<CCommTDCDocument1>& pDocument, CString& strValue);
    virtual BOOL GetPasswordValidDays(CLPComm<CCommTDCDocument1>& pDocument,
                                      int& nPasswordValidDays);
    virtual BOOL GetEncryptionKey(CLPComm<CCommTDCDocument1>& pDocument, CString& strValue);
    virtual BOOL GetDataAccessAuthority(CLPComm<CCommTDCDocument1>& pDocument,
                                        CUA_DATAACCESS_AUTHORITY& eDataAccessAuthority);
    virtual BOOL GetOrmeliEncryptionKey(CLPComm<CCommTDCDocument1>& pDocument, CString& strValue);
    // Takes the single values as text and the workgroup names as an array. The finished string
    // comes back in strTagString, the return value carrying only success.
    virtual BOOL MakeTagString(const char* lpCache, const char* lpGroupKeyName,
                               const char* lpGroupName, const char* lpGroupDisplayName,
                               const char* lpUserKeyName, const char* lpUserName,
                               const char* lpUserDisplayName, const char* lpLoginKey,
                               const char* lpUserAuthorityType,
                               CStringArray& vcWorkgroupKeyNameList,
                               const char* lpPasswordValidDays, const char* lpEncryptionKey,
                               const char* lpDataAccessAuthority, const char* lpOrmeliEncryptionKey,
                               CString& strTagString);
    virtual BOOL GetTagValueList(CLPComm<CCommTDCDocument1>& pDocument, const char* lpTagName,
                                 CStringArray& rcValueList);
    virtual BOOL GetTagValue(CLPComm<CCommTDCDocument1>& pDocument, const char* lpTagName,
                             CString& strValue);
    // Takes no tag name, unlike GetTagValue, so the caller cannot choose which tag the attribute
    // is read from.
    virtual BOOL GetTagAttr(CLPComm<CCommTDCDocument1>& pDocument, const char* lpAttrName,
                            CString& strValue);

    // The class-wide handle variable of this record class.
    static CVexoCUAMappingHandle s_hMapping;
};

// A number as the record stores it: leading white space, an optional sign and
// the digits that follow; text without digits reads as 0 (saturated to int).
int VexoCUAParseRecordNumber(const char* lpText);
