// The runner's settings in one record: what the command line asks for, what
// the game data file's header and options chunk say, and what options.ini
// beside it adds. The host fills it while it parses and loads; every layer
// reads it. Main thread only.
#pragma once

#include <cstdint>

class IniFile;

// ---- Command line ---------------------------------------------------------
// Runner_ParseCommandLine resets nativeCallsDisabled, recordInput,
// playbackInput, audioOff, inAWindow (false), codeExecution (true) and
// debugOverlayFlags (0) at the start of every parse; every other setting
// keeps what an earlier parse gave it.
struct CommandLineSettings
{
    // -game: the game data file to run (the last one wins); null until given.
    char* gameFileName = nullptr;
    // -exit: the game data file to start when this game ends; null when not given.
    char* exitGameName = nullptr;
    // -debug (2, overlay shown) and -audiodebug (+0x10); options.ini Debug too.
    int32_t debugOverlayFlags = 0;
    // -debug and options.ini Debug: the physics world installs its assertion hook.
    bool physicsAssertHook = false;
    // -trace; options.ini Trace sets it either way; debug_event("VMTraceOn")
    // and ("VMTraceOff") switch it while the game runs.
    bool scriptTrace = false;
    // Cleared by -noerrors; the option defaults of the game data file set it again.
    bool showErrorDialog = true;
    // Cleared by -oldexec: code blocks return success without running.
    bool codeExecution = true;
    // -ext: plain native functions return 0 without being called.
    bool nativeCallsDisabled = false;
    // -noaudio.
    bool audioOff = false;
    // -inawindow: the header's fullscreen bit and the fullscreen option are forced off.
    bool inAWindow = false;
    // -record and -playback share the file name.
    bool recordInput = false;
    bool playbackInput = false;
    char* inputRecordFileName = nullptr;
    // -steam: external_define, external_call and external_free are not registered.
    bool externalBuiltinsOff = false;
    // -intel: driver work-around in the screen clear.
    bool intelWorkaround = false;
    // -networkdebug.
    bool networkDebug = false;
    // -headless: no error dialogs, no final garbage collection, no splash step (the
    // step's collector runs as it does with a window).
    bool headless = false;
    // -profiledump file count.
    char* profileDumpFileName = nullptr;
    int32_t profileDumpFrames = 0;
    // -sleepmargin (default 10); reported by display_get_sleep_margin.
    int32_t sleepMargin = 10;
    // -minidumpdir, -dir, -zrdebugpath: stored, no effect.
    char* minidumpDir = nullptr;
    char* dirOption = nullptr;
    char* zrDebugPath = nullptr;
};

// ---- Header ---------------------------------------------------------------
// Taken from the game data file's header while it loads.
struct GameHeaderInfo
{
    // Byte 0: non-zero turns the debug server, the debugger messages and the
    // profiler start off; debug_mode reads false when bit 0 is set.
    uint8_t debugFlags = 0;
    // Configuration name (os_get_config): "Default" when the header has none.
    const char* configName = "Default";
    int32_t gameId = 0;
    // Handed to the room layer: the last instance and tile ids the game used.
    int32_t lastInstanceId = 0;
    int32_t lastTileId = 0;
    // Kept, not interpreted: the 16 bytes at 0x18, the word at 0x48 and the
    // 16 bytes at 0x4C.
    uint8_t kept18[16] = {};
    uint32_t kept48 = 0;
    uint8_t kept4C[16] = {};
    uint32_t steamAppId = 0;
    uint32_t debuggerPort = 6502;
    // The game speed of a version-2 header (0 when the header has none).
    float gameSpeed = 0.0f;
    // The 64-bit feature word at 0x70 (bytecode 12 and later); every bit is
    // set for older headers. Bit 57: the colliding object pairs are built
    // even when no object uses physics.
    uint64_t featureFlags = ~0ull;
};

struct HeaderSettings
{
    // Clear for games of the older format, whose texts write line breaks as '#'.
    bool newerFormatGame = true;
    // The game name (names the save-area folder) and the display name (the
    // default window caption); null until the header is read.
    const char* gameName = nullptr;
    const char* displayName = nullptr;
    // The window size the game asks for and its info flags.
    int32_t windowWidth = 800;
    int32_t windowHeight = 480;
    uint32_t infoFlags = 2;
    GameHeaderInfo info;
};

// Info-flag bits.
constexpr uint32_t kInfoFlagFullscreen = 0x01;
constexpr uint32_t kInfoFlagVSync = 0x02;
constexpr uint32_t kInfoFlagResizable = 0x40;
constexpr uint32_t kInfoFlagF11Fullscreen = 0x80;
constexpr uint32_t kInfoFlagNoExternalBuiltins = 0x1000;

// ---- Options chunk --------------------------------------------------------
struct GameOptionSettings
{
    // The mouse cursor is shown.
    bool cursorShown = true;
    // The file sandbox is off (game file names are then used as they are
    // when they are not in the bundle or the save area).
    bool fileSandboxOff = false;
    // Audio is enabled (-noaudio still turns it off at audio start-up).
    bool audioEnabled = false;
    // Every runtime error ends the game, so the error box offers no "Ignore".
    bool errorsAlwaysAbort = false;
    // Collision boxes are kept in whole pixels.
    bool integerCollisionBoxes = false;
};

// ---- options.ini ----------------------------------------------------------
struct OptionsIniSettings
{
    // The opened options.ini beside the game data file; null when there is none.
    IniFile* ini = nullptr;
    // [Linux] DisplayName: the window caption; null when absent.
    char* displayName = nullptr;
    bool debuggerRequested = false;
    // Null until debugIP names one.
    char* debuggerHost = nullptr;
    int32_t debuggerPort = 6502;
    bool orientLandscape = true;
    bool orientLandscapeFlipped = true;
    bool orientPortrait = true;
    bool orientPortraitFlipped = true;
    // Bounds on what a game's downloads and archives may cost ([Linux]
    // HttpMaxResponseSize, UnzipMaxTotalSize, UnzipMaxRatio; a value below 1
    // keeps the default): the bytes of one HTTP response, the bytes one
    // zip_unzip may write, and how many times its stored size one archive
    // entry may inflate to (entries of at most 1 MiB always may).
    int64_t httpMaxResponseBytes = int64_t(256) << 20;
    int64_t unzipMaxTotalBytes = int64_t(1) << 30;
    int64_t unzipMaxRatio = 250;
    // [Linux] SocketSendQueueSize: the bytes a stream socket may keep waiting
    // for the kernel (a peer that stops reading fills it); a send that would
    // take a non-empty queue past it fails. A value below 1 keeps the default.
    int64_t socketSendQueueBytes = int64_t(16) << 20;
    // [Linux] DebuggerHandshakeTimeout: the milliseconds a client of the
    // debug server has to answer its greeting before the connection is closed
    // and the debugger's one place is free again. A value below 1 keeps the
    // default.
    int64_t debuggerHandshakeTimeoutMs = 5000;
    // [Linux] DebuggerFragmentMaxInstructions: the instructions one watch or
    // breakpoint condition of the debugger may run (scripts it calls
    // included) before it ends with an error and the game goes on as it
    // was. A value below 1 keeps the default.
    int64_t debuggerFragmentMaxInstructions = 5000000;
    // [Linux] DebuggerFragmentMaxTime and DebuggerFragmentMaxMemory: what
    // one request of the debugger may cost in all (every watch of a watches
    // command or of a batch, or one breakpoint condition): the milliseconds
    // from the request's start, checked before each instruction, and the
    // bytes its fragments may allocate above the memory manager's total at
    // its start. A fragment that passes one ends with an error and the game
    // goes on as it was. A value below 1 keeps the default.
    int64_t debuggerFragmentMaxTimeMs = 1000;
    int64_t debuggerFragmentMaxMemoryBytes = int64_t(256) << 20;
    // [Linux] VMStackMaxSize: the bytes the interpreter's live runs may hold
    // together: the stacks of every run (a run that a builtin starts inside
    // another counts beside it) and the locals objects of their script
    // calls (room for about 700,000 nested calls of a small script, 200,000
    // of one with many arguments, 40,000 of one with 20 arguments and 50
    // locals; a value below 1 keeps the default). Runaway recursion meets
    // it within a fraction of a second and ends with "VM stack overflow in
    // %s".
    int64_t vmStackMaxBytes = int64_t(128) << 20;
    // [Linux] ArrayMaxLength: the most elements one array may hold (16 bytes
    // each: 1 GiB by default, as the largest image, grid or buffer); growing
    // past it is refused as an index out of range. A value below 1 keeps the
    // default.
    int64_t arrayMaxLength = int64_t(1) << 26;
};

struct RunnerSettings
{
    CommandLineSettings commandLine;
    HeaderSettings header;
    GameOptionSettings options;
    OptionsIniSettings optionsIni;
};
extern RunnerSettings g_Settings;

// Every setting to its start value, freeing the texts the record owns (the
// options.ini record is left to its reader, which owns the opened file).
// Tests and fuzz targets start from here.
void Settings_Reset();

// Lets the file layer read the game name and the sandbox switch
// (g_LoadSaveServices); once at start-up.
void Settings_InstallServices();
