/*
 * Turns mapping lines into heap records and keeps them in one singly linked list, newest at the
 * front. Built-in text and mapping files are cut into lines by Gamepad_AddMappingText, and each
 * line goes through Gamepad_AddMappingString, Gamepad_ParseMapping and ParseFields. Lookup walks
 * the list from the front, so the order of loading decides which of two records for one GUID wins.
 * The writers turn records back into text from the same name table the parser reads. A record
 * comes from new and its two strings from MemAlloc, so only Gamepad_FreeMapping releases one
 * correctly.
 */
#include "Files/IO/IO_GamepadMapping.h"

#include "Files/Support/Linux/Support_Platform.h"
#include "Files/Support/Support_Console.h"
#include "Platform/FileSystem/LoadSave.h"
#include "Platform/MemoryManager.h"

#include <cctype>
#include <cstring>
#include <strings.h>

namespace
{

// Indexed by GamepadTarget, for reading and for writing, so the order must match the enum exactly;
// "back" stands last because GP_BACK does.
constexpr const char* kTargetNames[GP_TARGET_COUNT] = {
    "a",     "b",         "x",          "y",    "leftshoulder", "rightshoulder", "lefttrigger",
    "righttrigger", "guide", "start", "leftstick", "rightstick", "dpup", "dpdown",
    "dpleft", "dpright", "leftx", "lefty", "rightx", "righty", "back"};

GamepadMapping* s_List = nullptr;

// The copy belongs to the caller and goes back through MemFree. Equal pointers give an empty
// string, not null, so a record's guid and name can be compared and printed without a check.
char* CopyRange(const char* begin, const char* end)
{
    const size_t length = size_t(end - begin);
    char* text = static_cast<char*>(MemAlloc(length + 1));
    memcpy(text, begin, length);
    text[length] = 0;
    return text;
}

bool KeyIs(const std::string& key, const char* name)
{
    return strcasecmp(key.c_str(), name) == 0;
}

// A run of decimal digits at text, as a number no larger than limit;
// advances text past it. False for no digit or a larger number.
bool ReadIndex(const char*& text, int32_t limit, int32_t* out)
{
    if (!isdigit(uint8_t(*text)))
        return false;
    int64_t value = 0;
    while (isdigit(uint8_t(*text)))
    {
        // The limit is tested after every digit, so a long run of digits stops before value can
        // overflow. With limit 254, "2545" passes through 2, 25 and 254 and fails at 2545.
        value = value * 10 + (*text++ - '0');
        if (value > limit)
            return false;
    }
    *out = int32_t(value);
    return true;
}

// One binding value ("b3", "a2", "-a1", "+a5", "a3~", "h0.4"). False when
// it is none of these or names an index outside what a device can have.
bool ParseBinding(const std::string& value, GamepadBinding* out)
{
    // Built in a local and copied out only at the end, so a value that fails halfway leaves the
    // caller's binding untouched.
    GamepadBinding b;
    const char* p = value.c_str();
    if (*p == '+' || *p == '-')
        b.modifiers |= *p++ == '+' ? GP_MOD_POSITIVE : GP_MOD_NEGATIVE;
    // For a lone sign this reads the terminator and steps past it; the default case then returns
    // before p is read again.
    const char kind = *p++;
    switch (kind)
    {
    case 'h':
        b.kind = GP_BIND_HAT;
        // "h0.4" gives index 0 and mask 4. The tests run left to right and stop at the first
        // failure, so p does not run beyond the text. A mask of 0 would name no direction and is
        // refused.
        if (!ReadIndex(p, GP_MAX_HAT_INDEX, &b.index) || *p++ != '.' || !ReadIndex(p, 15, &b.hatMask) ||
            b.hatMask == 0)
            return false;
        break;
    case 'b':
        b.kind = GP_BIND_BUTTON;
        if (!ReadIndex(p, GP_MAX_BUTTON_INDEX, &b.index))
            return false;
        break;
    case 'a':
        b.kind = GP_BIND_AXIS;
        if (!ReadIndex(p, GP_MAX_AXIS_INDEX, &b.index))
            return false;
        if (*p == '~')
        {
            b.modifiers |= GP_MOD_INVERTED;
            ++p;
        }
        break;
    default:
        return false;
    }
    // Anything left over spoils the whole binding: "b3x" fails here, and so does "b3~", as the
    // tilde is read for axes only.
    if (*p != 0)
        return false;
    *out = b;
    return true;
}

int32_t PlatformOf(const std::string& value)
{
    if (KeyIs(value, "mac os x"))
        return GAMEPAD_PLATFORM_MACOS;
    if (KeyIs(value, "linux"))
        return GAMEPAD_PLATFORM_LINUX;
    if (KeyIs(value, "android"))
        return GAMEPAD_PLATFORM_ANDROID;
    return GAMEPAD_PLATFORM_WINDOWS; // "windows" and anything else
}

int32_t TargetOf(const std::string& key)
{
    for (int32_t t = 0; t < GP_TARGET_COUNT; ++t)
    {
        if (KeyIs(key, kTargetNames[t]))
            return t;
    }
    return -1;
}

// The fields after the name, into the record. A field without a colon
// ends the line (what came before it is kept); a key that names no target
// is passed over (newer mapping files carry keys for inputs, checksums and
// hints that the standard layout has no place for), and so is a binding
// that does not parse, which is logged and leaves the target as it was.
void ParseFields(const char* fields, GamepadMapping* m)
{
    const char* p = fields;
    while (*p != 0)
    {
        const char* end = strchr(p, ',');
        if (end == nullptr)
            end = p + strlen(p);
        const std::string field(p, end);
        // Steps over the comma, so the usual comma at the end of a line leaves p on the terminator
        // and the loop ends. An empty field between two commas has no colon and stops the parse.
        p = *end == ',' ? end + 1 : end;
        const size_t colon = field.find(':');
        if (colon == std::string::npos)
            return;
        const std::string key = field.substr(0, colon);
        const std::string value = field.substr(colon + 1);
        if (KeyIs(key, "platform"))
        {
            // May stand anywhere among the fields, and the last one counts. A line without it
            // keeps the record's default, Linux, and so can be found by Gamepad_FindMapping.
            m->platform = PlatformOf(value);
            continue;
        }
        if (value.empty())
            continue;
        const int32_t target = TargetOf(key);
        if (target < 0)
            continue;
        GamepadBinding binding;
        if (!ParseBinding(value, &binding))
        {
            g_pMainLog->Output("Unable to parse gamepad mapping value - %s", value.c_str());
            continue;
        }
        // A target named twice keeps its last binding that parsed.
        m->bindings[target] = binding;
    }
}

} // namespace

const char* Gamepad_TargetName(int32_t target)
{
    return target >= 0 && target < GP_TARGET_COUNT ? kTargetNames[target] : "";
}

GamepadMapping* Gamepad_ParseMapping(const char* text)
{
    if (text == nullptr)
        return nullptr;
    const char* first = strchr(text, ',');
    const char* second = first != nullptr ? strchr(first + 1, ',') : nullptr;
    if (second == nullptr)
        return nullptr;
    GamepadMapping* m = new GamepadMapping;
    m->guid = CopyRange(text, first);
    m->name = CopyRange(first + 1, second);
    ParseFields(second + 1, m);
    return m;
}

// Does not unlink the record: one that is in the list has to be taken out first, as
// Gamepad_FreeMappings does by moving the head on.
void Gamepad_FreeMapping(GamepadMapping* mapping)
{
    if (mapping == nullptr)
        return;
    MemFree(mapping->guid);
    MemFree(mapping->name);
    delete mapping;
}

bool Gamepad_AddMappingString(const char* text)
{
    GamepadMapping* m = Gamepad_ParseMapping(text);
    if (m == nullptr)
    {
        g_pMainLog->Output("Unable to parse mapping string - %s\n", text != nullptr ? text : "");
        return false;
    }
    // From here the list owns the record, and Gamepad_FreeMappings releases it.
    m->inList = true;
    m->next = s_List;
    s_List = m;
    return true;
}

int32_t Gamepad_AddMappingText(const char* text, size_t length)
{
    int32_t added = 0;
    size_t i = 0;
    while (i < length)
    {
        // Skipping whole runs of line ends makes "\r\n" one break and drops blank lines.
        while (i < length && (text[i] == '\n' || text[i] == '\r'))
            ++i;
        size_t end = i;
        while (end < length && text[end] != '\n' && text[end] != '\r')
            ++end;
        if (end > i && text[i] != '#')
        {
            // The copy supplies the terminator the parser needs; the text itself is bounded by
            // length alone.
            const std::string line(text + i, end - i);
            if (Gamepad_AddMappingString(line.c_str()))
                ++added;
        }
        i = end;
    }
    return added;
}

int32_t Gamepad_AddBuiltinMappings()
{
    const char* text = Gamepad_BuiltinMappingText();
    return Gamepad_AddMappingText(text, strlen(text));
}

int32_t Gamepad_AddMappingFile(const char* name)
{
    if (name == nullptr)
        return 0;
    int64_t size = 0;
    uint8_t* text = LoadSave_SaveFileExists(name) ? LoadSave_ReadSaveFile(name, &size) : nullptr;
    // Also reached when the save file exists but reading it gave null.
    if (text == nullptr && LoadSave_BundleFileExists(name))
        text = LoadSave_ReadBundleFile(name, &size);
    if (text == nullptr)
        return 0;
    const int32_t added = Gamepad_AddMappingText(reinterpret_cast<const char*>(text), size_t(size));
    MemFree(text);
    return added;
}

void Gamepad_LoadMappings()
{
    // Drops every record, including those added one by one since the last load, so a pointer from
    // Gamepad_FindMapping must not be kept across this call.
    Gamepad_FreeMappings();
    Gamepad_AddBuiltinMappings();
    Gamepad_AddMappingFile("gamecontrollerdb.txt");
    if (const std::optional<std::string> extra = Platform_GetEnv("SDL_GAMECONTROLLERCONFIG"))
        Gamepad_AddMappingString(extra->c_str());
}

GamepadMapping* Gamepad_FindMapping(const uint8_t guid[16])
{
    const std::string digits = Gamepad_GuidText(guid);
    for (GamepadMapping* m = s_List; m != nullptr; m = m->next)
    {
        if (m->platform == GAMEPAD_PLATFORM_LINUX && strcasecmp(m->guid, digits.c_str()) == 0)
            return m;
    }
    return nullptr;
}

std::string Gamepad_GuidText(const uint8_t guid[16])
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text(32, '0');
    for (int i = 0; i < 16; ++i)
    {
        // High half first: the byte 0x3f becomes '3' (0x3f >> 4 = 3) and then 'f' (0x3f & 15 =
        // 15).
        text[size_t(2 * i)] = kHex[guid[i] >> 4];
        text[size_t(2 * i + 1)] = kHex[guid[i] & 15];
    }
    return text;
}

std::string Gamepad_MappingText(const GamepadMapping& m)
{
    std::string text = std::string(m.guid) + "," + m.name + ",platform:";
    switch (m.platform)
    {
    case GAMEPAD_PLATFORM_LINUX:
        text += "linux";
        break;
    case GAMEPAD_PLATFORM_MACOS:
        text += "Mac OS X";
        break;
    case GAMEPAD_PLATFORM_ANDROID:
        text += "android";
        break;
    default:
        text += "Windows";
        break;
    }
    text += ",";
    for (int32_t t = 0; t < GP_TARGET_COUNT; ++t)
    {
        const GamepadBinding& b = m.bindings[t];
        // Unbound targets get no field, which also means that the last branch below can only be a
        // hat.
        if (b.kind == GP_BIND_NONE)
            continue;
        text += kTargetNames[t];
        text += ':';
        if (b.kind == GP_BIND_AXIS)
            text += "a" + std::to_string(b.index);
        else if (b.kind == GP_BIND_BUTTON)
            text += "b" + std::to_string(b.index);
        else
            text += "h" + std::to_string(b.index) + "." + std::to_string(b.hatMask);
        text += ',';
    }
    return text;
}

std::string Gamepad_ListText()
{
    std::string text;
    for (const GamepadMapping* m = s_List; m != nullptr; m = m->next)
        text += Gamepad_MappingText(*m) + "\n";
    return text;
}

int32_t Gamepad_MappingCount()
{
    int32_t count = 0;
    for (const GamepadMapping* m = s_List; m != nullptr; m = m->next)
        ++count;
    return count;
}

void Gamepad_FreeMappings()
{
    while (s_List != nullptr)
    {
        // Read before the record is freed, since the link lives inside it.
        GamepadMapping* next = s_List->next;
        Gamepad_FreeMapping(s_List);
        s_List = next;
    }
}
