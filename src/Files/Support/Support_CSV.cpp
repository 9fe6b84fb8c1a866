#include "Files/Support/Support_CSV.h"

#include "Platform/FileSystem/LoadSave.h"
#include "Platform/MemoryManager.h"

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

} // namespace

CSVText::~CSVText()
{
    MemFree(m_scratch);
    MemFree(m_bytes);
}

bool CSVText::Load(const char* fileName)
{
    int64_t size = 0;
    if (LoadSave_SaveFileExists(fileName))
        m_bytes = LoadSave_ReadSaveFile(fileName, &size);
    else if (LoadSave_BundleFileExists(fileName))
        m_bytes = LoadSave_ReadBundleFile(fileName, &size);
    if (m_bytes == nullptr || size <= 0)
        return false;
    // The text is split in place: every line end becomes a terminator, and
    // each non-empty line is a row.
    char* text = reinterpret_cast<char*>(m_bytes);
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
            m_lines.Add(&text[i]);
            atLineStart = false;
        }
        if (++current > longest)
            longest = current;
    }
    text[size] = '\0'; // the block holds one byte more than the file
    if (m_lines.Empty())
        return false;
    m_scratch = static_cast<char*>(MemAllocNoClear(longest + 1));
    m_width = SplitLine(m_lines[0], m_scratch, [](int32_t, const char*) {});
    return true;
}

void CSVText::ForEachField(void (*field)(void* user, int32_t column, int32_t row, const char* text), void* user)
{
    for (int32_t row = 0; row < m_lines.Count(); ++row)
    {
        SplitLine(m_lines[row], m_scratch,
                  [&](int32_t column, const char* text)
                  {
                      if (column < m_width)
                          field(user, column, row, text);
                  });
    }
}
