// The frame of Refresh for the session classes that read a shared record
// (CVexoCUALoginUserInfo1, CVexoCUAAuthenticationInfo1): the record's stamp
// first, and a parse only when the record changed since this thread parsed it.
//
// Per thread, each class keeps the fields it last parsed (TFields, which
// starts at the object's reset values and wipes its secrets in Wipe()) with
// the stamp of the block they came from, and the one object that holds them
// now. A Refresh of that object while the stamp and the object stay is
// VexoCUASnapshotHeld: no copy, no parse, no allocation. Any other object,
// or the same one after something else changed its fields (the class's
// reset bumps the class's epoch), gets the kept fields copied; a new stamp,
// one parse.
#pragma once

#include <atomic>
#include <memory>

#include "VexoAfxSharedReader.h"
#include "VexoAfxTypes.h"

// Counts the changes of any object's fields of one class made other than by
// its kept snapshot; read on every held Refresh, written only on the others.
typedef std::atomic<unsigned long long> CVexoCUASnapshotEpoch;

template <class TFields>
struct CVexoCUASnapshot {
    CAfxSharedStamp m_stamp;            // invalid: nothing kept
    std::unique_ptr<TFields> m_fields;  // the record as parsed under m_stamp
    const void* m_pHolder = nullptr;    // the object whose fields are m_fields now
    unsigned long long m_nHolderEpoch = 0;

    CVexoCUASnapshot() = default;
    CVexoCUASnapshot(const CVexoCUASnapshot&) = delete;
    CVexoCUASnapshot& operator=(const CVexoCUASnapshot&) = delete;
    ~CVexoCUASnapshot() { Forget(); }

    void Forget() {
        m_stamp = CAfxSharedStamp();
        m_pHolder = nullptr;
        if (m_fields) m_fields->Wipe();
        m_fields.reset();
    }
    // pObject's fields were just set from m_fields; loaded after they were.
    void Hold(const void* pObject, const CVexoCUASnapshotEpoch& epoch) {
        m_pHolder = pObject;
        m_nHolderEpoch = epoch.load(std::memory_order_acquire);
    }
};

// TRUE when pObject holds this thread's snapshot and the record is still the
// one of its stamp: the Refresh has nothing to do. Reads the record's stamp
// (with the creator's liveness test) only when the rest holds.
template <class TFields>
BOOL VexoCUASnapshotHeld(const CVexoCUASnapshot<TFields>& snapshot,
                         const CVexoCUASnapshotEpoch& epoch, const void* pObject,
                         const char* lpName, const char* lpMutexName) {
    if (snapshot.m_pHolder != pObject || !snapshot.m_stamp.IsValid() ||
        epoch.load(std::memory_order_acquire) != snapshot.m_nHolderEpoch)
        return FALSE;
    CAfxSharedStamp stamp;
    return AfxReadSharedText(lpName, lpMutexName, nullptr, stamp) == 0 && stamp == snapshot.m_stamp
               ? TRUE
               : FALSE;
}

// Refreshes pObject (whose fields were just reset) from the record lpName:
// no record, TRUE with nothing set; the stamp this thread parsed, the kept
// fields given to publish; else parse(fields, bKeep) into reset fields, then
// publish, and the fields kept under the stamp taken before the parse (never
// older than it) when it succeeded with bKeep.
template <class TFields, class TParse, class TPublish>
BOOL VexoCUARefreshFromRecord(CVexoCUASnapshot<TFields>& snapshot,
                              const CVexoCUASnapshotEpoch& epoch, const void* pObject,
                              const char* lpName, const char* lpMutexName, TParse&& parse,
                              TPublish&& publish) {
    CAfxSharedStamp stamp;
    const int nErr = AfxReadSharedText(lpName, lpMutexName, nullptr, stamp);
    if (nErr == VEXOAFX_ERROR_NOT_FOUND) return TRUE;
    if (nErr == 0 && stamp.IsValid() && stamp == snapshot.m_stamp) {
        publish(static_cast<const TFields&>(*snapshot.m_fields));
        snapshot.Hold(pObject, epoch);
        return TRUE;
    }
    snapshot.Forget();
    BOOL bKeep = FALSE;
    snapshot.m_fields.reset(new TFields());
    TFields& fields = *snapshot.m_fields;
    const BOOL bResult = parse(fields, bKeep);
    publish(static_cast<const TFields&>(fields));
    if (bResult && bKeep && nErr == 0 && stamp.IsValid()) {
        snapshot.m_stamp = stamp;
        snapshot.Hold(pObject, epoch);
    } else {
        snapshot.Forget();
    }
    return bResult;
}
