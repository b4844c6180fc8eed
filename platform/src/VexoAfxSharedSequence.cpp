// The writers' side of the control block's sequence counter, the same on every
// platform (see VexoAfxSharedControlBlock.h).
#include "VexoAfxSharedControlBlock.h"

namespace vexoafx {

// Writers hold the block's named mutex, so they never meet here. A writer that
// died between the two steps left the counter odd: the next one ends it even.
void BeginWrite(CAfxControlBlock& control) {
    std::uint64_t nSequence = control.m_nSequence.load(std::memory_order_relaxed);
    if ((nSequence & 1) == 0) control.m_nSequence.store(nSequence + 1, std::memory_order_relaxed);
    // The odd count is visible before any byte of the text changes.
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

void EndWrite(CAfxControlBlock& control) {
    std::uint64_t nSequence = control.m_nSequence.load(std::memory_order_relaxed);
    // Release: every byte of the text is visible before the even count.
    control.m_nSequence.store((nSequence | 1) + 1, std::memory_order_release);
}

}  // namespace vexoafx
