// The generation and the creator's stamp of a control block, the same on every
// platform (see VexoAfxSharedControlBlock.h).
#include "VexoAfxSharedControlBlock.h"

namespace vexoafx {

BOOL SettleControl(CAfxControlBlock& control, BOOL bCreate) {
    if (bCreate) {
        // Two creators may meet here: the first to set the generation wins,
        // and the magic comes last, so a reader never trusts a half-made block.
        // Room to count up for ever, and never 0 (0 marks "no stamp").
        std::uint64_t nZero = 0;
        control.m_nGeneration.compare_exchange_strong(nZero, (RandomValue() >> 2) | 1,
                                                      std::memory_order_acq_rel);
        control.m_nMagic.store(kControlMagic, std::memory_order_release);
        return TRUE;
    }
    return control.m_nMagic.load(std::memory_order_acquire) == kControlMagic ? TRUE : FALSE;
}

void StampNewBlock(CAfxControlBlock& control) {
    control.m_nCreatorPid.store(ThisProcessId(), std::memory_order_relaxed);
    control.m_nCreatorStart.store(ThisProcessStart(), std::memory_order_relaxed);
    // seq_cst: the new generation is visible before the block gets its name.
    control.m_nGeneration.fetch_add(1, std::memory_order_seq_cst);
}

void StampBlockGone(CAfxControlBlock& control) {
    control.m_nGeneration.fetch_add(1, std::memory_order_seq_cst);
}

}  // namespace vexoafx
