#include "Files/Runner/Runner_GameFile.h"

#include "Files/Extension/Extension_Main.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_GCCollect.h"
#include "Files/Code/Code_Instruction.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Roots.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Language/Language_Main.h"
#include "Files/Option/Option_Main.h"
#include "Files/Runner/Runner_CodeFixup.h"
#include "Files/Runner/Runner_CommandLine.h"
#include "Files/Runner/Runner_GameFlags.h"
#include "Files/Script/Script_Main.h"
#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_FrameClock.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>


GameFileServices g_GameFileServices = {};

namespace
{

struct ChunkReaderEntry
{
    uint32_t tag;
    GameFileChunkReader reader;
    GameFileTableReset reset;
    GameFileChunkMissing missing;
    // Whether the main pass handed the reader a chunk.
    bool read;
};
constexpr int kChunkReaderCapacity = 64;
ChunkReaderEntry g_ChunkReaders[kChunkReaderCapacity];
int g_ChunkReaderCount = 0;

ChunkReaderEntry* FindChunkReader(uint32_t tag)
{
    for (int i = 0; i < g_ChunkReaderCount; ++i)
    {
        if (g_ChunkReaders[i].tag == tag)
            return &g_ChunkReaders[i];
    }
    return nullptr;
}

constexpr uint32_t kTagGEN8 = GameFile_Tag("GEN8");
constexpr uint32_t kTagGEN7 = GameFile_Tag("GEN7");
constexpr uint32_t kTagGENL = GameFile_Tag("GENL");
constexpr uint32_t kTagCODE = GameFile_Tag("CODE");
constexpr uint32_t kTagSTRG = GameFile_Tag("STRG");
constexpr uint32_t kTagVARI = GameFile_Tag("VARI");
constexpr uint32_t kTagFUNC = GameFile_Tag("FUNC");
constexpr uint32_t kTagSCPT = GameFile_Tag("SCPT");
constexpr uint32_t kTagGLOB = GameFile_Tag("GLOB");
constexpr uint32_t kTagGMEN = GameFile_Tag("GMEN");
constexpr uint32_t kTagOPTN = GameFile_Tag("OPTN");
constexpr uint32_t kTagLANG = GameFile_Tag("LANG");
constexpr uint32_t kTagTPAG = GameFile_Tag("TPAG");
constexpr uint32_t kTagNINE = GameFile_Tag("NINE");
constexpr uint32_t kTagEXTN = GameFile_Tag("EXTN");

// The chunks that later layers read: audio (SOND, AGRP, AUDO), sprites,
// backgrounds, fonts and tags (SPRT, BGND, FONT, TAGS), shaders and effects
// (SHDR, FEDS), sequences and curves (SEQN, ACRV), texture pages and images
// (TXTR, EMBI, TGIN). Each is passed over quietly until its layer installs a
// reader (GameFile_SetChunkReader); AGRP is then read only when the options
// enabled audio.
constexpr uint32_t kLaterChunks[] = {
    GameFile_Tag("SOND"), GameFile_Tag("AGRP"), GameFile_Tag("AUDO"), GameFile_Tag("SPRT"),
    GameFile_Tag("BGND"), GameFile_Tag("FONT"), GameFile_Tag("TAGS"),
    GameFile_Tag("SHDR"), GameFile_Tag("FEDS"), GameFile_Tag("SEQN"), GameFile_Tag("ACRV"),
    GameFile_Tag("TXTR"), GameFile_Tag("EMBI"), GameFile_Tag("TGIN"),
};

// Chunks that the main pass reads nothing from (STRG and VARI were read by
// the pre-scan).
constexpr uint32_t kIgnoredChunks[] = {
    GameFile_Tag("STRG"), GameFile_Tag("VARI"), GameFile_Tag("DAFL"), GameFile_Tag("HELP"),
    GameFile_Tag("RASP"), GameFile_Tag("PSPS"), GameFile_Tag("STAT"),
};

template <size_t N> bool TagIn(uint32_t tag, const uint32_t (&tags)[N])
{
    for (uint32_t t : tags)
    {
        if (t == tag)
            return true;
    }
    return false;
}


void LoadError(const char* chunk, const char* problem)
{
    RuntimeError("Error on load\n%s: %s\n", chunk, problem);
}

// A table of `count` u32 words after a u32 count at the start of a payload.
bool CountedTableFits(const GameFileChunk& chunk, uint32_t* count)
{
    if (chunk.length < 4)
        return false;
    *count = GameFile_ReadU32(chunk.payload);
    return 4 + uint64_t(*count) * 4 <= chunk.length;
}

void PreScanCode(const GameFileChunk& chunk)
{
    g_GameFile.codePresent = true;
    g_GameFile.codeChunk = uint32_t(chunk.payload - g_GameFile.base);
    g_GameFile.codeChunkLength = chunk.length;
    uint32_t count = 0;
    if (!CountedTableFits(chunk, &count))
    {
        g_GameFile.codeCount = 0;
        LoadError("CODE", "the entry table runs past the end of the chunk");
        return;
    }
    g_GameFile.codeCount = count;
    g_GameFile.codeTable = g_GameFile.codeChunk + 4;
    for (uint32_t i = 0; i < count; ++i)
    {
        GameFileCodeEntry entry;
        const char* why = nullptr;
        if (!GameFile_ReadCodeEntry(i, &entry, &why) && why != nullptr)
        {
            RuntimeError("Error on load\nCODE entry %u: %s\n", i, why);
            return;
        }
    }
}

void PreScanStrings(const GameFileChunk& chunk)
{
    uint32_t count = 0;
    if (!CountedTableFits(chunk, &count))
    {
        LoadError("STRG", "the string table runs past the end of the chunk");
        return;
    }
    const uint32_t table = uint32_t(chunk.payload - g_GameFile.base) + 4;
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t at = GameFile_ReadU32(g_GameFile.base + table + 4 * i);
        if (at < 8 || !GameFile_Fits(at, 4))
        {
            RuntimeError("Error on load\nSTRG entry %u lies outside the file\n", i);
            return;
        }
        const uint32_t length = GameFile_ReadU32(g_GameFile.base + at);
        if (!GameFile_Fits(uint64_t(at) + 4, uint64_t(length) + 1) ||
            g_GameFile.base[uint64_t(at) + 4 + length] != 0)
        {
            RuntimeError("Error on load\nSTRG entry %u runs past the end of the file\n", i);
            return;
        }
    }
    g_GameFile.stringCount = count;
    g_GameFile.stringTable = table;
}

void KeepCodeList(const GameFileChunk& chunk, uint32_t* count, uint32_t* list)
{
    uint32_t n = 0;
    if (!CountedTableFits(chunk, &n))
    {
        LoadError(chunk.name, "the code list runs past the end of the chunk");
        return;
    }
    *count = n;
    *list = uint32_t(chunk.payload - g_GameFile.base) + 4;
}

// --- Header ---

// What the runner took from the last header goes back to its defaults: the
// texts pointed into that file's image.
void ResetHeaderSettings()
{
    g_GameHeader = GameHeaderInfo{};
    g_pHeaderGameName = nullptr;
    g_pHeaderDisplayName = nullptr;
    g_HeaderWindowWidth = 800;
    g_HeaderWindowHeight = 480;
    g_HeaderInfoFlags = 2;
    g_bNewerFormatGame = true;
}

int32_t ReadI32(const uint8_t* p)
{
    return int32_t(GameFile_ReadU32(p));
}

// The string at a header field: null for 0; a reference that names no text
// inside the file is a load error.
const char* HeaderString(const char* tag, const uint8_t* payload, uint32_t at)
{
    const uint32_t ref = GameFile_ReadU32(payload + at);
    const char* text = GameFile_StringAt(ref);
    if (ref != 0 && text == nullptr)
        RuntimeError("Error on load\n%s: the string at header offset 0x%02X lies outside the file\n", tag,
                     at);
    return text;
}

// Checks that the header holds every field its version and mode read, the
// room order included. Returns false (after raising the load error, which
// returns only while errors are suppressed) when it does not.
bool HeaderFits(const char* tag, const uint8_t* payload, uint32_t length)
{
    if (length < 2)
    {
        RuntimeError("Error on load\n%s: the header is %u bytes long, too short for its fields\n", tag,
                     length);
        return false;
    }
    const uint8_t version = payload[1];
    const uint64_t roomOrder = GameFile_RoomOrderOffset(version);
    if (roomOrder + 4 > length)
    {
        RuntimeError("Error on load\n%s: the header is %u bytes long, too short for its fields\n", tag,
                     length);
        return false;
    }
    const uint32_t count = GameFile_ReadU32(payload + roomOrder);
    uint64_t end = roomOrder + 4 + 4ull * count;
    const bool v2 = version >= 8 && ReadI32(payload + 0x2C) > 1;
    if (version >= 14 && v2)
        end += 40 + 4;
    if (end > length)
    {
        RuntimeError("Error on load\n%s: the room order (%u rooms) runs past the end of the header\n", tag,
                     count);
        return false;
    }
    return true;
}

// The window fields of a version-8 header, read by both passes.
void ReadHeaderWindow(const uint8_t* payload)
{
    g_HeaderWindowWidth = ReadI32(payload + 0x3C);
    g_HeaderWindowHeight = ReadI32(payload + 0x40);
    g_HeaderInfoFlags = GameFile_ReadU32(payload + 0x44);
    if (g_bInAWindow)
        g_HeaderInfoFlags &= ~kInfoFlagFullscreen;
}

void PreScanHeader(const GameFileChunk& chunk)
{
    g_pDebugLog->Output("Get Header Information\n");
    const uint8_t* p = chunk.payload;
    if (!HeaderFits(chunk.name, p, chunk.length))
        return;
    g_GameFile.headerOffset = uint32_t(chunk.payload - g_GameFile.base);
    g_GameFile.headerLength = chunk.length;
    g_GameHeader.debugFlags = p[0];
    g_GameFile.bytecodeVersion = p[1];
    const uint8_t version = p[1];
    const char* config = HeaderString(chunk.name, p, 0x08);
    g_GameHeader.configName = config != nullptr ? config : "Default";
    g_pHeaderGameName = HeaderString(chunk.name, p, 0x28);
    g_GameHeader.gameId = ReadI32(p + 0x14);
    if (version >= 10)
    {
        g_pHeaderDisplayName = HeaderString(chunk.name, p, 0x64);
        if (version >= 13)
            g_GameHeader.steamAppId = GameFile_ReadU32(p + 0x78);
        if (version >= 14)
            g_GameHeader.debuggerPort = GameFile_ReadU32(p + 0x7C);
    }
    if (version >= 8)
    {
        ReadHeaderWindow(p);
        if (g_HeaderInfoFlags & kInfoFlagNoExternalBuiltins)
            g_bExternalBuiltinsOff = true;
    }
    g_GameFile.fileFormat = 800;
    g_pDebugLog->Output("InitTXSFunctions\n");
    // Word 11 is the format's major version only from bytecode 8 on; before
    // that it holds the room-order count, which says nothing about the mode.
    g_GameFile.version2Mode = version >= 8 && ReadI32(p + 0x2C) > 1;
    if (g_GameFileServices.registerBuiltins != nullptr)
        g_GameFileServices.registerBuiltins();
}

} // namespace

uint32_t GameFile_RoomOrderOffset(uint8_t bytecodeVersion)
{
    if (bytecodeVersion < 8)
        return 0x2C;
    if (bytecodeVersion < 10)
        return 0x64;
    if (bytecodeVersion == 10)
        return 0x68;
    if (bytecodeVersion == 11)
        return 0x70;
    if (bytecodeVersion == 12)
        return 0x78;
    if (bytecodeVersion == 13)
        return 0x7C;
    return 0x80;
}

int32_t GameFile_RoomOrderEntry(uint32_t n)
{
    if (g_GameFile.base == nullptr || n >= g_GameFile.roomOrderCount)
        return -1;
    return ReadI32(g_GameFile.base + g_GameFile.roomOrderOffset + 4ull * n);
}

void GEN8_Load(const uint8_t* payload, uint32_t length)
{
    if (!HeaderFits("GEN8", payload, length))
        return;
    const bool inImage = GameData_Contains(payload);
    g_GameFile.headerOffset = inImage ? uint32_t(payload - g_GameFile.base) : 0;
    g_GameFile.headerLength = length;
    const uint8_t version = payload[1];
    g_GameFile.bytecodeVersion = version;
    g_GameHeader.gameId = ReadI32(payload + 0x14);
    memcpy(g_GameHeader.kept18, payload + 0x18, sizeof g_GameHeader.kept18);
    g_GameHeader.lastInstanceId = ReadI32(payload + 0x0C);
    g_GameHeader.lastTileId = ReadI32(payload + 0x10);
    if (version >= 8)
    {
        ReadHeaderWindow(payload);
        g_GameHeader.kept48 = GameFile_ReadU32(payload + 0x48);
        memcpy(g_GameHeader.kept4C, payload + 0x4C, sizeof g_GameHeader.kept4C);
    }
    g_GameHeader.featureFlags = ~0ull;
    if (version >= 12)
        memcpy(&g_GameHeader.featureFlags, payload + 0x70, sizeof g_GameHeader.featureFlags);
    const bool v2 = version >= 8 && ReadI32(payload + 0x2C) > 1;
    g_GameFile.version2Mode = v2;
    g_bNewerFormatGame = v2;
    if (g_GameFileServices.headerRead != nullptr)
        g_GameFileServices.headerRead(payload, length);
    const uint32_t at = GameFile_RoomOrderOffset(version);
    const uint32_t rooms = GameFile_ReadU32(payload + at);
    g_GameFile.roomOrderCount = inImage ? rooms : 0;
    g_GameFile.roomOrderOffset = inImage ? g_GameFile.headerOffset + at + 4 : 0;
    if (version >= 14 && v2)
    {
        float speed;
        memcpy(&speed, payload + at + 4 + 4ull * rooms + 40, sizeof speed);
        g_GameHeader.gameSpeed = speed;
        g_FrameClock.SetFrameRate(speed);
    }
}

void GameFile_Reset()
{
    g_GameFile = GameFileState{};
    ResetHeaderSettings();
}

bool GameFile_IsContainer(const uint8_t* base, uint32_t size)
{
    if (base == nullptr || size < 9)
        return false;
    const bool magic = memcmp(base, "FORM", 4) == 0 || memcmp(base, "MROF", 4) == 0;
    return magic && uint64_t(GameFile_ReadU32(base + 4)) + 8 == size;
}

bool GameFileChunkWalker::Next(GameFileChunk* chunk)
{
    if (m_bad || m_position >= m_size)
        return false;
    if (m_position + 8 > m_size)
    {
        m_bad = true;
        return false;
    }
    uint8_t* header = m_base + m_position;
    const uint32_t length = GameFile_ReadU32(header + 4);
    if (m_position + 8 + length > m_size)
    {
        m_bad = true;
        return false;
    }
    chunk->tag = GameFile_ReadU32(header);
    memcpy(chunk->name, header, 4);
    for (int i = 0; i < 4; ++i)
    {
        if (chunk->name[i] < 0x20 || chunk->name[i] > 0x7E)
            chunk->name[i] = '?';
    }
    chunk->name[4] = '\0';
    chunk->offset = uint32_t(m_position);
    chunk->length = length;
    chunk->payload = header + 8;
    m_position += 8 + uint64_t(length);
    return true;
}

namespace
{

// The chunks whose payload opens with a table of their records: a count
// (after a version word for some) and the file offset of each record.
struct RecordTable
{
    uint32_t tag;
    uint32_t countAt;
};
constexpr RecordTable kRecordTables[] = {
    {GameFile_Tag("SOND"), 0}, {GameFile_Tag("AGRP"), 0}, {GameFile_Tag("AUDO"), 0}, {GameFile_Tag("SPRT"), 0},
    {GameFile_Tag("BGND"), 0}, {GameFile_Tag("FONT"), 0}, {GameFile_Tag("PATH"), 0}, {GameFile_Tag("SCPT"), 0},
    {GameFile_Tag("TMLN"), 0}, {GameFile_Tag("OBJT"), 0}, {GameFile_Tag("ROOM"), 0}, {GameFile_Tag("SHDR"), 0},
    {GameFile_Tag("EXTN"), 0}, {GameFile_Tag("TPAG"), 0}, {GameFile_Tag("TXTR"), 0}, {GameFile_Tag("CODE"), 0},
    {GameFile_Tag("STRG"), 0}, {GameFile_Tag("SEQN"), 4}, {GameFile_Tag("ACRV"), 4}, {GameFile_Tag("FEDS"), 4},
};

bool PrintableTag(const uint8_t* header)
{
    for (int i = 0; i < 4; ++i)
    {
        if (header[i] < 0x20 || header[i] > 0x7E)
            return false;
    }
    return true;
}

// The first record of a record table that starts inside the file but not
// inside its own chunk after the table; -1 when every one does. Records
// outside the file, and a table that runs past its chunk, are left to the
// chunk's reader, which names them.
int64_t RecordOutsideItsChunk(const GameFileChunk& chunk, uint32_t countAt, uint32_t fileSize, uint32_t* at)
{
    if (uint64_t(countAt) + 4 > chunk.length)
        return -1;
    const uint32_t count = GameFile_ReadU32(chunk.payload + countAt);
    const uint64_t tableEnd = uint64_t(countAt) + 4 + 4ull * count;
    if (tableEnd > chunk.length)
        return -1;
    const uint64_t payload = uint64_t(chunk.offset) + 8;
    for (uint32_t i = 0; i < count; ++i)
    {
        *at = GameFile_ReadU32(chunk.payload + countAt + 4 + 4ull * i);
        const bool inFile = *at != 0 && *at < fileSize;
        if (inFile && (*at < payload + tableEnd || *at >= payload + chunk.length))
            return i;
    }
    return -1;
}

// Every chunk's length against the chunks around it and what its reader
// reads. A wrong length makes the walk take bytes of a payload for the next
// chunk's header, and headers always carry four printable characters; a
// chunk cut short leaves records of its table in the chunks after it. False
// after the load error was raised.
bool ChunksFit(uint8_t* base, uint32_t size)
{
    GameFileChunk chunk, previous{};
    bool first = true;
    // The header at `at` carries no tag: the chunk before it is not as long
    // as it says (or the first chunk is no chunk).
    auto noTag = [&](uint64_t at)
    {
        const uint8_t* header = base + at;
        if (first)
            return GameFile_LoadFailure("FORM", "the first chunk, at %llu, has no chunk tag",
                                        static_cast<unsigned long long>(at));
        return GameFile_LoadFailure(previous.name,
                                    "the chunk at %u is %u bytes long, but no chunk follows it (the bytes at "
                                    "%llu are %02X %02X %02X %02X, no chunk tag)",
                                    previous.offset, previous.length, static_cast<unsigned long long>(at),
                                    header[0], header[1], header[2], header[3]);
    };
    GameFileChunkWalker walker(base, size);
    while (walker.Next(&chunk))
    {
        if (!PrintableTag(base + chunk.offset))
            return noTag(chunk.offset);
        // The header comes first: the pre-scan registers the builtins from
        // it before the code and variable chunks are read.
        if (first && chunk.tag != kTagGEN8 && chunk.tag != kTagGEN7 && chunk.tag != kTagGENL)
            return GameFile_LoadFailure("FORM", "the first chunk is %s, not the header (GEN8)", chunk.name);
        for (const RecordTable& table : kRecordTables)
        {
            uint32_t at = 0;
            const int64_t record =
                table.tag == chunk.tag ? RecordOutsideItsChunk(chunk, table.countAt, size, &at) : -1;
            if (record >= 0)
                return GameFile_LoadFailure(chunk.name,
                                            "record %lld lies at %u, outside the chunk (%u bytes at %u): the "
                                            "chunk is shorter than its records",
                                            static_cast<long long>(record), at, chunk.length, chunk.offset);
        }
        previous = chunk;
        first = false;
    }
    // A header that runs past the end is the walk's own error, unless it is
    // no header at all.
    if (walker.Bad() && walker.Position() + 4 <= size && !PrintableTag(base + walker.Position()))
        return noTag(walker.Position());
    return true;
}

} // namespace

// What is wrong with an image that is no container: too short, no magic,
// or a size other than the container length + 8 (cut short, or with bytes
// after its end).
static void ReportNotAContainer(const uint8_t* base, uint32_t size)
{
    if (size < 9 || (memcmp(base, "FORM", 4) != 0 && memcmp(base, "MROF", 4) != 0))
    {
        GameFile_LoadFailure("FORM", "the file (%u bytes) is not a game data file", size);
        return;
    }
    GameFile_LoadFailure("FORM", "the file is %u bytes long, its container says %llu", size,
                         static_cast<unsigned long long>(GameFile_ReadU32(base + 4)) + 8);
}

void GameFile_PreScan(uint8_t* base, uint32_t size)
{
    // The debug information and the compiled-function table were set up
    // before; everything read from the chunks starts afresh.
    GameFile_DropConstantStrings();
    GameFileState kept = {};
    kept.compiledMode = g_GameFile.compiledMode;
    kept.compiledFunctions = g_GameFile.compiledFunctions;
    kept.compiledCount = g_GameFile.compiledCount;
    kept.debugSources = g_GameFile.debugSources;
    kept.debugSourceCount = g_GameFile.debugSourceCount;
    kept.debugLineTables = g_GameFile.debugLineTables;
    kept.debugLineTableCount = g_GameFile.debugLineTableCount;
    g_GameFile = kept;
    g_GameFile.base = base;
    g_GameFile.size = size;
    ResetHeaderSettings();
    if (base == nullptr)
        return;
    // A damaged or foreign file must not start as an empty game that runs
    // for ever: it ends in the load error every other damaged file gets.
    if (!GameFile_IsContainer(base, size))
    {
        ReportNotAContainer(base, size);
        return;
    }
    if (!ChunksFit(base, size))
        return;

    GameFileChunk chunk;
    GameFileChunkWalker walker(base, size);
    while (walker.Next(&chunk))
    {
        switch (chunk.tag)
        {
        case kTagGEN7:
        case kTagGEN8:
        case kTagGENL:
            PreScanHeader(chunk);
            break;
        case kTagCODE:
            g_pDebugLog->Output("Code_Load()\n");
            PreScanCode(chunk);
            break;
        case kTagSTRG:
            g_pDebugLog->Output("ID_STRG\n");
            PreScanStrings(chunk);
            break;
        case kTagVARI:
            g_pDebugLog->Output("VARI_Load()\n");
            g_GameFile.variOffset = uint32_t(chunk.payload - base);
            g_GameFile.variWords = chunk.length / 4;
            // Fix-ups write only inside the code chunk: find it first when
            // it comes after the variable chunk.
            if (g_GameFile.codeChunkLength == 0)
            {
                GameFileChunk later;
                GameFileChunkWalker ahead(base, size);
                while (ahead.Next(&later))
                {
                    if (later.tag == kTagCODE)
                    {
                        g_GameFile.codeChunk = uint32_t(later.payload - base);
                        g_GameFile.codeChunkLength = later.length;
                        break;
                    }
                }
            }
            VARI_Load(chunk.payload, chunk.length, base, size);
            break;
        default:
            break;
        }
    }
    if (walker.Bad())
        RuntimeError("Error on load\nchunk at %llu runs past the end of the file\n",
                     static_cast<unsigned long long>(walker.Position()));
}

static void KeepTexturePageTable(const GameFileChunk& chunk)
{
    uint32_t count = 0;
    if (!CountedTableFits(chunk, &count))
    {
        LoadError("TPAG", "the entry table runs past the end of the chunk");
        return;
    }
    g_GameFile.tpagCount = count;
    g_GameFile.tpagTable = uint32_t(chunk.payload - g_GameFile.base) + 4;
}

void GameFile_ClearChunkReaders()
{
    g_ChunkReaderCount = 0;
}

void GameFile_SetChunkReader(uint32_t tag, GameFileChunkReader reader, GameFileTableReset reset,
                             GameFileChunkMissing missing)
{
    for (int i = 0; i < g_ChunkReaderCount; ++i)
    {
        if (g_ChunkReaders[i].tag == tag)
        {
            g_ChunkReaders[i] = g_ChunkReaders[--g_ChunkReaderCount];
            break;
        }
    }
    if (reader != nullptr && g_ChunkReaderCount < kChunkReaderCapacity)
        g_ChunkReaders[g_ChunkReaderCount++] = ChunkReaderEntry{tag, reader, reset, missing, false};
}

bool GameFile_LoadChunks(uint8_t* base, uint32_t size)
{
    g_pDebugLog->Output("initialise everything!\n");
    // The tables of the later layers start empty (paths, timelines, rooms,
    // objects; in version-2 mode the cameras), and so do those of the chunk
    // readers that came with a reset (sprites, backgrounds, fonts), so a file
    // without their chunk leaves none of the last game's assets.
    if (g_GameFileServices.resetTables != nullptr)
        g_GameFileServices.resetTables();
    for (int i = 0; i < g_ChunkReaderCount; ++i)
    {
        g_ChunkReaders[i].read = false;
        if (g_ChunkReaders[i].reset != nullptr)
            g_ChunkReaders[i].reset();
    }
    Script_Init();
    Options_Reset();

    for (int i = 0; i < GC_GENERATION_COUNT; ++i)
        g_GCGenerations[i].index = i;
    g_GC.newObjectGeneration = GC_GENERATION_COUNT - 1;

    // The global object holds the global variables and is the global scope;
    // as a root of every collection it is recorded in the oldest
    // generation's remembered set.
    const int32_t globals = g_VariCounts.globals;
    const int32_t slots = globals > g_VariableInstanceCount ? globals : g_VariableInstanceCount;
    g_pGlobalObject = AllocObject(uint32_t(slots > 0 ? slots : 0), KIND_UNSET, OBJECT_KIND_STRUCT);
    GCObjectContainer* container = new GCObjectContainer();
    GC_SetRootContainer(container);
    g_pGlobalObject->SetMemberObject("ObjectContainer", container, 0);
    GC_RegisterInGeneration(GC_GENERATION_COUNT - 1, g_pGlobalObject);
    GC_StartThread();

    if (base == nullptr)
    {
        g_GC.newObjectGeneration = 0;
        return false;
    }
    if (!GameFile_IsContainer(base, size))
    {
        g_GC.newObjectGeneration = 0;
        return true;
    }

    GameFileChunk chunk;
    GameFileChunkWalker walker(base, size);
    while (walker.Next(&chunk))
    {
        g_pDebugLog->Output("Process Chunk: %s   %d  (%4.2fMB)\n", chunk.name, int(chunk.length),
                            chunk.length / 1048576.0);
        if (chunk.length == 0)
            continue;
        switch (chunk.tag)
        {
        case kTagGEN8:
            GEN8_Load(chunk.payload, chunk.length);
            break;
        case kTagGEN7:
        case kTagGENL:
            g_GameFile.fileFormat = 700;
            GEN8_Load(chunk.payload, chunk.length);
            break;
        case kTagOPTN:
            OPTN_Load(chunk.payload, chunk.length);
            break;
        case kTagLANG:
            LANG_Load(chunk.payload, chunk.length);
            break;
        case kTagCODE:
            Code_RemapOpcodes(chunk.payload, chunk.length, base, size);
            break;
        case kTagFUNC:
            FUNC_Load(chunk.payload, chunk.length, base, size);
            break;
        case kTagSCPT:
            SCPT_Load(chunk.payload, chunk.length);
            break;
        case kTagGLOB:
            KeepCodeList(chunk, &g_GameFile.globCount, &g_GameFile.globList);
            break;
        case kTagGMEN:
            KeepCodeList(chunk, &g_GameFile.gmenCount, &g_GameFile.gmenList);
            break;
        case kTagTPAG:
            KeepTexturePageTable(chunk);
            break;
        case kTagEXTN:
            Extension_Load(chunk.payload, chunk.length);
            break;
        case kTagNINE:
            g_pMainLog->Output("Nine-slice resource type not handled yet\n");
            break;
        default:
            if (ChunkReaderEntry* entry = FindChunkReader(chunk.tag))
            {
                entry->read = true;
                entry->reader(chunk.payload, chunk.length);
            }
            else if (!TagIn(chunk.tag, kLaterChunks) && !TagIn(chunk.tag, kIgnoredChunks))
                g_pMainLog->Output("unknown Chunk %s:%d\n", chunk.name, int32_t(chunk.tag));
            break;
        }
    }
    if (walker.Bad())
        RuntimeError("Error on load\nchunk at %llu runs past the end of the file\n",
                     static_cast<unsigned long long>(walker.Position()));
    for (int i = 0; i < g_ChunkReaderCount; ++i)
    {
        if (!g_ChunkReaders[i].read && g_ChunkReaders[i].missing != nullptr)
            g_ChunkReaders[i].missing();
    }
    g_GC.newObjectGeneration = 0;
    return true;
}

bool GameFile_LoadFailure(const char* chunk, const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    RuntimeError("Error on load\n%s: %s\n", chunk, text);
    return false;
}
