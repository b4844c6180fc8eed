// The companion control block of a named block, as every process of the
// session sees it, whatever the platform keeps it in (a file beside the block
// on Linux, a named mapping of its own on Windows).
#pragma once

#include <atomic>
#include <cstdint>

#include "VexoAfxTypes.h"

namespace vexoafx {

// The companion of one block name: a small file of its own beside the block
// (".vexoafx-seq.<name>"), kept for as long as the session directory lives,
// so that the block's bytes and size stay exactly the record's.
// - m_nSequence is odd while a writer (holding the block's named mutex) is
//   copying a text in: readers copy without the mutex and keep a copy only when
//   the counter was even and unchanged around it (a seqlock).
// - m_nGeneration changes before each new block is linked under the name and
//   after its creator lets it go (Delete, Close), so a reader that kept the
//   mapping of an earlier block notices. It starts at a random value, so
//   stamps of different directories never match.
// - The creator's process id and start time say who made the block: readers
//   watch that process (a pidfd) between their tests of the creator's lock.
//   On Windows the start is the process's creation time (a FILETIME), and
//   the creator's process handle is the readers' only test of its life.
struct CAfxControlBlock {
    std::atomic<std::uint64_t> m_nMagic;
    std::atomic<std::uint64_t> m_nSequence;
    std::atomic<std::uint64_t> m_nGeneration;
    std::atomic<std::uint64_t> m_nCreatorPid;
    std::atomic<std::uint64_t> m_nCreatorStart;
    std::uint64_t m_anReserved[3];
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free,
              "shared counters need lock-free atomics");
static_assert(sizeof(CAfxControlBlock) == 64, "the control block's layout is shared");

const std::uint64_t kControlMagic = 0x315153584f584556ull;  // "VEXOXSQ1"

// A control block just mapped: a creator (bCreate) initialises it, anyone else
// trusts it only when it is one of ours. FALSE when it is not.
BOOL SettleControl(CAfxControlBlock& control, BOOL bCreate);
// A new generation, and the creator's identity; before the block is linked.
void StampNewBlock(CAfxControlBlock& control);
// A new generation once the creator has let its block go (Delete, Close).
void StampBlockGone(CAfxControlBlock& control);
// Around each copy into a block, under the block's named mutex.
void BeginWrite(CAfxControlBlock& control);
void EndWrite(CAfxControlBlock& control);

// What each platform supplies (VexoAfxSharedControl.cpp): this process's id,
// its start, which with the id names it even after the id is reused, and an
// unpredictable value for a first generation.
std::uint64_t ThisProcessId();
std::uint64_t ThisProcessStart();
std::uint64_t RandomValue();

}  // namespace vexoafx
