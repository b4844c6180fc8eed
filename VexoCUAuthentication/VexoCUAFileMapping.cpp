/*
 * Creates, deletes, reads and writes the text of one named shared memory block. Create, Delete,
 * Read and Write use the block whose handle this process keeps in CVexoCUAMappingHandle, so Create
 * must succeed before the other three; OpenRead and OpenWrite reach a block by its name instead.
 * Two locks are involved: the handle's std::mutex guards the pointer between threads, the named
 * mutex guards the text in CopyOut and CopyIn, and where both are needed the std::mutex is taken
 * first. Each public operation catches its exceptions, records them and returns FALSE.
 */
#include "VexoCUAFileMapping.h"

#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "VexoAfxSharedMemory.h"
#include "VexoAfxSharedReader.h"
#include "VexoCUAOperationFrame.h"

#define VEXOCUA_FILEMAPPING_FILE "VexoCUAuthentication\\VexoCUAFileMapping"

namespace {

// lpUtf8Format must hold exactly one %d, which takes nErr: 5 with kMessageRead gives a message
// beginning "5 : ". Formatting may allocate and throw, so calls belong inside the try block of an
// operation.
void RecordErrno(CCommBaseClass& self, long nLine, int nErr, const char* lpUtf8Format) {
    CString strMessage;
    strMessage.Format(lpUtf8Format, nErr);
    VexoCUARecordError(self, VEXOCUA_FILEMAPPING_FILE, nLine, strMessage, nullptr);
}

// The exception's own text, cut to 254 bytes as the record has always kept it.
void RecordException(CCommBaseClass& self, long nLine, const char* lpWhat) noexcept {
    // This runs inside the operations' catch handlers. An exception leaving it would end the
    // process because of noexcept, so a failure to record is dropped and the operation still
    // returns FALSE.
    try {
        std::string strWhat(lpWhat ? lpWhat : "");
        if (strWhat.size() > 254) strWhat.resize(254);
        VexoCUARecordAnsiError(self, VEXOCUA_FILEMAPPING_FILE, nLine, strWhat.c_str(), nullptr);
    } catch (...) {
    }
}

// Texts without %d, this one and kMessageTooLong, go straight to VexoCUARecordError; the others
// are formats for RecordErrno.
const char* const kMessageExists = "既に同一名称の共有メモリが存在します。";
const char* const kMessageCreate = "%d : 共有メモリの新規作成に失敗しました。";
const char* const kMessageDelete = "%d : 共有メモリの削除に失敗しました。";
const char* const kMessageRead = "%d : 共有メモリ取得に失敗しました。";
const char* const kMessageOpenWrite = "%d : 共有メモリハンドル取得に失敗しました。";
const char* const kMessageWrite = "%d : 共有メモリのアドレス取得に失敗しました。";
const char* const kMessageTooLong = "書き込む文字列が共有メモリの大きさを超えています。";
const char* const kMessageMutexOpen = "%d : 共有メモリのミューテックスを作成できません。";
const char* const kMessageMutexWait = "%d : 共有メモリのミューテックスを待機できません。";

}  // namespace

// Opens nothing yet. phMapping is kept as a pointer and used without a null check, so it must be
// valid and outlive this object.
CVexoCUAFileMapping::CVexoCUAFileMapping(CVexoCUAMappingHandle* phMapping,
                                         const char* lpMappingName, const char* lpMutexName)
    : m_phMapping(phMapping), m_strMappingName(lpMappingName), m_strMutexName(lpMutexName) {}

// The handle structure is not owned here, so another object built on it can still read, write or
// delete the block afterwards.
CVexoCUAFileMapping::~CVexoCUAFileMapping() = default;

BOOL CVexoCUAFileMapping::Create(DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow) {
    try {
        // Held over the whole replacement, so no other thread's Read or Write uses the old block
        // while it is being deleted.
        std::lock_guard<std::mutex> lock(m_phMapping->m_mutex);
        // A block this process made earlier under this class is given up first.
        DeleteLocked();
        // The cast comes before the shift because shifting a 32-bit value by 32 is undefined. High
        // 0 and low 4096 give 4096 bytes; high 1 and low 0 give 4294967296.
        const unsigned long long nSize =
            (static_cast<unsigned long long>(dwMaximumSizeHigh) << 32) | dwMaximumSizeLow;
        // Owned locally until creation has succeeded, so the failing returns below destroy the
        // object without touching the handle.
        auto pBlock = std::make_unique<CAfxSharedMemory>();
        int nErr = pBlock->Create(m_strMappingName, nSize);
        // A name already in use is a failure: the existing block is not adopted as this process's
        // own.
        if (nErr == VEXOAFX_ERROR_EXISTS) {
            VexoCUARecordError(*this, VEXOCUA_FILEMAPPING_FILE, __LINE__, kMessageExists, nullptr);
            return FALSE;
        }
        if (nErr != 0) {
            RecordErrno(*this, __LINE__, nErr, kMessageCreate);
            return FALSE;
        }
        // Ownership passes to the handle, and DeleteLocked frees the object later. Storing it only
        // now keeps a block that was not created out of the handle.
        m_phMapping->m_hMapping = pBlock.release();
        return TRUE;
    } catch (const std::exception& e) {
        RecordException(*this, __LINE__, e.what());
    } catch (...) {
        RecordException(*this, __LINE__, "unknown exception");
    }
    // Reached only after a handler above has recorded an exception.
    return FALSE;
}

// FALSE has two meanings: there was no block to delete, which leaves no record, or deleting
// failed, which does.
BOOL CVexoCUAFileMapping::Delete() {
    try {
        std::lock_guard<std::mutex> lock(m_phMapping->m_mutex);
        return DeleteLocked();
    } catch (const std::exception& e) {
        RecordException(*this, __LINE__, e.what());
    } catch (...) {
        RecordException(*this, __LINE__, "unknown exception");
    }
    return FALSE;
}

// The caller must hold m_phMapping->m_mutex. Create calls this and not Delete because a std::mutex
// must not be locked twice by one thread.
BOOL CVexoCUAFileMapping::DeleteLocked() {
    CAfxSharedMemory* hMapping = m_phMapping->m_hMapping;
    if (hMapping == nullptr) return FALSE;
    int nErr = hMapping->Delete();
    // On failure the object and the handle are kept, so a later Delete can try again.
    if (nErr != 0) {
        RecordErrno(*this, __LINE__, nErr, kMessageDelete);
        return FALSE;
    }
    delete hMapping;
    // Without this, Read and Write would use a freed object and the next Delete would free it
    // twice.
    m_phMapping->m_hMapping = nullptr;
    return TRUE;
}

// Works only on the block held in this process's handle; for a block made by another process use
// OpenRead. On FALSE strText keeps its old content.
BOOL CVexoCUAFileMapping::Read(CString& strText) {
    try {
        std::lock_guard<std::mutex> lock(m_phMapping->m_mutex);
        if (m_phMapping->m_hMapping == nullptr) {
            // No system call has failed here, so a fixed error number fills the %d of the message.
            RecordErrno(*this, __LINE__, VEXOAFX_ERROR_BAD_HANDLE, kMessageRead);
            return FALSE;
        }
        // The handle's lock stays held during the copy, including the wait for the named mutex, so
        // Delete cannot free the block meanwhile.
        return CopyOut(*m_phMapping->m_hMapping, strText);
    } catch (const std::exception& e) {
        RecordException(*this, __LINE__, e.what());
    } catch (...) {
        RecordException(*this, __LINE__, "unknown exception");
    }
    return FALSE;
}

// Tries the kept mapping first and opens the block by name only if that has no control block. The
// process's own handle is not touched, so its lock is not needed.
BOOL CVexoCUAFileMapping::OpenRead(CString& strText) {
    try {
        // This thread's kept mapping, read without the mutex; a block that has
        // no control block (made by an older library) is copied by name.
        std::string strCopy;
        CAfxSharedStamp stamp;
        int nKept = AfxReadSharedText(m_strMappingName, m_strMutexName, &strCopy, stamp);
        // Tested before the other results so that a missing block returns FALSE without an error
        // record.
        if (nKept == VEXOAFX_ERROR_NOT_FOUND) return FALSE;
        if (nKept == 0) {
            strText = CString(std::move(strCopy));
            return TRUE;
        }
        // Only a missing control block leads on to the copy by name; any other error is final.
        if (nKept != VEXOAFX_ERROR_NO_CONTROL) {
            RecordErrno(*this, __LINE__, nKept, kMessageRead);
            return FALSE;
        }
        CAfxSharedMemory block;
        int nErr = block.Open(m_strMappingName, FALSE);
        // No block is the ordinary state when nobody is logged in.
        if (nErr == VEXOAFX_ERROR_NOT_FOUND) return FALSE;
        if (nErr != 0) {
            RecordErrno(*this, __LINE__, nErr, kMessageRead);
            return FALSE;
        }
        return CopyOut(block, strText);
    } catch (const std::exception& e) {
        RecordException(*this, __LINE__, e.what());
    } catch (...) {
        RecordException(*this, __LINE__, "unknown exception");
    }
    return FALSE;
}

// Like Read, needs a handle from an earlier Create. The handle's lock is held until the text has
// been copied in.
BOOL CVexoCUAFileMapping::Write(const char* lpText) {
    try {
        std::lock_guard<std::mutex> lock(m_phMapping->m_mutex);
        if (m_phMapping->m_hMapping == nullptr) {
            RecordErrno(*this, __LINE__, VEXOAFX_ERROR_BAD_HANDLE, kMessageWrite);
            return FALSE;
        }
        return CopyIn(*m_phMapping->m_hMapping, lpText);
    } catch (const std::exception& e) {
        RecordException(*this, __LINE__, e.what());
    } catch (...) {
        RecordException(*this, __LINE__, "unknown exception");
    }
    return FALSE;
}

BOOL CVexoCUAFileMapping::OpenWrite(const char* lpText) {
    try {
        CAfxSharedMemory block;
        int nErr = block.Open(m_strMappingName, TRUE);
        // Unlike in OpenRead, a missing block is recorded as an error here, because the text has
        // nowhere to go.
        if (nErr != 0) {
            RecordErrno(*this, __LINE__, nErr, kMessageOpenWrite);
            return FALSE;
        }
        return CopyIn(block, lpText);
    } catch (const std::exception& e) {
        RecordException(*this, __LINE__, e.what());
    } catch (...) {
        RecordException(*this, __LINE__, "unknown exception");
    }
    return FALSE;
}

// Shared by Read and OpenRead, which differ only in how they come by the block. The named mutex is
// held just for the copy, so that a CopyIn under the same mutex name cannot change the text
// halfway.
BOOL CVexoCUAFileMapping::CopyOut(CAfxSharedMemory& block, CString& strText) {
    CAfxNamedMutex mutex;
    int nErr = mutex.Open(m_strMutexName);
    if (nErr != 0) {
        RecordErrno(*this, __LINE__, nErr, kMessageMutexOpen);
        return FALSE;
    }
    if ((nErr = mutex.Lock()) != 0) {
        RecordErrno(*this, __LINE__, nErr, kMessageMutexWait);
        return FALSE;
    }
    // Read into a local first, so strText changes only once the whole copy has succeeded.
    std::string strCopy;
    nErr = block.ReadText(strCopy);
    // Closed before the result is examined, so other processes do not wait while an error is being
    // recorded.
    mutex.Close();  // releases it
    if (nErr != 0) {
        RecordErrno(*this, __LINE__, nErr, kMessageRead);
        return FALSE;
    }
    strText = CString(std::move(strCopy));
    return TRUE;
}

BOOL CVexoCUAFileMapping::CopyIn(CAfxSharedMemory& block, const char* lpText) {
    // A null pointer writes the empty text, which also keeps strlen from reading through null.
    if (lpText == nullptr) lpText = "";
    // The length excludes the terminating zero, so a text must be shorter than the block: with a
    // size of 4096, 4095 bytes pass and 4096 are refused. This is settled before the mutex is
    // opened.
    const size_t nLength = std::strlen(lpText);
    // Never past the block: a text that does not fit leaves the old one whole.
    if (nLength >= block.GetSize()) {
        VexoCUARecordError(*this, VEXOCUA_FILEMAPPING_FILE, __LINE__, kMessageTooLong, nullptr);
        return FALSE;
    }
    CAfxNamedMutex mutex;
    int nErr = mutex.Open(m_strMutexName);
    if (nErr != 0) {
        RecordErrno(*this, __LINE__, nErr, kMessageMutexOpen);
        return FALSE;
    }
    if ((nErr = mutex.Lock()) != 0) {
        RecordErrno(*this, __LINE__, nErr, kMessageMutexWait);
        return FALSE;
    }
    nErr = block.WriteText(lpText, nLength);
    mutex.Close();
    // WriteText can refuse the length too, and the caller then gets the same message as from the
    // check above.
    if (nErr == VEXOAFX_ERROR_TOO_BIG) {
        VexoCUARecordError(*this, VEXOCUA_FILEMAPPING_FILE, __LINE__, kMessageTooLong, nullptr);
        return FALSE;
    }
    if (nErr != 0) {
        RecordErrno(*this, __LINE__, nErr, kMessageWrite);
        return FALSE;
    }
    return TRUE;
}
