#include "VexoCUAErrorCatalogue.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace {

// Service codes are unique; several share one library code and message.
// Messages are written here in UTF-8 and recorded in the system code page.
const CVexoCUACatalogueEntry g_aCatalogue[] = {
    {"EOCCOM_NETWORK_PROXY_AUTHENTICATION_REQUIRED", "EVX123",
     "プロキシサーバへの接続に失敗しました。"},
    {"EOCCOM_NETWORK_STATUS_TRUST_FAILURE", "EVX125", "HTTPS通信ができません。"},
    {"EOWCC_USER_ALREADY_EXIST", "EVX100", "ユーザが既に存在します。"},
    {"EOWCC_USER_NOT_FOUND", "EVX101", "ユーザが存在しません。"},
    {"EOWCC_STILL_LOGIN", "EVX102", "ユーザがまだログイン中です。"},
    {"EOWCC_INVALID_USERNAME_DATA", "EVX103", "ユーザ名に不正な文字が使用されました。"},
    {"EOWCC_INVALID_PASSWORD_DATA", "EVX104", "パスワードに不正な文字が使用されました。"},
    {"EOWCC_INVALID_USERDISPLAYNAME_DATA", "EVX105", "ユーザ表示名に不正な文字が使用されました。"},
    {"EOWCC_INVALID_PASSWORD", "EVX106", "パスワードが不正です。"},
    {"EOWCC_SERVICE_CLOSED", "EVX107", "サービス時間外です。"},
    {"EOWCC_ON_MAINTENANCE", "EVX108", "メンテナンス時間中です。"},
    {"EOWCC_INVALID_SERVICEKEYNAME_DATA", "EVX134",
     "サービスキー名に不正な文字が使用されています。"},
    {"EOWCC_SERVICE_NOT_FOUND", "EVX135", "サービスが存在しません。"},
    {"EOWCC_UNAUTHORIZED_SERVICE", "EVX109", "利用権限のないサービスです。"},
    {"EOWCC_WORKGROUP_NOT_FOUND", "EVX111", "ワークグループが存在しません。"},
    {"EOWCC_WORKGROUP_ALREADY_EXIST", "EVX112", "ワークグループが既に存在します。"},
    {"EOWCC_WORKGROUPUSER_ALREADY_EXIST", "EVX113", "ワークグループユーザが既に存在します。"},
    {"EOWCC_INVALID_EMAIL_DATA", "EVX114", "e-mailに不正な文字が使用されました。"},
    {"EOWCC_INVALID_WORKGROUPNAME_DATA", "EVX115",
     "ワークグループ名に不正な文字が使用されました。"},
    {"EOWCC_INVALID_WORKGROUPDISPLAYNAME_DATA", "EVX116",
     "ワークグループ表示名に不正な文字が使用されました。"},
    {"EOWCC_NOCHANGE_USERAUTHORITYTYPE", "EVX117", "無効な操作です。"},
    {"EOWCC_INVALID_OPERATION", "EVX117", "無効な操作です。"},
    {"EOWCC_INVALID_USERDISPLAYNAME_F_DATA", "EVX118",
     "ユーザ表示名ふりがなに不正な文字が使用されました。"},
    {"EOWCC_INVALID_GROUPNAME_DATA", "EVX119", "グループ名に不正な文字が使用された"},
    {"EOWCC_GROUP_NOT_FOUND", "EVX120", "グループが存在しない"},
    {"EOWCC_INACTIVE_GROUP", "EVX121", "グループが無効になっている"},
    {"EOWCC_MERGED_GROUP", "EVX136", "統合されているグループです。"},
    {"EOWCC_NOT_LOGIN", "EVX110", "ログインされていません。"},
    {"EOWCC_SPECIFIED_USER_NOT_LOGIN", "EVX122", "指定ユーザがログインしていない"},
    {"EOWCC_PASSWORD_MAX_HISTORY_COUNT_OVERFLOW", "EVX128",
     "パスワード履歴数の入力値が上限を超えています。"},
    {"EOWCC_PASSWORD_MAX_EXPRITY_MONTH_OVERFLOW", "EVX129",
     "パスワード有効期限の入力値が上限を超えています。"},
    {"EOWCC_PASSWORD_EXPIRY_MONTH_OVER", "EVX130", "パスワード有効期限が切れています。"},
    {"EOWCC_PASSWORD_COMPLEXITY_ERROR", "EVX131", "パスワードの複雑さを満たしていません。"},
    {"EOWCC_PASSWORD_LENGTH_ERROR", "EVX132", "パスワードの長さを満たしていません。"},
    {"EOWCC_PASSWORD_HISTORY_ERROR", "EVX133", "過去に利用したパスワードを指定しています。"},
    {"EOWCC_INTERNAL_SERVER_ERROR", "EVX138", "サーバ処理でエラーが発生"},
    {"EOWCOM_UNEXPECT_ERROR", "EVX138", "サーバ処理でエラーが発生"},
    {"EOCCAP_ULC_NOT_FOUND", "EVX139", "ログインキャッシュ情報が存在しない"},
    {"EOWCC_PASSWORD_SAME_AS_USERNAME", "EVX140", "ユーザ名と同じパスワードを指定しています。"},
    {"EOWCC_MUST_CHANGE_PASSOWRD", "EVX141", "パスワード変更が必要です。"},
    {"EOWCC_LOCKED_ACCOUNT", "EVX142", "アカウントがロックされています。"},
    {"EOWCC_INVALID_DATA", "EVX143", "入力値に不正な文字が使用されました。"},
    {"EOWCC_ACCOUNTLOK_MAX_HISTORY_COUNT_OVERFLOW", "EVX144",
     "アカウントロック用パスワード入力誤り回数の入力値が上限を超えています。"},
    {"EOWCAP_MDB_TAXACC_INVALID_PARAMETER", "EVX150",
     "ユーザ詳細情報(税理士情報)に無効なパラメータが指定されました。"},
    {"EOWCAP_MDB_TAXACC_INVALID_OFFICE_ID", "EVX150",
     "ユーザ詳細情報(税理士情報)に無効なパラメータが指定されました。"},
    {"EOWCAP_MDB_TAXACC_DATA_NOT_FOUND", "EVX150",
     "ユーザ詳細情報(税理士情報)に無効なパラメータが指定されました。"},
    {"EOWCAP_MDB_TAXACC_INSERT_DUPLICATE", "EVX150",
     "ユーザ詳細情報(税理士情報)に無効なパラメータが指定されました。"},
    {"EOWCC_MUST_USE_SSO", "EVX151", "SSO認証を利用する必要があります。"},
    {"EOWCC_INVALID_SAML_RESPONSE_DATA", "EVX152", "SAML応答が不正です。"},
    {"EOWCC_SSO_UNAVAILABLE", "EVX153", "SSO認証を利用しない設定になっています。"},
    {"EOWCC_INVALID_SAML_RESPONSE", "EVX154", "SAML応答の署名検証でエラーが発生しました。"},
    {"EOWCC_INVALID_SAML_RESPONSE_STATUS", "EVX155",
     "SAML応答の署名検証でステータスエラーが発生しました。"},
    {"EOWCC_INVALID_SAML_RESPONSE_EXPIRE", "EVX156",
     "SAML応答の署名検証で有効期限エラーが発生しました。"},
    {"EOWCC_INVALID_IDPNAMEID_DATA", "EVX157", "Idp認証IDが不正です。"},
    {"EOWCC_IDPNAMEID_ALREADY_EXIST", "EVX158", "Idp認証IDが既に存在します。"},
    {"EOWCC_INVALID_ISSUER_DATA", "EVX159", "識別子に不正な文字が使用されました。"},
    {"EOWCC_INVALID_URL_DATA", "EVX160", "URLに不正な文字が使用されました。"},
    {"EOWCC_INVALID_CERTKEY_DATA", "EVX161", "証明書の公開鍵に不正な文字が使用されました。"},
    {"EOWCC_INVALID_SSO_AUTH_INFO", "EVX162", "SSO認証情報が不正です。"},
};

const int g_nCatalogueCount = static_cast<int>(sizeof(g_aCatalogue) / sizeof(g_aCatalogue[0]));

// In the order of VexoCUAOwnError. The same code carries the same message as
// its catalogue rows, where it has any.
const CVexoCUACatalogueEntry g_aOwnErrors[] = {
    {nullptr, "EVX110", "ログインされていません。"},
    {nullptr, "EVX117", "無効な操作です。"},
    {nullptr, "EVX109", "利用権限のないサービスです。"},
    {nullptr, "EVX123", "プロキシサーバへの接続に失敗しました。"},
    {nullptr, "EVX124", "インターネットへの接続に失敗しました。"},
};
static_assert(sizeof(g_aOwnErrors) / sizeof(g_aOwnErrors[0]) ==
              VexoCUAOwnErrorInternetConnection + 1);

}  // namespace

const char* VexoCUAOwnErrorCode(VexoCUAOwnError eError) {
    return g_aOwnErrors[eError].m_lpLibraryCode;
}

const char* VexoCUAOwnErrorMessage(VexoCUAOwnError eError) {
    return g_aOwnErrors[eError].m_lpMessage;
}

const CVexoCUACatalogueEntry* VexoCUAGetCatalogue(int& nCount) {
    nCount = g_nCatalogueCount;
    return g_aCatalogue;
}

BOOL ConvertCOMException(const char* lpCOMErrCode, const char* lpCOMErrMsg, BOOL existProxy,
                         CString& sConvErrCode, CString& sConvErrMsg) {
    const CString strCode(lpCOMErrCode);
    for (const CVexoCUACatalogueEntry& entry : g_aCatalogue) {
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

BOOL SetCommError(const OccomException& e, BOOL existProxy, CString& sErrCode, CString& sErrMsg) {
    sErrCode.Empty();
    sErrMsg.Empty();
    const CString strCode = AfxUnicodeToAnsi(e.ErrorCode.Value());
    const CString strMessage = AfxUnicodeToAnsi(e.ErrorMessage.Value());
    return ConvertCOMException(strCode, strMessage, existProxy, sErrCode, sErrMsg);
}

CString VexoCUAShortTypeName(const char* lpMangledName) {
    if (lpMangledName == nullptr) return CString();
    int nStatus = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(lpMangledName, nullptr, nullptr, &nStatus), std::free);
    std::string strName = (nStatus == 0 && demangled) ? demangled.get() : lpMangledName;
    // Drop the namespaces: everything up to the last "::" outside template brackets.
    size_t nCut = 0;
    int nDepth = 0;
    for (size_t i = 0; i < strName.size(); ++i) {
        char ch = strName[i];
        if (ch == '<' || ch == '(') {
            ++nDepth;
        } else if (ch == '>' || ch == ')') {
            --nDepth;
        } else if (nDepth == 0 && ch == ':' && i + 1 < strName.size() && strName[i + 1] == ':') {
            nCut = i + 2;
            ++i;
        }
    }
    return CString(strName.substr(nCut));
}

CString VexoCUAShortTypeName(const std::type_info& type) {
    return VexoCUAShortTypeName(type.name());
}

BOOL SetCommError(const std::exception& e, CString& sErrMsg) {
    // what() texts are UTF-8 by the family's convention; record them in the system code page.
    sErrMsg = VexoCUAShortTypeName(typeid(e)) + " : " + AfxUtf8ToAnsi(e.what());
    return TRUE;
}

BOOL SetCommErrorForCurrentException(CString& sErrMsg) {
    const std::type_info* pType = abi::__cxa_current_exception_type();
    sErrMsg = (pType ? VexoCUAShortTypeName(*pType) : CString("unknown")) + " : ";
    return TRUE;
}
