// The client's readers of the service's answers: each input is one answer
// ("Operation" on the first line, the HTTP body after it; a first line starting
// with "!" makes the status 400) handed to the HTTPS backend in place of the
// network. Every answer is read or refused with the client's own exceptions,
// never anything else. The authentication-information and wire-date readers
// get the body as well.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "FuzzCheck.h"
#include "OccapClient.h"
#include "OccapHttpsCodec.h"
#include "OccapHttpsTransport.h"

namespace {

// The reply that the replaced transport will give, with a count of how often it was asked. The
// entry point fills it before an operation runs, FuzzPost copies it out, and the CBackend
// constructor reads the count. The brace initialisers below depend on the member order: status,
// body, calls.
struct CAnswer {
    long m_nStatus = 200;
    std::string m_strBody;
    int m_nCalls = 0;
};
// Global because FuzzPost must keep the parameter list of the transport's member and has no other
// way to get at the input. It is assigned whole for each input, so that neither a status of 400
// nor a count is left over from the one before.
CAnswer g_answer;

}  // namespace

// The link replaces the transport's POST with this one (-Wl,--wrap); the
// backend's own code runs unchanged around it. A free function with the object
// first has the member function's calling convention.
COccapHttpReply
FuzzPost(const COccapHttpsTransport* pTransport, const std::string& strUrl, const std::string& strBody, const std::string& strBearer, const COccapProxy& proxy, COccapTransferInfo* pInfo) __asm__(
    "__wrap__ZNK20COccapHttpsTransport4PostERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEE"
    "ES7_S7_RK11COccapProxyP18COccapTransferInfo");
// The parameter list must stay equal to the declaration above: with another one this would be a
// separate overload under its own symbol, and the assembler name would not apply to it. That name
// is "__wrap_" followed by the mangled name of Post, so it has to follow any change to Post's
// signature. The request is ignored, and an operation that posts twice gets the same answer twice.
COccapHttpReply FuzzPost(const COccapHttpsTransport*, const std::string&, const std::string&,
                         const std::string&, const COccapProxy&, COccapTransferInfo*) {
    ++g_answer.m_nCalls;
    COccapHttpReply reply;
    reply.m_nStatus = g_answer.m_nStatus;
    reply.m_strBody = g_answer.m_strBody;
    // The content type is fixed, so an input varies only the status and the body.
    reply.m_strContentType = "application/json; charset=utf-8";
    return reply;
}

namespace {

// The second argument is the authentication information. Operations that need none leave it
// unnamed, so that all of them fit one table.
typedef std::function<void(OccapClientBackend&, const OccomString&)> Call;

// The table is built on the first call and kept. Its keys are matched exactly against the first
// line of an input. The values read from an answer go into locals and are mostly dropped, because
// what counts is how the reading ends.
const std::map<std::string, Call>& Calls() {
    static const std::map<std::string, Call> kCalls = [] {
        std::map<std::string, Call> m;
        auto login = [](OccapClientBackend& b, const OccomString&) {
            COccapLoginRequest request;
            // Request fields can be constants here and below, since FuzzPost drops the request and
            // the input decides only the answer.
            request.GroupName = u"g";
            request.UserName = u"u";
            request.Password = u"p";
            COccapLoginAnswer answer;
            // A refused answer leaves by an exception, so the token check below is reached only
            // when Login returned normally.
            b.Login(request, answer);
            // A login that was taken hands out a text that its own reader takes.
            COccapAuthInfo info = OccapReadAuthInfo(answer.AuthenticationInfo);
            FUZZ_CHECK(!info.m_strSessionToken.empty(), "a login hands out its token");
        };
        m["Login"] = login;
        m["LoginBySSO"] = [](OccapClientBackend& b, const OccomString&) {
            COccapLoginRequest request;
            request.GroupName = u"g";
            request.SamlResponse = u"PHNhbWxwOlJlc3BvbnNlLz4=";
            COccapLoginAnswer answer;
            b.LoginBySSO(request, answer);
        };
        m["Logout"] = [](OccapClientBackend& b, const OccomString& ai) { b.Logout(ai); };
        m["CheckLogin"] = [](OccapClientBackend& b, const OccomString& ai) {
            TimeoutType t = TimeoutType0;
            int nMinutes = 0;
            b.CheckLogin(t, nMinutes, ai);
        };
        m["GetUserListWithLoginState"] = [](OccapClientBackend& b, const OccomString& ai) {
            std::optional<OccapUAUserListWithLoginState> list;
            b.GetUserListWithLoginState(list, ai, OccapEncryptionKeyBytes{});
        };
        m["GetUserList"] = [](OccapClientBackend& b, const OccomString& ai) {
            std::optional<OccapUAUserList> list;
            b.GetUserList(list, ai);
        };
        m["GetWorkgroupList"] = [](OccapClientBackend& b, const OccomString& ai) {
            std::optional<OccapUAWorkgroupList> list;
            b.GetWorkgroupList(list, ai);
        };
        m["GetWorkgroupListByUser"] = [](OccapClientBackend& b, const OccomString& ai) {
            std::optional<OccapUAWorkgroupList> list;
            b.GetWorkgroupListByUser(u"u", list, ai);
        };
        m["GetUserListByWorkgroupName"] = [](OccapClientBackend& b, const OccomString& ai) {
            std::optional<OccapUAUserList> list;
            b.GetUserListByWorkgroupName(u"w", list, ai);
        };
        m["GetPasswordPolicy"] = [](OccapClientBackend& b, const OccomString& ai) {
            int a = 0, c = 0, e = 0;
            bool bNotify = false;
            OccomString m1, m2;
            b.GetPasswordPolicy(a, c, e, bNotify, m1, m2, ai);
        };
        m["GetSSOSettingsByGroupName"] = [](OccapClientBackend& b, const OccomString&) {
            bool bUse = false;
            OccomString issuer, url, key;
            b.GetSSOSettingsByGroupName(u"g", nullptr, nullptr, nullptr, nullptr, bUse, issuer, url,
                                        key);
        };
        m["GetSSOSettings"] = [](OccapClientBackend& b, const OccomString& ai) {
            bool bUse = false;
            OccomString issuer, url, key;
            b.GetSSOSettings(bUse, issuer, url, key, ai);
        };
        m["GetUserGrantAppServiceList"] = [](OccapClientBackend& b, const OccomString& ai) {
            std::optional<OccapUAUserGrantServiceList> list;
            b.GetUserGrantAppServiceList(list, ai);
        };
        m["GetUserGrantToolServiceList"] = [](OccapClientBackend& b, const OccomString& ai) {
            std::optional<OccapUAUserGrantServiceList> list;
            b.GetUserGrantToolServiceList(list, ai);
        };
        m["GetUserGrantService"] = [](OccapClientBackend& b, const OccomString& ai) {
            OccapUAUserGrantServiceAuthoritySetting s = OccapUAUserGrantServiceAuthoritySetting1;
            OwccUsrUserAuthorityTypeList tiers;
            OccomStringList wg, users;
            std::optional<OccapUAUserListWithUserGrantServiceAuthority> list;
            b.GetUserGrantService(u"s", s, tiers, wg, users, list, ai);
        };
        m["GetDataAccessAuthority"] = [](OccapClientBackend& b, const OccomString& ai) {
            OwccUsrDataAccessAuthorityType d = OwccUsrDataAccessAuthorityTypeLimited;
            b.GetDataAccessAuthority(d, ai);
        };
        m["GetLoginHistoryList"] = [](OccapClientBackend& b, const OccomString& ai) {
            (void)b.GetLoginHistoryList(OwcapLoginHistoryFilterCondition{}, ai);
        };
        m["DeleteLoginHistory"] = [](OccapClientBackend& b, const OccomString& ai) {
            (void)b.DeleteLoginHistory(OwcapLoginHistoryFilterCondition{}, ai);
        };
        m["ExportUserWithDetail"] = [](OccapClientBackend& b, const OccomString& ai) {
            (void)b.ExportUserWithDetail(OccomStringList{u"u"}, ai);
        };
        m["ExportWorkgroupWithUsers"] = [](OccapClientBackend& b, const OccomString& ai) {
            (void)b.ExportWorkgroupWithUsers(OccomStringList{u"w"}, ai);
        };
        return m;
    }();
    return kCalls;
}

// One backend and one authentication information, made once and shared by all inputs of the
// process.
struct CBackend {
    std::shared_ptr<OccapClientBackend> m_pBackend;
    OccomString m_authInfo;

    CBackend() {
        COccapHttpsSettings settings;
        // A loopback address: if the replacement were not linked in, the attempt below would stay
        // on this machine.
        settings.m_strServiceUrl = "https://127.0.0.1:9/";
        m_pBackend = OccapCreateHttpsBackend(settings);
        COccapAuthInfo info;
        info.m_strServiceUrl = settings.m_strServiceUrl;
        info.m_strSessionToken = "fuzz-token";
        m_authInfo = OccapMakeAuthInfo(info);
        // The wrap must be in place, or every input would only meet the network.
        g_answer = CAnswer{200, "{}", 0};
        // Only the count matters, so whatever Logout makes of the answer is swallowed. With the
        // replacement in place the count goes from 0 to 1; without it the count stays 0 and the
        // first input aborts.
        try {
            m_pBackend->Logout(m_authInfo);
        } catch (...) {
        }
        FUZZ_CHECK(g_answer.m_nCalls == 1, "the transport is replaced by the fuzz answer");
    }
};

// The texts that reach the other readers: the body as UTF-16 code units.
void ReadTexts(const std::string& strBody) {
    std::u16string text;
    // Pairs are little-endian: the bytes 67 00 (hex) give U+0067, "g". An odd last byte is
    // dropped, and writing the bound as i + 1 keeps an empty body from wrapping around. The casts
    // to uint8_t stop a byte of 0x80 or more from being sign-extended into the upper half.
    // Unpaired surrogates are passed on as they are.
    for (size_t i = 0; i + 1 < strBody.size(); i += 2)
        text += static_cast<char16_t>(static_cast<uint8_t>(strBody[i]) |
                                      static_cast<uint8_t>(strBody[i + 1]) << 8);
    try {
        (void)OccapReadAuthInfo(OccomString(text));
    } catch (const OccapClientException&) {
    } catch (const OccomException&) {
    }
    OccomDateTime date;
    // The two dates are compared, not the two texts, so a date may be written differently from how
    // it came.
    if (OccapParseWireDate(strBody, date)) {
        OccomDateTime again;
        FUZZ_CHECK(OccapParseWireDate(OccapFormatWireDate(date), again) && again == date,
                   "a wire date read writes and reads back the same");
    }
    (void)OccapLocalDateText(strBody);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    // Must come before g_answer is set, because the constructor puts its own answer there on the
    // first input.
    static CBackend backend;
    const std::string strInput(reinterpret_cast<const char*>(pData), nSize);
    const size_t nEnd = strInput.find('\n');
    std::string strOperation = strInput.substr(0, nEnd);
    // Without a newline the whole input is the operation and the body is empty. The test is needed
    // because npos + 1 wraps to 0, which would make the whole input the body too.
    g_answer = CAnswer{200, nEnd == std::string::npos ? "" : strInput.substr(nEnd + 1), 0};
    if (!strOperation.empty() && strOperation[0] == '!') {
        g_answer.m_nStatus = 400;
        // The mark is removed so that the name can be found: "!Logout", a newline and "{}" run
        // Logout against status 400 with the body "{}".
        strOperation.erase(0, 1);
    }
    // Runs before the lookup, so that an input with an unknown operation still exercises the text
    // readers.
    ReadTexts(g_answer.m_strBody);
    auto it = Calls().find(strOperation);
    if (it == Calls().end()) return 0;
    try {
        it->second(*backend.m_pBackend, backend.m_authInfo);
    } catch (const OccomException&) {
    } catch (const OccapClientException&) {
    }
    // Anything else escaping is a reader that let a malformed answer through.
    return 0;
}
