// The buffer_* builtins: thin bindings over the buffer table
// (Buffer_Main.h), IBuffer (Buffer_Class.h) and the asynchronous saves and
// loads (Buffer_Async.h). A builtin names its buffer by the index in
// argument 0; an index that names no buffer raises "Illegal Buffer Index %d"
// unless the builtin says otherwise.
#include "Files/Function/Function_Buffer.h"

#include "Files/Buffer/Buffer_Async.h"
#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Graphics.h"
#include "Files/Buffer/Buffer_Main.h"
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_AsyncEvents.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cstdlib>

namespace
{

// A buffer argument: the buffer its index named as the call began, when
// the index still names it once every argument was read (converting a
// later one runs game code, which may delete it and make another in its
// place). A builtin first takes its buffer and refuses an index that names
// none before it reads anything else ("Illegal Buffer Index"); buffer_copy
// names its two buffers in messages of its own, buffer_compress in its own.
struct BufferNamed
{
    using Thing = IBuffer;
    static IBuffer* Find(int32_t index) { return Buffer_Get(index); }
    // The serial is what tells a buffer from a later one in the same slot. If buffer 3 is deleted
    // and another is made at 3 while arguments are being converted, the index still finds a buffer
    // but the serial no longer matches.
    static uint64_t Serial(const IBuffer* buffer) { return buffer->m_Serial; }
};
struct BufferHandle : BufferNamed
{
    static void Refuse(int32_t index) { RuntimeError("Illegal Buffer Index %d", index); }
};
struct CompressedHandle : BufferNamed
{
    // Same lookup and serial as BufferHandle; only the wording differs, and the index is left out
    // of the message.
    static void Refuse(int32_t) { RuntimeError("Error in buffer_compress(): Illegal Buffer Index"); }
};
using BufferRef = BuiltinThing<BufferHandle>;

// Fetches the buffer once all arguments are read and raises the error itself when it is gone.
// Callers only test for null and must not report again. The text matches the one in BufferHandle,
// so a script sees one message whether the index was bad from the start or became so during the
// call.
IBuffer* BufferArg(const BufferRef& index)
{
    IBuffer* buffer = index.Get();
    if (buffer == nullptr)
        RuntimeError("Illegal Buffer Index %d", index.Index());
    return buffer;
}

// How a value written or filled as a data type is read (made plain for).
BuiltinWant WrittenAs(int32_t type)
{
    // The flag is the one difference between this and FilledAs: false for a value that is written
    // or poked, true for one that is used to fill.
    return Buffer_ValueWant(type, false);
}
BuiltinWant FilledAs(int32_t type)
{
    return Buffer_ValueWant(type, true);
}

// The index of a value that may name a buffer: reals, integers, bools and
// numeric strings; false for every other kind (no error).
bool QuietIndex(const RValue& v, int32_t* index)
{
    // Decides by kind alone and does not run game code, so asking about a struct or an undefined
    // value has no side effects.
    switch (RValue_Kind(&v))
    {
    case KIND_REAL:
    case KIND_BOOL:
        *index = TruncToInt32(v.real);
        return true;
    case KIND_INT32:
        *index = v.i32;
        return true;
    // A number outside the 32-bit range becomes -1 instead of being cut down. Cut to 32 bits,
    // 4294967297 would turn into 1 and name a buffer the script never asked about.
    case KIND_INT64:
        *index = v.i64 >= INT32_MIN && v.i64 <= INT32_MAX ? int32_t(v.i64) : -1;
        return true;
    case KIND_STRING:
    {
        const char* text = v.str != nullptr ? v.str->Text() : "";
        double d = 0.0;
        *index = VM_ParseReal(text, &d) ? TruncToInt32(d) : -1;
        // Text that is not a number also returns true, with the index -1; it is the buffer lookup
        // that then finds nothing.
        return true;
    }
    default:
        // The index is left unwritten on this path, so a caller has to test the return value
        // before using it, as QuietBuffer does.
        return false;
    }
}

IBuffer* QuietBuffer(const RValue& v)
{
    int32_t index;
    return QuietIndex(v, &index) ? Buffer_Get(index) : nullptr;
}

// The new buffer in a slot, or deleted when it could not be filled.
double AdoptOrDelete(IBuffer* buffer, bool ok)
{
    // Takes over the buffer in both cases: it ends up in the table or is deleted, and the caller
    // must not touch it after this call.
    if (!ok)
    {
        delete buffer;
        return -1.0;
    }
    return double(Buffer_Adopt(buffer));
}

// ---- Creating, writing and reading ----------------------------------------------

// Sizes are read whole: a size past the largest buffer is refused as it was
// asked for, never wrapped to 32 bits first.
double BufferCreate(int64_t size, int32_t type, int32_t alignment)
{
    // The test runs on the 64-bit value, and only then is it narrowed. Narrowed first, 4294967296
    // would become 0 and pass as an empty buffer.
    if (size < 0 || size > kBufferMaxSize)
    {
        RuntimeError("buffer_create: Illegal size %lld", static_cast<long long>(size));
        return -1.0;
    }
    // Any whole number from 1 to 1024 passes; it need not be a power of two.
    if (alignment < 1 || alignment > 1024)
    {
        RuntimeError("buffer_create: Illegal alignment size %d", alignment);
        return -1.0;
    }
    return double(Buffer_Create(int32_t(size), type, alignment));
}

void BufferDelete(int32_t index)
{
    // A plain index is enough because there is no later argument whose conversion could change the
    // table. An index that names no buffer is ignored without an error, unlike in most builtins
    // here.
    IBuffer* buffer = Buffer_Get(index);
    if (buffer == nullptr)
        return;
    // While m_Users is above zero something else still relies on the buffer, so it stays in the
    // table and the script gets an error.
    if (buffer->m_Users > 0)
    {
        RuntimeError("Cannot delete buffer, it's in use by %d others", buffer->m_Users);
        return;
    }
    Buffer_Free(index);
}

// The number in BuiltinPlainBy is the position of the type argument, counted from 0: 1 here, 2 for
// poke and fill. It decides how the value is converted, so it must change along with any
// reordering of the arguments.
double BufferWrite(BufferRef index, int32_t type, const BuiltinPlainBy<1, WrittenAs>& value)
{
    IBuffer* buffer = BufferArg(index);
    return buffer != nullptr ? double(buffer->Write(type, value.Ptr())) : -1.0;
}

void BufferRead(BuiltinCall& c, BufferRef index, int32_t type)
{
    // The result is set to 0.0 before the lookup, so a bad index leaves a real zero and not
    // whatever the slot held.
    RValue_Free(&c.result);
    RValue_SetReal(&c.result, 0.0);
    IBuffer* buffer = BufferArg(index);
    if (buffer == nullptr)
        return;
    // The value -3.0 counts as a read past the end only together with a nonzero status. A buffer
    // may well contain -3.0, and reading that with status 0 raises nothing.
    if (buffer->Read(type, &c.result) != 0 && RValue_Kind(&c.result) == KIND_REAL && c.result.real == -3.0)
        RuntimeError("Attempting to read from outside the buffer, returning 0");
}

void BufferPeek(BuiltinCall& c, BufferRef index, int32_t offset, int32_t type)
{
    // Peek takes its own offset, so no seek is done first. When the buffer is missing, the result
    // is left as the call began, since no default is set here.
    if (IBuffer* buffer = BufferArg(index))
        buffer->Peek(offset, type, &c.result);
}

void BufferPoke(BufferRef index, int32_t offset, int32_t type, const BuiltinPlainBy<2, WrittenAs>& value)
{
    if (IBuffer* buffer = BufferArg(index))
        buffer->Poke(offset, type, value.Ptr());
}

double BufferSeekTo(BufferRef index, int32_t base, int32_t offset)
{
    IBuffer* buffer = BufferArg(index);
    // The answer is whatever Seek returns; -1.0 is the value for a missing buffer.
    return buffer != nullptr ? double(buffer->Seek(base, offset)) : -1.0;
}

double BufferTell(BufferRef index)
{
    IBuffer* buffer = BufferArg(index);
    return buffer != nullptr ? double(buffer->m_Position) : -1.0;
}

double BufferGetSize(BufferRef index)
{
    IBuffer* buffer = BufferArg(index);
    return buffer != nullptr ? double(buffer->m_Size) : -1.0;
}

void BufferResize(BufferRef index, int64_t size)
{
    IBuffer* buffer = BufferArg(index);
    if (buffer == nullptr)
        return;
    // The same 64-bit range check as in BufferCreate, made before the size is narrowed for Resize.
    if (size < 0 || size > kBufferMaxSize)
    {
        RuntimeError("Illegal size passed to buffer_resize %lld", static_cast<long long>(size));
        return;
    }
    // A buffer whose memory a sound plays from keeps its block.
    if (buffer->m_Pins > 0)
    {
        // m_Pins is a separate count from m_Users, which guards deletion in BufferDelete. A buffer
        // with users but no pins can therefore be resized while it cannot be deleted.
        RuntimeError("Cannot resize buffer, it's in use by %d others", buffer->m_Pins);
        return;
    }
    buffer->Resize(int32_t(size));
}

void BufferSetUsedSize(BufferRef index, int32_t used)
{
    IBuffer* buffer = BufferArg(index);
    if (buffer == nullptr)
        return;
    // Only a negative size is refused here; one larger than the buffer goes on to CoverUsed.
    if (used < 0)
    {
        RuntimeError("Illegal size passed to buffer_set_used_size %d", used);
        return;
    }
    buffer->CoverUsed(used);
}

// Takes the raw value, not a BufferRef, so that a bad index is an answer and not an error:
// undefined, a struct or text that is no number all give false. The type and alignment queries
// below do the same and answer -1.
bool BufferExists(const RValue& index)
{
    return QuietBuffer(index) != nullptr;
}

double BufferGetType(const RValue& index)
{
    const IBuffer* buffer = QuietBuffer(index);
    return buffer != nullptr ? double(buffer->m_Type) : -1.0;
}

double BufferGetAlignment(const RValue& index)
{
    const IBuffer* buffer = QuietBuffer(index);
    return buffer != nullptr ? double(buffer->m_Alignment) : -1.0;
}

void BufferGetAddress(BuiltinCall& c, BufferRef index)
{
    if (IBuffer* buffer = BufferArg(index))
    {
        RValue_Free(&c.result);
        // The value is the address of the live block, not of a copy, and no pin is taken for it.
        // It should be treated as stale once the buffer is resized or deleted.
        RValue_SetPtr(&c.result, buffer->m_pData);
    }
}

double BufferSizeof(int32_t type)
{
    return double(Buffer_SizeOf(type));
}

void BufferFill(BufferRef index, int32_t offset, int32_t type, const BuiltinPlainBy<2, FilledAs>& value,
                int32_t size)
{
    // The script passes the size last, while Fill wants it right after the offset, so the
    // arguments change places here.
    if (IBuffer* buffer = BufferArg(index))
        buffer->Fill(offset, size, type, value.Ptr(), 0, true);
}

// Both handles use BufferNamed, which has no Refuse, so the messages for a missing source or
// destination come from this body, source first.
void BufferCopy(BuiltinThing<BufferNamed> sourceIndex, int32_t sourceOffset, int32_t size,
                BuiltinThing<BufferNamed> destinationIndex, int32_t destinationOffset)
{
    IBuffer* source = sourceIndex.Get();
    if (source == nullptr)
    {
        RuntimeError("Illegal Source Buffer Index %d", sourceIndex.Index());
        return;
    }
    IBuffer* destination = destinationIndex.Get();
    if (destination == nullptr)
    {
        RuntimeError("Illegal Destination Buffer Index %d", destinationIndex.Index());
        return;
    }
    // Compares the buffers and not the indexes. The test comes before the copy, so Copy is not
    // asked to read and write the same block.
    if (source == destination)
    {
        RuntimeError("Source and Destination buffers can't be the same");
        return;
    }
    source->Copy(sourceOffset, size, destination, destinationOffset);
}

// ---- Files -------------------------------------------------------------------------

void BufferSave(BufferRef index, const char* name)
{
    // The same as buffer_save_ext with an offset of 0 and a size of -1.
    if (IBuffer* buffer = BufferArg(index))
        buffer->Save(name, 0, -1);
}

void BufferSaveExt(BufferRef index, const char* name, int32_t offset, int32_t size)
{
    if (IBuffer* buffer = BufferArg(index))
        buffer->Save(name, offset, size);
}

double BufferLoad(const char* name)
{
    Buffer_Standard* buffer = new Buffer_Standard();
    // The outcome is kept in a variable because it is needed twice: for the log line and for
    // AdoptOrDelete, which deletes the buffer on failure. A file that cannot be loaded is only
    // logged, and the script gets -1 without a runtime error.
    const bool ok = buffer->Load(name, 0, -1, 0);
    if (!ok)
        g_pMainLog->Output("ERROR!!! :: Failed to open file: %s for buffer_load()\n", name);
    return AdoptOrDelete(buffer, ok);
}

void BufferLoadExt(BufferRef index, const char* name, int32_t destinationOffset)
{
    // Reads with source offset 0 and size -1, so only the place in the destination is chosen by
    // the script; buffer_load_partial exposes all three numbers.
    if (IBuffer* buffer = BufferArg(index))
        buffer->Load(name, 0, -1, destinationOffset);
}

void BufferLoadPartial(BufferRef index, const char* name, int32_t sourceOffset, int32_t size,
                       int32_t destinationOffset)
{
    if (IBuffer* buffer = BufferArg(index))
        buffer->Load(name, sourceOffset, size, destinationOffset);
}

// ---- Digests and text ------------------------------------------------------------------

template <void (IBuffer::*Digest)(RValue*, int32_t, int32_t)>
void BufferDigest(BuiltinCall& c, BufferRef index, int32_t offset, int32_t size)
{
    // One body serves the MD5, SHA1, CRC32 and Base64 encode builtins. The member function is a
    // template argument and not a parameter, so each gets a function of its own that Builtin_Bind
    // can take.
    if (IBuffer* buffer = BufferArg(index))
        (buffer->*Digest)(&c.result, offset, size);
}

double BufferBase64Decode(const char* text)
{
    Buffer_Standard* buffer = new Buffer_Standard();
    // Decodes into a fresh buffer that is in no table yet; AdoptOrDelete gives it a slot, or
    // deletes it and returns -1 when decoding fails.
    return AdoptOrDelete(buffer, buffer->Base64Decode(text, 0, -1));
}

void BufferBase64DecodeExt(BufferRef index, const char* text, int32_t offset)
{
    if (IBuffer* buffer = BufferArg(index))
        buffer->Base64Decode(text, offset, -1);
}

// ---- Surfaces --------------------------------------------------------------------------

bool SurfaceExists(int32_t surface)
{
    // The graphics side is reached through function pointers that may be unset. The null test must
    // come first, and without the hook each surface counts as missing.
    if (g_BufferGraphics.surfaceExists == nullptr || !g_BufferGraphics.surfaceExists(surface))
    {
        RuntimeError("surface does not exist %d", surface);
        return false;
    }
    return true;
}

void BufferGetSurface(BufferRef index, int32_t surface, int32_t offset)
{
    IBuffer* buffer = BufferArg(index);
    // The buffer is tested first, so a call with both a bad buffer and a bad surface raises one
    // error, the one about the buffer.
    if (buffer == nullptr || !SurfaceExists(surface))
        return;
    // GetSurface has no offset parameter, so the target position is set by seeking beforehand. As
    // a result this builtin moves the buffer's position, whereas BufferSetSurface passes its
    // offset on and does no seek.
    buffer->Seek(eBuffer_SeekStart, offset);
    buffer->GetSurface(surface);
}

void BufferSetSurface(BufferRef index, int32_t surface, int32_t offset)
{
    IBuffer* buffer = BufferArg(index);
    if (buffer == nullptr || !SurfaceExists(surface))
        return;
    buffer->SetSurface(surface, offset);
}

// ---- Compression -------------------------------------------------------------------------

// The block as a new buffer of the source's kind and alignment.
double FromBlock(const IBuffer* source, uint8_t* block, int32_t length)
{
    // Owns the block from here on. A block that came with no length is still freed, so a failed
    // compression or decompression does not leak it; on success the block goes to
    // Buffer_CreateFromMemory and is not freed here.
    if (block == nullptr || length <= 0)
    {
        MemFree(block);
        return -1.0;
    }
    return double(Buffer_CreateFromMemory(block, length, true, source->m_Type, source->m_Alignment));
}

double BufferCompress(BuiltinThing<CompressedHandle> index, int32_t offset, int32_t size)
{
    IBuffer* buffer = index.Get();
    // An index that is bad from the start is refused through CompressedHandle before the offset
    // and size are read. This second test catches a buffer deleted while those two were being
    // converted.
    if (buffer == nullptr)
    {
        RuntimeError("Error in buffer_compress(): Illegal Buffer Index");
        return -1.0;
    }
    // Starting at 0 makes a call that never writes the length count as a failure in FromBlock.
    int32_t length = 0;
    uint8_t* block = buffer->Compress(offset, size, &length);
    return FromBlock(buffer, block, length);
}

double BufferDecompress(int32_t index)
{
    // The index is the only argument, so nothing can be converted after it and a direct lookup
    // does the job of a handle.
    IBuffer* buffer = Buffer_Get(index);
    if (buffer == nullptr)
    {
        RuntimeError("Error in buffer_decompress(): Illegal Buffer Index");
        return -1.0;
    }
    int32_t length = 0;
    uint8_t* block = buffer->Decompress(&length);
    return FromBlock(buffer, block, length);
}

// ---- Vertex buffers ----------------------------------------------------------------------

// A vertex buffer that passed its checks: its view and vertex size.
struct CheckedVertices
{
    // Filled by the graphics hook. Its data pointer belongs to the vertex buffer, so it is only
    // read from and is not kept beyond the call.
    BufferVertexBufferView view;
    // Stays -1 when no format size hook is set; the builtins test it before they multiply by it.
    int32_t vertexSize;
};

// The checks shared by the three builtins, in their order: existence,
// frozen, empty. The errors carry the builtin's name and its words.
bool CheckVertexBuffer(const char* name, int32_t vertexBuffer, const char* missing, const char* verb,
                       CheckedVertices* out)
{
    // The output is reset before the hook runs, so no caller sees leftovers after a failed check,
    // and a view the hook leaves alone is caught as empty below.
    out->view = BufferVertexBufferView{nullptr, 0, false, -1};
    out->vertexSize = -1;
    if (g_BufferGraphics.vertexBuffer == nullptr || !g_BufferGraphics.vertexBuffer(vertexBuffer, &out->view))
    {
        RuntimeError("%s: %s", name, missing);
        return false;
    }
    // Tested before the empty check, so a vertex buffer that is both frozen and empty is reported
    // as frozen.
    if (out->view.frozen)
    {
        RuntimeError("%s: Can't %s frozen vertex buffer.", name, verb);
        return false;
    }
    if (out->view.vertexCount <= 0 || out->view.formatId == -1 || out->view.data == nullptr)
    {
        RuntimeError("%s: Can't %s empty vertex buffer.", name, verb);
        return false;
    }
    // Success does not promise a usable vertex size: it can still be zero or negative here.
    // CheckVertexRange tests it for the two ranged forms, and BufferCreateFromVertexBuffer does so
    // itself.
    if (g_BufferGraphics.vertexFormatSize != nullptr)
        out->vertexSize = g_BufferGraphics.vertexFormatSize(out->view.formatId);
    return true;
}

// The vertex range checks of the _ext and copy forms; the vertex count to
// copy, or -1 after an error.
int32_t CheckVertexRange(const char* name, const CheckedVertices& v, int32_t first, int32_t count)
{
    if (count < 1)
    {
        RuntimeError("%s: Specified number of verts invalid.", name);
        return -1;
    }
    // The start must name an existing vertex: with 100 vertices, 99 passes and 100 does not.
    if (first < 0 || first >= v.view.vertexCount)
    {
        RuntimeError("%s: Specified start vertex out of range.", name);
        return -1;
    }
    if (v.vertexSize <= 0)
    {
        RuntimeError("%s: vertex format is invalid.", name);
        return -1;
    }
    // A count that runs past the end is shortened without an error. With 100 vertices, starting at
    // 90 and asking for 20 gives 10. The start is below the vertex count by now, so the result is
    // at least 1 and can't be mistaken for the -1 of an error.
    return std::min(count, v.view.vertexCount - first);
}

// A new buffer of n vertices from the first, or -1 after an error.
double VerticesToNewBuffer(const CheckedVertices& v, int32_t first, int32_t n, int32_t type,
                           int32_t alignment)
{
    // Multiplied in 64 bits because the product may not fit in 32: 100000000 vertices of 36 bytes
    // make 3600000000. It is narrowed only after the comparison with kBufferMaxSize.
    const int64_t bytes = int64_t(n) * v.vertexSize;
    // A size over the limit skips creation and uses index -1, so it ends in the same error as a
    // creation that failed.
    const int32_t index = bytes <= kBufferMaxSize ? Buffer_Create(int32_t(bytes), type, alignment) : -1;
    IBuffer* buffer = Buffer_Get(index);
    if (buffer == nullptr)
    {
        RuntimeError("buffer_create_from_vertex_buffer: Error occurred created buffer");
        return -1.0;
    }
    // The source pointer is already moved to the first wanted vertex, which is why the source
    // offset is 0: with 24-byte vertices, starting at vertex 10 begins 240 bytes in. The caller
    // must have checked that the range lies inside the view.
    Buffer_CopyMemory(buffer, v.view.data + int64_t(first) * v.vertexSize, int32_t(bytes), 0, -1, 0, false,
                      false, false);
    return double(index);
}

bool AlignmentOk(const char* name, int32_t alignment)
{
    // The limits of buffer_create, repeated because the vertex forms call Buffer_Create directly
    // and do not pass through BufferCreate.
    if (alignment < 1 || alignment > 1024)
    {
        RuntimeError("%s: Illegal alignment size", name);
        return false;
    }
    return true;
}

double BufferCreateFromVertexBuffer(int32_t vertexBuffer, int32_t type, int32_t alignment)
{
    constexpr const char* kName = "buffer_create_from_vertex_buffer";
    CheckedVertices v;
    // The order of the two checks matters for the message: alignment is looked at only once the
    // vertex buffer has passed, so a call raises at most one of these errors.
    if (!CheckVertexBuffer(kName, vertexBuffer, "Specified vertex buffer doesn't exist.",
                           "create buffer from", &v) ||
        !AlignmentOk(kName, alignment))
        return -1.0;
    // A vertex buffer whose format is gone has no vertex size to copy by.
    if (v.vertexSize <= 0)
    {
        RuntimeError("%s: vertex format is invalid.", kName);
        return -1.0;
    }
    return VerticesToNewBuffer(v, 0, v.view.vertexCount, type, alignment);
}

double BufferCreateFromVertexBufferExt(int32_t vertexBuffer, int32_t type, int32_t alignment, int32_t first,
                                       int32_t count)
{
    constexpr const char* kName = "buffer_create_from_vertex_buffer_ext";
    CheckedVertices v;
    if (!CheckVertexBuffer(kName, vertexBuffer, "Specified vertex buffer doesn't exist.",
                           "create buffer from", &v) ||
        !AlignmentOk(kName, alignment))
        return -1.0;
    // This also rejects a missing vertex size, so the multiplication in VerticesToNewBuffer gets a
    // positive one.
    const int32_t n = CheckVertexRange(kName, v, first, count);
    if (n < 0)
        return -1.0;
    return VerticesToNewBuffer(v, first, n, type, alignment);
}

void BufferCopyFromVertexBuffer(int32_t vertexBuffer, int32_t first, int32_t count, int32_t destinationIndex,
                                int32_t destinationOffset)
{
    constexpr const char* kName = "buffer_copy_from_vertex_buffer";
    CheckedVertices v;
    if (!CheckVertexBuffer(kName, vertexBuffer, "Illegal Vertex Buffer Index", "copy from", &v))
        return;
    const int32_t n = CheckVertexRange(kName, v, first, count);
    if (n < 0)
        return;
    // Looked up after the vertex checks, so problems with the source are reported before a bad
    // destination.
    IBuffer* destination = Buffer_Get(destinationIndex);
    if (destination == nullptr)
    {
        RuntimeError("%s: Illegal Destination Buffer Index", kName);
        return;
    }
    // This is the size of the whole vertex buffer and not of the range, since the copy below gets
    // the full block plus an offset and a length within it.
    const int64_t total = int64_t(v.view.vertexCount) * v.vertexSize;
    // Besides allowing the narrowing of total, this bound keeps the two 32-bit products below from
    // overflowing, since the start and the count both lie within the vertex count. A larger vertex
    // buffer is skipped without an error.
    if (total > kBufferMaxSize)
        return;
    // For 24-byte vertices, start 10 and count 5 copy 120 bytes from byte 240. The first flag is
    // set for a growing buffer or one of size 0, the second for a wrapping one.
    Buffer_CopyMemory(destination, v.view.data, int32_t(total), first * v.vertexSize, n * v.vertexSize,
                      destinationOffset, destination->m_Type == eBuffer_Grow || destination->m_Size == 0,
                      destination->m_Type == eBuffer_Wrap, false);
}

// ---- Asynchronous saves and loads -----------------------------------------------------

double BufferSaveAsync(int32_t index, const char* name, int32_t offset, int32_t size)
{
    // The index is handed over as it is, with no lookup and no "Illegal Buffer Index" error from
    // this function; the script gets the number BufferAsync_Save returns. BufferLoadAsync works
    // the same way.
    return double(BufferAsync_Save(index, name, offset, size));
}

double BufferLoadAsync(int32_t index, const char* name, int32_t offset, int32_t size)
{
    return double(BufferAsync_Load(index, name, offset, size));
}

void BufferAsyncGroupBegin(const char* name)
{
    BufferAsync_GroupBegin(name);
}

double BufferAsyncGroupOption(const char* option, const RValue& value)
{
    // The value is passed on unconverted, by address, so its kind is left for
    // BufferAsync_GroupOption to interpret.
    return double(BufferAsync_GroupOption(option, &value));
}

double BufferAsyncGroupEnd()
{
    return double(BufferAsync_GroupEnd());
}

} // namespace

void Buffer_InitFunctions()
{
    // The table is set up before anything below refers to it, and g_pBufferMutex is read only
    // afterwards, so a mutex created during that setup is the one stored.
    Buffer_InitTable();
    Run_FrameMutex = g_pBufferMutex;
    // These two hooks let the async event code ask for a buffer's serial and free by serial
    // without calling the buffer table directly. Going by serial keeps a late event from freeing a
    // different buffer that has since taken the slot.
    Async_BufferSerial = Buffer_SerialAt;
    Async_FreeBuffer = Buffer_FreeIfSerial;
    // The lambda captures nothing and only fills in the two counts, live buffers and slots, each
    // time it is called.
    Debug_SetResourceCounter(DEBUG_RESOURCE_BUFFERS,
                             [](int32_t* live, int32_t* slots)
                             {
                                 Buffer_CountLive(live, slots);
                                 return true;
                             });

    // The number is the count of script arguments. A BuiltinCall parameter is not included, so
    // buffer_read has 2 although BufferRead takes three parameters. It has to be kept in step with
    // the function's signature.
    RegisterBuiltin("buffer_create", Builtin_Bind<BufferCreate>, 3);
    RegisterBuiltin("buffer_delete", Builtin_Bind<BufferDelete>, 1);
    RegisterBuiltin("buffer_write", Builtin_Bind<BufferWrite>, 3);
    RegisterBuiltin("buffer_read", Builtin_Bind<BufferRead>, 2);
    RegisterBuiltin("buffer_peek", Builtin_Bind<BufferPeek>, 3);
    RegisterBuiltin("buffer_poke", Builtin_Bind<BufferPoke>, 4);
    RegisterBuiltin("buffer_seek", Builtin_Bind<BufferSeekTo>, 3);
    RegisterBuiltin("buffer_tell", Builtin_Bind<BufferTell>, 1);
    RegisterBuiltin("buffer_get_size", Builtin_Bind<BufferGetSize>, 1);
    RegisterBuiltin("buffer_resize", Builtin_Bind<BufferResize>, 2);
    RegisterBuiltin("buffer_set_used_size", Builtin_Bind<BufferSetUsedSize>, 2);
    RegisterBuiltin("buffer_exists", Builtin_Bind<BufferExists>, 1);
    RegisterBuiltin("buffer_get_type", Builtin_Bind<BufferGetType>, 1);
    RegisterBuiltin("buffer_get_alignment", Builtin_Bind<BufferGetAlignment>, 1);
    RegisterBuiltin("buffer_get_address", Builtin_Bind<BufferGetAddress>, 1);
    RegisterBuiltin("buffer_sizeof", Builtin_Bind<BufferSizeof>, 1);
    RegisterBuiltin("buffer_fill", Builtin_Bind<BufferFill>, 5);
    RegisterBuiltin("buffer_copy", Builtin_Bind<BufferCopy>, 5);
    RegisterBuiltin("buffer_save", Builtin_Bind<BufferSave>, 2);
    RegisterBuiltin("buffer_save_ext", Builtin_Bind<BufferSaveExt>, 4);
    RegisterBuiltin("buffer_load", Builtin_Bind<BufferLoad>, 1);
    RegisterBuiltin("buffer_load_ext", Builtin_Bind<BufferLoadExt>, 3);
    RegisterBuiltin("buffer_load_partial", Builtin_Bind<BufferLoadPartial>, 5);
    RegisterBuiltin("buffer_md5", Builtin_Bind<BufferDigest<&IBuffer::MD5>>, 3);
    RegisterBuiltin("buffer_sha1", Builtin_Bind<BufferDigest<&IBuffer::SHA1>>, 3);
    RegisterBuiltin("buffer_crc32", Builtin_Bind<BufferDigest<&IBuffer::CRC32>>, 3);
    RegisterBuiltin("buffer_base64_encode", Builtin_Bind<BufferDigest<&IBuffer::Base64Encode>>, 3);
    RegisterBuiltin("buffer_base64_decode", Builtin_Bind<BufferBase64Decode>, 1);
    RegisterBuiltin("buffer_base64_decode_ext", Builtin_Bind<BufferBase64DecodeExt>, 3);
    RegisterBuiltin("buffer_get_surface", Builtin_Bind<BufferGetSurface>, 3);
    RegisterBuiltin("buffer_set_surface", Builtin_Bind<BufferSetSurface>, 3);
    RegisterBuiltin("buffer_compress", Builtin_Bind<BufferCompress>, 3);
    RegisterBuiltin("buffer_decompress", Builtin_Bind<BufferDecompress>, 1);
    RegisterBuiltin("buffer_create_from_vertex_buffer", Builtin_Bind<BufferCreateFromVertexBuffer>, 3);
    RegisterBuiltin("buffer_create_from_vertex_buffer_ext", Builtin_Bind<BufferCreateFromVertexBufferExt>, 5);
    RegisterBuiltin("buffer_copy_from_vertex_buffer", Builtin_Bind<BufferCopyFromVertexBuffer>, 5);
    RegisterBuiltin("buffer_save_async", Builtin_Bind<BufferSaveAsync>, 4);
    RegisterBuiltin("buffer_load_async", Builtin_Bind<BufferLoadAsync>, 4);
    RegisterBuiltin("buffer_async_group_begin", Builtin_Bind<BufferAsyncGroupBegin>, 1);
    RegisterBuiltin("buffer_async_group_option", Builtin_Bind<BufferAsyncGroupOption>, 2);
    RegisterBuiltin("buffer_async_group_end", Builtin_Bind<BufferAsyncGroupEnd>, 0);
}
