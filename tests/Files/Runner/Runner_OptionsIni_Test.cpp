/*
 * Checks how an options.ini text changes the runner's process-wide settings. Each test holds an
 * OptionsGuard and passes texts through Apply, which parses them and hands them to
 * Runner_ReadOptionsIni. Settings carry over from one Apply to the next within a test, so the
 * order of calls matters: a later text shows what an absent or rejected key leaves in place. The
 * guard resets the plain globals but not the limits in g_Settings.optionsIni, so a test that
 * changes those must put the defaults back itself.
 */
#include "Files/Runner/Runner_CommandLine.h"

#include "Files/Support/Support_IniFile.h"
#include "Files/Support/Support_Settings.h"
#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Constructing a std::string from a null pointer is undefined, so null becomes a visible word and
// a failed comparison can still be printed.
std::string Text(const char* p)
{
    return p ? p : "(null)";
}

// Puts the options.ini settings back to a fresh process's values.
struct OptionsGuard
{
    // Resetting at both ends shields a test from what ran before it and shields later tests from
    // its own changes.
    OptionsGuard() { Reset(); }
    ~OptionsGuard() { Reset(); }
    // The pointers are nulled after MemFree because Reset runs twice per guard; a stale pointer
    // would be freed again by the destructor.
    static void Reset()
    {
        MemFree(g_pIniDisplayName);
        g_pIniDisplayName = nullptr;
        MemFree(g_pDebuggerHost);
        g_pDebuggerHost = nullptr;
        g_DebuggerPort = 6502;
        g_bDebuggerRequested = false;
        g_bScriptTrace = false;
        g_DebugOverlayFlags = 0;
        g_bPhysicsAssertHook = false;
        g_bOrientLandscape = g_bOrientLandscapeFlipped = g_bOrientPortrait = g_bOrientPortraitFlipped = true;
    }
};

// The IniFile lives just for this call, while the tests read the host and display name afterwards,
// so those strings have to outlive the parsed text.
void Apply(const char* text)
{
    IniFile ini(IniText{text});
    Runner_ReadOptionsIni(ini);
}
} // namespace

TEST(OptionsIni, DisplayNameAndOrientations)
{
    OptionsGuard guard;
    // Covers the spellings of a switch: False and 0 turn it off, True and a nonzero number such as
    // 7 turn it on. All four start as true, so the two false results must come from the text.
    Apply("[Linux]\nDisplayName=My Game\nOrientLandscape=False\nOrientPortrait=0\n"
          "OrientPortraitFlipped=7\nOrientLandscapeFlipped=True\n");
    EXPECT_EQ(Text(g_pIniDisplayName), "My Game");
    EXPECT_FALSE(g_bOrientLandscape);
    EXPECT_FALSE(g_bOrientPortrait);
    EXPECT_TRUE(g_bOrientPortraitFlipped);
    EXPECT_TRUE(g_bOrientLandscapeFlipped);

    // Absent keys leave their settings; another section is not read.
    Apply("[Linux]\nOrientPortrait=True\n[Other]\nDisplayName=Nope\nOrientLandscape=True\n");
    EXPECT_EQ(Text(g_pIniDisplayName), "My Game");
    EXPECT_TRUE(g_bOrientPortrait);
    EXPECT_FALSE(g_bOrientLandscape);
}

TEST(OptionsIni, DebugAndTraceOverrideTheCommandLine)
{
    OptionsGuard guard;
    // The command line is parsed before the ini text is applied, so the text has the last word on
    // Trace.
    Runner_ParseCommandLine("-trace -game game.unx");
    EXPECT_TRUE(g_bScriptTrace);
    Apply("[Linux]\nTrace=0\n");
    EXPECT_FALSE(g_bScriptTrace) << "Trace=0 turns tracing off even after -trace";
    Apply("[Linux]\nTrace=1\n");
    EXPECT_TRUE(g_bScriptTrace);
    Apply("[Linux]\nDisplayName=x\n");
    EXPECT_TRUE(g_bScriptTrace) << "no Trace key: unchanged";

    Runner_ParseCommandLine("-debug -game game.unx");
    EXPECT_EQ(g_DebugOverlayFlags, 2);
    // Debug works differently from Trace: 0 does not undo -debug, it just leaves the flags alone.
    Apply("[Linux]\nDebug=0\n");
    EXPECT_EQ(g_DebugOverlayFlags, 2) << "Debug=0 leaves the overlay as the command line set it";
    Runner_ParseCommandLine("-game game.unx");
    g_bPhysicsAssertHook = false;
    // The number is tested for being nonzero and not stored: Debug=3 gives overlay flags of 2 and
    // also turns on the physics assert hook, which was cleared above so that the change shows.
    Apply("[Linux]\nDebug=3\n");
    EXPECT_EQ(g_DebugOverlayFlags, 2);
    EXPECT_TRUE(g_bPhysicsAssertHook);
}

TEST(OptionsIni, DebuggerSettings)
{
    OptionsGuard guard;
    Apply("[Linux]\nNewDebugger=1\n");
    EXPECT_TRUE(g_bDebuggerRequested);
    Apply("[Linux]\nNewDebugger=0\n");
    EXPECT_FALSE(g_bDebuggerRequested);

    Apply("[Linux]\ndebugIP=192.168.1.20:6510\n");
    EXPECT_EQ(Text(g_pDebuggerHost), "192.168.1.20");
    EXPECT_EQ(g_DebuggerPort, 6510);
    EXPECT_TRUE(g_bDebuggerRequested);

    // Cleared first, to show that debugIP requests the debugger on its own, without NewDebugger=1.
    g_bDebuggerRequested = false;
    Apply("[Linux]\ndebugIP=devbox\n");
    EXPECT_EQ(Text(g_pDebuggerHost), "devbox");
    EXPECT_EQ(g_DebuggerPort, 6510) << "without a colon the port keeps its value";
    EXPECT_TRUE(g_bDebuggerRequested);

    // The last colon splits host and port.
    Apply("[Linux]\ndebugIP=::1:7000\n");
    EXPECT_EQ(Text(g_pDebuggerHost), "::1");
    EXPECT_EQ(g_DebuggerPort, 7000);
    // A port that isn't a number becomes 0. That differs from a missing port, which keeps the
    // earlier value.
    Apply("[Linux]\ndebugIP=host:abc\n");
    EXPECT_EQ(g_DebuggerPort, 0);
}

// The expected values are those that OptionsGuard sets, so the two have to change together.
TEST(OptionsIni, EmptyIniChangesNothing)
{
    OptionsGuard guard;
    Apply("");
    EXPECT_EQ(g_pIniDisplayName, nullptr);
    EXPECT_EQ(g_pDebuggerHost, nullptr);
    EXPECT_EQ(g_DebuggerPort, 6502);
    EXPECT_FALSE(g_bDebuggerRequested);
}

TEST(OptionsIni, DownloadAndArchiveBoundsHaveGenerousDefaults)
{
    OptionsGuard guard;
    // A default-constructed OptionsIniSettings supplies both the values to check and the ones to
    // restore at the end.
    const OptionsIniSettings defaults;
    // The cast comes before the shift so the arithmetic is 64-bit; 256 << 20 is 268435456 bytes.
    EXPECT_EQ(defaults.httpMaxResponseBytes, int64_t(256) << 20);
    EXPECT_EQ(defaults.unzipMaxTotalBytes, int64_t(1) << 30);
    EXPECT_EQ(defaults.unzipMaxRatio, 250);
    EXPECT_EQ(defaults.vmStackMaxBytes, int64_t(128) << 20);
    Apply("[Linux]\nVMStackMaxSize=1048576\n");
    EXPECT_EQ(g_Settings.optionsIni.vmStackMaxBytes, 1048576);
    Apply("[Linux]\nVMStackMaxSize=0\n");
    EXPECT_EQ(g_Settings.optionsIni.vmStackMaxBytes, 1048576); // below 1: kept
    // 5000000000 is above 4294967295, the largest 32-bit unsigned value, so it survives only if
    // the number is read in 64 bits. The rejected ratio of 0 doesn't stop the other two keys in
    // the same text from being taken.
    Apply("[Linux]\nHttpMaxResponseSize=4194304\nUnzipMaxTotalSize=5000000000\nUnzipMaxRatio=0\n");
    EXPECT_EQ(g_Settings.optionsIni.httpMaxResponseBytes, 4194304);
    EXPECT_EQ(g_Settings.optionsIni.unzipMaxTotalBytes, 5000000000);
    EXPECT_EQ(g_Settings.optionsIni.unzipMaxRatio, 250); // below 1: kept
    // A word that isn't a number is treated like a value below 1: the earlier limit of 4194304
    // stays, not the default.
    Apply("[Linux]\nUnzipMaxRatio=-3\nHttpMaxResponseSize=lots\n");
    EXPECT_EQ(g_Settings.optionsIni.unzipMaxRatio, 250);
    EXPECT_EQ(g_Settings.optionsIni.httpMaxResponseBytes, 4194304);
    // OptionsGuard doesn't touch these limits, so without these lines the small test values would
    // reach later tests in the same process.
    g_Settings.optionsIni.httpMaxResponseBytes = defaults.httpMaxResponseBytes;
    g_Settings.optionsIni.unzipMaxTotalBytes = defaults.unzipMaxTotalBytes;
    g_Settings.optionsIni.unzipMaxRatio = defaults.unzipMaxRatio;
    g_Settings.optionsIni.vmStackMaxBytes = defaults.vmStackMaxBytes;
}

TEST(OptionsIni, SocketQueueAndDebuggerHandshakeBoundsHaveDefaults)
{
    OptionsGuard guard;
    const OptionsIniSettings defaults;
    EXPECT_EQ(defaults.socketSendQueueBytes, int64_t(16) << 20);
    EXPECT_EQ(defaults.debuggerHandshakeTimeoutMs, 5000);
    // Both values differ from the defaults of 16777216 bytes and 5000 milliseconds, so the checks
    // show that the keys were read.
    Apply("[Linux]\nSocketSendQueueSize=1048576\nDebuggerHandshakeTimeout=250\n");
    EXPECT_EQ(g_Settings.optionsIni.socketSendQueueBytes, 1048576);
    EXPECT_EQ(g_Settings.optionsIni.debuggerHandshakeTimeoutMs, 250);
    // One key is out of range and the other isn't a number; both leave the values of the previous
    // text.
    Apply("[Linux]\nSocketSendQueueSize=0\nDebuggerHandshakeTimeout=soon\n");
    EXPECT_EQ(g_Settings.optionsIni.socketSendQueueBytes, 1048576); // below 1: kept
    EXPECT_EQ(g_Settings.optionsIni.debuggerHandshakeTimeoutMs, 250);
    g_Settings.optionsIni.socketSendQueueBytes = defaults.socketSendQueueBytes;
    g_Settings.optionsIni.debuggerHandshakeTimeoutMs = defaults.debuggerHandshakeTimeoutMs;
}

TEST(OptionsIni, TheLargestArrayLengthHasADefaultAMachineCanHold)
{
    OptionsGuard guard;
    const OptionsIniSettings defaults;
    // 2^26 elements of 16 bytes: 1 GiB, the bound of an image, grid or buffer.
    EXPECT_EQ(defaults.arrayMaxLength, int64_t(1) << 26);
    // Set to a value that isn't the default first, so the 0 that follows is seen to keep the
    // current setting and not to restore 67108864.
    Apply("[Linux]\nArrayMaxLength=5000\n");
    EXPECT_EQ(g_Settings.optionsIni.arrayMaxLength, 5000);
    Apply("[Linux]\nArrayMaxLength=0\n");
    EXPECT_EQ(g_Settings.optionsIni.arrayMaxLength, 5000); // below 1: kept
    g_Settings.optionsIni.arrayMaxLength = defaults.arrayMaxLength;
}

TEST(OptionsIni, DebuggerFragmentBudgetHasADefault)
{
    OptionsGuard guard;
    const OptionsIniSettings defaults;
    EXPECT_EQ(defaults.debuggerFragmentMaxInstructions, 5000000);
    EXPECT_EQ(defaults.debuggerFragmentMaxTimeMs, 1000);
    EXPECT_EQ(defaults.debuggerFragmentMaxMemoryBytes, int64_t(256) << 20);
    Apply("[Linux]\nDebuggerFragmentMaxInstructions=1000\nDebuggerFragmentMaxTime=250\n"
          "DebuggerFragmentMaxMemory=1048576\n");
    EXPECT_EQ(g_Settings.optionsIni.debuggerFragmentMaxInstructions, 1000);
    EXPECT_EQ(g_Settings.optionsIni.debuggerFragmentMaxTimeMs, 250);
    EXPECT_EQ(g_Settings.optionsIni.debuggerFragmentMaxMemoryBytes, 1048576);
    // Negative values and 0 are refused alike, so a fragment's budget can't be switched off
    // through these keys.
    Apply("[Linux]\nDebuggerFragmentMaxInstructions=-5\nDebuggerFragmentMaxTime=0\n"
          "DebuggerFragmentMaxMemory=-1\n");
    // Below 1: kept.
    EXPECT_EQ(g_Settings.optionsIni.debuggerFragmentMaxInstructions, 1000);
    EXPECT_EQ(g_Settings.optionsIni.debuggerFragmentMaxTimeMs, 250);
    EXPECT_EQ(g_Settings.optionsIni.debuggerFragmentMaxMemoryBytes, 1048576);
    // Put back by hand, as the guard leaves g_Settings alone.
    g_Settings.optionsIni.debuggerFragmentMaxInstructions = defaults.debuggerFragmentMaxInstructions;
    g_Settings.optionsIni.debuggerFragmentMaxTimeMs = defaults.debuggerFragmentMaxTimeMs;
    g_Settings.optionsIni.debuggerFragmentMaxMemoryBytes = defaults.debuggerFragmentMaxMemoryBytes;
}
