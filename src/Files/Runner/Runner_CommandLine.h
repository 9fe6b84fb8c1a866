// The runner's command line: joining the program's arguments, the tokenizer,
// the option settings and the kept tokens (parameter_count and
// parameter_string), and options.ini.
#pragma once

#include <cstdint>
#include <string>

class IniFile;

// ---- Option settings (process globals) ------------------------------------
// Reset at the start of every parse: g_bNativeCallsDisabled, g_bRecordInput,
// g_bPlaybackInput, g_bAudioOff, g_bInAWindow (false), g_bCodeExecution (true)
// and g_DebugOverlayFlags (0). Every other setting keeps what an earlier parse
// gave it.

// -game: the game data file to run (the last one wins); null until given.
extern char* g_pGameFileName;
// -exit: the game data file to start when this game ends; null when not given.
extern char* g_pExitGameName;
// -debug (2, overlay shown) and -audiodebug (+0x10); options.ini Debug too.
extern int32_t g_DebugOverlayFlags;
// -debug and options.ini Debug: the physics world installs its assertion hook.
extern bool g_bPhysicsAssertHook;
// -trace; options.ini Trace sets it either way.
extern bool g_bScriptTrace;
// Cleared by -noerrors; the option defaults of the game data file set it again.
extern bool g_bShowErrorDialog;
// Cleared by -oldexec: code blocks return success without running.
extern bool g_bCodeExecution;
// -ext: plain native functions return 0 without being called.
extern bool g_bNativeCallsDisabled;
// -noaudio.
extern bool g_bAudioOff;
// -inawindow: the header's fullscreen bit and the fullscreen option are forced off.
extern bool g_bInAWindow;
// -record and -playback share the file name.
extern bool g_bRecordInput;
extern bool g_bPlaybackInput;
extern char* g_pInputRecordFileName;
// -steam: external_define, external_call and external_free are not registered.
extern bool g_bExternalBuiltinsOff;
// -intel: driver work-around in the screen clear.
extern bool g_bIntelWorkaround;
// -networkdebug.
extern bool g_bNetworkDebug;
// -headless: no error dialogs, no automatic or final garbage collection, no splash step.
extern bool g_bHeadless;
// -profiledump file count.
extern char* g_pProfileDumpFileName;
extern int32_t g_ProfileDumpFrames;
// -sleepmargin (default 10); reported by display_get_sleep_margin.
extern int32_t g_SleepMargin;
// -minidumpdir, -dir, -zrdebugpath: stored, no effect.
extern char* g_pMinidumpDir;
extern char* g_pDirOption;
extern char* g_pZrDebugPath;
// -output is kept in g_OutputFileName and -debugoutput in g_DebugOutputFileName
// (Runner_Console.h).

// options.ini settings.
extern char* g_pIniDisplayName; // [Linux] DisplayName: the window caption; null when absent
extern bool g_bDebuggerRequested;
extern char* g_pDebuggerHost; // null until debugIP names one
extern int32_t g_DebuggerPort;
extern bool g_bOrientLandscape;
extern bool g_bOrientLandscapeFlipped;
extern bool g_bOrientPortrait;
extern bool g_bOrientPortraitFlipped;

// ---- Command line ---------------------------------------------------------

// Joins the program's arguments (argv[1] on) into one command line: an
// argument holding a blank or a tab is put in double quotes, each argument
// is followed by one blank, and "-game game.unx" ends the line.
std::string Runner_JoinArguments(int argc, const char* const* argv);
// The command line of a restart that runs only the named game: -game "name".
std::string Runner_RestartCommandLine(const char* gameName);

// Parses the whole command line; a null text only applies the resets above
// (the kept tokens are then left as they were). Tokens have no length limit
// and every token is kept.
void Runner_ParseCommandLine(const char* text);

// The kept tokens, in order, option values and unknown tokens included.
int Runner_GetParameterCount();
// Token n counted from 0; null when n is out of range.
const char* Runner_GetParameter(int n);

// Applies an opened options.ini, calling the native PreGraphicsInitialisation
// of every section's PreGraphicsInitFile after the caption.
void Runner_ReadOptionsIni(const IniFile& ini);

// The platform's allowed-orientations hook (landscape, portrait, landscape
// flipped, portrait flipped); nothing on this platform.
void Platform_SetAllowedOrientations(bool landscape, bool portrait, bool landscapeFlipped,
                                     bool portraitFlipped);
