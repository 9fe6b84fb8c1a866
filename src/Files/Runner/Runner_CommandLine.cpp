#include "Files/Runner/Runner_CommandLine.h"

#include "Files/Code/Code_RuntimeError.h"
#include "Files/Runner/Runner_Console.h"
#include "Platform/MemoryManager.h"

#include <cstdlib>
#include <cstring>
#include <vector>


namespace
{
std::vector<std::string> g_Parameters;

// Replaces a kept heap copy, freeing the previous one.
void ReplaceText(char** slot, const std::string& text)
{
    MemFree(*slot);
    *slot = MemCopyText(text.c_str());
}

// Blanks and control characters separate tokens; bytes of 0x80 and above
// belong to tokens, so UTF-8 arguments stay whole.
bool IsSeparator(unsigned char c)
{
    return c <= ' ' || c == 0x7F;
}

struct Tokenizer
{
    const char* cursor;

    // Reads the next token into out; false at the end of the text. A double
    // quote toggles quoting and is not copied; inside quotes separators are
    // part of the token.
    bool Next(std::string& out)
    {
        while (*cursor != '\0' && IsSeparator(static_cast<unsigned char>(*cursor)))
            ++cursor;
        if (*cursor == '\0')
            return false;
        out.clear();
        bool quoted = false;
        for (; *cursor != '\0'; ++cursor)
        {
            const unsigned char c = static_cast<unsigned char>(*cursor);
            if (c == '"')
            {
                quoted = !quoted;
                continue;
            }
            if (!quoted && IsSeparator(c))
                break;
            out.push_back(static_cast<char>(c));
        }
        return true;
    }

    // The value of a value-taking option: the next token, kept as a
    // parameter; the empty string (not kept) when the text ends first.
    std::string Value()
    {
        std::string value;
        if (Next(value))
            g_Parameters.push_back(value);
        else
            value.clear();
        return value;
    }
};

void ApplyResets()
{
    g_bNativeCallsDisabled = false;
    g_bRecordInput = false;
    g_bPlaybackInput = false;
    g_bAudioOff = false;
    g_bInAWindow = false;
    g_bCodeExecution = true;
    g_DebugOverlayFlags = 0;
}
} // namespace

std::string Runner_JoinArguments(int argc, const char* const* argv)
{
    std::string line;
    for (int i = 1; i < argc; ++i)
    {
        const char* arg = argv[i] ? argv[i] : "";
        if (strchr(arg, ' ') != nullptr || strchr(arg, '\t') != nullptr)
        {
            line += '"';
            line += arg;
            line += '"';
        }
        else
        {
            line += arg;
        }
        line += ' ';
    }
    line += "-game game.unx";
    return line;
}

std::string Runner_RestartCommandLine(const char* gameName)
{
    std::string line = "-game \"";
    line += gameName ? gameName : "";
    line += '"';
    return line;
}

void Runner_ParseCommandLine(const char* text)
{
    ApplyResets();
    if (text == nullptr)
        return;
    g_Parameters.clear();

    Tokenizer tokens{text};
    bool sawGame = false;
    std::string token;
    while (tokens.Next(token))
    {
        g_Parameters.push_back(token);
        const std::string& t = token;
        if (t == "-game")
        {
            ReplaceText(&g_pGameFileName, tokens.Value());
            sawGame = true;
        }
        else if (t == "-exit")
        {
            ReplaceText(&g_pExitGameName, tokens.Value());
        }
        else if (t == "-debug")
        {
            // Only before any -game: the line main builds ends with the
            // default game, so a -debug of the player's arguments counts.
            if (!sawGame)
            {
                g_DebugOverlayFlags = 2;
                g_bPhysicsAssertHook = true;
            }
        }
        else if (t == "-trace")
        {
            g_bScriptTrace = true;
        }
        else if (t == "-noerrors")
        {
            g_bShowErrorDialog = false;
        }
        else if (t == "-oldexec")
        {
            g_bCodeExecution = false;
        }
        else if (t == "-ext")
        {
            g_bNativeCallsDisabled = true;
        }
        else if (t == "-noaudio")
        {
            g_bAudioOff = true;
        }
        else if (t == "-inawindow")
        {
            g_bInAWindow = true;
        }
        else if (t == "-record")
        {
            g_bRecordInput = true;
            ReplaceText(&g_pInputRecordFileName, tokens.Value());
        }
        else if (t == "-playback")
        {
            g_bPlaybackInput = true;
            ReplaceText(&g_pInputRecordFileName, tokens.Value());
        }
        else if (t == "-steam")
        {
            g_bExternalBuiltinsOff = true;
        }
        else if (t == "-intel")
        {
            g_bIntelWorkaround = true;
        }
        else if (t == "-audiodebug")
        {
            g_DebugOverlayFlags += 0x10;
        }
        else if (t == "-networkdebug")
        {
            g_bNetworkDebug = true;
        }
        else if (t == "-output")
        {
            g_OutputFileName = tokens.Value();
        }
        else if (t == "-debugoutput")
        {
            const std::string name = tokens.Value();
            Console_EnableDebugOutput(name.c_str());
        }
        else if (t == "-headless")
        {
            // The step's collector runs as in a window: a game left
            // running headless for days must not keep its garbage.
            g_bHeadless = true;
        }
        else if (t == "-profiledump")
        {
            ReplaceText(&g_pProfileDumpFileName, tokens.Value());
            g_ProfileDumpFrames = Text_Base10(tokens.Value().c_str());
        }
        else if (t == "-sleepmargin")
        {
            g_SleepMargin = Text_Base10(tokens.Value().c_str());
        }
        else if (t == "-minidumpdir")
        {
            ReplaceText(&g_pMinidumpDir, tokens.Value());
        }
        else if (t == "-dir")
        {
            ReplaceText(&g_pDirOption, tokens.Value());
        }
        else if (t == "-zrdebugpath")
        {
            ReplaceText(&g_pZrDebugPath, tokens.Value());
        }
        // -vmtrace, -outputdebugstring, -minidump, -fullminidump, -software,
        // -vanillaGFX, -multivb, -novb, -compresstextures, -manualvsync,
        // -nodirectinput and -runTest are accepted without effect, like any
        // token that names no option.
    }
}

int Runner_GetParameterCount()
{
    return static_cast<int>(g_Parameters.size());
}

const char* Runner_GetParameter(int n)
{
    if (n < 0 || n >= static_cast<int>(g_Parameters.size()))
        return nullptr;
    return g_Parameters[static_cast<size_t>(n)].c_str();
}

void Runner_ClearParameters()
{
    g_Parameters.clear();
}
