// tvxbuild: compiles a .txs source into a game data file.
#include "gamebuilder/Source.h"
#include "gamebuilder/ToolFile.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace
{

// Returns the exit status as well: 0 when help was asked for, 2 for a wrong command line. Failures
// in reading, building or writing give 1.
int Usage(std::FILE* to)
{
    std::fprintf(to, "usage: tvxbuild <input.txs> -o <output file>\n");
    return to == stdout ? 0 : 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string input, output;
    for (int i = 1; i < argc; ++i)
    {
        std::string a = argv[i];
        if (a == "-h" || a == "--help")
            return Usage(stdout);
        // An -o with nothing after it falls through to the usage error, as do unknown options and
        // a second input. A repeated -o replaces the earlier name.
        if (a == "-o" && i + 1 < argc)
            output = argv[++i];
        else if (!a.empty() && a[0] != '-' && input.empty())
            input = a;
        else
            return Usage(stderr);
    }
    if (input.empty() || output.empty())
        return Usage(stderr);

    std::string text;
    if (!gamebuilder::ReadToolInput("tvxbuild", input, &text))
        return 1;

    std::vector<uint8_t> image;
    std::vector<uint8_t> debugFile;
    std::map<int32_t, std::vector<uint8_t>> groupFiles;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> vectorFiles;
    const size_t inputSlash = input.rfind('/');
    const std::string inputDir = inputSlash == std::string::npos ? std::string() : input.substr(0, inputSlash);
    // All results are built in memory before the first file is written, so an error in the source
    // leaves existing outputs untouched.
    try
    {
        const gamebuilder::GameFile game = gamebuilder::ParseSource(text, inputDir);
        image = game.Build();
        // debugFile stays empty without debug information, and the last step then writes nothing.
        if (!game.debug.Empty())
            debugFile = game.BuildDebugFile();
        groupFiles = game.BuildAudioGroupFiles();
        for (const gamebuilder::VectorFileDef& f : game.vectorFiles)
            vectorFiles.emplace_back(f.name, gamebuilder::EncodeVectorData(f.data));
    }
    catch (const gamebuilder::Error& e)
    {
        // message() has no line prefix, so the number appears once, in the file:line form.
        if (e.line() > 0)
            std::fprintf(stderr, "%s:%d: error: %s\n", input.c_str(), e.line(), e.message().c_str());
        else
            std::fprintf(stderr, "%s: error: %s\n", input.c_str(), e.message().c_str());
        return 1;
    }

    if (!gamebuilder::WriteToolOutput("tvxbuild", output, image))
        return 1;
    // Audio group files go beside the game file.
    const size_t outputSlash = output.rfind('/');
    // Unlike inputDir, this keeps its slash, so a file name can be appended directly. With no
    // slash in output it is empty and the files land in the current directory.
    const std::string outputDir = outputSlash == std::string::npos ? std::string() : output.substr(0, outputSlash + 1);
    // Vector sprite files too, under their own names.
    for (const auto& [name, bytes] : vectorFiles)
    {
        if (!gamebuilder::WriteToolOutput("tvxbuild", outputDir + name, bytes))
            return 1;
    }
    for (const auto& [group, bytes] : groupFiles)
    {
        if (!gamebuilder::WriteToolOutput("tvxbuild", outputDir + "audiogroup" + std::to_string(group) + ".dat",
                                          bytes))
            return 1;
    }
    // The debug-information file goes beside the game file, named like it
    // with the extension ".zrdebug".
    if (!debugFile.empty())
    {
        const size_t slash = output.rfind('/');
        const size_t dot = output.rfind('.');
        // A dot counts only after the last slash: out/game.dat gives out/game.zrdebug, while
        // out.d/game has no extension and gives out.d/game.zrdebug.
        const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
        const std::string debugName = (hasExtension ? output.substr(0, dot) : output) + ".zrdebug";
        if (!gamebuilder::WriteToolOutput("tvxbuild", debugName, debugFile))
            return 1;
    }
    return 0;
}
