// The builtin-variable table and the accessors of the instance, argument,
// game, input, time and system variables.
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_VM.h"
#include "Files/Code/Variable_BuiltIn.h"
#include "Files/Run/Variable_BuiltIn_Accessors.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Run/Run_GameState.h"
#include "Variable_BuiltIn_TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace
{

// Drives the builtin variables by name and checks what they read back. SetUp builds the table,
// resets the game state and makes an instance, which becomes self; Set and Get look the name up in
// the table and run the access for that instance and index. A refused access surfaces as a
// ZrTXSException, whose message ErrorOf hands to the test, while another exception type passes
// through. SetUp and TearDown run around each test, so table and instance start afresh.
std::string ErrorOf(const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const ZrTXSException& e)
    {
        return e.Message();
    }
    return "";
}

RValue Num(double d)
{
    RValue v;
    v.flags = 0;
    v.kind = KIND_REAL;
    v.real = d;
    return v;
}

RValue Str(const char* text)
{
    RValue v;
    v.flags = 0;
    v.kind = KIND_STRING;
    v.str = RefString::Make(text);
    return v;
}

class BuiltinVariables : public ::testing::Test, protected BuiltinVariableAccess
{
protected:
    void SetUp() override
    {
        // Comes first because an access by name starts with a lookup in this table. TearDown
        // clears it again, which also drops the filler records of the capacity test.
        Variable_BuiltIn_Init();
        GameState_Reset();
        instance = CInstance::New(100001, -1, false, 0, 0);
        // Set and Get pass on self, not instance. Left null, instance variables would read as
        // undefined and writes would do nothing.
        self = instance;
    }
    void TearDown() override
    {
        delete instance;
        Variable_BuiltIn_Clear();
    }

    CInstance* instance = nullptr;
};

TEST_F(BuiltinVariables, TheTableHoldsEveryRecordInOrder)
{
    // Ids count from 0, so the 89 instance records take 0 to 88 and argument_relative at 89 is the
    // first after them; browser_height at 212 is the last of 213.
    EXPECT_EQ(Variable_BuiltIn_Count(), 213);
    EXPECT_EQ(Variable_BuiltIn_InstanceCount(), 89);
    EXPECT_EQ(Variable_BuiltIn_Find("x"), 0);
    EXPECT_EQ(Variable_BuiltIn_Find("argument_relative"), 89);
    EXPECT_EQ(Variable_BuiltIn_Find("argument"), 90);
    EXPECT_EQ(Variable_BuiltIn_Find("argument0"), 91);
    // The numbered arguments lie side by side: argumentN is 91 + N, so argument15 is 106.
    EXPECT_EQ(Variable_BuiltIn_Find("argument15"), 106);
    EXPECT_EQ(Variable_BuiltIn_Find("os_type"), 207);
    EXPECT_EQ(Variable_BuiltIn_Find("browser_height"), 212);
    EXPECT_EQ(Variable_BuiltIn_Find("sequence_instance"), 88);
    EXPECT_EQ(Variable_BuiltIn_Find("my_variable"), -1);
    EXPECT_STREQ(Variable_BuiltIn_GetName(213), "<unknown built-in variable>");

    // Read-only records have no setter; writable ones do.
    EXPECT_FALSE(Variable_BuiltIn_Record(Variable_BuiltIn_Find("fps"))->canSet);
    EXPECT_FALSE(Variable_BuiltIn_Record(Variable_BuiltIn_Find("id"))->canSet);
    EXPECT_TRUE(Variable_BuiltIn_Record(Variable_BuiltIn_Find("x"))->canSet);
    EXPECT_FALSE(Variable_BuiltIn_Record(Variable_BuiltIn_Find("view_current"))->canSet);

    // The two spellings are separate records sharing their accessors.
    const BuiltinVariable* color = Variable_BuiltIn_Record(Variable_BuiltIn_Find("background_color"));
    const BuiltinVariable* colour = Variable_BuiltIn_Record(Variable_BuiltIn_Find("background_colour"));
    EXPECT_NE(color, colour);
    EXPECT_EQ(color->getter, colour->getter);
    EXPECT_EQ(color->setter, colour->setter);

    // Exactly 500 records fit; the next is refused.
    char name[32];
    // Starts at the current count, 213, and adds 287 records, extra213 to extra499, to reach
    // exactly 500.
    for (int32_t i = Variable_BuiltIn_Count(); i < 500; ++i)
    {
        snprintf(name, sizeof name, "extra%d", i);
        Variable_BuiltIn_Add(name, color->getter, nullptr);
    }
    EXPECT_EQ(Variable_BuiltIn_Count(), 500);
    Variable_BuiltIn_Add("one_too_many", color->getter, nullptr);
    EXPECT_EQ(Variable_BuiltIn_Count(), 500);
    EXPECT_EQ(Variable_BuiltIn_Find("one_too_many"), -1);
}

TEST_F(BuiltinVariables, MotionKeepsDirectionSpeedAndComponentsInStep)
{
    struct Case
    {
        const char* name;
        double value;
        const char* read;
        double expected;
    };
    // A direction is wrapped into one turn: -90 + 360 gives 270 and 725 - 720 gives 5.
    // gravity_direction is kept as written, so -90 stays -90.
    const Case cases[] = {
        {"direction", -90, "direction", 270},
        {"direction", 725, "direction", 5},
        {"gravity_direction", -90, "gravity_direction", -90},
        {"x", 0.1, "x", double(0.1f)}, // stored narrowed
    };
    for (const Case& c : cases)
    {
        Set(c.name, Num(c.value));
        EXPECT_NEAR(Real(c.read), c.expected, 1e-4) << c.name << " = " << c.value;
    }

    Set("direction", Num(90));
    Set("speed", Num(4));
    // hspeed is 4 * cos 90 = 0 and vspeed is -4 * sin 90 = -4, both derived from the two writes
    // above.
    EXPECT_NEAR(Real("hspeed"), 0, 1e-5);
    EXPECT_NEAR(Real("vspeed"), -4, 1e-5); // y grows downwards

    // The other way round: speed is sqrt(9 + 16) = 5, and with the vertical sign turned the
    // direction is atan2(4, 3), about 53.13 degrees.
    Set("hspeed", Num(3));
    Set("vspeed", Num(-4));
    EXPECT_NEAR(Real("speed"), 5, 1e-5);
    EXPECT_NEAR(Real("direction"), 53.13, 0.01);
}

TEST_F(BuiltinVariables, FlagsSlotsAndPathStateFollowTheConversionRules)
{
    struct Case
    {
        const char* name;
        int32_t index;
        double value;
        const char* read;
        int32_t readIndex;
        double expected;
    };
    const int32_t none = BUILTIN_VARIABLE_NO_INDEX;
    // Flags are rounded first, halves to even, and then tested for non-zero: 0.5 becomes 0 and
    // reads 0, 1.5 becomes 2 and reads 1. Alarms cut the fraction off instead, so 3.9 gives 3.
    // path_position is held down to 1 and path_positionprevious up to 0.
    const Case cases[] = {
        {"visible", none, -1, "visible", none, 1},  // non-zero flag
        {"visible", none, 0.5, "visible", none, 0}, // rounds to 0
        {"timeline_running", none, 0.5, "timeline_running", none, 0},
        {"timeline_running", none, 1.5, "timeline_running", none, 1},
        {"alarm", 12, 5, "alarm", none, 5}, // out of range: slot 0
        {"alarm", 2, 3.9, "alarm", 2, 3},   // truncated
        {"alarm", -1, 7, "alarm", 0, 7},
        {"path_position", none, 1.5, "path_position", none, 1},
        {"path_positionprevious", none, -2, "path_positionprevious", none, 0},
        {"path_endaction", none, 2.5, "path_endaction", none, 2}, // halves to even
        {"image_index", none, 100, "image_index", none, 100},
    };
    for (const Case& c : cases)
    {
        Set(c.name, Num(c.value), c.index);
        EXPECT_EQ(Real(c.read, c.readIndex), c.expected) << c.name << "[" << c.index << "] = " << c.value;
    }
}

TEST_F(BuiltinVariables, TimelineSpeedAndImageSingleDefaults)
{
    EXPECT_EQ(Real("timeline_speed"), -1); // no path state yet
    EXPECT_EQ(Real("path_index"), -1);
    // Writing path_speed brings the path state into being; from then on timeline_speed reads its
    // starting value of 1 instead of -1.
    Set("path_speed", Num(2));
    EXPECT_EQ(Real("timeline_speed"), 1);

    Set("image_speed", Num(0.5));
    // A negative image_single sets image_speed to 1, whatever it was before (0.5 here). The 3
    // below picks that frame and stops the animation with speed 0.
    Set("image_single", Num(-1));
    EXPECT_EQ(Real("image_speed"), 1);
    Set("image_single", Num(3));
    EXPECT_EQ(Real("image_index"), 3);
    EXPECT_EQ(Real("image_speed"), 0);
    EXPECT_EQ(Real("image_single"), 3);

    Set("depth", Num(10));
    // Depth must not depend on the instance's flag word: with the flags cleared, the 10 written
    // before still reads back.
    instance->m_instanceFlags = 0;
    EXPECT_EQ(Real("depth"), 10);
    Set("layer", Num(42)); // names no layer
    EXPECT_EQ(Real("layer"), -1);
}

TEST_F(BuiltinVariables, InstanceVariablesWithoutAnInstance)
{
    // A push of a builtin variable gives no self: undefined, and no write.
    for (const char* name : {"x", "alarm", "path_speed", "image_blend", "phy_mass", "id"})
    {
        // Starts as 5 so that the check below proves the getter really replaced the result with
        // undefined.
        RValue r = Num(5);
        EXPECT_TRUE(Variable_BuiltIn_Get(nullptr, Variable_BuiltIn_Find(name), 0, &r)) << name;
        EXPECT_EQ(r.kind & KIND_MASK, KIND_UNDEFINED) << name;
        RValue v = Num(1);
        Variable_BuiltIn_Set(nullptr, Variable_BuiltIn_Find(name), 0, &v);
    }
}

TEST_F(BuiltinVariables, PhysicsWithoutABody)
{
    EXPECT_EQ(Get("phy_mass").kind & KIND_MASK, KIND_UNDEFINED);
    EXPECT_NE(ErrorOf([&] { Set("phy_rotation", Num(45)); })
                  .find("as physics have not been enabled for this object."),
              std::string::npos);
}

TEST_F(BuiltinVariables, ArgumentsStayWithinTheArgumentArea)
{
    RValue args[2] = {Num(10), Num(20)};
    // Makes args the current argument area until the test ends, with 2 as the count that bounds
    // the accesses below.
    VMArgumentsScope current(args, 2);

    EXPECT_EQ(Real("argument", 1), 20);
    EXPECT_EQ(Real("argument1"), 20);
    EXPECT_EQ(Real("argument_count"), 2);
    // Past the count the two forms part: argument2 reads as undefined, while argument[2] raises
    // the error, as does argument with no index.
    EXPECT_EQ(Get("argument2").kind & KIND_MASK, KIND_UNDEFINED);
    const std::string illegal = "illegal access of argument, argument is not provided to script";
    EXPECT_NE(ErrorOf([&] { Get("argument", 2); }).find(illegal), std::string::npos);
    EXPECT_NE(ErrorOf([&] { Get("argument"); }).find(illegal), std::string::npos);

    Set("argument", Num(11), 0);
    Set("argument1", Num(21));
    EXPECT_EQ(args[0].real, 11);
    EXPECT_EQ(args[1].real, 21);
    // Slots past the count are not written: the write raises the read's error.
    EXPECT_NE(ErrorOf([&] { Set("argument", Num(1), 5); }).find(illegal), std::string::npos);
    EXPECT_NE(ErrorOf([&] { Set("argument3", Num(1)); }).find(illegal), std::string::npos);
}

TEST_F(BuiltinVariables, ScoreLivesHealthAndCaptions)
{
    EXPECT_EQ(Real("lives"), -1);
    EXPECT_EQ(Real("health"), 100);
    EXPECT_EQ(Text("caption_health"), "Health: ");
    EXPECT_EQ(Text("caption_score"), "");

    Set("score", Num(2.5));
    EXPECT_EQ(Real("score"), 2); // halves to even
    Set("lives", Num(0.5));
    EXPECT_EQ(Real("lives"), 0);
    Set("health", Num(0.5));
    EXPECT_EQ(Real("health"), 0.5); // unrounded

    Set("show_score", Num(0.5));
    EXPECT_EQ(Real("show_score"), 0);
    // Records that show_score was written at all; it is set even though the value rounded to 0.
    EXPECT_TRUE(g_GameState.showScoreWritten);

    // Captions and the last error keep the value's text, whatever its kind.
    Set("caption_score", Num(12));
    EXPECT_EQ(Text("caption_score"), "12");
    Set("caption_lives", Str("Lives: "));
    EXPECT_EQ(Text("caption_lives"), "Lives: ");
    Set("error_last", Num(3));
    EXPECT_EQ(Text("error_last"), "3");

    // error_occurred converts its value like any other number.
    Set("error_occurred", Num(0.5));
    // Here a half counts as true, unlike show_score, where 0.5 gives 0; the 0.49 below still gives
    // 0. A text is converted to its number first.
    EXPECT_EQ(Real("error_occurred"), 1);
    Set("error_occurred", Num(0.49));
    EXPECT_EQ(Real("error_occurred"), 0);
    Set("error_occurred", Str("1"));
    EXPECT_EQ(Real("error_occurred"), 1);
    // The last write left this global true; it is put back so that the state does not reach later
    // tests.
    g_bErrorOccurred = false;
}

TEST_F(BuiltinVariables, InputReadsNothingUntilTheInputLayerIsThere)
{
    // The input layer's own rules are tested with it (IO_Variables_Test).
    Set("mouse_button", Num(2));
    EXPECT_EQ(Real("mouse_button"), 0);
    Set("keyboard_string", Str("abc"));
    EXPECT_EQ(Text("keyboard_string"), "");
    Set("keyboard_lastchar", Str("x"));
    EXPECT_EQ(Text("keyboard_lastchar"), "");
    EXPECT_EQ(Real("mouse_x"), 0);
}

TEST_F(BuiltinVariables, DirectoriesConstantsAndClocks)
{
    EXPECT_EQ(Text("working_directory").back(), '/');
    EXPECT_EQ(Text("program_directory").back(), '/');
    EXPECT_TRUE(std::isnan(Real("NaN")));
    EXPECT_GE(Real("current_month"), 1);
    EXPECT_LE(Real("current_weekday"), 6);
}

} // namespace
