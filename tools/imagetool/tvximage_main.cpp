// tvximage: writes an image file (PNG, JPEG or GIF, decoded by the runner's
// own decoders) as a texture page in the compressed texture format, plain
// ("fioq") or wrapped in bzip2 ("2zoq").
#include "Files/Graphics_API/Image_Main.h"
#include "Platform/MemoryManager.h"
#include "gamebuilder/Text.h"
#include "gamebuilder/TextureImage.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{

int Usage(std::FILE* to)
{
    std::fprintf(to, "usage: tvximage <image file> -o <output file> [--bzip2]\n"
                     "  writes the image as a \"fioq\" texture page, or \"2zoq\" with --bzip2\n");
    return to == stdout ? 0 : 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string input, output;
    bool bzip2 = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help")
            return Usage(stdout);
        if (a == "-o" && i + 1 < argc)
            output = argv[++i];
        else if (a == "--bzip2")
            bzip2 = true;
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
        std::fprintf(stderr, "tvximage: cannot open %s: %s\n", input.c_str(), std::strerror(errno));
        return 1;
    }
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int width = 0, height = 0;
    uint8_t* pixels = Image_DecodeRGBA(file.data(), file.size(), &width, &height);
    if (pixels == nullptr)
    {
        std::fprintf(stderr, "tvximage: %s is not a PNG, JPEG or GIF image it can read\n", input.c_str());
        return 1;
    }
    std::vector<uint8_t> page;
    try
    {
        page = bzip2 ? gamebuilder::EncodeQOIFBzip2(pixels, width, height)
                     : gamebuilder::EncodeQOIF(pixels, width, height);
    }
    catch (const gamebuilder::Error& e)
    {
        std::fprintf(stderr, "%s: error: %s\n", input.c_str(), e.message().c_str());
        MemFree(pixels);
        return 1;
    }
    MemFree(pixels);

    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(page.data()), static_cast<std::streamsize>(page.size()));
    out.close();
    if (!out)
    {
        std::fprintf(stderr, "tvximage: cannot write %s\n", output.c_str());
        std::remove(output.c_str());
        return 1;
    }
    return 0;
}
