/*
 * Turns a code offset into a place in the source text, and bytecode into readable lines. A lookup
 * goes in two steps: the line table gives the entry that covers the offset, and its source
 * position is then searched for in the marker table of the source. Marker tables are built on
 * first use and kept in a shared cache keyed by the address of the text. The listing walks a block
 * one instruction at a time, each step returning the offset where the next one starts.
 */
#include "Files/Code/Code_DebugInfo.h"

#include "Files/Code/Code_RuntimeError.h"

#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_Instruction.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_VM.h"
#include "Files/Code/Code_VMBuffer.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Code_VMGameData.h"
#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_UTF8.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_OpenHashMap.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

// Marker tables by the address of their source text; each text is parsed once.
using SourceCache = OpenHashMap<const void*, VMLineMarkerTable*>;

SourceCache& Sources()
{
    // Allocated on first use and not destroyed at exit, so lookups made while other statics are
    // torn down still find it.
    static SourceCache* cache = new SourceCache(128);
    return *cache;
}

bool IsBlank(uint32_t c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// A "#line NAME NUMBER" marker at p: the name (a new copy) and the number.
bool ReadMarker(const uint8_t* p, char** name, int32_t* line)
{
    // strncmp stops at the text's NUL, so p may stand close to or at the end of the source.
    if (strncmp(reinterpret_cast<const char*>(p), "#line ", 6) != 0)
        return false;
    const uint8_t* start = p + 6;
    const uint8_t* end = start;
    // The name runs up to the first blank, so it cannot contain spaces: "#line foo 12" gives
    // "foo".
    while (*end != 0 && !IsBlank(*end))
        ++end;
    const size_t n = size_t(end - start);
    const uint8_t* number = end;
    // Skips spaces and tabs but not line ends, so the number is looked for on the marker's own
    // line.
    while (*number == ' ' || *number == '\t')
        ++number;
    *line = Text_Base10(reinterpret_cast<const char*>(number));
    *name = static_cast<char*>(MemAllocNoClear(n + 1));
    // Without memory for the name the marker still counts: its line number applies and its records
    // carry no name.
    if (*name != nullptr)
    {
        memcpy(*name, start, n);
        (*name)[n] = '\0';
    }
    return true;
}

// The key is the address, not the contents, so the text must stay in place and unchanged while its
// table is in use. The table belongs to the cache; callers copy what they want to keep.
const VMLineMarkerTable* MarkersFor(const char* source)
{
    SourceCache& cache = Sources();
    if (const SourceCache::Entry* e = cache.Find(source))
        return e->value;
    VMLineMarkerTable* table = DebugInfo_ParseLineMarkers(source);
    // A failed parse is not remembered, so the next lookup tries again.
    if (table != nullptr)
        cache.Insert(source, table);
    return table;
}

// Appends formatted text to a line builder.
void Append(StringBuilder* builder, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Append(StringBuilder* builder, const char* format, ...)
{
    // A single piece is cut at 4095 bytes; the builder itself may grow longer through several
    // calls.
    char piece[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(piece, sizeof piece, format, args);
    va_end(args);
    StringBuilder_AppendText(builder, piece);
}

// Text already past the target column gets no spaces, so whatever follows it simply moves right.
void Pad(StringBuilder* builder, int* column, int to)
{
    while (*column < to)
    {
        StringBuilder_AppendText(builder, " ");
        ++*column;
    }
}

} // namespace

// Entries must be sorted by code offset, since the scan stops at the first one that lies beyond.
// With entries at 0, 8 and 20, offset 12 finds the one at 8; among equal offsets the last wins.
const VMLineEntry* DebugInfo_FindEntry(const VMBuffer* lineTable, int32_t offset)
{
    if (lineTable == nullptr || lineTable->m_words == nullptr ||
        lineTable->m_size < int32_t(sizeof(VMLineEntry)))
        return nullptr;
    const auto* entries = reinterpret_cast<const VMLineEntry*>(lineTable->m_words);
    // m_size counts bytes, hence the division.
    const int32_t count = lineTable->m_size / int32_t(sizeof(VMLineEntry));
    if (offset < entries[0].codeOffset)
        return nullptr;
    const VMLineEntry* found = &entries[0];
    for (int32_t i = 1; i < count && entries[i].codeOffset <= offset; ++i)
        found = &entries[i];
    return found;
}

VMLineMarkerTable* DebugInfo_ParseLineMarkers(const char* source)
{
    const uint8_t* text = reinterpret_cast<const uint8_t*>(source != nullptr ? source : "");
    int32_t lineFeeds = 0;
    for (const uint8_t* p = text; *p != 0;)
    {
        if (UTF8_DecodeNext(&p) == '\n')
            ++lineFeeds;
    }
    auto* table = static_cast<VMLineMarkerTable*>(MemAlloc(sizeof(VMLineMarkerTable)));
    // One record per line feed, plus the one for the first line and the terminator.
    auto* markers = static_cast<VMLineMarker*>(MemAlloc(sizeof(VMLineMarker) * (size_t(lineFeeds) + 2)));
    if (table == nullptr || markers == nullptr)
    {
        MemFree(table);
        MemFree(markers);
        return nullptr;
    }
    markers[0] = VMLineMarker{0, 1, nullptr};
    int32_t n = 1;
    int32_t position = 0;
    int32_t line = 1;
    char* name = nullptr;
    for (const uint8_t* p = text; *p != 0;)
    {
        const uint32_t c = UTF8_DecodeNext(&p);
        if (c == '\n')
        {
            char* markerName = nullptr;
            int32_t markerLine = 0;
            // Decoding has moved p past the line feed, so this looks at the start of the next
            // line.
            if (ReadMarker(p, &markerName, &markerLine))
            {
                name = markerName;
                // The number applies to the line that holds the marker, and the next line is one
                // higher: after "#line foo 10" the marker's line is 10 and the one below is 11.
                line = markerLine;
            }
            else
            {
                ++line;
            }
            // position has not moved on yet, so the record starts at the line feed itself.
            markers[n++] = VMLineMarker{position, line, name};
        }
        // Counts code points, not bytes, to match sourcePosition in the line table.
        ++position;
    }
    markers[n] = VMLineMarker{position, line, nullptr};
    table->count = n;
    table->records = markers;
    return table;
}

void DebugInfo_FreeLineMarkers(VMLineMarkerTable* table)
{
    if (table == nullptr)
        return;
    // Records after a marker share its name: each copy is freed once.
    const char* previous = nullptr;
    for (int32_t i = 0; i < table->count; ++i)
    {
        char* name = table->records[i].chunkName;
        // Compares pointers, not text: two markers with the same name hold separate copies and
        // both must be freed.
        if (name != nullptr && name != previous)
            MemFree(name);
        previous = name;
    }
    MemFree(table->records);
    MemFree(table);
}

int32_t DebugInfo_GetSourceLine(const VMLineEntry* entry, const char* source, char** chunkName)
{
    // Cleared before anything can fail, so the caller may free or test it after a -1 as well.
    if (chunkName != nullptr)
        *chunkName = nullptr;
    if (entry == nullptr || source == nullptr)
        return -1;
    const VMLineMarkerTable* table = MarkersFor(source);
    if (table == nullptr)
        return -1;
    const VMLineMarker* records = table->records;
    const int32_t position = entry->sourcePosition;
    // The last record starting at or before the position ...
    int32_t lo = 0;
    int32_t hi = table->count - 1;
    // Stays -1 for a negative position, since the first record starts at 0.
    int32_t found = -1;
    while (lo <= hi)
    {
        const int32_t mid = lo + (hi - lo) / 2;
        // With starts 0, 2 and 7, position 4 settles on the record at 2. A position at or beyond
        // the text's length is turned away afterwards by the terminator's start.
        if (records[mid].start <= position)
        {
            found = mid;
            lo = mid + 1;
        }
        else
        {
            hi = mid - 1;
        }
    }
    // ... whose successor (the terminator for the last one) starts after it.
    if (found < 0 || records[found + 1].start <= position)
        return -1;
    if (chunkName != nullptr && records[found].chunkName != nullptr)
        *chunkName = DuplicateString(records[found].chunkName);
    return records[found].line;
}

const char* DebugInfo_GetSourceText(const VMLineEntry* entry, const char* source)
{
    static char line[256];
    if (entry == nullptr || source == nullptr)
        return "<unknown source line>";
    const uint8_t* text = reinterpret_cast<const uint8_t*>(source);
    const uint8_t* lineStart = text;
    const uint8_t* p = text;
    for (int32_t i = 0; i < entry->sourcePosition && *p != 0; ++i)
    {
        const uint8_t* next = p;
        // A line feed that ends the text opens no new line, so the last line with text is kept.
        if (UTF8_DecodeNext(&next) == '\n' && *next != 0)
            lineStart = next;
        // A position beyond the end stays on the last line instead of walking past the NUL.
        if (*next == 0)
            break;
        p = next;
    }
    uint8_t* out = reinterpret_cast<uint8_t*>(line);
    for (const uint8_t* q = lineStart; *q != 0;)
    {
        const uint32_t c = UTF8_DecodeNext(&q);
        if (c == '\n')
            break;
        // Checked before encoding, so a character is written whole or not at all and the 256th
        // byte is left for the NUL. With 254 bytes written, a 3-byte character ends the line.
        if ((out - reinterpret_cast<uint8_t*>(line)) + UTF8_EncodedLength(c) > 255)
            break;
        UTF8_EncodeNext(&out, c);
    }
    *out = 0;
    return line;
}

int32_t VM_DisassembleInstruction(const char* name, const uint8_t* code, int32_t offset, int32_t length,
                                  tagIConsole* console)
{
    (void)name;
    // A tail too short for an instruction word prints nothing; returning length ends the loop in
    // VM_DisassembleCode.
    if (code == nullptr || offset < 0 || offset + 4 > length)
        return length;
    uint32_t word;
    memcpy(&word, code + offset, 4);
    const uint8_t opcode = VM_Opcode(word);
    const int32_t size = VM_InstructionLength(word);
    const bool cut = offset + size > length;
    // An 8-byte instruction at offset 20 of a 24-byte block is cut, and its 4 remaining bytes are
    // shown.
    const int32_t shown = cut ? length - offset : size;

    StringBuilder builder;
    StringBuilder_Init(&builder, 128);
    Append(&builder, "[%08x] %08x : ", uint32_t(reinterpret_cast<uintptr_t>(code + offset)),
           uint32_t(offset));
    // A relative count: the prefix takes 22 characters but counts as 11, so the targets 36 and 46
    // fall after 47 and 57 characters of the line.
    int column = 11;
    for (int32_t i = 0; i < shown; ++i)
    {
        Append(&builder, "%02x", code[offset + i]);
        column += 2;
    }
    Pad(&builder, &column, 36);

    const char* mnemonic = VM_OpcodeName(opcode, word);
    Append(&builder, "%s", mnemonic);
    column += int(strlen(mnemonic));
    const int suffixes = VM_SuffixCount(opcode);
    if (suffixes >= 1)
    {
        Append(&builder, "%s", VM_TypeSuffix(VM_Type1(word)));
        column += int(strlen(VM_TypeSuffix(VM_Type1(word))));
    }
    if (suffixes >= 2)
    {
        Append(&builder, "%s", VM_TypeSuffix(VM_Type2(word)));
        column += int(strlen(VM_TypeSuffix(VM_Type2(word))));
    }
    Pad(&builder, &column, 46);

    const uint8_t* operand = code + offset + 4;
    // Tested before the operand is read, because its bytes may lie past the end of the code.
    if (cut)
    {
        Append(&builder, "<cut off by the end of the code>");
    }
    else if (opcode == VM_OP_PUSH_I)
    {
        Append(&builder, "%d", int(VM_Immediate(word)));
    }
    else if (VM_HasOperand(word))
    {
        switch (VM_Type1(word))
        {
        case VM_TYPE_DOUBLE:
        {
            double d;
            // Operands are copied out with memcpy because they follow a 4-byte word and need not
            // be aligned for their type.
            memcpy(&d, operand, 8);
            Append(&builder, "%f", d);
            break;
        }
        case VM_TYPE_FLOAT:
        {
            float f;
            memcpy(&f, operand, 4);
            Append(&builder, "%f", double(f));
            break;
        }
        case VM_TYPE_INT:
        {
            int32_t v;
            memcpy(&v, operand, 4);
            BuiltinEntry* entry = nullptr;
            BuiltinFn fn = nullptr;
            int argc = 0;
            // Only a call below the script range can name a builtin; other integers, and calls
            // without an entry, print as numbers.
            if (opcode == VM_OP_CALL && v < VM_SCRIPT_INDEX_BASE)
                GetBuiltinEntry(v, &entry, &fn, &argc);
            if (entry != nullptr)
                Append(&builder, "%s", entry->name);
            else
                Append(&builder, "%d", int(v));
            break;
        }
        case VM_TYPE_LONG:
        {
            int64_t v;
            memcpy(&v, operand, 8);
            Append(&builder, "%lld", static_cast<long long>(v));
            break;
        }
        case VM_TYPE_BOOL:
        {
            uint32_t v;
            memcpy(&v, operand, 4);
            Append(&builder, "%s", v == 1 ? "true" : "false");
            break;
        }
        case VM_TYPE_VARIABLE:
        {
            uint32_t v;
            memcpy(&v, operand, 4);
            if (!VM_VarTargetOnStack(v))
                Append(&builder, "$%s$", Variable_GetName(int32_t(VM_VarId(v))));
            else
                Append(&builder, "$unknown$");
            break;
        }
        case VM_TYPE_STRING:
        {
            uint32_t index;
            memcpy(&index, operand, 4);
            const char* text = GameFile_StringEntry(index);
            Append(&builder, "\"%s\"", text != nullptr ? text : "");
            break;
        }
        case VM_TYPE_DEBUGSTR:
        {
            uint32_t index;
            memcpy(&index, operand, 4);
            // The unsigned comparison also turns away an index that would be negative as a signed
            // number; the operand then prints as an empty string.
            const char* text = index < uint32_t(VM_DebugStrings.count) && VM_DebugStrings.texts != nullptr
                                   ? VM_DebugStrings.texts[index]
                                   : nullptr;
            Append(&builder, "\"%s\"", text != nullptr ? text : "");
            break;
        }
        case VM_TYPE_IMMEDIATE:
            Append(&builder, "%d", int(VM_Immediate(word)));
            break;
        default:
            break;
        }
    }
    else if ((word & 0x20000000u) != 0)
    {
        // Prints the target, not the distance: the branch offset counts 4-byte words from the
        // start of this instruction, so 3 at offset 0x20 gives 0x0000002c.
        Append(&builder, "0x%08x", uint32_t(offset + 4 * VM_BranchOffset(word)));
    }
    StringBuilder_AppendText(&builder, "\n");
    // The line goes out in one call and as an argument, so percent signs in names and strings are
    // not read as formats.
    if (console != nullptr)
        console->Output("%s", builder.text != nullptr ? builder.text : "");
    StringBuilder_Free(&builder);
    return cut ? length : offset + size;
}

void VM_DisassembleCode(const char* name, const VMBuffer* buffer, tagIConsole* console)
{
    if (buffer == nullptr)
        return;
    // Ends only because each call returns a larger offset, which needs VM_InstructionLength to be
    // positive.
    for (int32_t offset = 0; offset < buffer->m_size;)
        offset = VM_DisassembleInstruction(name, buffer->m_words, offset, buffer->m_size, console);
}
