#include "Files/Support/Support_CSV.h"

#include "Files/Code/Code_RValue.h"
#include "Platform/FileSystem/LoadSave.h"
#include "Files/Support/Support_DsGrid.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_Array.h"

#include <cstring>

namespace
{

// Splits one line (NUL-terminated) into fields, calling store(column, text)
// for each; returns the number of fields. scratch holds the line's length.
template <typename F> int32_t SplitLine(const char* line, char* scratch, F&& store)
{
    bool inQuotes = false;
    bool atFieldStart = true;
    bool pendingQuote = false; // the first of a pair of double quotes was dropped
    int32_t column = 0;
    size_t length = 0;
    for (const char* p = line;; ++p)
    {
        const char c = *p;
        if (c == '\0')
        {
            scratch[length] = '\0';
            store(column, scratch);
            return column + 1;
        }
        if (c == '"')
        {
            if (inQuotes && (p[1] == ',' || p[1] == '\0'))
                inQuotes = false;
            else if (atFieldStart)
                inQuotes = true;
            else if (pendingQuote)
            {
                scratch[length++] = '"';
                pendingQuote = false;
            }
            else
                pendingQuote = true;
            atFieldStart = false;
            continue;
        }
        if (c == ',' && !inQuotes)
        {
            scratch[length] = '\0';
            store(column, scratch);
            ++column;
            length = 0;
            atFieldStart = true;
            continue;
        }
        scratch[length++] = c;
        atFieldStart = false;
    }
}

// A memory-manager block freed when its scope ends (also when making the
// grid raises).
struct OwnedBlock
{
    void* p;
    ~OwnedBlock() { MemFree(p); }
};

} // namespace

int32_t CSV_LoadGrid(const char* fileName)
{
    int64_t size = 0;
    uint8_t* bytes = nullptr;
    if (LoadSave_SaveFileExists(fileName))
        bytes = LoadSave_ReadSaveFile(fileName, &size);
    else if (LoadSave_BundleFileExists(fileName))
        bytes = LoadSave_ReadBundleFile(fileName, &size);
    OwnedBlock file{bytes};
    if (bytes == nullptr || size <= 0)
        return -1;
    // The text is split in place: every line end becomes a terminator, and
    // each non-empty line is a row.
    char* text = reinterpret_cast<char*>(bytes);
    TArray<char*> lines;
    bool atLineStart = true;
    size_t longest = 0;
    size_t current = 0;
    for (int64_t i = 0; i < size; ++i)
    {
        if (text[i] == '\r' || text[i] == '\n' || text[i] == '\0')
        {
            text[i] = '\0';
            atLineStart = true;
            current = 0;
            continue;
        }
        if (atLineStart)
        {
            lines.Add(&text[i]);
            atLineStart = false;
        }
        if (++current > longest)
            longest = current;
    }
    text[size] = '\0'; // the block holds one byte more than the file
    if (lines.Empty())
        return -1;
    char* scratch = static_cast<char*>(MemAllocNoClear(longest + 1));
    OwnedBlock scratchBlock{scratch};
    const int32_t width = SplitLine(lines[0], scratch, [](int32_t, const char*) {});
    const int32_t height = lines.Count();
    const int32_t index = DsGrid_NewIndex(width, height);
    CDS_Grid* grid = DsGrid_Find(index);
    if (grid == nullptr)
        return -1;
    for (int32_t row = 0; row < height; ++row)
    {
        SplitLine(lines[row], scratch,
                  [&](int32_t column, const char* field)
                  {
                      if (column >= width)
                          return;
                      ScopedRValue cell;
                      MakeStringValue(&cell.v, field);
                      grid->SetCell(column, row, &cell.v);
                  });
    }
    return index;
}
