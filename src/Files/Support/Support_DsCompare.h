// The one value comparison of the data structures, behind every search,
// sort, minimum and maximum of the ds containers; the array builtins use it
// with a tolerance of their own. It needs only the value model, so it sits
// below the containers.
#pragma once

#include "Files/Code/Code_RValue.h"

// 0 when the values count as equal (numbers within epsilon), otherwise a
// number whose sign orders a before (negative) or after (positive) b; -2
// (undefined against a number or struct) counts as "less". Comparing unset
// with unset, a number, an array or a struct raises "Cannot compare unset
// variables". Strings against numbers convert the text and compare exactly.
int DS_CompareValues(const RValue* a, const RValue* b, double epsilon);

// The text of a string value; "" for a missing record or text.
const char* DS_TextOf(const RValue* v);
