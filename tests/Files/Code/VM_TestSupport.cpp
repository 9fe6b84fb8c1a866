/*
 * Runs small games inside the interpreter for tests and turns what they did into text that can be
 * compared. A Game builds or takes a file image, clears the program-wide state, registers its
 * builtins and variables, and loads the image; Run then executes one entry by name. The "record"
 * builtin copies its arguments into a shared list, which RunAndDescribe reads back after the run.
 * Nearly all state here is global, and both loading and destroying a Game reset it, so two Games
 * cannot be in use at the same time.
 */
#include "Files/Run/Run_Main.h"
#include "Files/Code/Code_Door.h"
#include "Files/Code/VM_TestSupport.h"

#include "Files/Code/Code_EventContext.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_GCCollect.h"
#include "Files/Code/Code_JSObject.h"
#include "Files/Code/Code_VMBuffer.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Function/Function_Script.h"
#include "Files/Runner/Runner_CodeFixup.h"
#include "Files/TimeLine/TimeLine_Main.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <utility>

namespace vmtest
{

namespace
{

std::vector<RecordedCall> g_Recorded;

} // namespace

// Runs at the start of Load and at the end of ~Game, so a load does not depend on what an earlier
// game left behind. The test counters g_HeldSeen and g_CollectionsRun are not touched.
void ResetProgramState()
{
    TimeLine_FreeAll();
    Extension_FreeAll();
    Script_Free();
    GameFile_Reset();
    Builtin_FreeAll();
    Variable_BuiltIn_Clear();
    Variable_InitTables(0, 0);
    Variable_FreeLocalNames();
    Variable_SetLegacyIds(false);
    Variable_InitDefinedFlags();
    g_pGlobalObject = nullptr;
    g_VariableInstanceCount = 0;
    g_VariCounts = VariChunkCounts{0, 0, 0};
    GC_SetRootContainer(nullptr);
    JS_ResetExceptionState();
    JS_ResetGlobalReferences();
    VM_BadRefsIgnore = false;
    g_bErrorsSuppressed = false;
    g_bErrorRaised = false;
    g_bErrorAborting = false;
    g_bErrorOccurred = false;
    CurrentEventContext = EventContextRecord{0, 0, -1, 0, -1, nullptr};
    PendingRoomCommand = ROOM_COMMAND_NONE;
}

std::vector<RecordedCall>& Recorded()
{
    return g_Recorded;
}

void ClearRecorded()
{
    for (RecordedCall& call : g_Recorded)
    {
        // An RValue does not release its string or array when it goes out of scope, so clearing
        // the vector alone would leak the references the copies hold.
        for (RValue& v : call.arguments)
            RValue_Free(&v);
    }
    g_Recorded.clear();
}

HeldSeen g_HeldSeen;

void PeakBuiltin(RValue&, CInstance*, CInstance*, int, RValue*)
{
    // The peaks only rise and are carried from one game to the next, so a test that wants its own
    // figures clears g_HeldSeen first.
    g_HeldSeen.peakHeld = std::max(g_HeldSeen.peakHeld, VM_HeldBytes);
    g_HeldSeen.peakAllocated = std::max(g_HeldSeen.peakAllocated, MemoryManager::TotalAllocated());
}

void HeldBuiltin(RValue&, CInstance*, CInstance*, int, RValue*)
{
    // count is also the next free index and stops at 16, so a count of 16 can mean that there were
    // more calls.
    if (g_HeldSeen.count < 16)
        g_HeldSeen.held[g_HeldSeen.count++] = VM_HeldBytes;
}

void FailingBuiltin(RValue&, CInstance*, CInstance*, int, RValue*)
{
    RuntimeError("failed on purpose");
}

void NestedRunBuiltin(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    // (Runs game code on purpose: a door.)
    const CodeDoor door;
    // The first argument is the script index and the rest move down by one: with arguments 7, a,
    // b, argc is 3 and script 7 runs with the two arguments a and b. At least the index must be
    // passed.
    Script_Execute(GetArgInt32(args, 0), SelfObject(self), SelfObject(other), argc - 1, &result, args + 1);
}

int g_CollectionsRun = 0;

void CollectNowBuiltin(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    GC_Collect(4);
    GC_RunDisposeQueue();
    ++g_CollectionsRun;
    RValue_SetReal(&result, 0.0);
}

// Compares addresses without reading through the pointer, so it can be asked about an object that
// is already gone. The pointer must not be null, because an empty table slot would match it, and a
// new object at the same address also counts as live.
bool IsLiveObject(const ZrObjectBase* object)
{
    for (int32_t i = 0; i < ObjectTable.capacity; ++i)
    {
        if (ObjectTable.entries[i] == object)
            return true;
    }
    return false;
}

namespace
{

ZrObjectBase* g_WithInstances[3] = {};

int32_t VisitWithInstances(int32_t target, InstanceVisitor visit, void* user)
{
    // Target 1 visits the first two structs and target 2 all three, so the two targets share
    // instances.
    const int32_t count = target == 1 ? 2 : target == 2 ? 3 : 0;
    for (int32_t i = 0; i < count; ++i)
        if (!visit(g_WithInstances[i], user))
            break;
    // The full count is returned even when the visitor stopped early: target 2 stopped at its
    // first struct still gives 3.
    return count;
}

} // namespace

// The old hooks are saved before they are replaced and put back by the destructor. The structs sit
// in one global array that is not restored, so an inner scope would change the instances of an
// outer one.
WithInstancesScope::WithInstancesScope()
    : m_saved(g_WorldServices.visitTarget), m_savedWalk(g_WorldServices.withWalkBegin)
{
    for (ZrObjectBase*& instance : g_WithInstances)
        instance = NewStruct();
    g_WorldServices.visitTarget = VisitWithInstances;
    // The blocks take these through the visit, not the world's walk.
    g_WorldServices.withWalkBegin = nullptr;
}

WithInstancesScope::~WithInstancesScope()
{
    g_WorldServices.visitTarget = m_saved;
    g_WorldServices.withWalkBegin = m_savedWalk;
}

void RecordBuiltin(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    (void)other;
    RecordedCall call;
    call.self = self;
    for (int i = 0; i < argc; ++i)
    {
        RValue copy;
        RValue_SetUndefined(&copy);
        RValue_Copy(&copy, &args[i]);
        call.arguments.push_back(copy);
    }
    // self is stored as a bare pointer that keeps nothing alive, unlike the arguments, which are
    // copies of their own.
    g_Recorded.push_back(std::move(call));
    RValue_SetReal(&result, double(argc));
}

Game::Game(const std::string& source, GameOptions options) : m_image(gamebuilder::BuildFromSource(source))
{
    Load(std::move(options));
}

Game::Game(const gamebuilder::GameFile& model, GameOptions options) : m_image(model.Build())
{
    Load(std::move(options));
}

Game::Game(std::vector<uint8_t> image, GameOptions options) : m_image(std::move(image))
{
    Load(std::move(options));
}

// All names are registered before the image is read. If loading throws, the constructor has not
// finished and ~Game does not run; the reset at the start of the next Load then clears what was
// left.
void Game::Load(GameOptions options)
{
    ResetProgramState();
    ClearRecorded();
    if (options.languageBuiltins)
    {
        JS_InitBuiltins();
        InitScriptFunctions();
    }
    for (void (*family)() : options.families)
        family();
    for (const TestBuiltin& b : options.builtins)
        RegisterBuiltinWithFlags(b.name, b.function, b.argc, b.flags);
    RegisterBuiltin("record", RecordBuiltin, -1);
    for (const TestBuiltinVariable& v : options.instanceVariables)
        Variable_BuiltIn_Add(v.name, v.getter, v.setter);
    // Divides the table: variables added before this call belong to instances, those added after
    // it are global.
    Variable_BuiltIn_BeginGlobals();
    // The argument variables: argument_relative, argument, argument0..15,
    // read and written through their own target.
    Variable_BuiltIn_Add("argument_relative", nullptr, nullptr);
    Variable_BuiltIn_Add("argument", nullptr, nullptr);
    for (int i = 0; i < 16; ++i)
        Variable_BuiltIn_Add(("argument" + std::to_string(i)).c_str(), nullptr, nullptr);
    for (const TestBuiltinVariable& v : options.globalVariables)
        Variable_BuiltIn_Add(v.name, v.getter, v.setter);
    GameFile_PreScan(m_image.data(), uint32_t(m_image.size()));
    GameFile_LoadChunks(m_image.data(), uint32_t(m_image.size()));
    // Linking waits until every chunk is loaded, and script indices without a script are skipped.
    for (int32_t i = 0; i < Script_Count(); ++i)
    {
        if (CScript* script = Script_Get(i))
            Script_LinkCode(script);
    }
}

Game::~Game()
{
    // Recorded values and code blocks go while the program state still stands. Without the
    // explicit clear, m_codes would be destroyed only after this body, and so after the reset.
    ClearRecorded();
    m_codes.clear();
    ResetProgramState();
}

CCode* Game::Code(const std::string& name)
{
    for (uint32_t i = 0; i < g_GameFile.codeCount; ++i)
    {
        GameFileCodeEntry entry;
        if (GameFile_GetCodeEntry(i, &entry) && entry.name != nullptr && name == entry.name)
        {
            // Each call makes a new block, even for a name asked for before, and keeps it until
            // the game ends. The vector holds pointers, so blocks handed out earlier stay valid
            // when it grows.
            m_codes.push_back(std::make_unique<CCode>(int32_t(i), 0));
            return m_codes.back().get();
        }
    }
    return nullptr;
}

void Game::Run(const std::string& name, RValue* result, ZrObjectBase* self, ZrObjectBase* other,
               std::vector<RValue> arguments)
{
    CCode* code = Code(name);
    // This is not a ZrTXSException, so RunError and the describing helpers let it through: a
    // misspelt entry name fails the test instead of reading as a runtime error of the game.
    if (code == nullptr)
        throw std::runtime_error("no code entry " + name);
    ExecuteCode(code, self, other, result, nullptr, int32_t(arguments.size()),
                arguments.empty() ? nullptr : arguments.data());
    // The vector holds plain RValues whose references now belong to Run. A caller that needs the
    // values again passes CopiesOf them.
    for (RValue& v : arguments)
        RValue_Free(&v);
}

std::string Game::RunError(const std::string& name, ZrObjectBase* self, std::vector<RValue> arguments)
{
    Value result;
    try
    {
        Run(name, &result.v, self, self, std::move(arguments));
    }
    catch (const ZrTXSException& e)
    {
        return e.Message();
    }
    return "";
}

const RValue* Game::Global(const char* name) const
{
    const int32_t id = Variable_FindInstance(name);
    if (id < 0 || g_pGlobalObject == nullptr)
        return nullptr;
    const RValue* v = g_pGlobalObject->PeekMember(id);
    // A member can exist and still be unset; both cases give null. The pointer returned otherwise
    // leads into the global object and is not the caller's to free.
    if (v == nullptr || (v->kind & KIND_MASK) == KIND_UNSET)
        return nullptr;
    return v;
}

namespace
{

RefString* g_HeldString = nullptr;

} // namespace

HeldString::HeldString(const char* text)
{
    // value is not freed, so the one reference that Str made becomes the test's own. The pointer
    // is global, which allows one HeldString at a time.
    RValue value = Str(text);
    g_HeldString = value.str;
}

HeldString::~HeldString()
{
    g_HeldString->Release();
    g_HeldString = nullptr;
}

int32_t HeldString::Extra() const
{
    // If "held_text" was called twice and nothing was released, refs is 3 and this gives 2.
    return g_HeldString->refs - 1;
}

void HeldString::Forget()
{
    // Call this only while Extra() is above zero; otherwise it gives up the test's own reference,
    // which the destructor releases again.
    g_HeldString->Release();
}

void HeldStringBuiltin(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    // The old result is released before its fields are overwritten, and the reference added below
    // belongs to the calling code. A HeldString must exist during the call.
    RValue_Free(&result);
    result.flags = 0;
    result.kind = KIND_STRING;
    result.str = g_HeldString;
    g_HeldString->AddRef();
}

ZrObjectBase* NewStruct()
{
    ZrObjectBase* object = AllocObject(8, KIND_UNSET, OBJECT_KIND_STRUCT);
    object->m_className = "___struct___test";
    // A struct taken from the pool keeps the hooks of its last use.
    object->SetHooksRecord(nullptr);
    return object;
}

void SetMember(ZrObjectBase* object, const char* name, const RValue& value)
{
    RValue* cell = object->GetOrCreateMemberByName(name);
    RValue_Copy(cell, &value);
}

// Gives null for an unknown name, but unlike Game::Global it does not turn an unset member into
// null.
const RValue* Member(ZrObjectBase* object, const char* name)
{
    const int32_t id = Variable_FindInstance(name);
    return id >= 0 ? object->PeekMember(id) : nullptr;
}

RValue Real(double d)
{
    RValue v;
    RValue_SetReal(&v, d);
    return v;
}

RValue Str(const char* text)
{
    RValue v;
    v.flags = 0;
    MakeStringValue(&v, text);
    return v;
}

std::string DescribeValue(const RValue& v)
{
    std::ostringstream os;
    os << "kind " << (v.kind & KIND_MASK) << " ";
    switch (v.kind & KIND_MASK)
    {
    case KIND_STRING:
        os << '"' << (v.str != nullptr ? v.str->Text() : "<null>") << '"';
        break;
    case KIND_INT32:
        os << v.i32;
        break;
    case KIND_INT64:
        os << v.i64;
        break;
    case KIND_ARRAY:
        os << "array";
        break;
    default:
        // Every kind without a case of its own is printed through the real field. The stream
        // writes six significant digits, so 1.0000001 and 1 read the same, while -0.0 reads "-0
        // (sign)".
        os << v.real << (std::signbit(v.real) ? " (sign)" : "");
        break;
    }
    return os.str();
}

// Needed to run the same arguments twice, once in each loop, since a run releases the ones it is
// given.
std::vector<RValue> CopiesOf(const std::vector<RValue>& values)
{
    std::vector<RValue> copies;
    for (const RValue& value : values)
    {
        RValue copy;
        RValue_SetUndefined(&copy);
        RValue_Copy(&copy, &value);
        copies.push_back(copy);
    }
    return copies;
}

int32_t LiveLocals()
{
    int32_t n = 0;
    for (int32_t i = 0; i < ObjectTable.capacity; ++i)
    {
        const ZrObjectBase* o = ObjectTable.entries[i];
        // An array has no class name: its length lies in that word.
        if (o != nullptr && o->m_kind != OBJECT_KIND_ARRAY && o->m_className != nullptr &&
            strcmp(o->m_className, "Locals") == 0)
            ++n;
    }
    return n;
}

std::string DescribeArguments(const RecordedCall& call)
{
    std::string text;
    for (size_t i = 0; i < call.arguments.size(); ++i)
        text += (i > 0 ? "; " : "") + DescribeValue(call.arguments[i]);
    return text;
}

// The call must have at least one argument.
std::string DescribeFirstArgument(const RecordedCall& call)
{
    return DescribeValue(call.arguments[0]);
}

std::string DescribeFirstArgumentByKind(const RecordedCall& call)
{
    const uint32_t kind = call.arguments[0].kind & KIND_MASK;
    return kind == KIND_ARRAY || kind == KIND_OBJECT ? "kind " + std::to_string(kind)
                                                      : DescribeValue(call.arguments[0]);
}

std::string RunAndDescribe(Game& game, const std::string& name, ZrObjectBase* self, ZrObjectBase* other,
                           std::vector<RValue> arguments, bool debugLoop,
                           std::string (*describe)(const RecordedCall&))
{
    ClearRecorded();
    VM_Debug.connected = debugLoop;
    VM_Debug.debugLoop = debugLoop;
    std::string outcome;
    try
    {
        Value result;
        game.Run(name, &result.v, self, other, std::move(arguments));
        for (const RecordedCall& call : Recorded())
            outcome += describe(call) + "; ";
    }
    catch (const ZrTXSException& e)
    {
        // Replaces the whole text: a run that recorded two calls and then raised gives only the
        // error, though Recorded() still holds both calls.
        outcome = std::string("error: ") + e.Message();
    }
    VM_Debug.connected = false;
    VM_Debug.debugLoop = false;
    return outcome;
}

std::string CatchingCode(const std::string& name, const std::string& extras, const std::string& body,
                         const std::string& afterCatch)
{
    // The pieces are joined as they are, so body and afterCatch must end each line with a newline.
    // Without an error, the value body left is popped, the handler is unhooked and the code exits
    // without a result. On an error, control arrives at @catch with the caught value on the stack;
    // it is stored in e, the handler is unhooked, the catch is finished, and e is returned after
    // afterCatch.
    return "code " + name + (extras.empty() ? "" : " " + extras) +
           "\n    local e\n    push.i -1\n    conv.i.v\n    push.i @catch\n    conv.i.v\n"
           "    call.i \"@@try_hook@@\" 2\n    popz.v\n" +
           body +
           "    popz.v\n    call.i \"@@try_unhook@@\" 0\n    popz.v\n    exit.i\n@catch:\n    pop.v.v local.e\n"
           "    call.i \"@@try_unhook@@\" 0\n    popz.v\n    call.i \"@@finish_catch@@\" 0\n    popz.v\n" +
           afterCatch + "    push.l.v local.e\n    ret.v\nend\n";
}

// Runs with null self and other and, unlike RunAndDescribe, leaves earlier recorded calls in
// place.
std::string RunForResult(Game& game, const std::string& name, std::vector<RValue> arguments, bool debugLoop)
{
    VM_Debug.connected = debugLoop;
    VM_Debug.debugLoop = debugLoop;
    std::string outcome;
    try
    {
        Value result;
        game.Run(name, &result.v, nullptr, nullptr, std::move(arguments));
        outcome = DescribeValue(result.v);
    }
    catch (const ZrTXSException& e)
    {
        outcome = std::string("error: ") + e.Message();
    }
    VM_Debug.connected = false;
    VM_Debug.debugLoop = false;
    return outcome;
}

} // namespace vmtest
