// The base class's reference count and the process-wide error record.
#include "CommBase.h"

#include <mutex>
#include <utility>

namespace {

// The error record of the process. One mutex guards every field, so a reader
// never sees the fields of two different records mixed.
struct CCommErrorRecord {
    std::mutex m_mutex;
    CCommErrorInfo m_info;
};

CCommErrorRecord& GetErrorRecord() {
    static CCommErrorRecord* pRecord =
        new CCommErrorRecord();  // never destroyed: threads may record during exit
    return *pRecord;
}

}  // namespace

const CCommErrorCodeText CCommBaseClass::m_ErrorCode;

CString CCommErrorCodeText::GetString() const {
    CCommErrorRecord& record = GetErrorRecord();
    std::lock_guard<std::mutex> lock(record.m_mutex);
    return record.m_info.m_strCode;
}

CCommErrorCodeText::operator const char*() const {
    // One snapshot per thread: no other thread can free or change the text
    // behind a pointer handed out here. It is replaced only when the code
    // differs, so two conversions of one code give the same, still valid, text.
    thread_local CString t_strSnapshot;
    CString strCode = GetString();
    if (strCode != t_strSnapshot) t_strSnapshot = std::move(strCode);
    return t_strSnapshot.GetString();
}

BOOL CCommErrorCodeText::IsNull() const {
    CCommErrorRecord& record = GetErrorRecord();
    std::lock_guard<std::mutex> lock(record.m_mutex);
    return record.m_info.m_bHasCode ? FALSE : TRUE;
}

CCommBaseClass::CCommBaseClass() : m_nRefCount(1) {}

CCommBaseClass::CCommBaseClass(const CCommBaseClass&) : m_nRefCount(1) {}

CCommBaseClass::~CCommBaseClass() = default;

CCommBaseClass& CCommBaseClass::operator=(const CCommBaseClass&) {
    return *this;
}

ULONG CCommBaseClass::AddRef() {
    return m_nRefCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG CCommBaseClass::Release() {
    ULONG nLeft = m_nRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (nLeft == 0) delete this;
    return nLeft;
}

void CCommBaseClass::SetCommErrorInfo(const char* lpModule, const char* lpFile, long nLine,
                                      const char* lpMessage, const char* lpCode) {
    // Build the new record outside the lock; only the swap is guarded.
    CCommErrorInfo info;
    info.m_bHasError = TRUE;
    info.m_strModule = lpModule;
    info.m_strFile = lpFile;
    info.m_nLine = nLine;
    info.m_strMessage = lpMessage;
    info.m_bHasCode = lpCode != nullptr ? TRUE : FALSE;
    info.m_strCode = lpCode;
    CCommErrorRecord& record = GetErrorRecord();
    std::lock_guard<std::mutex> lock(record.m_mutex);
    std::swap(record.m_info, info);
}

void CCommBaseClass::ClearCommErrorInfo() {
    CCommErrorInfo info;
    CCommErrorRecord& record = GetErrorRecord();
    std::lock_guard<std::mutex> lock(record.m_mutex);
    std::swap(record.m_info, info);
}

BOOL CCommBaseClass::GetCommErrorInfo(CCommErrorInfo& info) {
    CCommErrorRecord& record = GetErrorRecord();
    std::lock_guard<std::mutex> lock(record.m_mutex);
    info = record.m_info;
    return info.m_bHasError;
}
