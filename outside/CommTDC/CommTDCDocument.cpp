// The tagged document and the library's factory.
#include <new>

#include "CommTDCTree.h"

CCommTDCDocument::CCommTDCDocument() : m_pTree(new CCommTDCTree()) {}

CCommTDCDocument::~CCommTDCDocument() {
    // Elements still held elsewhere keep the tree until their last release.
    m_pTree->Release();
}

CCommTDCTree* CCommTDCDocument::EmptyTree() {
    if (!m_pTree->IsUnshared()) {
        try {
            CCommTDCTree* pTree = new CCommTDCTree();
            m_pTree->Release();
            m_pTree = pTree;
            return m_pTree;
        } catch (...) {
            // Out of memory: the tree stays shared and Empty keeps its elements alive.
        }
    }
    m_pTree->Empty();
    return m_pTree;
}

BOOL CCommTDCDocument::Initialize(int nReserved, int nVersion) {
    if (nReserved != 0 || nVersion != 1) return FALSE;
    EmptyTree();
    return TRUE;
}

BOOL CCommTDCDocument::LoadTagString(const char* lpTagString) {
    CCommTDCTree* pTree = EmptyTree();
    if (!lpTagString) return FALSE;
    return pTree->Load(std::string_view(lpTagString)) ? TRUE : FALSE;
}

BOOL CCommTDCDocument::GetTagString(CString& strTagString) {
    std::string str;
    if (!m_pTree->Write(str)) return FALSE;
    strTagString = CString(std::move(str));
    return TRUE;
}

CCommTDCTag1* CCommTDCDocument::GetRootTagInternal() {
    return m_pTree->GetRoot();
}

BOOL CCommTDCDocument1::GetRootTag(CCommTDCTag1** ppRoot) {
    if (!ppRoot) return FALSE;
    *ppRoot = nullptr;
    CCommTDCTag1* pRoot = GetRootTagInternal();
    if (!pRoot) return FALSE;
    pRoot->AddRef();
    *ppRoot = pRoot;
    return TRUE;
}

BOOL CommTDCCreateInstance(CIDTAGDOCUMENT id, CCommBaseClass** ppOut) {
    if (!ppOut || id != CIDTAGDOCUMENT_DOCUMENT) return FALSE;
    try {
        *ppOut = new CCommTDCDocument();  // one reference, the caller's
        return TRUE;
    } catch (...) {
        return FALSE;
    }
}
