// The runner's command line: joining the program's arguments, the tokenizer,
// the option settings and the kept tokens (parameter_count and
// parameter_string), and options.ini.
#pragma once

#include <cstdint>
#include <string>

#include "Files/Support/Support_Settings.h"

class IniFile;

// ---- Option settings --------------------------------------------------------
// The command line's and options.ini's settings live in the settings record
// (g_Settings.commandLine, g_Settings.optionsIni; see there for what each
// means); these are the names the runner reads them by.
inline char*& g_pGameFileName = g_Settings.commandLine.gameFileName;
inline char*& g_pExitGameName = g_Settings.commandLine.exitGameName;
inline int32_t& g_DebugOverlayFlags = g_Settings.commandLine.debugOverlayFlags;
inline bool& g_bPhysicsAssertHook = g_Settings.commandLine.physicsAssertHook;
inline bool& g_bScriptTrace = g_Settings.commandLine.scriptTrace;
inline bool& g_bShowErrorDialog = g_Settings.commandLine.showErrorDialog;
inline bool& g_bCodeExecution = g_Settings.commandLine.codeExecution;
inline bool& g_bNativeCallsDisabled = g_Settings.commandLine.nativeCallsDisabled;
inline bool& g_bAudioOff = g_Settings.commandLine.audioOff;
inline bool& g_bInAWindow = g_Settings.commandLine.inAWindow;
inline bool& g_bRecordInput = g_Settings.commandLine.recordInput;
inline bool& g_bPlaybackInput = g_Settings.commandLine.playbackInput;
inline char*& g_pInputRecordFileName = g_Settings.commandLine.inputRecordFileName;
inline bool& g_bExternalBuiltinsOff = g_Settings.commandLine.externalBuiltinsOff;
inline bool& g_bIntelWorkaround = g_Settings.commandLine.intelWorkaround;
inline bool& g_bNetworkDebug = g_Settings.commandLine.networkDebug;
inline bool& g_bHeadless = g_Settings.commandLine.headless;
inline char*& g_pProfileDumpFileName = g_Settings.commandLine.profileDumpFileName;
inline int32_t& g_ProfileDumpFrames = g_Settings.commandLine.profileDumpFrames;
inline int32_t& g_SleepMargin = g_Settings.commandLine.sleepMargin;
inline char*& g_pMinidumpDir = g_Settings.commandLine.minidumpDir;
inline char*& g_pDirOption = g_Settings.commandLine.dirOption;
inline char*& g_pZrDebugPath = g_Settings.commandLine.zrDebugPath;
// -output is kept in g_OutputFileName and -debugoutput in g_DebugOutputFileName
// (Runner_Console.h).

inline char*& g_pIniDisplayName = g_Settings.optionsIni.displayName;
inline bool& g_bDebuggerRequested = g_Settings.optionsIni.debuggerRequested;
inline char*& g_pDebuggerHost = g_Settings.optionsIni.debuggerHost;
inline int32_t& g_DebuggerPort = g_Settings.optionsIni.debuggerPort;
inline bool& g_bOrientLandscape = g_Settings.optionsIni.orientLandscape;
inline bool& g_bOrientLandscapeFlipped = g_Settings.optionsIni.orientLandscapeFlipped;
inline bool& g_bOrientPortrait = g_Settings.optionsIni.orientPortrait;
inline bool& g_bOrientPortraitFlipped = g_Settings.optionsIni.orientPortraitFlipped;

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
// Forgets the kept tokens.
void Runner_ClearParameters();

// Applies an opened options.ini, calling the native PreGraphicsInitialisation
// of every section's PreGraphicsInitFile after the caption.
void Runner_ReadOptionsIni(const IniFile& ini);

// The platform's allowed-orientations hook (landscape, portrait, landscape
// flipped, portrait flipped); nothing on this platform.
void Platform_SetAllowedOrientations(bool landscape, bool portrait, bool landscapeFlipped,
                                     bool portraitFlipped);
