// The loaded game data file: the container walk, what the first pass keeps
// (the bytecode version, the code entries, the string table, the variable
// chunk, the code lists), the pre-scan and the main pass that hands each
// chunk to its reader. The image stays in memory, read in place, until the
// game ends; readers keep pointers into it and the fix-ups patch it.
//
// Before any chunk is read, the header must be the first chunk and every
// chunk's length is checked: the header after it must carry a chunk tag
// (four printable characters), and the records of a chunk's table must
// start inside that chunk; one that does not fit is "Error on load" and
// exit code 1. A reader may say, after the main pass, what a file without
// its chunk lacks (texture pages, audio data); a game whose room order
// names no room of the file is a load error at the room step of the game's
// preparation.
#pragma once

#include <cstdint>

#include "Files/Code/Code_VMGameData.h"

class IniFile;

// Raises "Error on load\n<chunk>: <text>\n"; false for the caller to stop
// with (errors may be suppressed, and then this returns).
bool GameFile_LoadFailure(const char* chunk, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Forgets the loaded image and everything kept from it, the debug
// information included.
void GameFile_Reset();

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
// chunk (names resolved and written into the bytecode). An image that is no
// well-formed container (no magic, or a size other than its container
// length + 8), a chunk that does not fit the file, or a table or offset that
// points outside it, raises "Error on load\n..." as a runtime error.
void GameFile_PreScan(uint8_t* base, uint32_t size);

// Main pass: resets the asset tables and the options, makes the global
// object, then hands every chunk to its reader. False only when no file is
// loaded; a file whose size disagrees with its container is read as having
// no chunks.
bool GameFile_LoadChunks(uint8_t* base, uint32_t size);

// --- What the layers above the host add to the passes ---

// The reader of a chunk that a later layer owns (objects, rooms,
// timelines, fonts ...), by tag; the main pass hands it the chunk's payload.
// One reader per tag; null removes it. Installed at start-up. The reset,
// when given, empties the reader's table before any chunk of a file is read.
// The missing function, when given, runs after a main pass that met no
// chunk of the tag with anything in it: it says what the file lacks for
// the records of other chunks that point into that one.
using GameFileChunkReader = bool (*)(const uint8_t* payload, uint32_t length);
using GameFileTableReset = void (*)();
using GameFileChunkMissing = void (*)();
void GameFile_SetChunkReader(uint32_t tag, GameFileChunkReader reader, GameFileTableReset reset = nullptr,
                             GameFileChunkMissing missing = nullptr);
// Forgets every installed reader (the host's reset; App_InstallServices and
// the start of graphics install them again).
void GameFile_ClearChunkReaders();

struct GameFileServices
{
    // Registers every builtin family (the pre-scan of the header).
    void (*registerBuiltins)();
    // The header was read: the room layer takes its ids and room order.
    void (*headerRead)(const uint8_t* payload, uint32_t length);
    // Before the main pass, and when the game file is freed: the tables the
    // later layers fill from their chunks start empty.
    void (*resetTables)();
    void (*freeTables)();
    // options.ini was found and opened: the input layer reads its key.
    void (*optionsIniRead)(const IniFile& ini);
};
extern GameFileServices g_GameFileServices;
