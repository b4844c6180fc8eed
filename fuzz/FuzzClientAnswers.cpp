// The client's readers of the service's answers: each input is one answer
// ("Operation" on the first line, the HTTP body after it; a first line starting
// with "!" makes the status 400) handed to the HTTPS backend in place of the
// network. Every answer is read or refused with the client's own exceptions,
// never anything else. The authentication-information and wire-date readers
// get the body as well. With VEXOCUA_FUZZ_PRINT_RESULTS set, each input's
// result (what the call delivered, or its code and message) is printed, so
// that two builds of the readers can be compared on the same inputs
// (fuzz/compare-client-answers.sh).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <type_traits>
#include <vector>
#include <functional>
#include <map>
#include <string>

#include "FuzzCheck.h"
#include "OccapClient.h"
#include "OccapHttpsCodec.h"
#include "OccapHttpsTransport.h"

namespace {

// The one answer the replaced transport gives. The brace initialisers further down rely on this
// member order: status, body, then the call count starting again at 0.
struct CAnswer {
    long m_nStatus = 200;
    std::string m_strBody;
    int m_nCalls = 0;
};
// Shared without a lock: the fuzz entry point and the CBackend constructor write it, and FuzzPost
// reads it during the backend call that follows. It must be set before a call, since FuzzPost
// returns whatever it holds at that moment.
CAnswer g_answer;

}  // namespace

// The link replaces the transport's POST with this one (-Wl,--wrap); the
// backend's own code runs unchanged around it. A free function with the object
// first has the member function's calling convention.
COccapHttpReply
FuzzPost(const COccapHttpsTransport* pTransport, const std::string& strUrl, const std::string& strBody, const std::string& strBearer, const COccapProxy& proxy, COccapTransferInfo* pInfo) __asm__(
    "__wrap__ZNK20COccapHttpsTransport4PostERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEE"
    "ES7_S7_RK11COccapProxyP18COccapTransferInfo");
// The __asm__ name on the declaration above ties this body to the mangled name of Post with its
// exact parameter types. A changed signature of Post gives another mangled name, so the
// declaration, the name and the link option have to change together. The arguments are ignored and
// pInfo stays as the caller left it.
COccapHttpReply FuzzPost(const COccapHttpsTransport*, const std::string&, const std::string&,
                         const std::string&, const COccapProxy&, COccapTransferInfo*) {
    // The count is how the CBackend constructor proves that calls land here.
    ++g_answer.m_nCalls;
    COccapHttpReply reply;
    reply.m_nStatus = g_answer.m_nStatus;
    reply.m_strBody = g_answer.m_strBody;
    // The content type is fixed, so an input varies only the status and the body.
    reply.m_strContentType = "application/json; charset=utf-8";
    return reply;
}

namespace {

// What a call delivered, as a text: two builds that print the same for an
// answer read it the same (VEXOCUA_FUZZ_PRINT_RESULTS=1 prints it per input).
std::string Text(const std::string& s);
// The overloads are declared before the first body because Fields and the vector, optional and
// list templates call Text on types whose overload is defined later. Argument-dependent lookup
// does not search this unnamed namespace for them, so an overload missing here would not be found
// from those templates.
std::string Text(const OccomString& s);
// As a non-template this wins over the arithmetic template below, so a bool prints as true or
// false and not as 1 or 0. A string literal passed to Text would also land here, because pointer
// to bool is a standard conversion and std::string needs a user-defined one; wrap literals in
// std::string first.
std::string Text(bool b);
template <class T>
std::enable_if_t<std::is_arithmetic_v<T> || std::is_enum_v<T>, std::string> Text(T n);
std::string Text(const OccomOptionalBool& b);
std::string Text(const OccomDateTime& d);
std::string Text(const OccomOptionalDateTime& d);
std::string Text(const OccapUAUserListEntry& e);
std::string Text(const OccapUAUserListWithLoginStateEntry& e);
std::string Text(const OccapUAUserListWithUserGrantServiceAuthorityEntry& e);
std::string Text(const OccapUAUserGrantServiceListEntry& e);
std::string Text(const OccapUAWorkgroupListEntry& e);
std::string Text(const OccapUMKeldaUser& k);
std::string Text(const OccapUMKeldaUserWithDetail& k);
std::string Text(const OwccLoginHistoryInfo& h);
std::string Text(const OccapUMWorkgroupWithUsers& g);
std::string Text(const COccapLoginAnswer& a);
template <class T>
std::string Text(const std::vector<T>& rc);
template <class T>
std::string Text(const std::optional<T>& v);
// The decltype removes this overload for types without Entries(), which keeps it from competing
// for the plain entry types.
template <class TList>
auto Text(const TList& list) -> decltype(Text(list.Entries()));

std::string Text(const std::string& s) {
    return "\"" + s + "\"";
}
std::string Text(const OccomString& s) {
    // Null prints bare and text prints in quotes, so a null string and the text "null" stay apart
    // in the output.
    return s.IsNull() ? std::string("null") : Text(OccapUtf8(s));
}
std::string Text(bool b) {
    return b ? "true" : "false";
}
template <class T>
std::enable_if_t<std::is_arithmetic_v<T> || std::is_enum_v<T>, std::string> Text(T n) {
    // Enums print as their number, so a value outside the named enumerators still shows exactly as
    // it was read.
    return std::to_string(static_cast<long long>(n));
}
std::string Text(const OccomOptionalBool& b) {
    // A missing value gets its own word, so it differs from a delivered false.
    return b.HasValue() ? Text(b.Value()) : "absent";
}
std::string Text(const OccomDateTime& d) {
    char sz[64];
    // The parts are written unpadded, as in 2024-1-5 3:4:5.6, which is enough for comparing and is
    // not the wire format. snprintf cuts the text at the buffer's size if the numbers are extreme.
    std::snprintf(sz, sizeof sz, "%d-%d-%d %d:%d:%d.%d", d.Year, d.Month, d.Day, d.Hour, d.Minute,
                  d.Second, d.Millisecond);
    return sz;
}
std::string Text(const OccomOptionalDateTime& d) {
    return d.HasValue() ? Text(d.Value()) : "absent";
}
// Joins the values in argument order, each followed by a comma: Fields(true, 5) gives {true,5,}.
// The position is the only label, so reordering the arguments of a caller changes the printed
// result even when the reading is the same.
template <class... T>
std::string Fields(const T&... values) {
    std::string s = "{";
    ((s += Text(values) + ","), ...);
    return s + "}";
}
std::string Text(const OccapUAUserListEntry& e) {
    return Fields(e.UserKeyName, e.UserName, e.UserDisplayName, e.UserDisplayNameF, e.EMail,
                  e.UserAuthorityType, e.ExtraInfo1, e.ExtraInfo2, e.DataAccessAuthority,
                  e.NewDeviceNotificationFlag, e.PasswordChangeRequestFlag, e.AccountLockFlag,
                  e.IdpNameId, e.AllowVantelAccountLoginFlag);
}
std::string Text(const OccapUAUserListWithLoginStateEntry& e) {
    return Fields(e.UserKeyName, e.UserName, e.UserDisplayName, e.UserDisplayNameF, e.EMail,
                  e.UserAuthorityType, e.LoginState, e.LoginInfo, e.ExtraInfo1, e.ExtraInfo2,
                  e.DataAccessAuthority, e.AccountLockFlag, e.LoginDate, e.IdpNameId,
                  e.AllowVantelAccountLoginFlag);
}
std::string Text(const OccapUAUserListWithUserGrantServiceAuthorityEntry& e) {
    return Fields(e.UserKeyName, e.UserName, e.UserDisplayName, e.UserDisplayNameF, e.EMail,
                  e.UserAuthorityType, e.UserGrantServiceAuthority, e.ExtraInfo1, e.ExtraInfo2,
                  e.DataAccessAuthority);
}
template <class T>
std::string Text(const std::vector<T>& rc) {
    // An empty vector gives [], which differs from the "absent" of an optional that was never
    // filled.
    std::string s = "[";
    for (const T& e : rc) s += Text(e) + ",";
    return s + "]";
}
std::string Text(const OccapUAUserGrantServiceListEntry& e) {
    return Fields(e.ServiceKeyName, e.UgsAuthoritySetting, e.UserAuthorityTypeList,
                  e.WorkgroupKeyNameList, e.UserKeyNameList);
}
std::string Text(const OccapUAWorkgroupListEntry& e) {
    return Fields(e.WorkgroupKeyName, e.WorkgroupName, e.WorkgroupDisplayName);
}
std::string Text(const OccapUMKeldaUser& k) {
    return Fields(k.UserKeyName, k.UserName, k.Password, k.UserDisplayName, k.UserDisplayNameF,
                  k.EMail, k.UserAuthorityType, k.DataAccessAuthority, k.NewDeviceNotificationFlag,
                  k.PasswordChangeRequestFlag, k.AccountLockFlag, k.IdpNameId,
                  k.AllowVantelAccountLoginFlag);
}
std::string Text(const OccapUMKeldaUserWithDetail& k) {
    return Fields(k.UserKeyName, k.UserName, k.UserDisplayName, k.UserDisplayNameF, k.EMail,
                  k.UserAuthorityType, k.DataAccessAuthority, k.NewDeviceNotificationFlag,
                  k.PasswordChangeRequestFlag, k.AccountLockFlag, k.IdpNameId,
                  k.AllowVantelAccountLoginFlag, k.OfficeID, k.UserType, k.EtaxUserID, k.LtaxUserID,
                  k.UserRegistrationNo);
}
std::string Text(const OwccLoginHistoryInfo& h) {
    return Fields(h.OperationDate, h.UserName, h.UserDisplayName, h.OperationType, h.ComputerName,
                  h.IpAddress);
}
template <class T>
std::string Text(const std::optional<T>& v) {
    return v ? Text(*v) : "absent";
}
std::string Text(const OccapUMWorkgroupWithUsers& g) {
    return Fields(g.WorkgroupKeyName, g.WorkgroupName, g.WorkgroupDisplayName, g.Users);
}
// The return type has to repeat the declaration above word for word; a different expression would
// declare a second template and make calls ambiguous.
template <class TList>
auto Text(const TList& list) -> decltype(Text(list.Entries())) {
    return Text(list.Entries());
}
// AuthenticationInfo is not among these fields; the login entries of Calls() append the session
// token read from it instead.
std::string Text(const COccapLoginAnswer& a) {
    return Fields(a.GroupKeyName, a.GroupName, a.GroupDisplayName, a.UserKeyName, a.UserName,
                  a.UserDisplayName, a.UserAuthorityType, a.WorkgroupKeyNames, a.LoginKey,
                  a.PasswordValidDays, a.EncryptionKey, a.DataAccessAuthority,
                  a.OrmeliEncryptionKey, a.IdpNameId);
}

// One operation: it calls the backend with fixed arguments and returns the delivered values as
// text. The second parameter is the authentication information, unnamed where the operation needs
// none. Exceptions pass through to the fuzz entry point.
typedef std::function<std::string(OccapClientBackend&, const OccomString&)> Call;

// Maps the first line of an input to its call. An operation is fuzzed only if it has an entry
// here, and the key must match the input's spelling exactly. The table is built on first use and
// then stays unchanged.
const std::map<std::string, Call>& Calls() {
    static const std::map<std::string, Call> kCalls = [] {
        std::map<std::string, Call> m;
        auto login = [](OccapClientBackend& b, const OccomString&) {
            COccapLoginRequest request;
            request.GroupName = u"g";
            request.UserName = u"u";
            request.Password = u"p";
            COccapLoginAnswer answer;
            b.Login(request, answer);
            // A login that was taken hands out a text that its own reader takes.
            COccapAuthInfo info = OccapReadAuthInfo(answer.AuthenticationInfo);
            // An answer accepted as a login but without a token counts as a broken property and
            // aborts, where a refused answer would have left through an exception before this
            // point.
            FUZZ_CHECK(!info.m_strSessionToken.empty(), "a login hands out its token");
            return Text(answer) + Text(info.m_strSessionToken);
        };
        m["Login"] = login;
        m["LoginBySSO"] = [](OccapClientBackend& b, const OccomString&) {
            COccapLoginRequest request;
            request.GroupName = u"g";
            request.SamlResponse = u"PHNhbWxwOlJlc3BvbnNlLz4=";
            COccapLoginAnswer answer;
            b.LoginBySSO(request, answer);
            return Text(answer) +
                   Text(OccapReadAuthInfo(answer.AuthenticationInfo).m_strSessionToken);
        };
        m["Logout"] = [](OccapClientBackend& b, const OccomString& ai) {
            b.Logout(ai);
            // Logout delivers no values, so success shows as an empty result and a refusal as the
            // exception's text.
            return std::string();
        };
        m["CheckLogin"] = [](OccapClientBackend& b, const OccomString& ai) {
            // Out parameters start from fixed values here and in the entries below. One that the
            // call leaves untouched then prints the same each time, where an uninitialised one
            // would make equal readers look different.
            TimeoutType t = TimeoutType0;
            int nMinutes = 0;
            b.CheckLogin(t, nMinutes, ai);
            return Fields(t, nMinutes);
        };
        m["GetUserListWithLoginState"] = [](OccapClientBackend& b, const OccomString& ai) {
            std::optional<OccapUAUserListWithLoginState> list;
            b.GetUserListWithLoginState(list, ai, OccapEncryptionKeyBytes{});
            return Text(list);
        };
        m["GetUserList"] = [](OccapClientBackend& b, const OccomString& ai) {
            std::optional<OccapUAUserList> list;
            b.GetUserList(list, ai);
            return Text(list);
        };
        m["GetWorkgroupList"] = [](OccapClientBackend& b, const OccomString& ai) {
            std::optional<OccapUAWorkgroupList> list;
            b.GetWorkgroupList(list, ai);
            return Text(list);
        };
        m["GetWorkgroupListByUser"] = [](OccapClientBackend& b, const OccomString& ai) {
            std::optional<OccapUAWorkgroupList> list;
            b.GetWorkgroupListByUser(u"u", list, ai);
            return Text(list);
        };
        m["GetUserListByWorkgroupName"] = [](OccapClientBackend& b, const OccomString& ai) {
            std::optional<OccapUAUserList> list;
            b.GetUserListByWorkgroupName(u"w", list, ai);
            return Text(list);
        };
        m["GetPasswordPolicy"] = [](OccapClientBackend& b, const OccomString& ai) {
            int a = 0, c = 0, e = 0;
            bool bNotify = false;
            OccomString m1, m2;
            b.GetPasswordPolicy(a, c, e, bNotify, m1, m2, ai);
            return Fields(a, c, e, bNotify, m1, m2);
        };
        m["GetSSOSettingsByGroupName"] = [](OccapClientBackend& b, const OccomString&) {
            bool bUse = false;
            OccomString issuer, url, key;
            // The return value is printed beside the out parameters, so a call that reports
            // nothing delivered is told apart from one that delivers the starting values.
            const bool bDelivered = b.GetSSOSettingsByGroupName(u"g", nullptr, nullptr, nullptr,
                                                                nullptr, bUse, issuer, url, key);
            return Fields(bDelivered, bUse, issuer, url, key);
        };
        m["GetSSOSettings"] = [](OccapClientBackend& b, const OccomString& ai) {
            bool bUse = false;
            OccomString issuer, url, key;
            b.GetSSOSettings(bUse, issuer, url, key, ai);
            return Fields(bUse, issuer, url, key);
        };
        m["GetUserGrantAppServiceList"] = [](OccapClientBackend& b, const OccomString& ai) {
            std::optional<OccapUAUserGrantServiceList> list;
            b.GetUserGrantAppServiceList(list, ai);
            return Text(list);
        };
        m["GetUserGrantToolServiceList"] = [](OccapClientBackend& b, const OccomString& ai) {
            std::optional<OccapUAUserGrantServiceList> list;
            b.GetUserGrantToolServiceList(list, ai);
            return Text(list);
        };
        m["GetUserGrantService"] = [](OccapClientBackend& b, const OccomString& ai) {
            // The starting value is a valid setting, so seeing it in the output does not prove
            // that the answer carried it.
            OccapUAUserGrantServiceAuthoritySetting s = OccapUAUserGrantServiceAuthoritySetting1;
            OwccUsrUserAuthorityTypeList tiers;
            OccomStringList wg, users;
            std::optional<OccapUAUserListWithUserGrantServiceAuthority> list;
            b.GetUserGrantService(u"s", s, tiers, wg, users, list, ai);
            return Fields(s, tiers, wg, users, list);
        };
        m["GetDataAccessAuthority"] = [](OccapClientBackend& b, const OccomString& ai) {
            OwccUsrDataAccessAuthorityType d = OwccUsrDataAccessAuthorityTypeLimited;
            b.GetDataAccessAuthority(d, ai);
            return Text(d);
        };
        m["GetLoginHistoryList"] = [](OccapClientBackend& b, const OccomString& ai) {
            return Text(b.GetLoginHistoryList(OwcapLoginHistoryFilterCondition{}, ai));
        };
        m["DeleteLoginHistory"] = [](OccapClientBackend& b, const OccomString& ai) {
            return Text(b.DeleteLoginHistory(OwcapLoginHistoryFilterCondition{}, ai));
        };
        m["ExportUserWithDetail"] = [](OccapClientBackend& b, const OccomString& ai) {
            return Text(b.ExportUserWithDetail(OccomStringList{u"u"}, ai));
        };
        m["ExportWorkgroupWithUsers"] = [](OccapClientBackend& b, const OccomString& ai) {
            return Text(b.ExportWorkgroupWithUsers(OccomStringList{u"w"}, ai));
        };
        return m;
    }();
    return kCalls;
}

// Built once per process and used for each input after that, so state the backend keeps would
// carry from one input to the next.
struct CBackend {
    std::shared_ptr<OccapClientBackend> m_pBackend;
    OccomString m_authInfo;

    CBackend() {
        COccapHttpsSettings settings;
        // Nothing is sent to this address, as the POST is replaced; it only has to be a URL the
        // backend accepts.
        settings.m_strServiceUrl = "https://127.0.0.1:9/";
        m_pBackend = OccapCreateHttpsBackend(settings);
        COccapAuthInfo info;
        info.m_strServiceUrl = settings.m_strServiceUrl;
        info.m_strSessionToken = "fuzz-token";
        m_authInfo = OccapMakeAuthInfo(info);
        // The wrap must be in place, or every input would only meet the network.
        g_answer = CAnswer{200, "{}", 0};
        // Whether Logout takes or refuses the body {} does not matter here, so its exceptions are
        // dropped; only the call count is checked afterwards.
        try {
            m_pBackend->Logout(m_authInfo);
        } catch (...) {
        }
        // Exactly one call is expected: 0 would mean that FuzzPost was bypassed or never reached.
        FUZZ_CHECK(g_answer.m_nCalls == 1, "the transport is replaced by the fuzz answer");
    }
};

// The texts that reach the other readers: the body as UTF-16 code units.
void ReadTexts(const std::string& strBody) {
    std::u16string text;
    // Two bytes make one unit, low byte first: 0x61 0x62 becomes 0x6261. An odd last byte is
    // dropped, and writing i + 1 < size() avoids the wrap that size() - 1 would have on an empty
    // body. The uint8_t casts stop bytes from 0x80 up from sign-extending into the other half.
    for (size_t i = 0; i + 1 < strBody.size(); i += 2)
        text += static_cast<char16_t>(static_cast<uint8_t>(strBody[i]) |
                                      static_cast<uint8_t>(strBody[i + 1]) << 8);
    // Only the client's own two exception types count as a refusal; another type escapes and ends
    // the run as a crash.
    try {
        (void)OccapReadAuthInfo(OccomString(text));
    } catch (const OccapClientException&) {
    } catch (const OccomException&) {
    }
    OccomDateTime date;
    // The date readers get the raw bytes, not the UTF-16 text. A refused date is fine; one that is
    // taken must survive formatting and a second parse unchanged.
    if (OccapParseWireDate(strBody, date)) {
        OccomDateTime again;
        FUZZ_CHECK(OccapParseWireDate(OccapFormatWireDate(date), again) && again == date,
                   "a wire date read writes and reads back the same");
    }
    (void)OccapLocalDateText(strBody);
}

}  // namespace

// Splits the input into operation and body, sets g_answer, runs the text readers and then the
// matching call. For example, "!GetUserList", a newline and {} replays GetUserList against a
// status 400 with the body {}.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    // This has to come before g_answer is filled below: on the first input the constructor
    // overwrites g_answer for its own probe.
    static CBackend backend;
    const std::string strInput(reinterpret_cast<const char*>(pData), nSize);
    const size_t nEnd = strInput.find('\n');
    std::string strOperation = strInput.substr(0, nEnd);
    // Without a newline the whole input is the operation and the body is empty. The fresh CAnswer
    // also clears the status and count left by the previous input.
    g_answer = CAnswer{200, nEnd == std::string::npos ? "" : strInput.substr(nEnd + 1), 0};
    if (!strOperation.empty() && strOperation[0] == '!') {
        g_answer.m_nStatus = 400;
        // Only one mark is removed, so "!!Login" becomes "!Login" and matches no entry.
        strOperation.erase(0, 1);
    }
    // Runs before the lookup, so inputs with an unknown operation still exercise the text and date
    // readers.
    ReadTexts(g_answer.m_strBody);
    auto it = Calls().find(strOperation);
    if (it == Calls().end()) return 0;
    std::string strResult;
    try {
        strResult = it->second(*backend.m_pBackend, backend.m_authInfo);
    } catch (const OccomException& e) {
        // A refusal becomes part of the result, so a changed error code or message shows up in a
        // comparison just as a changed value does.
        strResult = "OccomException " + Text(e.ErrorCode) + " " + Text(e.ErrorMessage);
    } catch (const OccapClientException& e) {
        strResult = std::string("OccapClientException ") + e.what();
    }
    // Read once per process; the variable only has to exist, so even an empty value turns printing
    // on.
    static const bool s_bPrint = std::getenv("VEXOCUA_FUZZ_PRINT_RESULTS") != nullptr;
    if (s_bPrint) {
        // The operation is printed without its "!", so a status 400 shows only through the result
        // itself.
        std::printf("%s: %s\n", strOperation.c_str(), strResult.c_str());
        // Flushed for each input, because a later abort may end the process without writing out
        // what stdout still buffers.
        std::fflush(stdout);
    }
    // Anything else escaping is a reader that let a malformed answer through.
    return 0;
}
