// Inside the tagged document: the content tree with its element storage, the
// element and document classes, and the tag-string reader and writer.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CommTDC.h"

class CCommTDCTree;

// One element. Elements live inside their tree's storage; their references
// are references to the whole tree, which ends with the last of them.
class CCommTDCElement final : public CCommTDCTag1 {
public:
    CCommTDCElement(CCommTDCTree* pTree, int nDepth) : m_pTree(pTree), m_nDepth(nDepth) {}
    CCommTDCElement(const CCommTDCElement&) = delete;
    CCommTDCElement& operator=(const CCommTDCElement&) = delete;

    ULONG AddRef() override;
    ULONG Release() override;

    BOOL AddTag(const char* lpName, CCommTDCTag1** ppTag) override;
    BOOL AddTag(const char* lpName, const char* lpValue, COMMTDC_TAGMODE nMode) override;
    BOOL SetAttr(const char* lpName, const char* lpValue) override;
    CString GetAttr(const char* lpName) override;
    BOOL IsTagExist(const char* lpName, int nIndex) override;
    BOOL GetTag(const char* lpName, CCommTDCTag1** ppTag) override;
    CString GetValue() override;
    int GetTagCount(const char* lpName) override;
    BOOL GetTagNameAndValue(int nIndex, CString& strName, CString& strValue) override;
    CString GetName() override;

    // A new child at the end, or null when it would be nested too deep.
    CCommTDCElement* AppendChild(std::string_view strName);

    CCommTDCTree* m_pTree;
    int m_nDepth;  // 0 for the root
    bool m_bHasValue = false;
    std::string m_strName;
    std::string m_strValue;
    std::vector<std::pair<std::string, std::string>> m_vcAttrs;
    std::vector<CCommTDCElement*> m_vcChildren;
};

// The content of a document. The document holds one reference and every
// handed-out element one more. Elements are placed in chunks that never move,
// so that a document of many elements costs few allocations.
class CCommTDCTree {
public:
    CCommTDCTree();
    ~CCommTDCTree();
    CCommTDCTree(const CCommTDCTree&) = delete;
    CCommTDCTree& operator=(const CCommTDCTree&) = delete;

    ULONG AddRef() { return m_nRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release();
    // TRUE when nobody but the document holds the tree.
    bool IsUnshared() const { return m_nRefCount.load(std::memory_order_acquire) == 1; }

    // Leaves an empty root. Unshared, every element is dropped (keeping the
    // first chunk, so this never allocates); shared, only the root is emptied
    // and the elements that others hold stay alive.
    void Empty();
    CCommTDCElement* GetRoot() { return m_pRoot; }
    CCommTDCElement* NewElement(int nDepth);

    // Replaces the content by the document of the text; false (content empty)
    // when the text is not a tag string.
    bool Load(std::string_view strText);
    // The tag string of the content; false when it would exceed a CString.
    bool Write(std::string& strOut) const;

private:
    struct CChunk {
        CCommTDCElement* m_pData;
        size_t m_nCapacity;
        size_t m_nUsed;
    };
    void DestroyElements();

    std::atomic<ULONG> m_nRefCount{1};
    std::vector<CChunk> m_vcChunks;
    CCommTDCElement* m_pRoot = nullptr;
};

class CCommTDCDocument final : public CCommTDCDocument1 {
public:
    CCommTDCDocument();
    ~CCommTDCDocument() override;
    CCommTDCDocument(const CCommTDCDocument&) = delete;
    CCommTDCDocument& operator=(const CCommTDCDocument&) = delete;

    BOOL Initialize(int nReserved, int nVersion) override;
    BOOL LoadTagString(const char* lpTagString) override;
    BOOL GetTagString(CString& strTagString) override;

protected:
    CCommTDCTag1* GetRootTagInternal() override;

private:
    // An empty tree to fill: the current one when no element of it is held
    // elsewhere, else a new one (the holders keep the old content).
    CCommTDCTree* EmptyTree();

    CCommTDCTree* m_pTree;
};
