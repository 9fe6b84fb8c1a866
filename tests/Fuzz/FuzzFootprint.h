// The program's tracked memory after a fuzz target's body has run over and
// over on one input: what an input leaves behind adds up over a long
// fuzzing run, so the figure must come back to the same after every input.
#pragma once

#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

using FuzzTargetBody = int (*)(const uint8_t* data, size_t size);

// The first inputs may size the pools; after them every input must give
// back all it took.
inline testing::AssertionResult FuzzFootprintSettles(FuzzTargetBody body, const std::vector<uint8_t>& input)
{
    const auto after = [&](int runs) {
        for (int i = 0; i < runs; ++i)
            body(input.data(), input.size());
        return std::pair<int64_t, int32_t>(MemoryManager::TotalAllocated(), MemoryManager::TrackedBlockCount());
    };
    const auto settled = after(5);
    const auto later = after(50);
    if (later == settled)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "tracked memory went from " << settled.first << " bytes in "
                                       << settled.second << " blocks to " << later.first << " bytes in "
                                       << later.second << " blocks";
}
