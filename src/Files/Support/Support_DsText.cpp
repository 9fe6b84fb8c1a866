#include "Files/Support/Support_DsText.h"

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_GCHeld.h"
#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_DsCommon.h"
#include "Files/Support/Support_DsCompare.h"
#include "Files/Support/Support_DsGrid.h"
#include "Files/Support/Support_DsList.h"
#include "Files/Support/Support_DsMap.h"
#include "Files/Support/Support_DsPriority.h"
#include "Files/Support/Support_DsQueue.h"
#include "Files/Support/Support_DsStack.h"
#include "Files/Support/Support_Stream.h"
#include "Platform/MemoryManager.h"

#include <cstring>
#include <utility>

namespace
{

constexpr int32_t kVersionStack = 100;
constexpr int32_t kVersionQueue = 200;
constexpr int32_t kVersionList = 300;
constexpr int32_t kVersionMap = 400;
constexpr int32_t kVersionPriority = 500;
constexpr int32_t kVersionGrid = 600;
constexpr int32_t kCurrent = 3;

// Every value takes at least its 4-byte kind word.
constexpr int64_t kMinValueBytes = 4;

// --- Writing ---

void WriteValue(CMemoryStream* s, const RValue* v, const RefDynamicArrayOfRValue** path, int32_t depth)
{
    const uint32_t kind = v->kind & KIND_MASK;
    if (kind == KIND_ARRAY && v->arr != nullptr)
    {
        // An array that holds itself (or nests too deep) stops as undefined.
        bool recurs = depth >= kDsMaxTextNesting;
        for (int32_t i = 0; i < depth && !recurs; ++i)
            recurs = path[i] == v->arr;
        if (recurs)
        {
            s->WriteInteger(KIND_UNDEFINED);
            return;
        }
    }
    s->WriteInteger(int32_t(kind));
    switch (kind)
    {
    case KIND_REAL:
    case KIND_BOOL:
        s->WriteReal(v->real);
        break;
    case KIND_STRING:
        s->WriteString(v->str != nullptr ? v->str->text : nullptr);
        break;
    case KIND_ARRAY:
    {
        const RefDynamicArrayOfRValue* arr = v->arr;
        const int32_t n = arr != nullptr ? arr->length : 0;
        s->WriteInteger(n);
        if (n > 0)
            path[depth] = arr;
        for (int32_t i = 0; i < n; ++i)
            WriteValue(s, &arr->items[i], path, depth + 1);
        break;
    }
    case KIND_PTR:
    case KIND_INT64:
        s->WriteInt64(v->i64);
        break;
    case KIND_UNDEFINED:
        break;
    case KIND_INT32:
        s->WriteInteger(v->i32);
        break;
    default:
        g_pMainLog->Output("Attempting to WriteValue for unsupported type %d\n", int32_t(v->kind));
        break;
    }
}

// --- Reading ---

int64_t Remaining(const CMemoryStream* s)
{
    const int64_t r = s->GetCapacity() - s->GetPosition();
    return r > 0 ? r : 0;
}

// A count for n items of at least minBytes each: false when it is negative,
// beyond kDsMaxElements or beyond what the rest of the data can hold.
bool ReadCount(CMemoryStream* s, int32_t* n, int64_t minBytes = kMinValueBytes)
{
    *n = s->ReadInteger();
    return *n >= 0 && *n <= kDsMaxElements && *n <= Remaining(s) / minBytes;
}

bool ReadValue(RValue* v, CMemoryStream* s, DsTextGeneration g, int32_t depth);

// n values of the generation appended to a new array in v.
bool ReadElements(RValue* v, CMemoryStream* s, DsTextGeneration g, int32_t n, int32_t depth)
{
    RefDynamicArrayOfRValue* arr = NewArrayObject();
    v->arr = arr;
    v->flags = 0;
    v->kind = KIND_ARRAY;
    for (int32_t i = 0; i < n; ++i)
    {
        ScopedRValue element;
        if (!ReadValue(&element.v, s, g, depth + 1))
            return false;
        arr->Append(&element.v);
    }
    return true;
}

// An array of the rows form: a row count, then each row as an element count
// and its values. One row is a plain array unless every array is rows.
bool ReadRows(RValue* v, CMemoryStream* s, DsTextGeneration g, int32_t depth, bool plainSingleRow)
{
    int32_t rows = 0;
    if (!ReadCount(s, &rows))
        return false;
    if (rows == 1 && plainSingleRow)
    {
        int32_t n = 0;
        return ReadCount(s, &n) && ReadElements(v, s, g, n, depth);
    }
    RefDynamicArrayOfRValue* outer = NewArrayObject();
    v->arr = outer;
    v->flags = 0;
    v->kind = KIND_ARRAY;
    for (int32_t r = 0; r < rows; ++r)
    {
        int32_t n = 0;
        if (!ReadCount(s, &n))
            return false;
        ScopedRValue row;
        if (!ReadElements(&row.v, s, g, n, depth + 1))
            return false;
        outer->Append(&row.v);
    }
    return true;
}

void ReadStringValue(RValue* v, CMemoryStream* s)
{
    char* text = s->ReadString();
    v->flags = 0;
    MakeStringValue(v, text != nullptr ? text : "");
    MemFree(text);
}

bool ReadValue(RValue* v, CMemoryStream* s, DsTextGeneration g, int32_t depth)
{
    RValue_SetUndefined(v);
    if (depth > kDsMaxTextNesting)
        return false;
    if (g == DS_TEXT_LEGACY)
    {
        s->ReadInteger();
        s->ReadReal();
        ReadStringValue(v, s);
        return true;
    }
    const int32_t kind = s->ReadInteger();
    if (g == DS_TEXT_OLDEST)
    {
        switch (kind)
        {
        case KIND_REAL:
            RValue_SetReal(v, s->ReadReal());
            return true;
        case KIND_STRING:
            ReadStringValue(v, s);
            return true;
        case KIND_ARRAY:
            if (!ReadRows(v, s, g, depth, false))
            {
                RValue_Free(v);
                return false;
            }
            return true;
        case KIND_PTR:
        case KIND_UNDEFINED:
        case KIND_INT32:
        case KIND_INT64:
        case KIND_NULL:
        case KIND_BOOL:
            // No payload in this generation: the kind with a zero payload.
            v->i64 = 0;
            v->kind = uint32_t(kind);
            return true;
        default:
            // Kinds whose zero payload would be a null reference (structs,
            // accessors, vectors) or that are no kind at all: undefined.
            return true;
        }
    }
    switch (kind)
    {
    case KIND_REAL:
    case KIND_BOOL:
        v->real = s->ReadReal();
        v->kind = uint32_t(kind);
        return true;
    case KIND_STRING:
        ReadStringValue(v, s);
        return true;
    case KIND_ARRAY:
    {
        bool ok;
        if (g == DS_TEXT_ROWS)
        {
            ok = ReadRows(v, s, g, depth, true);
        }
        else
        {
            int32_t n = 0;
            ok = ReadCount(s, &n) && ReadElements(v, s, g, n, depth);
        }
        if (!ok)
            RValue_Free(v);
        return ok;
    }
    case KIND_PTR:
    case KIND_INT64:
        v->i64 = s->ReadInt64();
        v->kind = uint32_t(kind);
        return true;
    case KIND_UNDEFINED:
        return true;
    case KIND_INT32:
        RValue_SetInt32(v, s->ReadInteger());
        return true;
    default:
        g_pMainLog->Output("Attempting to ReadValue for unsupported type %d\n", kind);
        return true;
    }
}

// Values read and not yet stored; whatever is left is released.
class ValueBatch : public GCHeldValues<>
{
public:
    // n more values; false for damaged data.
    bool Read(CMemoryStream* s, DsTextGeneration g, int32_t n)
    {
        if (!Reserve(n))
            return false;
        for (int32_t i = 0; i < n; ++i)
        {
            if (!ReadValueFromStream(Add(), s, g))
                return false;
        }
        return true;
    }
};

// Decodes the text and checks its version word against the container's
// three; the generation of its values.
bool OpenText(CMemoryStream* s, const char* text, int32_t base, bool legacy, DsTextGeneration* g)
{
    if (text == nullptr)
        return false;
    s->FromHexString(text);
    const int32_t version = s->ReadInteger();
    if (version < base + 1 || version > base + kCurrent)
        return false;
    if (legacy)
        *g = DS_TEXT_LEGACY;
    else
        *g = version == base + 1 ? DS_TEXT_OLDEST : (version == base + 2 ? DS_TEXT_ROWS : DS_TEXT_CURRENT);
    return true;
}

CMemoryStream* StartText(int32_t base)
{
    CMemoryStream* s = new CMemoryStream(64);
    s->WriteInteger(base + kCurrent);
    return s;
}

char* FinishText(CMemoryStream* s)
{
    char* text = s->ToHexString();
    delete s;
    return text;
}

void WriteValues(CMemoryStream* s, const RValue* values, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
        WriteValueToStream(s, &values[i]);
}

// A container's slots replaced by the values of a batch read from a text,
// as a read that empties the container first has them: everything they
// need is had before the old values go, so a read that finds no memory
// leaves the container as it was. The proxy goes when no value needs it.
bool ReplaceSlots(CDS_Base* container, TArray<RValue>& slots, const ValueBatch& batch)
{
    DsNewSlots read(container, slots);
    if (!read.Prepare(batch.Data(), batch.Count()))
        return false;
    read.Commit();
    if (!DS_AnyCollected(batch.Data(), batch.Count()))
        container->DetachProxy();
    return true;
}

// --- The textual map form ---

int HexValue(char c)
{
    return IsHexChar(c) ? HexDigitValue(c) & 15 : -1;
}

bool IsSeparator(char c)
{
    return c == ',' || c == ':' || c == '\0';
}

// One key or value token: hexadecimal pairs of a text, or the hexadecimal
// digits of a double's 8 bytes, most significant first. False when it is
// malformed.
bool ParseToken(const char* text, size_t* pos, bool isString, RValue* out)
{
    const size_t start = *pos;
    while (!IsSeparator(text[*pos]))
        ++*pos;
    const size_t n = *pos - start;
    for (size_t i = 0; i < n; ++i)
    {
        if (HexValue(text[start + i]) < 0)
            return false;
    }
    if (isString)
    {
        if (n % 2 != 0)
            return false;
        char* bytes = static_cast<char*>(MemAlloc(n / 2 + 1));
        for (size_t i = 0; i < n / 2; ++i)
            bytes[i] = char((HexValue(text[start + 2 * i]) << 4) | HexValue(text[start + 2 * i + 1]));
        out->flags = 0;
        MakeStringValue(out, bytes);
        MemFree(bytes);
        return true;
    }
    if (n > 16)
        return false;
    uint64_t bits = 0;
    for (size_t i = 0; i < n; ++i)
        bits |= uint64_t(HexValue(text[start + i])) << (60 - 4 * i);
    double d;
    memcpy(&d, &bits, sizeof d);
    RValue_SetReal(out, d);
    return true;
}

// key -> value unless the map holds the key (the first of equal keys
// stays); false when the map found no memory for it.
bool AddFirst(CDS_Map* map, const RValue* key, const RValue* value)
{
    return map->Add(key, value) || map->Exists(key);
}

// Entries of the textual form into the map (the first of equal keys stays).
bool ParseTextualMap(const char* text, CDS_Map* map)
{
    size_t pos = 0;
    for (;;)
    {
        const char type = text[pos];
        if (type < '0' || type > '3' || text[pos + 1] == '\0')
            return false;
        pos += 2;
        ScopedRValue key;
        ScopedRValue value;
        if (!ParseToken(text, &pos, (type & 1) != 0, &key.v) || text[pos] == '\0')
            return false;
        ++pos;
        if (!ParseToken(text, &pos, (type & 2) != 0, &value.v))
            return false;
        if (!AddFirst(map, &key.v, &value.v))
            return false;
        if (text[pos] == '\0')
            return true;
        ++pos;
    }
}

} // namespace

void WriteValueToStream(CMemoryStream* stream, const RValue* value)
{
    const RefDynamicArrayOfRValue* path[kDsMaxTextNesting];
    WriteValue(stream, value, path, 0);
}

bool ReadValueFromStream(RValue* value, CMemoryStream* stream, DsTextGeneration generation)
{
    return ReadValue(value, stream, generation, 0);
}

// --- Stack ---

char* CDS_Stack::WriteToString() const
{
    CMemoryStream* s = StartText(kVersionStack);
    s->WriteInteger(m_count);
    WriteValues(s, m_values.Data(), m_count);
    return FinishText(s);
}

bool CDS_Stack::ReadFromString(const char* text, bool legacy)
{
    CMemoryStream s;
    DsTextGeneration g;
    int32_t count = 0;
    ValueBatch batch;
    if (!OpenText(&s, text, kVersionStack, legacy, &g) || !ReadCount(&s, &count) ||
        !batch.Read(&s, g, count) || !ReplaceSlots(this, m_values, batch))
        return false;
    m_count = count;
    return true;
}

// --- Queue ---

char* CDS_Queue::WriteToString() const
{
    CMemoryStream* s = StartText(kVersionQueue);
    s->WriteInteger(m_tail);
    s->WriteInteger(m_head);
    s->WriteInteger(Capacity());
    WriteValues(s, m_values.Data(), Capacity());
    return FinishText(s);
}

bool CDS_Queue::ReadFromString(const char* text, bool legacy)
{
    CMemoryStream s;
    DsTextGeneration g;
    ValueBatch batch;
    if (!OpenText(&s, text, kVersionQueue, legacy, &g))
        return false;
    const int32_t tail = s.ReadInteger();
    const int32_t head = s.ReadInteger();
    int32_t slots = 0;
    // The contents must lie inside the slots.
    if (!ReadCount(&s, &slots) || head < 0 || head > tail || tail > slots || !batch.Read(&s, g, slots) ||
        !ReplaceSlots(this, m_values, batch))
        return false;
    m_head = head;
    m_tail = tail;
    return true;
}

// --- List ---

char* CDS_List::WriteToString() const
{
    CMemoryStream* s = StartText(kVersionList);
    s->WriteInteger(m_count);
    WriteValues(s, m_values.Data(), m_count);
    return FinishText(s);
}

bool CDS_List::ReadFromString(const char* text, bool legacy)
{
    CMemoryStream s;
    DsTextGeneration g;
    int32_t count = 0;
    ValueBatch batch;
    if (!OpenText(&s, text, kVersionList, legacy, &g) || !ReadCount(&s, &count) || !batch.Read(&s, g, count))
        return false;
    DsNewSlots read(this, m_values);
    if (!read.Prepare(batch.Data(), count))
        return false;
    // What the old values own goes as a clear lets it go, once the new
    // values are sure to come.
    {
        DsMutexScope lock;
        m_clearing = true;
        for (int32_t i = 0; i < m_count; ++i)
            DS_DestroyNested(&m_values[i]);
        m_clearing = false;
    }
    read.Commit();
    if (!DS_AnyCollected(batch.Data(), count))
        DetachProxy();
    m_count = count;
    return true;
}

// --- Map ---

char* CDS_Map::WriteToString() const
{
    CMemoryStream* s = StartText(kVersionMap);
    s->WriteInteger(Size());
    ForEach(
        [s](const DsMapEntry* e)
        {
            WriteValueToStream(s, &e->key);
            WriteValueToStream(s, &e->value);
        });
    return FinishText(s);
}

bool CDS_Map::ReadFromString(const char* text)
{
    if (text == nullptr || text[0] == '\0' || text[1] == '\0')
        return false;
    // The entries are gathered in a map of the same bucket count first, so
    // a text that does not parse leaves this map as it was.
    CDS_Map read(BucketCount());
    if (text[1] == ':')
    {
        if (!ParseTextualMap(text, &read))
            return false;
    }
    else
    {
        CMemoryStream s;
        DsTextGeneration g;
        int32_t count = 0;
        if (!OpenText(&s, text, kVersionMap, false, &g) || !ReadCount(&s, &count, 2 * kMinValueBytes))
            return false;
        for (int32_t i = 0; i < count; ++i)
        {
            ScopedRValue key;
            ScopedRValue value;
            if (!ReadValueFromStream(&key.v, &s, g) || !ReadValueFromStream(&value.v, &s, g) ||
                !AddFirst(&read, &key.v, &value.v))
                return false;
        }
    }
    // The old entries go as a clear lets them go, once the copy is whole.
    if (!CopyEntriesOf(&read, true))
        return false;
    if (read.Proxy() == nullptr)
        DetachProxy();
    return true;
}

// --- Priority queue ---

char* CDS_Priority::WriteToString() const
{
    CMemoryStream* s = StartText(kVersionPriority);
    s->WriteInteger(m_count);
    WriteValues(s, m_priorities.Data(), m_count);
    WriteValues(s, m_values.Data(), m_count);
    return FinishText(s);
}

bool CDS_Priority::ReadFromString(const char* text, bool legacy)
{
    CMemoryStream s;
    DsTextGeneration g;
    int32_t count = 0;
    ValueBatch batch;
    if (!OpenText(&s, text, kVersionPriority, legacy, &g) || !ReadCount(&s, &count, 2 * kMinValueBytes) ||
        !batch.Read(&s, g, 2 * count))
        return false;
    // The priorities come first in the text, then the values.
    DsNewSlots priorities(this, m_priorities);
    DsNewSlots values(this, m_values);
    if (!priorities.Prepare(batch.Data(), count) || !values.Prepare(batch.Data() + count, count))
        return false;
    priorities.Commit();
    values.Commit();
    if (!DS_AnyCollected(batch.Data(), 2 * count))
        DetachProxy();
    m_count = count;
    return true;
}

// --- Grid ---

char* CDS_Grid::WriteToString() const
{
    CMemoryStream* s = StartText(kVersionGrid);
    s->WriteInteger(m_width);
    s->WriteInteger(m_height);
    for (int32_t x = 0; m_cells != nullptr && x < m_width; ++x)
    {
        for (int32_t y = 0; y < m_height; ++y)
            WriteValueToStream(s, Cell(x, y));
    }
    return FinishText(s);
}

bool CDS_Grid::ReadFromString(const char* text, bool legacy)
{
    CMemoryStream s;
    DsTextGeneration g;
    ValueBatch batch;
    if (!OpenText(&s, text, kVersionGrid, legacy, &g))
        return false;
    const int32_t width = s.ReadInteger();
    const int32_t height = s.ReadInteger();
    const int64_t cells = width >= 1 && height >= 1 ? int64_t(width) * height : 0;
    if (cells > kDsMaxGridCells || cells > Remaining(&s) / kMinValueBytes ||
        !batch.Read(&s, g, int32_t(cells)))
        return false;
    if (DS_AnyCollected(batch.Data(), batch.Count()))
        EnsureProxy();
    // Column by column: x outer, y inner.
    return Refill(width, height, batch.Data(), true);
}
