// Vertex buffers with user formats on the recording GL device: the
// registration rows, the checked writers (order, warnings, encodings,
// errors), the unchecked writers of txs_release_mode, freezing, submitting
// (whole, in pieces of whole primitives, strips and fans split with their
// shared vertices), texture arguments, and buffers made from binary buffers.
#include "Files/Buffer/Buffer_Vertex.h"

#include "Files/Function/Function_Buffer.h"
#include "Files/Function/Function_TestSupport.h"
#include "Files/Function/Function_VertexFormat.h"
#include "Files/Graphics/Graphics_TestSupport.h"
#include "Files/Graphics/Graphics_VertexFormat.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Support/Linux/Support_Platform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace fntest;

namespace
{

// The modes as the recording device sees them. The kind passed to vertex_submit is a separate
// numbering: 1 means points there and becomes 0 here, while 3 to 6 have the same values in both.
constexpr uint32_t kGlPoints = 0x0000;
constexpr uint32_t kGlLineStrip = 0x0003;
constexpr uint32_t kGlTriangles = 0x0004;
constexpr uint32_t kGlTriangleStrip = 0x0005;
constexpr uint32_t kGlTriangleFan = 0x0006;

class VertexBuffers : public RecordedGraphics
{
protected:
    void SetUp() override
    {
        RecordedGraphics::SetUp();
        VertexFormat_RegisterBuiltins();
        Buffer_InitFunctions();
        VertexBuffer_InitFunctions();
    }
    void TearDown() override
    {
        // One test switches to the unchecked writers. Turning the checks back on here keeps that
        // from reaching later tests, even when that test stops early.
        SetReleaseMode(true);
        RecordedGraphics::TearDown();
    }

    // Builds a format from calls without arguments and returns its id. Elements that need
    // arguments, such as custom ones, have to be added by calling the builder functions directly.
    static int32_t Format(std::initializer_list<const char*> adds)
    {
        Call("vertex_format_begin");
        for (const char* add : adds)
            Call(add);
        return int32_t(Call("vertex_format_end").Real());
    }

    // A buffer of n vertices of position 3d, colour and texture coordinate
    // (24 bytes), vertex i at x = i.
    static int32_t Filled(int32_t format, int32_t n)
    {
        const Value vb = Call("vertex_create_buffer");
        Call("vertex_begin", {vb, format});
        for (int32_t i = 0; i < n; ++i)
        {
            // The vertex number is stored as x, which lets FirstX tell later which vertex ended up
            // at a given place in a draw.
            Call("vertex_position_3d", {vb, i, 0, 0});
            Call("vertex_colour", {vb, 0xFFFFFF, 1});
            Call("vertex_texcoord", {vb, 0, 0});
        }
        // Without this the builder stays open and vertex_submit refuses the buffer.
        Call("vertex_end", {vb});
        return int32_t(vb.Real());
    }

    // Three floats, four colour bytes and two floats: 12 + 4 + 8 = 24 bytes per vertex.
    static int32_t Format24()
    {
        return Format({"vertex_format_add_position_3d", "vertex_format_add_colour", "vertex_format_add_textcoord"});
    }

    // Picks the recorded draws of one mode in the order they were made, as pairs of mode and
    // vertex count. The recording goes on through the whole test, so draws from earlier submits
    // are still in the result.
    std::vector<std::pair<uint32_t, int>> DrawsOf(uint32_t mode)
    {
        std::vector<std::pair<uint32_t, int>> out;
        for (const GLRecordedDraw& d : Gl().Draws())
            if (d.mode == mode)
                out.emplace_back(d.mode, int(d.count));
        return out;
    }

    // Works because position is the first element of the format, so x sits at the start of each
    // vertex: vertex 2 at stride 24 begins at byte 48. drawIndex counts all recorded draws, not
    // the filtered list of DrawsOf.
    float FirstX(size_t drawIndex, int vertex)
    {
        const GLRecordedDraw& d = Gl().Draws()[drawIndex];
        float x = 0;
        std::memcpy(&x, d.bytes.data() + size_t(vertex) * size_t(d.stride), 4);
        return x;
    }

    // Copies the first n bytes of the vertex data. The buffer must exist, hold at least n bytes
    // and not be frozen, since freezing sets its data pointer to null.
    static std::vector<uint8_t> Bytes(int32_t vb, size_t n)
    {
        const VertexBuffer* b = VertexBuffer_Get(vb);
        return std::vector<uint8_t>(b->data, b->data + n);
    }
};

} // namespace

TEST(VertexBufferRegistration, TwentyThreeRowsInOrder)
{
    const Table table = RegisteredBy(VertexBuffer_InitFunctions);
    // Each row is a name with its argument count, and the comparison covers the order too. Both
    // spellings of colour are registered as separate rows.
    EXPECT_EQ(table, (Table{{"vertex_create_buffer", 0},
                            {"vertex_create_buffer_ext", 1},
                            {"vertex_delete_buffer", 1},
                            {"vertex_begin", 2},
                            {"vertex_end", 1},
                            {"vertex_position", 3},
                            {"vertex_position_3d", 4},
                            {"vertex_colour", 3},
                            {"vertex_color", 3},
                            {"vertex_argb", 2},
                            {"vertex_texcoord", 3},
                            {"vertex_normal", 4},
                            {"vertex_float1", 2},
                            {"vertex_float2", 3},
                            {"vertex_float3", 4},
                            {"vertex_float4", 5},
                            {"vertex_ubyte4", 5},
                            {"vertex_submit", 3},
                            {"vertex_freeze", 1},
                            {"vertex_get_number", 1},
                            {"vertex_get_buffer_size", 1},
                            {"vertex_create_buffer_from_buffer", 2},
                            {"vertex_create_buffer_from_buffer_ext", 4}}));
}

TEST_F(VertexBuffers, SizesHandlesAndDeletion)
{
    const Value a = Call("vertex_create_buffer");
    const Value b = Call("vertex_create_buffer_ext", {100});
    EXPECT_EQ(a.Real(), 0.0);
    EXPECT_EQ(b.Real(), 1.0);
    EXPECT_EQ(Call("vertex_get_buffer_size", {a}).Real(), 32768.0);
    EXPECT_EQ(Call("vertex_get_buffer_size", {b}).Real(), 256.0);
    // A successful delete also returns -1; an unknown handle is reported as an error instead.
    EXPECT_EQ(Call("vertex_delete_buffer", {a}).Real(), -1.0);
    EXPECT_EQ(Call("vertex_create_buffer").Real(), 0.0); // the free slot is reused
    EXPECT_NE(CallError("vertex_delete_buffer", {7}).find("vertex_delete_buffer: Invalid vertex buffer specified"),
              std::string::npos);
    EXPECT_NE(CallError("vertex_get_buffer_size", {7}).find("Vertex Buffer index is out of range"), std::string::npos);
    EXPECT_NE(CallError("vertex_create_buffer", {1}).find("vertex_create_buffer: Illegal argument count"),
              std::string::npos);
}

TEST_F(VertexBuffers, CheckedWritersFollowTheFormatAndWarnOutOfOrder)
{
    const int32_t f =
        Format({"vertex_format_add_position", "vertex_format_add_colour", "vertex_format_add_textcoord"});
    const Value vb = Call("vertex_create_buffer");
    Call("vertex_begin", {vb, f});
    ClearLog();
    // The format puts position and colour before the texture coordinate, so writing it first
    // passes over two unfilled elements, and two warnings are expected.
    Call("vertex_texcoord", {vb, 0.25, 0.5});
    const std::string log = Log();
    size_t warnings = 0;
    for (size_t at = log.find("warning - vertex_texcoord - vertex buffer is being filled out of order");
         at != std::string::npos; at = log.find("warning - vertex_texcoord", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 2u);
    ClearLog();
    // Position is the first element still open, so this write is in order and logs nothing.
    Call("vertex_position", {vb, 1, 2});
    EXPECT_NE(CallError("vertex_texcoord", {vb, 0, 0}).find("element already written"), std::string::npos);
    // Colour is the last element still open; writing it completes the vertex, which is why the
    // count becomes 1.
    Call("vertex_colour", {vb, 0x0000FF, 0.5});
    EXPECT_EQ(Log().find("warning"), std::string::npos);
    EXPECT_EQ(Call("vertex_get_number", {vb}).Real(), 1.0);
    // position (8 bytes), colour FF 00 00 7F, then u, v.
    const std::vector<uint8_t> bytes = Bytes(int32_t(vb.Real()), 20);
    // The colour number keeps red in its low byte, so 0x0000FF is stored as FF 00 00, and alpha
    // 0.5 becomes 0.5 * 255 = 127.5, cut to 7F.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 8, bytes.begin() + 12), (std::vector<uint8_t>{0xFF, 0, 0, 0x7F}));
    float u = 0;
    std::memcpy(&u, bytes.data() + 12, 4);
    // The texture coordinate went to its own place at byte 12 although it was written before the
    // elements in front of it.
    EXPECT_EQ(u, 0.25f);

    // Starts a second vertex and leaves it incomplete, so that vertex_end has something to refuse.
    Call("vertex_position", {vb, 0, 0});
    EXPECT_NE(CallError("vertex_end", {vb}).find("Must finish writing vertex before end."), std::string::npos);
    EXPECT_NE(CallError("vertex_normal", {vb, 0, 0, 1}).find("Vertex format does not contain selected type."),
              std::string::npos);
    EXPECT_NE(CallError("vertex_position", {vb, 0}).find("VERTEX BUILDER: Illegal argument count"), std::string::npos);
    EXPECT_NE(CallError("vertex_position", {99, 0, 0}).find("VERTEX BUILDER: Illegal vertex buffer specified."),
              std::string::npos);
}

TEST_F(VertexBuffers, ColourEncodingsAndTypedWriters)
{
    const int32_t f = Format({"vertex_format_add_colour", "vertex_format_add_colour"});
    const Value vb = Call("vertex_create_buffer");
    Call("vertex_begin", {vb, f});
    // Alpha is limited to the range 0 to 1: 1.5 is stored as FF and the -0.2 below as 00.
    Call("vertex_colour", {vb, 0x0000FF, 1.5});
    Call("vertex_colour", {vb, 0x0000FF, -0.2}); // the second colour element
    // Both colours of the first vertex are filled, so this goes to the first colour of the second
    // one. 0xFF112233 is stored as 11 22 33 and then the alpha FF. The 12 bytes compared are thus
    // one and a half vertices.
    Call("vertex_argb", {vb, double(0xFF112233u)});
    const std::vector<uint8_t> bytes = Bytes(int32_t(vb.Real()), 12);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0xFF, 0, 0, 0xFF, 0xFF, 0, 0, 0x00, 0x11, 0x22, 0x33, 0xFF}));

    // vertex_float2 fills a float2 element of any usage; ubyte4 its low bytes.
    Call("vertex_format_begin");
    Call("vertex_format_add_position");
    Call("vertex_format_add_custom", {6, 2});
    const int32_t g = int32_t(Call("vertex_format_end").Real());
    const Value vb2 = Call("vertex_create_buffer");
    Call("vertex_begin", {vb2, g});
    // The format has no element added as float2 by that name; the two-float position takes the
    // values because its type matches.
    Call("vertex_float2", {vb2, 3, 4});
    Call("vertex_ubyte4", {vb2, 1, 258, 3, 4});
    EXPECT_EQ(Call("vertex_get_number", {vb2}).Real(), 1.0);
    // Position takes bytes 0 to 7, so byte 9 is the second of the four, where 258 keeps its low
    // byte: 258 - 256 = 2.
    EXPECT_EQ(Bytes(int32_t(vb2.Real()), 12)[9], 2);
}

TEST_F(VertexBuffers, UncheckedWritersWriteInDeclarationOrder)
{
    const int32_t f = Format24();
    // False selects the unchecked writers; it is set before vertex_begin so that the whole buffer
    // is filled by them.
    SetReleaseMode(false);
    // Asking for no space at all forces the writers to grow the buffer: 20 vertices of 24 bytes
    // need 480.
    const Value vb = Call("vertex_create_buffer_ext", {0});
    Call("vertex_begin", {vb, f});
    for (int i = 0; i < 20; ++i)
    {
        Call("vertex_position_3d", {vb, i, 0, 0});
        Call("vertex_colour", {vb, 0xFFFFFF, 1});
        Call("vertex_texcoord", {vb, 0, 0});
    }
    Call("vertex_position_3d", {99, 0, 0, 0}); // no record: left alone
    Call("vertex_end", {vb});
    EXPECT_EQ(Call("vertex_get_number", {vb}).Real(), 20.0);
    EXPECT_GE(Call("vertex_get_buffer_size", {vb}).Real(), 480.0);
    SetReleaseMode(true);
    // With the checks back on, the same call on the ended buffer is an error again.
    EXPECT_NE(CallError("vertex_position_3d", {vb, 0, 0, 0}).find("Must use vertex_begin()"), std::string::npos);
}

TEST_F(VertexBuffers, FrozenBuffersDrawFromTheirGLObject)
{
    const int32_t vb = Filled(Format24(), 3);
    EXPECT_EQ(Call("vertex_freeze", {vb}).Real(), 0.0);
    // The memory copy is gone after freezing, so the writers have nothing to write to and
    // vertex_begin refuses the buffer.
    EXPECT_EQ(VertexBuffer_Get(vb)->data, nullptr);
    EXPECT_NE(CallError("vertex_begin", {vb, Format24()}).find("Illegal vertex buffer specified"), std::string::npos);
    // A frozen buffer cannot be drawn as a fan, although the same kind is accepted for a buffer
    // that is not frozen.
    EXPECT_NE(CallError("vertex_submit", {vb, 6, -1}).find("vertex_submit: Primitive type error."), std::string::npos);
    Call("vertex_submit", {vb, 4, -1});
    // The draw is recorded without a flush of the batch, unlike the submits of unfrozen buffers
    // below.
    ASSERT_EQ(DrawsOf(kGlTriangles).size(), 1u);
    EXPECT_EQ(DrawsOf(kGlTriangles)[0].second, 3);
    EXPECT_EQ(Call("vertex_get_number", {vb}).Real(), 3.0);
    // Released GL objects are made again at the next submit.
    VertexBuffer_ReleaseGLBuffers();
    // Releasing the GL objects does not thaw the buffer; it stays frozen and can still be
    // submitted.
    EXPECT_TRUE(VertexBuffer_Get(vb)->frozen);
    Call("vertex_submit", {vb, 4, -1});
    EXPECT_EQ(DrawsOf(kGlTriangles).size(), 2u);
    EXPECT_NE(CallError("vertex_freeze", {vb}).find("vertex_freeze: Illegal vertex buffer specified."),
              std::string::npos);
}

// The batch may take the pieces of a list into one draw; what counts is
// that every vertex is drawn.
int TotalOf(const std::vector<std::pair<uint32_t, int>>& draws)
{
    int total = 0;
    for (const auto& d : draws)
        total += d.second;
    return total;
}

TEST_F(VertexBuffers, LongListsAreDrawnInPiecesOfWholePrimitives)
{
    // 20000 is no multiple of three: it makes 6666 triangles with two vertices left over, and the
    // expected total still counts those two.
    const int32_t vb = Filled(Format24(), 20000);
    Call("vertex_submit", {vb, 4, -1});
    // Submitted vertices may wait in the batch; they appear among the recorded draws after the
    // flush.
    Graphics_FlushBatch();
    EXPECT_EQ(TotalOf(DrawsOf(kGlTriangles)), 20000);
    Call("vertex_submit", {vb, 1, -1});
    Graphics_FlushBatch();
    EXPECT_EQ(TotalOf(DrawsOf(kGlPoints)), 20000);
}

TEST_F(VertexBuffers, LongStripsAndFansAreSplitWithTheirSharedVertices)
{
    const int32_t vb = Filled(Format24(), 20000);
    Call("vertex_submit", {vb, 3, -1});
    Graphics_FlushBatch();
    // Line strips never share a draw; the second piece starts again at the
    // first piece's last vertex.
    ASSERT_EQ(DrawsOf(kGlLineStrip),
              (std::vector<std::pair<uint32_t, int>>{{kGlLineStrip, 16384}, {kGlLineStrip, 3617}}));
    // The pieces add up to 20001 vertices, one more than the buffer holds, because vertex 16383 is
    // drawn as the end of one piece and the start of the next.
    EXPECT_EQ(FirstX(Gl().Draws().size() - 1, 0), 16383.0f);

    Call("vertex_submit", {vb, 5, -1});
    Graphics_FlushBatch();
    // Triangle strips share two vertices and restart on an even vertex; the
    // batch joins the two pieces with a degenerate pair (16384 + 2 + 3618).
    ASSERT_EQ(DrawsOf(kGlTriangleStrip), (std::vector<std::pair<uint32_t, int>>{{kGlTriangleStrip, 20004}}));
    // In the joined strip, places 0 to 16383 are the first piece, 16384 and 16385 the degenerate
    // pair, and the second piece runs from 16386 to 20003. It starts at vertex 16382, an even one,
    // so its triangles keep the same winding as in the uncut strip.
    const size_t strip = Gl().Draws().size() - 1;
    EXPECT_EQ(FirstX(strip, 16383), 16383.0f);
    EXPECT_EQ(FirstX(strip, 16386), 16382.0f);
    EXPECT_EQ(FirstX(strip, 16387), 16383.0f);
    EXPECT_EQ(FirstX(strip, 20003), 19999.0f);

    Call("vertex_submit", {vb, 6, -1});
    Graphics_FlushBatch();
    // Fans repeat the centre and the last edge vertex.
    ASSERT_EQ(DrawsOf(kGlTriangleFan),
              (std::vector<std::pair<uint32_t, int>>{{kGlTriangleFan, 16384}, {kGlTriangleFan, 3618}}));
    // The second fan is the centre, vertex 16383 again, and then 16384 to 19999: 1 + 1 + 3616 =
    // 3618 vertices. Without the repeated edge vertex one triangle would be lost at the cut.
    const size_t last = Gl().Draws().size() - 1;
    EXPECT_EQ(FirstX(last, 0), 0.0f);
    EXPECT_EQ(FirstX(last, 1), 16383.0f);
    EXPECT_EQ(FirstX(last, 3617), 19999.0f);
}

TEST_F(VertexBuffers, TextureArgumentsAreNeverTakenAsAddresses)
{
    const int32_t vb = Filled(Format24(), 3);
    // A number that names no texture, and a pointer that is no entry: drawn
    // without a texture.
    Call("vertex_submit", {vb, 4, 123456789});
    // The address of a local variable is a valid pointer that is no texture entry, so the submit
    // must recognise it by looking it up and not by reading through it.
    int local = 0;
    Call("vertex_submit", {vb, 4, Value::Ptr(&local)});
    Graphics_FlushBatch();
    EXPECT_EQ(DrawsOf(kGlTriangles).size(), 1u); // both joined in one batch
    // Two submits of three vertices each can join because both ended up with the same state, no
    // texture.
    EXPECT_EQ(DrawsOf(kGlTriangles)[0].second, 6);
}

TEST_F(VertexBuffers, SubmitAndFreezeRefuseUnfinishedBuffers)
{
    const Value vb = Call("vertex_create_buffer");
    EXPECT_NE(CallError("vertex_submit", {vb, 4, -1}).find("Must finish with vertex_end() before submitting."),
              std::string::npos);
    // Opens the builder and leaves it open for the two calls that follow.
    Call("vertex_begin", {vb, Format24()});
    EXPECT_NE(CallError("vertex_freeze", {vb}).find("vertex_freeze: must end the vertex builder first"),
              std::string::npos);
    // The builder is still open here, yet the error is about the argument count, so that is
    // checked first.
    EXPECT_NE(CallError("vertex_submit", {vb}).find("vertex_submit: Illegal argument count"), std::string::npos);
}

TEST_F(VertexBuffers, BuffersMadeFromBinaryBuffers)
{
    // The loop fills 100 bytes, each holding its own index, so a copied byte tells where it came
    // from.
    const Value b = Call("buffer_create", {128, 0, 1});
    for (int i = 0; i < 100; ++i)
        Call("buffer_write", {b, 1, i}); // buffer_u8
    const int32_t f = Format24();
    const Value vb = Call("vertex_create_buffer_from_buffer", {b, f});
    // 100 bytes hold four whole vertices of 24 bytes, and the four bytes left over do not count as
    // a vertex, although the write position below still stands at 100.
    EXPECT_EQ(Call("vertex_get_number", {vb}).Real(), 4.0);
    EXPECT_EQ(Call("vertex_get_buffer_size", {vb}).Real(), 256.0);
    EXPECT_EQ(VertexBuffer_Get(int32_t(vb.Real()))->position, 100u);

    // Starts at byte 24 and takes two vertices, 48 bytes; the buffer gets exactly that size, and
    // its first byte is 24.
    const Value ext = Call("vertex_create_buffer_from_buffer_ext", {b, f, 24, 2});
    EXPECT_EQ(Call("vertex_get_number", {ext}).Real(), 2.0);
    EXPECT_EQ(Call("vertex_get_buffer_size", {ext}).Real(), 48.0);
    EXPECT_EQ(Bytes(int32_t(ext.Real()), 1)[0], 24);
    EXPECT_NE(CallError("vertex_create_buffer_from_buffer", {99, f}).find(
                  "vertex_create_buffer_from_buffer: specified buffer doesn't exists"),
              std::string::npos);
    EXPECT_NE(CallError("vertex_create_buffer_from_buffer_ext", {b, 5, 0, 1})
                  .find("vertex_create_buffer_from_buffer_ext: specified vertex format doesn't exist"),
              std::string::npos);
    // The binary buffers read vertex buffers through the view.
    EXPECT_EQ(Call("buffer_get_size", {Call("buffer_create_from_vertex_buffer", {vb, 0, 1})}).Real(), 96.0);
}
