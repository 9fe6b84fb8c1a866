// The loaded game data file: the container walk, what the first pass keeps
// (the bytecode version, the code entries, the string table, the variable
// chunk, the code lists), the pre-scan and the main pass that hands each
// chunk to its reader. The image stays in memory, read in place, until the
// game ends; readers keep pointers into it and the fix-ups patch it.
#pragma once

#include <cstdint>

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
// Raises "Error on load\n<chunk>: <text>\n"; false for the caller to stop
// with (errors may be suppressed, and then this returns).
bool GameFile_LoadFailure(const char* chunk, const char* format, ...) __attribute__((format(printf, 2, 3)));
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

// Forgets the loaded image and everything kept from it, the debug
// information included.
void GameFile_Reset();

// True when the pointer lies inside the loaded game data image.
bool GameData_Contains(const void* pointer);

// The NUL-terminated text at a file offset; null for offset 0, and for an
// offset outside the image or a text without terminator inside it.
const char* GameFile_StringAt(uint32_t offset);
// Entry `index` of the string table (a u32 length followed by the text); null
// when the index is outside the table.
const char* GameFile_StringEntry(uint32_t index, uint32_t* length = nullptr);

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

// --- Container ---

struct GameFileChunk
{
    uint32_t tag;
    char name[5];    // the four tag characters
    uint32_t offset; // file offset of the chunk header
    uint32_t length;
    uint8_t* payload;
};

// Magic "FORM" in either byte order, at least 9 bytes, and a size equal to
// the container length + 8.
bool GameFile_IsContainer(const uint8_t* base, uint32_t size);

// The chunks of a container image in file order. Stops at the end of the
// image, or at a chunk whose header or payload runs past it (Bad() is then
// set).
class GameFileChunkWalker
{
public:
    GameFileChunkWalker(uint8_t* base, uint32_t size) : m_base(base), m_size(size), m_position(8) {}
    bool Next(GameFileChunk* chunk);
    bool Bad() const { return m_bad; }
    // File offset of the next chunk header (of the bad one after a failure).
    uint64_t Position() const { return m_position; }

private:
    uint8_t* m_base;
    uint32_t m_size;
    uint64_t m_position;
    bool m_bad = false;
};

// --- Header ---

// Payload offset of the room order's count for a bytecode version: the
// fields between 0x64 and 0x7C exist only from their version on.
uint32_t GameFile_RoomOrderOffset(uint8_t bytecodeVersion);
// Room index `n` of the header's room order; -1 outside it.
int32_t GameFile_RoomOrderEntry(uint32_t n);

// The main pass's header reader: game id, the kept fields, the room order,
// the window size again and, for version 14 and later in version-2 mode, the
// game speed, which goes to the game-speed clock. A header that does not
// hold its fields raises "Error on load\n...".
void GEN8_Load(const uint8_t* payload, uint32_t length);

// First pass, before the window exists: the header (game settings,
// version-2 mode, then every builtin family registered through
// Function_RegisterAll), the code chunk, the string table and the variable
// chunk (names resolved and written into the bytecode). Does nothing unless
// the image is a well-formed container. A chunk that does not fit the file,
// or a table or offset that points outside it, raises "Error on load\n..."
// as a runtime error.
void GameFile_PreScan(uint8_t* base, uint32_t size);

// Main pass: resets the asset tables and the options, makes the global
// object, then hands every chunk to its reader. False only when no file is
// loaded; a file whose size disagrees with its container is read as having
// no chunks.
bool GameFile_LoadChunks(uint8_t* base, uint32_t size);

// The reader of a chunk that a later layer owns (texture pages, texture
// groups, sounds ...), by tag; the main pass hands it the chunk's payload.
// One reader per tag; null removes it. Installed at start-up.
using GameFileChunkReader = bool (*)(const uint8_t* payload, uint32_t length);
void GameFile_SetChunkReader(uint32_t tag, GameFileChunkReader reader);
