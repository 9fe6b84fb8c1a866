// tvximage: writes an image file (PNG, JPEG or GIF, decoded by the runner's
// own decoders) as a texture page in the compressed texture format, plain
// ("fioq") or wrapped in bzip2 ("2zoq").
#include "Files/Graphics_API/Image_Main.h"
#include "Platform/MemoryManager.h"
#include "gamebuilder/Text.h"
#include "gamebuilder/TextureImage.h"
#include "gamebuilder/ToolFile.h"

#include <cstdio>
#include <string>
#include <vector>

namespace
{

// Returns the exit code for main to pass on: 0 when help was asked for and goes to stdout, 2 when
// a bad command line sends the text to stderr.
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
    // Arguments are judged left to right and the first decisive one ends the run, so "a.png b.png
    // -h" exits with 2 at b.png, before -h is seen.
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help")
            return Usage(stdout);
        // A trailing -o with no value fails this test, then the input test because of its dash,
        // and ends in the usage error. A repeated -o overwrites the earlier path.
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

    std::string file;
    if (!gamebuilder::ReadToolInput("tvximage", input, &file))
        return 1;
    int width = 0, height = 0;
    // The pixels are a raw buffer that main must release with MemFree on both the error and the
    // success path.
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
    return gamebuilder::WriteToolOutput("tvximage", output, page) ? 0 : 1;
}
