/*
 * Keeps two fixed tables of open streams, one for binary and one for text files, and the name list
 * of a single search. Opening picks the lowest free slot, maps the name to a save-area or bundle
 * path and stores the stream in the slot. Later calls check the slot number and its state before
 * they touch the stream. Closing hands the stream back to the file layer and resets the entry,
 * which frees the number for reuse.
 */
#include "Files/Support/Support_FileSlots.h"

#include "Files/Code/Code_RuntimeError.h"
#include "Platform/FileSystem/LoadSave.h"
#include "Platform/FileSystem/Support_File.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace
{

// A text slot is open in one direction at a time, so reading from a slot opened for writing raises
// an error, and the reverse does too.
enum TextState : int32_t
{
    kTextClosed = 0,
    kTextReading = 1,
    kTextWriting = 2,
};

// The default values describe a free slot, so assigning a fresh BinarySlot is how an entry is
// released.
struct BinarySlot
{
    bool inUse = false;
    std::string path;
    int32_t mode = 0;
    LoadSaveFile* stream = nullptr;
};

struct TextSlot
{
    int32_t state = kTextClosed;
    std::string path;
    LoadSaveFile* stream = nullptr;
};

// Slot numbers index these arrays directly. Entry 0 exists only to make that work; FreeSlot and
// InRange both skip it.
BinarySlot g_Binary[kFileSlotCount];
TextSlot g_Text[kFileSlotCount];

// The whole list is gathered when a search starts; next is the index of the name to hand out, so
// it equals the count already returned.
struct FindState
{
    std::vector<std::string> names;
    size_t next = 0;
    bool active = false;
};
FindState g_Find;

bool InRange(int32_t slot)
{
    return slot >= 1 && slot < kFileSlotCount;
}

// The lowest free slot; raises when all 31 are taken.
template <typename Slot, typename Free> int32_t FreeSlot(Slot (&slots)[kFileSlotCount], Free isFree)
{
    for (int32_t i = 1; i < kFileSlotCount; ++i)
    {
        if (isFree(slots[i]))
            return i;
    }
    // The -1 covers the case where RuntimeError returns; every opener tests for a negative slot
    // before it goes on.
    RuntimeError("Cannot open another file (maximum exceeded).");
    return -1;
}

std::string SavePath(const char* name)
{
    char path[kLoadSavePathMax];
    LoadSave_MapSavePath(path, sizeof path, 0, name);
    return path;
}

std::string BundlePath(const char* name)
{
    char path[kLoadSavePathMax];
    LoadSave_MapBundlePath(path, sizeof path, 0, name);
    return path;
}

// Save area when the name is there, else the bundle when it is there; the
// save-area path when neither holds it and orSave is set, else "".
std::string ExistingPath(const char* name, bool orSave)
{
    // The save area is asked first, so a file written by the game hides a bundled one of the same
    // name.
    if (LoadSave_SaveFileExists(name))
        return SavePath(name);
    if (LoadSave_BundleFileExists(name))
        return BundlePath(name);
    return orSave ? SavePath(name) : std::string();
}

BinarySlot* OpenBinary(int32_t slot)
{
    // The range test has to come first: it keeps a bad number from indexing outside the table.
    if (!InRange(slot) || !g_Binary[slot].inUse)
    {
        RuntimeError("File is not opened.");
        return nullptr;
    }
    return &g_Binary[slot];
}

TextSlot* TextIn(int32_t slot, int32_t state, const char* error)
{
    if (!InRange(slot) || g_Text[slot].state != state)
    {
        // The message goes through "%s", so a percent sign in it would not be taken as a format.
        RuntimeError("%s", error);
        return nullptr;
    }
    return &g_Text[slot];
}

TextSlot* Reading(int32_t slot)
{
    return TextIn(slot, kTextReading, "File is not opened for reading.");
}

TextSlot* Writing(int32_t slot)
{
    return TextIn(slot, kTextWriting, "File not opened for writing.");
}

void CloseBinary(BinarySlot& s)
{
    LoadSave_fclose(s.stream);
    s = BinarySlot{};
}

void CloseText(TextSlot& s)
{
    LoadSave_fclose(s.stream);
    s = TextSlot{};
}

// Last step of each text opener. The file openers reach it only once their stream is known to be
// non-null, so a failed open leaves the slot free.
int32_t PutText(int32_t slot, std::string path, LoadSaveFile* stream, int32_t state)
{
    g_Text[slot].path = std::move(path);
    g_Text[slot].stream = stream;
    g_Text[slot].state = state;
    return slot;
}

int32_t FreeTextSlot()
{
    return FreeSlot(g_Text, [](const TextSlot& s) { return s.state == kTextClosed; });
}

} // namespace

// Streams still held are forgotten, not closed, so call this only while nothing is open;
// FileSlots_CloseAll is the one that closes them.
void FileSlots_Clear()
{
    for (BinarySlot& s : g_Binary)
        s = BinarySlot{};
    for (TextSlot& s : g_Text)
        s = TextSlot{};
    g_Find = FindState{};
}

void FileSlots_CloseAll()
{
    // Text files too: a game that never closes its log file still finds
    // what it wrote in the save area next time.
    for (BinarySlot& s : g_Binary)
    {
        if (s.inUse)
            CloseBinary(s);
    }
    for (TextSlot& s : g_Text)
    {
        if (s.state != kTextClosed)
            CloseText(s);
    }
    FileFind_Close();
}

int32_t FileSlots_OpenBinaryCount()
{
    int32_t n = 0;
    for (const BinarySlot& s : g_Binary)
        n += s.inUse ? 1 : 0;
    return n;
}

int32_t FileSlots_OpenTextCount()
{
    int32_t n = 0;
    for (const TextSlot& s : g_Text)
        n += s.state != kTextClosed ? 1 : 0;
    return n;
}

// ---- Binary files ----------------------------------------------------------

int32_t FileBin_Open(const char* name, int32_t mode)
{
    // The slot is not reserved until it is filled in below, so the early return on failure needs
    // no clean-up.
    const int32_t slot = FreeSlot(g_Binary, [](const BinarySlot& s) { return !s.inUse; });
    if (slot < 0)
        return -1;
    std::string path = ExistingPath(name, true);
    if (mode != 0)
        File_CreateDirectoryFor(path.c_str());
    // Any mode besides 0 and 1 opens as "rw", but the byte calls accept only 2 of those. A slot
    // opened with mode 5 can seek, yet reading a byte raises an error and writing one does
    // nothing.
    LoadSaveFile* stream = path.empty() ? nullptr
                                        : LoadSave_fopen(path.c_str(), mode == 0   ? "rb"
                                                                       : mode == 1 ? "wb"
                                                                                   : "rw");
    if (stream == nullptr)
    {
        g_pMainLog->Output("Error opening binary file %s\n", name);
        return -1;
    }
    BinarySlot& s = g_Binary[slot];
    s.inUse = true;
    s.path = std::move(path);
    s.mode = mode;
    s.stream = stream;
    return slot;
}

void FileBin_Rewrite(int32_t slot)
{
    if (!InRange(slot) || !g_Binary[slot].inUse)
    {
        RuntimeError("Trying to rewrite unopened file.");
        return;
    }
    BinarySlot& s = g_Binary[slot];
    LoadSave_fclose(s.stream);
    s.stream = LoadSave_fopen(s.path.c_str(), "wb+");
    // From here on the slot counts as write-only: FileBin_ReadByte refuses it even if it was
    // opened with mode 2.
    s.mode = 1;
}

void FileBin_Close(int32_t slot)
{
    if (!InRange(slot) || !g_Binary[slot].inUse)
    {
        RuntimeError("Trying to close unopened file.");
        return;
    }
    CloseBinary(g_Binary[slot]);
}

void FileBin_Seek(int32_t slot, int64_t position)
{
    // A negative position goes to the start, so -5 seeks to 0. No upper limit is applied here.
    if (BinarySlot* s = OpenBinary(slot))
        LoadSave_fseek(s->stream, position < 0 ? 0 : position, 0);
}

int64_t FileBin_Size(int32_t slot)
{
    BinarySlot* s = OpenBinary(slot);
    return s != nullptr ? int64_t(LoadSave_fsize(s->stream)) : 0;
}

int64_t FileBin_Position(int32_t slot)
{
    BinarySlot* s = OpenBinary(slot);
    return s != nullptr ? LoadSave_ftell(s->stream) : 0;
}

int32_t FileBin_ReadByte(int32_t slot)
{
    BinarySlot* s = OpenBinary(slot);
    if (s == nullptr)
        return 0;
    uint8_t byte = 0;
    // The mode is tested before the read, so a write-only slot never touches its stream. The 0
    // returned after the error looks the same as a stored zero byte.
    if ((s->mode != 0 && s->mode != 2) || LoadSave_fread(s->stream, &byte, 1) != 1)
    {
        RuntimeError("Error reading byte.");
        return 0;
    }
    return byte;
}

void FileBin_WriteByte(int32_t slot, int32_t value)
{
    BinarySlot* s = OpenBinary(slot);
    if (s == nullptr || (s->mode != 1 && s->mode != 2))
        return;
    // Only the low eight bits are kept: 300 writes 44 and -1 writes 255.
    const uint8_t byte = uint8_t(value & 0xFF);
    LoadSave_fwrite(s->stream, &byte, 1);
}

// ---- Text files -------------------------------------------------------------

int32_t FileText_OpenFromString(const char* text)
{
    const int32_t slot = FreeTextSlot();
    if (slot < 0)
        return -1;
    const size_t length = text != nullptr ? strlen(text) : 0;
    return PutText(slot, "FileFromString", LoadSave_fopenMemory(text, length, true), kTextReading);
}

int32_t FileText_OpenRead(const char* name)
{
    const int32_t slot = FreeTextSlot();
    if (slot < 0)
        return -1;
    // Unlike FileBin_Open, no save path is made up for a missing file, so an empty path here means
    // that neither area has it.
    std::string path = ExistingPath(name, false);
    if (path.empty())
    {
        g_pMainLog->Output("ERROR!!! :: Failed to open file: %s\n", name);
        return -1;
    }
    LoadSaveFile* stream = LoadSave_fopen(path.c_str(), "rt");
    if (stream == nullptr)
    {
        g_pMainLog->Output("ERROR!!! :: Failed to open file: %s\n", path.c_str());
        return -1;
    }
    return PutText(slot, std::move(path), stream, kTextReading);
}

int32_t FileText_OpenWrite(const char* name)
{
    const int32_t slot = FreeTextSlot();
    if (slot < 0)
        return -1;
    // Writing goes to the save area even when the bundle has the name; ExistingPath then finds the
    // new copy first on later reads.
    std::string path = SavePath(name);
    File_CreateDirectoryFor(path.c_str());
    LoadSaveFile* stream = path.empty() ? nullptr : LoadSave_fopen(path.c_str(), "w");
    if (stream == nullptr)
    {
        g_pMainLog->Output("ERROR!!! :: Failed to open file: %s\n", name);
        return -1;
    }
    return PutText(slot, std::move(path), stream, kTextWriting);
}

int32_t FileText_OpenAppend(const char* name)
{
    const int32_t slot = FreeTextSlot();
    if (slot < 0)
        return -1;
    std::string path = SavePath(name);
    if (path.empty())
    {
        g_pMainLog->Output("ERROR!!! :: Failed to open file: %s\n", name);
        return -1;
    }
    // A file only the bundle holds is continued in the save area.
    if (!LoadSave_SaveFileExists(name) && LoadSave_BundleFileExists(name))
    {
        int64_t size = 0;
        // The copy must be made before the append open below, or the new text would start an empty
        // file. With a bundled file of 10 bytes, appended text begins at offset 10. The buffer
        // belongs to this function and is released with MemFree.
        if (uint8_t* bytes = LoadSave_ReadBundleFile(name, &size))
        {
            LoadSave_WriteFile(path.c_str(), bytes, size_t(size));
            MemFree(bytes);
        }
    }
    File_CreateDirectoryFor(path.c_str());
    LoadSaveFile* stream = LoadSave_fopen(path.c_str(), "a+");
    if (stream == nullptr)
    {
        g_pMainLog->Output("ERROR!!! :: Failed to open file: %s\n", name);
        return -1;
    }
    return PutText(slot, std::move(path), stream, kTextWriting);
}

void FileText_Close(int32_t slot)
{
    if (!InRange(slot))
    {
        RuntimeError("Trying to close text file that has not been opened.");
        return;
    }
    // Closing a valid slot that is already closed does nothing, whereas FileBin_Close raises an
    // error for it.
    if (g_Text[slot].state != kTextClosed)
        CloseText(g_Text[slot]);
}

std::string FileText_ReadString(int32_t slot)
{
    TextSlot* s = Reading(slot);
    if (s == nullptr)
        return {};
    const uint8_t* data = LoadSave_fdata(s->stream);
    const int64_t size = int64_t(LoadSave_fsize(s->stream));
    int64_t at = LoadSave_ftell(s->stream);
    std::string text;
    for (; at < size; ++at)
    {
        const uint8_t c = data[at];
        if (c == '\r' || c == '\n')
            break;
        if (c != 0xFF)
            text += char(c);
    }
    // The position stops on the line end. With "ab\r\ncd" the first call gives "ab" and further
    // calls give "" until FileText_ReadLn takes the "\r\n".
    LoadSave_fseek(s->stream, at, 0);
    return text;
}

double FileText_ReadReal(int32_t slot)
{
    TextSlot* s = Reading(slot);
    // Preset so that a slot not open for reading gives 0.
    double value = 0.0;
    if (s != nullptr)
        LoadSave_freadreal(s->stream, &value);
    return value;
}

std::string FileText_ReadLn(int32_t slot)
{
    TextSlot* s = Reading(slot);
    if (s == nullptr)
        return {};
    const uint8_t* data = LoadSave_fdata(s->stream);
    const int64_t size = int64_t(LoadSave_fsize(s->stream));
    const int64_t start = LoadSave_ftell(s->stream);
    int64_t at = start;
    while (at < size && data[at] != '\n')
        ++at;
    if (at < size)
        ++at; // the LF belongs to the line
    LoadSave_fseek(s->stream, at, 0);
    // The line keeps its ending: "ab\r\ncd" gives "ab\r\n", then "cd", then the empty text.
    return start < at ? std::string(reinterpret_cast<const char*>(data + start), size_t(at - start))
                      : std::string();
}

bool FileText_Eof(int32_t slot)
{
    TextSlot* s = Reading(slot);
    // A slot not open for reading counts as being at the end, so a loop that reads until the end
    // still stops.
    return s == nullptr || LoadSave_feof(s->stream);
}

bool FileText_Eoln(int32_t slot)
{
    TextSlot* s = Reading(slot);
    return s == nullptr || LoadSave_feoln(s->stream);
}

void FileText_WriteString(int32_t slot, const char* text)
{
    if (TextSlot* s = Writing(slot))
        LoadSave_fputs(s->stream, text);
}

void FileText_WriteReal(int32_t slot, double value)
{
    TextSlot* s = Writing(slot);
    if (s == nullptr)
        return;
    char text[400];
    // %g keeps six significant digits, so 1234567 is written as "1.23457e+06 ". The blank keeps
    // consecutive numbers apart.
    snprintf(text, sizeof text, "%g ", value);
    LoadSave_fputs(s->stream, text);
}

void FileText_WriteLn(int32_t slot)
{
    if (TextSlot* s = Writing(slot))
        LoadSave_fputs(s->stream, "\n");
}

// ---- file_find --------------------------------------------------------------

std::string FileFind_First(const char* mask)
{
    // Resetting first drops the old names and sets next back to 0; otherwise the new search would
    // start partway through its list.
    FileFind_Close();
    g_Find.active = true;
    const std::string save = SavePath(mask);
    const std::string bundle = BundlePath(mask);
    File_FindFirst(g_Find.names, save.c_str(), bundle.c_str());
    return FileFind_Next();
}

std::string FileFind_Next()
{
    // After the last name this keeps returning the empty text until a new search starts.
    if (!g_Find.active || g_Find.next >= g_Find.names.size())
        return {};
    return g_Find.names[g_Find.next++];
}

void FileFind_Close()
{
    g_Find = FindState{};
}
