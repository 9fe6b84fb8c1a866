// Code-block lines for the test games: pushing a string, an integer or a
// variable as a call argument, calling a builtin with its result stored or
// dropped, and the try, catch, finally and with statements as the compiler
// writes them.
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

// The statements below use fixed labels: each at most once in a code block.

// try { body } catch (e) { handler }: the caught value in local.e (the
// block declares it).
inline std::string TryCatch(const std::string& body, const std::string& handler)
{
    return R"(    push.i -1
    conv.i.v
    push.i @catch
    conv.i.v
    call.i "@@try_hook@@" 2
    popz.v
)" + body + R"(    call.i "@@try_unhook@@" 0
    popz.v
    b @caught
@catch:
    pop.v.v local.e
    call.i "@@try_unhook@@" 0
    popz.v
    call.i "@@finish_catch@@" 0
    popz.v
)" + handler +
           "@caught:\n";
}

// try { body } finally { handler }: the exception goes on after the handler.
inline std::string TryFinally(const std::string& body, const std::string& handler)
{
    return R"(    push.i @finally
    conv.i.v
    push.i -1
    conv.i.v
    call.i "@@try_hook@@" 2
    popz.v
)" + body + R"(    call.i "@@try_unhook@@" 0
    popz.v
    b @finally_done
@finally:
    popz.v
    call.i "@@try_unhook@@" 0
    popz.v
)" + handler +
           R"(    call.i "@@finish_finally@@" 0
    popz.v
@finally_done:
)";
}

// with (target) { body }, the target an immediate (-1 self, an object index).
inline std::string With(int target, const std::string& body)
{
    return "    push.e " + std::to_string(target) + "\n    pushenv @with_end\n@with_body:\n" + body +
           "@with_end:\n    popenv @with_body\n";
}

} // namespace gamesrc
