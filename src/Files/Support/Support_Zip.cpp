#include "Files/Support/Support_Zip.h"

#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_Settings.h"
#include "Platform/FileSystem/FileSystem.h"
#include "Platform/FileSystem/LoadSave.h"
#include "Platform/FileSystem/Support_File.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace
{

// Room for destination + "/" + entry name.
constexpr size_t kEntryPathMax = 1023;
// Entries are copied through in pieces of this size.
constexpr zip_uint64_t kPieceBytes = 65536;
// Entries this small may inflate by any factor.
constexpr zip_uint64_t kAlwaysAllowedBytes = zip_uint64_t(1) << 20;
// The save-area folder where entries wait until they are whole; what a run
// killed meanwhile left there is removed when the next extraction starts.
constexpr char kPartsFolder[] = "__unzip_parts";

bool ProcessIsGone(long pid)
{
    return pid <= 0 || (kill(pid_t(pid), 0) != 0 && errno == ESRCH);
}

void RemoveStaleParts()
{
    char folder[kLoadSavePathMax];
    if (Platform_GetSavePrePend()[0] == '\0' || LoadSave_MapSavePath(folder, sizeof folder, 0, kPartsFolder) != 0)
        return;
    std::vector<std::string> parts;
    File_FindFirst(parts, (std::string(folder) + "/*.part").c_str(), nullptr);
    for (const std::string& path : parts)
    {
        // "<process id>.<n>.part"
        if (ProcessIsGone(strtol(File_GetName(path.c_str()).c_str(), nullptr, 10)))
            FileSystem().removeFile(path.c_str());
    }
}

// Copies the entry into the file in pieces: false when it cannot be opened
// or the file cannot be written. A short read keeps what arrived.
bool CopyEntry(zip_t* archive, zip_uint64_t index, zip_uint64_t size, const std::string& target,
               zip_uint64_t* got)
{
    *got = 0;
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (file == nullptr)
        return false;
    const int handle = LoadSave_BeginWrite(target.c_str(), kPartsFolder);
    bool ok = handle >= 0;
    std::vector<uint8_t> piece(size_t(std::min(size, kPieceBytes)));
    while (ok && *got < size)
    {
        const zip_int64_t n = zip_fread(file, piece.data(), std::min(size - *got, kPieceBytes));
        if (n <= 0)
        {
            printf("read underflow detected\n");
            break;
        }
        ok = LoadSave_WritePiece(handle, piece.data(), size_t(n));
        *got += zip_uint64_t(n);
    }
    zip_fclose(file);
    if (handle >= 0)
        ok = LoadSave_EndWrite(handle, ok) && ok;
    return ok;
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
    RemoveStaleParts();
    char archivePath[kLoadSavePathMax];
    if (LoadSave_SaveFileExists(archive) || !LoadSave_BundleFileExists(archive))
        LoadSave_MapSavePath(archivePath, sizeof archivePath, 0, archive);
    else
        LoadSave_MapBundlePath(archivePath, sizeof archivePath, 0, archive);
    char destinationPath[kLoadSavePathMax];
    LoadSave_MapSavePath(destinationPath, sizeof destinationPath, 0, destination);

    // The archive is opened where the file layer finds it, and libzip reads
    // that file (never one a link put in its place).
    int error = 0;
    const int fd = archivePath[0] != '\0' ? FileSystem().openForReading(archivePath) : -1;
    zip_t* zip = fd >= 0 ? zip_fdopen(fd, 0, &error) : nullptr;
    if (zip == nullptr)
    {
        if (fd >= 0)
            close(fd);
        g_pMainLog->Output("Unable to open %s for decompression\n", archivePath);
        return 0;
    }
    const int64_t maxTotal = g_Settings.optionsIni.unzipMaxTotalBytes;
    const int64_t maxRatio = g_Settings.optionsIni.unzipMaxRatio;
    int64_t written = 0;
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
        if (target.size() > kEntryPathMax)
        {
            g_pMainLog->Output("UNZIP: entry %s is too long to extract, skipped\n", name);
            continue;
        }
        // The sizes the archive states bound what is read: libzip gives no
        // more than the stated size of an entry.
        const zip_uint64_t stored =
            (st.valid & ZIP_STAT_COMP_SIZE) != 0 && st.comp_size > 0 ? st.comp_size : 1;
        if (st.size > kAlwaysAllowedBytes && st.size / stored >= zip_uint64_t(maxRatio))
        {
            g_pMainLog->Output("UNZIP: entry %s would inflate %llu stored bytes to %llu, skipped\n", name,
                               static_cast<unsigned long long>(stored), static_cast<unsigned long long>(st.size));
            continue;
        }
        if (st.size > zip_uint64_t(maxTotal - written))
        {
            g_pMainLog->Output("UNZIP: entry %s would pass the %lld bytes one archive may write, skipped\n", name,
                               static_cast<long long>(maxTotal));
            continue;
        }
        zip_uint64_t got = 0;
        if (!CopyEntry(zip, zip_uint64_t(i), st.size, target, &got))
            g_pMainLog->Output("UNZIP: Failed to write compressed file entry :o\n");
        written += int64_t(got);
    }
    zip_close(zip);
    return int32_t(count);
}
