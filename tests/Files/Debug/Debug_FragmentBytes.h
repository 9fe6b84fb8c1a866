// Fragments as the debugger sends them, for the tests of watches and
// conditions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fragmenttest
{

inline void U32(std::vector<uint8_t>& out, uint32_t w)
{
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&w);
    out.insert(out.end(), b, b + 4);
}

inline void Text(std::vector<uint8_t>& out, const std::string& text)
{
    U32(out, uint32_t(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

// A fragment as the debugger sends one: its text, its code, no variables,
// the functions named with the offsets of their calls, no strings and no
// patches.
inline std::vector<uint8_t> Fragment(const std::vector<uint32_t>& code, const std::string& function = "",
                                     uint32_t callAt = 0)
{
    std::vector<uint8_t> out;
    Text(out, "fragment");
    U32(out, uint32_t(4 * code.size()));
    for (uint32_t w : code)
        U32(out, w);
    U32(out, 0);
    U32(out, function.empty() ? 0 : 1);
    if (!function.empty())
    {
        Text(out, function);
        U32(out, 1);
        U32(out, callAt);
    }
    U32(out, 0);
    U32(out, 0);
    return out;
}

} // namespace fragmenttest
