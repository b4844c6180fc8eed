// What the Windows shared-block sources share: object names in the session
// namespace, the control block's mapping and the creator's liveness test.
#pragma once

#include <string>

#include "VexoAfxSharedControlBlock.h"
#include "VexoAfxTypes.h"

namespace vexoafx {

// L"Local\" + lpPrefix + the name read in the ANSI code page. FALSE for a
// name that is not one object name of that namespace.
BOOL MakeObjectName(const char* lpName, const wchar_t* lpPrefix, std::wstring& wstrName);

// Maps the control block of the block lpName: a named mapping of its own
// ("Local\.vexoafx-seq.<name>"), alive while a creator, a writer or a reader
// holds it. bCreate (creators only) makes and initialises it when it is
// missing. ERROR_FILE_NOT_FOUND when there is none (or it is not one of ours).
int MapControl(const char* lpName, BOOL bCreate, BOOL bWrite, HANDLE& hControl,
               CAfxControlBlock*& pControl);
void UnmapControl(HANDLE& hControl, CAfxControlBlock*& pControl);

// The creator recorded in the control block, opened for waiting; null when it
// has ended, or its process id now names another process (a creation time
// other than the one stamped).
HANDLE OpenCreator(const CAfxControlBlock& control);
// TRUE while the process has not ended.
BOOL IsProcessAlive(HANDLE hProcess);

}  // namespace vexoafx
