// Source positions of running code and the instruction listing. With the
// debug information, a block's line table maps code offsets to positions in
// its source text, and the source's "#line" markers give line numbers and the
// names of the source chunks; these feed error reports, call stacks and the
// debugger. The disassembler prints one instruction per line.
#pragma once

#include <cstdint>

class VMBuffer;
struct tagIConsole;

// One line-table entry: a code offset (bytes from the start of the block's
// bytecode) and the source position it was compiled from (code points from
// the start of the block's source text).
struct VMLineEntry
{
    int32_t codeOffset;
    int32_t sourcePosition;
};

// One line marker of a source text; a table ends with a record whose start
// is the text's length.
struct VMLineMarker
{
    int32_t start; // code points
    int32_t line;
    char* chunkName; // the name of the latest "#line" marker, or null; records
                     // after a marker share its copy
};

// The last entry whose code offset is at most offset; null without a table,
// with an empty one, or before its first entry.
const VMLineEntry* DebugInfo_FindEntry(const VMBuffer* lineTable, int32_t offset);
// The line of an entry, -1 when unknown; *chunkName (when asked for)
// receives a copy of the chunk name of the marker above it, owned by the
// caller (MemFree), or null.
int32_t DebugInfo_GetSourceLine(const VMLineEntry* entry, const char* source, char** chunkName);
// The text of the entry's source line (at most 255 bytes, in a buffer that
// the next call overwrites); "<unknown source line>" without an entry.
const char* DebugInfo_GetSourceText(const VMLineEntry* entry, const char* source);
struct VMLineMarkerTable
{
    int32_t count;         // records before the terminator
    VMLineMarker* records; // count + 1 records, the terminator last
};
// A new marker table, freed with DebugInfo_FreeLineMarkers.
VMLineMarkerTable* DebugInfo_ParseLineMarkers(const char* source);
void DebugInfo_FreeLineMarkers(VMLineMarkerTable* table);

// The operand sizes and mnemonics are those of Code_Instruction.h
// (VM_OperandSize, VM_OpcodeName).
// Prints the instruction at offset of code (of `length` bytes) as one line
// on the console; returns the offset of the next instruction. An instruction
// cut off by the end is printed as far as it goes.
int32_t VM_DisassembleInstruction(const char* name, const uint8_t* code, int32_t offset, int32_t length,
                                  tagIConsole* console);
void VM_DisassembleCode(const char* name, const VMBuffer* buffer, tagIConsole* console);
