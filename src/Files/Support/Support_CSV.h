// Loading a comma-separated text file into a new ds_grid of strings (the
// loader behind load_csv).
#pragma once

#include <cstdint>

// The file is read from the save area when it is there, else from the
// bundle. Every non-empty line is a row; the first line's fields give the
// width. Fields may be quoted ("a,b" keeps its comma; two double quotes in a
// row give one). Cells of missing fields stay the real 0; fields beyond the
// width are dropped. The grid's index, or -1 for a missing or empty file or
// one without lines.
int32_t CSV_LoadGrid(const char* fileName);
