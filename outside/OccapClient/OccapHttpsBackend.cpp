// The HTTPS backend: every client call as one request of docs/protocol.md to
// vexo-authd, and the login cache for the offline logins.
#include <sodium.h>

#include <nlohmann/json.hpp>

#include <ctime>
#include <memory>
#include <string>

#include "OccapClient.h"
#include "OccapHttpsCodec.h"
#include "OccapHttpsListReader.h"
#include "OccapHttpsSettings.h"
#include "OccapHttpsTransport.h"
#include "OccapLoginCache.h"
#include "OccapSsoCache.h"

// Defined out of line, once for the whole program. A second definition in another source file
// would fail at link time.
OccapClientException::~OccapClientException() = default;

namespace {

using json = nlohmann::json;

// Every reader below ends here when an answer breaks the protocol, so callers see one error code
// for such failures whatever field was at fault. The text names the field but does not quote its
// value. Being noreturn, it lets the readers use the value right after the test without an else
// branch.
[[noreturn]] void BadAnswer(const std::string& strWhat) {
    throw OccomException(OCCAP_CODE_PROTOCOL_ERROR,
                         OccapFromUtf8("the service's answer is not as agreed: " + strWhat));
}

// --- reading answers: a missing or mistyped field is a protocol failure

const json& Field(const json& j, const char* lpName) {
    // A search by name in a JSON value that is not an object just finds nothing, so without this
    // test an array or a number would be reported as a missing field instead of a wrong shape.
    if (!j.is_object()) BadAnswer("an object was expected");
    auto it = j.find(lpName);
    if (it == j.end()) BadAnswer(std::string("\"") + lpName + "\" is missing");
    // The reference points into j, so the parsed answer must outlive its use. A field that is
    // present but null passes here; the typed readers then refuse it, because null is neither a
    // text, a number, a flag nor an array.
    return *it;
}

// Required text, converted for the client's types. An empty text is accepted; a null or a number
// is a protocol failure.
OccomString Str(const json& j, const char* lpName) {
    const json& v = Field(j, lpName);
    if (!v.is_string()) BadAnswer(std::string("\"") + lpName + "\" is not a text");
    return OccapFromUtf8(v.get<std::string>());
}

// The same check as Str without the conversion, for values that go on as UTF-8: the session token,
// the cache record, the SSO trust data and the two date texts in UserEntry.
std::string Utf8Str(const json& j, const char* lpName) {
    const json& v = Field(j, lpName);
    if (!v.is_string()) BadAnswer(std::string("\"") + lpName + "\" is not a text");
    return v.get<std::string>();
}

int Int(const json& j, const char* lpName) {
    const json& v = Field(j, lpName);
    if (!v.is_number_integer()) BadAnswer(std::string("\"") + lpName + "\" is not an integer");
    // An unsigned JSON number read as signed would wrap (2^64-1 becomes -1), so
    // each kind is compared with the field's range in its own type.
    bool bInRange = v.is_number_unsigned()
                        ? v.get<uint64_t>() <= uint64_t{INT32_MAX}
                        : v.get<int64_t>() >= INT32_MIN && v.get<int64_t>() <= INT32_MAX;
    if (!bInRange) BadAnswer(std::string("\"") + lpName + "\" is out of range");
    // After the range test both kinds hold a value that int64_t and int can represent, so reading
    // through int64_t and narrowing loses nothing.
    return static_cast<int>(v.get<int64_t>());
}

// Required flag. Only JSON true and false count: 0, 1 or the text "true" are protocol failures,
// not converted.
bool Bool(const json& j, const char* lpName) {
    const json& v = Field(j, lpName);
    if (!v.is_boolean()) BadAnswer(std::string("\"") + lpName + "\" is not a flag");
    return v.get<bool>();
}

// Optional flag with three outcomes: true, false and absent. A missing field and an explicit null
// both give Absent, which callers must keep apart from false; a value of another type is still a
// protocol failure.
OccomOptionalBool OptBool(const json& j, const char* lpName) {
    // This looks in j directly and does not go through Field, so it does not report a j that is no
    // object. The record readers have already read required fields from the same object before
    // they come here.
    auto it = j.find(lpName);
    if (it == j.end() || it->is_null()) return OccomOptionalBool::Absent();
    if (!it->is_boolean()) BadAnswer(std::string("\"") + lpName + "\" is not a flag");
    return OccomOptionalBool(it->get<bool>());
}

// The type is tested because a range-for over other JSON values also runs: an object would yield
// its member values and a lone number would yield itself once, and both would pass for list
// entries.
const json& Array(const json& j, const char* lpName) {
    const json& v = Field(j, lpName);
    if (!v.is_array()) BadAnswer(std::string("\"") + lpName + "\" is not an array");
    return v;
}

// An array that the service may leave out (or send as null): absent then.
const json* OptArray(const json& j, const char* lpName) {
    // A null result means absent, while an empty array gives a valid pointer to an empty list. The
    // pointer aims into j, so callers keep the answer in a local variable, or copy everything out
    // before a temporary answer ends.
    auto it = j.find(lpName);
    if (it == j.end() || it->is_null()) return nullptr;
    if (!it->is_array()) BadAnswer(std::string("\"") + lpName + "\" is not an array");
    return &*it;
}

// Required list of texts. An empty array gives an empty list; a single entry that is not a text
// fails the whole answer, so no shortened list is returned.
OccomStringList StrList(const json& j, const char* lpName) {
    OccomStringList rc;
    for (const json& e : Array(j, lpName)) {
        if (!e.is_string()) BadAnswer(std::string("\"") + lpName + "\" holds a non-text");
        rc.push_back(OccapFromUtf8(e.get<std::string>()));
    }
    return rc;
}

// Takes the value itself, not the object that holds it; lpName serves only the error text. This
// lets OptDate pass on what it has already found, while a required date is fetched with Field
// first.
OccomDateTime Date(const json& v, const char* lpName) {
    OccomDateTime d;
    // The type test must stand before the parse: reading a non-text as a string would throw the
    // JSON library's own exception instead of the protocol error.
    if (!v.is_string() || !OccapParseWireDate(v.get<std::string>(), d))
        BadAnswer(std::string("\"") + lpName + "\" is not a date");
    return d;
}

// Missing and null both mean absent. A text that is present but does not parse is a protocol
// failure and is not quietly turned into absent.
OccomOptionalDateTime OptDate(const json& j, const char* lpName) {
    auto it = j.find(lpName);
    if (it == j.end() || it->is_null()) return OccomOptionalDateTime::Absent();
    return OccomOptionalDateTime(Date(*it, lpName));
}

// --- writing requests

std::string U8(const OccomString& s) {
    return OccapUtf8(s);
}

// Keeps a null text apart from an empty one on the wire: null is sent as JSON null, an empty text
// as "". Used where a request makes that difference, such as the user of a history filter or the
// notification addresses.
json TextOrNull(const OccomString& s) {
    if (s.IsNull()) return nullptr;
    return U8(s);
}

json TextList(const OccomStringList& rc) {
    // Started as an array on purpose: a default JSON value is null, so an empty list would be sent
    // as null instead of [].
    json a = json::array();
    for (const OccomString& s : rc) a.push_back(U8(s));
    return a;
}

// The tiers travel as their enum numbers, so changing the numbering of the enum changes the
// protocol. As in TextList, an empty list is sent as [].
json TierList(const OwccUsrUserAuthorityTypeList& rc) {
    json a = json::array();
    for (OwccUsrUserAuthorityType t : rc) a.push_back(static_cast<int>(t));
    return a;
}

// The counterpart of OptBool: an absent flag is written as null, and OptBool reads null as absent,
// so the third state survives the way out and back.
json FlagOrNull(const OccomOptionalBool& b) {
    if (!b.HasValue()) return nullptr;
    return b.Value();
}

// Shared by GetLoginHistoryList and DeleteLoginHistory, so one condition yields the same body for
// both: what a caller lists and then deletes is described to the service in the same terms. Both
// dates are always sent; a null UserKeyName is sent as null and not left out.
json HistoryFilter(const OwcapLoginHistoryFilterCondition& c) {
    return json{{"DateStart", OccapFormatWireDate(c.DateStart)},
                {"DateEnd", OccapFormatWireDate(c.DateEnd)},
                {"AccountType", static_cast<int>(c.AccountType)},
                {"UserKeyName", TextOrNull(c.UserKeyName)}};
}

// --- records

OccapUAUserListEntry UserEntry(const json& u) {
    // Reads the user fields that the plain list, the list with login state and the list with grant
    // authority have in common. Every field but AllowVantelAccountLoginFlag is required, so one
    // incomplete user fails the whole list. A field added here becomes required in all answers
    // that carry such users.
    OccapUAUserListEntry e;
    e.UserKeyName = Str(u, "UserKeyName");
    e.UserName = Str(u, "UserName");
    e.UserDisplayName = Str(u, "UserDisplayName");
    e.UserDisplayNameF = Str(u, "UserDisplayNameF");
    e.EMail = Str(u, "EMail");
    e.UserAuthorityType = static_cast<OwccUsrUserAuthorityType>(Int(u, "UserAuthorityType"));
    // Last login and last password change: shown in the user's local time.
    e.ExtraInfo1 = OccapFromUtf8(OccapLocalDateText(Utf8Str(u, "ExtraInfo1")));
    e.ExtraInfo2 = OccapFromUtf8(OccapLocalDateText(Utf8Str(u, "ExtraInfo2")));
    e.DataAccessAuthority =
        static_cast<OwccUsrDataAccessAuthorityType>(Int(u, "DataAccessAuthority"));
    e.NewDeviceNotificationFlag = Bool(u, "NewDeviceNotificationFlag");
    e.PasswordChangeRequestFlag = Bool(u, "PasswordChangeRequestFlag");
    e.AccountLockFlag = Bool(u, "AccountLockFlag");
    e.IdpNameId = Str(u, "IdpNameId");
    e.AllowVantelAccountLoginFlag = OptBool(u, "AllowVantelAccountLoginFlag");
    return e;
}

// No value means that the service left the list out; an empty list means that it sent [].
// Everything is copied out of j, so callers may pass a temporary answer straight in.
std::optional<OccapUAUserList> UserList(const json& j, const char* lpName) {
    const json* pList = OptArray(j, lpName);
    if (!pList) return std::nullopt;
    OccapUAUserList list;
    for (const json& u : *pList) list.Add(UserEntry(u));
    return list;
}

// Reads largely the same wire fields as UserEntry into the user management types, which have their
// own enums and no ExtraInfo texts. Password is not read from the answer and keeps its default; it
// exists for the way out, in KeldaUserToWrite.
OccapUMKeldaUser KeldaUser(const json& u) {
    OccapUMKeldaUser k;
    k.UserKeyName = Str(u, "UserKeyName");
    k.UserName = Str(u, "UserName");
    k.UserDisplayName = Str(u, "UserDisplayName");
    k.UserDisplayNameF = Str(u, "UserDisplayNameF");
    k.EMail = Str(u, "EMail");
    k.UserAuthorityType = static_cast<OccapUMUserAuthorityType>(Int(u, "UserAuthorityType"));
    k.DataAccessAuthority =
        static_cast<OccapUMDataAccessAuthorityType>(Int(u, "DataAccessAuthority"));
    k.NewDeviceNotificationFlag = Bool(u, "NewDeviceNotificationFlag");
    k.PasswordChangeRequestFlag = Bool(u, "PasswordChangeRequestFlag");
    k.AccountLockFlag = Bool(u, "AccountLockFlag");
    k.IdpNameId = Str(u, "IdpNameId");
    k.AllowVantelAccountLoginFlag = OptBool(u, "AllowVantelAccountLoginFlag");
    return k;
}

// The writing side of KeldaUser, with the same field names plus Password. A field added to one of
// the two usually needs its match in the other. The optional flag is written as null when absent,
// so the key is present in every request.
json KeldaUserToWrite(const OccapUMKeldaUser& u) {
    return json{{"UserKeyName", U8(u.UserKeyName)},
                {"UserName", U8(u.UserName)},
                {"Password", U8(u.Password)},
                {"UserDisplayName", U8(u.UserDisplayName)},
                {"UserDisplayNameF", U8(u.UserDisplayNameF)},
                {"EMail", U8(u.EMail)},
                {"UserAuthorityType", static_cast<int>(u.UserAuthorityType)},
                {"DataAccessAuthority", static_cast<int>(u.DataAccessAuthority)},
                {"NewDeviceNotificationFlag", u.NewDeviceNotificationFlag},
                {"PasswordChangeRequestFlag", u.PasswordChangeRequestFlag},
                {"AccountLockFlag", u.AccountLockFlag},
                {"IdpNameId", U8(u.IdpNameId)},
                {"AllowVantelAccountLoginFlag", FlagOrNull(u.AllowVantelAccountLoginFlag)}};
}

// Takes the whole answer, not the list, since the app and the tool query both deliver their
// entries under ServiceList. No value means that the list was left out or null.
std::optional<OccapUAUserGrantServiceList> GrantServiceList(const json& j) {
    const json* pList = OptArray(j, "ServiceList");
    if (!pList) return std::nullopt;
    OccapUAUserGrantServiceList list;
    // Within an entry the three inner lists are required: the service may omit ServiceList as a
    // whole, but an entry without its workgroup or user list is a protocol failure.
    for (const json& s : *pList) {
        OccapUAUserGrantServiceListEntry e;
        e.ServiceKeyName = Str(s, "ServiceKeyName");
        e.UgsAuthoritySetting =
            static_cast<OccapUAUserGrantServiceAuthoritySetting>(Int(s, "UgsAuthorityType"));
        for (const json& t : Array(s, "UserAuthorityTypeList")) {
            if (!t.is_number_integer()) BadAnswer("a tier is not an integer");
            e.UserAuthorityTypeList.push_back(static_cast<OwccUsrUserAuthorityType>(t.get<int>()));
        }
        e.WorkgroupKeyNameList = StrList(s, "WorkgroupKeyNameList");
        e.UserKeyNameList = StrList(s, "UserKeyNameList");
        list.Add(e);
    }
    return list;
}

// The logged-in user's information of the three online logins (values 1 to 13).
struct CLoginValues {
    // One holder for what both an online answer and an offline cache record deliver, so the logins
    // can share a single way of handing it to the caller.
    OccomString m_groupKeyName, m_groupName, m_groupDisplayName, m_userKeyName, m_userName,
        m_userDisplayName;
    // The initial values here and below only keep the plain members from being indeterminate;
    // LoginValuesFromAnswer and LoginValuesFromCache both overwrite them.
    OwccUsrUserAuthorityType m_eAuthority = OwccUsrUserAuthorityTypeGeneral;
    OccomStringList m_rcWorkgroupKeyNames;
    OccomString m_loginKey;
    int m_nPasswordValidDays = 0;
    OccomString m_encryptionKey;
    OwccUsrDataAccessAuthorityType m_eDataAccess = OwccUsrDataAccessAuthorityTypeLimited;
    OccomString m_ormeliKey;

    // The logins call this as their last step, after every read and check has succeeded, so a
    // failed login leaves these output parameters as they were. The first six are all of the same
    // type: the compiler will not notice two swapped arguments, so any change of order must be
    // made at each caller too.
    void Assign(OccomString& groupKeyName, OccomString& groupName, OccomString& groupDisplayName,
                OccomString& userKeyName, OccomString& userName, OccomString& userDisplayName,
                OwccUsrUserAuthorityType& eAuthority, OccomStringList& rcWorkgroupKeyNames,
                OccomString& loginKey, int& nPasswordValidDays, OccomString& encryptionKey,
                OwccUsrDataAccessAuthorityType& eDataAccess, OccomString& ormeliKey) const {
        groupKeyName = m_groupKeyName;
        groupName = m_groupName;
        groupDisplayName = m_groupDisplayName;
        userKeyName = m_userKeyName;
        userName = m_userName;
        userDisplayName = m_userDisplayName;
        eAuthority = m_eAuthority;
        rcWorkgroupKeyNames = m_rcWorkgroupKeyNames;
        loginKey = m_loginKey;
        nPasswordValidDays = m_nPasswordValidDays;
        encryptionKey = m_encryptionKey;
        eDataAccess = m_eDataAccess;
        ormeliKey = m_ormeliKey;
    }
};

// Reads all values of a login before anything is handed out or stored; the first missing or
// mistyped field throws. m_ormeliKey comes from the wire field ProductEncryptionKey, whose name
// differs from the member's.
CLoginValues LoginValuesFromAnswer(const json& j) {
    CLoginValues v;
    v.m_groupKeyName = Str(j, "GroupKeyName");
    v.m_groupName = Str(j, "GroupName");
    v.m_groupDisplayName = Str(j, "GroupDisplayName");
    v.m_userKeyName = Str(j, "UserKeyName");
    v.m_userName = Str(j, "UserName");
    v.m_userDisplayName = Str(j, "UserDisplayName");
    v.m_eAuthority = static_cast<OwccUsrUserAuthorityType>(Int(j, "UserAuthorityType"));
    v.m_rcWorkgroupKeyNames = StrList(j, "WorkgroupKeyNames");
    v.m_loginKey = Str(j, "LoginKey");
    v.m_nPasswordValidDays = Int(j, "PasswordValidDays");
    v.m_encryptionKey = Str(j, "EncryptionKey");
    v.m_eDataAccess = static_cast<OwccUsrDataAccessAuthorityType>(Int(j, "DataAccessAuthority"));
    v.m_ormeliKey = Str(j, "ProductEncryptionKey");
    return v;
}

// The offline counterpart of LoginValuesFromAnswer. The record already has typed members, so
// nothing is checked for presence here; texts are converted and the two authority numbers are cast
// back to their enums.
CLoginValues LoginValuesFromCache(const COccapCachedLogin& c) {
    CLoginValues v;
    v.m_groupKeyName = OccapFromUtf8(c.m_strGroupKeyName);
    v.m_groupName = OccapFromUtf8(c.m_strGroupName);
    v.m_groupDisplayName = OccapFromUtf8(c.m_strGroupDisplayName);
    v.m_userKeyName = OccapFromUtf8(c.m_strUserKeyName);
    v.m_userName = OccapFromUtf8(c.m_strUserName);
    v.m_userDisplayName = OccapFromUtf8(c.m_strUserDisplayName);
    v.m_eAuthority = static_cast<OwccUsrUserAuthorityType>(c.m_nUserAuthorityType);
    for (const std::string& s : c.m_rcWorkgroupKeyNames)
        v.m_rcWorkgroupKeyNames.push_back(OccapFromUtf8(s));
    v.m_loginKey = OccapFromUtf8(c.m_strLoginKey);
    v.m_nPasswordValidDays = c.m_nPasswordValidDays;
    v.m_encryptionKey = OccapFromUtf8(c.m_strEncryptionKey);
    v.m_eDataAccess = static_cast<OwccUsrDataAccessAuthorityType>(c.m_nDataAccessAuthority);
    v.m_ormeliKey = OccapFromUtf8(c.m_strOrmeliEncryptionKey);
    return v;
}

// Reads the same thirteen fields as LoginValuesFromAnswer, as UTF-8 and plain integers. The two
// functions and LoginValuesFromCache must be changed together: a value missing here would be
// filled after an online login but not after an offline one.
COccapCachedLogin CacheRecordFromAnswer(const json& j) {
    COccapCachedLogin c;
    c.m_strGroupKeyName = Utf8Str(j, "GroupKeyName");
    c.m_strGroupName = Utf8Str(j, "GroupName");
    c.m_strGroupDisplayName = Utf8Str(j, "GroupDisplayName");
    c.m_strUserKeyName = Utf8Str(j, "UserKeyName");
    c.m_strUserName = Utf8Str(j, "UserName");
    c.m_strUserDisplayName = Utf8Str(j, "UserDisplayName");
    c.m_nUserAuthorityType = Int(j, "UserAuthorityType");
    // StrList does the type check and converts each name to the client's text type; the record
    // stores UTF-8, so the names are converted back.
    for (const OccomString& w : StrList(j, "WorkgroupKeyNames"))
        c.m_rcWorkgroupKeyNames.push_back(OccapUtf8(w));
    c.m_strLoginKey = Utf8Str(j, "LoginKey");
    c.m_nPasswordValidDays = Int(j, "PasswordValidDays");
    c.m_strEncryptionKey = Utf8Str(j, "EncryptionKey");
    c.m_nDataAccessAuthority = Int(j, "DataAccessAuthority");
    c.m_strOrmeliEncryptionKey = Utf8Str(j, "ProductEncryptionKey");
    return c;
}

// Gathers the four proxy parameters of a login as UTF-8. The result serves the login request and
// is then written into the authentication information, so the later calls of that login take the
// same way.
COccapProxy ProxyOf(const OccomString& address, const OccomString& userName,
                    const OccomString& password, const OccomString& domain) {
    COccapProxy p;
    p.m_strAddress = U8(address);
    p.m_strUserName = U8(userName);
    p.m_strPassword = U8(password);
    p.m_strDomain = U8(domain);
    return p;
}

std::string Base64Key(const OccapEncryptionKeyBytes& key) {
    // Sized at compile time for a key of 16 bytes: six groups of four characters, the last one
    // padded, make 24, and the terminating zero makes 25. A longer key type would need this 16
    // changed with it, as libsodium aborts the process when the buffer is too short.
    char sz[sodium_base64_ENCODED_LEN(16, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(sz, sizeof sz, key.data(), key.size(), sodium_base64_VARIANT_ORIGINAL);
    return sz;
}

// Each override builds a JSON body, sends it and unpacks the answer into the caller's parameters.
// Session data is no member of the object: service URL, token and proxy travel in the
// authentication information that a login returns and every later call hands back. One backend can
// therefore serve several logins; what it holds itself are the settings, the transport and the two
// login caches.
class COccapHttpsBackend final : public OccapClientBackend {
public:
    // Each member is built from the parameter and not from m_settings, so the order in which the
    // members are declared does not matter here.
    explicit COccapHttpsBackend(const COccapHttpsSettings& settings)
        : m_settings(settings), m_transport(settings), m_cache(settings), m_ssoCache(settings) {}

    // --- the wire

    // One request to the service at strBaseUrl; the JSON object of its answer.
    json Call(const std::string& strBaseUrl, const char* lpOperation, const json& request,
              const std::string& strToken, const COccapProxy& proxy) const {
        // Slashes at the end are dropped so that the joined path has exactly one before v1: a base
        // that ends in "/auth//" gives "/auth/v1/Login" for the operation Login. PostLoggedIn
        // builds its URL by the same rule, and the two must stay alike.
        std::string strUrl = strBaseUrl;
        while (!strUrl.empty() && strUrl.back() == '/') strUrl.pop_back();
        strUrl += "/v1/";
        strUrl += lpOperation;
        // dump throws when a text in the request is not valid UTF-8, so such a request fails here,
        // before anything is sent.
        COccapHttpReply reply = m_transport.Post(strUrl, request.dump(), strToken, proxy);
        return OccapCheckServiceReply(reply, lpOperation);
    }

    // A request of a login, to the service and through the proxy of that login.
    json CallLoggedIn(const char* lpOperation, const json& request,
                      const OccomString& authenticationInfo) const {
        // Sending and checking are separate steps so that PostLoggedIn can also serve readers that
        // take the raw reply. Methods that ignore the returned object still have their reply
        // checked here.
        return OccapCheckServiceReply(PostLoggedIn(lpOperation, request, authenticationInfo),
                                      lpOperation);
    }

    // The same request, its answer unread (for the readers that need no document).
    COccapHttpReply PostLoggedIn(const char* lpOperation, const json& request,
                                 const OccomString& authenticationInfo) const {
        // The reference is to this thread's stored copy and stays valid until LoggedInInfo is
        // called on the same thread with another text. It is used up within this method and must
        // not be kept longer.
        const COccapAuthInfo& info = LoggedInInfo(authenticationInfo);
        std::string strUrl = info.m_strServiceUrl;
        while (!strUrl.empty() && strUrl.back() == '/') strUrl.pop_back();
        strUrl += "/v1/";
        strUrl += lpOperation;
        return m_transport.Post(strUrl, request.dump(), info.m_strSessionToken, info.m_proxy);
    }

    // The authentication information, read and checked once per text and
    // thread: every call of a login hands in the same text. The session token
    // and the proxy password are wiped when another text replaces it.
    static const COccapAuthInfo& LoggedInInfo(const OccomString& authenticationInfo) {
        // A store with room for one login: m_text is the key and m_info what was read from it. The
        // destructor runs when the thread ends and wipes the last login's secrets then.
        struct CLast {
            OccomString m_text;
            COccapAuthInfo m_info;
            ~CLast() { Wipe(); }
            void Wipe() {
                // Assigning as many zeros as there are characters writes over the existing buffer;
                // clearing the string would only reset its length. This has to come before m_info
                // is replaced below, because after that the old buffers can no longer be reached.
                m_info.m_strSessionToken.assign(m_info.m_strSessionToken.size(), '\0');
                m_info.m_proxy.m_strPassword.assign(m_info.m_proxy.m_strPassword.size(), '\0');
                m_text = OccomString();
                m_info = COccapAuthInfo();
            }
        };
        // Each thread has its own copy, so no lock is needed and no thread can replace the
        // information while another is posting with it.
        thread_local CLast t_last;
        // The null test keeps an empty slot from matching when the caller hands in a null text;
        // such a text goes on to be read and checked like any other.
        if (!t_last.m_text.IsNull() && t_last.m_text == authenticationInfo) return t_last.m_info;
        // Wiped before the new text is read: if reading or checking throws, the slot is left empty
        // and does not still hold the previous login.
        t_last.Wipe();
        COccapAuthInfo info = OccapReadAuthInfo(authenticationInfo);
        // The URL in the text is put into otherwise default settings so that it must pass the same
        // check as a configured one. The session token and the request bodies go to this URL, so
        // the check has to come before the information is stored and used.
        COccapHttpsSettings check;
        check.m_strServiceUrl = info.m_strServiceUrl;
        std::string strError;
        if (!OccapCheckHttpsSettings(check, strError))
            throw OccapClientException("the authentication information: " + strError);
        // The information is stored first and its text last. Should something throw between the
        // two, the slot has no text yet and will not match on the next call.
        t_last.m_info = std::move(info);
        t_last.m_text = authenticationInfo;
        return t_last.m_info;
    }

    // A request without a login, to the configured service.
    json CallConfigured(const char* lpOperation, const json& request,
                        const COccapProxy& proxy) const {
        // Tested at each call and not once for the whole object, because methods that read only
        // the login caches, such as GetLoginCacheInfo, need no service URL and do not come here.
        if (m_settings.m_strServiceUrl.empty())
            throw OccomException(
                OCCAP_CODE_UNPROTOCOL_ERROR,
                OccapFromUtf8(std::string("no authentication service is configured: set ") +
                              OCCAP_ENV_SERVICE_URL +
                              " or service_url in $XDG_CONFIG_HOME/vexo/" OCCAP_CONFIG_FILE_NAME
                              " or /etc/vexo/" OCCAP_CONFIG_FILE_NAME));
        // The token is empty because there is no session yet: this serves the logins and the SSO
        // settings query that precedes one.
        return Call(m_settings.m_strServiceUrl, lpOperation, request, std::string(), proxy);
    }

    // The three online logins share this: request, answer, authentication
    // information, and the cache entry of a password login.
    CLoginValues OnlineLogin(const char* lpOperation, json request, const COccapProxy& proxy,
                             const std::string& strCacheGroup, const std::string& strCacheUser,
                             const std::string* pCachePassword, OccomString* pIdpNameId,
                             OccomString& authenticationInfo, json* pAnswer = nullptr) const {
        // The request is taken by value so that the computer name can be added here, once for all
        // three logins, and not in each caller's body.
        request["ComputerName"] = OccapComputerName();
        json answer = CallConfigured(lpOperation, request, proxy);
        // Copied before the answer is read, for LoginBySSO, which needs further fields of it to
        // fill the SSO cache.
        if (pAnswer) *pAnswer = answer;
        // Read before authenticationInfo is written and before the cache is touched, so an
        // incomplete answer leaves neither a usable session text nor a cache entry behind.
        CLoginValues values = LoginValuesFromAnswer(answer);
        if (pIdpNameId) *pIdpNameId = Str(answer, "IdpNameId");
        COccapAuthInfo info;
        info.m_strServiceUrl = m_settings.m_strServiceUrl;
        info.m_strSessionToken = Utf8Str(answer, "SessionToken");
        // An empty token is what CallConfigured sends for requests without a login. Accepting one
        // would make the login look successful while every later call went out without a session.
        if (info.m_strSessionToken.empty()) BadAnswer("the session token is empty");
        info.m_proxy = proxy;
        // The names are the ones typed at the login, not those in the answer, because the offline
        // login looks its entry up by what the user types. For an SSO login they stay empty, and
        // FollowPasswordChange takes an empty user name as its sign to do nothing.
        if (pCachePassword) {
            info.m_strCacheGroupName = strCacheGroup;
            info.m_strCacheUserName = strCacheUser;
        }
        authenticationInfo = OccapMakeAuthInfo(info);
        // Only a password login stores an entry here, and only when a cache directory is set;
        // LoginBySSO passes no password and fills its own cache. The names were put into the
        // authentication information above even without a directory.
        if (pCachePassword && !m_settings.m_strCacheDir.empty())
            m_cache.Store(strCacheGroup, strCacheUser, *pCachePassword,
                          CacheRecordFromAnswer(answer));
        return values;
    }

    // --- login and session

    void Login(const OccomString& groupName, const OccomString& userName,
               const OccomString& password, const OccomString& proxyAddress,
               const OccomString& proxyUserName, const OccomString& proxyPassword,
               const OccomString& proxyDomain, OccomString& groupKeyName, OccomString& outGroupName,
               OccomString& groupDisplayName, OccomString& userKeyName, OccomString& outUserName,
               OccomString& userDisplayName, OwccUsrUserAuthorityType& userAuthorityType,
               OccomStringList& workgroupKeyNames, OccomString& loginKey, int& passwordValidDays,
               OccomString& encryptionKey, OwccUsrDataAccessAuthorityType& dataAccessAuthority,
               OccomString& ormeliEncryptionKey, OccomString& authenticationInfo) override {
        std::string strPassword = U8(password);
        // The password is converted once and used twice: in the body for the service and, by
        // pointer, for the cache entry that OnlineLogin writes.
        json request = {
            {"GroupName", U8(groupName)}, {"UserName", U8(userName)}, {"Password", strPassword}};
        // Group and user name go in a second time as the key of the cache entry. The null pointer
        // stands for the IdpNameId, which a password login does not read from the answer.
        CLoginValues v =
            OnlineLogin("Login", std::move(request),
                        ProxyOf(proxyAddress, proxyUserName, proxyPassword, proxyDomain),
                        U8(groupName), U8(userName), &strPassword, nullptr, authenticationInfo);
        sodium_memzero(strPassword.data(), strPassword.size());
        // Reached only when OnlineLogin has returned, so these outputs change only on success.
        v.Assign(groupKeyName, outGroupName, groupDisplayName, userKeyName, outUserName,
                 userDisplayName, userAuthorityType, workgroupKeyNames, loginKey, passwordValidDays,
                 encryptionKey, dataAccessAuthority, ormeliEncryptionKey);
    }

    void LoginAndChangePassword(
        const OccomString& groupName, const OccomString& userName, const OccomString& oldPassword,
        const OccomString& newPassword, const OccomString& proxyAddress,
        const OccomString& proxyUserName, const OccomString& proxyPassword,
        const OccomString& proxyDomain, OccomString& groupKeyName, OccomString& outGroupName,
        OccomString& groupDisplayName, OccomString& userKeyName, OccomString& outUserName,
        OccomString& userDisplayName, OwccUsrUserAuthorityType& userAuthorityType,
        OccomStringList& workgroupKeyNames, OccomString& loginKey, int& passwordValidDays,
        OccomString& encryptionKey, OwccUsrDataAccessAuthorityType& dataAccessAuthority,
        OccomString& ormeliEncryptionKey, OccomString& authenticationInfo) override {
        std::string strNewPassword = U8(newPassword);
        // The old password is needed only by the service. The new one has its own variable because
        // OnlineLogin also stores the cache entry with it, which is why FollowPasswordChange is
        // not called after this login.
        json request = {{"GroupName", U8(groupName)},
                        {"UserName", U8(userName)},
                        {"OldPassword", U8(oldPassword)},
                        {"NewPassword", strNewPassword}};
        // The cache learns the new password: it is the one the user types next.
        CLoginValues v =
            OnlineLogin("LoginAndChangePassword", std::move(request),
                        ProxyOf(proxyAddress, proxyUserName, proxyPassword, proxyDomain),
                        U8(groupName), U8(userName), &strNewPassword, nullptr, authenticationInfo);
        sodium_memzero(strNewPassword.data(), strNewPassword.size());
        v.Assign(groupKeyName, outGroupName, groupDisplayName, userKeyName, outUserName,
                 userDisplayName, userAuthorityType, workgroupKeyNames, loginKey, passwordValidDays,
                 encryptionKey, dataAccessAuthority, ormeliEncryptionKey);
    }

    void LoginBySSO(const OccomString& groupName, const OccomString& samlResponse,
                    const OccomString& proxyAddress, const OccomString& proxyUserName,
                    const OccomString& proxyPassword, const OccomString& proxyDomain,
                    OccomString& groupKeyName, OccomString& outGroupName,
                    OccomString& groupDisplayName, OccomString& userKeyName, OccomString& userName,
                    OccomString& userDisplayName, OwccUsrUserAuthorityType& userAuthorityType,
                    OccomStringList& workgroupKeyNames, OccomString& loginKey,
                    int& passwordValidDays, OccomString& encryptionKey,
                    OwccUsrDataAccessAuthorityType& dataAccessAuthority,
                    OccomString& ormeliEncryptionKey, OccomString& idpNameId,
                    OccomString& authenticationInfo) override {
        json request = {{"GroupName", U8(groupName)}, {"SamlResponse", U8(samlResponse)}};
        // Kept in a variable because it is used twice: for the login itself and for the settings
        // query in StoreSsoCacheEntry, which has to take the same way to the service.
        const COccapProxy proxy = ProxyOf(proxyAddress, proxyUserName, proxyPassword, proxyDomain);
        json answer;
        // The null password pointer makes OnlineLogin skip the password cache and leave the cache
        // names out of the authentication information. The last argument brings back the whole
        // answer for the SSO cache entry.
        CLoginValues v =
            OnlineLogin("LoginBySSO", std::move(request), proxy, std::string(), std::string(),
                        nullptr, &idpNameId, authenticationInfo, &answer);
        // Comes after OnlineLogin because it needs idpNameId and the answer, which that call
        // fills. It costs one more request to the service, and is skipped when there is no
        // directory to store in.
        if (!m_settings.m_strCacheDir.empty())
            StoreSsoCacheEntry(U8(groupName), U8(samlResponse), U8(idpNameId), answer, proxy);
        v.Assign(groupKeyName, outGroupName, groupDisplayName, userKeyName, userName,
                 userDisplayName, userAuthorityType, workgroupKeyNames, loginKey, passwordValidDays,
                 encryptionKey, dataAccessAuthority, ormeliEncryptionKey);
    }

    // The SSO cache entry of an online SSO login. What offline responses will
    // be checked against comes from the service: the group's issuer and key
    // (its SSO settings) and the service's entity id (the answer's EntityId
    // when it sends one, else the one audience of the accepted response that
    // the verifier accepts). Any failure only leaves no entry.
    void StoreSsoCacheEntry(const std::string& strGroupName, const std::string& strSamlResponse,
                            const std::string& strIdpNameId, const json& answer,
                            const COccapProxy& proxy) const {
        try {
            // This query runs without a token, by the group name alone. It fetches the issuer and
            // key from the service and does not take them from the SAML response, so that a
            // response cannot name the data it will later be checked against.
            json settings =
                CallConfigured("GetSSOSettingsByGroupName", {{"GroupName", strGroupName}}, proxy);
            // Without delivered settings, or with SSO switched off for the group, there is no
            // issuer or key to check an offline response with, so no entry is written. A missing
            // flag throws and ends in the catch below.
            if (!Bool(settings, "Delivered") || !Bool(settings, "UseSSO")) return;
            COccapSsoTrust trust;
            trust.m_strIssuer = Utf8Str(settings, "Issuer");
            trust.m_strCertKey = Utf8Str(settings, "CertKey");
            auto it = answer.find("EntityId");
            // An EntityId that is null or not a text counts as not sent and leads to the search in
            // the response. It is not treated as a protocol failure, since the login itself has
            // already succeeded.
            if (it != answer.end() && it->is_string()) {
                trust.m_strAudience = it->get<std::string>();
            } else if (!COccapSsoCache::FindAudience(strSamlResponse, trust.m_strIssuer,
                                                     trust.m_strCertKey, std::time(nullptr),
                                                     trust.m_strAudience)) {
                return;
            }
            m_ssoCache.Store(strGroupName, strSamlResponse, strIdpNameId, trust,
                             CacheRecordFromAnswer(answer));
        } catch (const std::exception&) {
            // The login stands; it only cannot be repeated offline.
        }
    }

    // Ends the session at the service by its token. The login cache is not touched, so an entry
    // stored earlier stays for offline logins.
    void Logout(const OccomString& authenticationInfo) override {
        CallLoggedIn("Logout", json::object(), authenticationInfo);
    }

    // UserName is the user to be logged out, whereas the authentication information is that of the
    // caller who asks for it.
    void LogoutByForce(const OccomString& userName,
                       const OccomString& authenticationInfo) override {
        CallLoggedIn("LogoutByForce", {{"UserName", U8(userName)}}, authenticationInfo);
    }

    // The body is an empty object: the session token alone tells the service which login is meant.
    // Both values are required in the answer, and the outputs should be used only when the call
    // returns normally.
    void CheckLogin(TimeoutType& timeoutType, int& timeoutMinutes,
                    const OccomString& authenticationInfo) override {
        json a = CallLoggedIn("CheckLogin", json::object(), authenticationInfo);
        timeoutType = static_cast<TimeoutType>(Int(a, "TimeoutType"));
        timeoutMinutes = Int(a, "TimeoutMinutes");
    }

    // True as soon as either store has an entry, from a password login or an SSO login. It does
    // not tell which one, nor for which user.
    bool ExistsLoginCacheInfo() override { return m_cache.Exists() || m_ssoCache.Exists(); }

    void GetLoginCacheInfo(const OccomString& groupName, const OccomString& userName,
                           const OccomString& password, OccomString& groupKeyName,
                           OccomString& outGroupName, OccomString& groupDisplayName,
                           OccomString& userKeyName, OccomString& outUserName,
                           OccomString& userDisplayName,
                           OwccUsrUserAuthorityType& userAuthorityType,
                           OccomStringList& workgroupKeyNames, OccomString& loginKey,
                           int& passwordValidDays, OccomString& encryptionKey,
                           OwccUsrDataAccessAuthorityType& dataAccessAuthority,
                           OccomString& ormeliEncryptionKey) override {
        // Works from the cache alone, without a request, and therefore yields no authentication
        // information: calls that need a session still need an online login.
        std::string strPassword = U8(password);
        COccapCachedLogin cached;
        try {
            cached = m_cache.Login(U8(groupName), U8(userName), strPassword);
        } catch (...) {
            // The cache login may throw, so the copy of the password is overwritten on this way
            // out as well. The bare throw passes the original exception on with its type
            // unchanged, which callers need to tell the reasons apart.
            sodium_memzero(strPassword.data(), strPassword.size());
            throw;
        }
        sodium_memzero(strPassword.data(), strPassword.size());
        LoginValuesFromCache(cached).Assign(
            groupKeyName, outGroupName, groupDisplayName, userKeyName, outUserName, userDisplayName,
            userAuthorityType, workgroupKeyNames, loginKey, passwordValidDays, encryptionKey,
            dataAccessAuthority, ormeliEncryptionKey);
    }

    void GetLoginCacheInfoBySSO(const OccomString& groupName, const OccomString& idpCertificate,
                                const OccomString& samlResponse, OccomString& groupKeyName,
                                OccomString& outGroupName, OccomString& groupDisplayName,
                                OccomString& userKeyName, OccomString& userName,
                                OccomString& userDisplayName,
                                OwccUsrUserAuthorityType& userAuthorityType,
                                OccomStringList& workgroupKeyNames, OccomString& loginKey,
                                int& passwordValidDays, OccomString& encryptionKey,
                                OwccUsrDataAccessAuthorityType& dataAccessAuthority,
                                OccomString& ormeliEncryptionKey) override {
        // The response and the certificate are judged inside the SSO cache; when it throws, no
        // output has been written yet. As with the password variant, no session results from this.
        COccapCachedLogin cached =
            m_ssoCache.Login(U8(groupName), U8(idpCertificate), U8(samlResponse));
        LoginValuesFromCache(cached).Assign(
            groupKeyName, outGroupName, groupDisplayName, userKeyName, userName, userDisplayName,
            userAuthorityType, workgroupKeyNames, loginKey, passwordValidDays, encryptionKey,
            dataAccessAuthority, ormeliEncryptionKey);
    }

    // --- users

    void GetUserListWithLoginState(std::optional<OccapUAUserListWithLoginState>& list,
                                   const OccomString& authenticationInfo,
                                   const OccapEncryptionKeyBytes& encryptionKey) override {
        json a = CallLoggedIn("GetUserListWithLoginState",
                              {{"EncryptionKey", Base64Key(encryptionKey)}}, authenticationInfo);
        const json* pList = OptArray(a, "UserList");
        // A list the service left out resets the caller's list, so that it cannot keep the users
        // of an earlier call. An empty array takes the other way and gives an empty list.
        if (!pList) {
            list.reset();
            return;
        }
        // Filled in a local and moved to the caller at the end, so a bad entry halfway through
        // does not leave a partial list behind.
        OccapUAUserListWithLoginState result;
        for (const json& u : *pList) {
            OccapUAUserListWithLoginStateEntry e;
            // UserEntry reads and checks the common fields, including the conversion of the two
            // dates to local time; only the login fields are read from u directly. The new-device
            // and password-change flags are checked there too, though this entry type does not
            // take them over.
            OccapUAUserListEntry base = UserEntry(u);
            e.UserKeyName = base.UserKeyName;
            e.UserName = base.UserName;
            e.UserDisplayName = base.UserDisplayName;
            e.UserDisplayNameF = base.UserDisplayNameF;
            e.EMail = base.EMail;
            e.UserAuthorityType = base.UserAuthorityType;
            e.LoginState = Bool(u, "LoginState");
            e.LoginInfo = Str(u, "LoginInfo");
            e.ExtraInfo1 = base.ExtraInfo1;
            e.ExtraInfo2 = base.ExtraInfo2;
            e.DataAccessAuthority = base.DataAccessAuthority;
            e.AccountLockFlag = base.AccountLockFlag;
            // Unlike LoginState and LoginInfo the date may be missing or null, and is then absent
            // and not some default date.
            e.LoginDate = OptDate(u, "LoginDate");
            e.IdpNameId = base.IdpNameId;
            e.AllowVantelAccountLoginFlag = base.AllowVantelAccountLoginFlag;
            result.Add(e);
        }
        list = std::move(result);
    }

    void GetUserList(std::optional<OccapUAUserList>& list,
                     const OccomString& authenticationInfo) override {
        // The temporary answer lives until the end of this statement, and UserList copies every
        // entry out of it before then.
        list =
            UserList(CallLoggedIn("GetUserList", json::object(), authenticationInfo), "UserList");
    }

    json UserChange(bool loginUser, const OccomString& oldUserName, const OccomString& newUserName,
                    bool userKeyNameUpdateFlag, const OccomString& newUserDisplayName,
                    const OccomString& newUserDisplayNameF, const OccomString& newEMail,
                    const OccomString& oldPassword, const OccomString& newPassword,
                    OwccUsrUserAuthorityType newUserAuthorityType,
                    OwccUsrDataAccessAuthorityType newDataAccessAuthority,
                    bool newNewDeviceNotificationFlag, bool newPasswordChangeRequestFlag,
                    bool newAccountLockFlag, const OccomString& newIdpNameId,
                    const OccomOptionalBool& newAllowVantelAccountLoginFlag) const {
        // The body that SetUserInfo and SetUserInfoBySSO share. The key is NewIdpNameID with a
        // capital D, while the answers use IdpNameId; the spelling is part of the protocol and
        // must not be made uniform on this side alone.
        return json{{"LoginUser", loginUser},
                    {"OldUserName", U8(oldUserName)},
                    {"NewUserName", U8(newUserName)},
                    {"UserKeyNameUpdateFlag", userKeyNameUpdateFlag},
                    {"NewUserDisplayName", U8(newUserDisplayName)},
                    {"NewUserDisplayNameF", U8(newUserDisplayNameF)},
                    {"NewEMail", U8(newEMail)},
                    {"OldPassword", U8(oldPassword)},
                    {"NewPassword", U8(newPassword)},
                    {"NewUserAuthorityType", static_cast<int>(newUserAuthorityType)},
                    {"NewDataAccessAuthority", static_cast<int>(newDataAccessAuthority)},
                    {"NewNewDeviceNotificationFlag", newNewDeviceNotificationFlag},
                    {"NewPasswordChangeRequestFlag", newPasswordChangeRequestFlag},
                    {"NewAccountLockFlag", newAccountLockFlag},
                    {"NewIdpNameID", U8(newIdpNameId)},
                    {"NewAllowVantelAccountLoginFlag", FlagOrNull(newAllowVantelAccountLoginFlag)}};
    }

    void SetUserInfo(bool loginUser, const OccomString& oldUserName, const OccomString& newUserName,
                     bool userKeyNameUpdateFlag, const OccomString& newUserDisplayName,
                     const OccomString& newUserDisplayNameF, const OccomString& newEMail,
                     const OccomString& oldPassword, const OccomString& newPassword,
                     OwccUsrUserAuthorityType newUserAuthorityType,
                     OwccUsrDataAccessAuthorityType newDataAccessAuthority,
                     bool newNewDeviceNotificationFlag, bool newPasswordChangeRequestFlag,
                     bool newAccountLockFlag, const OccomString& newIdpNameId,
                     const OccomOptionalBool& newAllowVantelAccountLoginFlag,
                     const OccomString& authenticationInfo) override {
        // The service goes first: if it refuses the change, this throws and the login cache keeps
        // the old password, which is then still the valid one.
        CallLoggedIn("SetUserInfo",
                     UserChange(loginUser, oldUserName, newUserName, userKeyNameUpdateFlag,
                                newUserDisplayName, newUserDisplayNameF, newEMail, oldPassword,
                                newPassword, newUserAuthorityType, newDataAccessAuthority,
                                newNewDeviceNotificationFlag, newPasswordChangeRequestFlag,
                                newAccountLockFlag, newIdpNameId, newAllowVantelAccountLoginFlag),
                     authenticationInfo);
        // An empty new password is sent along but taken here as no password change, so editing
        // only a name or an address leaves the cache entry as it is.
        if (!newPassword.Value().empty())
            FollowPasswordChange(loginUser, oldUserName, oldPassword, newPassword,
                                 authenticationInfo);
    }

    void SetUserInfoBySSO(bool loginUser, const OccomString& oldUserName,
                          const OccomString& newUserName, bool userKeyNameUpdateFlag,
                          const OccomString& newUserDisplayName,
                          const OccomString& newUserDisplayNameF, const OccomString& newEMail,
                          const OccomString& oldPassword, const OccomString& newPassword,
                          OwccUsrUserAuthorityType newUserAuthorityType,
                          OwccUsrDataAccessAuthorityType newDataAccessAuthority,
                          bool newNewDeviceNotificationFlag, bool newPasswordChangeRequestFlag,
                          bool newAccountLockFlag, const OccomString& oldIdpNameId,
                          const OccomString& newIdpNameId,
                          const OccomOptionalBool& newAllowVantelAccountLoginFlag,
                          const OccomString& authenticationInfo) override {
        // Not const, because the SSO variant adds one key to the shared body: the old IdP name,
        // next to the new one that UserChange has already written.
        json request = UserChange(loginUser, oldUserName, newUserName, userKeyNameUpdateFlag,
                                  newUserDisplayName, newUserDisplayNameF, newEMail, oldPassword,
                                  newPassword, newUserAuthorityType, newDataAccessAuthority,
                                  newNewDeviceNotificationFlag, newPasswordChangeRequestFlag,
                                  newAccountLockFlag, newIdpNameId, newAllowVantelAccountLoginFlag);
        request["OldIdpNameID"] = U8(oldIdpNameId);
        CallLoggedIn("SetUserInfoBySSO", request, authenticationInfo);
    }

    void SetPassword(bool loginUser, const OccomString& userName, const OccomString& oldPassword,
                     const OccomString& newPassword,
                     const OccomString& authenticationInfo) override {
        CallLoggedIn("SetPassword",
                     {{"LoginUser", loginUser},
                      {"UserName", U8(userName)},
                      {"OldPassword", U8(oldPassword)},
                      {"NewPassword", U8(newPassword)}},
                     authenticationInfo);
        // Unconditional, since this operation has no other purpose than the password. It is
        // reached only when the service has accepted the change.
        FollowPasswordChange(loginUser, userName, oldPassword, newPassword, authenticationInfo);
    }

    // After a password change at the service the login cache must not keep
    // opening with the old password: the logged-in user's own entry is
    // written again under the new one; an entry of a user whose password
    // somebody else set is removed. A change never fails for the cache.
    void FollowPasswordChange(bool loginUser, const OccomString& userName,
                              const OccomString& oldPassword, const OccomString& newPassword,
                              const OccomString& authenticationInfo) const {
        if (m_settings.m_strCacheDir.empty()) return;
        try {
            // Read into a copy of its own, because the names under which the entry was stored are
            // kept in the authentication information and not in the backend.
            const COccapAuthInfo info = OccapReadAuthInfo(authenticationInfo);
            if (info.m_strCacheUserName.empty()) return;  // not a password login
            // The own entry is found by the names typed at the login, which the authentication
            // information carries, and not by userName. Both passwords are passed, since the entry
            // opens with the old one and is to open with the new one.
            if (loginUser) {
                std::string strOld = U8(oldPassword), strNew = U8(newPassword);
                m_cache.ChangePassword(info.m_strCacheGroupName, info.m_strCacheUserName, strOld,
                                       strNew);
                sodium_memzero(strOld.data(), strOld.size());
                sodium_memzero(strNew.data(), strNew.size());
            } else {
                // The group is that of the logged-in user, the name that of the changed one: when
                // A of group G sets the password of B, the entry for G and B goes. B then has to
                // log in online once before an offline login works again.
                m_cache.Remove(info.m_strCacheGroupName, U8(userName));
            }
        } catch (const std::exception&) {
        }
    }

    void InitializeUserInfo(const OccomString& oldUserName, const OccomString& newUserName,
                            const OccomString& authenticationInfo) override {
        CallLoggedIn("InitializeUserInfo",
                     {{"OldUserName", U8(oldUserName)}, {"NewUserName", U8(newUserName)}},
                     authenticationInfo);
    }

    // --- workgroups

    void GetWorkgroupList(std::optional<OccapUAWorkgroupList>& list,
                          const OccomString& authenticationInfo) override {
        // The raw reply is handed over together with the operation name. PostLoggedIn does not
        // check the reply, so that is left to the reader, which takes the place of
        // OccapCheckServiceReply here.
        list = OccapReadWorkgroupListReply(
            PostLoggedIn("GetWorkgroupList", json::object(), authenticationInfo),
            "GetWorkgroupList");
    }

    void GetWorkgroupListByUser(const OccomString& userName,
                                std::optional<OccapUAWorkgroupList>& list,
                                const OccomString& authenticationInfo) override {
        list = OccapReadWorkgroupListReply(
            PostLoggedIn("GetWorkgroupListByUser", {{"UserName", U8(userName)}},
                         authenticationInfo),
            "GetWorkgroupListByUser");
    }

    void GetUserListByWorkgroupName(const OccomString& workgroupName,
                                    std::optional<OccapUAUserList>& list,
                                    const OccomString& authenticationInfo) override {
        // The entries have the same form as those of GetUserList, so the same reader serves both.
        // No value means that the service sent no list, which is not the same as a workgroup
        // without users.
        list = UserList(CallLoggedIn("GetUserListByWorkgroupName",
                                     {{"WorkgroupName", U8(workgroupName)}}, authenticationInfo),
                        "UserList");
    }

    void AddWorkgroup(const OccomString& workgroupName, const OccomString& workgroupDisplayName,
                      const OccomString& authenticationInfo) override {
        CallLoggedIn("AddWorkgroup",
                     {{"WorkgroupName", U8(workgroupName)},
                      {"WorkgroupDisplayName", U8(workgroupDisplayName)}},
                     authenticationInfo);
    }

    // Takes no name and sends an empty object. Nothing in the request narrows the deletion, so the
    // caller has to be sure before calling; DeleteWorkgroup is the one for a single workgroup.
    void DeleteWorkgroupAll(const OccomString& authenticationInfo) override {
        CallLoggedIn("DeleteWorkgroupAll", json::object(), authenticationInfo);
    }

    void DeleteWorkgroup(const OccomString& workgroupName,
                         const OccomString& authenticationInfo) override {
        CallLoggedIn("DeleteWorkgroup", {{"WorkgroupName", U8(workgroupName)}}, authenticationInfo);
    }

    void AddWorkgroupUser(const OccomString& workgroupName, const OccomString& userName,
                          const OccomString& authenticationInfo) override {
        CallLoggedIn("AddWorkgroupUser",
                     {{"WorkgroupName", U8(workgroupName)}, {"UserName", U8(userName)}},
                     authenticationInfo);
    }

    void DeleteWorkgroupUser(const OccomString& workgroupName, const OccomString& userName,
                             const OccomString& authenticationInfo) override {
        CallLoggedIn("DeleteWorkgroupUser",
                     {{"WorkgroupName", U8(workgroupName)}, {"UserName", U8(userName)}},
                     authenticationInfo);
    }

    void DeleteWorkgroupUserFromAllWorkgroup(const OccomString& userName,
                                             const OccomString& authenticationInfo) override {
        CallLoggedIn("DeleteWorkgroupUserFromAllWorkgroup", {{"UserName", U8(userName)}},
                     authenticationInfo);
    }

    void SetWorkgroupInfo(const OccomString& workgroupName,
                          const OccomString& newWorkgroupDisplayName,
                          const OccomString& authenticationInfo) override {
        // WorkgroupName only selects the workgroup; the display name is the one value this request
        // changes.
        CallLoggedIn("SetWorkgroupInfo",
                     {{"WorkgroupName", U8(workgroupName)},
                      {"NewWorkgroupDisplayName", U8(newWorkgroupDisplayName)}},
                     authenticationInfo);
    }

    // --- group settings, grants, data access, history

    void GetPasswordPolicy(int& passwordHistoryCount, int& passwordExpiryMonth,
                           int& accountLockInputErrorCount, bool& newDeviceNotification,
                           OccomString& newDeviceNotificationEmail1,
                           OccomString& newDeviceNotificationEmail2,
                           const OccomString& authenticationInfo) override {
        // The outputs are filled one after the other as the fields are read, so callers should use
        // them only when the call returns normally.
        json a = CallLoggedIn("GetPasswordPolicy", json::object(), authenticationInfo);
        passwordHistoryCount = Int(a, "PasswordHistoryCount");
        passwordExpiryMonth = Int(a, "PasswordExpiryMonth");
        accountLockInputErrorCount = Int(a, "AccountLockInputErrorCount");
        newDeviceNotification = Bool(a, "NewDeviceNotification");
        newDeviceNotificationEmail1 = Str(a, "NewDeviceNotificationEmail1");
        newDeviceNotificationEmail2 = Str(a, "NewDeviceNotificationEmail2");
    }

    void SetPasswordPolicy(int passwordHistoryCount, int passwordExpiryMonth,
                           int accountLockInputErrorCount, bool newDeviceNotification,
                           const OccomString& newDeviceNotificationEmail1,
                           const OccomString& newDeviceNotificationEmail2,
                           const OccomString& authenticationInfo) override {
        // The two addresses can be sent as null, which differs from an empty text. On reading,
        // GetPasswordPolicy requires both as texts, so a null does not come back as null.
        CallLoggedIn("SetPasswordPolicy",
                     {{"PasswordHistoryCount", passwordHistoryCount},
                      {"PasswordExpiryMonth", passwordExpiryMonth},
                      {"AccountLockInputErrorCount", accountLockInputErrorCount},
                      {"NewDeviceNotification", newDeviceNotification},
                      {"NewDeviceNotificationEmail1", TextOrNull(newDeviceNotificationEmail1)},
                      {"NewDeviceNotificationEmail2", TextOrNull(newDeviceNotificationEmail2)}},
                     authenticationInfo);
    }

    bool GetSSOSettingsByGroupName(const OccomString& groupName, const OccomString& proxyAddress,
                                   const OccomString& proxyUserName,
                                   const OccomString& proxyPassword, const OccomString& proxyDomain,
                                   bool& useSSO, OccomString& issuer, OccomString& url,
                                   OccomString& certKey) override {
        // Asked before a login, when the client has only the group name, so it goes to the
        // configured service without a token and takes the proxy as parameters.
        json a = CallConfigured("GetSSOSettingsByGroupName", {{"GroupName", U8(groupName)}},
                                ProxyOf(proxyAddress, proxyUserName, proxyPassword, proxyDomain));
        // When nothing was delivered the other fields are not read and the outputs keep their
        // earlier values, so the caller must look at the result before using them. A true result
        // can still come with useSSO false.
        if (!Bool(a, "Delivered")) return false;
        useSSO = Bool(a, "UseSSO");
        issuer = Str(a, "Issuer");
        url = Str(a, "Url");
        certKey = Str(a, "CertKey");
        return true;
    }

    void GetSSOSettings(bool& useSSO, OccomString& issuer, OccomString& url, OccomString& certKey,
                        const OccomString& authenticationInfo) override {
        // The same settings for a user who is logged in. There is no Delivered flag here, so all
        // four fields are required and there is no result to test.
        json a = CallLoggedIn("GetSSOSettings", json::object(), authenticationInfo);
        useSSO = Bool(a, "UseSSO");
        issuer = Str(a, "Issuer");
        url = Str(a, "Url");
        certKey = Str(a, "CertKey");
    }

    void SetSSOSettings(bool useSSO, const OccomString& issuer, const OccomString& url,
                        const OccomString& certKey,
                        const OccomString& authenticationInfo) override {
        CallLoggedIn("SetSSOSettings",
                     {{"UseSSO", useSSO},
                      {"Issuer", U8(issuer)},
                      {"Url", U8(url)},
                      {"CertKey", U8(certKey)}},
                     authenticationInfo);
    }

    void GetUserGrantAppServiceList(std::optional<OccapUAUserGrantServiceList>& list,
                                    const OccomString& authenticationInfo) override {
        // The app and tool queries differ only in the operation name; GrantServiceList reads
        // either answer and copies it out of the temporary.
        list = GrantServiceList(
            CallLoggedIn("GetUserGrantAppServiceList", json::object(), authenticationInfo));
    }

    void GetUserGrantToolServiceList(std::optional<OccapUAUserGrantServiceList>& list,
                                     const OccomString& authenticationInfo) override {
        list = GrantServiceList(
            CallLoggedIn("GetUserGrantToolServiceList", json::object(), authenticationInfo));
    }

    void GetUserGrantService(const OccomString& serviceKeyName,
                             OccapUAUserGrantServiceAuthoritySetting& ugsSetting,
                             OwccUsrUserAuthorityTypeList& userAuthorityTypeList,
                             OccomStringList& workgroupKeyNameList,
                             OccomStringList& userKeyNameList,
                             std::optional<OccapUAUserListWithUserGrantServiceAuthority>& userList,
                             const OccomString& authenticationInfo) override {
        json a = CallLoggedIn("GetUserGrantService", {{"ServiceKeyName", U8(serviceKeyName)}},
                              authenticationInfo);
        ugsSetting =
            static_cast<OccapUAUserGrantServiceAuthoritySetting>(Int(a, "UgsAuthorityType"));
        // Collected in a local, so a tier that is not an integer leaves the caller's tier list as
        // it was.
        OwccUsrUserAuthorityTypeList tiers;
        for (const json& t : Array(a, "UserAuthorityTypeList")) {
            if (!t.is_number_integer()) BadAnswer("a tier is not an integer");
            tiers.push_back(static_cast<OwccUsrUserAuthorityType>(t.get<int>()));
        }
        userAuthorityTypeList = std::move(tiers);
        workgroupKeyNameList = StrList(a, "WorkgroupKeyNameList");
        userKeyNameList = StrList(a, "UserKeyNameList");
        const json* pList = OptArray(a, "UserList");
        // The user list may be left out although the setting and the three other lists were
        // delivered; those have been assigned by now and remain valid.
        if (!pList) {
            userList.reset();
            return;
        }
        OccapUAUserListWithUserGrantServiceAuthority result;
        for (const json& u : *pList) {
            // UserEntry requires the full set of common user fields, so this answer must carry
            // them too, even those that the entry type below does not take over, such as the lock
            // flag.
            OccapUAUserListEntry base = UserEntry(u);
            OccapUAUserListWithUserGrantServiceAuthorityEntry e;
            e.UserKeyName = base.UserKeyName;
            e.UserName = base.UserName;
            e.UserDisplayName = base.UserDisplayName;
            e.UserDisplayNameF = base.UserDisplayNameF;
            e.EMail = base.EMail;
            e.UserAuthorityType = base.UserAuthorityType;
            e.UserGrantServiceAuthority = Bool(u, "UserGrantServiceAuthority");
            e.ExtraInfo1 = base.ExtraInfo1;
            e.ExtraInfo2 = base.ExtraInfo2;
            e.DataAccessAuthority = base.DataAccessAuthority;
            result.Add(e);
        }
        userList = std::move(result);
    }

    void SetUserGrantService(const OccomString& serviceKeyName,
                             OccapUAUserGrantServiceAuthoritySetting ugsSetting,
                             const OwccUsrUserAuthorityTypeList& addUserAuthorityTypeList,
                             const OwccUsrUserAuthorityTypeList& delUserAuthorityTypeList,
                             const OccomStringList& addWorkgroupKeyNameList,
                             const OccomStringList& delWorkgroupKeyNameList,
                             const OccomStringList& addUserKeyNameList,
                             const OccomStringList& delUserKeyNameList,
                             const OccomString& authenticationInfo) override {
        // The lists describe changes and not the final state: what is to be added and what is to
        // be removed go separately. Lists without a change are sent as [], so each key is present
        // in every request.
        CallLoggedIn("SetUserGrantService",
                     {{"ServiceKeyName", U8(serviceKeyName)},
                      {"UgsAuthorityType", static_cast<int>(ugsSetting)},
                      {"AddUserAuthorityTypeList", TierList(addUserAuthorityTypeList)},
                      {"DelUserAuthorityTypeList", TierList(delUserAuthorityTypeList)},
                      {"AddWorkgroupKeyNameList", TextList(addWorkgroupKeyNameList)},
                      {"DelWorkgroupKeyNameList", TextList(delWorkgroupKeyNameList)},
                      {"AddUserKeyNameList", TextList(addUserKeyNameList)},
                      {"DelUserKeyNameList", TextList(delUserKeyNameList)}},
                     authenticationInfo);
    }

    void GetDataAccessAuthority(OwccUsrDataAccessAuthorityType& dataAccessAuthority,
                                const OccomString& authenticationInfo) override {
        json a = CallLoggedIn("GetDataAccessAuthority", json::object(), authenticationInfo);
        dataAccessAuthority =
            static_cast<OwccUsrDataAccessAuthorityType>(Int(a, "DataAccessAuthority"));
    }

    std::optional<OwccLoginHistoryInfoList> GetLoginHistoryList(
        const OwcapLoginHistoryFilterCondition& condition,
        const OccomString& authenticationInfo) override {
        json a = CallLoggedIn("GetLoginHistoryList", HistoryFilter(condition), authenticationInfo);
        const json* pList = OptArray(a, "LoginHistoryList");
        // No value means that the service sent no list; a filter that matches nothing can be
        // answered with [] and then gives an empty list.
        if (!pList) return std::nullopt;
        OwccLoginHistoryInfoList rc;
        for (const json& h : *pList) {
            OwccLoginHistoryInfo e;
            // The time of an operation is required, so the value is fetched with Field, which
            // throws when it is missing, and then passed to Date. The name appears twice because
            // Date needs it only for its error text.
            e.OperationDate = Date(Field(h, "OperationDate"), "OperationDate");
            e.UserName = Str(h, "UserName");
            e.UserDisplayName = Str(h, "UserDisplayName");
            e.OperationType = static_cast<OwccOperationType>(Int(h, "OperationType"));
            e.ComputerName = Str(h, "ComputerName");
            e.IpAddress = Str(h, "IpAddress");
            rc.push_back(e);
        }
        return rc;
    }

    int DeleteLoginHistory(const OwcapLoginHistoryFilterCondition& condition,
                           const OccomString& authenticationInfo) override {
        // Int returns a copy, so the temporary answer may end with this statement. The number is
        // passed on as the service sent it.
        return Int(CallLoggedIn("DeleteLoginHistory", HistoryFilter(condition), authenticationInfo),
                   "Result");
    }

    // --- user management

    void InitializeUserInfoWithDetail(const OccomString& oldUserName,
                                      const OccomString& newUserName,
                                      const OccomString& authenticationInfo) override {
        CallLoggedIn("InitializeUserInfoWithDetail",
                     {{"OldUserName", U8(oldUserName)}, {"NewUserName", U8(newUserName)}},
                     authenticationInfo);
    }

    void UpdateUserInfoWithDetail(const OccomString& oldUserName, const OccomString& oldPassword,
                                  const std::optional<OccapUMKeldaUser>& user,
                                  bool userKeyNameUpdateFlag,
                                  const std::optional<OccapUMKeldaUserDetail>& userDetail,
                                  const OccomString& authenticationInfo) override {
        // UserDetail starts as null and is filled below when there is a detail, so the service
        // finds every key in each request. The explicit json(nullptr) gives both branches of the
        // choice for User the same type.
        json request = {{"OldUserName", U8(oldUserName)},
                        {"OldPassword", TextOrNull(oldPassword)},
                        {"User", user ? KeldaUserToWrite(*user) : json(nullptr)},
                        {"UserKeyNameUpdateFlag", userKeyNameUpdateFlag},
                        {"UserDetail", nullptr}};
        if (userDetail)
            request["UserDetail"] = {{"OfficeID", U8(userDetail->OfficeID)},
                                     {"UserType", static_cast<int>(userDetail->UserType)},
                                     {"EtaxUserID", U8(userDetail->EtaxUserID)},
                                     {"LtaxUserID", U8(userDetail->LtaxUserID)},
                                     {"UserRegistrationNo", U8(userDetail->UserRegistrationNo)}};
        CallLoggedIn("UpdateUserInfoWithDetail", request, authenticationInfo);
        // Only a request that carries a user with a non-empty password changes one; in other cases
        // the login cache is left alone. This point is reached only after the service has accepted
        // the update.
        if (user && !user->Password.Value().empty()) {
            // The service checks the old password only when the user is the
            // login's own: the entry can follow then, otherwise it goes.
            bool bSelf = false;
            // Failures are swallowed because the update already stands at the service, and an
            // exception now would report it as failed. For an SSO login the cache user name is
            // empty, and FollowPasswordChange then returns without touching an entry.
            try {
                bSelf = OccapReadAuthInfo(authenticationInfo).m_strCacheUserName == U8(oldUserName);
            } catch (const std::exception&) {
            }
            FollowPasswordChange(bSelf, oldUserName, oldPassword, user->Password,
                                 authenticationInfo);
        }
    }

    std::optional<OccapUMKeldaUserWithDetailList> ExportUserWithDetail(
        const OccomStringList& userNameList, const OccomString& authenticationInfo) override {
        json a = CallLoggedIn("ExportUserWithDetail", {{"UserNameList", TextList(userNameList)}},
                              authenticationInfo);
        const json* pList = OptArray(a, "UserWithDetailList");
        if (!pList) return std::nullopt;
        OccapUMKeldaUserWithDetailList rc;
        for (const json& u : *pList) {
            // The common fields are read by KeldaUser, the five detail fields from the same flat
            // object further down. The password is not part of an export: KeldaUser does not read
            // one and none is copied.
            OccapUMKeldaUser k = KeldaUser(u);
            OccapUMKeldaUserWithDetail d;
            d.UserKeyName = k.UserKeyName;
            d.UserName = k.UserName;
            d.UserDisplayName = k.UserDisplayName;
            d.UserDisplayNameF = k.UserDisplayNameF;
            d.EMail = k.EMail;
            d.UserAuthorityType = k.UserAuthorityType;
            d.DataAccessAuthority = k.DataAccessAuthority;
            d.NewDeviceNotificationFlag = k.NewDeviceNotificationFlag;
            d.PasswordChangeRequestFlag = k.PasswordChangeRequestFlag;
            d.AccountLockFlag = k.AccountLockFlag;
            d.IdpNameId = k.IdpNameId;
            d.AllowVantelAccountLoginFlag = k.AllowVantelAccountLoginFlag;
            d.OfficeID = Str(u, "OfficeID");
            d.UserType = static_cast<OccapUMTaxAccountantType>(Int(u, "UserType"));
            d.EtaxUserID = Str(u, "EtaxUserID");
            d.LtaxUserID = Str(u, "LtaxUserID");
            d.UserRegistrationNo = Str(u, "UserRegistrationNo");
            rc.push_back(d);
        }
        return rc;
    }

    std::optional<OccapUMWorkgroupWithUsersList> ExportWorkgroupWithUsers(
        const OccomStringList& workgroupNameList, const OccomString& authenticationInfo) override {
        json a =
            CallLoggedIn("ExportWorkgroupWithUsers",
                         {{"WorkgroupNameList", TextList(workgroupNameList)}}, authenticationInfo);
        const json* pList = OptArray(a, "WorkgroupWithUsersList");
        if (!pList) return std::nullopt;
        OccapUMWorkgroupWithUsersList rc;
        for (const json& w : *pList) {
            OccapUMWorkgroupWithUsers g;
            g.WorkgroupKeyName = Str(w, "WorkgroupKeyName");
            g.WorkgroupName = Str(w, "WorkgroupName");
            g.WorkgroupDisplayName = Str(w, "WorkgroupDisplayName");
            // Users stays without a value when the service left the list out, while an empty array
            // gives a workgroup with an empty list; callers can tell the two apart.
            if (const json* pUsers = OptArray(w, "Users")) {
                OccapUMKeldaUserList users;
                for (const json& u : *pUsers) users.push_back(KeldaUser(u));
                g.Users = std::move(users);
            }
            rc.push_back(g);
        }
        return rc;
    }

private:
    // A copy of its own, so the backend does not depend on the settings object that its creator
    // passed in.
    COccapHttpsSettings m_settings;
    COccapHttpsTransport m_transport;
    // The caches are mutable because const methods write to them: OnlineLogin and
    // StoreSsoCacheEntry store entries, FollowPasswordChange changes or removes them.
    mutable COccapLoginCache m_cache;
    mutable COccapSsoCache m_ssoCache;
};

}  // namespace

std::shared_ptr<OccapClientBackend> OccapCreateHttpsBackend(const COccapHttpsSettings& settings) {
    std::string strError;
    // The settings are checked before the object exists, so a backend is not built from settings
    // that this check refuses.
    if (!OccapCheckHttpsSettings(settings, strError)) throw OccapClientException(strError);
    // libsodium has to be initialised before its functions are used, here and in Base64Key. It
    // returns 0 the first time and 1 when already initialised, so only a negative value is a
    // failure and creating a second backend is fine.
    if (sodium_init() < 0) throw OccapClientException("libsodium cannot start");
    return std::make_shared<COccapHttpsBackend>(settings);
}

// Reports failure by its result and by the optional text, where the function above throws. pError
// may be null, and it is not written on success.
bool OccapInstallHttpsBackend(std::string* pError) {
    COccapHttpsSettings settings;
    std::string strError;
    if (!OccapLoadHttpsSettings(settings, strError)) {
        if (pError) *pError = strError;
        return false;
    }
    try {
        // The new backend is created completely before OccapSetClientBackend is called, so when
        // creation throws, the backend that was set before stays in place.
        OccapSetClientBackend(OccapCreateHttpsBackend(settings));
    } catch (const std::exception& e) {
        if (pError) *pError = e.what();
        return false;
    }
    return true;
}
