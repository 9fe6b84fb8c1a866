#include "Files/Function/Function_Math.h"

#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Support/Support_Random.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <vector>

namespace
{

constexpr double kPi = 3.141592653589793;

// Trigonometric results this close to zero are zero, so that sin(pi) and
// cos(pi / 2) compare equal to 0 in scripts.
double Snap(double r)
{
    return std::fabs(r) < g_MathEpsilon ? 0.0 : r;
}

void SetReal(RValue& result, double d)
{
    RValue_SetReal(&result, d);
}

// 63 random bits: the first draw gives the low word, the second the high
// word without its top bit.
uint64_t Random63()
{
    const uint64_t lo = Random_Next();
    const uint64_t hi = Random_Next() & 0x7FFFFFFFu;
    return (hi << 32) | lo;
}

// --- Random numbers ---

// The number is drawn before the argument is read.
double Random(BuiltinLazyArg<double> n)
{
    const double r = Random_Real(1.0);
    return r * n.Get();
}

double RandomRange(double a, double b)
{
    return Random_Real(1.0) * std::fabs(b - a) + std::min(a, b);
}

// 0..n for n >= 0 and n..0 for n < 0. The span |n| + 1 is taken in unsigned
// 64-bit arithmetic, so that n at either end of the int64 range does not
// overflow.
double IRandom(int64_t n)
{
    const uint64_t r = Random63();
    const uint64_t magnitude = n >= 0 ? uint64_t(n) : 0 - uint64_t(n);
    const uint64_t span = magnitude + 1; // at most 2^63 + 1, no wrap
    const uint64_t k = r % span;         // r < 2^63, so k fits an int64
    return double(n >= 0 ? int64_t(k) : -int64_t(k));
}

// min(a, b) + r mod (|b - a| + 1), with the span and the sum in unsigned
// 64-bit arithmetic: a span of the whole int64 range wraps to 0, in which
// case every 63-bit draw is already inside it.
double IRandomRange(int64_t a, int64_t b)
{
    const uint64_t r = Random63();
    const int64_t lo = std::min(a, b);
    const int64_t hi = std::max(a, b);
    const uint64_t span = uint64_t(hi) - uint64_t(lo) + 1;
    const uint64_t k = span == 0 ? r : r % span;
    return double(int64_t(uint64_t(lo) + k));
}

double RandomSetSeed(uint32_t seed)
{
    Random_SetSeed(seed);
    return 0.0;
}

void F_RandomGetSeed(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    SetReal(result, double(g_RandomState.seed));
}

void F_Randomize(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const double micro = (double(now.tv_sec) * 1000000000.0 + double(now.tv_nsec)) / 1000.0;
    const uint64_t t = uint64_t(TruncToInt64(micro));
    const uint32_t lo = uint32_t(t);
    const uint32_t hi = uint32_t(t >> 32);
    const uint32_t seed = (hi + lo) ^ ((lo << 16) | (lo >> 16));
    Random_SetSeed(seed);
    SetReal(result, double(seed));
}

// --- One-argument functions ---

double Abs(double x)
{
    return std::fabs(x);
}

// Halves go to the even neighbour (the default rounding mode). Values outside
// the int64 range are whole numbers already and stay as they are, as does NaN.
double Round(double x)
{
    if (!(x > -9223372036854775808.0 && x < 9223372036854775808.0))
        return x;
    return double(std::llrint(x));
}
double Floor(double x)
{
    return std::floor(x);
}
double Ceil(double x)
{
    return std::ceil(x);
}
double Sign(double x)
{
    if (x > 0.0)
        return 1.0;
    if (x == 0.0)
        return 0.0;
    return -1.0;
}
double Frac(double x)
{
    double whole;
    return std::modf(x, &whole);
}
double Sqr(double x)
{
    return x * x;
}
double Exp(double x)
{
    return std::exp(x);
}
double Ln(double x)
{
    return std::log(x);
}
double Log2(double x)
{
    return std::log(x) / 0.6931471805599453;
}
double Log10(double x)
{
    return std::log10(x);
}
double Sin(double x)
{
    return Snap(std::sin(x));
}
// The cosine is taken in single precision.
double Cos(double x)
{
    return Snap(double(cosf(float(x))));
}
double Tan(double x)
{
    return Snap(std::tan(x));
}
double DSin(double x)
{
    return Snap(std::sin((x * kPi) / 180.0));
}
double DCos(double x)
{
    return Snap(std::cos((x * kPi) / 180.0));
}
double DTan(double x)
{
    return Snap(std::tan((x * kPi) / 180.0));
}
double ArcTan(double x)
{
    return Snap(std::atan(x));
}
double DArcTan(double x)
{
    return Snap(std::atan(x) * 180.0 / kPi);
}
double DegToRad(double x)
{
    return (x * kPi) / 180.0;
}
double RadToDeg(double x)
{
    return (x * 180.0) / kPi;
}

// NaN and negative numbers are errors and leave the result as it was.
void Sqrt(BuiltinCall& call, double x)
{
    if (std::isnan(x))
    {
        RuntimeErrorText("Cannot apply sqrt to NaN");
        return;
    }
    if (x < 0.0)
    {
        RuntimeErrorText("Cannot apply sqrt to negative number.");
        return;
    }
    SetReal(call.result, std::sqrt(x));
}

// The inverse sine and cosine accept arguments up to epsilon outside
// [-1, 1] (rounding noise) and clamp them; anything further out, and NaN,
// is an error.
bool InverseTrigArgument(double x, const char* message, double* clamped)
{
    const double e = g_MathEpsilon;
    if (!(x >= -1.0 - e && x <= 1.0 + e))
    {
        RuntimeErrorText(message);
        return false;
    }
    *clamped = std::clamp(x, -1.0, 1.0);
    return true;
}

// arcsin reads its argument in single precision, the others in double.
template <bool Cosine, bool Degrees, typename Argument> void InverseTrig(BuiltinCall& call, Argument argument)
{
    const double x = double(argument);
    double c;
    if (!InverseTrigArgument(x, Cosine ? "Error in function arccos()." : "Error in function arcsin().", &c))
        return;
    double angle = Cosine ? std::acos(c) : std::asin(c);
    if (Degrees)
        angle = angle * 180.0 / kPi;
    SetReal(call.result, Snap(angle));
}

template <bool Degrees> double ArcTan2(double y, double x)
{
    double angle = std::atan2(y, x);
    if (Degrees)
        angle = angle * 180.0 / kPi;
    return Snap(angle);
}

double Power(double x, double n)
{
    return std::pow(x, n);
}

double LogN(double n, double x)
{
    return std::log(x) / std::log(n);
}

// --- Variadic functions ---

// The argument itself (its own kind) with the smallest or largest number
// value; ties and NaN keep the current one.
template <bool Largest> void F_MinMax(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc < 1)
    {
        SetReal(result, 0.0);
        return;
    }
    BuiltinPlainArgs<8> plain(args, argc);
    RValue_Copy(&result, &args[0]);
    double a = GetArgReal(plain.Args(), 0);
    for (int i = 1; i < argc; ++i)
    {
        const double b = GetArgReal(plain.Args(), i);
        if (Largest ? a < b : a > b)
        {
            RValue_Copy(&result, &args[i]);
            a = b;
        }
    }
}

void F_Mean(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc < 1)
    {
        SetReal(result, 0.0);
        return;
    }
    BuiltinPlainArgs<8> plain(args, argc);
    double sum = 0.0;
    for (int i = 0; i < argc; ++i)
        sum += GetArgReal(plain.Args(), i);
    SetReal(result, sum / double(argc));
}

// Ascending, with NaN above every number. The order is a strict weak one even
// with NaN and infinities among the values, which a sort needs to stay inside
// the array.
bool MedianLess(double a, double b)
{
    if (std::isnan(a))
        return false;
    if (std::isnan(b))
        return true;
    return a < b;
}

// The element at count / 2 of the sorted values: for an even count the upper
// of the two middle values.
void F_Median(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc < 1)
    {
        SetReal(result, 0.0);
        return;
    }
    BuiltinPlainArgs<8> plain(args, argc);
    std::vector<double> values(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i)
        values[size_t(i)] = GetArgReal(plain.Args(), i);
    std::sort(values.begin(), values.end(), MedianLess);
    SetReal(result, values[size_t(argc / 2)]);
}

void F_Choose(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc < 1)
    {
        SetReal(result, 0.0);
        return;
    }
    int i = int(std::floor(float(Random_Int(argc))));
    i = std::min(i, argc - 1);
    RValue_Copy(&result, &args[i]);
}

double Clamp(double x, double lo, double hi)
{
    const double m = lo > x ? lo : x;
    return hi < m ? hi : m;
}

double Lerp(double a, double b, double t)
{
    return t * (b - a) + a;
}

// --- Epsilon ---

// The result is left as the caller set it.
void MathSetEpsilon(double e)
{
    if (!(e >= 0.0 && e < 1.0))
        return;
    g_MathEpsilon = e == 0.0 ? 0.00000000001 : e;
}

void F_MathGetEpsilon(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    SetReal(result, g_MathEpsilon);
}

// --- Conversions ---

double ToReal(const BuiltinPlain<>& plain)
{
    const RValue& v = plain.Value();
    return RValue_Kind(&v) == KIND_REAL ? v.real : ValueToReal(&v);
}

bool ToBool(const RValue& v)
{
    return ValueToBool(&v);
}

// The text goes into the result without a copy in between (made in the
// argument phase: a struct's toString runs there).
void String(BuiltinCall& call, const BuiltinText& value)
{
    RValue_Copy(&call.result, &value.Value());
}

int64_t ToInt64(const BuiltinPlain<>& v)
{
    return ValueToInt64(v.Ptr());
}

void Ptr(BuiltinCall& call, const RValue& v)
{
    RValue_SetPtr(&call.result, ValueToPtr(&v));
}

} // namespace

double Math_GetEpsilon()
{
    return g_MathEpsilon;
}

double Math_DegToRad(double x)
{
    return DegToRad(x);
}

void InitMathFunctions()
{
    Math_RegisterTypeFunctions();
    Math_RegisterArrayFunctions();
    RegisterBuiltin("random", Builtin_Bind<Random>, 1);
    RegisterBuiltin("random_range", Builtin_Bind<RandomRange>, 2);
    RegisterBuiltin("irandom", Builtin_Bind<IRandom>, 1);
    RegisterBuiltin("irandom_range", Builtin_Bind<IRandomRange>, 2);
    RegisterBuiltin("random_set_seed", Builtin_Bind<RandomSetSeed>, 1);
    RegisterBuiltin("random_get_seed", F_RandomGetSeed, 0);
    RegisterBuiltin("randomize", F_Randomize, 0);
    RegisterBuiltin("randomise", F_Randomize, 0);
    RegisterBuiltin("abs", Builtin_Bind<Abs>, 1);
    RegisterBuiltin("round", Builtin_Bind<Round>, 1);
    RegisterBuiltin("floor", Builtin_Bind<Floor>, 1);
    RegisterBuiltin("ceil", Builtin_Bind<Ceil>, 1);
    RegisterBuiltin("sign", Builtin_Bind<Sign>, 1);
    RegisterBuiltin("frac", Builtin_Bind<Frac>, 1);
    RegisterBuiltin("sqrt", Builtin_Bind<Sqrt>, 1);
    RegisterBuiltin("sqr", Builtin_Bind<Sqr>, 1);
    RegisterBuiltin("exp", Builtin_Bind<Exp>, 1);
    RegisterBuiltin("ln", Builtin_Bind<Ln>, 1);
    RegisterBuiltin("log2", Builtin_Bind<Log2>, 1);
    RegisterBuiltin("log10", Builtin_Bind<Log10>, 1);
    RegisterBuiltin("sin", Builtin_Bind<Sin>, 1);
    RegisterBuiltin("cos", Builtin_Bind<Cos>, 1);
    RegisterBuiltin("tan", Builtin_Bind<Tan>, 1);
    RegisterBuiltin("arcsin", Builtin_Bind<InverseTrig<false, false, float>>, 1);
    RegisterBuiltin("arccos", Builtin_Bind<InverseTrig<true, false, double>>, 1);
    RegisterBuiltin("arctan", Builtin_Bind<ArcTan>, 1);
    RegisterBuiltin("arctan2", Builtin_Bind<ArcTan2<false>>, 2);
    RegisterBuiltin("dsin", Builtin_Bind<DSin>, 1);
    RegisterBuiltin("dcos", Builtin_Bind<DCos>, 1);
    RegisterBuiltin("dtan", Builtin_Bind<DTan>, 1);
    RegisterBuiltin("darcsin", Builtin_Bind<InverseTrig<false, true, double>>, 1);
    RegisterBuiltin("darccos", Builtin_Bind<InverseTrig<true, true, double>>, 1);
    RegisterBuiltin("darctan", Builtin_Bind<DArcTan>, 1);
    RegisterBuiltin("darctan2", Builtin_Bind<ArcTan2<true>>, 2);
    RegisterBuiltin("degtorad", Builtin_Bind<DegToRad>, 1);
    RegisterBuiltin("radtodeg", Builtin_Bind<RadToDeg>, 1);
    RegisterBuiltin("power", Builtin_Bind<Power>, 2);
    RegisterBuiltin("logn", Builtin_Bind<LogN>, 2);
    RegisterBuiltin("min", F_MinMax<false>, -1);
    RegisterBuiltin("max", F_MinMax<true>, -1);
    RegisterBuiltin("mean", F_Mean, -1);
    RegisterBuiltin("median", F_Median, -1);
    RegisterBuiltin("choose", F_Choose, -1);
    RegisterBuiltin("clamp", Builtin_Bind<Clamp>, 3);
    RegisterBuiltin("lerp", Builtin_Bind<Lerp>, 3);
    RegisterBuiltin("real", Builtin_Bind<ToReal>, 1);
    RegisterBuiltin("bool", Builtin_Bind<ToBool>, 1);
    RegisterBuiltin("string", Builtin_Bind<String>, 1);
    RegisterBuiltin("int64", Builtin_Bind<ToInt64>, 1);
    RegisterBuiltin("ptr", Builtin_Bind<Ptr>, 1);
    Math_RegisterStringFunctions();
    Math_RegisterGeometryFunctions();
    RegisterBuiltin("math_set_epsilon", Builtin_Bind<MathSetEpsilon>, 1);
    RegisterBuiltin("math_get_epsilon", F_MathGetEpsilon, 0);
    Math_RegisterAngleAndWeakRefFunctions();
}
