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

// The statements below use fixed labels: each at most once in a code block
// (those that take a tag: once per tag).

// try { body } catch (e) { handler }: the caught value in local.e (the
// block declares it).
inline std::string TryCatch(const std::string& body, const std::string& handler, const std::string& tag = "")
{
    return R"(    push.i -1
    conv.i.v
    push.i @catch)" +
           tag + R"(
    conv.i.v
    call.i "@@try_hook@@" 2
    popz.v
)" + body + R"(    call.i "@@try_unhook@@" 0
    popz.v
    b @caught)" +
           tag + "\n@catch" + tag + R"(:
    pop.v.v local.e
    call.i "@@try_unhook@@" 0
    popz.v
    call.i "@@finish_catch@@" 0
    popz.v
)" + handler +
           "@caught" + tag + ":\n";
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

// try { body } finally { handler } whose finally block runs on both ways:
// after the body ends too (its @@finish_finally@@ then passes nothing on).
inline std::string TryFinallyBoth(const std::string& body, const std::string& handler,
                                  const std::string& tag = "both")
{
    return "    push.i @" + tag +
           "_finally\n    conv.i.v\n    push.i -1\n    conv.i.v\n"
           "    call.i \"@@try_hook@@\" 2\n    popz.v\n" +
           body + "    call.i \"@@try_unhook@@\" 0\n    popz.v\n    b @" + tag + "_block\n@" + tag +
           "_finally:\n    popz.v\n    call.i \"@@try_unhook@@\" 0\n    popz.v\n@" + tag + "_block:\n" +
           handler + "    call.i \"@@finish_finally@@\" 0\n    popz.v\n";
}

// The ways code leaves a finally block before its end.
enum class Leave
{
    Return,
    Exit,
    Break,
    Continue
};
inline const char* LeaveName(Leave leave)
{
    const char* names[] = {"return", "exit", "break", "continue"};
    return names[int(leave)];
}
// The code that leaves that way: a return of 1 or an exit ends the code
// block; a break or a continue branches to the label given (with its @).
inline std::string LeaveBy(Leave leave, const std::string& breakTo, const std::string& continueTo)
{
    switch (leave)
    {
    case Leave::Return:
        return I(1) + "    ret.v\n";
    case Leave::Exit:
        return "    exit.i\n";
    case Leave::Break:
        return "    b " + breakTo + "\n";
    default:
        return "    b " + continueTo + "\n";
    }
}

// with (target) { body }, the target an immediate (-1 self, an object index).
inline std::string With(int target, const std::string& body)
{
    return "    push.e " + std::to_string(target) + "\n    pushenv @with_end\n@with_body:\n" + body +
           "@with_end:\n    popenv @with_body\n";
}

} // namespace gamesrc
