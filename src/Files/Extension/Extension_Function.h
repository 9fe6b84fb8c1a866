// What the builtin registry and the interpreter's call instruction need of
// native extensions.
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

// Id of the first extension function of that name (ids below 0 are passed
// over); -1 when none.
int32_t Extension_FindByName(const char* name);
// Argument count of the first function with that id and a count >= 0 (else
// of the last one found); -100 when no function has that id.
int32_t Extension_GetArgCount(int32_t id);

// Calls extension function `id` (the call index - 500000) with the arguments
// and writes its result. False, with the result as the caller set it, for an
// id outside the game's ids or without a bound function.
bool Extension_Call(CInstance* self, CInstance* other, int32_t id, int32_t argc, RValue* args,
                    RValue* result);
