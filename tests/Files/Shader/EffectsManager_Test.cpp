// Effect descriptions read from the FEDS chunk of a built game, made-up
// descriptions, filter and effect instances with their parameter members,
// the fx_* and layer effect builtins on a started version-2 game, the
// effects step and the temporary surface pool's bookkeeping.
#include "Files/Shader/EffectsManager.h"

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Door.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_GCCollect.h"
#include "Files/Code/Code_JSObject.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_VM.h"
#include "Files/Function/Function_Effect.h"
#include "Files/Function/Function_TestSupport.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Layers_TestSupport.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Script/Script_Main.h"
#include "Files/Shader/Shader_Main.h"
#include "gamebuilder/Source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using fntest::Value;
using namespace objtest;

namespace
{

// Turns a JSON text into a quoted string of the game source by putting a backslash before each
// double quote: {"a":1} becomes "{\"a\":1}". Backslashes already in the text aren't escaped, so
// the texts used here have none.
std::string Quote(const std::string& json)
{
    std::string out = "\"";
    for (char c : json)
        out += c == '"' ? std::string("\\\"") : std::string(1, c);
    return out + "\"";
}

// Each parameter covers one case: radius has limits, grid has 4 * 3 = 12 values but five defaults,
// tex has an option the tests don't expect to matter, and on is a bool. The closing 7 is no object
// and must be reported and passed over without losing the four before it.
const std::string kBlur =
    R"({"name":"blur","displayname":"Blur","type":"filter","parameters":[)"
    R"({"name":"radius","type":"float","elements":1,"default":2,"min":0,"max":10},)"
    R"({"name":"grid","type":"float","elements":4,"arraysize":3,"defaults":[1,2,3,4,5]},)"
    R"({"name":"tex","type":"sampler","elements":1,"default":"spr_none","options":"filter|repeat|shiny"},)"
    R"({"name":"on","type":"bool","elements":1,"default":true},)"
    R"(7]})";

// The two blur entries test that the later one wins, and blur_shader is the name a filter called
// blur looks for. extra is added at the top level after the room, so it must hold whole entries
// that end in a newline.
std::string Game(const std::string& extra = "")
{
    return "bytecode 17\nmajor_version 2\nroom_order 0\n"
           "effect_description \"blur\" " +
           Quote(R"({"name":"old","type":"effect"})") + "\neffect_description \"blur\" " + Quote(kBlur) +
           "\neffect_description \"_effect_glow\" " + Quote(R"({"name":"glow","type":"effect","parameters":[]})") +
           "\nshader blur_shader\n    vertex \"void main() {}\"\n    fragment \"void main() {}\"\nend\n"
           "room r0\n    layer Back depth=100 effect_enabled=1\n    layer Front depth=0 effect_enabled=1\nend\n" +
           extra;
}

// Searches by name, so the tests don't depend on the order of parameters. An unknown name gives
// null.
const EffectParameter* Param(const EffectDescription* d, const std::string& name)
{
    for (int32_t i = 0; i < d->parameterCount; ++i)
        if (name == d->parameters[i].name)
            return &d->parameters[i];
    return nullptr;
}

TEST(EffectDescriptions, ReadFromTheChunkWithTheirParameters)
{
    TErrStreamConsole log;
    tagIConsole* old = g_pMainLog;
    // The complaint about the malformed parameter is written while the game loads, so the log is
    // swapped just for that. It is put back before any assertion can end the test, since log is a
    // local object.
    g_pMainLog = &log;
    LayerGame g(Game());
    g_pMainLog = old;
    const EffectDescription* d = EffectsManager_FindDescription("blur");
    ASSERT_NE(d, nullptr);
    // The second entry of the same name replaced the first.
    EXPECT_STREQ(d->name, "blur");
    EXPECT_STREQ(d->displayName, "Blur");
    EXPECT_EQ(d->kind, EFFECT_KIND_FILTER);
    // A filter's target is its name with _shader added; an effect's target, checked further down,
    // is the plain name.
    EXPECT_STREQ(d->targetName, "blur_shader");
    // The fifth list element, the bare 7, is not counted.
    ASSERT_EQ(d->parameterCount, 4);
    EXPECT_NE(std::string(log.Text()).find("Malformed parameter in filter/effect blur"), std::string::npos);

    const EffectParameter* radius = Param(d, "radius");
    ASSERT_NE(radius, nullptr);
    EXPECT_EQ(radius->type, EFFECT_PARAM_FLOAT);
    EXPECT_EQ(radius->defaults[0].f, 2.0f);
    EXPECT_EQ(radius->minValues[0].f, 0.0f);
    EXPECT_EQ(radius->maxValues[0].f, 10.0f);
    const EffectParameter* grid = Param(d, "grid");
    // The total is elements times arraysize, 4 * 3 = 12. The five given defaults fill indices 0 to
    // 4 and the rest are 0.
    EXPECT_EQ(EffectParameter_Total(*grid), 12);
    EXPECT_EQ(grid->defaults[4].f, 5.0f);
    EXPECT_EQ(grid->defaults[5].f, 0.0f);
    EXPECT_EQ(grid->defaults[11].f, 0.0f);
    const EffectParameter* tex = Param(d, "tex");
    EXPECT_EQ(tex->type, EFFECT_PARAM_SAMPLER);
    // Options are split at the bars; the unknown word shiny doesn't keep filter and repeat from
    // being set.
    EXPECT_TRUE(tex->repeat);
    EXPECT_TRUE(tex->filter);
    EXPECT_STREQ(tex->defaults[0].text, "spr_none");

    // The lookup uses the entry's name, _effect_glow, while the target comes from the name inside
    // the JSON text, glow.
    const EffectDescription* glow = EffectsManager_FindDescription("_effect_glow");
    EXPECT_EQ(glow->kind, EFFECT_KIND_EFFECT);
    EXPECT_STREQ(glow->targetName, "glow");
    // Made up from the name alone.
    const EffectDescription* made = EffectsManager_FindDescription("_effect_spin");
    EXPECT_EQ(made->kind, EFFECT_KIND_EFFECT);
    EXPECT_STREQ(made->targetName, "_effect_spin");
    const EffectDescription* filter = EffectsManager_FindDescription("sepia");
    EXPECT_EQ(filter->kind, EFFECT_KIND_FILTER);
    EXPECT_STREQ(filter->targetName, "sepia_shader");
}

TEST(EffectDescriptions, BadTextsAreRefusedWithoutCrashing)
{
    // An invalid JSON text raises "JSON parse error" while the game loads.
    try
    {
        LayerGame g("bytecode 17\nmajor_version 2\nroom_order 0\neffect_description \"x\" \"{nope\"\nroom r0\nend\n");
    }
    catch (const ZrTXSException& e)
    {
        EXPECT_NE(std::string(e.Message()).find("JSON parse error"), std::string::npos);
    }
    // Sizes past what a parameter may hold leave it without values; an
    // entry outside the file fails the load.
    LayerGame g(Game("effect_description \"huge\" " +
                     Quote(R"({"name":"huge","type":"filter","parameters":[{"name":"p","type":"int",)"
                           R"("elements":100000,"arraysize":100000,"defaults":[1]}]})") +
                     "\n"));
    const EffectDescription* huge = EffectsManager_FindDescription("huge");
    ASSERT_EQ(huge->parameterCount, 1);
    // 100000 * 100000 is 10000000000, more than 32 bits can hold. The parameter stays in the list,
    // with a total of 0 and a null defaults pointer, so code that loops up to the total reads
    // nothing.
    EXPECT_EQ(EffectParameter_Total(huge->parameters[0]), 0);
    EXPECT_EQ(huge->parameters[0].defaults, nullptr);
    uint8_t chunk[12] = {1, 0, 0, 0, 1, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0x7F};
    // Either way of refusing is accepted: a false return, or a load error that names the chunk.
    try
    {
        EXPECT_FALSE(EffectsManager_LoadChunk(chunk, sizeof chunk));
    }
    catch (const ZrTXSException& e)
    {
        EXPECT_NE(std::string(e.Message()).find("FEDS"), std::string::npos);
    }
}

// The table of descriptions has no empty slots: the reader takes every
// entry offset as an entry, so an offset of 0 reads the file's own header
// as one (and its "name" lies outside the file). The builder therefore
// writes no such slot; an entry without texts is how a file leaves one out.
TEST(EffectDescriptions, EntriesWithoutTextsArePassedOverAndNoSlotIsEmpty)
{
    // The builder refuses the dash that the script table accepts for an empty slot, and its
    // message points to the form to use instead.
    try
    {
        gamebuilder::ParseSource("effect_description -\n");
        ADD_FAILURE() << "an empty slot was accepted";
    }
    catch (const gamebuilder::Error& e)
    {
        EXPECT_NE(std::string(e.what()).find("effect_description null null"), std::string::npos) << e.what();
    }

    {
        // The inner block ends this game before the damaged image further down is loaded, so two
        // games don't share the global state.
        LayerGame g(Game("effect_description null null\neffect_description \"bare\" null\n"
                         "effect_description null " +
                         Quote(R"({"name":"ghost","type":"effect"})") + "\neffect_description \"late\" " +
                         Quote(R"({"name":"late","type":"effect"})") + "\n"));
        // The entries after the ones without texts are read; a name without
        // a text is an empty description, not one made up from the name.
        EXPECT_EQ(EffectsManager_FindDescription("late")->kind, EFFECT_KIND_EFFECT);
        const EffectDescription* bare = EffectsManager_FindDescription("bare");
        // The entry has a name, so it is found, but without a text its fields stay empty. The kind
        // is therefore NONE and not the FILTER that a made-up description would get.
        EXPECT_EQ(bare->kind, EFFECT_KIND_NONE);
        EXPECT_EQ(bare->name, nullptr);
        EXPECT_EQ(bare->parameterCount, 0);
        // A text without a name makes no description.
        EXPECT_EQ(EffectsManager_FindDescription("ghost")->kind, EFFECT_KIND_FILTER);
    }

    std::vector<uint8_t> image = gamebuilder::BuildFromSource(Game());
    // The - 1 leaves out the literal's closing null, so just the four letters are searched for.
    const auto feds = std::search(image.begin(), image.end(), std::begin("FEDS"), std::end("FEDS") - 1);
    ASSERT_NE(feds, image.end());
    // The first 8 bytes skip the chunk's tag and length, the other 8 the two words before the
    // entry offsets.
    const size_t firstEntry = size_t(feds - image.begin()) + 8 + 8;
    std::fill_n(image.begin() + ptrdiff_t(firstEntry), 4, 0);
    try
    {
        vmtest::Game damaged(image);
        ADD_FAILURE() << "an entry at offset 0 was read";
    }
    catch (const ZrTXSException& e)
    {
        EXPECT_NE(std::string(e.Message()).find("FEDS: a text of entry 0 lies outside the file"), std::string::npos)
            << e.Message();
    }
    // The failed constructor leaves no object whose destructor would clean up, so the program
    // state is reset by hand.
    vmtest::ResetProgramState();
}

// Gives each test a loaded game with the fx builtins registered and its shaders in the table,
// though not compiled. That is enough for creating instances and stepping them, as a filter needs
// its shader to be found.
struct EffectGame : testing::Test
{
    void SetUp() override
    {
        // Read without compiling (no graphics here), but in the table.
        GameFile_SetChunkReader(GameFile_Tag("SHDR"),
                                [](const uint8_t* payload, uint32_t length) { return SHDR_Read(payload, length, false); });
        m_game = std::make_unique<LayerGame>(Game());
        fntest::EnsureRegistered();
        int index = -1;
        // The function table outlives a single test, so the builtins are added just the first
        // time.
        if (!FindFunctionIndex("fx_create", &index))
            Effect_RegisterBuiltins();
    }
    void TearDown() override
    {
        // The game goes first, while the shaders that its effects refer to still exist; then the
        // table is emptied for the next test.
        m_game.reset();
        Shader_FreeAll();
    }
    std::unique_ptr<LayerGame> m_game;
};

TEST_F(EffectGame, FilterInstancesHoldTheirParametersOnTheHost)
{
    EffectInstance* blur = EffectsManager_CreateInstance("blur");
    ASSERT_NE(blur, nullptr);
    // The instance is a wrapper: the parameters are members of its host object, and the calls on
    // the instance below reach them there.
    EXPECT_EQ(blur->m_pHost->m_kind, OBJECT_KIND_FILTER_HOST);
    EXPECT_STREQ(blur->m_pHost->m_className, "FilterHost");
    EXPECT_EQ(RValue_Kind(blur->GetMember("radius")), uint32_t(KIND_REAL));
    EXPECT_EQ(blur->GetMember("radius")->real, 2.0);
    const RValue* grid = blur->GetMember("grid");
    ASSERT_EQ(RValue_Kind(grid), uint32_t(KIND_ARRAY));
    // An array parameter becomes one flat array of elements times arraysize values, not an array
    // of arrays.
    EXPECT_EQ(grid->arr->length, 12);
    EXPECT_EQ(RValue_Kind(blur->GetMember("tex")), uint32_t(KIND_INT32));
    // The default is the name of an asset. No sprite spr_none exists in this game, so the name
    // resolves to -1.
    EXPECT_EQ(blur->GetMember("tex")->i32, -1);
    EXPECT_EQ(blur->GetMember("on")->i32, 1);
    EXPECT_EQ(blur->GetMember("txAffectsSingleLayerOnly")->i32, 0);
    EXPECT_EQ(blur->GetParameter("nothing"), nullptr);
    Value number(5.0);
    // Setting an unknown parameter answers false and must not create a member of that name, which
    // the next check confirms.
    EXPECT_FALSE(blur->SetParameter("nothing", &number.Raw()));
    EXPECT_EQ(blur->GetMember("nothing"), nullptr);

    // A filter whose shader is missing makes nothing; serials count up.
    EXPECT_EQ(EffectsManager_CreateInstance("sepia"), nullptr);
    EffectInstance* second = EffectsManager_CreateInstance("blur");
    // Just one higher, so the failed attempt in between used up no serial.
    EXPECT_EQ(second->m_serial, blur->m_serial + 1);
}

TEST_F(EffectGame, FxBuiltinsReadAndWriteParameters)
{
    Value fx = fntest::Call("fx_create", {"blur"});
    ASSERT_TRUE(EffectInstance_IsValue(&fx.Raw()));
    // The builtin reports a failed creation as the number -1, where the native call gives a null
    // pointer.
    EXPECT_EQ(fntest::Call("fx_create", {"sepia"}).Real(), -1.0);
    EXPECT_EQ(fntest::Call("fx_get_name", {fx}).Text(), "blur");
    const Value names = fntest::Call("fx_get_parameter_names", {fx});
    ASSERT_EQ(names.Kind(), uint32_t(KIND_ARRAY));
    // The four described parameters are listed; the host's txAffectsSingleLayerOnly member is not
    // among them, as it has its own getter and setter.
    EXPECT_EQ(names.Raw().arr->length, 4);
    fntest::Call("fx_set_parameter", {fx, "radius", 7.0});
    EXPECT_EQ(fntest::Call("fx_get_parameter", {fx, "radius"}).Real(), 7.0);
    // Several values after the name are gathered into one array. The new length is 4, so the call
    // replaces the 12 defaults instead of filling the first four.
    fntest::Call("fx_set_parameter", {fx, "grid", 1.0, 2.0, 3.0, 4.0});
    const Value grid = fntest::Call("fx_get_parameter", {fx, "grid"});
    ASSERT_EQ(grid.Kind(), uint32_t(KIND_ARRAY));
    EXPECT_EQ(grid.Raw().arr->length, 4);
    EXPECT_EQ(fntest::Call("fx_get_parameter", {fx, "nothing"}).Real(), -1.0);
    // All parameters travel as one struct: it is read, edited and handed back. The edit uses 3
    // because radius is 7 by now, so the last check can't pass on the old value.
    const Value all = fntest::Call("fx_get_parameters", {fx});
    ASSERT_EQ(all.Kind(), uint32_t(KIND_OBJECT));
    EXPECT_STREQ(all.Raw().obj->m_className, "EffectParameterObject");
    EXPECT_EQ(all.Raw().obj->FindMemberByName("radius")->real, 7.0);
    all.Raw().obj->FindMemberByName("radius")->real = 3.0;
    fntest::Call("fx_set_parameters", {fx, all});
    EXPECT_EQ(fntest::Call("fx_get_parameter", {fx, "radius"}).Real(), 3.0);
    EXPECT_EQ(fntest::Call("fx_get_single_layer", {fx}).Real(), 0.0);
    fntest::Call("fx_set_single_layer", {fx, Value::Bool(true)});
    EXPECT_EQ(fntest::Call("fx_get_single_layer", {fx}).Real(), 1.0);

    // CallError gives back the text of the error that the builtin raises. The texts are compared
    // whole, as game authors see them.
    EXPECT_EQ(fntest::CallError("fx_get_name", {5}), "fx_get_name() - parameter should be an FX object");
    EXPECT_EQ(fntest::CallError("fx_set_parameter", {fx, "radius"}), "fx_set_parameter() - wrong number of arguments");
    EXPECT_EQ(fntest::CallError("fx_set_parameters", {fx, 3}),
              "fx_set_parameters() - second parameter should be a parameter struct");
    EXPECT_EQ(fntest::CallError("layer_set_fx", {"Back", 3}), "layer_set_fx() - second parameter should be an FX object");
    EXPECT_EQ(fntest::CallError("fx_create"), "fx_create() - wrong number of arguments");
}

// Counts calls of the native step method below. It is global because a native function has no
// other state to write to, so a test must clear it before use.
int g_HostSteps = 0;

void CountStep(RValue&, CInstance*, CInstance*, int, RValue*)
{
    ++g_HostSteps;
}

TEST_F(EffectGame, LayersHoldEffectsThatStepOncePerStep)
{
    Value fx = fntest::Call("fx_create", {"blur"});
    fntest::Call("layer_set_fx", {"Back", fx});
    // The same effect is put on a second layer, so each walk over the layers meets it twice.
    fntest::Call("layer_set_fx", {"Front", fx});
    EXPECT_EQ(Run_Room->m_effectLayers.Count(), 2);
    EXPECT_TRUE(EffectInstance_IsValue(&fntest::Call("layer_get_fx", {"Back"}).Raw()));
    auto* effect = static_cast<EffectInstance*>(fx.Raw().obj);
    auto* host = static_cast<FilterHost*>(effect->m_pHost);
    // Read before the step, because the step marks the effect with the current number and raises
    // the counter afterwards.
    const int32_t frame = EffectsManager_FrameCounter();
    EffectsManager_Step(nullptr);
    EXPECT_EQ(effect->m_lastStepFrame, frame);
    EXPECT_GE(host->m_startTime, 0);
    EXPECT_EQ(EffectsManager_FrameCounter(), frame + 1);

    // The host's step counted: the effect both layers hold steps once a
    // step, and again the next step.
    host->SetMemberObject("step", NewNativeFunction(CountStep, 0, false),
                          RVALUE_FLAG_ENUMERABLE | RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE);
    // The step above ran before the method was added; from here on each step should add exactly 1
    // despite the two layers. The frame mark in m_lastStepFrame is what tells a second visit from
    // the first.
    g_HostSteps = 0;
    EffectsManager_Step(nullptr);
    EXPECT_EQ(g_HostSteps, 1);
    EffectsManager_Step(nullptr);
    EXPECT_EQ(g_HostSteps, 2);

    // Disabling takes effect for drawing at the next effects step.
    fntest::Call("layer_enable_fx", {"Back", Value::Bool(false)});
    // The builtin answers the requested state at once, while m_bEffectEnabled keeps the old one
    // until the next step. Drawing thus doesn't change halfway through a frame.
    EXPECT_EQ(fntest::Call("layer_fx_is_enabled", {"Back"}).Real(), 0.0);
    CLayer* back = Layer_FindByName(Run_Room, "Back");
    EXPECT_TRUE(back->m_bEffectEnabled);
    EffectsManager_Step(nullptr);
    EXPECT_FALSE(back->m_bEffectEnabled);
    // An unknown layer name is answered with 1, as if enabled, and raises no error.
    EXPECT_EQ(fntest::Call("layer_fx_is_enabled", {"Nowhere"}).Real(), 1.0);

    fntest::Call("layer_clear_fx", {"Back"});
    EXPECT_EQ(fntest::Call("layer_get_fx", {"Back"}).Real(), -1.0);
    // Taking an effect off also takes the layer out of the room's list, so the broadcast below
    // answers 1, for Front alone.
    EXPECT_EQ(Run_Room->m_effectLayers.Count(), 1);
    EXPECT_EQ(EffectsManager_BroadcastToLayers("room_end", nullptr, false), 1);
}

// Hosts in the order in which their methods ran. The test compares the whole list, so a skipped,
// repeated or swapped call would show.
std::vector<ZrObjectBase*> g_HostsRun;

void RecordHost(RValue&, CInstance* self, CInstance*, int, RValue*)
{
    // A method called on a host receives it as self, typed as a CInstance pointer, so it is cast
    // back and just its address is kept.
    g_HostsRun.push_back(reinterpret_cast<ZrObjectBase*>(self));
}

// The first effect's method takes the effect off its own layer, which takes
// that layer out of the room's list of effect layers.
void ClearOwnLayer(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    // Recorded before the layer is cleared, so the entry is made even though the effect then
    // leaves the list that is being walked.
    RecordHost(result, self, other, argc, args);
    fntest::Call("layer_clear_fx", {"Back"});
}

TEST_F(EffectGame, AnEffectThatLeavesItsLayerInItsMethodLeavesTheOthersToRunTheirs)
{
    // These values keep both effects alive for the whole test. Without them, the effect cleared
    // from Back could lose its last reference while its own method runs.
    Value first = fntest::Call("fx_create", {"blur"});
    Value second = fntest::Call("fx_create", {"blur"});
    ZrObjectBase* firstHost = static_cast<EffectInstance*>(first.Raw().obj)->m_pHost;
    ZrObjectBase* secondHost = static_cast<EffectInstance*>(second.Raw().obj)->m_pHost;
    // The step and the broadcast are separate calls that both walk the list, so each is tried.
    for (const char* method : {"step", "room_end"})
    {
        SCOPED_TRACE(method);
        // Back first in the room's list, Front after it.
        fntest::Call("layer_clear_fx", {"Front"});
        fntest::Call("layer_set_fx", {"Back", first});
        fntest::Call("layer_set_fx", {"Front", second});
        ASSERT_EQ(Run_Room->m_effectLayers.Count(), 2);
        constexpr uint32_t kFlags = RVALUE_FLAG_ENUMERABLE | RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE;
        firstHost->SetMemberObject(method, NewNativeFunction(ClearOwnLayer, 0, false), kFlags);
        secondHost->SetMemberObject(method, NewNativeFunction(RecordHost, 0, false), kFlags);
        g_HostsRun.clear();
        if (std::string(method) == "step")
            EffectsManager_Step(nullptr);
        else
            EffectsManager_BroadcastToLayers(method, nullptr, false);
        // Removing Back moves Front from position 1 to 0. A plain walk by index would go on to
        // position 1, find the end and skip the second host.
        EXPECT_EQ(g_HostsRun, (std::vector<ZrObjectBase*>{firstHost, secondHost}));
        EXPECT_EQ(Run_Room->m_effectLayers.Count(), 1);
    }
}

// A game-defined effect whose constructor gives its struct a cleanup
// method (global.cleanup_method, txs_Script_glow_cleanup as a method, which
// sets global.cleaned): the effect is dropped and collected.
const std::string kCleanupEffect = R"(
code txs_Script_glow_cleanup args=0
    push.e 1
    conv.i.v
    pop.v.v global.cleaned
    exit.i
end
code txs_Script_glow args=0
    push.v global.cleanup_method
    pop.v.v self.cleanup
    exit.i
end
script txs_Script_glow_cleanup 0
script txs_Script_glow 0x80000001
)";

// Follows a struct's cleanup method from the constructor that sets it to the collector that finds
// the effect dead. The script runs from native code, and the door's report count must not rise on
// the way.
TEST_F(EffectGame, AGameEffectsCleanupRunsThroughADoorWhenTheCollectorDisposesOfIt)
{
    // The fixture's game must be gone before the new one is built. Assigning alone would construct
    // the second game while the first still held the global state.
    m_game.reset();
    m_game = std::make_unique<LayerGame>(Game(kCleanupEffect));
    // (Dispose members are called while a game runs.)
    const bool running = g_bGameRunning;
    // Saved and put back at the end, as later tests share this flag.
    g_bGameRunning = true;
    const CodeDoorMode mode = CodeDoor_Mode();
    CodeDoor_SetMode(CodeDoorMode::Report);
    // The count is kept for the whole process, so the test compares the difference and not the
    // total.
    const int64_t reports = CodeDoor_Reports();
    {
        // The values live in this inner block so that their references are gone when it ends;
        // otherwise the collector would still find the effect in use.
        Value method;
        ASSERT_TRUE(VM_MakeMethodForIndex(&method.Raw(), Script_FindId("glow_cleanup")));
        // Must be set before fx_create, because the effect's constructor copies
        // global.cleanup_method into its struct.
        vmtest::SetMember(g_pGlobalObject, "cleanup_method", method.Raw());
        Value fx = fntest::Call("fx_create", {"_effect_glow"});
        ASSERT_TRUE(EffectInstance_IsValue(&fx.Raw()));
        // Finding the member on the host shows that the constructor script ran with the host as
        // self.
        const RValue* cleanup = static_cast<EffectInstance*>(fx.Raw().obj)->m_pHost->FindMemberByName("cleanup");
        ASSERT_NE(cleanup, nullptr);
        EXPECT_EQ(RValue_Kind(cleanup), uint32_t(KIND_OBJECT));
    }
    // The collection that finds the effect dead calls its dispose member,
    // and abandons itself; the next one frees it.
    for (int i = 0; i < 3 && vmtest::Member(g_pGlobalObject, "cleaned") == nullptr; ++i)
    {
        // Generations count from 0, so this asks for the oldest one, where an object that survived
        // earlier collections may be.
        GC_Collect(GC_GENERATION_COUNT - 1);
        // The cleanup script runs from this queue, so collecting without it might leave
        // global.cleaned unset.
        GC_RunDisposeQueue();
    }
    const RValue* cleaned = vmtest::Member(g_pGlobalObject, "cleaned");
    ASSERT_NE(cleaned, nullptr);
    EXPECT_EQ(ValueToReal(cleaned), 1.0);
    EXPECT_EQ(CodeDoor_Reports() - reports, 0);
    CodeDoor_SetMode(mode);
    g_bGameRunning = running;
}

} // namespace
