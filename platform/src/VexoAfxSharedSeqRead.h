// The read of a kept block under its control block's sequence counter, the
// same on every platform: the platform keeps the block and copies its text,
// this decides which copy is one state of the block (a seqlock).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "VexoAfxSharedControlBlock.h"
#include "VexoAfxSharedReader.h"
#include "VexoAfxTypes.h"

namespace vexoafx {

// What every platform's kept block starts with: the name it is kept for. Not
// copyable: it owns the platform's mappings and handles.
struct CAfxKeptName {
    std::string m_strName;

    CAfxKeptName() = default;
    CAfxKeptName(const CAfxKeptName&) = delete;
    CAfxKeptName& operator=(const CAfxKeptName&) = delete;
};

// A thread's kept blocks of the platform's kind TKept, one per name: made on
// first use, given up with the list (at thread exit, or Clear).
template <typename TKept>
class CAfxKeptList {
public:
    TKept& Find(const char* lpName) {
        for (auto& pKept : m_vcKept)
            if (pKept->m_strName == lpName) return *pKept;
        m_vcKept.emplace_back(new TKept());
        m_vcKept.back()->m_strName = lpName;
        return *m_vcKept.back();
    }
    void Clear() { m_vcKept.clear(); }

private:
    std::vector<std::unique_ptr<TKept>> m_vcKept;
};

// How one read ended.
enum EAfxSeqResult {
    kSeqDone,   // the stamp, and the copy when one was made, are of one state
    kSeqRemap,  // a new generation: the kept block is no longer the name's
    kSeqGone,   // the block went between the stamp and the copy
};

// The platform's kept block, as the read sees it.
struct CAfxSeqBlock {
    CAfxControlBlock* m_pControl = nullptr;
    std::uint64_t m_nGeneration = 0;  // the generation the kept block is of
    // Copies the text of m_pBlock into strCopy; FALSE when the block is gone.
    BOOL (*m_pfnCopy)(const void* pBlock, std::string& strCopy) = nullptr;
    const void* m_pBlock = nullptr;
};

// What a read is asked for, and what it found: the text is wanted when pText
// is not null, and not copied when the stamp is *pKnown.
struct CAfxSeqRead {
    CAfxSeqRead(const std::string* pText, const CAfxSharedStamp* pKnown)
        : m_bWant(pText != nullptr), m_pKnown(pKnown) {}
    // Hands a finished read over as AfxReadSharedText returns it.
    void Deliver(std::string* pText, CAfxSharedStamp& stamp) {
        if (m_bCopied) pText->swap(m_strCopy);
        stamp = m_stamp;
    }

    bool m_bWant;
    const CAfxSharedStamp* m_pKnown;
    std::string m_strCopy;
    bool m_bCopied = false;  // m_strCopy holds the text of m_stamp
    CAfxSharedStamp m_stamp;
};

// One read, without any lock while writers come and go, and under the
// writers' mutex lpMutexName when one seems to have stopped half-way. Returns
// 0 with eResult, or the error of taking the mutex.
int ReadSequenced(const CAfxSeqBlock& block, const char* lpMutexName, CAfxSeqRead& read,
                  EAfxSeqResult& eResult);

}  // namespace vexoafx
