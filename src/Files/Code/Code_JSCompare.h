// Comparisons of the object layer (ECMAScript relational comparison, strict
// and abstract equality over RValue), and the comparison tolerance of the
// data-structure containers.
#pragma once

#include "Files/Code/Code_RValue.h"

#include <cstdint>

// x < y into result: KIND_REAL 1.0 or 0.0, or KIND_UNDEFINED when a NaN took
// part. Both sides become primitives (x first when leftFirst), then two
// strings compare by code point and anything else as numbers; int32 and
// int64 values compare by their exact value. result may be x or y.
// Returns a status word (JS_STATUS_*).
int JS_AbstractRelationalComparison(RValue* result, const RValue* x, const RValue* y, bool leftFirst);
// x === y. Numeric kinds (real, int32, int64, bool) compare by value with
// one another; other kinds must match.
bool JS_StrictEqualityComparison(const RValue* x, const RValue* y);
// x == y: writes only result->real (1.0 or 0.0); the caller owns the kind.
// int32 and int64 take part as numbers, by their exact value. Returns a
// status word; on failure result is left as it was.
int JS_AbstractEqualityComparison(RValue* result, const RValue* x, const RValue* y);
// False for equal kinds and for two numeric kinds, else true.
bool KindsNotComparable(uint32_t a, uint32_t b);
// True for a function object (CScriptRef).
bool IsMethodObject(const ZrObjectBase* object);

// Tolerance of the value comparisons of the data-structure containers
// (1e-08 at start).
extern double g_CompareEpsilon;
// Stores |x| as the tolerance and returns it.
double SetCompareEpsilon(double x);
