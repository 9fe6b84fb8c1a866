/*
 * Resolves the names listed in the variable and function chunks and patches the results into the
 * bytecode, directly in the loaded image. Each chunk entry gives a name, a count and a first
 * position; the loaders look the name up, then walk that many linked operands. A link is the
 * distance stored in the operand about to be overwritten, so it is read before the write, and
 * every position is tested against a PatchRange first. Failures go through RuntimeError, and the
 * code after each such call still copes with it returning. A separate pass converts the opcodes of
 * old bytecode.
 */
#include "Files/Runner/Runner_CodeFixup.h"

#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Instruction.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Runner/Runner_GameFile.h"


namespace
{

constexpr uint32_t kVariHeaderBytes = 12;
constexpr uint32_t kVariEntryBytes = 20;
constexpr uint32_t kOldEntryBytes = 12;
// One less than a header plus one entry, because the test in VARI_Load is "length <= minimum": 31
// bytes are refused, 32 are read.
constexpr uint32_t kVariMinimumNewLayout = kVariHeaderBytes + kVariEntryBytes - 1;

// The bytes that a fix-up may read and write: the code chunk's payload when
// the file has one, else the file after its container header. A chain that
// leaves this range is refused before anything is read or written there.
struct PatchRange
{
    uint8_t* base;
    // Offsets from base: lo is the first byte allowed, hi is one past the last.
    uint64_t lo;
    uint64_t hi;

    // The sign is tested before the casts because the unsigned sum can wrap: position -2 with 4
    // bytes would pass the lower bound as a huge number, and its end would wrap to 2 and pass the
    // upper one.
    bool Holds(int64_t position, int bytes) const
    {
        return position >= 0 && uint64_t(position) >= lo && uint64_t(position) + uint64_t(bytes) <= hi;
    }
};

// The code chunk's offsets describe only the image in g_GameFile, so they are used only when base
// is that image and the chunk ends within size. The sum is made in 64 bits so that it cannot wrap.
PatchRange RangeFor(uint8_t* base, uint32_t size)
{
    if (base == g_GameFile.base && g_GameFile.codeChunkLength > 0 &&
        uint64_t(g_GameFile.codeChunk) + g_GameFile.codeChunkLength <= size)
        return PatchRange{base, g_GameFile.codeChunk,
                          uint64_t(g_GameFile.codeChunk) + g_GameFile.codeChunkLength};
    return PatchRange{base, 8, size};
}

// The name a chunk entry refers to; a reference outside the image is a load error.
const char* EntryName(uint8_t* base, uint32_t size, uint32_t reference, const char* chunk)
{
    const char* name = nullptr;
    if (reference != 0 && reference < size)
    {
        const char* text = reinterpret_cast<const char*>(base + reference);
        // The text must also end inside the image: without a zero byte before size, later string
        // reads would run past the buffer, so the name counts as missing.
        for (uint32_t i = reference; i < size; ++i)
        {
            if (base[i] == 0)
            {
                name = text;
                break;
            }
        }
    }
    if (name == nullptr)
        RuntimeError("Error on load\n%s entry names text at %u outside the file\n", chunk, reference);
    return name;
}

void ChainOutside(const char* what, const char* name, int64_t position)
{
    RuntimeError("Error on load\nreference chain of %s %s leaves the code at %lld\n", what, name,
                 static_cast<long long>(position));
}

// Writes the id into every operand of a variable's chain.
void PatchVariableChain(const PatchRange& range, const char* name, int32_t count, uint32_t first, int32_t id,
                        bool oldFormat)
{
    // Signed and 64 bits wide, so a backward distance that leads below zero stays negative and is
    // refused by Holds.
    int64_t position = first;
    // The count alone ends the walk: the distance in the last operand is computed but never
    // followed. A count of 0, or one that turned negative in the cast from 32 unsigned bits,
    // patches nothing.
    for (int32_t i = 0; i < count; ++i)
    {
        if (!range.Holds(position + 4, 4))
        {
            // Operands patched before this point keep their new value, and the caller goes on with
            // its next entry.
            ChainOutside("variable", name, position);
            return;
        }
        uint8_t* operand = range.base + position + 4;
        const uint32_t word = GameFile_ReadU32(operand);
        const int64_t next = position + VM_VarChainDistance(word, oldFormat);
        GameFile_WriteU32(operand, VM_VarFixup(word, id));
        position = next;
    }
}

// Writes the function index over every chain word of a function's chain.
// The chain word lies at the position itself (new layout) or 4 bytes after
// it (old layout); the distance counts from the position.
void PatchFunctionChain(const PatchRange& range, const char* name, int32_t count, uint32_t first,
                        int32_t index, int wordAt)
{
    int64_t position = first;
    for (int32_t i = 0; i < count; ++i)
    {
        if (!range.Holds(position + wordAt, 4))
        {
            ChainOutside("function", name, position);
            return;
        }
        uint8_t* word = range.base + position + wordAt;
        // The distance must be taken before the write, which replaces the whole word. With wordAt
        // 0, a word of 24 at position 100 leads on to 124. Afterwards the chain is gone, so it can
        // be walked only once.
        const int64_t next = position + int32_t(GameFile_ReadU32(word));
        GameFile_WriteU32(word, uint32_t(index));
        position = next;
    }
}

// Gives -1 both for an unknown name and for a negative index, so callers need only test the sign.
int32_t ResolveFunction(const char* name)
{
    int index = -1;
    if (!FindFunctionIndex(name, &index) || index < 0)
    {
        RuntimeError("Error on load\nUnable to find function %s\n", name);
        return -1;
    }
    return index;
}

} // namespace

bool VARI_Load(uint8_t* payload, uint32_t length, uint8_t* base, uint32_t size)
{
    const bool oldFormat = GameFile_OldFormat();
    // Cleared first, so an early return or the old layout leaves zero counts and not those of an
    // earlier load.
    g_VariCounts = VariChunkCounts{0, 0, 0};
    // Without a header's count, structs get the smallest member capacity.
    g_VariableInstanceCount = 2;
    // The new layout needs its header and one entry; the old one has no
    // header, so one 12-byte entry is already a chunk worth reading.
    const uint32_t minimum = oldFormat ? kOldEntryBytes - 1 : kVariMinimumNewLayout;
    if (payload == nullptr || length <= minimum)
    {
        Variable_InitTables(0, 0);
        return false;
    }
    Variable_SetLegacyIds(oldFormat);
    const PatchRange range = RangeFor(base, size);

    if (oldFormat)
    {
        // Leftover bytes too few for a whole entry are ignored.
        for (uint32_t at = 0; at + kOldEntryBytes <= length; at += kOldEntryBytes)
        {
            const uint8_t* entry = payload + at;
            const char* name = EntryName(base, size, GameFile_ReadU32(entry), "VARI");
            if (name == nullptr)
                return false;
            const int32_t id = Variable_FindOrAddGlobal(name);
            if (id < 0)
            {
                RuntimeError("Error on load\nUnable to find variable %s\n", name);
                return false;
            }
            PatchVariableChain(range, name, int32_t(GameFile_ReadU32(entry + 4)), GameFile_ReadU32(entry + 8),
                               id, true);
        }
        return true;
    }

    // The counts size the variable tables and the global object: a count
    // larger than the file has bytes cannot describe this file.
    for (int i = 0; i < 3; ++i)
    {
        if (GameFile_ReadU32(payload + 4 * i) > size)
        {
            RuntimeError("Error on load\nVARI: a variable count (%u) is larger than the file\n",
                         GameFile_ReadU32(payload + 4 * i));
            return false;
        }
    }
    g_VariCounts.globals = int32_t(GameFile_ReadU32(payload));
    g_VariCounts.instances = int32_t(GameFile_ReadU32(payload + 4));
    g_VariCounts.maxLocals = int32_t(GameFile_ReadU32(payload + 8));
    g_VariableInstanceCount = g_VariCounts.instances != 0 ? g_VariCounts.instances : 2;
    // The entry count is rounded up: 52 bytes (header and two entries) give 59 / 20 = 2, while 53
    // bytes give 3.
    Variable_InitTables(g_VariCounts.globals, int32_t((uint64_t(length) + 7) / kVariEntryBytes));

    for (uint32_t at = kVariHeaderBytes; at + kVariEntryBytes <= length; at += kVariEntryBytes)
    {
        const uint8_t* entry = payload + at;
        const uint32_t reference = GameFile_ReadU32(entry);
        // A zero name reference ends the list early; it is not an error here, though EntryName
        // would report it as one.
        if (reference == 0)
            break;
        const char* name = EntryName(base, size, reference, "VARI");
        if (name == nullptr)
            return false;
        // The id written into the code comes from this lookup; the entry's words at 4 and 8 are
        // not read.
        const int32_t id = Variable_FindOrAddInstance(name);
        if (id < 0)
        {
            RuntimeError("Error on load\nUnable to find variable %s\n", name);
            return false;
        }
        PatchVariableChain(range, name, int32_t(GameFile_ReadU32(entry + 12)), GameFile_ReadU32(entry + 16),
                           id, false);
    }
    return true;
}

// Returns true on every path, so problems show only through RuntimeError. A name that cannot be
// read or resolved ends the load, leaving later entries unpatched.
bool FUNC_Load(uint8_t* payload, uint32_t length, uint8_t* base, uint32_t size)
{
    if (payload == nullptr)
        return true;
    const PatchRange range = RangeFor(base, size);
    if (GameFile_OldFormat())
    {
        for (uint32_t at = 0; at + kOldEntryBytes <= length; at += kOldEntryBytes)
        {
            const uint8_t* entry = payload + at;
            const char* name = EntryName(base, size, GameFile_ReadU32(entry), "FUNC");
            if (name == nullptr)
                return true;
            const int32_t index = ResolveFunction(name);
            if (index < 0)
                return true;
            PatchFunctionChain(range, name, int32_t(GameFile_ReadU32(entry + 4)), GameFile_ReadU32(entry + 8),
                               index, 4);
        }
        return true;
    }

    if (length < 4)
    {
        RuntimeError("Error on load\nfunction chunk of %u bytes has no count\n", length);
        return true;
    }
    const uint32_t count = GameFile_ReadU32(payload);
    // Needs 64 bits: a count of 357913942 gives 4294967308, which would wrap to 12 in 32 bits and
    // pass the length test.
    const uint64_t entriesEnd = 4 + uint64_t(count) * kOldEntryBytes;
    if (entriesEnd > length)
    {
        RuntimeError("Error on load\nfunction chunk lists %u functions in %u bytes\n", count, length);
        return true;
    }
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint8_t* entry = payload + 4 + i * kOldEntryBytes;
        const char* name = EntryName(base, size, GameFile_ReadU32(entry), "FUNC");
        if (name == nullptr)
            return true;
        const int32_t index = ResolveFunction(name);
        if (index < 0)
            return true;
        PatchFunctionChain(range, name, int32_t(GameFile_ReadU32(entry + 4)), GameFile_ReadU32(entry + 8),
                           index, 0);
    }
    // Cannot go below zero after the test above. Two functions end at byte 28, so a 40-byte chunk
    // leaves 12 bytes of names.
    const uint32_t rest = length - uint32_t(entriesEnd);
    if (rest > 0 && !Variable_LoadLocalNames(payload + entriesEnd, rest, base, size))
        RuntimeError("Error on load\nlocal variable names of the function chunk run past its end\n");
    return true;
}

// Only the count is read from the payload; the bytecode itself is found through
// GameFile_GetCodeEntry. Nothing marks an entry as converted, so a second run would pass the
// rewritten words through the remap again.
bool Code_RemapOpcodes(uint8_t* payload, uint32_t length, uint8_t* base, uint32_t size)
{
    // Current bytecode is already in the current numbering.
    if (!GameFile_OldFormat() || payload == nullptr || length < 4)
        return true;
    const uint32_t count = GameFile_ReadU32(payload);
    if (4 + uint64_t(count) * 4 > length)
        return true; // the pre-scan refused this table already
    (void)size;
    (void)base;
    for (uint32_t i = 0; i < count; ++i)
    {
        GameFileCodeEntry entry;
        if (!GameFile_GetCodeEntry(i, &entry) || entry.bytecode == nullptr)
            continue;
        uint32_t at = 0;
        while (at + 4 <= entry.length)
        {
            uint8_t* p = entry.bytecode + at;
            const uint32_t word = VM_RemapOldWord(GameFile_ReadU32(p));
            GameFile_WriteU32(p, word);
            // The length is asked of the rewritten word, not the old one, and moves at by bytes to
            // the next instruction, so operands are not remapped as opcodes.
            at += uint32_t(VM_InstructionLength(word));
        }
    }
    return true;
}
