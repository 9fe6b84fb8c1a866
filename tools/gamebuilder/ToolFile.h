// Output files of the command-line tools (tvxbuild, tvximage).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gamebuilder
{

// Reads the whole file. When it cannot be opened: "<tool>: cannot open
// <name>: <reason>" on standard error, false.
bool ReadToolInput(const char* tool, const std::string& name, std::string* bytes);

// Writes the bytes as the whole file. When that fails: "<tool>: cannot
// write <name>" on standard error, whatever was written is removed, false.
bool WriteToolOutput(const char* tool, const std::string& name, const std::vector<uint8_t>& bytes);

} // namespace gamebuilder
