// tvxbuild: compiles a .txs source into a game data file.
#include "gamebuilder/Source.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace
{

int Usage(std::FILE* to)
{
    std::fprintf(to, "usage: tvxbuild <input.txs> -o <output file>\n");
    return to == stdout ? 0 : 2;
}

bool WriteFile(const std::string& name, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out)
    {
        std::fprintf(stderr, "tvxbuild: cannot write %s\n", name.c_str());
        std::remove(name.c_str());
        return false;
    }
    return true;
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
        if (a == "-o" && i + 1 < argc)
            output = argv[++i];
        else if (!a.empty() && a[0] != '-' && input.empty())
            input = a;
        else
            return Usage(stderr);
    }
    if (input.empty() || output.empty())
        return Usage(stderr);

    std::ifstream in(input, std::ios::binary);
    if (!in)
    {
        std::fprintf(stderr, "tvxbuild: cannot open %s: %s\n", input.c_str(), std::strerror(errno));
        return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();

    std::vector<uint8_t> image;
    std::vector<uint8_t> debugFile;
    try
    {
        const gamebuilder::GameFile game = gamebuilder::ParseSource(text.str());
        image = game.Build();
        if (!game.debug.Empty())
            debugFile = game.BuildDebugFile();
    }
    catch (const gamebuilder::Error& e)
    {
        if (e.line() > 0)
            std::fprintf(stderr, "%s:%d: error: %s\n", input.c_str(), e.line(), e.message().c_str());
        else
            std::fprintf(stderr, "%s: error: %s\n", input.c_str(), e.message().c_str());
        return 1;
    }

    if (!WriteFile(output, image))
        return 1;
    // The debug-information file goes beside the game file, named like it
    // with the extension ".zrdebug".
    if (!debugFile.empty())
    {
        const size_t slash = output.rfind('/');
        const size_t dot = output.rfind('.');
        const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
        const std::string debugName = (hasExtension ? output.substr(0, dot) : output) + ".zrdebug";
        if (!WriteFile(debugName, debugFile))
            return 1;
    }
    return 0;
}
