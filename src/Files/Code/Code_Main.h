// Code blocks. A CCode wraps one entry of the game file's code chunk (an
// object event, a script or function body, creation code, a timeline moment)
// with its bytecode and, when the debug information is present, its line
// table and source. Code_Execute is the one entry through which every other
// subsystem runs code for a pair of instances into a result value.
#pragma once

#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_RValue.h"

#include <cstdint>

class VMBuffer;
class ZrObjectBase;
struct CompiledFunctionRecord;

// Kinds of a block (the constructor's kind argument + 1).
constexpr int32_t CODE_KIND_BYTECODE = 1;
constexpr int32_t CODE_KIND_COMPILED = 2;
constexpr int32_t CODE_KIND_CONSTANT = 3;

// Bit 31 of the index a block is made with, kept in m_flags: the block runs
// as a constructor (self's prototype is the static struct while it runs).
constexpr uint32_t CODE_FLAG_CONSTRUCTOR = 0x80000000u;

class CCode
{
public:
    // index: code-chunk entry, with the constructor flag in bit 31.
    CCode(int32_t index, int32_t kind);
    virtual ~CCode();
    CCode(const CCode&) = delete;
    CCode& operator=(const CCode&) = delete;

    const char* GetSource() const { return m_source; }
    // The static struct, made on first use.
    ZrObjectBase* GetMethodPrototype();

    CCode* m_next;
    int32_t m_kind;
    const char* m_source; // never null
    RValue m_constant;    // kind 3
    VMBuffer* m_bytecode;
    VMBuffer* m_lineTable;
    const char* m_sourceCopy;
    const char* m_name; // inside the game data image, or null
    int32_t m_index;
    const CompiledFunctionRecord* m_compiled;
    uint8_t m_unlisted; // set: the destructor leaves the list of all blocks alone
    int32_t m_startOffset;
    int32_t m_locals;
    int32_t m_arguments;
    uint32_t m_flags; // bits 0-2: VM_CODE_FLAG_*; bit 31: CODE_FLAG_CONSTRUCTOR
    ZrObjectBase* m_staticStruct;
};

// The list of all code blocks, newest first.
extern CCode* g_pFirstCode;
extern int32_t g_CodeCount;

// Cleared by -oldexec: no block runs.
extern bool g_bVMEnabled;

// Runs a block for self and other into result; always true.
bool Code_Execute(ZrObjectBase* self, ZrObjectBase* other, CCode* code, RValue* result, int32_t extra = 0);
bool Code_Run(ZrObjectBase* self, ZrObjectBase* other, CCode* code, RValue* result, int32_t extra = 0);
void Code_Shutdown();

// A new prototype for the statics of a block: class "[[Method]]", extensible,
// a native "toString"; a collector root.
ZrObjectBase* NewMethodPrototype();
// "function", followed by a blank and the name when self is a named function object.
void Code_MethodToString(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// The instance-code list (room and instance creation code): a new block
// from the entry, or a null entry for -1 or a file without code. Returns the
// new entry's index (0 when the list could not grow).
int32_t CodeList_Add(int32_t codeEntry, bool flag);
CCode* GetCodeByIndex(int32_t index);

// --- Values in binary buffers (saved games) ---

class IBuffer;

// Appends value at the buffer's position: its kind word (u32), then a real
// or bool as f64, a string's text, an array's length (s32) and elements in
// index order, the 8 bytes of a pointer or int64 (u64), an int32 as s32;
// every other kind is its kind word alone. An array that holds itself,
// directly or further down, is written as undefined where it recurs.
void WriteValueToBuffer(const RValue* value, IBuffer* buffer);
// Reads one value written by WriteValueToBuffer from the buffer's position
// into value, which is released first and keeps its attribute flags (never
// the owned flag). Arrays come back fresh, without owner. Pointer kinds
// read as undefined, objects as null objects. False, with value undefined,
// for an unknown kind word, a length the remaining bytes cannot hold, or
// data that ends early; the position is then wherever reading stopped.
bool ReadValueFromBuffer(RValue* value, IBuffer* buffer);

// Deletes every block of the instance-code list and empties it (the rooms
// that refer to it are freed).
void CodeList_Free();
