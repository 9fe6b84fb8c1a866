// File-system helpers of the platform layer.
#pragma once

#include <string>
#include <vector>

// Creates the directory and its missing parents (mode 0775). One trailing
// '/' or backslash is ignored. True when the directory exists afterwards;
// false for a null or empty path.
bool File_CreateDirectory(const char* path);
// Creates the directory that holds path (the part before its last backslash,
// or its last '/' when it has none); a path with neither creates nothing.
bool File_CreateDirectoryFor(const char* path);
bool File_DirectoryExists(const char* path);
// Removing directories is not offered on this platform.
bool File_DirectoryDestroy(const char* path);
// File attributes are not offered on this platform: 0.
int File_GetAttributes(const char* path);
// The part after the last '/' or backslash, or the whole path.
std::string File_GetName(const char* path);
// From the last '.' on, or the empty string.
std::string File_GetExtension(const char* path);
// The whole path: there are no drives on this platform.
std::string File_GetDrive(const char* path);

// The code set that file names are written in: the part of $LANG after its
// '.' (up to an '@' modifier); "UTF-8" when LANG is unset or names none.
std::string File_NameCodeSet();
// Expands the save-area pattern, then the bundle pattern (glob), converts
// each match from File_NameCodeSet() to UTF-8 and appends it to list unless
// it is "." or ".." or already there. Returns the number appended.
int File_FindFirst(std::vector<std::string>& list, const char* savePattern, const char* bundlePattern);
