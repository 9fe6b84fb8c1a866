// A parsed ini text: named sections of key = value entries, read from the
// save area or the bundle and written back into the save area.
#pragma once

#include <cstddef>

struct IniKey
{
    IniKey* next;
    char* name;
    char* value;
};

struct IniSection
{
    IniSection* next;
    IniKey* keys;
    char* name;
};

// Marks the constructor that parses a text instead of a file.
struct IniText
{
    const char* text; // null counts as empty
};

// Sections and keys are kept at the front of their lists, so lists run in
// the reverse order of the text and a lookup finds the last duplicate of the
// text. Names compare exactly (case-sensitive).
class IniFile
{
public:
    // Keeps a copy of the name; with loadNow parses the file (from the save
    // area when it is there, else from the bundle). A missing file leaves the
    // ini empty.
    IniFile(const char* fileName, bool loadNow);
    // Parses a copy of the text; the ini has no file name and is never written.
    explicit IniFile(IniText text);
    ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    IniSection* FindSection(const char* section) const;
    // The key of the first section of that name, or null.
    IniKey* FindKey(const char* section, const char* key) const;

    const char* ReadString(const char* section, const char* key, const char* defaultValue) const;
    // The value read with strtol base 10, or the default when the key is missing.
    int ReadInt(const char* section, const char* key, int defaultValue) const;

    // Section "SYSTEM_COMMAND" stores nothing: key "INI_FILE_FLUSH" with value
    // "NOW" writes the file at once. Otherwise the value replaces the key's
    // (a null value is stored as empty), adding the key and section at the
    // front when missing. False when section or key is null.
    bool WriteString(const char* section, const char* key, const char* value);
    bool DeleteKey(const char* section, const char* key);
    bool DeleteSection(const char* section);

    // The file text: "[name]" CR LF per section, then name="value" CR LF per
    // key, in list order. When the ini changed and has a file name the text
    // is also written to that name in the save area; a failed write keeps
    // the ini marked changed. The caller frees the result with MemFree.
    char* ToText();

    const char* FileName() const { return m_fileName; }
    IniSection* Sections() const { return m_sections; }
    bool Changed() const { return m_changed; }

private:
    void Parse(const char* text, size_t length);
    bool ParseSectionHeader();
    int ParseKeyLine();
    bool SkipBlanksAndComments();
    void AddSection(const char* name, size_t length);

    char* m_fileName = nullptr;
    size_t m_length = 0;
    IniSection* m_sections = nullptr;
    size_t m_position = 0;
    const char* m_text = nullptr; // only while parsing
    int m_line = 0;
    bool m_changed = false;
};
