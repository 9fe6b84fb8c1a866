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
    try
    {
        image = gamebuilder::BuildFromSource(text.str());
    }
    catch (const gamebuilder::Error& e)
    {
        if (e.line() > 0)
            std::fprintf(stderr, "%s:%d: error: %s\n", input.c_str(), e.line(), e.message().c_str());
        else
            std::fprintf(stderr, "%s: error: %s\n", input.c_str(), e.message().c_str());
        return 1;
    }

    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    out.close();
    if (!out)
    {
        std::fprintf(stderr, "tvxbuild: cannot write %s\n", output.c_str());
        std::remove(output.c_str());
        return 1;
    }
    return 0;
}
