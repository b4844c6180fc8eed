// CVexoCUAFileMapping: one named shared memory block of the session, created and
// deleted by the process that logs in, and copied into and out of under a
// named mutex from any process of the session.
#pragma once

#include <mutex>

#include "VexoCUAComponent.h"

class CAfxSharedMemory;

// The product-wide object-name suffix of the login-user and authentication
// settings records' blocks and mutexes; the same in every process of the product.
#define VEXOCUA_OBJECT_NAME_SUFFIX "_VexoCUA_5E1A7C3D"

// The class-wide handle variable of one record class: the block that this
// process created under that class, or null. Its lock serialises replacing and
// using the handle between the threads of the process, so that two threads
// that log in or out at once never close one handle twice.
struct CVexoCUAMappingHandle {
    std::mutex m_mutex;
    CAfxSharedMemory* m_hMapping = nullptr;
};

class CVexoCUAFileMapping : public CCommBaseClass {
public:
    CVexoCUAFileMapping(CVexoCUAMappingHandle* phMapping, const char* lpMappingName,
                        const char* lpMutexName);
    // Never ends a block: the handle stays with the class until Delete.
    ~CVexoCUAFileMapping() override;

    virtual BOOL Create(DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow);
    virtual BOOL Delete();
    virtual BOOL Read(CString& strText);
    virtual BOOL OpenRead(CString& strText);
    virtual BOOL Write(const char* lpText);
    virtual BOOL OpenWrite(const char* lpText);

protected:
    CVexoCUAMappingHandle* m_phMapping;
    CString m_strMappingName;
    CString m_strMutexName;

private:
    BOOL DeleteLocked();
    BOOL CopyOut(CAfxSharedMemory& block, CString& strText);
    BOOL CopyIn(CAfxSharedMemory& block, const char* lpText);
};
