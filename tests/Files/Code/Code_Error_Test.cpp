/*
 * Checks how runtime errors are raised and how texts are turned into numbers. ErrorOf runs a
 * lambda and gives back the message of the error it raised. Suppression and g_bErrorRaised are
 * global, so the suppression test clears the flag between its steps and again at its end. The
 * plain parsers tell by their result whether they found a value, while the VM_StringTo conversions
 * set a flag or raise an error that quotes the text.
 */
#include "Code_TestSupport.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using namespace testsupport;

TEST(RuntimeError, RaisesTheFormattedTextAsAScriptException)
{
    EXPECT_EQ(ErrorOf([] { RuntimeError("%s argument %d", "draw_sprite", 2); }), "draw_sprite argument 2");
    // A text is never read as a format.
    EXPECT_EQ(ErrorOf([] { RuntimeErrorText("100% sure %s"); }), "100% sure %s");
}

TEST(RuntimeError, LongTextIsCutAt1023Characters)
{
    const std::string longText(5000, 'x');
    const std::string message = ErrorOf([&] { RuntimeError("%s", longText.c_str()); });
    EXPECT_EQ(message, std::string(1023, 'x'));
}

TEST(RuntimeError, WhileSuppressedOnlyTheRaisedFlagIsSet)
{
    g_bErrorRaised = false;
    {
        ErrorSuppressScope suppress;
        RuntimeError("ignored %d", 1);
        EXPECT_TRUE(g_bErrorRaised);
        // Cleared between the two calls, so that the next check shows what FatalError does and not
        // what RuntimeError left behind.
        g_bErrorRaised = false;
        FatalError(nullptr, "DoAdd :: Execution Error");
        EXPECT_TRUE(g_bErrorRaised);
    }
    EXPECT_FALSE(g_bErrorsSuppressed);
    g_bErrorRaised = false;
    EXPECT_EQ(ErrorOf([] { FatalError(nullptr, "DoAdd :%d: undefined value", 1); }),
              "DoAdd :1: undefined value");
    EXPECT_TRUE(g_bErrorRaised);
    g_bErrorRaised = false;
}

TEST(StringParsers, TakeTheLeadingNumberAndIgnoreTheRest)
{
    double d = 0;
    int32_t i = 0;
    int64_t l = 0;
    bool b = false;

    EXPECT_TRUE(VM_ParseReal("12abc", &d));
    EXPECT_EQ(d, 12.0);
    EXPECT_TRUE(VM_ParseReal("  -1.5e2", &d));
    EXPECT_EQ(d, -150.0);
    EXPECT_FALSE(VM_ParseReal("abc", &d));
    EXPECT_FALSE(VM_ParseReal(nullptr, &d));

    EXPECT_TRUE(VM_ParseInt32("12abc", &i));
    EXPECT_EQ(i, 12);
    EXPECT_TRUE(VM_ParseInt32("4294967297", &i)); // taken as 32 bits
    EXPECT_EQ(i, 1);
    EXPECT_FALSE(VM_ParseInt32("x1", &i));

    // This is 2^53 + 1, which a double cannot hold, so the exact result shows that the digits are
    // not read as a real.
    EXPECT_TRUE(VM_ParseInt64("9007199254740993xyz", &l));
    EXPECT_EQ(l, 9007199254740993LL);

    EXPECT_TRUE(VM_ParseBool("0.7", &b));
    EXPECT_TRUE(b);
    // A number counts as true only above one half: 0.7 does, 0.5 does not.
    EXPECT_TRUE(VM_ParseBool("0.5", &b));
    EXPECT_FALSE(b);
    EXPECT_TRUE(VM_ParseBool("TRUE", &b));
    EXPECT_TRUE(b);
    EXPECT_TRUE(VM_ParseBool("False", &b));
    EXPECT_FALSE(b);
    EXPECT_FALSE(VM_ParseBool("yes", &b));
}

TEST(StringParsers, DecimalDigitsAreWholeTextsOfDigitsOnly)
{
    struct Case
    {
        const char* text;
        bool accepted;
        int64_t value;
    };
    // An expected value of -1 on an accepted text stands for "some value above INT32_MAX", since
    // the digits no longer fit.
    const Case cases[] = {
        {"0", true, 0},           {"0042", true, 42},   {"2147483647", true, 2147483647},
        {"", false, 0},           {nullptr, false, 0},  {"-1", false, 0},
        {"+1", false, 0},         {" 1", false, 0},     {"12a", false, 0},
        {"1.5", false, 0},        {"99999999999999999999999", true, -1},
    };
    for (const Case& c : cases)
    {
        // The 7 is a marker: a refused text must leave the output untouched.
        int64_t value = 7;
        EXPECT_EQ(Text_DecimalDigits(c.text, &value), c.accepted) << (c.text != nullptr ? c.text : "null");
        if (!c.accepted)
            EXPECT_EQ(value, 7) << c.text;
        else if (c.value >= 0)
            EXPECT_EQ(value, c.value) << c.text;
        else // past int32: stays above it however long
            EXPECT_GT(value, int64_t(INT32_MAX)) << c.text;
    }
    // Unlike Text_DecimalDigits, this accepts leading blanks, a sign and trailing text, and gives
    // 0 when there is no number.
    EXPECT_EQ(Text_Base10(" -12x"), -12);
    EXPECT_EQ(Text_Base10("x"), 0);
    EXPECT_EQ(Text_Base10(nullptr), 0);
}

TEST(StringParsers, ReportingConversionsNameTheText)
{
    bool failed = false;
    EXPECT_EQ(VM_StringToReal("2.5", true, &failed), 2.5);
    EXPECT_FALSE(failed);
    // With reporting off, a failure gives 0 and sets the flag; with it on, the same text raises an
    // error.
    EXPECT_EQ(VM_StringToReal("pear", false, &failed), 0.0);
    EXPECT_TRUE(failed);
    EXPECT_EQ(ErrorOf([&] { VM_StringToReal("pear", true, &failed); }),
              "unable to convert string \"pear\" to float");
    EXPECT_EQ(ErrorOf([&] { VM_StringToBool("maybe", true, &failed); }),
              "unable to convert string \"maybe\" to bool");
    EXPECT_EQ(ErrorOf([&] { VM_StringToInt64("none", true, &failed); }),
              "unable to convert string \"none\" to int64");
    EXPECT_TRUE(VM_StringToBool("true", true, &failed));
    // A conversion that succeeds also clears the flag.
    EXPECT_FALSE(failed);
    EXPECT_EQ(VM_StringToInt64("-42", true, &failed), -42);
}

} // namespace
