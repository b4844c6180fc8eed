#include "VexoCUAErrorCatalogue.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace {

// The catalogue's messages are UTF-8 and recorded in the system code page.
const int g_nCatalogueCount =
    static_cast<int>(sizeof(kVexoErrorCatalogue) / sizeof(kVexoErrorCatalogue[0]));

// In the order of VexoCUAOwnError. The same code carries the same message as
// its catalogue rows, where it has any.
const CVexoCUACatalogueEntry g_aOwnErrors[] = {
    {nullptr, "EVX110", "ログインされていません。"},
    {nullptr, "EVX117", "無効な操作です。"},
    {nullptr, "EVX109", "利用権限のないサービスです。"},
    {nullptr, "EVX123", "プロキシサーバへの接続に失敗しました。"},
    {nullptr, "EVX124", "インターネットへの接続に失敗しました。"},
};
// The enumerators count from 0, so the last one is 4 and the table needs 4 + 1 = 5 rows. Only the
// number of rows is checked: two swapped rows would still compile and give each other's code and
// message. An enumerator added at the end must also replace the name used here.
static_assert(sizeof(g_aOwnErrors) / sizeof(g_aOwnErrors[0]) ==
              VexoCUAOwnErrorInternetConnection + 1);

}  // namespace

// eError is the index itself and is not range-checked, so it must be one of the enumerators:
// VexoCUAOwnErrorUnauthorizedService is 2 and gives "EVX109". The result points to a string
// literal, valid for the whole run and not to be freed.
const char* VexoCUAOwnErrorCode(VexoCUAOwnError eError) {
    return g_aOwnErrors[eError].m_lpLibraryCode;
}

// Returned as stored, in UTF-8. A caller that puts it into a system code page text must convert it
// first, as ConvertCOMException does.
const char* VexoCUAOwnErrorMessage(VexoCUAOwnError eError) {
    return g_aOwnErrors[eError].m_lpMessage;
}

const CVexoCUACatalogueEntry* VexoCUAGetCatalogue(int& nCount) {
    nCount = g_nCatalogueCount;
    return kVexoErrorCatalogue;
}

BOOL ConvertCOMException(const char* lpCOMErrCode, const char* lpCOMErrMsg, BOOL existProxy,
                         CString& sConvErrCode, CString& sConvErrMsg) {
    const CString strCode(lpCOMErrCode);
    for (const CVexoCUACatalogueEntry& entry : kVexoErrorCatalogue) {
        if (strCode == entry.m_lpServiceCode) {
            sConvErrCode = entry.m_lpLibraryCode;
            sConvErrMsg = AfxUtf8ToAnsi(entry.m_lpMessage);
            return TRUE;
        }
    }
    // No service configured: the network rule's code, which callers and the
    // cache offer go by, with the cause instead of the network's text.
    if (strCode == "EOCCAP_SERVICE_NOT_CONFIGURED") {
        sConvErrCode = VexoCUAOwnErrorCode(existProxy ? VexoCUAOwnErrorProxyConnection
                                                      : VexoCUAOwnErrorInternetConnection);
        sConvErrMsg =
            AfxUtf8ToAnsi("認証サービスが設定されていません。") + " (" + lpCOMErrMsg + ")";
        return TRUE;
    }
    // Transport failures: which of the two messages depends on whether the
    // caller went through a proxy.
    if (strCode == "EOCCOM_NETWORK_PROTOCOL_ERROR" ||
        strCode == "EOCCOM_NETWORK_UNPROTOCOL_ERROR") {
        const VexoCUAOwnError eError =
            existProxy ? VexoCUAOwnErrorProxyConnection : VexoCUAOwnErrorInternetConnection;
        sConvErrCode = VexoCUAOwnErrorCode(eError);
        sConvErrMsg = AfxUtf8ToAnsi(VexoCUAOwnErrorMessage(eError));
        return TRUE;
    }
    sConvErrCode.Empty();
    sConvErrMsg = strCode + " : " + lpCOMErrMsg;
    return FALSE;
}

// Both outputs are emptied before the conversions, so an exception thrown by one of those cannot
// leave the previous failure's texts behind.
BOOL SetCommError(const OccomException& e, BOOL existProxy, CString& sErrCode, CString& sErrMsg) {
    sErrCode.Empty();
    sErrMsg.Empty();
    // The exception carries UTF-16, while the catalogue search compares narrow texts, so both
    // parts are converted first.
    const CString strCode = AfxUnicodeToAnsi(e.ErrorCode.Value());
    const CString strMessage = AfxUnicodeToAnsi(e.ErrorMessage.Value());
    return ConvertCOMException(strCode, strMessage, existProxy, sErrCode, sErrMsg);
}

// Works on the demangled text by tracking bracket depth, so "std::vector<std::string>" gives
// "vector<std::string>" and not "string>". A null name gives the empty text.
CString VexoCUAShortTypeName(const char* lpMangledName) {
    if (lpMangledName == nullptr) return CString();
    int nStatus = 0;
    // Called without a buffer, __cxa_demangle allocates the result with malloc, so the deleter
    // must be std::free and not delete. It returns null when the name cannot be demangled.
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(lpMangledName, nullptr, nullptr, &nStatus), std::free);
    // A name that cannot be demangled is used as it is, so the record still identifies the type.
    std::string strName = (nStatus == 0 && demangled) ? demangled.get() : lpMangledName;
    // Drop the namespaces: everything up to the last "::" outside template brackets.
    size_t nCut = 0;
    int nDepth = 0;
    for (size_t i = 0; i < strName.size(); ++i) {
        char ch = strName[i];
        // Parentheses count as well as template brackets: in "(anonymous namespace)::Foo" the
        // depth is back at 0 before the "::", and the result is "Foo".
        if (ch == '<' || ch == '(') {
            ++nDepth;
        } else if (ch == '>' || ch == ')') {
            --nDepth;
        } else if (nDepth == 0 && ch == ':' && i + 1 < strName.size() && strName[i + 1] == ':') {
            // Each later separator overwrites the cut, so the last one wins: "a::b::C" sets it to
            // 3, then to 6, and leaves "C".
            nCut = i + 2;
            ++i;
        }
    }
    // The cut is at most the length of the name, because a separator needs i + 1 inside it; substr
    // therefore cannot throw for its position. Without a separator the cut is 0 and the whole name
    // remains.
    return CString(strName.substr(nCut));
}

CString VexoCUAShortTypeName(const std::type_info& type) {
    return VexoCUAShortTypeName(type.name());
}

// typeid on a reference to a polymorphic class gives the type of the object thrown, so a
// std::runtime_error caught as std::exception is still recorded as "runtime_error".
BOOL SetCommError(const std::exception& e, CString& sErrMsg) {
    // what() texts are UTF-8 by the family's convention; record them in the system code page.
    sErrMsg = VexoCUAShortTypeName(typeid(e)) + " : " + AfxUtf8ToAnsi(e.what());
    // Not a sign of a recognised code, as it is in the overload for service failures: there is no
    // lookup here that could fail.
    return TRUE;
}

// Only the type of such an exception can be asked for here, not its value, so the part after the
// separator stays empty: a thrown int gives "int : ". Outside a handler there is no current
// exception, and the text is "unknown : ".
BOOL SetCommErrorForCurrentException(CString& sErrMsg) {
    const std::type_info* pType = abi::__cxa_current_exception_type();
    sErrMsg = (pType ? VexoCUAShortTypeName(*pType) : CString("unknown")) + " : ";
    return TRUE;
}
