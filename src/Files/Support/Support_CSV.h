// Reading a comma-separated text file into rows of fields (what load_csv
// turns into a ds_grid, DsGrid_LoadCSV).
#pragma once

#include "Platform/Platform_Array.h"

#include <cstdint>

// The file is read from the save area when it is there, else from the
// bundle. Every non-empty line is a row; the first line's fields give the
// width. Fields may be quoted ("a,b" keeps its comma; two double quotes in a
// row give one).
class CSVText
{
public:
    CSVText() = default;
    CSVText(const CSVText&) = delete;
    CSVText& operator=(const CSVText&) = delete;
    ~CSVText();

    // False for a missing or empty file or one without lines.
    bool Load(const char* fileName);
    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_lines.Count(); }
    // Calls field for every field of every row, row by row; fields beyond
    // the width are dropped. The text lives until the next field.
    void ForEachField(void (*field)(void* user, int32_t column, int32_t row, const char* text), void* user);

private:
    uint8_t* m_bytes = nullptr; // the file, split in place
    TArray<char*> m_lines;
    char* m_scratch = nullptr; // room for the longest line
    int32_t m_width = 0;
};
