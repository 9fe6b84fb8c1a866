/*
 * Reads strings, code entries and raw words out of the loaded game image in g_GameFile, and hands
 * out one shared string record per string-table entry. File offsets become pointers by adding the
 * image base, and code entries are checked field by field before a caller sees them. String
 * records are made on first request in a table tied to the loaded image. When that table no longer
 * matches, it is dropped and, if it made records, linked into a list that is not freed here.
 */
#include "Files/Code/Code_VMGameData.h"

#include "Files/Code/Code_Instruction.h"
#include "Files/Code/Code_RValue.h"
#include "Platform/MemoryManager.h"

#include <cstring>

GameFileState g_GameFile = {};

GameFileConstantStrings g_GameFileConstants = {};

namespace
{

// Every record table starts with this link. When the table is dropped, the
// table and its records are kept for the rest of the process: its records
// are constants that values anywhere (globals, containers, extensions, other
// threads, the next game of a chain) may still hold without a reference. One
// table per string table pushed from; reachable from here to the end, so a
// leak check does not count them. Keeping needs no memory of its own.
struct KeptConstantStrings
{
    KeptConstantStrings* next;
    // Stored here because g_GameFileConstants is cleared on a drop, and the later count still
    // needs the number of slots.
    uint64_t count;
};
KeptConstantStrings* g_KeptConstantStrings = nullptr;

KeptConstantStrings* HeaderOf(RefString** records)
{
    // The slots start right after the link, so one link back from the first slot is the start of
    // the allocation, the address MemFree needs.
    return reinterpret_cast<KeptConstantStrings*>(records) - 1;
}

} // namespace

RefString* GameFile_ConstantString(uint32_t index)
{
    if (g_GameFile.base == nullptr || index >= g_GameFile.stringCount)
        return nullptr;
    if (__builtin_expect(!GameFile_ConstantStringsCurrent(), 0))
    {
        // Must run before g_GameFileConstants is overwritten, which would lose the only pointer to
        // the old table.
        GameFile_DropConstantStrings();
        // With 8-byte pointers, 3 strings take 16 + 3 * 8 = 40 bytes.
        const size_t bytes = sizeof(KeptConstantStrings) + sizeof(RefString*) * size_t(g_GameFile.stringCount);
        auto* header = static_cast<KeptConstantStrings*>(MemAlloc(bytes));
        // Without a table the push still gets a record, but it is neither shared nor marked
        // constant.
        if (header == nullptr)
            return RefString::Make(GameFile_StringEntry(index));
        *header = KeptConstantStrings{nullptr, g_GameFile.stringCount};
        auto* records = reinterpret_cast<RefString**>(header + 1);
        g_GameFileConstants =
            GameFileConstantStrings{g_GameFile.base, g_GameFile.stringTable, g_GameFile.stringCount, records};
    }
    // A reference, so the record made below lands in the table and the next push finds it.
    RefString*& record = g_GameFileConstants.records[index];
    if (record == nullptr)
    {
        record = RefString::Make(GameFile_StringEntry(index));
        record->MarkConstant();
    }
    return record;
}

void GameFile_DropConstantStrings()
{
    if (RefString** records = g_GameFileConstants.records)
    {
        bool made = false;
        // One record is enough to decide, so the scan stops at the first. A table without records
        // has nothing a value could hold and is freed.
        for (uint32_t i = 0; i < g_GameFileConstants.count && !made; ++i)
            made = records[i] != nullptr;
        KeptConstantStrings* header = HeaderOf(records);
        if (made)
        {
            header->next = g_KeptConstantStrings;
            g_KeptConstantStrings = header;
        }
        else
            MemFree(header);
    }
    // Clearing makes the next push build a new table, and a second drop in a row does nothing.
    g_GameFileConstants = GameFileConstantStrings{};
}

uint32_t GameFile_KeptConstantStringCount()
{
    uint32_t n = 0;
    for (const KeptConstantStrings* t = g_KeptConstantStrings; t != nullptr; t = t->next)
    {
        // Counts made records, not slots; the table in current use is not in this list.
        const auto* records = reinterpret_cast<RefString* const*>(t + 1);
        for (uint64_t i = 0; i < t->count; ++i)
            n += records[i] != nullptr ? 1u : 0u;
    }
    return n;
}

// The entry of a code-entry table slot, with every field checked against
// the file: the entry itself, its name and its bytecode. A failed check
// names the problem in *why.
bool GameFile_ReadCodeEntry(uint32_t index, GameFileCodeEntry* out, const char** why)
{
    *why = nullptr;
    // Returning false with *why still null means there is no entry here, as opposed to a damaged
    // one. A zero slot below does the same.
    if (g_GameFile.base == nullptr || !g_GameFile.codePresent || index >= g_GameFile.codeCount)
        return false;
    // 64-bit arithmetic keeps a large index from wrapping: table 1000 and index 3 give 1012, which
    // needs a file of at least 1016 bytes.
    const uint64_t slot = uint64_t(g_GameFile.codeTable) + 4ull * index;
    if (!GameFile_Fits(slot, 4))
    {
        *why = "its table slot lies outside the file";
        return false;
    }
    const uint32_t at = GameFile_ReadU32(g_GameFile.base + slot);
    if (at == 0)
        return false;
    const bool oldFormat = GameFile_OldFormat();
    const uint32_t header = oldFormat ? VM_CODE_OLD_ENTRY_HEADER : VM_CODE_ENTRY_SIZE;
    if (at < 8 || !GameFile_Fits(at, header))
    {
        *why = "the entry lies outside the file";
        return false;
    }
    const uint8_t* entry = g_GameFile.base + at;
    const uint32_t nameRef = GameFile_ReadU32(entry);
    // Filled locally, so *out is untouched on failure. For the old format, locals, argumentWord
    // and startOffset stay 0.
    GameFileCodeEntry e = {};
    e.name = GameFile_StringAt(nameRef);
    if (nameRef != 0 && e.name == nullptr)
    {
        *why = "its name lies outside the file";
        return false;
    }
    e.length = GameFile_ReadU32(entry + 4);
    int64_t bytecode = int64_t(at) + VM_CODE_OLD_ENTRY_HEADER;
    if (!oldFormat)
    {
        e.locals = uint16_t(entry[8] | entry[9] << 8);
        e.argumentWord = uint16_t(entry[10] | entry[11] << 8);
        // The stored offset is signed and counts from the bytecode field, not from the entry
        // start, so bytecode may lie before its entry.
        bytecode = int64_t(at) + VM_CODE_ENTRY_BYTECODE_FIELD + int32_t(GameFile_ReadU32(entry + 12));
        e.startOffset = GameFile_ReadU32(entry + 16);
    }
    // The lower bound comes first: a negative position would turn into a huge number in the
    // unsigned cast.
    if (bytecode < 8 || !GameFile_Fits(uint64_t(bytecode), e.length))
    {
        *why = "its bytecode lies outside the file";
        return false;
    }
    // A start equal to the length passes; 6 fails because it is not a multiple of 4.
    if (e.startOffset > e.length || (e.startOffset & 3) != 0)
    {
        *why = "its start offset lies outside its bytecode";
        return false;
    }
    e.bytecode = g_GameFile.base + bytecode;
    *out = e;
    return true;
}

bool GameFile_OldFormat()
{
    return g_GameFile.bytecodeVersion <= VM_OLD_FORMAT_LAST_VERSION;
}

bool GameData_Contains(const void* pointer)
{
    const uint8_t* p = static_cast<const uint8_t*>(pointer);
    return g_GameFile.base != nullptr && p >= g_GameFile.base && p < g_GameFile.base + g_GameFile.size;
}

const char* GameFile_StringAt(uint32_t offset)
{
    if (offset == 0 || g_GameFile.base == nullptr || offset >= g_GameFile.size)
        return nullptr;
    // The search is limited to the bytes left in the image, so a text cut off by the end of the
    // file gives null.
    const void* end = memchr(g_GameFile.base + offset, 0, g_GameFile.size - offset);
    return end != nullptr ? reinterpret_cast<const char*>(g_GameFile.base + offset) : nullptr;
}

const char* GameFile_StringEntry(uint32_t index, uint32_t* length)
{
    if (g_GameFile.base == nullptr || index >= g_GameFile.stringCount)
        return nullptr;
    // Slots are 4 bytes wide, so index 2 reads at stringTable + 8. The offset found there leads to
    // the length, and the text follows 4 bytes later.
    const uint32_t at = GameFile_ReadU32(g_GameFile.base + g_GameFile.stringTable + 4ull * index);
    if (length != nullptr)
        *length = GameFile_ReadU32(g_GameFile.base + at);
    return reinterpret_cast<const char*>(g_GameFile.base + at + 4);
}

bool GameFile_GetCodeEntry(uint32_t index, GameFileCodeEntry* entry)
{
    const char* why = nullptr;
    return GameFile_ReadCodeEntry(index, entry, &why);
}

bool GameFile_Fits(uint64_t offset, uint64_t bytes)
{
    // A range ending exactly at the file size still fits.
    return g_GameFile.base != nullptr && offset + bytes <= g_GameFile.size;
}

uint32_t GameFile_U32At(uint64_t offset)
{
    return GameFile_ReadU32(g_GameFile.base + offset);
}

int32_t GameFile_I32At(uint64_t offset)
{
    return int32_t(GameFile_U32At(offset));
}

float GameFile_F32At(uint64_t offset)
{
    const uint32_t bits = GameFile_U32At(offset);
    float f;
    // Copies the bit pattern instead of converting the number: 0x3F800000 becomes 1.0, not
    // 1065353216.0.
    memcpy(&f, &bits, sizeof f);
    return f;
}
