// vertex_* builtins over the vertex buffers of Buffer_Vertex: creation and
// deletion, the builder, the two sets of element writers (checked, and the
// unchecked ones of txs_release_mode), freezing and submitting, and
// vertex buffers made from binary buffers.
#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Main.h"
#include "Files/Buffer/Buffer_Vertex.h"
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Buffer.h"
#include "Files/Graphics/Graphics_TexturePage.h"
#include "Files/Graphics/Graphics_VertexFormat.h"
#include "Files/Support/Linux/Support_Platform.h"
#include "Files/Support/Support_Console.h"

#include <algorithm>
#include <cstring>

namespace
{

// ---- Creation and deletion ---------------------------------------------------------

double CreateBuffer(BuiltinCall& call)
{
    // The argument count is checked here as well as given at registration, so a call with any
    // argument is refused with an error and makes no buffer.
    if (call.argc != 0)
    {
        RValue_SetReal(&call.result, -1.0);
        RuntimeError("vertex_create_buffer: Illegal argument count");
        return -1.0;
    }
    // 32768 is the starting size in bytes, not a limit: the writers ask VertexBuffer_Reserve for
    // room before they write.
    return double(VertexBuffer_Create(32768));
}

double CreateBufferExt(uint32_t size)
{
    // Small requests are raised to 256 bytes: asking for 10 gives 256, asking for 4000 gives 4000.
    return double(VertexBuffer_Create(std::max<uint32_t>(size, 256)));
}

double DeleteBuffer(BuiltinCall& call)
{
    RValue_SetReal(&call.result, -1.0);
    if (call.argc != 1)
    {
        RuntimeError("vertex_delete_buffer: Illegal argument count");
        return -1.0;
    }
    // The script gets -1 whether or not a buffer was deleted; a handle that names none shows only
    // through the error.
    if (!VertexBuffer_Delete(BuiltinReadArg<int32_t>(call.args, 0)))
        RuntimeError("vertex_delete_buffer: Invalid vertex buffer specified");
    return -1.0;
}

// ---- Builder ------------------------------------------------------------------------

VertexBuffer* Unfrozen(int32_t index)
{
    // Unknown handles and frozen buffers both come back as null, so callers report the two cases
    // with one message.
    VertexBuffer* buffer = VertexBuffer_Get(index);
    return buffer != nullptr && !buffer->frozen ? buffer : nullptr;
}

// The format is read once the buffer passed its check.
void Begin(int32_t index, BuiltinLazyArg<int32_t> formatId)
{
    // The check is a callable rather than a plain lookup because Builtin_ReadFor runs it before
    // the format is read and again afterwards: reading the format can run script code that deletes
    // or freezes the buffer.
    const auto buffer = [&]
    {
        VertexBuffer* found = Unfrozen(index);
        if (found == nullptr)
            RuntimeError("Illegal vertex buffer specified");
        return found;
    };
    Builtin_ReadFor(
        buffer, [&] { return formatId.Get(); },
        [](VertexBuffer* found, int32_t id)
        {
            // The format is looked up only now, after its id was converted, so the pointer handed
            // to VertexBuffer_Begin is fresh.
            VertexFormat* format = VertexFormat_Find(id);
            if (format == nullptr)
            {
                RuntimeError("Illegal vertex format specified");
                return;
            }
            VertexBuffer_Begin(found, format);
        });
}

// Closes the builder. The format id moves from buildingFormat to contentFormat, which is what
// Submit requires, and buildingFormat going back to -1 is what Freeze requires.
void End(int32_t index)
{
    VertexBuffer* buffer = Unfrozen(index);
    if (buffer == nullptr)
    {
        RuntimeError("Illegal vertex buffer specified.");
        return;
    }
    // A non-zero mask means WriteChecked has filled some elements of the current vertex but not
    // all; it goes back to 0 when the last one is written. The builder stays open after this
    // error, so the script can still complete the vertex.
    if (buffer->writtenMask != 0)
    {
        RuntimeError("Must finish writing vertex before end.");
        return;
    }
    buffer->contentFormat = buffer->buildingFormat;
    buffer->buildingFormat = -1;
    // WriteFast tests this pointer instead of buildingFormat, so clearing it is what stops the
    // unchecked writers after vertex_end.
    buffer->format = nullptr;
}

// ---- Writers ------------------------------------------------------------------------

enum class Encoding
{
    // Each value becomes one 4-byte float.
    Floats,
    // A colour and a separate alpha between 0 and 1 are packed into one 4-byte word.
    Colour,
    // One packed word whose first and third bytes change places.
    Argb,
    // Four arguments give one byte each.
    Bytes,
};

// Describes one vertex_* writer. The constants below are template arguments of WriteChecked and
// WriteFast, so each description gets its own pair of functions with no shared state.
struct Writer
{
    const char* name;  // the builtin's name in the out-of-order warning
    // Equal to values + 1. WriteChecked demands exactly this count, while WriteFast takes it as a
    // minimum.
    int32_t argc;      // of the checked form, the buffer included
    int32_t usage;     // 0: any usage (the typed writers)
    // Must equal the type of the format's element. In the constants below, the Floats writers use
    // the number of floats as type (1 to 4), the colour writers use 5 and the byte writer 6.
    int32_t type;      // element type
    Encoding encoding;
    int32_t values;    // arguments after the buffer
};

// Position and texcoord both write two floats of type 2; only the usage, 1 against 4, keeps them
// from filling each other's elements.
constexpr Writer kPosition{"vertex_position", 3, 1, 2, Encoding::Floats, 2};
constexpr Writer kPosition3d{"vertex_position_3d", 4, 1, 3, Encoding::Floats, 3};
constexpr Writer kColour{"vertex_colour", 3, 2, 5, Encoding::Colour, 2};
// Same usage and type as kColour, so either writer can fill a format's colour element; only the
// way the arguments are packed differs.
constexpr Writer kArgb{"vertex_argb", 2, 2, 5, Encoding::Argb, 1};
constexpr Writer kTexcoord{"vertex_texcoord", 3, 4, 2, Encoding::Floats, 2};
constexpr Writer kNormal{"vertex_normal", 4, 3, 3, Encoding::Floats, 3};
// From here on usage is 0: these writers take the first unwritten element of their type, so
// vertex_float2 can fill a position or a texcoord element as well.
constexpr Writer kFloat1{"vertex_float1", 2, 0, 1, Encoding::Floats, 1};
constexpr Writer kFloat2{"vertex_float2", 3, 0, 2, Encoding::Floats, 2};
constexpr Writer kFloat3{"vertex_float3", 4, 0, 3, Encoding::Floats, 3};
constexpr Writer kFloat4{"vertex_float4", 5, 0, 4, Encoding::Floats, 4};
constexpr Writer kUbyte4{"vertex_ubyte4", 5, 0, 6, Encoding::Bytes, 4};

// The bytes of the writer's element from args[1..]: the value arguments
// are read here, once the buffer passed its checks and the element was
// chosen, through the builtin's door (a struct's valueOf may write into
// the buffer, or delete it: the writer finds it again afterwards).
int32_t EncodeValues(const Writer& w, RValue* args, uint8_t* out);
int32_t Encode(const Writer& w, RValue* args, uint8_t* out)
{
    // Held until the return, so the door covers every argument read inside EncodeValues.
    const CodeDoor values;
    return EncodeValues(w, args, out);
}
// Returns the number of bytes put in out. The largest case is four floats, 16 bytes, which is the
// size of the array both writers pass; a bigger encoding would need those arrays enlarged too.
int32_t EncodeValues(const Writer& w, RValue* args, uint8_t* out)
{
    switch (w.encoding)
    {
    case Encoding::Floats:
        for (int32_t i = 0; i < w.values; ++i)
        {
            const float f = GetArgFloat(args, 1 + i);
            // Copied bytewise because out is a plain byte array with no promise of float
            // alignment.
            std::memcpy(out + 4 * i, &f, 4);
        }
        return 4 * w.values;
    case Encoding::Colour:
    {
        const uint32_t colour = GetArgUInt32(args, 1);
        const float alpha = GetArgFloat(args, 2);
        // The product is truncated, then clamped: alpha 0.5 gives 127, 1.5 gives 382 and then 255,
        // and -1 gives -255 and then 0.
        int32_t a = int32_t(alpha * 255.0f);
        a = a > 255 ? 255 : a < 0 ? 0 : a;
        // Any top byte in the colour argument is dropped in favour of the alpha: colour 0x0000FF
        // with alpha 1 gives 0xFF0000FF.
        const uint32_t word = (uint32_t(a) << 24) | (colour & 0xFFFFFF);
        std::memcpy(out, &word, 4);
        return 4;
    }
    case Encoding::Argb:
    {
        const uint32_t v = GetArgUInt32(args, 1);
        // Swaps the lowest and third bytes and keeps the other two, which gives the layout the
        // Colour case writes: 0x80112233 becomes 0x80332211.
        const uint32_t word = (v & 0xFF00FF00u) | ((v >> 16) & 0xFF) | ((v & 0xFF) << 16);
        std::memcpy(out, &word, 4);
        return 4;
    }
    // Only the low eight bits of each argument are kept, so 300 is stored as 44. The first value
    // goes to the lowest address.
    case Encoding::Bytes:
        for (int32_t i = 0; i < 4; ++i)
            out[i] = uint8_t(GetArgUInt32(args, 1 + i) & 0xFF);
        return 4;
    }
    return 0;
}

// The type must always agree, since it decides how many bytes are written; the usage counts only
// for writers that name one.
bool Matches(const Writer& w, const VertexElement& e)
{
    return e.type == w.type && (w.usage == 0 || e.usage == w.usage);
}

// The element's bytes go where the element was chosen (at offset at of the
// store) when the buffer the handle names is still the one written into
// and its store holds them; reading the values may have deleted or frozen
// it, or written into it meanwhile.
void Store(int32_t handle, const VertexBuffer* written, uint32_t at, const uint8_t* bytes, int32_t n)
{
    // A deleted handle gives null, which also fails the comparison because written is never null.
    // The sum is taken in 64 bits so that a large offset cannot wrap round and pass the capacity
    // test.
    VertexBuffer* buffer = VertexBuffer_Get(handle);
    if (buffer != written || buffer->data == nullptr || uint64_t(at) + uint64_t(n) > buffer->capacity)
        return;
    std::memcpy(buffer->data + at, bytes, size_t(n));
}

// Picks the element, marks it written and, if it was the last, moves on to the next vertex, all
// before the values are read. A valueOf that writes to the same buffer therefore gets the next
// free element and not this one, and Store still puts these bytes at the offset remembered here.
template <const Writer& W> double WriteChecked(BuiltinCall& call)
{
    RValue_SetReal(&call.result, 0.0);
    if (call.argc != W.argc)
    {
        RuntimeError("VERTEX BUILDER: Illegal argument count");
        return 0.0;
    }
    // Only the handle is converted at this point; the value arguments wait for Encode, so a
    // refused call runs no conversion of theirs.
    const int32_t handle = BuiltinReadArg<int32_t>(call.args, 0);
    VertexBuffer* buffer = Unfrozen(handle);
    if (buffer == nullptr)
    {
        RuntimeError("VERTEX BUILDER: Illegal vertex buffer specified.");
        return 0.0;
    }
    if (buffer->buildingFormat == -1)
    {
        RuntimeError("VERTEX BUILDER: Must use vertex_begin() before writing to buffer");
        return 0.0;
    }
    const VertexFormat* format = VertexFormat_Find(buffer->buildingFormat);
    // Room for a whole vertex is reserved at its first element, while the mask is still 0. The
    // later elements rely on that, because position stays at the start of the vertex until it is
    // complete.
    if (buffer->writtenMask == 0 && format != nullptr &&
        !VertexBuffer_Reserve(buffer, uint32_t(format->stride)))
        return 0.0;
    if (format == nullptr)
    {
        RuntimeError("VERTEX BUILDER: vertex format invalid\n\n");
        return 0.0;
    }
    // The first matching element not yet written wins. With two texcoord elements in the format,
    // the first vertex_texcoord call of a vertex fills the first one and the second call the
    // other; a third finds both written and raises an error.
    int32_t chosen = -1;
    bool matchedWritten = false;
    for (int32_t i = 0; i < format->elements.Count(); ++i)
    {
        const VertexElement& e = format->elements[i];
        if (!Matches(W, e))
            continue;
        if ((buffer->writtenMask & uint32_t(e.bit)) == 0)
        {
            chosen = i;
            break;
        }
        // Remembered only to choose the message: the element exists but is taken, as against a
        // format that has no such element.
        matchedWritten = true;
    }
    if (chosen < 0)
    {
        RuntimeError(matchedWritten ? "VERTEX BUILDER: element already written, must write the whole vertex first\n\n"
                                    : "VERTEX BUILDER: Vertex format does not contain selected type.\n\n");
        return 0.0;
    }
    const VertexElement& element = format->elements[chosen];
    buffer->writtenMask |= uint32_t(element.bit);
    // One warning is logged for each earlier element still missing: with position, colour and
    // texcoord declared, starting with vertex_texcoord logs two. The data still lands correctly,
    // since each element has its own offset. The typed writers skip this check.
    if (W.usage != 0)
    {
        // Earlier elements not written yet: filled out of order.
        for (int32_t i = 0; i < chosen; ++i)
            if ((buffer->writtenMask & uint32_t(format->elements[i].bit)) == 0)
                g_pMainLog->Output("warning - %s - vertex buffer is being filled out of order, should be filled "
                                   "in same order as format declaration\n",
                                   W.name);
    }
    // Must be worked out before position moves below. With a stride of 24, the third vertex starts
    // at 48, and an element at offset 12 goes to 60.
    const uint32_t at = buffer->position + uint32_t(element.offset);
    // The mask now covers every element, so the vertex is complete: the mask is cleared for the
    // next one and position advances by a full stride.
    if (buffer->writtenMask == uint32_t(format->elementMask))
    {
        buffer->writtenMask = 0;
        buffer->position += uint32_t(format->stride);
        buffer->vertexCount += 1;
    }
    uint8_t bytes[16];
    const int32_t n = Encode(W, call.args, bytes);
    Store(handle, buffer, at, bytes, n);
    return 0.0;
}

// The unchecked writers: every element of every vertex in declaration
// order, no lookups. A handle without a record, a frozen buffer or one
// without an open vertex_begin is left alone.
template <const Writer& W> void WriteFast(RValue& /*result*/, CInstance*, CInstance*, int argc, RValue* args)
{
    // Too few arguments are ignored without an error, and extra ones are accepted.
    if (argc < W.argc)
        return;
    const int32_t handle = BuiltinReadArg<int32_t>(args, 0);
    VertexBuffer* buffer = VertexBuffer_Get(handle);
    if (buffer == nullptr || buffer->frozen || buffer->format == nullptr)
        return;
    // Asked for at every element, not just at the start of a vertex, because there is no mask here
    // to tell where a vertex starts.
    if (!VertexBuffer_Reserve(buffer, uint32_t(buffer->format->stride)))
        return;
    // Kept so that a write made while the values are being read can be noticed below.
    const uint32_t at = buffer->position;
    uint8_t bytes[16];
    const int32_t n = Encode(W, args, bytes);
    // The element must fit in the vertex the store was grown for.
    buffer = VertexBuffer_Get(handle);
    // If position has moved, a conversion wrote into this buffer, and this element is dropped
    // rather than placed out of sequence.
    if (buffer == nullptr || buffer->data == nullptr || buffer->position != at ||
        buffer->position + uint32_t(n) > buffer->capacity)
        return;
    std::memcpy(buffer->data + buffer->position, bytes, size_t(n));
    // Unlike in WriteChecked, position moves element by element and the element's declared offset
    // is not consulted. That is why calls must follow the declaration order.
    buffer->position += uint32_t(n);
    // Calls are counted instead of tracked by mask: with three elements, the third call brings the
    // counter to 3, resets it to 0 and adds one vertex.
    if (++buffer->elementCounter >= uint32_t(buffer->elementCount))
    {
        buffer->elementCounter = 0;
        buffer->vertexCount += 1;
    }
}

// ---- Freeze and submit --------------------------------------------------------------

double Freeze(BuiltinCall& call)
{
    RValue_SetReal(&call.result, -1.0);
    if (call.argc != 1)
    {
        RuntimeError("vertex_freeze: Illegal argument count");
        return -1.0;
    }
    VertexBuffer* buffer = Unfrozen(BuiltinReadArg<int32_t>(call.args, 0));
    if (buffer == nullptr)
    {
        RuntimeError("vertex_freeze: Illegal vertex buffer specified.");
        return -1.0;
    }
    // The buffer must have gone through vertex_end, as that is where its content format is set.
    if (buffer->buildingFormat != -1)
    {
        RuntimeError("vertex_freeze: must end the vertex builder first");
        return -1.0;
    }
    return double(VertexBuffer_Freeze(buffer));
}

// Refuses the same buffers as Freeze, but silently and with the result left untouched.
void FreezeFast(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc < 1)
        return;
    VertexBuffer* buffer = Unfrozen(BuiltinReadArg<int32_t>(args, 0));
    // A buffer still being built has no content format to freeze with.
    if (buffer == nullptr || buffer->buildingFormat != -1)
        return;
    RValue_SetReal(&result, double(VertexBuffer_Freeze(buffer)));
}

// The texture argument: a texture id in use, -1, or a texture-page entry
// handed out by the texture queries. Anything else (a number that names no
// texture, a pointer that is no entry) draws without a texture rather than
// being read as an address.
int32_t SubmitTexture(const RValue& value)
{
    const TextureValue t = Texture_ResolveValue(value);
    switch (t.kind)
    {
    case TextureValue::Kind::Id:
        return t.id;
    case TextureValue::Kind::Entry:
        return TexturePage_EntryTexture(t.entry);
    default:
        return -1;
    }
}

// The buffer vertex_submit draws, which passed its checks (the errors
// raised), or null.
VertexBuffer* Submitted(int32_t handle)
{
    // Frozen buffers are wanted here, so this uses the plain lookup and not Unfrozen.
    VertexBuffer* buffer = VertexBuffer_Get(handle);
    if (buffer == nullptr)
    {
        RuntimeError("vertex_submit: Illegal vertex buffer specified.");
        return nullptr;
    }
    if (buffer->contentFormat == -1)
    {
        RuntimeError("vertex_submit: Must finish with vertex_end() before submitting.");
        return nullptr;
    }
    return buffer;
}

// The primitive kind is read once the buffer passed its checks, through the
// builtin's door, and the buffer is checked again (its valueOf may delete
// or reopen it); the texture is taken as it is (its reading runs no game
// code).
double Submit(BuiltinCall& call)
{
    RValue_SetReal(&call.result, -1.0);
    if (call.argc != 3)
    {
        RuntimeError("vertex_submit: Illegal argument count");
        return -1.0;
    }
    const int32_t handle = BuiltinReadArg<int32_t>(call.args, 0);
    // Submitted is handed over as a callable so that it can run on both sides of the kind's
    // conversion; the last lambda gets the buffer from the second run.
    Builtin_ReadFor([&] { return Submitted(handle); }, [&] { return BuiltinReadArg<int32_t>(call.args, 1); },
                    [&](VertexBuffer* buffer, int32_t kind)
                    {
                        // Kinds 1 to 5 are open to all buffers, and 6 only to those not frozen: a
                        // script that submits with kind 6 gets this error once it freezes the
                        // buffer.
                        if (kind < 1 || kind > (buffer->frozen ? 5 : 6))
                        {
                            RuntimeError("vertex_submit: Primitive type error.");
                            return;
                        }
                        if (!buffer->frozen && VertexFormat_Find(buffer->contentFormat) == nullptr)
                        {
                            RuntimeError("vertex_submit: vertex format invalid");
                            return;
                        }
                        // The texture is resolved last, when nothing can refuse the call any more.
                        VertexBuffer_Submit(buffer, kind, SubmitTexture(call.args[2]));
                    });
    return -1.0;
}

void SubmitFast(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc < 3)
        return;
    const int32_t handle = BuiltinReadArg<int32_t>(args, 0);
    // Tested before the kind is read, so an unknown handle triggers no conversion. The buffer is
    // then fetched again after the read, since that conversion may have deleted it.
    if (VertexBuffer_Get(handle) == nullptr)
        return;
    const int32_t kind = BuiltinReadArg<int32_t>(args, 1);
    VertexBuffer* buffer = VertexBuffer_Get(handle);
    if (buffer == nullptr || buffer->contentFormat == -1 || kind < 1 || kind > (buffer->frozen ? 5 : 6))
        return;
    VertexBuffer_Submit(buffer, kind, SubmitTexture(args[2]));
    RValue_SetReal(&result, -1.0);
}

// ---- Queries ------------------------------------------------------------------------

double GetNumber(BuiltinCall& call)
{
    if (call.argc != 1)
    {
        RuntimeError("vertex_get_number: Illegal argument count");
        return 0.0;
    }
    const VertexBuffer* buffer = VertexBuffer_Get(BuiltinReadArg<int32_t>(call.args, 0));
    if (buffer == nullptr)
    {
        RValue_SetReal(&call.result, 0.0);
        RuntimeError("vertex_get_number: specified vertex buffer doesn't exists");
        return 0.0;
    }
    // Counts complete vertices only; both sets of writers raise it when the last element of a
    // vertex is written.
    return double(buffer->vertexCount);
}

double GetBufferSize(BuiltinCall& call)
{
    const VertexBuffer* buffer = VertexBuffer_Get(BuiltinReadArg<int32_t>(call.args, 0));
    if (buffer == nullptr)
    {
        RValue_SetReal(&call.result, -1.0);
        RuntimeError("Vertex Buffer index is out of range");
        return -1.0;
    }
    // This is the size of the store, not the bytes written so far, so it says nothing about how
    // many vertices the buffer holds.
    return double(buffer->capacity);
}

// ---- From binary buffers ------------------------------------------------------------

// What both creations read and check, each argument read through the
// builtin's door where its check comes (the source buffer, then the
// format, then for the _ext form the offset and count): a later one's
// conversion may delete the buffer or the format, which are found again
// (and refused as missing) once everything is read.
struct FromBufferSources
{
    IBuffer* source = nullptr;
    VertexFormat* format = nullptr;
    // Offset and count stay 0 in the two-argument form. The count is in vertices and is multiplied
    // by the stride, while the offset is passed on unscaled.
    int32_t offset = 0;
    int32_t count = 0;
};
// The expected argument count also selects the form: 4 reads the offset and count, 2 leaves them
// alone. When this returns false the error has already been raised and out must not be used, as it
// may be half filled.
bool ReadFromBufferSources(BuiltinCall& call, int argc, const char* prefix, FromBufferSources* out)
{
    if (call.argc != argc)
    {
        RuntimeError("%sIllegal argument count", prefix);
        return false;
    }
    const auto source = [&](int32_t index)
    {
        IBuffer* buffer = Buffer_Get(index);
        if (buffer == nullptr)
            RuntimeError("%sspecified buffer doesn't exists", prefix);
        return buffer;
    };
    const auto format = [&](int32_t id)
    {
        VertexFormat* found = VertexFormat_Find(id);
        // A stride of 0 or below is refused as well, because CreateFromBuffer divides by it.
        if (found == nullptr || found->stride <= 0)
        {
            RuntimeError("%sspecified vertex format doesn't exist", prefix);
            return static_cast<VertexFormat*>(nullptr);
        }
        return found;
    };
    const int32_t sourceIndex = BuiltinReadArg<int32_t>(call.args, 0);
    if (source(sourceIndex) == nullptr)
        return false;
    const int32_t formatId = BuiltinReadArg<int32_t>(call.args, 1);
    if (format(formatId) == nullptr)
        return false;
    if (argc == 4)
    {
        out->offset = BuiltinReadArg<int32_t>(call.args, 2);
        out->count = BuiltinReadArg<int32_t>(call.args, 3);
    }
    out->source = source(sourceIndex);
    // The format is looked up only if the source is still there, so a call that lost both raises
    // one error, not two.
    out->format = out->source != nullptr ? format(formatId) : nullptr;
    return out->format != nullptr;
}

// Leaves the buffer as vertex_end would: content format set, builder closed and no vertex half
// written. It can be submitted or frozen at once.
void FinishFromBuffer(VertexBuffer* buffer, const VertexFormat* format, uint32_t bytes, int32_t count)
{
    buffer->position = bytes;
    buffer->vertexCount = count;
    buffer->contentFormat = format->id;
    buffer->buildingFormat = -1;
    buffer->format = nullptr;
    buffer->elementCount = format->elements.Count();
    buffer->elementCounter = 0;
    buffer->writtenMask = 0;
}

double CreateFromBuffer(BuiltinCall& call)
{
    constexpr const char* kPrefix = "vertex_create_buffer_from_buffer: ";
    RValue_SetReal(&call.result, -1.0);
    FromBufferSources from;
    if (!ReadFromBufferSources(call, 2, kPrefix, &from))
        return -1.0;
    IBuffer* source = from.source;
    const VertexFormat* format = from.format;
    // A negative used size is taken as 0 before the conversion to unsigned, where it would turn
    // into a huge number.
    const uint32_t used = uint32_t(std::max(source->m_UsedSize, 0));
    const int32_t handle = VertexBuffer_Create(std::max<uint32_t>(used, 256));
    VertexBuffer* buffer = VertexBuffer_Get(handle);
    if (buffer == nullptr)
    {
        RuntimeError("%scould not create vertex buffer", kPrefix);
        return -1.0;
    }
    // The store was created with at least this many bytes, so the copy fits. An empty source skips
    // it and gives a buffer with no vertices.
    if (used > 0)
        std::memcpy(buffer->data, source->m_pData, used);
    // The division rounds down: 100 used bytes with a stride of 24 count as 4 vertices. The last 4
    // bytes are copied and included in position but belong to no vertex.
    FinishFromBuffer(buffer, format, used, int32_t(used / uint32_t(format->stride)));
    return double(handle);
}

double CreateFromBufferExt(BuiltinCall& call)
{
    constexpr const char* kPrefix = "vertex_create_buffer_from_buffer_ext: ";
    RValue_SetReal(&call.result, -1.0);
    FromBufferSources from;
    if (!ReadFromBufferSources(call, 4, kPrefix, &from))
        return -1.0;
    IBuffer* source = from.source;
    const VertexFormat* format = from.format;
    const int32_t offset = from.offset;
    // A count of 0 or below makes an empty buffer: nothing is copied.
    const int32_t count = std::max(from.count, 0);
    // Multiplied in 64 bits so that the limit can be tested: 200000000 vertices of 24 bytes need
    // 4800000000 bytes, which would overflow 32 bits. The copy below takes its sizes as int32_t,
    // hence the INT32_MAX bound.
    const int64_t bytes = int64_t(count) * format->stride;
    if (bytes > INT32_MAX)
    {
        RuntimeError("%scould not create vertex buffer", kPrefix);
        return -1.0;
    }
    const int32_t handle = VertexBuffer_Create(uint32_t(bytes));
    VertexBuffer* buffer = VertexBuffer_Get(handle);
    if (buffer == nullptr)
    {
        RuntimeError("%scould not create vertex buffer", kPrefix);
        return -1.0;
    }
    // CreateFromBuffer copies the used bytes from the start; here the source's full m_Size and the
    // offset are passed on. With offset 48, count 2 and stride 24, 48 bytes are requested starting
    // at byte 48.
    if (bytes > 0)
        Buffer_CopyMemoryRaw(buffer->data, int32_t(bytes), source->m_pData, source->m_Size, offset, int32_t(bytes), 0,
                             false, source->m_Type == eBuffer_Wrap);
    FinishFromBuffer(buffer, format, uint32_t(bytes), count);
    return double(handle);
}

// Pairs the two implementations of one builtin name, so that RegisterWriter and
// VertexBuffer_SelectWriters work from the same table.
struct WriterNames
{
    const char* name;
    BuiltinFn checked;
    BuiltinFn fast;
};

// The twelve element writers must come first and in the order of the array in WriterArgc, which is
// matched to these rows by index. The checked functions take a BuiltinCall and need Builtin_Bind;
// the fast ones already have the raw signature.
const WriterNames kWriterNames[] = {
    {"vertex_position", Builtin_Bind<WriteChecked<kPosition>>, WriteFast<kPosition>},
    {"vertex_position_3d", Builtin_Bind<WriteChecked<kPosition3d>>, WriteFast<kPosition3d>},
    {"vertex_colour", Builtin_Bind<WriteChecked<kColour>>, WriteFast<kColour>},
    {"vertex_color", Builtin_Bind<WriteChecked<kColour>>, WriteFast<kColour>},
    {"vertex_argb", Builtin_Bind<WriteChecked<kArgb>>, WriteFast<kArgb>},
    {"vertex_texcoord", Builtin_Bind<WriteChecked<kTexcoord>>, WriteFast<kTexcoord>},
    {"vertex_normal", Builtin_Bind<WriteChecked<kNormal>>, WriteFast<kNormal>},
    {"vertex_float1", Builtin_Bind<WriteChecked<kFloat1>>, WriteFast<kFloat1>},
    {"vertex_float2", Builtin_Bind<WriteChecked<kFloat2>>, WriteFast<kFloat2>},
    {"vertex_float3", Builtin_Bind<WriteChecked<kFloat3>>, WriteFast<kFloat3>},
    {"vertex_float4", Builtin_Bind<WriteChecked<kFloat4>>, WriteFast<kFloat4>},
    {"vertex_ubyte4", Builtin_Bind<WriteChecked<kUbyte4>>, WriteFast<kUbyte4>},
    {"vertex_submit", Builtin_Bind<Submit>, SubmitFast},
    {"vertex_freeze", Builtin_Bind<Freeze>, FreezeFast},
};

int32_t WriterArgc(const char* name)
{
    // Entry i belongs to row i of kWriterNames, which is why kColour appears twice, once for each
    // spelling. A new writer has to be added at the same place in both.
    const Writer* writers[] = {&kPosition, &kPosition3d, &kColour, &kColour, &kArgb, &kTexcoord,
                               &kNormal, &kFloat1, &kFloat2, &kFloat3, &kFloat4, &kUbyte4};
    for (size_t i = 0; i < sizeof writers / sizeof writers[0]; ++i)
        if (std::strcmp(kWriterNames[i].name, name) == 0)
            return writers[i]->argc;
    // Also the answer for vertex_submit and vertex_freeze, which lie beyond the twelve rows
    // searched; they are registered directly with their own counts.
    return -1;
}

// Registers the checked form only; the fast one comes in through VertexBuffer_SelectWriters. A
// name missing from the table registers nothing and gives no error, so the spelling must match
// exactly.
void RegisterWriter(const char* name)
{
    for (const WriterNames& w : kWriterNames)
        if (std::strcmp(w.name, name) == 0)
            RegisterBuiltin(name, w.checked, WriterArgc(name));
}

} // namespace

// Swaps all the table's functions together, so the checked and unchecked sets are not mixed. It
// replaces entries by name and is therefore called only after they have been registered.
void VertexBuffer_SelectWriters(bool checked)
{
    for (const WriterNames& w : kWriterNames)
        ReplaceBuiltin(w.name, checked ? w.checked : w.fast);
}

void VertexBuffer_InitFunctions()
{
    RegisterBuiltin("vertex_create_buffer", Builtin_Bind<CreateBuffer>, 0);
    RegisterBuiltin("vertex_create_buffer_ext", Builtin_Bind<CreateBufferExt>, 1);
    RegisterBuiltin("vertex_delete_buffer", Builtin_Bind<DeleteBuffer>, 1);
    RegisterBuiltin("vertex_begin", Builtin_Bind<Begin>, 2);
    RegisterBuiltin("vertex_end", Builtin_Bind<End>, 1);
    RegisterWriter("vertex_position");
    RegisterWriter("vertex_position_3d");
    RegisterWriter("vertex_colour");
    RegisterWriter("vertex_color");
    RegisterWriter("vertex_argb");
    RegisterWriter("vertex_texcoord");
    RegisterWriter("vertex_normal");
    RegisterWriter("vertex_float1");
    RegisterWriter("vertex_float2");
    RegisterWriter("vertex_float3");
    RegisterWriter("vertex_float4");
    RegisterWriter("vertex_ubyte4");
    RegisterBuiltin("vertex_submit", Builtin_Bind<Submit>, 3);
    RegisterBuiltin("vertex_freeze", Builtin_Bind<Freeze>, 1);
    RegisterBuiltin("vertex_get_number", Builtin_Bind<GetNumber>, 1);
    RegisterBuiltin("vertex_get_buffer_size", Builtin_Bind<GetBufferSize>, 1);
    RegisterBuiltin("vertex_create_buffer_from_buffer", Builtin_Bind<CreateFromBuffer>, 2);
    RegisterBuiltin("vertex_create_buffer_from_buffer_ext", Builtin_Bind<CreateFromBufferExt>, 4);
    // Added after the registrations above, since the listener replaces builtins that must already
    // exist.
    ReleaseMode_AddListener(VertexBuffer_SelectWriters);
    // The checked set was just registered, so only the other state needs action: the mode in force
    // now is applied here, and later changes arrive through the listener.
    if (!GetReleaseMode())
        VertexBuffer_SelectWriters(false);
}
