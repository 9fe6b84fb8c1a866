// The debugger's packets: the dispatch of a request, the replies built in
// the connection's reply buffer and the commands that answer through them.
#include "Files/Debug/Debug_Main.h"
#include "Files/Debug/Debug_Wire.h"

#include "Files/Buffer/Buffer_Main.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_RValue.h"
#include "Files/Code/Code_VM.h"
#include "Files/Code/Code_VMBreakpoints.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_Quiet.h"
#include "Files/Networking/Network_Socket.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Main.h"
#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_DebugLink.h"
#include "Files/Support/Support_Profiler.h"

#include <malloc.h>
#include <string>
#include <vector>

namespace
{

// Turns a received packet into an action or a reply. ProcessDebugPacket reads the command number
// and either acts on it directly, as for pausing, stepping and breakpoints, or passes it to
// ReplyCommand, which starts the reply, lets Debug_ReadCommand pick the handler, and sends the
// result through FinishReply. A batch runs several handlers over one reader and one writer, so a
// handler must read exactly its own arguments and must not seek or send. Handlers that take a list
// echo what was asked for and mark a missing item in its place, which keeps answers in step with
// the request.
constexpr uint32_t kPingWord = 0xFFFFFFFFu;

// The request's header: magic, 44, total length, command.
constexpr size_t kRequestHeader = 16;

void WriteReplyHeader(DebugWriter& out, uint32_t command)
{
    out.U32(kDebugMagic);
    out.U32(0);
    out.U32(command);
}

// Patches the total length in and sends the reply in one piece.
void FinishReply(zrSocket* connection, IBuffer* reply)
{
    // The write position is taken as the packet's length, so it must stand at the end of the data
    // when this is called. Offset 4 is the zero that WriteReplyHeader left after the magic.
    const int32_t length = reply->m_Position;
    DebugWriter out(reply);
    out.Patch(4, uint32_t(length));
    Debug_Send(connection, reply, length);
}

void Status(DebugWriter& out, DebugReader& in)
{
    const uint32_t request = in.U32();
    const int32_t flags = in.S32();
    out.U32(g_bPausedByDebugger ? 1 : 0);
    out.U32(request);
    if (g_Debugger.version2)
    {
        out.U32(uint32_t(g_Debugger.sampleCount));
        for (int32_t i = 0; i < g_Debugger.sampleCount; ++i)
            out.F32(g_Debugger.samples[i]);
        // Samples are cleared once written, so a status reply covers only the time since the one
        // before it. The older protocol resets its sum and count for the same reason.
        g_Debugger.sampleCount = 0;
        out.S32(g_RunCounters.fps);
    }
    else
    {
        // The cast drops the fraction: a sum of 179 over 3 samples is sent as 59. With no samples
        // since the last status the answer is 0, which also avoids dividing by zero.
        const int32_t average = g_Debugger.sampleSumCount > 0
                                    ? int32_t(g_Debugger.sampleSum / float(g_Debugger.sampleSumCount))
                                    : 0;
        out.S32(average);
        g_Debugger.sampleSum = 0.0f;
        g_Debugger.sampleSumCount = 0;
    }
    Debug_WriteMemory(out);
    if (g_Debugger.version2)
    {
        std::vector<DebugMessage> messages = Debug_TakeMessages();
        // The count travels in 16 bits, so at most 65535 messages are sent and the rest go with
        // the local vector.
        const size_t count = messages.size() < 0xFFFF ? messages.size() : 0xFFFF;
        out.U16(uint16_t(count));
        for (size_t i = 0; i < count; ++i)
        {
            out.U16(uint16_t(messages[i].kind));
            out.String(messages[i].text.c_str());
        }
    }
    std::string console;
    Debug_TakeOutput(&console);
    out.String(console.c_str());
    // Bit 0 switches the profiler on or off, and bit 1 turns the frame wait off when set. Flags of
    // 3 therefore mean profiler on, no waiting. Both are applied on every status request, so a
    // clear bit also has an effect.
    Profiler::SetEnabled((flags & 1) != 0);
    g_bFrameTimingWait = (flags & 2) == 0;
    std::vector<uint8_t> block;
    Profiler::SendToDebugger(block);
    out.Bytes(block.data(), block.size());
}

void Instances(DebugWriter& out, DebugReader& in)
{
    // The argument to Count is the number of bytes one item takes from the request, here a single
    // 32-bit id. It has to change together with the reads in the loop, as in the other list
    // handlers.
    const uint32_t n = in.Count(4);
    out.U32(n);
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint32_t id = in.U32();
        out.U32(id);
        CInstance* instance = InstanceIdMap_Find(int32_t(id));
        if (instance == nullptr)
        {
            out.U32(0);
            continue;
        }
        out.U32(1);
        Debug_WriteInstance(out, instance);
    }
}

void Objects(DebugWriter& out, DebugReader& in)
{
    const uint32_t n = in.Count(8);
    out.U32(n);
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint64_t reference = in.U64();
        out.U64(reference);
        // The reference comes from an earlier reply and the object may be gone by now, so it is
        // looked up again before anything is read through it.
        ZrObjectBase* object = Debug_LiveObject(reference);
        if (object == nullptr)
        {
            out.U32(0);
            continue;
        }
        out.U32(1);
        Debug_WriteMembers(out, object, true);
    }
}

void Watches(DebugWriter& out, DebugReader& in)
{
    const uint32_t n = in.Count(4);
    out.U32(n);
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint32_t tag = in.U32();
        RValue value;
        RValue_SetUndefined(&value);
        out.U32(tag);
        // A watch whose value cannot be made answers as one that cannot be
        // evaluated; the request's other watches are answered still.
        if (!MemoryManager_DoForRequest(
                [&]
                {
                    // The fragment is read from the shared reader, so the next watch's tag is
                    // taken from wherever this call leaves it. A false return means the fragment
                    // raised an error; running out of memory is handled by the outer test instead.
                    if (!Debug_RunCodeFragment(in, &value))
                    {
                        RValue_Free(&value);
                        SetStringValue(&value, "Unable to evaluate");
                    }
                },
                MemoryManager_Share()))
        {
            RValue_Free(&value);
            SetStringValue(&value, "Unable to evaluate");
        }
        Debug_WriteValue(out, &value);
        RValue_Free(&value);
    }
}

void PausedState(DebugWriter& out, DebugReader& in)
{
    const int32_t flags = in.S32();
    out.U32(g_bPausedByDebugger ? 1 : 0);
    // The word just written tells the reader which layout follows. A running game gets globals,
    // container sizes and the instance list; a stopped one gets the memory figures and the state
    // of the VM.
    if (!g_bPausedByDebugger)
    {
        Debug_WriteGlobals(out, (flags & 8) != 0);
        Debug_WriteDsSizes(out);
        Debug_WriteInstanceList(out, (flags & 1) != 0);
        return;
    }
    Debug_WriteMemory(out);
    Debug_WriteStoppedVM(out, flags);
}

void Arrays(DebugWriter& out, DebugReader& in)
{
    const uint32_t n = in.Count(12);
    out.U32(n);
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint64_t reference = in.U64();
        // The value is not used, but it must be read: each item is 12 bytes long, and skipping
        // this would shift every later reference.
        in.S32();
        out.U64(reference);
        ZrObjectBase* object = Debug_LiveObject(reference);
        // A live reference may name another kind of object, so the kind is checked before the
        // cast. Anything that is not an array answers with length 0.
        RefDynamicArrayOfRValue* array =
            object != nullptr && object->m_kind == OBJECT_KIND_ARRAY ? static_cast<RefDynamicArrayOfRValue*>(object)
                                                                     : nullptr;
        const int32_t length = array != nullptr && array->length > 0 ? array->length : 0;
        out.U32(uint32_t(length));
        out.U32(0);
        out.U32(uint32_t(length));
        for (int32_t k = 0; k < length; ++k)
            Debug_WriteValue(out, &array->items[k]);
    }
}

void Containers(DebugWriter& out, DebugReader& in)
{
    const uint32_t n = in.Count(12);
    out.U32(n);
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint32_t kind = in.U32();
        const uint32_t index = in.U32();
        const int32_t start = in.S32();
        out.U32(kind);
        out.U32(index);
        out.U32(start < 0 ? 0 : uint32_t(start));
        // For a kind above 5 the echo is the whole answer.
        if (kind <= 5)
            Debug_WriteContainer(out, kind, index, start);
    }
}

void Buffers(DebugWriter& out, DebugReader& in)
{
    const uint32_t n = in.Count(8);
    out.U32(n);
    for (uint32_t i = 0; i < n; ++i)
    {
        const int32_t index = in.S32();
        const uint32_t block = in.U32();
        out.U32(uint32_t(index));
        IBuffer* buffer = Buffer_Get(index);
        // The reply buffer itself is refused, because its contents would be copied into it while
        // it is being written.
        if (buffer == nullptr || buffer == out.Buffer())
        {
            out.U32(0xFFFFFFFFu);
            continue;
        }
        const int64_t size = buffer->m_Size > 0 ? buffer->m_Size : 0;
        int64_t start = int64_t(block) * 1024;
        // A block past the end falls back to the last one. With 2500 bytes, block 9 would start at
        // 9216, so start becomes 2499 / 1024 * 1024 = 2048 and count 452. The start is sent back
        // so the tool knows which block it got.
        if (start >= size)
            start = size > 0 ? (size - 1) / 1024 * 1024 : 0;
        const int64_t rest = size - start;
        const int64_t count = rest < 1024 ? rest : 1024;
        out.U32(uint32_t(size));
        out.U32(uint32_t(buffer->m_Type));
        out.U32(uint32_t(buffer->m_Alignment));
        out.U32(uint32_t(buffer->m_Position));
        out.U32(uint32_t(start));
        out.U32(uint32_t(count));
        if (count > 0)
            out.Bytes(buffer->m_pData + start, size_t(count));
    }
}

void SetContainerElement(DebugWriter& out, DebugReader& in)
{
    const uint32_t kind = in.U32();
    const uint32_t index = in.U32();
    const uint32_t position = in.U32();
    const uint32_t row = in.U32();
    const uint32_t valueKind = in.U32();
    RValue value;
    if (valueKind == 1)
    {
        const std::string text = in.String();
        SetStringValue(&value, text.c_str());
    }
    else
    {
        RValue_SetReal(&value, in.F64());
    }
    // Short() is tested after all the reads, so a request that ends too early changes nothing and
    // answers 0.
    const bool done = !in.Short() && Debug_SetContainerElement(kind, index, position, row, &value);
    RValue_Free(&value);
    out.U32(done ? 1 : 0);
}

// The most pixels one surface may send (a 4096 x 4096 surface).
constexpr int64_t kMaxSurfacePixels = int64_t(4096) * 4096;

void Surfaces(DebugWriter& out, DebugReader& in)
{
    const uint32_t n = in.Count(8);
    out.U32(n);
    bool flushed = false;
    for (uint32_t i = 0; i < n; ++i)
    {
        const int32_t id = in.S32();
        const uint32_t isTexture = in.U32();
        // Textures outside surfaces have no read-back path: they answer as
        // missing.
        const int32_t width = Surface_GetWidth(id), height = Surface_GetHeight(id);
        // The product is taken in 64 bits so that large sizes cannot wrap below the limit. The
        // limit in turn keeps width * height * 4 at 67108864 or less, which fits the 32-bit sum
        // sent below.
        if (isTexture != 0 || !Graphics_IsUp() || !Surface_Exists(id) || Surface_GetTexture(id) < 0 ||
            width <= 0 || height <= 0 || int64_t(width) * height > kMaxSurfacePixels)
        {
            out.S32(-1);
            continue;
        }
        // Drawing still waiting in the batch has to reach the surfaces before they are read. Once
        // per request is enough, and a request with no readable surface leaves the batch alone.
        if (!flushed)
        {
            Graphics_FlushBatch();
            flushed = true;
        }
        uint8_t* pixels = Surface_ReadPixels(id, 0, 0, width, height);
        if (pixels == nullptr)
        {
            out.S32(-1);
            continue;
        }
        out.S32(Surface_GetTexture(id));
        out.S32(id);
        out.U32(uint32_t(width));
        out.U32(uint32_t(height));
        out.U32(uint32_t(width * height * 4));
        out.Bytes(pixels, size_t(width) * size_t(height) * 4);
        MemFree(pixels);
    }
}

} // namespace

void Debug_WriteMemory(DebugWriter& out)
{
    const struct mallinfo2 info = mallinfo2();
    // uordblks leaves out blocks that malloc mapped separately, so hblkhd is added. The debugger's
    // own buffers are then taken off, so that the figure reflects the game, and a result below
    // zero is sent as 0.
    int64_t used = int64_t(info.uordblks) + int64_t(info.hblkhd);
    if (g_Debugger.connection != nullptr && g_Debugger.connection->m_replyBuffer != nullptr)
        used -= g_Debugger.connection->m_replyBuffer->m_AllocSize;
    used -= 65536; // the server's receive block
    used -= Debug_OutputBlockBytes();
    out.U32(uint32_t(used > 0 ? used : 0));
    out.U64(uint64_t(info.fordblks));
}

// Writes a command's answer without a header and without sending, so it serves single requests and
// batches alike. A new command needs a case here and one in ProcessDebugPacket to work on its own
// too. Case 15 is reached only from a batch, since ProcessDebugPacket answers a single ping
// itself.
void Debug_ReadCommand(int32_t command, DebugWriter& out, DebugReader& in)
{
    switch (command)
    {
    case 1:
        Status(out, in);
        break;
    case 7:
        Instances(out, in);
        break;
    case 8:
        Objects(out, in);
        break;
    case 10:
        Watches(out, in);
        break;
    case 11:
        PausedState(out, in);
        break;
    case 12:
        Arrays(out, in);
        break;
    case 13:
        Containers(out, in);
        break;
    case 15:
        out.U32(kPingWord);
        break;
    case 16:
        Buffers(out, in);
        break;
    case 17:
        SetContainerElement(out, in);
        break;
    case 18:
        Surfaces(out, in);
        break;
    default:
        g_pMainLog->Output("Debug_ReadCommand: unknown command %d\n", command);
        break;
    }
}

namespace
{

// The most commands one batch may hold.
constexpr uint32_t kMaxBatch = 4096;

void ReplyCommand(int32_t command, zrSocket* connection, IBuffer* reply, const uint8_t* packet, int32_t length)
{
    DebugReader in(packet, size_t(length));
    DebugWriter out(reply);
    // The watches of the request, also those of a batch, share one budget.
    const DebugRequestBudget budget;
    // The reply is made for the debugger's request, with the runner's cushion
    // (the debugger reads a game that filled its memory as any other): a
    // part of it memory cannot hold (a value too long is cut before that)
    // leaves the reply with its header alone, and the game goes on.
    const bool made = MemoryManager_DoForRequest(
        [&]
        {
            reply->Seek(eBuffer_SeekStart, 0);
            WriteReplyHeader(out, uint32_t(command));
            in.Block(kRequestHeader);
            if (command == 19)
            {
                uint32_t count = uint32_t(in.S32());
                // Each inner command takes at least the 4 bytes of its number, so 40 bytes left
                // allow 10 commands whatever the request claims. A negative count becomes a huge
                // unsigned one and is cut the same way.
                if (count > kMaxBatch || count > in.Remaining() / 4)
                    count = uint32_t(std::min<size_t>(kMaxBatch, in.Remaining() / 4));
                out.U32(count);
                for (uint32_t i = 0; i < count; ++i)
                {
                    const int32_t inner = in.S32();
                    out.U32(uint32_t(inner));
                    Debug_ReadCommand(inner, out, in);
                }
            }
            else
            {
                Debug_ReadCommand(command, out, in);
            }
        },
        MemoryShare::kRunner);
    if (!made)
    {
        g_pMainLog->Output("Debugger: no memory for the reply to command %d\n", command);
        // Going back to the start drops whatever was half written; FinishReply then sends just the
        // 12 header bytes.
        reply->Seek(eBuffer_SeekStart, 0);
        WriteReplyHeader(out, uint32_t(command));
    }
    FinishReply(connection, reply);
}

// Marks the request being served (g_DebuggerServingRequest).
struct ServingScope
{
    // Initialised before the constructor's body sets the flag, so it holds the earlier value, and
    // a nested scope gives the outer one's state back.
    const bool saved = g_DebuggerServingRequest;
    ServingScope() { g_DebuggerServingRequest = true; }
    ~ServingScope() { g_DebuggerServingRequest = saved; }
    ServingScope(const ServingScope&) = delete;
    ServingScope& operator=(const ServingScope&) = delete;
};

void Restart()
{
    VM_SuspendBreakpoints(true);
    g_DebuggerRestarting = true;
    // Read before the restart is requested, so the test below does not depend on what that call
    // does to the pause. Ending the pause lets a stopped game run on to its restart.
    const bool wasPaused = g_bPausedByDebugger;
    Command_GameRestart();
    if (wasPaused)
        Debug_SetPaused(false);
}

} // namespace

void ProcessDebugPacket(zrSocket* connection, IBuffer* reply, const uint8_t* packet, int32_t length)
{
    // The command number sits at offset 12, so a packet shorter than the 16-byte header is dropped
    // without an answer.
    if (packet == nullptr || length < int32_t(kRequestHeader))
        return;
    DebugReader header(packet, size_t(length));
    header.Block(12);
    const int32_t command = header.S32();
    const ServingScope serving;
    // Whatever thread serves the command (the frame's poll, the paused
    // loop, or the "Debugger Thread" while a dialog is up), the game's own
    // words are in the code meanwhile: a watch runs the game's code, and a
    // breakpoint set or cleared finds and leaves the game's word.
    const VMBreakWordsOut out;
    switch (command)
    {
    case 2:
        Debug_GameData(connection, reply);
        break;
    case 3:
        Debug_SetPaused(true);
        break;
    case 4:
        Debug_SetPaused(false);
        break;
    case 6:
    {
        // The first reader stopped after the command number, so a new one skips the full header
        // and starts at the arguments.
        DebugReader in(packet, size_t(length));
        in.Block(kRequestHeader);
        Debug_SetStep(in.S32());
        break;
    }
    case 9:
    {
        DebugReader in(packet, size_t(length));
        in.Block(kRequestHeader);
        Debug_SetBreakpoints(in);
        break;
    }
    case 14:
        Restart();
        break;
    case 15:
    {
        // A ping is answered directly, outside the memory request and watch budget that
        // ReplyCommand sets up. The packet is 16 bytes: the 12-byte header and one word.
        reply->Seek(eBuffer_SeekStart, 0);
        DebugWriter out(reply);
        WriteReplyHeader(out, 15);
        out.U32(kPingWord);
        FinishReply(connection, reply);
        break;
    }
    case 20:
        // Only the request is recorded here; nothing is shut down while the packet is still being
        // served.
        g_Debugger.quitRequested = true;
        g_pMainLog->Output("Got Debugger quit command\n");
        break;
    case 21:
        Debug_SendZrDebug(connection, reply);
        break;
    case 1:
    case 7:
    case 8:
    case 10:
    case 11:
    case 12:
    case 13:
    case 16:
    case 17:
    case 18:
    case 19:
        ReplyCommand(command, connection, reply, packet, length);
        break;
    default:
        g_pMainLog->Output("ProcessDebugPacket called with unknown command %d\n", command);
        break;
    }
}
