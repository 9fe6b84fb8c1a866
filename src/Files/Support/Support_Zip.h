// Extracting a zip archive (libzip) into a directory of the save area.
//
// What an archive may extract is bounded by options.ini's
// `UnzipMaxTotalSize` and `UnzipMaxRatio` in [Linux].
#pragma once

#include <cstdint>

// The archive is read from the save area when it is there, else from the
// bundle; every entry with data is written to destination/<entry name> in
// the save area (directories made as needed). An entry whose name is
// absolute or climbs out of the destination ("../x", "/x") is refused with
// a log line, and one that cannot be opened or read is skipped. An entry
// that would inflate more than the settings' ratio times its stored size
// (entries of at most 1 MiB may always), or take the archive past the
// settings' total, is skipped with a log line before anything is read.
// Entries are copied in pieces through a save-area folder of unfinished
// files, which the next extraction clears of what a killed run left. The
// result is the archive's entry count; 0 when it cannot be opened.
int32_t Zip_Unzip(const char* archive, const char* destination);

// Whether an entry name stays inside the directory it is extracted to: not
// empty, not absolute (no leading '/' or '\\', no drive "X:"), and no ".."
// component.
bool Zip_EntryNameIsSafe(const char* name);
