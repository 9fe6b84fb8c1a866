// Running small games in the interpreter: a game built from .txs source and
// loaded as the runner loads one, with test builtins and builtin variables,
// and helpers to run its code blocks and look at the results.
#pragma once

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_InstanceLookup.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_RValue.h"
#include "Files/Code/Code_VM.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Variable_BuiltIn.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Script/Script_Main.h"
#include "gamebuilder/GameFile.h"
#include "gamebuilder/Source.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vmtest
{

struct TestBuiltin
{
    const char* name;
    BuiltinFn function;
    int argc;
    uint32_t flags = 0; // BUILTIN_FLAG_*
};

struct TestBuiltinVariable
{
    const char* name;
    BuiltinVarGet getter;
    BuiltinVarSet setter;
};

struct GameOptions
{
    std::vector<TestBuiltin> builtins;
    std::vector<TestBuiltinVariable> instanceVariables;
    std::vector<TestBuiltinVariable> globalVariables;
    // Registers the hidden builtins of the language runtime and the script
    // builtins before the test builtins.
    bool languageBuiltins = false;
    // Further builtin families (their registrars), after those.
    std::vector<void (*)()> families = {};
};

// A value that is released when the test is done with it.
struct Value
{
    RValue v;
    Value() { RValue_SetUndefined(&v); }
    ~Value() { RValue_Free(&v); }
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
    uint32_t Kind() const { return v.kind & KIND_MASK; }
    std::string Text() const
    {
        return Kind() == KIND_STRING && v.str != nullptr ? std::string(v.str->Text())
                                                         : std::string("<not a string>");
    }
};

// A game built from source: builtins and builtin variables registered, the
// file pre-scanned and its chunks loaded, every script linked to its code.
// Everything is undone when the game goes.
class Game
{
public:
    explicit Game(const std::string& source, GameOptions options = {});
    explicit Game(const gamebuilder::GameFile& model, GameOptions options = {});
    // A file image as it is (for damaged files); a load error throws.
    explicit Game(std::vector<uint8_t> image, GameOptions options = {});
    ~Game();
    Game(const Game&) = delete;
    Game& operator=(const Game&) = delete;

    // A code block for the entry of that name (owned by the game).
    CCode* Code(const std::string& name);
    // Runs the entry through ExecuteCode with these arguments (copied).
    void Run(const std::string& name, RValue* result, ZrObjectBase* self = nullptr,
             ZrObjectBase* other = nullptr, std::vector<RValue> arguments = {});
    // The text of the runtime error the run raised, "" when it raised none.
    std::string RunError(const std::string& name, ZrObjectBase* self = nullptr,
                         std::vector<RValue> arguments = {});

    // A global variable's value (null when unset or missing).
    const RValue* Global(const char* name) const;
    int32_t Id(const char* name) const { return Variable_FindInstance(name); }

    std::vector<uint8_t>& Image() { return m_image; }

private:
    void Load(GameOptions options);

    std::vector<uint8_t> m_image;
    std::vector<std::unique_ptr<CCode>> m_codes;
};

// Puts the program-wide state that loading and running touch back to empty.
void ResetProgramState();

// Calls recorded by the "record" builtin: copies of every argument of each call.
struct RecordedCall
{
    std::vector<RValue> arguments;
    CInstance* self;
};
std::vector<RecordedCall>& Recorded();
void ClearRecorded();
// Registered as "record" (any number of arguments; returns the argument count).
void RecordBuiltin(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// The most that the live runs held against the stack's bound (VM_HeldBytes)
// and that the memory manager had given out, over the calls of the "peak"
// builtin; and what the runs held at each call of "held" (the first
// sixteen). Neither builtin allocates, so the peaks are the code's own.
struct HeldSeen
{
    int64_t peakHeld = 0;
    int64_t peakAllocated = 0;
    int32_t count = 0;
    int64_t held[16] = {};
};
extern HeldSeen g_HeldSeen;
// Registered by tests as "peak" and "held" (no arguments, no result).
void PeakBuiltin(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void HeldBuiltin(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// Registered by tests as "fail": raises the runtime error "failed on
// purpose", whatever its arguments.
void FailingBuiltin(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Registered by tests as "nested": runs the script whose index is argument 0
// from native code (a nested run), with the arguments after it.
void NestedRunBuiltin(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Registered by tests as "collect_now": a complete collection of every
// generation while the calling code runs, counted in g_CollectionsRun.
void CollectNowBuiltin(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
extern int g_CollectionsRun;
// Whether the object is still in the object table.
bool IsLiveObject(const ZrObjectBase* object);

// While it lasts, the with-blocks' targets 1 and 2 name two and three new
// structs (the instances of the world layer, which these tests do not
// have); other targets name none.
class WithInstancesScope
{
public:
    WithInstancesScope();
    ~WithInstancesScope();
    WithInstancesScope(const WithInstancesScope&) = delete;
    WithInstancesScope& operator=(const WithInstancesScope&) = delete;

private:
    int32_t (*m_saved)(int32_t target, InstanceVisitor visit, void* user);
    void* (*m_savedWalk)(int32_t target, int64_t* count);
};

// Runs once in the ordinary run loop (the joined handlers) and once in the
// debug loop (the general ones), handing run which of the two it is; the
// debugger's flags are off again after each.
template <class Run> void InBothLoops(Run run)
{
    for (bool debugLoop : {false, true})
    {
        VM_Debug.connected = debugLoop;
        VM_Debug.debugLoop = debugLoop;
        run(debugLoop);
        VM_Debug.connected = false;
        VM_Debug.debugLoop = false;
    }
}

// A string a test holds while code may hold it too: "held_text"
// (HeldStringBuiltin, registered by the tests that use it) pushes a copy with a reference of
// its own, so that what the code still holds afterwards shows in the count.
class HeldString
{
public:
    explicit HeldString(const char* text);
    ~HeldString();
    HeldString(const HeldString&) = delete;
    HeldString& operator=(const HeldString&) = delete;
    // The references besides the test's own.
    int32_t Extra() const;
    // Lets go of one reference the code kept (and the test checked).
    void Forget();
};
void HeldStringBuiltin(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// A plain struct that tests use as self or other.
ZrObjectBase* NewStruct();
// Sets a member by variable name on an object.
void SetMember(ZrObjectBase* object, const char* name, const RValue& value);
const RValue* Member(ZrObjectBase* object, const char* name);

RValue Real(double d);
RValue Str(const char* text); // a new string value holding one reference

// A value's kind and contents as text, for comparing the outcomes of two
// runs (a real's sign is shown, so -0 and 0 differ).
std::string DescribeValue(const RValue& v);

// Locals objects alive in the object table.
int32_t LiveLocals();

// Copies of values, each holding its own references (Run takes them over).
std::vector<RValue> CopiesOf(const std::vector<RValue>& values);

// How a run's recorded calls read as text: every argument of each call, or
// only the first argument.
std::string DescribeArguments(const RecordedCall& call);
std::string DescribeFirstArgument(const RecordedCall& call);
// The first argument, with arrays and structs by their kind (not their
// address).
std::string DescribeFirstArgumentByKind(const RecordedCall& call);

// One run of a test that compares the debug loop (debugLoop) with the
// ordinary one: clears the recorded calls, runs the entry with these
// arguments (taken over, as Run takes them) and gives each recorded call as
// describe writes it, followed by "; ", or "error: <message>" when the run
// raised.
std::string RunAndDescribe(Game& game, const std::string& name, ZrObjectBase* self, ZrObjectBase* other,
                           std::vector<RValue> arguments, bool debugLoop,
                           std::string (*describe)(const RecordedCall&) = DescribeArguments);
// The same run giving the entry's result (DescribeValue) instead of the
// recorded calls, or "error: <message>".
std::string RunForResult(Game& game, const std::string& name, std::vector<RValue> arguments, bool debugLoop);

// The listing of code `name` (with its header's extras, such as "args=1")
// that runs body, code leaving one value, inside a try as the compiler
// writes it, drops that value and ends, or returns what its catch received
// (after running afterCatch, code that leaves the stack as it found it).
std::string CatchingCode(const std::string& name, const std::string& extras, const std::string& body,
                         const std::string& afterCatch = "");

} // namespace vmtest
