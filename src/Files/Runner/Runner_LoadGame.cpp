/*
 * Reads the game data file into memory together with options.ini and the debug information that
 * lie beside it. RunnerLoadGame runs first: it resolves the path, applies the options, loads the
 * debug file and leaves the image in g_LoadedGame, from where LoadGameData hands it to the chunk
 * pass. DebugFile_Load checks each table it uses against the file and then publishes
 * per-code-index pointers through g_GameFile. Those pointers lead into the debug file's own block,
 * so block and tables are released together. Runner_FreeGameFile undoes all of it and leaves the
 * state ready for another load.
 */
#include "Files/Runner/Runner_LoadGame.h"

#include "Files/Code/Code_Error.h"
#include "Files/Extension/Extension_Main.h"
#include "Platform/FileSystem/LoadSave.h"
#include "Files/Language/Language_Main.h"
#include "Files/Option/Option_Main.h"
#include "Files/Runner/Runner_CommandLine.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Support/Linux/Support_Platform.h"
#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_IniFile.h"
#include "Platform/MemoryManager.h"

#include <cstdlib>
#include <cstring>
#include <string>

// Zeroed at start, so the first load finds null in the slots it frees before filling them.
LoadedGameFile g_LoadedGame = {};
DebugFileState g_DebugFile = {};

namespace
{

constexpr uint32_t kTagDBGI = GameFile_Tag("DBGI");
constexpr uint32_t kTagINST = GameFile_Tag("INST");
constexpr uint32_t kTagSCPT = GameFile_Tag("SCPT");

// The block comes from MemAllocNoClear, so the owner releases it with MemFree; the extra byte
// takes the terminator.
char* Copy(const std::string& text)
{
    char* copy = static_cast<char*>(MemAllocNoClear(text.size() + 1));
    memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

void SetText(char** slot, const std::string& text)
{
    MemFree(*slot);
    *slot = Copy(text);
}

// The per-code-index tables the code blocks read their debug information from.
const char** g_pDebugSources = nullptr;
// Allocated by PublishDebugTables and freed by FreeDebugFile; g_GameFile holds the same pointers,
// so both must change together.
const uint8_t** g_pDebugLineTables = nullptr;

// The debug file's own checks: its offsets count from its start.
bool DebugFits(uint64_t offset, uint64_t bytes)
{
    // The 64-bit sum cannot wrap for u32 offsets. In a file of 100 bytes, 4 bytes at offset 96 fit
    // (100 <= 100) and at 97 they do not.
    return offset + bytes <= g_DebugFile.size;
}

// The NUL-terminated text at an offset of the debug file; null for 0.
bool DebugText(uint32_t offset, const char** text)
{
    *text = nullptr;
    // Offset 0 stands for "no text" and counts as success, with the result left null.
    if (offset == 0)
        return true;
    // The range test comes first so that the subtraction cannot wrap; the search then proves that
    // the terminator lies inside the file, and the result can be used as a C string.
    if (offset >= g_DebugFile.size ||
        memchr(g_DebugFile.data + offset, 0, g_DebugFile.size - offset) == nullptr)
        return false;
    *text = reinterpret_cast<const char*>(g_DebugFile.data + offset);
    return true;
}

// RuntimeError may return when errors are suppressed, so callers still have to return false after
// this.
void DebugError(const char* what)
{
    RuntimeError("Error on load\n%s: %s\n", g_LoadedGame.debugPath ? g_LoadedGame.debugPath : "debug file",
                 what);
}

// {u32 n; n offsets of records {u32 text offset}}: every record and text inside the file.
bool CheckTextTable(const uint8_t* payload, uint32_t length, const char* chunk)
{
    // The length test guards the read of the count. The product is 64-bit because a count of
    // 0x40000000 times 4 would wrap to 0 in 32 bits and pass; a count of 3 needs 4 + 12 = 16
    // bytes.
    if (length < 4 || 4 + 4ull * GameFile_ReadU32(payload) > length)
    {
        DebugError((std::string(chunk) + " table runs past the end of its chunk").c_str());
        return false;
    }
    const uint32_t n = GameFile_ReadU32(payload);
    for (uint32_t i = 0; i < n; ++i)
    {
        // Records are addressed from the start of the file, not from the chunk's payload.
        const uint32_t record = GameFile_ReadU32(payload + 4 + 4ull * i);
        if (record == 0)
            continue;
        const char* text;
        // The record must fit before its text offset is read, so the order of the two tests
        // matters.
        if (!DebugFits(record, 4) || !DebugText(GameFile_ReadU32(g_DebugFile.data + record), &text))
        {
            DebugError(
                (std::string(chunk) + " entry " + std::to_string(i) + " lies outside the file").c_str());
            return false;
        }
    }
    return true;
}

// Layout: n, n block indices, m, m block offsets. With n = 2 and m = 3 the second count sits at
// byte 12 and the chunk needs 8 + 8 + 12 = 28 bytes. The 8 in the first test covers both counts,
// so m can be read before its own table is checked.
bool ReadDBGI(const uint8_t* payload, uint32_t length)
{
    if (length < 4 || 8 + 4ull * GameFile_ReadU32(payload) > length)
    {
        DebugError("DBGI block index table runs past the end of its chunk");
        return false;
    }
    const uint32_t n = GameFile_ReadU32(payload);
    const uint8_t* counted = payload + 4 + 4ull * n;
    const uint32_t m = GameFile_ReadU32(counted);
    if (8 + 4ull * n + 4ull * m > length)
    {
        DebugError("DBGI block offset table runs past the end of its chunk");
        return false;
    }
    for (uint32_t j = 0; j < m; ++j)
    {
        const uint32_t at = GameFile_ReadU32(counted + 4 + 4ull * j);
        if (at == 0)
            continue;
        // A line table is a word count followed by that many words: the first test allows the
        // count to be read, the second uses it. Widening `at` keeps the + 4 from wrapping.
        if (!DebugFits(at, 4) || !DebugFits(uint64_t(at) + 4, 4ull * GameFile_ReadU32(g_DebugFile.data + at)))
        {
            DebugError(("DBGI line table " + std::to_string(j) + " lies outside the file").c_str());
            return false;
        }
    }
    // Recorded only after every offset has passed, because DBGI_GetCodeInfo follows them without
    // checking them against the file size.
    g_DebugFile.blockIndices = payload + 4;
    g_DebugFile.blockIndexCount = n;
    g_DebugFile.blockOffsets = counted + 4;
    g_DebugFile.blockCount = m;
    return true;
}

// The code blocks take their source and line table by code index.
void PublishDebugTables()
{
    // Expects the old tables to be gone already, as DebugFile_Load ensures by calling
    // FreeDebugFile first; the pointers are overwritten here, not freed.
    const uint32_t lines = g_DebugFile.blockIndexCount;
    if (lines > 0)
    {
        g_pDebugLineTables = static_cast<const uint8_t**>(MemAlloc(sizeof(uint8_t*) * lines));
        for (uint32_t i = 0; i < lines; ++i)
            g_pDebugLineTables[i] = DBGI_GetCodeInfo(int32_t(i));
        g_GameFile.debugLineTables = g_pDebugLineTables;
        g_GameFile.debugLineTableCount = int32_t(lines);
    }
    const uint32_t sources = g_DebugFile.scpt != nullptr ? GameFile_ReadU32(g_DebugFile.scpt) : 0;
    if (sources > 0)
    {
        // Entries whose record is 0 are not written below, so this relies on MemAlloc returning
        // zeroed memory.
        g_pDebugSources = static_cast<const char**>(MemAlloc(sizeof(char*) * sources));
        for (uint32_t i = 0; i < sources; ++i)
        {
            const uint32_t record = GameFile_ReadU32(g_DebugFile.scpt + 4 + 4ull * i);
            // The result can be ignored: CheckTextTable has already accepted this record and its
            // text.
            if (record != 0)
                DebugText(GameFile_ReadU32(g_DebugFile.data + record), &g_pDebugSources[i]);
        }
        g_GameFile.debugSources = g_pDebugSources;
        g_GameFile.debugSourceCount = int32_t(sources);
    }
}

// The published tables point into the data block, so g_GameFile's copies are cleared along with
// it. Resetting the state to null also lets this run again without a file loaded.
void FreeDebugFile()
{
    MemFree(g_DebugFile.data);
    g_DebugFile = DebugFileState{};
    MemFree(g_pDebugSources);
    MemFree(g_pDebugLineTables);
    g_pDebugSources = nullptr;
    g_pDebugLineTables = nullptr;
    g_GameFile.debugSources = nullptr;
    g_GameFile.debugSourceCount = 0;
    g_GameFile.debugLineTables = nullptr;
    g_GameFile.debugLineTableCount = 0;
}

// options.ini beside the game path: everything from the last '/' (or, when
// there is none, the last backslash) becomes "/options.ini".
std::string IniPathFor(const std::string& gamePath)
{
    // "games/demo/data.bin" gives "games/demo/options.ini". A backslash counts only when the path
    // has no '/' at all.
    size_t cut = gamePath.rfind('/');
    if (cut == std::string::npos)
        cut = gamePath.rfind('\\');
    // A bare file name yields an empty path, which RunnerLoadGame stores as null and takes as "no
    // options file".
    if (cut == std::string::npos)
        return std::string();
    return gamePath.substr(0, cut) + "/options.ini";
}

// The debug-information file: the game path with its extension replaced by
// ".zrdebug" (a '.' in a directory name is no extension).
std::string DebugPathFor(const std::string& gamePath)
{
    const size_t dot = gamePath.rfind('.');
    const size_t slash = gamePath.rfind('/');
    // "/a.b/game" has its last dot before its last slash and gives no path, while "/a.b/game.bin"
    // gives "/a.b/game.zrdebug".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::string();
    return gamePath.substr(0, dot) + ".zrdebug";
}

} // namespace

bool DebugFile_Load(uint8_t* data, uint32_t size)
{
    FreeDebugFile();
    // Stored before the checks, so a rejected block is still owned here and goes with the next
    // FreeDebugFile.
    g_DebugFile.data = data;
    g_DebugFile.size = size;
    // The word at byte 4 counts what follows the 8-byte header: a file of 108 bytes must hold 100
    // there.
    if (data == nullptr || size < 8 || uint64_t(GameFile_ReadU32(data + 4)) + 8 != size)
        return false;

    GameFileChunk chunk;
    GameFileChunkWalker walker(data, size);
    while (walker.Next(&chunk))
    {
        g_pDebugLog->Output("Process Chunk: %s   %d\n", chunk.name, int(chunk.length));
        // An empty chunk means no table; passed on, it would fail the readers' length tests and
        // raise an error.
        if (chunk.length == 0)
            continue;
        if (chunk.tag == kTagDBGI)
        {
            if (!ReadDBGI(chunk.payload, chunk.length))
                return false;
        }
        else if (chunk.tag == kTagINST)
        {
            if (!CheckTextTable(chunk.payload, chunk.length, "INST"))
                return false;
            g_DebugFile.inst = chunk.payload;
            g_DebugFile.instLength = chunk.length;
        }
        else if (chunk.tag == kTagSCPT)
        {
            if (!CheckTextTable(chunk.payload, chunk.length, "SCPT"))
                return false;
            g_DebugFile.scpt = chunk.payload;
            g_DebugFile.scptLength = chunk.length;
        }
    }
    // Next() returns false both at the end of the image and at a bad chunk; Bad() tells them
    // apart.
    if (walker.Bad())
    {
        DebugError(
            ("chunk at " + std::to_string(walker.Position()) + " runs past the end of the file").c_str());
        return false;
    }
    // Published after the whole walk, so DBGI and SCPT may come in either order.
    PublishDebugTables();
    return true;
}

// Two steps: the code index selects a block number, the block number an offset. If entry 2 holds 5
// and offset 5 holds 0x200, the result is data + 0x200, valid until the debug file is freed.
const uint8_t* DBGI_GetCodeInfo(int32_t codeIndex)
{
    if (g_DebugFile.blockIndices == nullptr || codeIndex < 0 ||
        uint32_t(codeIndex) >= g_DebugFile.blockIndexCount)
        return nullptr;
    // Read as signed, so a stored 0xFFFFFFFF becomes -1 and means no line table.
    const int32_t j = int32_t(GameFile_ReadU32(g_DebugFile.blockIndices + 4ull * uint32_t(codeIndex)));
    if (j < 0 || uint32_t(j) >= g_DebugFile.blockCount)
        return nullptr;
    const uint32_t at = GameFile_ReadU32(g_DebugFile.blockOffsets + 4ull * uint32_t(j));
    return at != 0 ? g_DebugFile.data + at : nullptr;
}

int RunnerLoadGame()
{
    // A copy: the -game name is replaced by the path below.
    const std::string requested = g_pGameFileName != nullptr ? g_pGameFileName : "";
    const char* name = requested.c_str();
    g_pDebugLog->Output("RunnerLoadGame: %s\n", name);
    if (name[0] == '\0')
    {
        // Without -headless the platform would be asked for a file; this one
        // has no file dialog, so the answer is none either way.
        if (!g_bHeadless)
            Platform_GetOpenFileName("", "");
        exit(1);
    }

    Bundle_InitPath();
    // Decides both how the path is mapped here and which reader fetches the image below.
    const bool inBundle = LoadSave_BundleFileExists(name);
    char path[kLoadSavePathMax];
    if (inBundle)
        LoadSave_MapBundlePath(path, sizeof path, 0, name);
    else
    {
        LoadSave_MapSavePath(path, sizeof path, 0, name);
        g_pDebugLog->Output("not in bundle\n");
    }
    const std::string gamePath = path;
    g_pDebugLog->Output("RunnerLoadGame() - %s\n", gamePath.c_str());
    SetText(&g_LoadedGame.gamePath, gamePath);
    // The -game name becomes the path the game was found at.
    MemFree(g_pGameFileName);
    g_pGameFileName = Copy(gamePath);

    g_pDebugLog->Output("ZrG Game launching. Game file: %s\n", gamePath.c_str());
    const std::string iniPath = IniPathFor(gamePath);
    MemFree(g_LoadedGame.iniPath);
    g_LoadedGame.iniPath = iniPath.empty() ? nullptr : Copy(iniPath);
    if (!iniPath.empty())
    {
        g_pDebugLog->Output("Checking if INIFile exists at %s\n", iniPath.c_str());
        if (File_Exists(iniPath.c_str()))
        {
            g_pDebugLog->Output("INIFile %s Exists, loading....\n", iniPath.c_str());
            delete g_pOptionsIni;
            g_pOptionsIni = new IniFile(iniPath.c_str(), true);
            // The input layer sees the file before Runner_ReadOptionsIni applies the settings.
            if (g_GameFileServices.optionsIniRead != nullptr)
                g_GameFileServices.optionsIniRead(*g_pOptionsIni);
            Runner_ReadOptionsIni(*g_pOptionsIni);
        }
    }

    const std::string debugPath = DebugPathFor(gamePath);
    MemFree(g_LoadedGame.debugPath);
    g_LoadedGame.debugPath = debugPath.empty() ? nullptr : Copy(debugPath);
    if (!debugPath.empty() && LoadSave_BundleFileExists(debugPath.c_str()))
    {
        int64_t debugSize = 0;
        uint8_t* debugData = LoadSave_ReadBundleFile(debugPath.c_str(), &debugSize);
        // DebugFile_Load takes the block over whatever it returns, so only the other branch frees
        // it. A false result does not stop the game from loading.
        if (debugData != nullptr && debugSize <= int64_t(UINT32_MAX))
            DebugFile_Load(debugData, uint32_t(debugSize));
        else
            MemFree(debugData);
    }

    g_pDebugLog->Output("Reading File %s\n", gamePath.c_str());
    int64_t size = 0;
    // The bundle reader takes the requested name, the other one the mapped path. `name` points
    // into the local copy and so outlives the replaced g_pGameFileName.
    uint8_t* image =
        inBundle ? LoadSave_ReadBundleFile(name, &size) : LoadSave_ReadFile(gamePath.c_str(), &size);
    // A container's length is a u32: a larger file can never be one.
    if (image != nullptr && size > int64_t(UINT32_MAX))
    {
        MemFree(image);
        image = nullptr;
    }
    if (image == nullptr)
    {
        g_pMainLog->Output("FAILED to load File %s\n", gamePath.c_str());
        char message[kLoadSavePathMax + 64];
        snprintf(message, sizeof message, "Unable to find game!!: %s", g_pGameFileName);
        ShowMessage(message);
        exit(1);
    }
    g_pDebugLog->Output("Loaded File %s(%d)\n", gamePath.c_str(), int(size));
    MemFree(g_LoadedGame.image);
    g_LoadedGame.image = image;
    g_LoadedGame.size = uint32_t(size);
    // Only logs; either byte order of the magic is accepted, and a mismatch is left for the chunk
    // passes.
    if (size >= 4 && (memcmp(image, "FORM", 4) == 0 || memcmp(image, "MROF", 4) == 0))
        g_pDebugLog->Output("IFF wad found\n");
    return 0;
}

bool LoadGameData()
{
    g_pDebugLog->Output("LoadGameData()\n");
    // Needs RunnerLoadGame to have filled g_LoadedGame; the image is read in place and must
    // outlive the tables built from it.
    return GameFile_LoadChunks(g_LoadedGame.image, g_LoadedGame.size);
}

void Runner_FreeGameFile()
{
    // The later layers' tables go first, since chunk readers may keep pointers into the image
    // freed below.
    if (g_GameFileServices.freeTables != nullptr)
        g_GameFileServices.freeTables();
    Extension_FreeAll();
    delete g_pOptionsIni;
    g_pOptionsIni = nullptr;
    Options_Free();
    Language_Free();
    FreeDebugFile();
    MemFree(g_LoadedGame.image);
    MemFree(g_LoadedGame.gamePath);
    MemFree(g_LoadedGame.iniPath);
    MemFree(g_LoadedGame.debugPath);
    // Nulls the freed pointers, so a further call or a new load does not free them twice.
    g_LoadedGame = LoadedGameFile{};
    GameFile_Reset();
}
