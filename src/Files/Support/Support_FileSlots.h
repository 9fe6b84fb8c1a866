// The numbered files that games open: 31 binary and 31 text slots (1..31,
// slot 0 is never used), each a stream of the file layer (LoadSave.h) that
// is written back into the save area when it is closed, and the list of a
// file_find search. Wrong slot numbers and states raise the runtime errors
// that the file_bin_* and file_text_* builtins document; files that cannot
// be opened are logged and give -1.
#pragma once

#include <cstdint>
#include <string>

constexpr int32_t kFileSlotCount = 32; // slots 1..31

// Frees every slot without writing anything (start-up).
void FileSlots_Clear();
// Closes every binary and text file still open, writing the written ones
// into the save area, and ends a file_find search (runner shutdown).
void FileSlots_CloseAll();
// Open slots (tests).
int32_t FileSlots_OpenBinaryCount();
int32_t FileSlots_OpenTextCount();

// ---- Binary files ----------------------------------------------------------

// The slot, or -1 (logged) when the file cannot be opened. Mode 0 reads, 1
// writes an empty file, any other opens for reading and writing; the mode
// is kept as given.
int32_t FileBin_Open(const char* name, int32_t mode);
void FileBin_Rewrite(int32_t slot);
void FileBin_Close(int32_t slot);
void FileBin_Seek(int32_t slot, int64_t position);
int64_t FileBin_Size(int32_t slot);
int64_t FileBin_Position(int32_t slot);
// 0..255; modes 0 and 2 only, else "Error reading byte." (also at the end).
int32_t FileBin_ReadByte(int32_t slot);
// Modes 1 and 2 only; other modes write nothing.
void FileBin_WriteByte(int32_t slot, int32_t value);

// ---- Text files -------------------------------------------------------------

// A read stream over a copy of the text, never written anywhere.
int32_t FileText_OpenFromString(const char* text);
int32_t FileText_OpenRead(const char* name);
int32_t FileText_OpenWrite(const char* name);
int32_t FileText_OpenAppend(const char* name);
void FileText_Close(int32_t slot);
// The bytes up to the line end (CR or LF, left unread), without 0xFF bytes.
std::string FileText_ReadString(int32_t slot);
double FileText_ReadReal(int32_t slot);
// The bytes up to and including the next LF; the empty text at the end.
std::string FileText_ReadLn(int32_t slot);
bool FileText_Eof(int32_t slot);
bool FileText_Eoln(int32_t slot);
// LF not preceded by CR is written as CR LF.
void FileText_WriteString(int32_t slot, const char* text);
// "%g " (a blank after the number).
void FileText_WriteReal(int32_t slot, double value);
void FileText_WriteLn(int32_t slot);

// ---- file_find --------------------------------------------------------------

// Starts a new search (the previous list is freed): the mask is matched in
// the save area, then in the bundle. The first name, or "" when none.
std::string FileFind_First(const char* mask);
// The next name, or "" when the list is exhausted or no search is active.
std::string FileFind_Next();
void FileFind_Close();
