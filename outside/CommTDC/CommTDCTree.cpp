// The content tree of a tagged document: element storage, and the reader and
// writer of the tag string (syntax in CommTDC.h).
#include <climits>
#include <cstring>
#include <new>

#include "CommTDCTree.h"

namespace {

const char g_szMagic[] = "TDC1";
const size_t g_nMagicLength = sizeof(g_szMagic) - 1;

// The shortest forms, which bound what a count may claim: "0:0:" for an
// attribute and "<0:-a0;c0;>" for an element.
const size_t g_nMinAttrLength = 4;
const size_t g_nMinElementLength = 11;

// Lists are reserved up to this many entries from their count, so that a count
// that the rest of the text cannot back does not reserve memory at every level.
const size_t g_nMaxReserve = 64;

// Elements per chunk: the first chunk is small, later ones grow.
const size_t g_nFirstChunk = 16;
const size_t g_nMaxChunk = 1024;

// One pass over the text. Every read checks the bytes left; lengths and
// counts are bounded by them before they are used.
class CCommTDCReader {
public:
    CCommTDCReader(CCommTDCTree& tree, std::string_view strText)
        : m_tree(tree), m_p(strText.data()), m_pEnd(strText.data() + strText.size()) {}

    bool ReadDocument() {
        if (Left() < g_nMagicLength || std::memcmp(m_p, g_szMagic, g_nMagicLength) != 0)
            return false;
        m_p += g_nMagicLength;
        CCommTDCElement* pRoot = m_tree.GetRoot();
        if (!ReadElement(pRoot)) return false;
        return m_p == m_pEnd && pRoot->m_strName.empty();
    }

private:
    size_t Left() const { return static_cast<size_t>(m_pEnd - m_p); }

    bool Expect(char ch) {
        if (m_p == m_pEnd || *m_p != ch) return false;
        ++m_p;
        return true;
    }

    // A count no larger than nLimit, followed by chEnd.
    bool ReadCount(size_t nLimit, char chEnd, size_t& nCount) {
        if (m_p == m_pEnd || *m_p < '0' || *m_p > '9') return false;
        size_t n = static_cast<size_t>(*m_p++ - '0');
        if (n == 0) {
            // A zero stands alone: a digit after it is a leading zero, refused here.
            nCount = 0;
            return Expect(chEnd);
        }
        while (m_p != m_pEnd && *m_p >= '0' && *m_p <= '9') {
            size_t nDigit = static_cast<size_t>(*m_p - '0');
            // Stops before n could pass nLimit, so n never overflows.
            if (nLimit < nDigit || n > (nLimit - nDigit) / 10) return false;
            n = n * 10 + nDigit;
            ++m_p;
        }
        if (n > nLimit || !Expect(chEnd)) return false;
        nCount = n;
        return true;
    }

    bool ReadText(std::string_view& str) {
        size_t nLength;
        if (!ReadCount(Left(), ':', nLength) || nLength > Left()) return false;
        str = std::string_view(m_p, nLength);
        m_p += nLength;
        return true;
    }

    bool ReadElement(CCommTDCElement* pElement) {
        std::string_view str;
        if (!Expect('<') || !ReadText(str)) return false;
        pElement->m_strName.assign(str);

        if (m_p == m_pEnd) return false;
        if (*m_p == '-') {
            ++m_p;
        } else if (*m_p == '=') {
            ++m_p;
            if (!ReadText(str)) return false;
            pElement->m_bHasValue = true;
            pElement->m_strValue.assign(str);
        } else {
            return false;
        }

        size_t nCount;
        if (!Expect('a') || !ReadCount(Left() / g_nMinAttrLength, ';', nCount)) return false;
        if (nCount > 0) {
            pElement->m_vcAttrs.reserve(nCount < g_nMaxReserve ? nCount : g_nMaxReserve);
            for (size_t i = 0; i < nCount; ++i) {
                std::string_view strName, strValue;
                if (!ReadText(strName) || !ReadText(strValue)) return false;
                pElement->m_vcAttrs.emplace_back(std::string(strName), std::string(strValue));
            }
        }

        if (!Expect('c') || !ReadCount(Left() / g_nMinElementLength, ';', nCount)) return false;
        if (nCount > 0) {
            // Depth is checked before descending, which bounds the recursion.
            if (pElement->m_nDepth >= COMMTDC_MAX_DEPTH) return false;
            pElement->m_vcChildren.reserve(nCount < g_nMaxReserve ? nCount : g_nMaxReserve);
            for (size_t i = 0; i < nCount; ++i) {
                CCommTDCElement* pChild = m_tree.NewElement(pElement->m_nDepth + 1);
                pElement->m_vcChildren.push_back(pChild);
                if (!ReadElement(pChild)) return false;
            }
        }
        return Expect('>');
    }

    CCommTDCTree& m_tree;
    const char* m_p;
    const char* m_pEnd;
};

size_t DigitCount(size_t n) {
    size_t nDigits = 1;
    while (n >= 10) {
        n /= 10;
        ++nDigits;
    }
    return nDigits;
}

size_t TextLength(const std::string& str) {
    return DigitCount(str.size()) + 1 + str.size();
}

// The length of an element's tag string; false when it passes nLimit.
bool MeasureElement(const CCommTDCElement& element, size_t nLimit, size_t& nLength) {
    size_t n = 1 + TextLength(element.m_strName) + 1;  // "<" name "-" or "="
    if (element.m_bHasValue) n += TextLength(element.m_strValue);
    n += 1 + DigitCount(element.m_vcAttrs.size()) + 1;  // "a" count ";"
    for (const auto& attr : element.m_vcAttrs)
        n += TextLength(attr.first) + TextLength(attr.second);
    n += 1 + DigitCount(element.m_vcChildren.size()) + 1 + 1;  // "c" count ";" ... ">"
    nLength += n;
    if (nLength > nLimit) return false;
    for (const CCommTDCElement* pChild : element.m_vcChildren) {
        if (!MeasureElement(*pChild, nLimit, nLength)) return false;
    }
    return true;
}

// Plain digits; std::to_chars would bring unique symbols that pin the library.
char* WriteCount(char* p, size_t n) {
    char szDigits[24];
    char* pDigit = szDigits + sizeof(szDigits);
    do {
        *--pDigit = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    size_t nDigits = static_cast<size_t>(szDigits + sizeof(szDigits) - pDigit);
    std::memcpy(p, pDigit, nDigits);  // measured with DigitCount, so it fits
    return p + nDigits;
}

char* WriteText(char* p, const std::string& str) {
    p = WriteCount(p, str.size());
    *p++ = ':';
    if (!str.empty()) std::memcpy(p, str.data(), str.size());
    return p + str.size();
}

char* WriteElement(char* p, const CCommTDCElement& element) {
    *p++ = '<';
    p = WriteText(p, element.m_strName);
    if (element.m_bHasValue) {
        *p++ = '=';
        p = WriteText(p, element.m_strValue);
    } else {
        *p++ = '-';
    }
    *p++ = 'a';
    p = WriteCount(p, element.m_vcAttrs.size());
    *p++ = ';';
    for (const auto& attr : element.m_vcAttrs) {
        p = WriteText(p, attr.first);
        p = WriteText(p, attr.second);
    }
    *p++ = 'c';
    p = WriteCount(p, element.m_vcChildren.size());
    *p++ = ';';
    for (const CCommTDCElement* pChild : element.m_vcChildren) p = WriteElement(p, *pChild);
    *p++ = '>';
    return p;
}

}  // namespace

CCommTDCTree::CCommTDCTree() {
    m_pRoot = NewElement(0);
}

CCommTDCTree::~CCommTDCTree() {
    DestroyElements();
    for (CChunk& chunk : m_vcChunks) ::operator delete(chunk.m_pData);
}

ULONG CCommTDCTree::Release() {
    ULONG nLeft = m_nRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (nLeft == 0) delete this;
    return nLeft;
}

void CCommTDCTree::DestroyElements() {
    for (CChunk& chunk : m_vcChunks) {
        for (size_t i = 0; i < chunk.m_nUsed; ++i) chunk.m_pData[i].~CCommTDCElement();
        chunk.m_nUsed = 0;
    }
    m_pRoot = nullptr;
}

void CCommTDCTree::Empty() {
    if (!IsUnshared()) {
        m_pRoot->m_bHasValue = false;
        m_pRoot->m_strName.clear();
        m_pRoot->m_strValue.clear();
        m_pRoot->m_vcAttrs.clear();
        m_pRoot->m_vcChildren.clear();
        return;
    }
    DestroyElements();
    for (size_t i = 1; i < m_vcChunks.size(); ++i) ::operator delete(m_vcChunks[i].m_pData);
    m_vcChunks.resize(1);
    m_pRoot = NewElement(0);  // fits the kept chunk
}

CCommTDCElement* CCommTDCTree::NewElement(int nDepth) {
    if (m_vcChunks.empty() || m_vcChunks.back().m_nUsed == m_vcChunks.back().m_nCapacity) {
        size_t nCapacity = m_vcChunks.empty() ? g_nFirstChunk : m_vcChunks.back().m_nCapacity * 2;
        if (nCapacity > g_nMaxChunk) nCapacity = g_nMaxChunk;
        m_vcChunks.reserve(m_vcChunks.size() + 1);
        void* pData = ::operator new(nCapacity * sizeof(CCommTDCElement));
        m_vcChunks.push_back(CChunk{static_cast<CCommTDCElement*>(pData), nCapacity, 0});
    }
    CChunk& chunk = m_vcChunks.back();
    CCommTDCElement* pElement = new (chunk.m_pData + chunk.m_nUsed) CCommTDCElement(this, nDepth);
    ++chunk.m_nUsed;
    return pElement;
}

bool CCommTDCTree::Load(std::string_view strText) {
    bool bRead = false;
    try {
        CCommTDCReader reader(*this, strText);
        bRead = reader.ReadDocument();
    } catch (...) {
        bRead = false;
    }
    if (!bRead) Empty();
    return bRead;
}

bool CCommTDCTree::Write(std::string& strOut) const {
    size_t nLength = g_nMagicLength;
    if (!MeasureElement(*m_pRoot, static_cast<size_t>(INT_MAX), nLength)) return false;
    try {
        std::string str;
        str.resize(nLength);
        char* p = str.data();
        std::memcpy(p, g_szMagic, g_nMagicLength);
        p = WriteElement(p + g_nMagicLength, *m_pRoot);
        str.resize(static_cast<size_t>(p - str.data()));  // equal to nLength
        strOut = std::move(str);
        return true;
    } catch (...) {
        return false;
    }
}
