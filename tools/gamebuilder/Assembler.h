// Assembly of code-block bodies and the old opcode numbering.
#pragma once

#include "gamebuilder/GameFile.h"

#include <optional>
#include <string>
#include <string_view>

namespace gamebuilder
{

// Assembles one body line (instruction, label, local, entry or .word) into
// the block. Throws Error with the line's number.
void AssembleLine(CodeBlock& block, const Line& line);

// key=value settings of a code entry: args=N locals=N flags=F, and with
// withLocalList local=a,b,c (local names in order).
void ParseEntryInfo(const Line& line, size_t first, CodeEntryInfo& info, bool withLocalList);
// Code flags: a number 0-7 or names joined by '|' (arguments, keep_locals, no_locals).
uint8_t ParseCodeFlags(const Line& line, const Token& t);

// The instance target of a name used in variable operands and declarations
// ("self", "global", "static", ...); nullopt when the name is not one.
std::optional<int32_t> TargetByName(std::string_view name);
// The name of a negative target, or "" when it has none.
std::string_view TargetName(int32_t target);

// Rewrites a current-numbering word into the numbering of bytecode version 14
// and older, so that VM_RemapOldWord gives back an instruction that the same
// handler runs. popz has no slot of its own there: it is written as slot 31
// with its flag bits (0x9F), which the slot-31 handler runs as popz. Returns
// nullopt, with the reason in `why`, for words the old numbering cannot hold
// (push.l, push.g, push.b, push.i, and set with a comparison kind above 6).
std::optional<uint32_t> EncodeOldWord(uint32_t word, std::string* why = nullptr);

} // namespace gamebuilder
