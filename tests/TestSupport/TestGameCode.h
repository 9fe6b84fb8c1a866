// Code-block lines for the end-to-end games: pushing a string, an integer
// or a variable as a call argument, and calling a builtin with its result
// stored or dropped.
#pragma once

#include <string>
#include <vector>

namespace gamesrc
{

inline std::string S(const std::string& text)
{
    return "    push.s \"" + text + "\"\n    conv.s.v\n";
}
inline std::string I(int n)
{
    return "    push.i " + std::to_string(n) + "\n    conv.i.v\n";
}
inline std::string V(const std::string& variable)
{
    return "    push.v " + variable + "\n";
}
// builtin(args...) with the result stored in dest, or dropped.
inline std::string Do(const std::string& builtin, const std::vector<std::string>& args,
                      const std::string& dest = "")
{
    std::string code;
    for (size_t i = args.size(); i-- > 0;)
        code += args[i];
    code += "    call.i " + builtin + " " + std::to_string(args.size()) + "\n";
    return code + (dest.empty() ? "    popz.v\n" : "    pop.v.v " + dest + "\n");
}

} // namespace gamesrc
