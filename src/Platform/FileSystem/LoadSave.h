// The two places games see for files: the read-only bundle ("assets/" in the
// working directory, which is the executable's directory) and the writable
// save area ("$HOME/.config/<game name>//"). Every name is lower-cased and
// mapped into one of them; while the file sandbox is on, a name reaches
// nothing outside them but the paths of the write allow-list.
#pragma once

#include <cstddef>
#include <cstdint>

// What the file layer reads of the game's settings, installed at start-up
// by the settings' owner (Settings_InstallServices). Until then there is no
// game name (so no save area) and the sandbox is on.
struct LoadSaveServices
{
    // The header's game name, which names the save area; null for none.
    const char* (*gameName)();
    // Whether the file sandbox is off (absolute names reach any path).
    bool (*fileSandboxOff)();
};
extern LoadSaveServices g_LoadSaveServices;

// ---- Places ---------------------------------------------------------------

// The text of /proc/self/exe, read once (the empty string when unreadable).
const char* Platform_GetExePath();
// "assets/".
const char* Platform_GetBundlePrefix();
void Bundle_InitPath();
// The save area, built from HOME and the header's game name and created on
// first use; the empty string (not remembered) while either is missing. A
// separator in the game name becomes '_', so the name cannot move the area.
const char* Platform_GetSavePrePend();
// Forgets the save area, so the next game of an -exit chain works out its own.
void LoadSave_ResetSavePrePend();

// ---- Name mapping ---------------------------------------------------------

// Room for a mapped path; longer results are refused.
constexpr size_t kLoadSavePathMax = 2048;

// Maps a name into the save area (out holds outSize bytes). Names that start
// with "assets/" or with the save area keep their rest; absolute names stay
// as they are while the sandbox is off or the write list allows them; any
// other name goes inside the save area. The part placed inside an area is
// lower-cased, backslashes become '/', and "." and ".." components are
// resolved without climbing above the area. Returns 0, or -1 (out empty)
// for a null name or a result that does not fit.
int LoadSave_MapSavePath(char* out, size_t outSize, int flags, const char* name);
// "assets/" followed by the lower-cased name (a leading "assets/" removed),
// resolved the same way. Returns 0, or -1 (out empty).
int LoadSave_MapBundlePath(char* out, size_t outSize, int flags, const char* name);

// ---- Whole files ----------------------------------------------------------

// Reads a regular file whole into a MemAlloc block with a 0 after the data;
// null when it cannot be read (size untouched).
uint8_t* LoadSave_ReadFile(const char* path, int64_t* size);
uint8_t* LoadSave_ReadSaveFile(const char* name, int64_t* size);
uint8_t* LoadSave_ReadBundleFile(const char* name, int64_t* size);
// Writes the bytes to the name's save-area path, creating its directories.
// The bytes go to a temporary file beside it that then replaces the old
// file, so a failed write leaves the old file as it was. False (and a line on
// the main log) when the file could not be written completely.
bool LoadSave_WriteFile(const char* name, const void* data, size_t length);
// Writing a save-area file in pieces, for data that arrives over time: the
// name is mapped and its directories are made, and the old file is replaced
// in one step only when the writing ends kept (a failed or abandoned one
// leaves it as it was). The unfinished bytes wait beside the file, or in the
// save-area folder temporaryFolder when it is given (made when missing).
// Begin gives a handle, -1 (and a line on the main log) when the file
// cannot be made; every handle begun is ended once.
int LoadSave_BeginWrite(const char* name, const char* temporaryFolder = nullptr);
bool LoadSave_WritePiece(int handle, const void* data, size_t length);
// False when the file could not be written completely or was not kept.
bool LoadSave_EndWrite(int handle, bool keep);
bool LoadSave_BundleFileExists(const char* name);
bool LoadSave_SaveFileExists(const char* name);
// Removes the name's save-area file.
bool LoadSave_DeleteFile(const char* name);
// Moves the save-area file of oldName to the save-area path of newName
// (rename(): an existing file there is replaced); false when either name
// cannot be mapped or the move fails.
bool LoadSave_RenameFile(const char* oldName, const char* newName);
// True when the save area or the bundle holds the name (save area first).
bool File_Exists(const char* name);

// ---- Allowed paths --------------------------------------------------------

struct SandboxNode
{
    SandboxNode* next;
    char* path;  // UTF-8, "." and ".." resolved
    bool prefix; // allows everything under the path, not just the path
};

struct SandboxList
{
    SandboxNode* head = nullptr;
};

// Files chosen through the open-file dialog and read paths of extensions.
extern SandboxList g_SandboxReadList;
// Files chosen through the save-file dialog and write paths of extensions,
// buffer save groups and the Steam layer. Only this list is used by mapping.
extern SandboxList g_SandboxWriteList;

// Adds the path at the front unless the list allows it already.
void Sandbox_Add(SandboxList& list, const char* path, bool prefix);
// A prefix node allows its own path and everything below it (matching whole
// directory names); an exact node allows its path only. The path is resolved
// before it is compared.
bool Sandbox_IsAllowed(const SandboxList& list, const char* path);
bool Sandbox_IsAllowedPrefix(const SandboxList& list, const char* path);
// Frees every node (tests and shutdown).
void Sandbox_Clear(SandboxList& list);

// ---- Open files -----------------------------------------------------------

// A text or binary file that a game opened, held whole in memory and
// written back into the save area when it is closed.
struct LoadSaveFile;

// mode letters: 'r' read, 'w' write, 'a' append, 't' text, '+' update. With
// 'r' or 'a' the file is read from the bundle when it is there, else from
// the save area; null when nothing was read and the mode only reads.
LoadSaveFile* LoadSave_fopen(const char* name, const char* mode);
// A read-only stream over a copy of the bytes, with no name: it is never
// written anywhere.
LoadSaveFile* LoadSave_fopenMemory(const void* data, size_t length, bool text);
// Writes a writable file back and frees it; false (and a main-log line)
// when the write-back failed, in which case the old file is kept.
bool LoadSave_fclose(LoadSaveFile* file);
int64_t LoadSave_ftell(const LoadSaveFile* file);
// whence 0 from the start, 1 from the position, 2 from the end; another
// whence does not move. Returns the position.
int64_t LoadSave_fseek(LoadSaveFile* file, int64_t offset, int whence);
bool LoadSave_feof(const LoadSaveFile* file);
bool LoadSave_feoln(const LoadSaveFile* file);
// The next byte; at the end 0xFF, and the position still moves one on.
int LoadSave_fgetc(LoadSaveFile* file);
// Skips white space and reads a number (strtod); 0 when there is none.
bool LoadSave_freadreal(LoadSaveFile* file, double* value);
// Raw bytes at the position; the number of bytes read or written.
size_t LoadSave_fread(LoadSaveFile* file, void* data, size_t length);
size_t LoadSave_fwrite(LoadSaveFile* file, const void* data, size_t length);
// Writes text, turning every LF not preceded by CR (in the text) into CR LF;
// returns the number of bytes written.
size_t LoadSave_fputs(LoadSaveFile* file, const char* text);
// The file's bytes and their count (the used size).
const uint8_t* LoadSave_fdata(const LoadSaveFile* file);
size_t LoadSave_fsize(const LoadSaveFile* file);
bool LoadSave_fistext(const LoadSaveFile* file);
