// The system code page on Linux: chosen once from the environment's locale
// name. UTF-8 is converted by our own code (VexoAfxAnsiConvert.cpp), every
// other codeset through glibc iconv with one pair of descriptors per thread (an
// iconv_t carries state and is not thread-safe).
#include "VexoAfxCodePage.h"
#include "VexoAfxCodePagePort.h"

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <initializer_list>
#include <langinfo.h>
#include <locale.h>
#include <mutex>
#include <string>

namespace {

constexpr char16_t kReplacementChar = 0xFFFD;
constexpr char kUnmappableChar = '?';
// What iconv_open fails with; a function, so that it is right even during
// static initialisation of other translation units.
inline iconv_t NoDescriptor() {
    // iconv's own error value is a pointer made from -1; there is no other form.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    return reinterpret_cast<iconv_t>(-1);
}
// UTF-16 in the byte order of char16_t in memory.
constexpr const char* kUtf16Name =
    std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

// The process's choice. Written under m_mtx before m_bDecided is published;
// read without a lock afterwards.
struct CodePageChoice : vexoafx::CAfxCodePageFacts {
    std::atomic<bool> m_bDecided{false};
    std::mutex m_mtx;
    char m_szCodeset[64] = "";   // as the locale name spells it
    unsigned m_nGeneration = 0;  // bumped by every reset, to renew per-thread descriptors
    bool m_rcLeadByte[256] = {};
};

constinit CodePageChoice g_choice;

bool IsLeadByte932(unsigned char ch) {
    return (ch >= 0x81 && ch <= 0x9F) || (ch >= 0xE0 && ch <= 0xFC);
}

// Lower-case letters and digits only: "Shift_JIS" and "shift-jis" compare equal.
std::string NormaliseCodeset(const char* lpszCodeset) {
    std::string strNormal;
    for (const char* p = lpszCodeset; *p; ++p) {
        const unsigned char ch = static_cast<unsigned char>(*p);
        if (ch >= 'A' && ch <= 'Z') {
            strNormal += static_cast<char>(ch - 'A' + 'a');
        } else if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) {
            strNormal += static_cast<char>(ch);
        }
    }
    return strNormal;
}

bool IsOneOf(const std::string& str, std::initializer_list<const char*> rcNames) {
    for (const char* lpszName : rcNames) {
        if (str == lpszName) return true;
    }
    return false;
}

// Converts one piece of bytes with a fresh state; TRUE when it all converted.
bool ProbeDecode(iconv_t cd, const char* lpch, size_t nLength, char16_t* pOut, size_t& nOutUnits) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* pIn = const_cast<char*>(lpch);
    size_t nInLeft = nLength;
    char* pOutBytes = reinterpret_cast<char*>(pOut);
    size_t nOutLeft = nOutUnits * sizeof(char16_t);
    const size_t nResult = iconv(cd, &pIn, &nInLeft, &pOutBytes, &nOutLeft);
    nOutUnits -= nOutLeft / sizeof(char16_t);
    return nResult != static_cast<size_t>(-1) && nInLeft == 0;
}

// Accepts an iconv codeset only when it is a stateless code page in which every
// ASCII byte stands for itself: the rest of the library relies on that (ASCII
// case folding, '\\' and '/' in paths, NUL-terminated texts). Fills the table of
// bytes that start a multibyte character.
bool ProbeIconvCodeset(const char* lpszName, bool (&rcLeadByte)[256]) {
    iconv_t cd = iconv_open(kUtf16Name, lpszName);
    if (cd == NoDescriptor()) return false;
    iconv_t cdBack = iconv_open(lpszName, kUtf16Name);
    bool bUsable = cdBack != NoDescriptor();
    for (int ch = 0; bUsable && ch < 0x80; ++ch) {
        const char chByte = static_cast<char>(ch);
        char16_t rcOut[4];
        size_t nUnits = 4;
        bUsable = ProbeDecode(cd, &chByte, 1, rcOut, nUnits) && nUnits == 1 &&
                  rcOut[0] == static_cast<char16_t>(ch);
    }
    for (int ch = 0x80; bUsable && ch < 0x100; ++ch) {
        const char chByte = static_cast<char>(ch);
        char16_t rcOut[4];
        size_t nUnits = 4;
        if (!ProbeDecode(cd, &chByte, 1, rcOut, nUnits)) {
            rcLeadByte[ch] = errno == EINVAL;  // incomplete: more bytes must follow
        }
    }
    if (cdBack != NoDescriptor()) iconv_close(cdBack);
    iconv_close(cd);
    return bUsable;
}

void ChooseUtf8(CodePageChoice& choice) {
    choice.m_eCodePage = VEXOAFX_CP_UTF8;
    std::strcpy(choice.m_szName, "UTF-8");
    std::memset(choice.m_rcLeadByte, 0, sizeof(choice.m_rcLeadByte));
}

void ChooseCodeset(CodePageChoice& choice, const char* lpszCodeset) {
    const std::string strNormal = NormaliseCodeset(lpszCodeset);
    if (strNormal == "utf8" ||
        IsOneOf(strNormal, {"ansix341968", "ansix341986", "ascii", "usascii", "iso646us"})) {
        ChooseUtf8(choice);
        return;
    }
    if (IsOneOf(strNormal, {"sjis", "shiftjis", "cp932", "windows31j", "ms932", "pck"})) {
        choice.m_eCodePage = VEXOAFX_CP_932;
        std::strcpy(choice.m_szName, "CP932");
        for (int ch = 0; ch < 0x100; ++ch) {
            choice.m_rcLeadByte[ch] = IsLeadByte932(static_cast<unsigned char>(ch));
        }
        return;
    }
    // Anything else goes to iconv by the locale's own name. Names with
    // characters outside a codeset's alphabet would smuggle iconv suffixes
    // such as "//IGNORE" in.
    const size_t nLength = std::strlen(lpszCodeset);
    bool bPlainName = nLength > 0 && nLength < sizeof(choice.m_szName);
    for (size_t i = 0; bPlainName && i < nLength; ++i) {
        const unsigned char ch = static_cast<unsigned char>(lpszCodeset[i]);
        bPlainName = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') ||
                     (ch >= '0' && ch <= '9') || ch == '-' || ch == '_' || ch == '.' || ch == ':';
    }
    bool rcLeadByte[256] = {};
    if (!bPlainName || !ProbeIconvCodeset(lpszCodeset, rcLeadByte)) {
        ChooseUtf8(choice);
        return;
    }
    choice.m_eCodePage = VEXOAFX_CP_OTHER;
    std::memcpy(choice.m_szName, lpszCodeset, nLength + 1);
    std::memcpy(choice.m_rcLeadByte, rcLeadByte, sizeof(rcLeadByte));
}

// The locale name as setlocale(LC_CTYPE, "") reads the environment.
const char* EnvironmentLocaleName() {
    for (const char* lpszVar : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* lpszValue = std::getenv(lpszVar);
        if (lpszValue && *lpszValue) return lpszValue;
    }
    return "";
}

void DecideCodePage(CodePageChoice& choice) {
    const std::string strLocale = EnvironmentLocaleName();
    choice.m_szCodeset[0] = '\0';
    const size_t nDot = strLocale.find('.');
    if (nDot != std::string::npos) {
        std::string strCodeset = strLocale.substr(nDot + 1);
        strCodeset = strCodeset.substr(0, strCodeset.find('@'));
        if (strCodeset.size() < sizeof(choice.m_szCodeset)) {
            std::memcpy(choice.m_szCodeset, strCodeset.c_str(), strCodeset.size() + 1);
        }
        ChooseCodeset(choice, strCodeset.c_str());
        return;
    }
    const std::string strBase = strLocale.substr(0, strLocale.find('@'));
    if (strBase.empty() || strBase == "C" || strBase == "POSIX") {
        ChooseUtf8(choice);
        return;
    }
    // No codeset in the name: the installed locale knows its own, if it is installed.
    locale_t loc = newlocale(LC_CTYPE_MASK, strLocale.c_str(), nullptr);
    if (loc == nullptr) {
        ChooseUtf8(choice);
        return;
    }
    const char* lpszCodeset = nl_langinfo_l(CODESET, loc);
    std::string strCodeset = lpszCodeset ? lpszCodeset : "";
    freelocale(loc);
    if (strCodeset.size() < sizeof(choice.m_szCodeset)) {
        std::memcpy(choice.m_szCodeset, strCodeset.c_str(), strCodeset.size() + 1);
    }
    ChooseCodeset(choice, strCodeset.c_str());
}

const CodePageChoice& Choice() {
    if (!g_choice.m_bDecided.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(g_choice.m_mtx);
        if (!g_choice.m_bDecided.load(std::memory_order_relaxed)) {
            DecideCodePage(g_choice);
            g_choice.m_bDecided.store(true, std::memory_order_release);
        }
    }
    return g_choice;
}

// ---- per-thread iconv descriptors ----

// Trivially destructible, so that it stays usable while other thread-local
// objects are destroyed at thread exit; the closer below releases the
// descriptors and marks the slot so that later use opens them only per call.
struct IconvSlot {
    bool m_bOpen;
    bool m_bThreadEnding;
    unsigned m_nGeneration;
    iconv_t m_cdDecode;  // code page -> UTF-16
    iconv_t m_cdEncode;  // UTF-16 -> code page
};

thread_local IconvSlot t_slot = {false, false, 0, nullptr, nullptr};

void CloseSlot(IconvSlot& slot) {
    if (!slot.m_bOpen) return;
    if (slot.m_cdDecode != NoDescriptor()) iconv_close(slot.m_cdDecode);
    if (slot.m_cdEncode != NoDescriptor()) iconv_close(slot.m_cdEncode);
    slot.m_bOpen = false;
}

struct IconvSlotCloser {
    ~IconvSlotCloser() {
        CloseSlot(t_slot);
        t_slot.m_bThreadEnding = true;
    }
};

// The calling thread's descriptors for the current code page, or a pair of
// its own that the caller closes (bTemporary) once the thread is ending.
struct Descriptors {
    iconv_t m_cdDecode = NoDescriptor();
    iconv_t m_cdEncode = NoDescriptor();
    bool m_bTemporary = false;
    Descriptors() = default;
    Descriptors(const Descriptors&) = delete;
    Descriptors& operator=(const Descriptors&) = delete;
    ~Descriptors() {
        if (!m_bTemporary) return;
        if (m_cdDecode != NoDescriptor()) iconv_close(m_cdDecode);
        if (m_cdEncode != NoDescriptor()) iconv_close(m_cdEncode);
    }
};

void GetDescriptors(const CodePageChoice& choice, Descriptors& desc) {
    if (t_slot.m_bThreadEnding) {
        desc.m_cdDecode = iconv_open(kUtf16Name, choice.m_szName);
        desc.m_cdEncode = iconv_open(choice.m_szName, kUtf16Name);
        desc.m_bTemporary = true;
        return;
    }
    static thread_local IconvSlotCloser t_closer;
    (void)&t_closer;
    if (!t_slot.m_bOpen || t_slot.m_nGeneration != choice.m_nGeneration) {
        CloseSlot(t_slot);
        t_slot.m_cdDecode = iconv_open(kUtf16Name, choice.m_szName);
        t_slot.m_cdEncode = iconv_open(choice.m_szName, kUtf16Name);
        t_slot.m_nGeneration = choice.m_nGeneration;
        t_slot.m_bOpen = true;
    }
    desc.m_cdDecode = t_slot.m_cdDecode;
    desc.m_cdEncode = t_slot.m_cdEncode;
}

// ---- iconv ----

void DecodeIconv(iconv_t cd, const char* lpch, size_t nLength, std::u16string& out) {
    if (cd == NoDescriptor()) {
        // No converter to be had: keep what is certain, ASCII.
        for (size_t i = 0; i < nLength; ++i) {
            const unsigned char ch = static_cast<unsigned char>(lpch[i]);
            out += ch < 0x80 ? static_cast<char16_t>(ch) : kReplacementChar;
        }
        return;
    }
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* pIn = const_cast<char*>(lpch);
    size_t nInLeft = nLength;
    out.reserve(out.size() + nLength);
    while (nInLeft > 0) {
        char16_t rcBuffer[256];
        char* pOut = reinterpret_cast<char*>(rcBuffer);
        size_t nOutLeft = sizeof(rcBuffer);
        const size_t nResult = iconv(cd, &pIn, &nInLeft, &pOut, &nOutLeft);
        const int nError = errno;
        out.append(rcBuffer, (sizeof(rcBuffer) - nOutLeft) / sizeof(char16_t));
        if (nResult != static_cast<size_t>(-1) || nError == E2BIG) continue;
        out += kReplacementChar;
        if (nError == EINVAL) break;  // the text ends inside a character
        // Skip the byte that cannot start a character and try again from the next.
        ++pIn;
        --nInLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
}

void EncodeIconv(iconv_t cd, const char16_t* lpwch, size_t nLength, std::string& out) {
    if (cd == NoDescriptor()) {
        for (size_t i = 0; i < nLength; ++i) {
            out += lpwch[i] < 0x80 ? static_cast<char>(lpwch[i]) : kUnmappableChar;
        }
        return;
    }
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* pIn = reinterpret_cast<char*>(const_cast<char16_t*>(lpwch));
    size_t nInLeft = nLength * sizeof(char16_t);
    out.reserve(out.size() + nLength * 2);
    char rcBuffer[512];
    while (nInLeft > 0) {
        char* pOut = rcBuffer;
        size_t nOutLeft = sizeof(rcBuffer);
        const size_t nResult = iconv(cd, &pIn, &nInLeft, &pOut, &nOutLeft);
        const int nError = errno;
        out.append(rcBuffer, sizeof(rcBuffer) - nOutLeft);
        if (nResult != static_cast<size_t>(-1) || nError == E2BIG) continue;
        out += kUnmappableChar;
        if (nError == EINVAL) break;  // a high surrogate at the very end
        // An unmappable character (a whole pair, if it is one) or an unpaired surrogate.
        const size_t nIndex = nLength - nInLeft / sizeof(char16_t);
        size_t nSkip = 1;
        if (lpwch[nIndex] >= 0xD800 && lpwch[nIndex] <= 0xDBFF && nIndex + 1 < nLength &&
            lpwch[nIndex + 1] >= 0xDC00 && lpwch[nIndex + 1] <= 0xDFFF) {
            nSkip = 2;
        }
        pIn += nSkip * sizeof(char16_t);
        nInLeft -= nSkip * sizeof(char16_t);
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    char* pOut = rcBuffer;
    size_t nOutLeft = sizeof(rcBuffer);
    iconv(cd, nullptr, nullptr, &pOut, &nOutLeft);
    out.append(rcBuffer, sizeof(rcBuffer) - nOutLeft);
}

}  // namespace

// The code page is not UTF-8 here: iconv converts, with the thread's descriptors.
void vexoafx::DecodeCodePage(const char* lpch, size_t nLength, std::u16string& out) {
    Descriptors desc;
    GetDescriptors(Choice(), desc);
    DecodeIconv(desc.m_cdDecode, lpch, nLength, out);
}

void vexoafx::EncodeCodePage(const char16_t* lpwch, size_t nLength, std::string& out) {
    Descriptors desc;
    GetDescriptors(Choice(), desc);
    EncodeIconv(desc.m_cdEncode, lpwch, nLength, out);
}

const vexoafx::CAfxCodePageFacts& vexoafx::DecidedCodePage() {
    return Choice();
}

const char* AfxGetAnsiLocaleCodeset() {
    return Choice().m_szCodeset;
}

BOOL AfxIsLeadByte(unsigned char ch) {
    return Choice().m_rcLeadByte[ch] ? TRUE : FALSE;
}

void AfxResetAnsiCodePage() {
    std::lock_guard<std::mutex> lock(g_choice.m_mtx);
    g_choice.m_bDecided.store(false, std::memory_order_release);
    ++g_choice.m_nGeneration;
}
