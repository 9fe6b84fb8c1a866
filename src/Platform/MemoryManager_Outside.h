// Room asked for by code that allocates without the memory manager: a
// library whose allocations the manager never sees and which does not check
// what it is given (the system's decoders: a failed block there is a
// fault, not an error). Under an address-space limit such code runs only
// where its room was made sure of: before it runs, its caller asks for the
// most it may take, and holds that while it runs (or while what it made
// may still grow). While a claim is held, the manager's blocks of every
// share leave its bytes unmapped, besides the margin (kAddressMargin, which
// stays for code that cannot ask: the graphics driver, thread stacks) and
// the other claims. A claim is had when the address space left, less what
// the blocks of the share named must leave (for the game's: the margin, the
// missing pieces of the reserve and of the runner's cushion; for the
// runner's: the margin and the reserve's, taking the runner's cushion where
// nothing else is left) and less the other claims, holds its bytes;
// without an address-space limit always. Not had, the work is not done: it
// fails into whoever asked for it. One thread uses a claim at a time; any
// thread may ask.
#pragma once

#include "Platform/MemoryManager.h"

#include <cstdint>

class MemoryOutsideRoom
{
public:
    MemoryOutsideRoom() = default;
    ~MemoryOutsideRoom() { Release(); }
    MemoryOutsideRoom(const MemoryOutsideRoom&) = delete;
    MemoryOutsideRoom& operator=(const MemoryOutsideRoom&) = delete;

    // Asks for bytes for work of the share (what this claim held before is
    // let go of first); whether they were had.
    bool Ask(int64_t bytes, MemoryShare share);
    // Holds no more than bytes from here on (what the work keeps needing
    // once its largest part is done).
    void Keep(int64_t bytes);
    void Release();
    int64_t Bytes() const { return m_bytes; }

private:
    int64_t m_bytes = 0;
};
