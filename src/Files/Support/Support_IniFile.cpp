/*
 * Parses ini text into a linked list of sections, each holding a linked list of keys, and serves
 * lookups, edits and the written text from those lists. Parse moves a cursor over a text it only
 * borrows: it reads a section header, then key lines until the next header, and its helpers share
 * the text, length and position members. New nodes go to the front of their list, so the parser
 * finds the section it is filling at the head. Each node and each string is a block of its own
 * from the memory manager, which the IniFile owns and releases with MemFree.
 */
#include "Files/Support/Support_IniFile.h"

#include "Files/Code/Code_RuntimeError.h"
#include "Files/Support/Support_Console.h"
#include "Platform/FileSystem/LoadSave.h"
#include "Platform/MemoryManager.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
// The source needs no terminator, so a slice of the text being parsed can be passed; the copy gets
// one, and a length of 0 gives an empty string.
char* CopyBytes(const char* text, size_t length)
{
    char* copy = static_cast<char*>(MemAllocNoClear(length + 1));
    memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

char* CopyText(const char* text)
{
    return CopyBytes(text, strlen(text));
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsComment(char c)
{
    return c == '#' || c == ';';
}

// Frees the key and everything linked behind it. To free one key alone, the caller must first set
// its next to null, as DeleteKey does.
void FreeKeys(IniKey* key)
{
    while (key != nullptr)
    {
        IniKey* next = key->next;
        MemFree(key->name);
        MemFree(key->value);
        MemFree(key);
        key = next;
    }
}

// Takes over name and value, which must be memory manager blocks because FreeKeys releases them
// with the key.
IniKey* NewKey(IniKey* next, char* name, char* value)
{
    IniKey* key = static_cast<IniKey*>(MemAlloc(sizeof(IniKey)));
    key->next = next;
    key->name = name;
    key->value = value;
    return key;
}

// How a value is written so that the parser reads the same text back: in
// double quotes, else (it holds one) in single quotes, else bare. A value
// holding both quote characters can stand bare only where the parser would
// take all of it (no comment character, no blank at either end, no leading
// quote). 0 when no form reads back the same: a line break, for example.
char ValueQuote(const char* value)
{
    if (strpbrk(value, "\r\n") != nullptr)
        return 0;
    if (strchr(value, '"') == nullptr)
        return '"';
    if (strchr(value, '\'') == nullptr)
        return '\'';
    const size_t length = strlen(value);
    // An empty value never gets here, as it holds no double quote. The text it's 5" wide is
    // written bare; with a # in it the result is 0, because the parser would cut the value there.
    const bool bare = length > 0 && strpbrk(value, "#;") == nullptr && !IsBlank(value[0]) &&
                      !IsBlank(value[length - 1]) && value[0] != '"' && value[0] != '\'';
    return bare ? ' ' : 0;
}

// What ParseKeyLine met. After a read or a dropped key the parser simply goes on; kSectionNext
// leaves the cursor on the '[' for ParseSectionHeader.
enum KeyLine
{
    kKeyRead,
    kKeyDropped,
    kSectionNext,
    kTextEnd,
};
} // namespace

IniFile::IniFile(const char* fileName, bool loadNow)
{
    // Kept even without loading, since ToText writes to this name later.
    if (fileName != nullptr)
        m_fileName = CopyText(fileName);
    if (!loadNow || fileName == nullptr)
        return;
    int64_t size = 0;
    uint8_t* data = nullptr;
    if (LoadSave_SaveFileExists(fileName))
        data = LoadSave_ReadSaveFile(fileName, &size);
    // Also reached when the save file exists but reading it gave nothing.
    if (data == nullptr)
        data = LoadSave_ReadBundleFile(fileName, &size);
    if (data == nullptr)
        return;
    Parse(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
    MemFree(data);
}

IniFile::IniFile(IniText text)
{
    const char* t = text.text ? text.text : "";
    char* copy = CopyText(t);
    Parse(copy, strlen(copy));
    // The nodes hold their own copies of names and values, so the parsed text can go at once.
    MemFree(copy);
}

IniFile::~IniFile()
{
    while (m_sections != nullptr)
    {
        IniSection* next = m_sections->next;
        FreeKeys(m_sections->keys);
        MemFree(m_sections->name);
        MemFree(m_sections);
        m_sections = next;
    }
    MemFree(m_fileName);
}

// ---- Parsing --------------------------------------------------------------

void IniFile::Parse(const char* text, size_t length)
{
    m_text = text;
    m_length = length;
    m_position = 0;
    m_line = 1;
    // Passes a UTF-8 byte order mark.
    if (length >= 3 && memcmp(text, "\xEF\xBB\xBF", 3) == 0)
        m_position = 3;

    // Everything before the first section header is ignored.
    SkipBlanksAndComments();
    // The search starts behind the leading comments, so a '[' inside one of them opens no section.
    const void* open = m_position < length ? memchr(text + m_position, '[', length - m_position) : nullptr;
    if (open != nullptr)
    {
        m_position = static_cast<size_t>(static_cast<const char*>(open) - text);
        // A section must exist before the first key line is read: ParseKeyLine stores into
        // m_sections without testing it for null.
        if (ParseSectionHeader())
        {
            while (m_position < m_length)
            {
                const int line = ParseKeyLine();
                if (line == kTextEnd)
                    break;
                if (line == kSectionNext && !ParseSectionHeader())
                    break;
            }
        }
    }
    // The text belongs to the caller, which frees it after this call, so no pointer to it may
    // stay.
    m_text = nullptr;
}

// Passes blanks and comments (a comment runs to its line end, which is
// passed too; CR LF is one line end). True when a line feed or a comment's
// line end was passed.
bool IniFile::SkipBlanksAndComments()
{
    bool lineEnd = false;
    for (;;)
    {
        while (m_position < m_length && IsBlank(m_text[m_position]))
        {
            // Only the line feed counts here, so a CR LF pair raises the line number once.
            if (m_text[m_position] == '\n')
            {
                lineEnd = true;
                ++m_line;
            }
            ++m_position;
        }
        if (m_position >= m_length || !IsComment(m_text[m_position]))
            return lineEnd;
        while (m_position < m_length && m_text[m_position] != '\r' && m_text[m_position] != '\n')
            ++m_position;
        // A comment that runs to the end of the text has no line end and leaves the result as it
        // was.
        if (m_position < m_length)
        {
            const bool crlf =
                m_text[m_position] == '\r' && m_position + 1 < m_length && m_text[m_position + 1] == '\n';
            m_position += crlf ? 2 : 1;
            lineEnd = true;
            ++m_line;
        }
    }
}

// At a '[': the name runs to the next ']'. False when there is none.
bool IniFile::ParseSectionHeader()
{
    const size_t start = m_position + 1;
    if (start > m_length)
        return false;
    // When '[' is the last character there are zero bytes to search, and the header fails.
    const void* close = memchr(m_text + start, ']', m_length - start);
    if (close == nullptr)
        return false;
    const size_t end = static_cast<size_t>(static_cast<const char*>(close) - m_text);
    // The name is taken as it stands, blanks included: "[ a ]" makes a section named " a ".
    AddSection(m_text + start, end - start);
    // The rest of the line is not passed over, so in "[a] x=1" the key x is read into section a.
    m_position = end + 1;
    return true;
}

// Reads one entry at the cursor into the current section. The cursor ends behind the value, on the
// next '[', or at the end of the text.
int IniFile::ParseKeyLine()
{
    SkipBlanksAndComments();
    if (m_position >= m_length)
        return kTextEnd;
    if (m_text[m_position] == '[')
        return kSectionNext;

    const size_t nameStart = m_position;
    const void* equals = memchr(m_text + nameStart, '=', m_length - nameStart);
    if (equals == nullptr)
    {
        // Without another '=' no further key can follow, so the cursor goes to the end and the
        // parse finishes.
        m_position = m_length;
        return kTextEnd;
    }
    const size_t equalsAt = static_cast<size_t>(static_cast<const char*>(equals) - m_text);
    size_t nameEnd = equalsAt;
    // Comment characters are trimmed from the name's end together with blanks: "speed # = 5" gives
    // the name "speed".
    while (nameEnd > nameStart && (IsBlank(m_text[nameEnd - 1]) || IsComment(m_text[nameEnd - 1])))
        --nameEnd;
    m_position = equalsAt + 1;

    // A value on the next line is not this key's: the key is dropped.
    if (SkipBlanksAndComments())
        return kKeyDropped;

    // The cursor is on the value's first character or at the end of the text, where a final "a="
    // gives an empty value.
    size_t valueStart = m_position;
    size_t valueEnd = m_position;
    if (m_position < m_length && (m_text[m_position] == '"' || m_text[m_position] == '\''))
    {
        // A quoted value ends at the same quote character or at the line end, whichever comes
        // first. Comment characters and the other kind of quote are plain text inside it, so "a;b"
        // in quotes reads as a;b.
        const char quote = m_text[m_position];
        valueStart = valueEnd = m_position + 1;
        while (valueEnd < m_length && m_text[valueEnd] != quote && m_text[valueEnd] != '\r' &&
               m_text[valueEnd] != '\n')
            ++valueEnd;
        m_position = valueEnd;
        if (m_position < m_length && m_text[m_position] == quote)
            ++m_position;
        // Whatever follows the closing quote on this line is ignored, whether or not it is a
        // comment.
        while (m_position < m_length && m_text[m_position] != '\r' && m_text[m_position] != '\n')
            ++m_position;
    }
    else
    {
        // An unquoted value stops at a comment character and keeps its inner blanks but not the
        // trailing ones: "x = 1 2  # n" gives "1 2".
        while (valueEnd < m_length && !IsComment(m_text[valueEnd]) && m_text[valueEnd] != '\r' &&
               m_text[valueEnd] != '\n')
            ++valueEnd;
        m_position = valueEnd;
        while (valueEnd > valueStart && (m_text[valueEnd - 1] == ' ' || m_text[valueEnd - 1] == '\t'))
            --valueEnd;
    }

    // Sections were added at the front: the current section is the first.
    m_sections->keys = NewKey(m_sections->keys, CopyBytes(m_text + nameStart, nameEnd - nameStart),
                              CopyBytes(m_text + valueStart, valueEnd - valueStart));
    return kKeyRead;
}

// Does not look for an existing section of that name. A repeated header makes a second node, and
// FindKey searches only the first match, so keys that stand only under the earlier header are not
// found.
void IniFile::AddSection(const char* name, size_t length)
{
    IniSection* section = static_cast<IniSection*>(MemAlloc(sizeof(IniSection)));
    section->next = m_sections;
    section->keys = nullptr;
    section->name = CopyBytes(name, length);
    m_sections = section;
}

// ---- Lookups --------------------------------------------------------------

IniSection* IniFile::FindSection(const char* section) const
{
    if (section == nullptr)
        return nullptr;
    for (IniSection* s = m_sections; s != nullptr; s = s->next)
    {
        if (strcmp(s->name, section) == 0)
            return s;
    }
    return nullptr;
}

IniKey* IniFile::FindKey(const char* section, const char* key) const
{
    IniSection* s = FindSection(section);
    if (s == nullptr || key == nullptr)
        return nullptr;
    for (IniKey* k = s->keys; k != nullptr; k = k->next)
    {
        if (strcmp(k->name, key) == 0)
            return k;
    }
    return nullptr;
}

// The result points into the key's own value and is valid until that key is rewritten or deleted,
// its section is deleted or the IniFile is destroyed.
const char* IniFile::ReadString(const char* section, const char* key, const char* defaultValue) const
{
    const IniKey* k = FindKey(section, key);
    return k ? k->value : defaultValue;
}

int IniFile::ReadInt(const char* section, const char* key, int defaultValue) const
{
    const IniKey* k = FindKey(section, key);
    return k ? Text_Base10(k->value) : defaultValue;
}

// ---- Changes --------------------------------------------------------------

bool IniFile::WriteString(const char* section, const char* key, const char* value)
{
    // Set before the command is looked at, because ToText writes only a changed ini: a flush thus
    // writes a named ini even when nothing was edited since the last write.
    m_changed = true;
    if (section != nullptr && strcmp(section, "SYSTEM_COMMAND") == 0)
    {
        // ToText is called for the write it does on the way; its returned text is not needed here
        // but still has to be freed.
        if (key != nullptr && value != nullptr && strcmp(key, "INI_FILE_FLUSH") == 0 &&
            strcmp(value, "NOW") == 0)
            MemFree(ToText());
        return true;
    }
    if (section == nullptr || key == nullptr)
        return false;
    // Tested before anything is added, so a refused value leaves no empty section behind.
    if (value != nullptr && ValueQuote(value) == 0)
    {
        g_pMainLog->Output(
            "IniFile: the value of %s in [%s] holds a line break (or both quote characters and a "
            "comment or edge blank) and would not read back; it is not stored\n",
            key, section);
        return false;
    }

    IniSection* s = FindSection(section);
    if (s == nullptr)
    {
        AddSection(section, strlen(section));
        // AddSection puts the new section at the head of the list.
        s = m_sections;
    }
    // Copied before the old value is freed, so a pointer that ReadString returned for this same
    // key may be passed as the new value.
    char* copy = CopyText(value ? value : "");
    for (IniKey* k = s->keys; k != nullptr; k = k->next)
    {
        if (strcmp(k->name, key) == 0)
        {
            MemFree(k->value);
            k->value = copy;
            return true;
        }
    }
    s->keys = NewKey(s->keys, CopyText(key), copy);
    return true;
}

// Removes the first match only; with a duplicate name in the section, the next one in the list
// becomes the one lookups find.
bool IniFile::DeleteKey(const char* section, const char* key)
{
    IniSection* s = FindSection(section);
    if (s == nullptr || key == nullptr)
        return false;
    // link is the address of the pointer that leads to the key, so removing the first key needs no
    // case of its own.
    for (IniKey** link = &s->keys; *link != nullptr; link = &(*link)->next)
    {
        IniKey* k = *link;
        if (strcmp(k->name, key) == 0)
        {
            *link = k->next;
            // FreeKeys would otherwise free all keys behind this one too, and they are still in
            // the list.
            k->next = nullptr;
            FreeKeys(k);
            m_changed = true;
            return true;
        }
    }
    return false;
}

// Removes the first section of that name with all its keys; a further section of the same name
// stays and is found from then on.
bool IniFile::DeleteSection(const char* section)
{
    if (section == nullptr)
        return false;
    for (IniSection** link = &m_sections; *link != nullptr; link = &(*link)->next)
    {
        IniSection* s = *link;
        if (strcmp(s->name, section) == 0)
        {
            *link = s->next;
            FreeKeys(s->keys);
            MemFree(s->name);
            MemFree(s);
            m_changed = true;
            return true;
        }
    }
    return false;
}

char* IniFile::ToText()
{
    std::string text;
    for (const IniSection* s = m_sections; s != nullptr; s = s->next)
    {
        text += '[';
        text += s->name;
        text += "]\r\n";
        for (const IniKey* k = s->keys; k != nullptr; k = k->next)
        {
            // Double quotes unless the value holds one (see ValueQuote).
            const char quote = ValueQuote(k->value) != 0 ? ValueQuote(k->value) : '"';
            text += k->name;
            text += '=';
            if (quote != ' ')
                text += quote;
            text += k->value;
            if (quote != ' ')
                text += quote;
            text += "\r\n";
        }
    }
    if (m_changed && m_fileName != nullptr && LoadSave_WriteFile(m_fileName, text.data(), text.size()))
        m_changed = false;
    // The caller gets the text whether or not the write worked, in a block of its own because the
    // string's buffer goes away here.
    return CopyBytes(text.data(), text.size());
}
