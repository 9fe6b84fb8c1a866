/*
 * Moves whole files between disk and memory for command-line tools, in binary mode so that bytes
 * stay unchanged, and reports failures itself, leaving callers just a bool to check.
 */
#include "gamebuilder/ToolFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace gamebuilder
{

bool ReadToolInput(const char* tool, const std::string& name, std::string* bytes)
{
    std::ifstream in(name, std::ios::binary);
    if (!in)
    {
        std::fprintf(stderr, "%s: cannot open %s: %s\n", tool, name.c_str(), std::strerror(errno));
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    *bytes = text.str();
    return true;
}

bool WriteToolOutput(const char* tool, const std::string& name, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes buffered bytes, so the test has to follow it to catch a write that fails
    // this late.
    out.close();
    if (!out)
    {
        std::fprintf(stderr, "%s: cannot write %s\n", tool, name.c_str());
        std::remove(name.c_str());
        return false;
    }
    return true;
}

} // namespace gamebuilder
