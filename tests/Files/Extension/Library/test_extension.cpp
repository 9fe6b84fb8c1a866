// A native extension library for the tests, built by the project as a shared
// library and loaded by the runner from a game's extension records or with
// external_define. It exports functions of every argument mix a plain C
// extension function may have, a function with the runner's builtin
// signature, initialisation and finalisation functions, the runner
// interface's initialisation entry, a RegisterCallbacks function and
// PreGraphicsInitialisation; and a few functions through which the tests
// read what the runner handed it.
#include "Files/Extension/Extension_RunnerInterface.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#define EXPORT extern "C" __attribute__((visibility("default")))

// The runner's script value, as the builtin signature hands it over.
struct RValue
{
    union
    {
        double real;
        int64_t i64;
        void* ptr;
    };
    uint32_t flags;
    uint32_t kind;
};
class CInstance;

namespace
{

ZrRunnerInterface g_Table;
unsigned long g_TableSize = 0;
int g_Initialised = 0, g_InitCalls = 0, g_FinalCalls = 0;
void* g_Callbacks[4] = {};
std::string g_PreGraphicsArgument = "<not called>";
thread_local std::string g_Text;
CInstance* g_BuiltinSelf = nullptr;

void Append(std::string& out, double d)
{
    char text[64];
    snprintf(text, sizeof text, "%g", d);
    out += text;
}
void Append(std::string& out, const char* s)
{
    out += s != nullptr ? "'" + std::string(s) + "'" : std::string("null");
}

// "a,b,..." with reals as %g and texts quoted (null for none).
template <typename... A> const char* Text(A... a)
{
    g_Text.clear();
    ((Append(g_Text, a), g_Text += ","), ...);
    if (!g_Text.empty())
        g_Text.pop_back();
    return g_Text.c_str();
}

double Weight(double d)
{
    return d;
}
double Weight(const char* s)
{
    return s != nullptr ? double(strlen(s)) + 0.25 : -0.5;
}
// Sum over the parameters of (position + 1) x (the real, or a text's length + 0.25, -0.5 for null).
template <typename... A> double Sum(A... a)
{
    double total = 0, position = 1;
    ((total += position * Weight(a), position += 1), ...);
    return total;
}

} // namespace

// ---- Every mix of real (0) and string (1) parameters up to four ------------

#define T0 double
#define T1 const char*

EXPORT const char* mix0_s()
{
    return "none";
}
EXPORT double mix0_r()
{
    return 42;
}

#define MIX1(a)                                                                                                 \
    EXPORT const char* mix1_##a##_s(T##a p0) { return Text(p0); }                                              \
    EXPORT double mix1_##a##_r(T##a p0) { return Sum(p0); }
#define MIX2(a, b)                                                                                              \
    EXPORT const char* mix2_##a##b##_s(T##a p0, T##b p1) { return Text(p0, p1); }                              \
    EXPORT double mix2_##a##b##_r(T##a p0, T##b p1) { return Sum(p0, p1); }
#define MIX3(a, b, c)                                                                                           \
    EXPORT const char* mix3_##a##b##c##_s(T##a p0, T##b p1, T##c p2) { return Text(p0, p1, p2); }              \
    EXPORT double mix3_##a##b##c##_r(T##a p0, T##b p1, T##c p2) { return Sum(p0, p1, p2); }
#define MIX4(a, b, c, d)                                                                                        \
    EXPORT const char* mix4_##a##b##c##d##_s(T##a p0, T##b p1, T##c p2, T##d p3) { return Text(p0, p1, p2, p3); } \
    EXPORT double mix4_##a##b##c##d##_r(T##a p0, T##b p1, T##c p2, T##d p3) { return Sum(p0, p1, p2, p3); }

MIX1(0) MIX1(1)
MIX2(0, 0) MIX2(0, 1) MIX2(1, 0) MIX2(1, 1)
MIX3(0, 0, 0) MIX3(0, 0, 1) MIX3(0, 1, 0) MIX3(0, 1, 1) MIX3(1, 0, 0) MIX3(1, 0, 1) MIX3(1, 1, 0) MIX3(1, 1, 1)
MIX4(0, 0, 0, 0) MIX4(0, 0, 0, 1) MIX4(0, 0, 1, 0) MIX4(0, 0, 1, 1) MIX4(0, 1, 0, 0) MIX4(0, 1, 0, 1)
MIX4(0, 1, 1, 0) MIX4(0, 1, 1, 1) MIX4(1, 0, 0, 0) MIX4(1, 0, 0, 1) MIX4(1, 0, 1, 0) MIX4(1, 0, 1, 1)
MIX4(1, 1, 0, 0) MIX4(1, 1, 0, 1) MIX4(1, 1, 1, 0) MIX4(1, 1, 1, 1)

// Five and sixteen reals.
EXPORT double sum5(double a, double b, double c, double d, double e)
{
    return Sum(a, b, c, d, e);
}
EXPORT double sum16(double a, double b, double c, double d, double e, double f, double g, double h, double i,
                    double j, double k, double l, double m, double n, double o, double p)
{
    return Sum(a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p);
}
// A null string result (the runner gives an empty string).
EXPORT const char* null_text()
{
    return nullptr;
}

// ---- The builtin signature: _Z11ext_builtinR6RValueP9CInstanceS2_iPS_ ------

// argc x 100 + the sum of the real arguments; remembers self.
__attribute__((visibility("default"))) void ext_builtin(RValue& result, CInstance* self, CInstance*, int argc,
                                                        RValue* args)
{
    double total = argc * 100.0;
    for (int i = 0; i < argc; ++i)
    {
        if (args[i].kind == 0)
            total += args[i].real;
    }
    g_BuiltinSelf = self;
    result.real = total;
    result.flags = 0;
    result.kind = 0;
}

// A struct {name: "ext", x: 5, flag: true} made through the runner interface.
__attribute__((visibility("default"))) void ext_make_struct(RValue& result, CInstance*, CInstance*, int,
                                                            RValue*)
{
    g_Table.CreateStruct(&result);
    g_Table.StructAddString(&result, "name", "ext");
    g_Table.StructAddReal(&result, "x", 5.0);
    g_Table.StructAddBool(&result, "flag", true);
}

// ---- Initialisation, finalisation, the runner interface --------------------

// Each says so on standard output, where a game run shows it.
EXPORT double ext_init()
{
    ++g_InitCalls;
    printf("test extension: init\n");
    fflush(stdout);
    return 0;
}
EXPORT double ext_final()
{
    ++g_FinalCalls;
    printf("test extension: final\n");
    fflush(stdout);
    return 0;
}

__attribute__((visibility("default"))) void ZrExtensionInitialise(const ZrRunnerInterface* table,
                                                                  unsigned long size)
{
    // Valid only during this call: keep a copy.
    memcpy(&g_Table, table, sizeof g_Table);
    g_TableSize = size;
    ++g_Initialised;
    printf("test extension: ZrExtensionInitialise with %lu bytes\n", size);
    fflush(stdout);
}

EXPORT void ext_RegisterCallbacks(void* queue, void* create, void* addReal, void* addString)
{
    g_Callbacks[0] = queue;
    g_Callbacks[1] = create;
    g_Callbacks[2] = addReal;
    g_Callbacks[3] = addString;
}

EXPORT void PreGraphicsInitialisation(const char* argument)
{
    g_PreGraphicsArgument = argument != nullptr ? argument : "<null>";
}

// Queues an asynchronous event through the table: a map {"source": "extension",
// "value": value} as async_load of the given event subtype. Returns the map.
EXPORT double ext_queue_event(double subtype, double value)
{
    const int map = g_Table.DsMap_CreateWith(2, "source", 0.0, "extension", "value", value, nullptr);
    g_Table.Async_QueueEvent(map, int(subtype));
    return map;
}

// Reverses a buffer's used bytes through the table's content services;
// returns the byte count, -1 when the buffer could not be read.
EXPORT double ext_reverse_buffer(double buffer)
{
    void* data = nullptr;
    int size = 0;
    if (!g_Table.BufferGetContent(int(buffer), &data, &size))
        return -1;
    unsigned char* bytes = static_cast<unsigned char*>(data);
    for (int i = 0; i < size / 2; ++i)
    {
        const unsigned char t = bytes[i];
        bytes[i] = bytes[size - 1 - i];
        bytes[size - 1 - i] = t;
    }
    g_Table.BufferSetContent(int(buffer), 0, data, size, false, false);
    g_Table.Code_Free(data);
    return size;
}

// ---- What the tests read ------------------------------------------------------

EXPORT const ZrRunnerInterface* ext_saved_table()
{
    return &g_Table;
}
EXPORT unsigned long ext_saved_size()
{
    return g_TableSize;
}
EXPORT int ext_count(const char* what)
{
    const std::string w = what;
    return w == "initialise" ? g_Initialised : w == "init" ? g_InitCalls : w == "final" ? g_FinalCalls : -1;
}
EXPORT void* const* ext_callbacks()
{
    return g_Callbacks;
}
EXPORT const char* ext_pregraphics_argument()
{
    return g_PreGraphicsArgument.c_str();
}
EXPORT void* ext_builtin_self()
{
    return g_BuiltinSelf;
}
EXPORT void ext_reset()
{
    memset(&g_Table, 0, sizeof g_Table);
    g_TableSize = 0;
    g_Initialised = g_InitCalls = g_FinalCalls = 0;
    memset(g_Callbacks, 0, sizeof g_Callbacks);
    g_PreGraphicsArgument = "<not called>";
    g_BuiltinSelf = nullptr;
}
