// Code-block lines for the end-to-end games: pushing a string, an integer
// or a variable as a call argument, calling a builtin with its result
// stored or dropped, and a try with its catch.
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

// The body in a try whose catch takes the thrown value into the local e
// (the block declares it) and runs onCatch; uses the labels @catch and
// @after.
inline std::string TryCatch(const std::string& body, const std::string& onCatch)
{
    return R"(    push.i -1
    conv.i.v
    push.i @catch
    conv.i.v
    call.i "@@try_hook@@" 2
    popz.v
)" + body + R"(    call.i "@@try_unhook@@" 0
    popz.v
    b @after
@catch:
    pop.v.v local.e
    call.i "@@try_unhook@@" 0
    popz.v
    call.i "@@finish_catch@@" 0
    popz.v
)" + onCatch +
           "@after:\n";
}

} // namespace gamesrc
