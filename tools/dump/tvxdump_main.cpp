// tvxdump: lists the chunks of a game data file, the extension packages,
// disassembles every code entry with the runtime's own instruction printer
// and lists the paths as the runtime reads them.
#include "Files/Code/Code_DebugInfo.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_VMBuffer.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/Runner/Runner_CodeFixup.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{

struct StdoutConsole final : tagIConsole
{
    int Output(const char* format, ...) override __attribute__((format(printf, 2, 3)))
    {
        va_list args;
        va_start(args, format);
        const int n = std::vprintf(format, args);
        va_end(args);
        return n;
    }
};

int Usage(std::FILE* to)
{
    std::fprintf(to, "usage: tvxdump <game data file>\n");
    return to == stdout ? 0 : 2;
}

// Runs a loader step; a load error is printed and the dump goes on.
template <typename F> void Step(const char* what, F&& step)
{
    try
    {
        step();
    }
    catch (const ZrTXSException& e)
    {
        std::printf("%s: %s", what, e.Message());
        if (*e.Message() == '\0' || e.Message()[std::strlen(e.Message()) - 1] != '\n')
            std::printf("\n");
    }
}

void DumpCode(uint8_t* base, uint32_t size)
{
    GameFileChunk chunk;
    GameFileChunkWalker walker(base, size);
    while (walker.Next(&chunk))
    {
        if (chunk.tag == GameFile_Tag("CODE"))
            Step("CODE", [&] { Code_RemapOpcodes(chunk.payload, chunk.length, base, size); });
    }

    StdoutConsole console;
    const uint8_t* previous = nullptr;
    for (uint32_t i = 0; i < g_GameFile.codeCount; ++i)
    {
        GameFileCodeEntry entry;
        if (!GameFile_GetCodeEntry(i, &entry))
        {
            std::printf("\ncode %u: none\n", i);
            continue;
        }
        std::printf("\ncode %u %s: length %u, locals %u, arguments %u, flags %u, start %08x\n", i,
                    entry.name != nullptr ? entry.name : "<no name>", entry.length, entry.locals,
                    entry.argumentWord & 0x1FFFu, unsigned(entry.argumentWord >> 13), entry.startOffset);
        if (entry.bytecode == previous)
        {
            std::printf("    (runs the code above from %08x)\n", entry.startOffset);
            continue;
        }
        previous = entry.bytecode;
        VMBuffer buffer(int32_t(entry.length), entry.locals, entry.argumentWord, entry.bytecode, true);
        VM_DisassembleCode(entry.name, &buffer, &console);
    }
}

const char* Text(const char* s)
{
    return s != nullptr ? s : "<null>";
}

// The extension packages of the EXTN chunk, as the runner reads them.
void DumpExtensions(uint8_t* base, uint32_t size)
{
    GameFileChunk chunk;
    GameFileChunkWalker walker(base, size);
    while (walker.Next(&chunk))
    {
        if (chunk.tag != GameFile_Tag("EXTN"))
            continue;
        Step("EXTN", [&] { Extension_Load(chunk.payload, chunk.length); });
        std::printf("\nEXTN: %d packages\n", Extension_PackageCount());
        for (int32_t i = 0; i < Extension_PackageCount(); ++i)
        {
            const CExtensionPackage* p = Extension_GetPackage(i);
            if (p == nullptr)
            {
                std::printf("  package %d: none\n", i);
                continue;
            }
            std::printf("  package %d %s (kept %s, %s)\n", i, Text(p->m_name), Text(p->m_kept1),
                        Text(p->m_kept2));
            for (int32_t j = 0; j < p->FileCount(); ++j)
            {
                const CExtensionFile* f = p->File(j);
                std::printf("    file %d %s: init %s, final %s, kind %d\n", j, Text(f->m_fileName),
                            Text(f->m_initName), Text(f->m_finalName), f->m_kind);
                for (int32_t k = 0; k < f->FunctionCount(); ++k)
                {
                    const CExtensionFunction* fn = f->Function(k);
                    std::printf("      function %s id %d: external %s, kind %d, returns %s, %d arguments",
                                Text(fn->m_name), fn->m_id, Text(fn->m_externalName), fn->m_kind,
                                fn->m_returnType == EXTENSION_TYPE_STRING ? "string" : "real",
                                fn->m_argCount);
                    for (int32_t a = 0; a < fn->m_argCount && a < EXTENSION_MAX_ARG_TYPES; ++a)
                        std::printf("%s%s", a == 0 ? " (" : ", ",
                                    fn->GetArgType(a) == EXTENSION_TYPE_STRING ? "string" : "real");
                    std::printf("%s\n", fn->m_argCount > 0 ? ")" : "");
                }
            }
        }
        Extension_FreeAll();
    }
}

// The paths as the runner reads them: its own reader over the path chunk.
void DumpPaths(uint8_t* base, uint32_t size)
{
    GameFileChunk chunk;
    GameFileChunkWalker walker(base, size);
    while (walker.Next(&chunk))
    {
        if (chunk.tag != GameFile_Tag("PATH"))
            continue;
        bool read = false;
        Step("PATH", [&] { read = Path_Load(chunk.payload, chunk.length); });
        if (!read)
            return;
        for (int32_t i = 0; i < Path_Number(); ++i)
        {
            const CPath* path = Path_Find(i);
            if (path == nullptr)
            {
                std::printf("\npath %d: none\n", i);
                continue;
            }
            std::printf("\npath %d %s: %s, %s, precision %d, %d points, length %g\n", i, Path_GetName(i),
                        path->GetKind() == PATH_KIND_SMOOTH ? "smooth" : "straight",
                        path->GetClosed() ? "closed" : "open", path->GetPrecision(), path->GetNumber(),
                        double(path->GetLength()));
            for (int32_t k = 0; k < path->GetNumber(); ++k)
            {
                const CPathPoint p = path->GetPoint(k);
                std::printf("    %g %g speed %g\n", double(p.x), double(p.y), double(p.speed));
            }
        }
        Path_FreeAll();
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0))
        return Usage(stdout);
    if (argc != 2 || argv[1][0] == '-')
        return Usage(stderr);

    MemoryManager::Init();
    std::ifstream in(argv[1], std::ios::binary);
    if (!in)
    {
        std::fprintf(stderr, "tvxdump: cannot open %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (image.size() > UINT32_MAX)
    {
        std::fprintf(stderr, "tvxdump: %s is too large\n", argv[1]);
        return 1;
    }
    uint8_t* base = image.data();
    const uint32_t size = uint32_t(image.size());
    if (!GameFile_IsContainer(base, size))
    {
        std::fprintf(stderr, "tvxdump: %s is not a game data file (bad magic or container length)\n",
                     argv[1]);
        return 1;
    }

    std::printf("%s: %u bytes\n", argv[1], size);
    GameFileChunk chunk;
    GameFileChunkWalker walker(base, size);
    while (walker.Next(&chunk))
        std::printf("%s  offset %08x  length %u\n", chunk.name, chunk.offset, chunk.length);
    if (walker.Bad())
        std::printf("chunk at %08llx runs past the end of the file\n",
                    static_cast<unsigned long long>(walker.Position()));

    // The pre-scan reads the code and string tables and writes the variable
    // ids into the bytecode, so that the listing names them.
    Step("pre-scan", [&] { GameFile_PreScan(base, size); });
    DumpExtensions(base, size);
    DumpCode(base, size);
    DumpPaths(base, size);
    return 0;
}
