#include "Files/Support/Support_Zip.h"

#include "Platform/FileSystem/LoadSave.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"

#include <zip.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace
{

// Entries are held whole in memory before they are written; a larger
// (claimed) size is not extracted.
constexpr zip_uint64_t kMaxEntrySize = 0x7FFFFFFFu;
// Room for destination + "/" + entry name.
constexpr size_t kEntryPathMax = 1023;

// The entry's bytes, or null (nothing allocated) when it cannot be read.
uint8_t* ReadEntry(zip_t* archive, zip_uint64_t index, zip_uint64_t size, zip_uint64_t* got)
{
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (file == nullptr)
        return nullptr;
    uint8_t* block = static_cast<uint8_t*>(MemAllocNoClear(size_t(size)));
    zip_uint64_t total = 0;
    while (block != nullptr && total < size)
    {
        const zip_int64_t n = zip_fread(file, block + total, size - total);
        if (n <= 0)
        {
            printf("read underflow detected\n");
            break;
        }
        total += zip_uint64_t(n);
    }
    zip_fclose(file);
    *got = total;
    return block;
}

} // namespace

bool Zip_EntryNameIsSafe(const char* name)
{
    if (name == nullptr || name[0] == '\0' || name[0] == '/' || name[0] == '\\')
        return false;
    if (name[1] == ':')
        return false;
    std::string_view rest = name;
    while (!rest.empty())
    {
        const size_t cut = rest.find_first_of("/\\");
        const std::string_view part = rest.substr(0, cut);
        if (part == "..")
            return false;
        if (cut == std::string_view::npos)
            break;
        rest.remove_prefix(cut + 1);
    }
    return true;
}

int32_t Zip_Unzip(const char* archive, const char* destination)
{
    char archivePath[kLoadSavePathMax];
    if (LoadSave_SaveFileExists(archive) || !LoadSave_BundleFileExists(archive))
        LoadSave_MapSavePath(archivePath, sizeof archivePath, 0, archive);
    else
        LoadSave_MapBundlePath(archivePath, sizeof archivePath, 0, archive);
    char destinationPath[kLoadSavePathMax];
    LoadSave_MapSavePath(destinationPath, sizeof destinationPath, 0, destination);

    int error = 0;
    zip_t* zip = archivePath[0] != '\0' ? zip_open(archivePath, 0, &error) : nullptr;
    if (zip == nullptr)
    {
        g_pMainLog->Output("Unable to open %s for decompression\n", archivePath);
        return 0;
    }
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < count; ++i)
    {
        const char* name = zip_get_name(zip, zip_uint64_t(i), ZIP_FL_UNCHANGED);
        zip_stat_t st;
        zip_stat_init(&st);
        if (name == nullptr || zip_stat_index(zip, zip_uint64_t(i), 0, &st) != 0 ||
            (st.valid & ZIP_STAT_SIZE) == 0 || st.size == 0)
            continue; // directories among them
        if (!Zip_EntryNameIsSafe(name))
        {
            g_pMainLog->Output("UNZIP: entry %s would be written outside %s, skipped\n", name,
                               destinationPath);
            continue;
        }
        const std::string target = std::string(destinationPath) + "/" + name;
        if (target.size() > kEntryPathMax || st.size > kMaxEntrySize)
        {
            g_pMainLog->Output("UNZIP: entry %s is too long to extract, skipped\n", name);
            continue;
        }
        zip_uint64_t got = 0;
        uint8_t* bytes = ReadEntry(zip, zip_uint64_t(i), st.size, &got);
        if (bytes == nullptr)
        {
            g_pMainLog->Output("UNZIP: entry %s cannot be read, skipped\n", name);
            continue;
        }
        if (!LoadSave_WriteFile(target.c_str(), bytes, size_t(got)))
            g_pMainLog->Output("UNZIP: Failed to write compressed file entry :o\n");
        MemFree(bytes);
    }
    zip_close(zip);
    return int32_t(count);
}
