// The service error catalogue: every row, the network rule, and the two forms
// for codes the catalogue does not know and for ordinary exceptions.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "VexoCUAErrorCatalogue.h"
#include "VexoCUATestSupport.h"

namespace {

// One expected row, compared with the entry VexoCUAGetCatalogue returns at the same position.
// m_nRow counts from one, so it must match the library's order, and a row added in the middle
// means renumbering those after it. m_lpMessage is UTF-8 text: the tests pass it through
// AfxUtf8ToAnsi before comparing it with a converted message.
struct CatalogueRow {
    int m_nRow;
    const char* m_lpServiceCode;
    const char* m_lpLibraryCode;
    const char* m_lpMessage;
};

// The catalogue as the service's documentation gives it, row by row.
const CatalogueRow kRows[] = {
    {1, "EOCCOM_NETWORK_PROXY_AUTHENTICATION_REQUIRED", "EVX123",
     "プロキシサーバへの接続に失敗しました。"},
    {2, "EOCCOM_NETWORK_STATUS_TRUST_FAILURE", "EVX125", "HTTPS通信ができません。"},
    {3, "EOWCC_USER_ALREADY_EXIST", "EVX100", "ユーザが既に存在します。"},
    {4, "EOWCC_USER_NOT_FOUND", "EVX101", "ユーザが存在しません。"},
    {5, "EOWCC_STILL_LOGIN", "EVX102", "ユーザがまだログイン中です。"},
    {6, "EOWCC_INVALID_USERNAME_DATA", "EVX103", "ユーザ名に不正な文字が使用されました。"},
    {7, "EOWCC_INVALID_PASSWORD_DATA", "EVX104", "パスワードに不正な文字が使用されました。"},
    {8, "EOWCC_INVALID_USERDISPLAYNAME_DATA", "EVX105",
     "ユーザ表示名に不正な文字が使用されました。"},
    {9, "EOWCC_INVALID_PASSWORD", "EVX106", "パスワードが不正です。"},
    {10, "EOWCC_SERVICE_CLOSED", "EVX107", "サービス時間外です。"},
    {11, "EOWCC_ON_MAINTENANCE", "EVX108", "メンテナンス時間中です。"},
    {12, "EOWCC_INVALID_SERVICEKEYNAME_DATA", "EVX134",
     "サービスキー名に不正な文字が使用されています。"},
    {13, "EOWCC_SERVICE_NOT_FOUND", "EVX135", "サービスが存在しません。"},
    {14, "EOWCC_UNAUTHORIZED_SERVICE", "EVX109", "利用権限のないサービスです。"},
    {15, "EOWCC_WORKGROUP_NOT_FOUND", "EVX111", "ワークグループが存在しません。"},
    {16, "EOWCC_WORKGROUP_ALREADY_EXIST", "EVX112", "ワークグループが既に存在します。"},
    {17, "EOWCC_WORKGROUPUSER_ALREADY_EXIST", "EVX113", "ワークグループユーザが既に存在します。"},
    {18, "EOWCC_INVALID_EMAIL_DATA", "EVX114", "e-mailに不正な文字が使用されました。"},
    {19, "EOWCC_INVALID_WORKGROUPNAME_DATA", "EVX115",
     "ワークグループ名に不正な文字が使用されました。"},
    {20, "EOWCC_INVALID_WORKGROUPDISPLAYNAME_DATA", "EVX116",
     "ワークグループ表示名に不正な文字が使用されました。"},
    {21, "EOWCC_NOCHANGE_USERAUTHORITYTYPE", "EVX117", "無効な操作です。"},
    {22, "EOWCC_INVALID_OPERATION", "EVX117", "無効な操作です。"},
    {23, "EOWCC_INVALID_USERDISPLAYNAME_F_DATA", "EVX118",
     "ユーザ表示名ふりがなに不正な文字が使用されました。"},
    {24, "EOWCC_INVALID_GROUPNAME_DATA", "EVX119", "グループ名に不正な文字が使用された"},
    {25, "EOWCC_GROUP_NOT_FOUND", "EVX120", "グループが存在しない"},
    {26, "EOWCC_INACTIVE_GROUP", "EVX121", "グループが無効になっている"},
    {27, "EOWCC_MERGED_GROUP", "EVX136", "統合されているグループです。"},
    {28, "EOWCC_NOT_LOGIN", "EVX110", "ログインされていません。"},
    {29, "EOWCC_SPECIFIED_USER_NOT_LOGIN", "EVX122", "指定ユーザがログインしていない"},
    {30, "EOWCC_PASSWORD_MAX_HISTORY_COUNT_OVERFLOW", "EVX128",
     "パスワード履歴数の入力値が上限を超えています。"},
    {31, "EOWCC_PASSWORD_MAX_EXPRITY_MONTH_OVERFLOW", "EVX129",
     "パスワード有効期限の入力値が上限を超えています。"},
    {32, "EOWCC_PASSWORD_EXPIRY_MONTH_OVER", "EVX130", "パスワード有効期限が切れています。"},
    {33, "EOWCC_PASSWORD_COMPLEXITY_ERROR", "EVX131", "パスワードの複雑さを満たしていません。"},
    {34, "EOWCC_PASSWORD_LENGTH_ERROR", "EVX132", "パスワードの長さを満たしていません。"},
    {35, "EOWCC_PASSWORD_HISTORY_ERROR", "EVX133", "過去に利用したパスワードを指定しています。"},
    {36, "EOWCC_INTERNAL_SERVER_ERROR", "EVX138", "サーバ処理でエラーが発生"},
    {37, "EOWCOM_UNEXPECT_ERROR", "EVX138", "サーバ処理でエラーが発生"},
    {38, "EOCCAP_ULC_NOT_FOUND", "EVX139", "ログインキャッシュ情報が存在しない"},
    {39, "EOWCC_PASSWORD_SAME_AS_USERNAME", "EVX140", "ユーザ名と同じパスワードを指定しています。"},
    {40, "EOWCC_MUST_CHANGE_PASSOWRD", "EVX141", "パスワード変更が必要です。"},
    {41, "EOWCC_LOCKED_ACCOUNT", "EVX142", "アカウントがロックされています。"},
    {42, "EOWCC_INVALID_DATA", "EVX143", "入力値に不正な文字が使用されました。"},
    {43, "EOWCC_ACCOUNTLOK_MAX_HISTORY_COUNT_OVERFLOW", "EVX144",
     "アカウントロック用パスワード入力誤り回数の入力値が上限を超えています。"},
    {44, "EOWCAP_MDB_TAXACC_INVALID_PARAMETER", "EVX150",
     "ユーザ詳細情報(税理士情報)に無効なパラメータが指定されました。"},
    {45, "EOWCAP_MDB_TAXACC_INVALID_OFFICE_ID", "EVX150",
     "ユーザ詳細情報(税理士情報)に無効なパラメータが指定されました。"},
    {46, "EOWCAP_MDB_TAXACC_DATA_NOT_FOUND", "EVX150",
     "ユーザ詳細情報(税理士情報)に無効なパラメータが指定されました。"},
    {47, "EOWCAP_MDB_TAXACC_INSERT_DUPLICATE", "EVX150",
     "ユーザ詳細情報(税理士情報)に無効なパラメータが指定されました。"},
    {48, "EOWCC_MUST_USE_SSO", "EVX151", "SSO認証を利用する必要があります。"},
    {49, "EOWCC_INVALID_SAML_RESPONSE_DATA", "EVX152", "SAML応答が不正です。"},
    {50, "EOWCC_SSO_UNAVAILABLE", "EVX153", "SSO認証を利用しない設定になっています。"},
    {51, "EOWCC_INVALID_SAML_RESPONSE", "EVX154", "SAML応答の署名検証でエラーが発生しました。"},
    {52, "EOWCC_INVALID_SAML_RESPONSE_STATUS", "EVX155",
     "SAML応答の署名検証でステータスエラーが発生しました。"},
    {53, "EOWCC_INVALID_SAML_RESPONSE_EXPIRE", "EVX156",
     "SAML応答の署名検証で有効期限エラーが発生しました。"},
    {54, "EOWCC_INVALID_IDPNAMEID_DATA", "EVX157", "Idp認証IDが不正です。"},
    {55, "EOWCC_IDPNAMEID_ALREADY_EXIST", "EVX158", "Idp認証IDが既に存在します。"},
    {56, "EOWCC_INVALID_ISSUER_DATA", "EVX159", "識別子に不正な文字が使用されました。"},
    {57, "EOWCC_INVALID_URL_DATA", "EVX160", "URLに不正な文字が使用されました。"},
    {58, "EOWCC_INVALID_CERTKEY_DATA", "EVX161", "証明書の公開鍵に不正な文字が使用されました。"},
    {59, "EOWCC_INVALID_SSO_AUTH_INFO", "EVX162", "SSO認証情報が不正です。"},
};

// The typed parameters let a caller pass a plain nullptr for the message, as the client exception
// test does to check that a null text reads as empty.
OccomException MakeException(const char16_t* lpCode, const char16_t* lpMessage) {
    return OccomException(OccomString(lpCode), OccomString(lpMessage));
}

// Checks the table's order and contents against kRows, then runs each service code through
// ConvertCOMException. A catalogued code must give its own library code and message, so the text
// passed in as the service's message must not appear in the result.
TEST(ErrorCatalogueTest, EveryRowMapsItsServiceCodeWhateverTheServiceSays) {
    int nCount = 0;
    const CVexoCUACatalogueEntry* pEntries = VexoCUAGetCatalogue(nCount);
    // This has to be an ASSERT: the loop below indexes pEntries by row number, and with a shorter
    // catalogue it would read past the end if the test carried on.
    ASSERT_EQ(nCount, static_cast<int>(sizeof(kRows) / sizeof(kRows[0])));
    for (const CatalogueRow& row : kRows) {
        SCOPED_TRACE(row.m_lpServiceCode);
        // Row 1 is entry 0 and row 59 is entry 58.
        EXPECT_STREQ(pEntries[row.m_nRow - 1].m_lpServiceCode, row.m_lpServiceCode);
        // Both proxy settings must give the same answer here, because the proxy only matters for
        // the network codes tested in NetworkRuleDependsOnTheProxy.
        for (BOOL bProxy : {FALSE, TRUE}) {
            CString strCode, strMessage;
            EXPECT_TRUE(ConvertCOMException(row.m_lpServiceCode, "the service's own words", bProxy,
                                            strCode, strMessage));
            EXPECT_EQ(strCode, row.m_lpLibraryCode);
            EXPECT_EQ(strMessage, AfxUtf8ToAnsi(row.m_lpMessage));
        }
    }
}

// The codes the library records on its own: one message per code, the same
// as the catalogue's wherever the catalogue has that code too.
TEST(ErrorCatalogueTest, OwnCodesCarryTheirOneMessage) {
    struct Case {
        VexoCUAOwnError m_eError;
        const char* m_lpCode;
        const char* m_lpMessage;
    };
    const Case kCases[] = {
        {VexoCUAOwnErrorNotLogin, "EVX110", "ログインされていません。"},
        {VexoCUAOwnErrorInvalidOperation, "EVX117", "無効な操作です。"},
        {VexoCUAOwnErrorUnauthorizedService, "EVX109", "利用権限のないサービスです。"},
        {VexoCUAOwnErrorProxyConnection, "EVX123", "プロキシサーバへの接続に失敗しました。"},
        {VexoCUAOwnErrorInternetConnection, "EVX124", "インターネットへの接続に失敗しました。"},
    };
    int nCount = 0;
    const CVexoCUACatalogueEntry* pEntries = VexoCUAGetCatalogue(nCount);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.m_lpCode);
        EXPECT_STREQ(VexoCUAOwnErrorCode(c.m_eError), c.m_lpCode);
        // Compared without AfxUtf8ToAnsi, unlike the results of ConvertCOMException: this function
        // returns the stored text before any code page conversion.
        EXPECT_STREQ(VexoCUAOwnErrorMessage(c.m_eError), c.m_lpMessage);
        // The scan does not stop at the first match, because several service codes can share one
        // library code: EVX117 stands in rows 21 and 22, and both must carry the same message.
        // EVX124 has no row in kRows, so for that code the two checks above are the whole test.
        for (int i = 0; i < nCount; ++i) {
            // Wrapping one side in std::string makes this a comparison of text; two bare pointers
            // would be compared by address.
            if (std::string(pEntries[i].m_lpLibraryCode) != c.m_lpCode) continue;
            EXPECT_STREQ(pEntries[i].m_lpMessage, c.m_lpMessage) << pEntries[i].m_lpServiceCode;
        }
    }
}

// The two protocol codes are not in kRows, yet they count as known and return TRUE. The proxy flag
// picks the result: EVX123 with a proxy, EVX124 without one.
TEST(ErrorCatalogueTest, NetworkRuleDependsOnTheProxy) {
    struct Case {
        const char* m_lpCode;
        BOOL m_bProxy;
        const char* m_lpExpectedCode;
        const char* m_lpExpectedMessage;
    };
    const Case kCases[] = {
        {"EOCCOM_NETWORK_PROTOCOL_ERROR", TRUE, "EVX123", "プロキシサーバへの接続に失敗しました。"},
        {"EOCCOM_NETWORK_PROTOCOL_ERROR", FALSE, "EVX124",
         "インターネットへの接続に失敗しました。"},
        {"EOCCOM_NETWORK_UNPROTOCOL_ERROR", TRUE, "EVX123",
         "プロキシサーバへの接続に失敗しました。"},
        {"EOCCOM_NETWORK_UNPROTOCOL_ERROR", FALSE, "EVX124",
         "インターネットへの接続に失敗しました。"},
        // Proxy authentication is a catalogue row: the same with or without a proxy.
        {"EOCCOM_NETWORK_PROXY_AUTHENTICATION_REQUIRED", FALSE, "EVX123",
         "プロキシサーバへの接続に失敗しました。"},
        {"EOCCOM_NETWORK_PROXY_AUTHENTICATION_REQUIRED", TRUE, "EVX123",
         "プロキシサーバへの接続に失敗しました。"},
    };
    for (const Case& c : kCases) {
        // The proxy flag is part of the trace because each code appears twice, and the code alone
        // would not tell which case failed.
        SCOPED_TRACE(testing::Message() << c.m_lpCode << " proxy=" << c.m_bProxy);
        CString strCode, strMessage;
        EXPECT_TRUE(ConvertCOMException(c.m_lpCode, "ignored", c.m_bProxy, strCode, strMessage));
        EXPECT_EQ(strCode, c.m_lpExpectedCode);
        EXPECT_EQ(strMessage, AfxUtf8ToAnsi(c.m_lpExpectedMessage));
    }
}

// An unrecognised code returns FALSE, and the message becomes the code, " : " and the service's
// message. The separator stays even when both parts are empty or null, which gives just " : ".
TEST(ErrorCatalogueTest, UnknownCodesKeepTheServiceWordsAndAnEmptyCode) {
    struct Case {
        const char* m_lpCode;
        const char* m_lpMessage;
        const char* m_lpExpectedMessage;
    };
    const Case kCases[] = {
        {"eowcc_user_not_found", "nope", "eowcc_user_not_found : nope"},  // case matters
        {"EOWCC_USER_NOT_FOUND ", "x", "EOWCC_USER_NOT_FOUND  : x"},      // whole text only
        {"EOWCC_USER", "x", "EOWCC_USER : x"},
        {"", "", " : "},
        {nullptr, nullptr, " : "},
        {"EOWCC_SOMETHING_NEW", "ユーザ", "EOWCC_SOMETHING_NEW : ユーザ"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.m_lpExpectedMessage);
        // Starting from "stale" shows that both outputs are overwritten on the FALSE path too, so
        // a caller never sees values left from an earlier error.
        CString strCode("stale"), strMessage("stale");
        EXPECT_FALSE(ConvertCOMException(c.m_lpCode, c.m_lpMessage, FALSE, strCode, strMessage));
        EXPECT_TRUE(strCode.IsEmpty());
        // No AfxUtf8ToAnsi here: the message handed in as char text must come back byte for byte,
        // even the Japanese one. Only the catalogue's own messages and the UTF-16 texts of a
        // client exception are converted.
        EXPECT_EQ(strMessage, c.m_lpExpectedMessage);
    }
}

TEST(ErrorCatalogueTest, ClientExceptionTextsAreConvertedAndNullReadsAsEmpty) {
    CString strCode("stale"), strMessage("stale");
    EXPECT_TRUE(SetCommError(MakeException(u"EOWCC_MUST_CHANGE_PASSOWRD", u"change it"), FALSE,
                             strCode, strMessage));
    EXPECT_EQ(strCode, "EVX141");
    EXPECT_EQ(strMessage, AfxUtf8ToAnsi("パスワード変更が必要です。"));

    // strCode still holds EVX141 from the call above, so the empty result proves that it was
    // cleared.
    EXPECT_FALSE(SetCommError(OccomException(), FALSE, strCode, strMessage));
    EXPECT_TRUE(strCode.IsEmpty());
    EXPECT_EQ(strMessage, " : ");

    // The exception's UTF-16 message has to arrive in the ANSI code page, hence the conversion of
    // the expected text.
    EXPECT_FALSE(SetCommError(MakeException(u"EOWCC_X", u"サーバ"), TRUE, strCode, strMessage));
    EXPECT_EQ(strMessage, AfxUtf8ToAnsi("EOWCC_X : サーバ"));

    EXPECT_TRUE(SetCommError(MakeException(u"EOCCOM_NETWORK_PROTOCOL_ERROR", nullptr), TRUE,
                             strCode, strMessage));
    EXPECT_EQ(strCode, "EVX123");
}

// It sits in the unnamed namespace, so its full type name carries a qualifier that the expected
// text must not show.
class InvalidOperationException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace deep::inside {
// A nested namespace outside the template and a qualified type as its argument: cutting the name
// at the last "::" would land inside the angle brackets and lose "Wrapped".
template <class T>
class Wrapped : public std::logic_error {
public:
    Wrapped() : std::logic_error("wrapped") {}
};
}  // namespace deep::inside

TEST(ErrorCatalogueTest, OrdinaryExceptionsGiveTheirShortTypeNameAndMessage) {
    CString strMessage;
    EXPECT_TRUE(SetCommError(InvalidOperationException("abc"), strMessage));
    EXPECT_EQ(strMessage, "InvalidOperationException : abc");

    EXPECT_TRUE(SetCommError(std::runtime_error("disk"), strMessage));
    EXPECT_EQ(strMessage, "runtime_error : disk");

    // Only the type name loses its "std::"; the text from what() is kept as it is.
    EXPECT_TRUE(SetCommError(std::bad_alloc(), strMessage));
    EXPECT_EQ(strMessage, "bad_alloc : std::bad_alloc");

    EXPECT_TRUE(SetCommError(deep::inside::Wrapped<std::string>(), strMessage));
    // Only the first eight characters are compared, since the spelling of the std::string argument
    // differs between compilers and standard libraries.
    EXPECT_EQ(strMessage.Left(8), "Wrapped<");

    // Caught through a base reference, the dynamic type still names it.
    try {
        throw InvalidOperationException("via base");
    } catch (const std::exception& e) {
        EXPECT_TRUE(SetCommError(e, strMessage));
        EXPECT_EQ(strMessage, "InvalidOperationException : via base");
    }
    try {
        throw 42;
    } catch (...) {
        // An int has no what(), so the message part stays empty. The call takes no exception
        // argument and must be made inside the handler, while the exception is still the current
        // one.
        EXPECT_TRUE(SetCommErrorForCurrentException(strMessage));
        EXPECT_EQ(strMessage, "int : ");
    }
}

// Here the expected text is spelled out as bytes, so an error in AfxUtf8ToAnsi cannot hide by
// affecting both sides of the comparison, as it could in the other tests.
TEST(ErrorCatalogueTest, MessagesFollowTheSystemCodePage) {
    CString strCode, strMessage;
#ifdef _WIN32
    // A Windows process keeps the system's code page: this runs under ANSI code page 932.
    if (AfxGetAnsiCodePage() != VEXOAFX_CP_932) GTEST_SKIP() << "ANSI code page " << GetACP();
#endif
    {
        // The inner block limits the lifetime of lcAll to the one conversion that needs it.
        CVexoCUAScopedEnv lcAll("LC_ALL", "ja_JP.SJIS");
        // The reset must follow the change of LC_ALL, so that the conversion below works from the
        // new locale and not from a code page determined earlier.
        AfxResetAnsiCodePage();
        EXPECT_TRUE(ConvertCOMException("EOWCC_USER_NOT_FOUND", "", FALSE, strCode, strMessage));
    }
    // "ユーザが存在しません。" in CP932.
    EXPECT_EQ(strMessage,
              "\x83\x86\x81\x5B\x83\x55\x82\xAA\x91\xB6\x8D\xDD\x82\xB5\x82\xDC"
              "\x82\xB9\x82\xF1\x81\x42");
    EXPECT_EQ(strCode, "EVX101");
    // This second reset comes after lcAll has gone out of scope, so that later tests do not go on
    // converting to CP932.
    AfxResetAnsiCodePage();
}

}  // namespace
