// Load-time fix-up of the bytecode. Instructions that name a variable or a
// function carry, in their operand, the distance to the next instruction
// naming the same one; the variable and function chunks list each name with
// its first occurrence. These readers resolve the names and write the ids
// into the operands, in place in the file image, and rewrite the opcodes of
// old bytecode into the current numbering.
//
// Every position read from a chunk is checked against the file: a chain or
// table that points outside it raises "Error on load\n..." as a runtime
// error, as an unknown name does.
#pragma once

#include "Files/Code/Code_Variable.h"

#include <cstdint>

// The variable chunk's counts (g_VariCounts) are the interpreter's
// (Code_Variable.h).

// The variable chunk. New layout: the three counts, then 20-byte entries
// {name, instance kind, variable id, occurrence count, first occurrence};
// old layout: 12-byte entries {name, occurrence count, first occurrence}.
// False when the payload holds no entry: the tables are then left empty.
bool VARI_Load(uint8_t* payload, uint32_t length, uint8_t* base, uint32_t size);

// The function chunk: function references resolved through FindFunctionIndex;
// in the new layout the rest of the payload is the local-variable name table.
bool FUNC_Load(uint8_t* payload, uint32_t length, uint8_t* base, uint32_t size);

// Bytecode version 14 and older: rewrites the opcode of every instruction of
// every code entry into the current numbering. New bytecode is left as it is.
bool Code_RemapOpcodes(uint8_t* payload, uint32_t length, uint8_t* base, uint32_t size);
