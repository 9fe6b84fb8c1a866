// Fuzz target for the debugger's code fragments on the watch path: the
// input is one watch as a watches request carries it (the expression's
// text, the code, the variable, function, string and patch tables), linked
// against a small game and run as the debugger runs a watch between frames.
// Any input must give a value or "Unable to evaluate": never a crash, a
// read outside the VM stack or a run without end (the budget is small here,
// so that looping fragments end quickly, and so are the time and memory
// a run may take).
//
//     make fuzz && build-fuzz/fuzz_fragments -max_total_time=300 build-fuzz/corpus-fragments
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_RValue.h"
#include "Files/Code/Code_VM.h"
#include "Files/Code/Code_VMGameData.h"
#include "Files/Debug/Debug_Main.h"
#include "Files/Debug/Debug_Wire.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Script/Script_Main.h"
#include "Files/Support/Support_Settings.h"
#include "fuzz_program.h"
#include "gamebuilder/Source.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{

// What fragments link to and call: globals, a struct, an array, a script
// that adds, one that loops for ever and one that calls itself without end.
const char* kGame = R"(
bytecode 17
game_name "fragments"
code txs_Script_add args=2
    push.v argument.argument0
    push.v argument.argument1
    add.v.v
    ret.v
end
script txs_Script_add txs_Script_add
code txs_Script_spin
@top:
    b @top
end
script txs_Script_spin txs_Script_spin
code txs_Script_deep
    call.i txs_Script_deep 0
    ret.v
end
script txs_Script_deep txs_Script_deep
code init
    push.e 5
    conv.i.v
    pop.v.v global.counter
    push.s "text"
    conv.s.v
    pop.v.v global.name
    push.e 3
    conv.i.v
    push.e 7
    conv.i.v
    call.i array_create 2
    pop.v.v global.arr
    call.i "@@NewObject@@" 0
    pop.v.v global.st
    exit.i
end
)";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::vector<uint8_t> image = gamebuilder::BuildFromSource(kGame);
    FuzzInput input;
    if (size > 1 << 16)
        return 0;
    std::vector<uint8_t> game(image);
    try
    {
        GameFile_PreScan(game.data(), uint32_t(game.size()));
        GameFile_LoadChunks(game.data(), uint32_t(game.size()));
        for (int32_t i = 0; i < Script_Count(); ++i)
        {
            if (CScript* script = Script_Get(i))
                Script_LinkCode(script);
        }
        // The globals the fragments read.
        for (uint32_t i = 0; i < g_GameFile.codeCount; ++i)
        {
            GameFileCodeEntry entry;
            if (!GameFile_GetCodeEntry(i, &entry) || entry.name == nullptr || strcmp(entry.name, "init") != 0)
                continue;
            CCode init(int32_t(i), 0);
            RValue result;
            RValue_SetUndefined(&result);
            ExecuteCode(&init, g_pGlobalObject, g_pGlobalObject, &result, nullptr, 0, nullptr);
            RValue_Free(&result);
        }
    }
    catch (const ZrTXSException&)
    {
        return 0;
    }
    g_Settings.optionsIni.debuggerFragmentMaxInstructions = 20000;
    g_Settings.optionsIni.debuggerFragmentMaxTimeMs = 1000;
    g_Settings.optionsIni.debuggerFragmentMaxMemoryBytes = int64_t(64) << 20;
    DebugReader in(data, size);
    RValue value;
    RValue_SetUndefined(&value);
    Debug_RunCodeFragment(in, &value);
    RValue_Free(&value);
    return 0;
}
