// The element of a tagged document. Every operation stays inside its own tree;
// none throws (a failed allocation reads as FALSE or the empty text).
#include <climits>

#include "CommTDCTree.h"

namespace {

// A null pointer reads as the empty text, so a null name and "" address the same tag or attribute.
// The view borrows the caller's characters; whatever is kept must be copied into a std::string.
std::string_view ViewOf(const char* lpsz) {
    return lpsz ? std::string_view(lpsz) : std::string_view();
}

CString TextOf(const std::string& str) {
    return CString(str);
}

}  // namespace

// The returned count is that of the whole tree, so references to sibling elements and the
// document's own are included in it.
ULONG CCommTDCElement::AddRef() {
    return m_pTree->AddRef();
}

ULONG CCommTDCElement::Release() {
    // May end the tree and with it this element: nothing is touched afterwards.
    return m_pTree->Release();
}

// Allocation failures leave here as exceptions; both AddTag overloads catch them and return FALSE.
// Null means only that this element already sits at the depth limit.
CCommTDCElement* CCommTDCElement::AppendChild(std::string_view strName) {
    if (m_nDepth >= COMMTDC_MAX_DEPTH) return nullptr;
    m_vcChildren.reserve(m_vcChildren.size() + 1);  // so that the push below cannot fail
    CCommTDCElement* pChild = m_pTree->NewElement(m_nDepth + 1);
    // Naming comes before linking: if this copy throws, the new element stays in the tree's
    // storage until the tree drops it, but never shows up as a child.
    pChild->m_strName.assign(strName);
    m_vcChildren.push_back(pChild);
    return pChild;
}

BOOL CCommTDCElement::AddTag(const char* lpName, CCommTDCTag1** ppTag) {
    if (!ppTag) return FALSE;
    *ppTag = nullptr;
    try {
        CCommTDCElement* pChild = AppendChild(ViewOf(lpName));
        if (!pChild) return FALSE;
        // This reference belongs to the caller, who must release it; until then it keeps the whole
        // tree alive.
        pChild->AddRef();
        *ppTag = pChild;
        return TRUE;
    } catch (...) {
        return FALSE;
    }
}

BOOL CCommTDCElement::AddTag(const char* lpName, const char* lpValue, COMMTDC_TAGMODE nMode) {
    if (nMode != COMMTDC_TAGMODE_VALUE && nMode != COMMTDC_TAGMODE_NOVALUE) return FALSE;
    try {
        // The value is copied before the child exists, so a failure adds nothing.
        std::string strValue;
        if (nMode == COMMTDC_TAGMODE_VALUE) strValue.assign(ViewOf(lpValue));
        CCommTDCElement* pChild = AppendChild(ViewOf(lpName));
        if (!pChild) return FALSE;
        // The flag separates an empty value from none: VALUE with a null lpValue is written as
        // "=0:", NOVALUE as "-". GetValue returns the empty text for both.
        pChild->m_bHasValue = nMode == COMMTDC_TAGMODE_VALUE;
        pChild->m_strValue = std::move(strValue);
        return TRUE;
    } catch (...) {
        return FALSE;
    }
}

BOOL CCommTDCElement::SetAttr(const char* lpName, const char* lpValue) {
    try {
        std::string_view strName = ViewOf(lpName);
        for (auto& attr : m_vcAttrs) {
            if (attr.first == strName) {
                attr.second.assign(ViewOf(lpValue));
                return TRUE;
            }
        }
        // Both strings are built before the list grows, so a failed allocation leaves the
        // attributes unchanged. New names go last, and replaced ones keep their position.
        m_vcAttrs.emplace_back(std::string(strName), std::string(ViewOf(lpValue)));
        return TRUE;
    } catch (...) {
        return FALSE;
    }
}

CString CCommTDCElement::GetAttr(const char* lpName) {
    try {
        std::string_view strName = ViewOf(lpName);
        for (const auto& attr : m_vcAttrs) {
            if (attr.first == strName) return TextOf(attr.second);
        }
    } catch (...) {
    }
    return CString();
}

// nIndex counts only children of this name. With children a, b, a, ("a", 1) passes the first a,
// skips b without counting it and succeeds at the second; ("a", 2) gives FALSE.
BOOL CCommTDCElement::IsTagExist(const char* lpName, int nIndex) {
    if (nIndex < 0) return FALSE;
    std::string_view strName = ViewOf(lpName);
    for (const CCommTDCElement* pChild : m_vcChildren) {
        if (pChild->m_strName == strName && nIndex-- == 0) return TRUE;
    }
    return FALSE;
}

BOOL CCommTDCElement::GetTag(const char* lpName, CCommTDCTag1** ppTag) {
    if (!ppTag) return FALSE;
    *ppTag = nullptr;
    std::string_view strName = ViewOf(lpName);
    for (CCommTDCElement* pChild : m_vcChildren) {
        if (pChild->m_strName == strName) {
            pChild->AddRef();
            *ppTag = pChild;
            return TRUE;
        }
    }
    return FALSE;
}

CString CCommTDCElement::GetValue() {
    try {
        return TextOf(m_strValue);
    } catch (...) {
        return CString();
    }
}

// Null here counts all children, while "" counts only those with an empty name.
int CCommTDCElement::GetTagCount(const char* lpName) {
    size_t nCount = 0;
    if (!lpName) {
        nCount = m_vcChildren.size();
    } else {
        std::string_view strName(lpName);
        for (const CCommTDCElement* pChild : m_vcChildren) {
            if (pChild->m_strName == strName) ++nCount;
        }
    }
    return nCount > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(nCount);
}

// nIndex is the position among all children, whatever their names, unlike in IsTagExist.
BOOL CCommTDCElement::GetTagNameAndValue(int nIndex, CString& strName, CString& strValue) {
    if (nIndex < 0 || static_cast<size_t>(nIndex) >= m_vcChildren.size()) return FALSE;
    try {
        const CCommTDCElement* pChild = m_vcChildren[static_cast<size_t>(nIndex)];
        // Both copies are made before either output is assigned, so a failed copy leaves the
        // caller's strings untouched.
        CString strNewName = TextOf(pChild->m_strName);
        CString strNewValue = TextOf(pChild->m_strValue);
        strName = std::move(strNewName);
        strValue = std::move(strNewValue);
        return TRUE;
    } catch (...) {
        return FALSE;
    }
}

CString CCommTDCElement::GetName() {
    try {
        return TextOf(m_strName);
    } catch (...) {
        return CString();
    }
}
