// The loaded game data file as the interpreter reads it: the chunk table
// the host's passes fill (g_GameFile), the string and code entries, and the
// little-endian readers every chunk reader uses. The host reads the file
// and walks its chunks (Runner_GameFile.h).
#pragma once

#include <cstdint>

struct RefString;

// A chunk tag as the file stores it, compared as a little-endian u32.
constexpr uint32_t GameFile_Tag(const char (&tag)[5])
{
    return uint32_t(uint8_t(tag[0])) | uint32_t(uint8_t(tag[1])) << 8 | uint32_t(uint8_t(tag[2])) << 16 |
           uint32_t(uint8_t(tag[3])) << 24;
}

// One record of the compiled-function table of a game that ships compiled
// code instead of bytecode.
struct CompiledFunctionRecord
{
    const char* name;
    void* function;
};

struct GameFileState
{
    uint8_t* base; // the image; null when no file is loaded
    uint32_t size;
    uint8_t bytecodeVersion;

    // Header chunk: payload offset and length (0 when the file has none);
    // the file format number (800 for a "GEN8" header, 700 for "GEN7" and
    // "GENL"); version-2 mode (rooms drawn through layers and cameras).
    uint32_t headerOffset;
    uint32_t headerLength;
    int32_t fileFormat;
    bool version2Mode;
    // Room order of the header: count and the file offset of its indices.
    uint32_t roomOrderCount;
    uint32_t roomOrderOffset;

    // Texture-page entry table (TPAG): count and the file offset of the
    // offsets of the 22-byte entries.
    uint32_t tpagCount;
    uint32_t tpagTable;

    // Code chunk: entry count and the file offset of the entry-offset table;
    // the payload's place in the file bounds every fix-up write.
    bool codePresent;
    uint32_t codeCount;
    uint32_t codeTable;
    uint32_t codeChunk;
    uint32_t codeChunkLength;

    // String table: count and the file offset of the offset table.
    uint32_t stringCount;
    uint32_t stringTable;

    // Variable chunk: payload offset and length in 32-bit words.
    uint32_t variOffset;
    uint32_t variWords;

    // Code lists run at game start (GLOB) and at game end (GMEN): count and
    // the file offset of the index list.
    uint32_t globCount;
    uint32_t globList;
    uint32_t gmenCount;
    uint32_t gmenList;

    // Compiled-code mode.
    bool compiledMode;
    const CompiledFunctionRecord* compiledFunctions;
    int32_t compiledCount;

    // Debug information, per code entry: the source text, and the line table
    // (a u32 count followed by that many u32 words). Null where there is none.
    const char* const* debugSources;
    int32_t debugSourceCount;
    const uint8_t* const* debugLineTables;
    int32_t debugLineTableCount;
};
extern GameFileState g_GameFile;

// Reading the loaded game data at an offset from its start. GameFile_Fits:
// the bytes lie inside the data (false while none is loaded); the readers
// take little-endian words and must only be given offsets that fit.
bool GameFile_Fits(uint64_t offset, uint64_t bytes);
uint32_t GameFile_U32At(uint64_t offset);
int32_t GameFile_I32At(uint64_t offset);
float GameFile_F32At(uint64_t offset);

inline uint32_t GameFile_ReadU32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void GameFile_WriteU32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Bytecode version 14 and older: old entry, variable and function layouts
// and the old opcode numbering.
bool GameFile_OldFormat();


// True when the pointer lies inside the loaded game data image.
bool GameData_Contains(const void* pointer);

// The NUL-terminated text at a file offset; null for offset 0, and for an
// offset outside the image or a text without terminator inside it.
const char* GameFile_StringAt(uint32_t offset);
// Entry `index` of the string table (a u32 length followed by the text); null
// when the index is outside the table.
const char* GameFile_StringEntry(uint32_t index, uint32_t* length = nullptr);

// The string record of entry `index` as push.s pushes it: one constant
// record per entry (RefString::IsConstant), made when first pushed and shared
// by every push after; pushes and copies take no reference, and the record
// is never changed in place. Null when the index is outside the table.
RefString* GameFile_ConstantString(uint32_t index);
// The records GameFile_ConstantString made, and the string table they were
// made from: a table at another place (another file, or the same file
// loaded again) starts afresh.
struct GameFileConstantStrings
{
    const uint8_t* base;
    uint32_t table;
    uint32_t count;
    RefString** records;
};
extern GameFileConstantStrings g_GameFileConstants;
// Whether the records are those of the string table now loaded.
inline bool GameFile_ConstantStringsCurrent()
{
    const GameFileConstantStrings& c = g_GameFileConstants;
    return c.records != nullptr && c.base != nullptr && c.base == g_GameFile.base &&
           c.table == g_GameFile.stringTable && c.count == g_GameFile.stringCount;
}
// Lets go of the table (a new game file, the interpreter's reset). Its
// records stay alive until the process ends, since values may still hold
// them without references.
void GameFile_DropConstantStrings();
// How many records of dropped tables are kept.
uint32_t GameFile_KeptConstantStringCount();

// One code entry, read with the layout of the file's bytecode version.
struct GameFileCodeEntry
{
    const char* name; // null for none
    uint32_t length;  // bytes of bytecode
    uint16_t locals;
    uint16_t argumentWord;
    uint32_t startOffset;
    uint8_t* bytecode;
};
// False for an index outside the table or an entry offset of 0. Entries were
// checked against the file when the code chunk was read.
bool GameFile_GetCodeEntry(uint32_t index, GameFileCodeEntry* entry);

// The entry of a code-entry table slot, with every field checked against the
// file: the entry itself, its name and its bytecode. A failed check names
// the problem in *why.
bool GameFile_ReadCodeEntry(uint32_t index, GameFileCodeEntry* out, const char** why);
