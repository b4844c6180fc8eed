/*
 * Stores the authentication tag string in a named shared memory block, reads it back, and extracts
 * proxy values from such a string. Writing and reading the block go through the base class
 * CVexoCUAFileMapping, while the proxy getters work only on the text passed to them and do not
 * touch the block. A reader therefore calls GetAuthenticationInfo once and passes the result to
 * the getters, which share GetProxyValue.
 */
#include "VexoCUAAuthenticationMap.h"

#include <cstring>
#include <exception>

#include "CommTDC.h"
#include "VexoCUAOperationFrame.h"

#define VEXOCUA_AUTHENTICATIONMAP_FILE "VexoCUAuthentication\\VexoCUAAuthenticationMap"

// Static, and handed to the base class by address, so the instances in a process work on the same
// handle variable.
CVexoCUAMappingHandle CVexoCUAAuthenticationMap1::s_hMapping;

CVexoCUAAuthenticationMap1::CVexoCUAAuthenticationMap1()
    : CVexoCUAFileMapping(&s_hMapping, VEXOCUA_AUTHENTICATIONMAP_NAME,
                          VEXOCUA_AUTHENTICATIONMAP_MUTEX) {}

CVexoCUAAuthenticationMap1::~CVexoCUAAuthenticationMap1() = default;

BOOL CVexoCUAAuthenticationMap1::SetAuthenticationInfo(const char* lpAuthenticationInfo) {
    // Null is stored as an empty text, which still takes one byte for its terminator.
    if (lpAuthenticationInfo == nullptr) lpAuthenticationInfo = "";
    // The size is 64 bits wide because Create takes it as a high and a low DWORD, and shifting a
    // 32-bit size by 32 would be undefined. "abc" gives 4, passed as high 0 and low 4.
    const unsigned long long nSize = std::strlen(lpAuthenticationInfo) + 1ULL;
    // The block must exist at the right size before the text is written into it.
    if (!Create(static_cast<DWORD>(nSize >> 32), static_cast<DWORD>(nSize))) return FALSE;
    return OpenWrite(lpAuthenticationInfo);
}

BOOL CVexoCUAAuthenticationMap1::GetAuthenticationInfo(CString& strAuthenticationInfo) {
    return OpenRead(strAuthenticationInfo);
}

BOOL CVexoCUAAuthenticationMap1::GetProxyAddress(const char* lpAuthenticationInfo,
                                                 CString& strValue) {
    return GetProxyValue(lpAuthenticationInfo, "Address", strValue);
}

BOOL CVexoCUAAuthenticationMap1::GetProxyDomain(const char* lpAuthenticationInfo,
                                                CString& strValue) {
    return GetProxyValue(lpAuthenticationInfo, "Domain", strValue);
}

BOOL CVexoCUAAuthenticationMap1::GetProxyUserName(const char* lpAuthenticationInfo,
                                                  CString& strValue) {
    return GetProxyValue(lpAuthenticationInfo, "UserName", strValue);
}

BOOL CVexoCUAAuthenticationMap1::GetProxyPassword(const char* lpAuthenticationInfo,
                                                  CString& strValue) {
    return GetProxyValue(lpAuthenticationInfo, "Password", strValue);
}

BOOL CVexoCUAAuthenticationMap1::GetProxyValue(const char* lpAuthenticationInfo,
                                               const char* lpTagName, CString& strValue) {
    try {
        // Emptied first, so a failed lookup does not leave the caller with an old value.
        strValue.Empty();
        // The document is built anew on each call, so reading four values parses the text four
        // times.
        CLPComm<CCommTDCDocument1> pDocument;
        if (!CommTDCCreateInstance(CIDTAGDOCUMENT_DOCUMENT, pDocument) || pDocument.IsNull()) {
            VexoCUARecordError(*this, VEXOCUA_AUTHENTICATIONMAP_FILE, __LINE__,
                               "タグドキュメントインスタンスを生成できません。", nullptr);
            return FALSE;
        }
        if (!pDocument->Initialize(0, 1) || !pDocument->LoadTagString(lpAuthenticationInfo)) {
            VexoCUARecordError(*this, VEXOCUA_AUTHENTICATIONMAP_FILE, __LINE__,
                               "タグ文字列が読めません。", nullptr);
            return FALSE;
        }
        CLPComm<CCommTDCTag1> pRoot;
        if (!pDocument->GetRootTag(pRoot) || pRoot.IsNull()) return FALSE;
        // Each element is held until the end, so its child stays valid.
        const char* const aPath[] = {"UserAuthenticationInfo", "ProxyInfo", lpTagName};
        CLPComm<CCommTDCTag1> aTags[3];
        CCommTDCTag1* pParent = pRoot.Get();
        for (int i = 0; i < 3; ++i) {
            // A missing element on the path returns FALSE without recording an error here; the
            // caller decides whether that matters. An element that exists but has an empty value
            // still counts as found.
            if (!pParent->IsTagExist(aPath[i], 0)) return FALSE;
            if (!pParent->GetTag(aPath[i], aTags[i]) || aTags[i].IsNull()) return FALSE;
            // Steps down one level: for "Address" the parent goes from the root to
            // UserAuthenticationInfo, then ProxyInfo, then Address, whose value is read after the
            // loop.
            pParent = aTags[i].Get();
        }
        // Copied into the caller's string while the tags and the document are still held; they are
        // released on return.
        strValue = pParent->GetValue();
        return TRUE;
    } catch (const std::exception& e) {
        VexoCUARecordAnsiError(*this, VEXOCUA_AUTHENTICATIONMAP_FILE, __LINE__, e.what(), nullptr);
    } catch (...) {
        VexoCUARecordError(*this, VEXOCUA_AUTHENTICATIONMAP_FILE, __LINE__,
                           "タグドキュメントインスタンスを生成できません。", nullptr);
    }
    return FALSE;
}
