// Fuzz target for the game data file's readers: the container walk, the
// pre-scan (header, code, strings, variables) and the main chunk pass with
// every reader it dispatches to, and the debug-information file. Any input
// must end in a load error or a loaded game, never in a crash or a read
// outside the input.
//
//     make fuzz && build-fuzz/fuzz_gamefile -max_total_time=300 build-fuzz/corpus
#include "Files/Code/Code_Exception.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Runner/Runner_LoadGame.h"
#include "Files/Script/Script_Main.h"
#include "Platform/MemoryManager.h"
#include "fuzz_program.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input;
    if (size > 1 << 20)
        return 0;

    std::vector<uint8_t> image(data, data + size);
    try
    {
        GameFile_PreScan(image.data(), uint32_t(image.size()));
        GameFile_LoadChunks(image.data(), uint32_t(image.size()));
        ObjectLists_Build();
        for (int32_t i = 0; i < Script_Count(); ++i)
        {
            if (CScript* script = Script_Get(i))
                Script_LinkCode(script);
        }
    }
    catch (const ZrTXSException&)
    {
    }
    FuzzInput::Reset();

    // The same bytes as a debug-information file.
    uint8_t* copy = static_cast<uint8_t*>(MemAlloc(size + 1));
    memcpy(copy, data, size);
    try
    {
        DebugFile_Load(copy, uint32_t(size));
        for (int32_t i = -1; i < 64; ++i)
        {
            if (const uint8_t* block = DBGI_GetCodeInfo(i))
            {
                volatile uint32_t words = GameFile_ReadU32(block);
                volatile uint8_t last = words > 0 ? block[4 + 4ull * words - 1] : 0;
                (void)last;
            }
        }
        for (int32_t i = 0; i < g_GameFile.debugSourceCount; ++i)
        {
            if (g_GameFile.debugSources[i] != nullptr)
                (void)strlen(g_GameFile.debugSources[i]);
        }
    }
    catch (const ZrTXSException&)
    {
    }
    return 0;
}
