// The replies that relate the running bytecode to the game's source: the
// game data (every code block, object event, script, function, room and
// timeline moment with the address of its instruction words) and the
// debug-information file as it was read.
#include "Files/Debug/Debug_Main.h"
#include "Files/Debug/Debug_Wire.h"

#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_VMBuffer.h"
#include "Files/Code/Code_VMGameData.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Runner_LoadGame.h"
#include "Files/Script/Script_Main.h"
#include "Files/Support/Support_Console.h"
#include "Files/TimeLine/TimeLine_Main.h"

#include <vector>

namespace
{

// Builds two replies in the connection's reply buffer and sends each as a single packet. The
// game-data reply is a run of tagged sections written one after another, which lets the debugger
// turn an instruction address back into the code block, event, script or timeline moment it
// belongs to. No section carries its own byte length, so a reader must parse one fully to find the
// next. Both replies start with a zero length word that is filled in once the total is known.
constexpr uint32_t Tag(const char (&t)[5])
{
    return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
           uint32_t(uint8_t(t[3]));
}

// Stands for "no code block" where an index is expected. CodeIndex clears the top bit of real
// indices, so none of them can equal it.
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kOperatingSystem = 6;
// Types 0 to 14 are written for each object, with a zero count where it has no such event, so the
// reader can tell the type by position.
constexpr int32_t kEventTypes = 15;

uint32_t CodeIndex(const CCode* code)
{
    return code != nullptr ? uint32_t(code->m_index & 0x7FFFFFFF) : kNone;
}

uint64_t CodeAddress(const CCode* code)
{
    return code != nullptr && code->m_bytecode != nullptr ? uint64_t(uintptr_t(code->m_bytecode->m_words)) : 0;
}

// The code blocks of the game's code entries, oldest first (the order they
// were made in).
std::vector<CCode*> CodeList()
{
    std::vector<CCode*> codes;
    for (CCode* code = g_pFirstCode; code != nullptr; code = code->m_next)
        if (code->m_bytecode != nullptr && code->m_name != nullptr)
            codes.push_back(code);
    // The walk from g_pFirstCode meets the newest block first, so copying through the reverse
    // iterators gives creation order.
    return std::vector<CCode*>(codes.rbegin(), codes.rend());
}

void WriteCodes(DebugWriter& out)
{
    out.U32(Tag("CODE"));
    const std::vector<CCode*> codes = CodeList();
    out.U32(uint32_t(codes.size()));
    for (const CCode* code : codes)
    {
        out.U32(CodeIndex(code));
        out.String(code->m_name);
    }
    g_pMainLog->Output("%d code buffers added (%d)\n", int32_t(codes.size()), out.Position());
}

void WriteObjects(DebugWriter& out)
{
    out.U32(Tag("OBJ_"));
    std::vector<CObject*> objects;
    if (const HashBase* table = Object_Table())
    {
        // Mask() is itself a valid bucket number, hence the <=: a mask of 7 means buckets 0 to 7.
        // Objects come out in bucket order, so each record carries its own m_index.
        for (int32_t b = 0; b <= table->Mask(); ++b)
            for (const HashBase::Node* n = table->BucketAt(b).head; n != nullptr; n = n->next)
                if (n->value != nullptr)
                    objects.push_back(static_cast<CObject*>(n->value));
    }
    out.U32(uint32_t(objects.size()));
    for (CObject* o : objects)
    {
        out.U32(uint32_t(o->m_index));
        out.U32(uint32_t(o->m_flags));
        out.U32(uint32_t(o->m_spriteIndex));
        out.U32(uint32_t(o->m_maskIndex));
        out.U32(uint32_t(o->m_depth));
        out.U32(uint32_t(o->m_parentIndex));
        out.String(o->m_pName);
        for (int32_t type = 0; type < kEventTypes; ++type)
        {
            std::vector<std::pair<int32_t, CEvent*>> own;
            if (o->m_pEvents != nullptr)
            {
                for (int32_t k = 0; k < o->m_pEvents->Capacity(); ++k)
                {
                    const auto* e = o->m_pEvents->EntryAt(k);
                    if (e == nullptr || e->hash == 0 || e->value == nullptr || Event_KeyType(e->key) != type)
                        continue;
                    // The table can hold an event whose m_owner is another object; such an event
                    // is not listed as this object's own.
                    if (e->value->m_owner != o->m_index)
                        continue;
                    own.emplace_back(Event_KeySubtype(e->key), e->value);
                }
            }
            out.U32(uint32_t(own.size()));
            for (const auto& [subtype, event] : own)
            {
                out.U32(uint32_t(subtype));
                out.U32(CodeIndex(event->m_pCode));
                out.U64(CodeAddress(event->m_pCode));
                out.String(event->m_pCode != nullptr ? event->m_pCode->m_name : nullptr);
            }
        }
    }
}

void WriteScripts(DebugWriter& out)
{
    out.U32(Tag("SCRT"));
    const int32_t count = Script_Count();
    out.U32(uint32_t(count > 0 ? count : 0));
    for (int32_t i = 0; i < count; ++i)
    {
        const CScript* script = Script_Get(i);
        const CCode* code = script != nullptr ? script->GetCode() : nullptr;
        if (code == nullptr || code->m_bytecode == nullptr)
        {
            // The two addresses are left out here, so this record is shorter: the reader must test
            // the first word for kNone before it expects them.
            out.U32(kNone);
        }
        else
        {
            out.U32(CodeIndex(code) & 0x7FFFFFFFu);
            const uint64_t start = CodeAddress(code);
            out.U64(start);
            // The end is one past the last instruction byte: a block at 0x1000 with m_size 64 ends
            // at 0x1040.
            out.U64(start + uint64_t(code->m_bytecode->m_size));
        }
        out.String(script != nullptr ? script->m_name : nullptr);
    }
}

void WriteFunctions(DebugWriter& out)
{
    out.U32(Tag("FUNC"));
    const int32_t builtins = g_Builtins.Count();
    out.U32(uint32_t(builtins));
    for (int32_t i = 0; i < builtins; ++i)
        out.String(g_Builtins[i].name);
    const int32_t scripts = Script_Count();
    int32_t named = 0;
    // This test must stay the same as the one in the writing loop, or the count would disagree
    // with the entries that follow it.
    for (int32_t i = 0; i < scripts; ++i)
        if (Script_Get(i) != nullptr && Script_Get(i)->m_name != nullptr)
            ++named;
    out.S32(named);
    for (int32_t i = 0; i < scripts; ++i)
    {
        const CScript* script = Script_Get(i);
        if (script == nullptr || script->m_name == nullptr)
            continue;
        out.S32(i + FUNCTION_INDEX_SCRIPT_BASE);
        out.String(script->m_name);
    }
}

// The n-th instance name of the INST chunk, or null.
const char* InstanceName(uint32_t n)
{
    const DebugFileState& f = g_DebugFile;
    if (f.inst == nullptr || f.instLength < 4 || f.data == nullptr)
        return nullptr;
    // The chunk holds a count and then that many 32-bit offsets. Name n needs 4 + 4 * (n + 1)
    // bytes, so 16 for n = 2; the 64-bit arithmetic keeps a large n from wrapping past the check.
    const uint32_t count = GameFile_ReadU32(f.inst);
    if (n >= count || 4ull + 4ull * (n + 1) > f.instLength)
        return nullptr;
    // Two hops lead to the text: the table gives the place of a record, and the record's first
    // word gives the place of the characters, both counted from the start of the file.
    const uint32_t record = GameFile_ReadU32(f.inst + 4 + 4ull * n);
    if (record == 0 || uint64_t(record) + 4 > f.size)
        return nullptr;
    const uint32_t text = GameFile_ReadU32(f.data + record);
    // The terminator must lie inside the file, because the caller gets a pointer straight into the
    // file's data and reads it as a C string.
    if (text == 0 || text >= f.size || memchr(f.data + text, 0, f.size - text) == nullptr)
        return nullptr;
    return reinterpret_cast<const char*>(f.data + text);
}

void WriteRooms(DebugWriter& out)
{
    out.U32(Tag("CCOD"));
    const int32_t count = Room_Count();
    out.U32(uint32_t(count > 0 ? count : 0));
    // Runs on across rooms without a reset: if room 0 writes three instances with code, the first
    // one of room 1 takes name 3. Definitions skipped below use up no name.
    uint32_t named = 0;
    for (int32_t r = 0; r < count; ++r)
    {
        CRoom* room = Room_Data(r);
        out.String(room != nullptr ? room->m_pName : nullptr);
        const CCode* creation = room != nullptr ? room->m_pCreationCode : nullptr;
        if (creation != nullptr)
        {
            out.U32(CodeIndex(creation));
            out.U64(CodeAddress(creation));
        }
        else
        {
            out.U32(kNone);
        }
        // The number of instances with code is known only after the loop, so a zero holds its
        // place until Patch overwrites it.
        const int32_t countAt = out.Mark();
        out.U32(0);
        uint32_t withCode = 0;
        const RoomDefinitionList* defs = room != nullptr ? room->m_pInstanceDefs : nullptr;
        for (int64_t k = 0; defs != nullptr && k < defs->count; ++k)
        {
            if (defs->records[k] == nullptr)
                continue;
            const RoomInstanceDef def = RoomInstanceDef_Read(defs->records[k]);
            const CCode* code = def.creationCode >= 0 ? GetCodeByIndex(def.creationCode) : nullptr;
            if (code == nullptr)
                continue;
            out.U32(CodeIndex(code));
            out.U64(CodeAddress(code));
            out.String(InstanceName(named++));
            out.U32(uint32_t(def.id));
            ++withCode;
        }
        out.Patch(countAt, withCode);
    }
}

void WriteTimelines(DebugWriter& out)
{
    out.U32(Tag("TMLN"));
    const int32_t count = TimeLine_Count();
    out.U32(uint32_t(count > 0 ? count : 0));
    for (int32_t t = 0; t < count; ++t)
    {
        CTimeLine* timeline = TimeLine_Data(t);
        out.String(TimeLine_Exists(t) ? TimeLine_GetName(t) : nullptr);
        const int32_t moments = timeline != nullptr ? timeline->GetCount() : 0;
        out.U32(uint32_t(moments));
        for (int32_t m = 0; m < moments; ++m)
        {
            const TimeLineSlot slot = timeline->GetEvent(m);
            // Odd slots are scripts added at run time; they have no event.
            const CEvent* event = (slot & 1) == 0 ? reinterpret_cast<const CEvent*>(uintptr_t(slot)) : nullptr;
            const CCode* code = event != nullptr ? event->m_pCode : nullptr;
            out.U32(uint32_t(timeline->GetTime(m)));
            // A moment without code still writes an index and an address, as kNone and 0, so
            // moments all have the same size.
            out.U32(CodeIndex(code));
            out.U64(CodeAddress(code));
        }
    }
}

} // namespace

void Debug_GameData(zrSocket* connection, IBuffer* reply)
{
    reply->Seek(eBuffer_SeekStart, 0);
    DebugWriter out(reply);
    out.U32(kDebugMagic);
    out.U32(0);
    out.U32(2);
    out.U32(Tag("VER_"));
    out.U32(16);
    out.U32(kOperatingSystem);
    WriteCodes(out);
    WriteObjects(out);
    WriteScripts(out);
    WriteFunctions(out);
    WriteRooms(out);
    WriteTimelines(out);
    const int32_t length = out.Position();
    // Offset 4 is the word after the magic; the length covers the whole packet, header included.
    out.Patch(4, uint32_t(length));
    Debug_Send(connection, reply, length);
}

void Debug_SendZrDebug(zrSocket* connection, IBuffer* reply)
{
    reply->Seek(eBuffer_SeekStart, 0);
    DebugWriter out(reply);
    // No command word follows the length in this reply. Without a debug file the packet is 12
    // bytes: magic, length and a zero.
    out.U32(kDebugMagic);
    out.U32(0);
    if (g_DebugFile.data != nullptr && g_DebugFile.size > 0)
        out.Bytes(g_DebugFile.data, g_DebugFile.size);
    else
        out.U32(0);
    const int32_t length = out.Position();
    out.Patch(4, uint32_t(length));
    g_pMainLog->Output("Debug_SendZrDebug: packet size %d\n", length);
    Debug_Send(connection, reply, length);
}
