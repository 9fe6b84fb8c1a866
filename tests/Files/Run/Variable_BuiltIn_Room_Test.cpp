// The room, background and view builtin variables over the running room.
#include "Files/Code/Code_EventContext.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Variable_BuiltIn.h"
#include "Files/Run/Variable_BuiltIn_Accessors.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Game.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_FrameClock.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{

// The four makers below build values by hand, so each clears the flags before it sets a kind. A
// value passed to the fixture's Set is freed there, so the caller must neither free it nor pass it
// a second time.
RValue Num(double d)
{
    RValue v;
    v.flags = 0;
    v.kind = KIND_REAL;
    v.real = d;
    return v;
}

RValue Int(int32_t i)
{
    RValue v;
    v.flags = 0;
    RValue_SetInt32(&v, i);
    return v;
}

RValue Bool(bool b)
{
    RValue v;
    v.flags = 0;
    RValue_SetBool(&v, b);
    return v;
}

// Unlike the number makers, this one allocates: the RefString it makes must be released with
// RValue_Free, which Set does for the values it is given.
RValue Str(const char* text)
{
    RValue v;
    v.flags = 0;
    v.kind = KIND_STRING;
    v.str = RefString::Make(text);
    return v;
}

// Swaps the main log for an in-memory one for the lifetime of the object.
struct CapturedMainLog
{
    // The log pointer is swapped in the constructor body, after both members are built, and put
    // back in the destructor body, before text is destroyed, so g_pMainLog never points at a dead
    // console. Objects of this type must therefore end in the reverse order of their creation.
    CapturedMainLog() : saved(g_pMainLog) { g_pMainLog = &text; }
    ~CapturedMainLog() { g_pMainLog = saved; }
    tagIConsole* saved;
    TErrStreamConsole text;
};

// Stands for a variable used without an array index. In the cases below it reaches slot 0 of the
// backgrounds and views, while instance_id finds no instance with it.
constexpr int32_t NO_INDEX = BUILTIN_VARIABLE_NO_INDEX;

// A write of one value, what reads back (at readIndex) and where it landed
// in the room record.
struct FieldCase
{
    const char* name;
    // The index used for the write. It may lie outside the slots on purpose, with readIndex then
    // naming the slot where the value should turn up: view_xview written at 9 is read back from
    // slot 0.
    int32_t index;
    double value;
    int32_t readIndex;
    // Compared exactly with both the read-back value and the room field, so a value stored as a
    // float is given as the float's own value, such as double(0.1f) and not 0.1.
    double expected;
    // Reads the room record directly, so a setter and getter that agree with each other but use
    // the wrong slot or member still fail.
    std::function<double(const CRoom&)> field;
};

// Puts a fresh room behind Run_Room for each test and drives the variables by name through the
// builtin table, as Set and Get do. Run_Room, the event context, the game file's mode and the
// frame clock are shared by the whole test program, so SetUp saves them and TearDown puts them
// back.
class RoomVariables : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The table has to be filled before the first look-up by name; TearDown clears it again.
        Variable_BuiltIn_Init();
        savedRoom = Run_Room;
        savedRoomIndex = CurrentEventContext.roomIndex;
        savedVersion2 = g_GameFile.version2Mode;
        savedRate = g_FrameClock.FramesPerSecond();
        // Tests start outside version-2 mode, where room_speed is kept in the room's own m_speed;
        // the test of the other mode switches it on itself.
        g_GameFile.version2Mode = false;
        g_RunGlobals.transitionKind = 0;
        g_RunGlobals.viewCurrent = 0;
        PendingRoomCommand = ROOM_COMMAND_NONE;
        Run_Room = &room;
    }
    void TearDown() override
    {
        // Each instance leaves the room's active list before it is deleted, since the room
        // outlives this loop and would otherwise hold pointers to freed instances.
        for (CInstance* instance : instances)
        {
            room.UnlinkActive(instance);
            delete instance;
        }
        // Only a test that called Room_Add has rooms to free here; the fixture's own room is a
        // plain member and is not one of them.
        if (Room_Number() > 0)
            Room_FreeAll();
        // The room member dies with the fixture, so Run_Room must stop pointing at it before then.
        Run_Room = savedRoom;
        CurrentEventContext.roomIndex = savedRoomIndex;
        g_GameFile.version2Mode = savedVersion2;
        g_FrameClock.SetFrameRate(savedRate);
        g_RunGlobals.transitionKind = 0;
        PendingRoomCommand = ROOM_COMMAND_NONE;
        Variable_BuiltIn_Clear();
    }

    // Writes through the table (no self: these variables ignore it); an
    // error raised comes back as its message.
    std::string Set(const char* name, RValue value, int32_t index = NO_INDEX)
    {
        // EXPECT is used here and not ASSERT because gtest's fatal checks return from the function
        // without a value, which a function that returns a string cannot do.
        const int32_t id = Variable_BuiltIn_Find(name);
        EXPECT_GE(id, 0) << name;
        std::string error;
        // A refused write is an expected result in several tests, so its exception becomes the
        // returned text; an empty string means that no error was raised.
        try
        {
            EXPECT_TRUE(Variable_BuiltIn_Set(nullptr, id, index, &value)) << name;
        }
        catch (const ZrTXSException& e)
        {
            error = e.Message();
        }
        // Reached after a normal write and after a caught error alike, so a string value is
        // released in both.
        RValue_Free(&value);
        return error;
    }
    RValue Get(const char* name, int32_t index = NO_INDEX)
    {
        const int32_t id = Variable_BuiltIn_Find(name);
        EXPECT_GE(id, 0) << name;
        RValue r;
        // Starts as undefined so that the result is well defined even if the getter stores
        // nothing; ReadsUndefined relies on this, and so does the later RValue_Free.
        RValue_SetUndefined(&r);
        EXPECT_TRUE(Variable_BuiltIn_Get(nullptr, id, index, &r)) << name;
        return r;
    }
    double Real(const char* name, int32_t index = NO_INDEX)
    {
        RValue r = Get(name, index);
        // The kind is checked as well as the number: flags and counts such as room_persistent and
        // instance_count must read as reals too, not as bools or integers.
        EXPECT_EQ(r.kind & KIND_MASK, KIND_REAL) << name << "[" << index << "]";
        const double d = r.real;
        RValue_Free(&r);
        return d;
    }
    std::string Text(const char* name)
    {
        RValue r = Get(name);
        // The text is copied out before the value is freed. The marker "<not text>" keeps a value
        // of another kind from passing as an empty caption.
        std::string s =
            (r.kind & KIND_MASK) == KIND_STRING && r.str != nullptr ? r.str->Text() : "<not text>";
        RValue_Free(&r);
        return s;
    }
    bool ReadsUndefined(const char* name, int32_t index = NO_INDEX)
    {
        RValue r = Get(name, index);
        const bool undefined = (r.kind & KIND_MASK) == KIND_UNDEFINED;
        RValue_Free(&r);
        return undefined;
    }
    void ExpectCases(const std::vector<FieldCase>& cases)
    {
        // The cases share one room and run in order, so a later case starts from what the earlier
        // ones wrote. Two cases on the same field, such as view_visible going to 0 and then to 1,
        // show that the write really changes it.
        for (const FieldCase& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + " = " + std::to_string(c.value));
            EXPECT_EQ(Set(c.name, Num(c.value), c.index), "");
            EXPECT_EQ(Real(c.name, c.readIndex), c.expected);
            EXPECT_EQ(c.field(room), c.expected);
        }
    }
    CInstance* AddInstance(int32_t id, float depth)
    {
        CInstance* instance = CInstance::New(id, -1, false, 0.0f, 0.0f);
        // The depth must be set before InsertByDepth, which uses it to choose the place in the
        // active list.
        instance->m_depth = depth;
        room.InsertByDepth(instance);
        // The fixture owns the instance from here on; TearDown unlinks and deletes it.
        instances.push_back(instance);
        return instance;
    }

    CRoom room;
    std::vector<CInstance*> instances;
    CRoom* savedRoom = nullptr;
    int32_t savedRoomIndex = -1;
    bool savedVersion2 = false;
    double savedRate = 0.0;
};

TEST_F(RoomVariables, RoomSettingsFollowTheConversionRules)
{
    // Sizes round to the nearest integer with halves going to the even one: 100.5 gives 100, but
    // 101.5 gives 102. Flags are true only above one half, so 0.5 and -1 give 0 while 1.5 gives 1.
    // The room speed is truncated, so 2.7 gives 2. The last case leaves the speed at 60, which the
    // refused writes below depend on.
    const std::vector<FieldCase> cases = {
        {"room_width", NO_INDEX, 100.5, NO_INDEX, 100, [](const CRoom& r) { return r.m_width; }},
        {"room_width", NO_INDEX, 101.5, NO_INDEX, 102, [](const CRoom& r) { return r.m_width; }},
        {"room_height", NO_INDEX, 2.5, NO_INDEX, 2, [](const CRoom& r) { return r.m_height; }},
        {"room_persistent", NO_INDEX, 1, NO_INDEX, 1, [](const CRoom& r) { return r.m_bPersistent; }},
        {"room_persistent", NO_INDEX, 0.5, NO_INDEX, 0, [](const CRoom& r) { return r.m_bPersistent; }},
        {"room_persistent", NO_INDEX, 1.5, NO_INDEX, 1, [](const CRoom& r) { return r.m_bPersistent; }},
        {"room_persistent", NO_INDEX, -1, NO_INDEX, 0, [](const CRoom& r) { return r.m_bPersistent; }},
        {"room_speed", NO_INDEX, 2.7, NO_INDEX, 2, [](const CRoom& r) { return r.m_speed; }},
        {"room_speed", NO_INDEX, 60, NO_INDEX, 60, [](const CRoom& r) { return r.m_speed; }},
    };
    ExpectCases(cases);

    // A speed that rounds or truncates to nothing is refused; the speed stays.
    for (double bad : {0.4, -5.0, 0.0, 0.6})
    {
        SCOPED_TRACE(bad);
        // The value 0.6 is the telling one: it would round to 1, but it truncates to 0 and is
        // refused like the others.
        EXPECT_EQ(Set("room_speed", Num(bad)), "Trying to set the room speed to a value <= 0.");
        EXPECT_EQ(room.m_speed, 60);
    }

    // The caption takes a copy of a string and drops anything else.
    Set("room_caption", Str("Hall"));
    EXPECT_EQ(Text("room_caption"), "Hall");
    ASSERT_NE(room.m_pCaption, nullptr);
    EXPECT_STREQ(room.m_pCaption, "Hall");
    Set("room_caption", Num(5));
    // A number does not become text: the old caption is dropped, the pointer becomes null, and the
    // variable reads as an empty string.
    EXPECT_EQ(room.m_pCaption, nullptr);
    EXPECT_EQ(Text("room_caption"), "");

    // A transition kind never sticks, and says so.
    {
        CapturedMainLog log;
        // The write raises no error; the complaint goes to the main log only, which is why the log
        // is captured for this block.
        EXPECT_EQ(Set("transition_kind", Num(3)), "");
        EXPECT_EQ(Real("transition_kind"), 0);
        EXPECT_STREQ(log.text.Text(), "BUG: Room transitions don't function well - setting to 0 - look at "
                                      "Variable_BuiltIn SV_TransitionKind() .\n");
    }
    Set("transition_steps", Num(12));
    EXPECT_EQ(Real("transition_steps"), 0);
}

TEST_F(RoomVariables, RoomSpeedIsTheGameSpeedInVersionTwoMode)
{
    g_GameFile.version2Mode = true;
    room.m_speed = 30;
    EXPECT_EQ(Set("room_speed", Num(59.94)), "");
    // The fraction survives here, whereas the room's own speed would have been truncated to 59.
    EXPECT_DOUBLE_EQ(Real("room_speed"), 59.94);
    // The write goes to the game speed alone and leaves the room record at 30.
    EXPECT_EQ(room.m_speed, 30);
    EXPECT_EQ(Set("room_speed", Num(0.4)), "Trying to set the room speed to a value <= 0.");
    EXPECT_DOUBLE_EQ(Real("room_speed"), 59.94);
    // Without a room it is still the game speed.
    Run_Room = nullptr;
    EXPECT_EQ(Set("room_speed", Num(25)), "");
    EXPECT_DOUBLE_EQ(Real("room_speed"), 25);
}

TEST_F(RoomVariables, RoomGotoAndTheRoomOrder)
{
    EXPECT_EQ(Real("room_first"), -1); // no room order
    EXPECT_EQ(Real("room_last"), -1);
    // Fatal checks, because the cases below need rooms 0 and 1 to exist under exactly these
    // numbers.
    ASSERT_EQ(Room_Add(), 0);
    ASSERT_EQ(Room_Add(), 1);
    CurrentEventContext.roomIndex = 0;

    // Whatever kind the value is, it is converted, never reinterpreted.
    struct Case
    {
        const char* what;
        RValue value;
        int32_t pending;
    };
    // Each value serves for a single write, since Set frees it; the numeric string must not be
    // used again after its turn. The 0.5 case gives room 0 by the same rounding of halves to even
    // as the room sizes.
    const Case cases[] = {
        {"real", Num(1), 1},     {"real halves to even", Num(0.5), 0}, {"int32", Int(1), 1},
        {"bool", Bool(true), 1}, {"numeric string", Str("1"), 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Cleared on each pass, so that a request left by the previous case cannot pass for this
        // one's.
        PendingRoomCommand = ROOM_COMMAND_NONE;
        // A nonzero kind is planted so that the check for 0 below proves that the write of room
        // cleared it.
        g_RunGlobals.transitionKind = 5;
        EXPECT_EQ(Set("room", c.value), "");
        EXPECT_EQ(PendingRoomCommand, c.pending);
        EXPECT_EQ(g_RunGlobals.transitionKind, 0);
        // The room changes at the end of the step, not now.
        EXPECT_EQ(Real("room"), 0);
    }

    PendingRoomCommand = ROOM_COMMAND_NONE;
    // Only rooms 0 and 1 were added, so 7 is refused with an error, and the pending command
    // becomes quit instead of a room number.
    EXPECT_EQ(Set("room", Num(7)), "Unexisting room number: 7");
    EXPECT_EQ(PendingRoomCommand, ROOM_COMMAND_QUIT);
}

TEST_F(RoomVariables, InstanceCountAndInstanceIdWalkTheActiveList)
{
    // Added out of depth order on purpose: the ids must come back by rising depth (1, 3, 5), which
    // gives 100001, 100002, 100003, and not in the order of insertion.
    AddInstance(100003, 5.0f);
    AddInstance(100001, 1.0f);
    AddInstance(100002, 3.0f);
    EXPECT_EQ(Real("instance_count"), 3);
    const struct
    {
        // Past the end, below zero and without an index, instance_id reads -4 and raises no error.
        int32_t index;
        double id;
    } cases[] = {{0, 100001}, {1, 100002}, {2, 100003}, {3, -4}, {-1, -4}, {NO_INDEX, -4}};
    for (const auto& c : cases)
        EXPECT_EQ(Real("instance_id", c.index), c.id) << c.index;
}

TEST_F(RoomVariables, BackgroundsAddressTheirSlotAndField)
{
    // Makes a reader for one member of slot i. Both are captured by value, so the reader stays
    // valid after bg returns, and the generic parameter lets members of different types share it.
    auto bg = [](int32_t i, auto member)
    { return [i, member](const CRoom& r) { return double(r.m_backgrounds[i].*member); }; };
    // Indices 9 and -1 fall back to slot 0, while 7 still has a slot of its own. Integer fields
    // round halves to even (3.5 gives 4, 255.5 gives 256) and flags need more than one half. A
    // blend of -1 reads back as -1, but the room colour reads the same bits as unsigned,
    // 4294967295. The colour belongs to the room, so an index given with it has no effect.
    const std::vector<FieldCase> cases = {
        {"background_visible", NO_INDEX, 0.5, 0, 0, bg(0, &RoomBackground::visible)},
        {"background_visible", 3, 1, 3, 1, bg(3, &RoomBackground::visible)},
        {"background_foreground", 2, 1, 2, 1, bg(2, &RoomBackground::foreground)},
        {"background_index", 7, 3.5, 7, 4, bg(7, &RoomBackground::index)},
        {"background_x", 9, 10, 0, 10, bg(0, &RoomBackground::x)},
        {"background_x", -1, 12, NO_INDEX, 12, bg(0, &RoomBackground::x)},
        {"background_y", 1, 1.1, 1, double(1.1f), bg(1, &RoomBackground::y)},
        {"background_htiled", 4, 0, 4, 0, bg(4, &RoomBackground::tileHorizontally)},
        {"background_vtiled", 4, 0.5, 4, 0, bg(4, &RoomBackground::tileVertically)},
        {"background_xscale", 5, 2.5, 5, 2.5, bg(5, &RoomBackground::xscale)},
        {"background_yscale", 5, -1, 5, -1, bg(5, &RoomBackground::yscale)},
        {"background_hspeed", 6, 0.3, 6, double(0.3f), bg(6, &RoomBackground::hspeed)},
        {"background_vspeed", 6, -2, 6, -2, bg(6, &RoomBackground::vspeed)},
        {"background_alpha", 1, 0.25, 1, 0.25, bg(1, &RoomBackground::alpha)},
        {"background_blend", 2, 255.5, 2, 256,
         [](const CRoom& r) { return double(r.m_backgrounds[2].blend); }},
        {"background_blend", 2, -1, 2, -1,
         [](const CRoom& r) { return double(int32_t(r.m_backgrounds[2].blend)); }},
        {"background_color", NO_INDEX, 0xFF8000, NO_INDEX, 0xFF8000,
         [](const CRoom& r) { return double(r.m_colour); }},
        {"background_colour", 3, 255, NO_INDEX, 255, [](const CRoom& r) { return double(r.m_colour); }},
        {"background_color", NO_INDEX, -1, NO_INDEX, 4294967295.0,
         [](const CRoom& r) { return double(r.m_colour); }},
        {"background_showcolor", NO_INDEX, 0.5, NO_INDEX, 0, [](const CRoom& r) { return r.m_bShowColour; }},
        {"background_showcolour", NO_INDEX, 1, NO_INDEX, 1, [](const CRoom& r) { return r.m_bShowColour; }},
    };
    ExpectCases(cases);
    // Each spelling reads the other's write.
    Set("background_colour", Num(0x123456));
    EXPECT_EQ(Real("background_color"), 0x123456);
    Set("background_showcolor", Num(0));
    EXPECT_EQ(Real("background_showcolour"), 0);
    // No background resource is named: no size.
    room.m_backgrounds[0].index = 0;
    EXPECT_EQ(Real("background_width", 0), 0);
    EXPECT_EQ(Real("background_height", 0), 0);
}

TEST_F(RoomVariables, ViewsAddressTheirSlotAndField)
{
    // The same kind of reader as bg above, over the view slots.
    auto vw = [](int32_t i, auto member)
    { return [i, member](const CRoom& r) { return double(r.m_views[i].*member); }; };
    // The view's position and size keep fractions (240.5 stays), while ports and borders are
    // rounded with halves to even: 2.5 gives 2, 3.5 gives 4 and 16.5 gives 16. Index 8 is already
    // outside the slots and lands in slot 0. A flag written as 2 is stored as 1, and view_enabled
    // is one setting for the room whatever the index.
    const std::vector<FieldCase> cases = {
        {"view_xview", 9, 10, NO_INDEX, 10, vw(0, &RoomView::viewX)},
        {"view_xview", 2, 0.1, 2, double(0.1f), vw(2, &RoomView::viewX)},
        {"view_yview", 1, -20, 1, -20, vw(1, &RoomView::viewY)},
        {"view_wview", 3, 320, 3, 320, vw(3, &RoomView::viewWidth)},
        {"view_hview", 3, 240.5, 3, 240.5, vw(3, &RoomView::viewHeight)},
        {"view_xport", 4, 2.5, 4, 2, vw(4, &RoomView::portX)},
        {"view_yport", 4, 3.5, 4, 4, vw(4, &RoomView::portY)},
        {"view_wport", 5, 800, 5, 800, vw(5, &RoomView::portWidth)},
        {"view_hport", 5, 600, 5, 600, vw(5, &RoomView::portHeight)},
        {"view_angle", 6, 45.5, 6, 45.5, vw(6, &RoomView::angle)},
        {"view_hborder", 7, 16.5, 7, 16, vw(7, &RoomView::borderX)},
        {"view_vborder", 7, 8, 7, 8, vw(7, &RoomView::borderY)},
        {"view_hspeed", 1, 4, 1, 4, vw(1, &RoomView::speedX)},
        {"view_vspeed", 1, -1, 1, -1, vw(1, &RoomView::speedY)},
        {"view_object", 0, 100005, 0, 100005, vw(0, &RoomView::object)},
        {"view_surface_id", 2, 3, 2, 3, vw(2, &RoomView::surface)},
        {"view_camera", 8, 4, 0, 4, vw(0, &RoomView::camera)},
        {"view_visible", 3, 0.5, 3, 0, vw(3, &RoomView::visible)},
        {"view_visible", 3, 2, 3, 1, vw(3, &RoomView::visible)},
        {"view_enabled", 5, 1, NO_INDEX, 1, [](const CRoom& r) { return r.m_bViewsEnabled; }},
        {"view_enabled", NO_INDEX, 0.5, 5, 0, [](const CRoom& r) { return r.m_bViewsEnabled; }},
    };
    ExpectCases(cases);
    // The current view comes from the run globals and not from the room, so it is set there
    // directly. It goes back to 0 at the end because TearDown does not reset it.
    g_RunGlobals.viewCurrent = 3;
    EXPECT_EQ(Real("view_current"), 3);
    g_RunGlobals.viewCurrent = 0;
}

// Before the first room starts: the defaults of each variable, writes that
// change nothing, and never a dereference of the missing room.
TEST_F(RoomVariables, WithoutARoom)
{
    Run_Room = nullptr;
    const char* minusOne[] = {"room_width",           "room_height",        "room_persistent",
                              "instance_count",       "background_color",   "background_colour",
                              "background_showcolor", "background_visible", "background_foreground",
                              "background_index",     "background_x",       "background_y",
                              "background_htiled",    "background_vtiled",  "background_xscale",
                              "background_yscale",    "background_hspeed",  "background_vspeed",
                              "background_blend",     "background_alpha",   "view_enabled",
                              "view_current",         "view_visible",       "view_xview",
                              "view_yview",           "view_wview",         "view_hview",
                              "view_xport",           "view_yport",         "view_wport",
                              "view_hport",           "view_angle",         "view_hborder",
                              "view_vborder",         "view_hspeed",        "view_vspeed",
                              "view_object"};
    for (const char* name : minusOne)
    {
        // The same index 2 is passed to each name, whether or not it is an array, since without a
        // room both sorts give the default.
        EXPECT_EQ(Real(name, 2), -1) << name;
        // Variables that cannot be set are only read; for the rest, the write must succeed without
        // an error and still leave the default in place.
        if (Variable_BuiltIn_Record(Variable_BuiltIn_Find(name))->canSet)
        {
            EXPECT_EQ(Set(name, Num(5), 2), "") << name;
            EXPECT_EQ(Real(name, 2), -1) << name;
        }
    }
    // The camera differs from the other view fields: its default without a room is 0, not -1.
    EXPECT_EQ(Real("view_camera"), 0);
    EXPECT_EQ(Set("view_camera", Num(3)), "");
    EXPECT_EQ(Real("view_camera"), 0);
    EXPECT_TRUE(ReadsUndefined("view_surface_id", 1));
    EXPECT_EQ(Set("view_surface_id", Num(3), 1), "");
    EXPECT_TRUE(ReadsUndefined("room_speed"));
    EXPECT_EQ(Set("room_speed", Num(40)), "");
    // The range check comes even without a room: 40 is accepted and goes nowhere, but 0 still
    // raises the error.
    EXPECT_EQ(Set("room_speed", Num(0)), "Trying to set the room speed to a value <= 0.");
    EXPECT_EQ(Text("room_caption"), "");
    EXPECT_EQ(Set("room_caption", Str("x")), "");
    EXPECT_EQ(Text("room_caption"), "");
    EXPECT_EQ(Real("instance_id", 0), -4);
    EXPECT_EQ(Real("background_width"), 0);
    // The room that never changed: none of the writes above reached it.
    EXPECT_EQ(room.m_width, 640);
    // These are the values a new room starts with. The fixture's room is still alive though
    // Run_Room is null, so a write of 40 that reached it would show here.
    EXPECT_EQ(room.m_speed, 30);
    // Slots 0 and 1 are checked because the camera was written without an index and the surface
    // with index 1.
    EXPECT_EQ(room.m_views[0].camera, -1);
    EXPECT_EQ(room.m_views[1].surface, -1);
}

} // namespace
