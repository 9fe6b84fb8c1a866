// The buffer builtins: their table, the buffer table's slots, each builtin
// with its results and errors, files in the save area and the bundle,
// surfaces and vertex buffers through the graphics services, users and
// pins, and asynchronous saves and loads with their event maps.
#include "Function_ValueSupport.h"

#include "Files/Buffer/Buffer_Async.h"
#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Graphics.h"
#include "Files/Buffer/Buffer_Main.h"
#include "Files/Function/Function_Buffer.h"
#include "Platform/FileSystem/LoadSave.h"
#include "Files/Runner/Runner_AsyncEvents.h"
#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_DsMap.h"
#include "Platform/MemoryManager.h"
#include "TestSupport/TestFileArea.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace fntest;

namespace
{

using Bytes = std::vector<uint8_t>;

// Registers the builtins only if buffer_create cannot be found, so a second call adds no duplicate
// entries. The registration test empties the table when it ends, and this check is what brings the
// family back for whichever test runs next.
void EnsureBuffers()
{
    int index;
    if (!FindFunctionIndex("buffer_create", &index))
        Buffer_InitFunctions();
}

Value B(const char* name, std::initializer_list<Value> args = {})
{
    EnsureBuffers();
    return Call(name, args);
}

// Gives the text of the error that the builtin raised, or an empty string when it raised none.
// Tests therefore compare with "" to say that a call went through.
std::string E(const char* name, std::initializer_list<Value> args = {})
{
    EnsureBuffers();
    return CallError(name, args);
}

int32_t NewBuffer(int size, int type, int alignment = 1)
{
    return int32_t(B("buffer_create", {size, type, alignment}).Real());
}

// Copies all m_Size bytes, not just the used part, so bytes that were never written show up in the
// comparisons as well. An index with no buffer gives an empty vector, which looks the same as a
// buffer of size 0.
Bytes Data(int32_t index)
{
    const IBuffer* b = Buffer_Get(index);
    return b != nullptr ? Bytes(b->m_pData, b->m_pData + b->m_Size) : Bytes{};
}

// Swaps the main log for one that keeps the text.
struct CapturedLog
{
    TErrStreamConsole log;
    // The member initialiser runs before the constructor's body, so this holds the former log and
    // not the new one. The destructor puts it back, which lets a capture live in an inner scope
    // while later code logs as before.
    tagIConsole* saved = g_pMainLog;
    CapturedLog() { g_pMainLog = &log; }
    ~CapturedLog() { g_pMainLog = saved; }
    std::string Text() const { return log.Text(); }
};

class BufferBuiltins : public ::testing::Test
{
protected:
    // Empties the table before each test, so the first buffer gets index 0 and tests can write
    // indices as plain numbers. Requests go before buffers because a waiting load counts as a user
    // of its buffer.
    void SetUp() override
    {
        EnsureBuffers();
        Async_FreeAll();
        Buffer_FreeAll();
    }
    void TearDown() override
    {
        Async_FreeAll();
        Buffer_FreeAll();
        // Takes out the services that FakeGraphics::Install put in. The error test needs them
        // absent: it expects surface 3 and vertex buffer 0 not to exist.
        g_BufferGraphics = BufferGraphicsServices{};
    }
};

TEST(BufferRegistration, TheFamilyRegistersItsWholeTableInOrder)
{
    // Starting from an empty table makes the count and the order those of this family alone;
    // builtins registered earlier would shift each index in the loop below.
    Builtin_FreeAll();
    Buffer_InitFunctions();
    const std::vector<std::pair<const char*, int>> expected = {
        {"buffer_create", 3},
        {"buffer_delete", 1},
        {"buffer_write", 3},
        {"buffer_read", 2},
        {"buffer_peek", 3},
        {"buffer_poke", 4},
        {"buffer_seek", 3},
        {"buffer_tell", 1},
        {"buffer_get_size", 1},
        {"buffer_resize", 2},
        {"buffer_set_used_size", 2},
        {"buffer_exists", 1},
        {"buffer_get_type", 1},
        {"buffer_get_alignment", 1},
        {"buffer_get_address", 1},
        {"buffer_sizeof", 1},
        {"buffer_fill", 5},
        {"buffer_copy", 5},
        {"buffer_save", 2},
        {"buffer_save_ext", 4},
        {"buffer_load", 1},
        {"buffer_load_ext", 3},
        {"buffer_load_partial", 5},
        {"buffer_md5", 3},
        {"buffer_sha1", 3},
        {"buffer_crc32", 3},
        {"buffer_base64_encode", 3},
        {"buffer_base64_decode", 1},
        {"buffer_base64_decode_ext", 3},
        {"buffer_get_surface", 3},
        {"buffer_set_surface", 3},
        {"buffer_compress", 3},
        {"buffer_decompress", 1},
        {"buffer_create_from_vertex_buffer", 3},
        {"buffer_create_from_vertex_buffer_ext", 5},
        {"buffer_copy_from_vertex_buffer", 5},
        {"buffer_save_async", 4},
        {"buffer_load_async", 4},
        {"buffer_async_group_begin", 1},
        {"buffer_async_group_option", 2},
        {"buffer_async_group_end", 0},
    };
    // Stops here if the list above was edited to another length. The two ASSERTs together also
    // keep expected[i] within bounds in the loop, which runs to Builtin_Count().
    ASSERT_EQ(expected.size(), 41u);
    ASSERT_EQ(Builtin_Count(), int(expected.size()));
    for (int i = 0; i < Builtin_Count(); ++i)
    {
        BuiltinEntry* entry = nullptr;
        BuiltinFn fn = nullptr;
        int argc = 0;
        GetBuiltinEntry(i, &entry, &fn, &argc);
        EXPECT_STREQ(entry->name, expected[size_t(i)].first) << i;
        EXPECT_EQ(argc, expected[size_t(i)].second) << entry->name;
        EXPECT_NE(fn, nullptr) << entry->name;
    }
    Builtin_FreeAll();
}

// Follows the size of the table: no slots before the first buffer, 32 with it, and 64 once indices
// 0 to 31 are taken and a 33rd buffer gets index 32.
TEST_F(BufferBuiltins, SlotsStartAt32DoubleAndAreReusedLowestFirst)
{
    int32_t live = -1, slots = -1;
    Buffer_CountLive(&live, &slots);
    EXPECT_EQ(slots, 0);
    EXPECT_EQ(NewBuffer(4, eBuffer_Fixed), 0);
    Buffer_CountLive(&live, &slots);
    EXPECT_EQ(live, 1);
    EXPECT_EQ(slots, 32);
    B("buffer_delete", {0});
    EXPECT_EQ(NewBuffer(4, eBuffer_Fixed), 0);
    for (int i = 1; i < 32; ++i)
        ASSERT_EQ(NewBuffer(1, eBuffer_Grow), i);
    EXPECT_EQ(NewBuffer(1, eBuffer_Grow), 32);
    Buffer_CountLive(&live, &slots);
    EXPECT_EQ(live, 33);
    EXPECT_EQ(slots, 64);
    // Frees the higher slot first, so that getting 3 and then 5 back shows the order to be by
    // index and not by time of deletion. The refused create in between must take no slot; if it
    // did, the next buffer would not get 3.
    B("buffer_delete", {5});
    B("buffer_delete", {3});
    EXPECT_EQ(E("buffer_create", {1, 5, 1}),
              "Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, "
              "buffer_vbuffer");
    EXPECT_EQ(NewBuffer(1, eBuffer_Wrap), 3);
    EXPECT_EQ(NewBuffer(1, eBuffer_Fast), 5);
    // Deleting a bad index or a free slot raises nothing.
    EXPECT_EQ(E("buffer_delete", {-1}), "");
    EXPECT_EQ(E("buffer_delete", {1000}), "");
    B("buffer_delete", {7});
    EXPECT_EQ(E("buffer_delete", {7}), "");
}


// The lowest free slot is found without walking the table from 0, and it is
// still the lowest: slots freed below the last one given, in any order, come
// back lowest first, then the table goes on where it stood; after every
// buffer is freed the table starts at 0 again.
TEST_F(BufferBuiltins, FreedSlotsComeBackLowestFirstWhereverTheLastOneWasGiven)
{
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(NewBuffer(1, eBuffer_Fixed), i);
    // Slots 30, 7, 39 and 12 are freed out of order, all below 40, the next fresh index. Six
    // creations then fill 7, 12, 30 and 39 before the table goes on with 40 and 41.
    for (int gone : {30, 7, 39, 12})
        B("buffer_delete", {gone});
    for (int expected : {7, 12, 30, 39, 40, 41})
        EXPECT_EQ(NewBuffer(1, eBuffer_Fixed), expected);
    // Index 41 was the last one given, and both it and 0 are now free. A search that went on from
    // the last slot would give 41 first; the expected order is 0, then 41.
    B("buffer_delete", {41});
    B("buffer_delete", {0});
    EXPECT_EQ(Buffer_Adopt(nullptr), -1) << "nothing to adopt takes no slot";
    EXPECT_EQ(NewBuffer(1, eBuffer_Fixed), 0);
    EXPECT_EQ(NewBuffer(1, eBuffer_Fixed), 41);
    Buffer_FreeAll();
    EXPECT_EQ(NewBuffer(1, eBuffer_Fixed), 0);
}
TEST_F(BufferBuiltins, EachBuiltinGivesItsResult)
{
    // With an empty table these four get indices 0 to 3, and some cases below rely on it: the
    // string "2" names the wrap buffer w, and a true bool names g, at index 1.
    const int32_t b = NewBuffer(8, eBuffer_Fixed, 4);
    const int32_t g = NewBuffer(0, eBuffer_Grow, 1);
    const int32_t w = NewBuffer(6, eBuffer_Wrap, 2);
    const int32_t f = NewBuffer(2, eBuffer_Fast, 1);
    struct Case
    {
        const char* name;
        std::vector<Value> args;
        std::string result; // TextOf the result
    };
    // The cases run in order and share the buffers, so each depends on those before it. With b
    // aligned to 4, the U8 leaves the position at 1, the unknown type still moves it to 4, and the
    // U16 ends at 6. The U32 would then start at 8, the end of the buffer, hence -2. Later, "grow"
    // and its terminator take five bytes and g grows to 8.
    const Case cases[] = {
        {"buffer_write", {b, eBuffer_U8, 200}, "0"},
        {"buffer_write", {b, 99, 1}, "-1"}, // the position is aligned first
        {"buffer_tell", {b}, "4"},
        {"buffer_write", {b, eBuffer_U16, 513}, "0"},
        {"buffer_tell", {b}, "6"},
        {"buffer_write", {b, eBuffer_U32, 1}, "-2"},
        {"buffer_write", {f, eBuffer_U16, 1}, "-4"},
        {"buffer_seek", {b, eBuffer_SeekStart, 0}, "0"},
        {"buffer_read", {b, eBuffer_U8}, "200"},
        {"buffer_read", {b, eBuffer_U16}, "513"},
        {"buffer_seek", {b, eBuffer_SeekEnd, 2}, "6"},
        {"buffer_seek", {b, eBuffer_SeekRelative, -10}, "0"},
        {"buffer_peek", {b, 4, eBuffer_U16}, "513"},
        {"buffer_peek", {b, 7, eBuffer_U16}, "undefined"},
        {"buffer_poke", {b, 7, eBuffer_U8, 9}, "undefined"},
        {"buffer_peek", {b, 7, eBuffer_U8}, "9"},
        {"buffer_get_size", {b}, "8"},
        {"buffer_get_type", {w}, "2"},
        {"buffer_get_type", {Value::Int64(f)}, "3"},
        {"buffer_get_type", {"2"}, "2"},
        {"buffer_get_type", {Value()}, "-1"},
        {"buffer_get_type", {99}, "-1"},
        {"buffer_get_alignment", {b}, "4"},
        {"buffer_get_alignment", {-1}, "-1"},
        {"buffer_exists", {g}, "1"},
        {"buffer_exists", {Value()}, "0"},
        {"buffer_exists", {Value::Bool(true)}, "1"}, // the bool reads as index 1
        {"buffer_exists", {40}, "0"},
        {"buffer_sizeof", {eBuffer_F64}, "8"},
        {"buffer_sizeof", {eBuffer_Text}, "0"},
        {"buffer_sizeof", {0}, "0"},
        {"buffer_write", {g, eBuffer_String, "grow"}, "0"},
        {"buffer_get_size", {g}, "8"},
        {"buffer_set_used_size", {g, 2}, "undefined"},
        {"buffer_base64_encode", {g, 0, -1}, "Z3JvdwA="},
        {"buffer_set_used_size", {g, 100}, "undefined"},
        {"buffer_base64_encode", {g, 0, -1}, "Z3JvdwAAAAA="}, // the used size stops at the size
        {"buffer_md5", {g, 0, 4}, "4d200fce73a8e1cc965cfc2c43343824"},
        {"buffer_sha1", {g, 0, 4}, "c7c5d759817fdb6c88eaadd9ab88374bafb5f8f6"},
        {"buffer_crc32", {g, 0, 0}, "4294967295"},
        {"buffer_resize", {g, 3}, "undefined"},
        {"buffer_get_size", {g}, "3"},
        {"buffer_write", {w, eBuffer_U32, 0x01020304}, "0"},
        {"buffer_write", {w, eBuffer_U32, 0x05060708}, "0"},
        {"buffer_tell", {w}, "2"},
        {"buffer_fill", {b, 0, eBuffer_U8, 255, -1}, "undefined"},
        {"buffer_read", {f, eBuffer_U8}, "0"},
    };
    for (const Case& c : cases)
    {
        EnsureBuffers();
        std::string text;
        try
        {
            text = TextOf(CallArgs(c.name, c.args));
        }
        catch (const ZrTXSException& e)
        {
            // Turns an error into text, so a case that throws fails its own comparison and the
            // cases after it still run.
            text = std::string("error: ") + e.Message();
        }
        EXPECT_EQ(text, c.result) << c.name;
    }
    // The fill also clears the bytes between its elements. Before it, bytes 5 and 7 held 2 (the
    // high byte of 513) and 9 (from the poke); afterwards both are 0.
    EXPECT_EQ(Data(b), (Bytes{255, 0, 0, 0, 255, 0, 0, 0})); // one byte at each multiple of 4
    // The first U32 puts 4, 3, 2, 1 at bytes 0 to 3, low byte first. The second starts at 4 with
    // 8, 7 and wraps, so 6, 5 replace bytes 0 and 1 and the position ends at 2.
    EXPECT_EQ(Data(w), (Bytes{6, 5, 2, 1, 8, 7}));
    // buffer_get_address points at the data.
    const Value address = B("buffer_get_address", {b});
    EXPECT_EQ(address.Kind(), uint32_t(KIND_PTR));
    EXPECT_EQ(address.Raw().ptr, Buffer_Get(b)->m_pData);
    // buffer_read gives the kind of its type.
    B("buffer_seek", {g, 0, 0});
    EXPECT_EQ(B("buffer_read", {g, eBuffer_S8}).Kind(), uint32_t(KIND_INT32));
}

TEST_F(BufferBuiltins, ErrorsNameTheirProblem)
{
    const int32_t b = NewBuffer(4, eBuffer_Fixed);
    struct Case
    {
        const char* name;
        std::vector<Value> args;
        std::string error;
    };
    // Order matters here too. The first U32 read uses up all four bytes of b, so the same read
    // fails the second time. The refused group names open no group; "slot1" does, and ending it
    // while empty raises an error but leaves it open, which is why "slot3" is refused.
    const Case cases[] = {
        {"buffer_create", {-1, 0, 1}, "buffer_create: Illegal size -1"},
        {"buffer_create", {4, 0, 0}, "buffer_create: Illegal alignment size 0"},
        {"buffer_create", {4, 0, 2048}, "buffer_create: Illegal alignment size 2048"},
        {"buffer_create", {2147483647, 0, 1}, "buffer_create: Illegal size 2147483647"},
        {"buffer_write", {9, eBuffer_U8, 1}, "Illegal Buffer Index 9"},
        {"buffer_read", {-3, eBuffer_U8}, "Illegal Buffer Index -3"},
        {"buffer_read", {b, eBuffer_U32}, ""},
        {"buffer_read", {b, eBuffer_U32}, "Attempting to read from outside the buffer, returning 0"},
        {"buffer_peek", {9, 0, 1}, "Illegal Buffer Index 9"},
        {"buffer_set_used_size", {b, -1}, "Illegal size passed to buffer_set_used_size -1"},
        {"buffer_resize", {b, -1}, "Illegal size passed to buffer_resize -1"},
        {"buffer_copy", {9, 0, 1, b, 0}, "Illegal Source Buffer Index 9"},
        {"buffer_copy", {b, 0, 1, 9, 0}, "Illegal Destination Buffer Index 9"},
        {"buffer_copy", {b, 0, 1, b, 0}, "Source and Destination buffers can't be the same"},
        {"buffer_compress", {9, 0, -1}, "Error in buffer_compress(): Illegal Buffer Index"},
        {"buffer_decompress", {9}, "Error in buffer_decompress(): Illegal Buffer Index"},
        {"buffer_get_surface", {b, 0, 0}, "surface does not exist 0"},
        {"buffer_set_surface", {b, 3, 0}, "surface does not exist 3"},
        {"buffer_get_surface", {9, 0, 0}, "Illegal Buffer Index 9"},
        {"buffer_create_from_vertex_buffer",
         {0, 0, 1},
         "buffer_create_from_vertex_buffer: Specified vertex buffer doesn't exist."},
        {"buffer_create_from_vertex_buffer_ext",
         {0, 0, 1, 0, 1},
         "buffer_create_from_vertex_buffer_ext: Specified vertex buffer doesn't exist."},
        {"buffer_copy_from_vertex_buffer",
         {0, 0, 1, b, 0},
         "buffer_copy_from_vertex_buffer: Illegal Vertex Buffer Index"},
        {"buffer_save_async", {9, "f", 0, 1}, "Illegal Buffer Index 9"},
        {"buffer_load_async", {9, "f", 0, 1}, "Illegal Buffer Index 9"},
        {"buffer_async_group_end", {}, "no matching buffer_group_begin"},
        {"buffer_async_group_begin",
         {"a b"},
         "Group name should not contain whitespace or slash characters."},
        {"buffer_async_group_begin",
         {"a/b"},
         "Group name should not contain whitespace or slash characters."},
        {"buffer_async_group_begin",
         {"a\\b"},
         "Group name should not contain whitespace or slash characters."},
        {"buffer_async_group_begin", {"slot1"}, ""},
        {"buffer_async_group_begin", {"slot2"}, "only one buffer group at a time"},
        {"buffer_async_group_end", {}, "no content in group to save"},
        {"buffer_async_group_begin", {"slot3"}, "only one buffer group at a time"}, // still open
    };
    for (const Case& c : cases)
    {
        // Starts empty for each case, so the cases whose expected error is "" pass only if nothing
        // was thrown.
        std::string error;
        try
        {
            CallArgs(c.name, c.args);
        }
        catch (const ZrTXSException& e)
        {
            error = e.Message();
        }
        EXPECT_EQ(error, c.error) << c.name;
    }
    // A fast buffer's failed read is no error.
    const int32_t f = NewBuffer(1, eBuffer_Fast);
    // Position 5 lies past the single byte of the buffer. The same kind of read raises an error on
    // the fixed buffer above; here the call must end without one.
    B("buffer_seek", {f, 0, 5});
    EXPECT_EQ(E("buffer_read", {f, eBuffer_U8}), "");
}

TEST_F(BufferBuiltins, SizesPastTheLargestBufferAreRefusedAsAskedAndLeaveTheBufferAlone)
{
    const int32_t b = NewBuffer(4, eBuffer_Grow);
    B("buffer_write", {b, eBuffer_U32, 0x04030201});
    // 2^31 used to wrap to a negative size, 2^32 and 2^33 to 0 (the buffer
    // lost its bytes), 2^40 as well.
    struct Case
    {
        // Held as a double because the smallest of these, 2147483648, is already one more than an
        // int32_t can hold. The message must show the number as the caller gave it, so the check
        // has to come before any narrowing.
        double size;
        const char* shown;
    };
    const Case cases[] = {{2147483648.0, "2147483648"},
                          {4294967296.0, "4294967296"},
                          {8589934592.0, "8589934592"},
                          {1099511627776.0, "1099511627776"}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(E("buffer_create", {c.size, 0, 1}), std::string("buffer_create: Illegal size ") + c.shown);
        EXPECT_EQ(E("buffer_resize", {b, c.size}), std::string("Illegal size passed to buffer_resize ") + c.shown);
        // Checked after each refusal, since a resize that failed halfway could already have
        // dropped bytes. The U32 0x04030201 is stored low byte first, which gives 1, 2, 3, 4.
        EXPECT_EQ(Data(b), (Bytes{1, 2, 3, 4})) << c.shown;
        EXPECT_EQ(B("buffer_get_size", {b}).Real(), 4.0) << c.shown;
    }
    // A size within bounds still resizes.
    EXPECT_EQ(E("buffer_resize", {b, 8.0}), "");
    EXPECT_EQ(B("buffer_get_size", {b}).Real(), 8.0);
}

TEST_F(BufferBuiltins, CopyAndCompressBetweenBuffers)
{
    const int32_t a = NewBuffer(0, eBuffer_Grow);
    for (int i = 0; i < 100; ++i)
        B("buffer_write", {a, eBuffer_Text, "abcabcabc"});
    // Length -1 stands for the used part of the buffer. The 100 writes of nine characters make 900
    // bytes, and the unpacked buffer is exactly that long, whatever spare room the grow buffer
    // had.
    const int32_t packed = int32_t(B("buffer_compress", {a, 0, -1}).Real());
    ASSERT_GE(packed, 0);
    EXPECT_EQ(B("buffer_get_type", {packed}).Real(), double(eBuffer_Grow));
    EXPECT_LT(B("buffer_get_size", {packed}).Real(), 100.0);
    const int32_t unpacked = int32_t(B("buffer_decompress", {packed}).Real());
    ASSERT_GE(unpacked, 0);
    EXPECT_EQ(B("buffer_get_size", {unpacked}).Real(), 900.0);
    EXPECT_EQ(B("buffer_md5", {unpacked, 0, -1}).Text(), B("buffer_md5", {a, 0, 900}).Text());
    // A fast source gives a fast result; the block is copied in.
    const int32_t fast = NewBuffer(3, eBuffer_Fast);
    // Poking bytes 0 and 2 leaves byte 1 at zero, so the round trip must carry an unwritten byte
    // as well: 1, 0, 3.
    B("buffer_poke", {fast, 0, eBuffer_U8, 1});
    B("buffer_poke", {fast, 2, eBuffer_U8, 3});
    const int32_t fastPacked = int32_t(B("buffer_compress", {fast, 0, -1}).Real());
    EXPECT_EQ(B("buffer_get_type", {fastPacked}).Real(), double(eBuffer_Fast));
    const int32_t fastBack = int32_t(B("buffer_decompress", {fastPacked}).Real());
    EXPECT_EQ(Data(fastBack), (Bytes{1, 0, 3}));
    // Nothing to compress, and bytes that are no stream: -1.
    const int32_t empty = NewBuffer(4, eBuffer_Fixed);
    EXPECT_EQ(B("buffer_compress", {empty, 0, -1}).Real(), -1.0);
    CapturedLog log;
    B("buffer_write", {empty, eBuffer_Text, "junk"});
    EXPECT_EQ(B("buffer_decompress", {empty}).Real(), -1.0);
    EXPECT_NE(log.Text().find("inflate failed with error:-3"), std::string::npos);

    // buffer_copy: from a wrap source round its end into a grow buffer.
    const int32_t w = NewBuffer(4, eBuffer_Wrap);
    for (int v : {1, 2, 3, 4})
        B("buffer_write", {w, eBuffer_U8, v});
    const int32_t target = NewBuffer(0, eBuffer_Grow);
    // Reads four bytes from offset 2 of 1, 2, 3, 4, passing the end once: 3, 4, 1, 2. They land at
    // offset 1 of an empty grow buffer, which grows to five bytes with a zero in front.
    B("buffer_copy", {w, 2, 4, target, 1});
    EXPECT_EQ(Data(target), (Bytes{0, 3, 4, 1, 2}));

    // base64 decoding into a new buffer and into a given one.
    const int32_t decoded = int32_t(B("buffer_base64_decode", {"AQID"}).Real());
    EXPECT_EQ(Data(decoded), (Bytes{1, 2, 3}));
    EXPECT_EQ(B("buffer_base64_decode", {""}).Real(), -1.0);
    const int32_t into = NewBuffer(4, eBuffer_Wrap);
    // "AQID" decodes to 1, 2, 3. From offset 3 of a four-byte wrap buffer, the 1 goes to byte 3
    // and the 2 and 3 wrap to bytes 0 and 1, leaving byte 2 at zero.
    B("buffer_base64_decode_ext", {into, "AQID", 3});
    EXPECT_EQ(Data(into), (Bytes{2, 3, 0, 1}));
}

// A fill element by element, a digest or a compression of a large buffer
// can take seconds in one call (a 256 MiB fill of bytes takes two); each ends
// early once the debugger's request that runs it (a watch, a condition) has
// spent its time, asking its budget as it works: the fill leaves the rest of
// the buffer as it was, a digest gives nothing and a compression no buffer.
TEST_F(BufferBuiltins, LongWorkEndsOnceTheDebuggersRequestHasSpentItsTime)
{
    // 16 MiB, large enough for each builtin to ask its budget at least once before it would be
    // done. A small buffer could be finished without a single check, and the test would then show
    // nothing.
    constexpr int kSize = 16 << 20;
    const int32_t b = NewBuffer(kSize, eBuffer_Fixed);
    // Runs before any RequestTimeSpent exists, so this fill goes to the end. The buffer is then 9
    // throughout, which lets the cut-off fill of 7 be told apart from what was there before.
    B("buffer_fill", {b, 0, eBuffer_U8, 9, kSize});
    for (const char* name : {"buffer_fill", "buffer_md5", "buffer_sha1", "buffer_crc32", "buffer_compress"})
    {
        SCOPED_TRACE(name);
        // Its lifetime is one pass of the loop, and the builtin has to be called while it lives.
        // Each name thus starts with a fresh object for the count that Asked() gives.
        const RequestTimeSpent spent;
        const Value result =
            std::string(name) == "buffer_fill" ? B(name, {b, 0, eBuffer_U8, 7, kSize}) : B(name, {b, 0, -1});
        EXPECT_GE(RequestTimeSpent::Asked(), 1);
        if (std::string(name) == "buffer_fill")
        {
            // The two ends together show a partial fill: the first byte is 7, so work had begun,
            // and the last is still 9, so it stopped before the end.
            EXPECT_EQ(Buffer_Get(b)->m_pData[0], 7);
            EXPECT_EQ(Buffer_Get(b)->m_pData[kSize - 1], 9);
        }
        else if (std::string(name) == "buffer_compress")
        {
            EXPECT_EQ(result.Real(), -1.0);
        }
        else
        {
            EXPECT_EQ(result.Kind(), uint32_t(KIND_UNDEFINED));
        }
    }
}

TEST_F(BufferBuiltins, SaveAndLoadFilesInTheSaveAreaAndTheBundle)
{
    TestFileArea area;
    const int32_t b = NewBuffer(16, eBuffer_Fixed);
    B("buffer_write", {b, eBuffer_Text, "hello world"});
    B("buffer_save", {b, "Out/Hello.txt"}); // names are lower-cased
    EXPECT_EQ(TestFileArea::ReadFile(area.SaveArea() + "out/hello.txt"), "hello world");
    // Offset 6 skips "hello ", and the asked 100 bytes are cut to the five that are left of the
    // used part. The sixteen-byte buffer has unused zeros after the text, and neither file gets
    // them.
    B("buffer_save_ext", {b, "part.txt", 6, 100});
    EXPECT_EQ(TestFileArea::ReadFile(area.SaveArea() + "part.txt"), "world");

    const int32_t loaded = int32_t(B("buffer_load", {"out/hello.txt"}).Real());
    ASSERT_GE(loaded, 0);
    EXPECT_EQ(B("buffer_get_type", {loaded}).Real(), double(eBuffer_Grow));
    EXPECT_EQ(B("buffer_get_alignment", {loaded}).Real(), 1.0);
    EXPECT_EQ(B("buffer_read", {loaded, eBuffer_String}).Text(), "hello world");

    area.WriteBundleFile("levels/one.dat", "0123456789");
    const int32_t fixed = NewBuffer(6, eBuffer_Fixed);
    // The arguments after the name are the offset in the file, the length and the offset in the
    // buffer: three bytes from file offset 2, '2', '3', '4', land at bytes 1 to 3.
    B("buffer_load_partial", {fixed, "levels/one.dat", 2, 3, 1});
    EXPECT_EQ(Data(fixed), (Bytes{0, '2', '3', '4', 0, 0}));
    // The file has ten bytes but a fixed buffer of six has room for two from offset 4, so '0' and
    // '1' go in and the rest is dropped without an error.
    B("buffer_load_ext", {fixed, "levels/one.dat", 4});
    EXPECT_EQ(Data(fixed), (Bytes{0, '2', '3', '4', '0', '1'}));
    // The save area goes before the bundle.
    TestFileArea::WriteFile(area.SaveArea() + "levels/one.dat", "saved");
    B("buffer_load_ext", {fixed, "levels/one.dat", 0});
    EXPECT_EQ(Data(fixed), (Bytes{'s', 'a', 'v', 'e', 'd', '1'}));

    CapturedLog log;
    EXPECT_EQ(B("buffer_load", {"missing.bin"}).Real(), -1.0);
    EXPECT_EQ(log.Text(), "ERROR!!! :: Failed to open file: missing.bin for buffer_load()\n");
    EXPECT_EQ(B("buffer_load", {"http://example.invalid/x"}).Real(), -1.0);
    int32_t live = 0, slots = 0;
    Buffer_CountLive(&live, &slots);
    // The three are b, loaded and fixed. A load that took its slot before finding the file would
    // have to give it back for this to hold.
    EXPECT_EQ(live, 3); // the failed loads left no slot behind
}

// ---- Surfaces and vertex buffers through the graphics services -------------------

struct FakeGraphics
{
    // The contents of the one surface. This and the fields below are static so that the service
    // lambdas can use them without a capture.
    static inline std::vector<uint8_t> pixels;
    static inline std::vector<uint8_t> written;
    static inline Bytes vertices;
    static inline bool frozen = false;

    // Sets up a surface with index 1, 2 by 2 pixels of four bytes numbered 0 to 15, and a vertex
    // buffer with index 2, three vertices of eight bytes numbered 100 to 123. It also resets what
    // an earlier test left in the statics, so a test calls it before using them.
    static void Install()
    {
        pixels = Bytes(2 * 2 * 4);
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = uint8_t(i);
        written.clear();
        vertices = Bytes(3 * 8);
        for (size_t i = 0; i < vertices.size(); ++i)
            vertices[i] = uint8_t(100 + i);
        frozen = false;
        BufferGraphicsServices& g = g_BufferGraphics;
        g.surfaceExists = [](int32_t s) { return s == 1; };
        g.surfaceSize = [](int32_t, int32_t* w, int32_t* h)
        {
            *w = 2;
            *h = 2;
        };
        g.readSurfacePixels = [](int32_t, int32_t, int32_t, int32_t w, int32_t h)
        {
            // The caller gets a block of its own from MemAlloc, not a pointer into pixels, and
            // nothing here frees it. The copy is as long as pixels, so the caller has to ask for
            // the full 2 by 2 surface or the block would be too short.
            uint8_t* block = static_cast<uint8_t*>(MemAlloc(size_t(w * h * 4)));
            memcpy(block, pixels.data(), pixels.size());
            return block;
        };
        g.writeSurfacePixels = [](const uint8_t* p, int32_t, int32_t, int32_t, int32_t w, int32_t h)
        { written.assign(p, p + w * h * 4); };
        g.vertexBuffer = [](int32_t index, BufferVertexBufferView* out)
        {
            // Other indices give false and leave *out alone. For index 2 the view reports format
            // 7, which vertexFormatSize below answers with 8 bytes, so a vertex's offset is its
            // index times 8.
            if (index != 2)
                return false;
            *out = BufferVertexBufferView{vertices.data(), 3, frozen, index == 2 ? 7 : -1};
            return true;
        };
        g.vertexFormatSize = [](int32_t format) { return format == 7 ? 8 : -1; };
    }
};

TEST_F(BufferBuiltins, SurfacesCopyRowsInAndOut)
{
    FakeGraphics::Install();
    const int32_t grow = NewBuffer(0, eBuffer_Grow);
    // The offset of 2 leaves two zero bytes before the sixteen pixel bytes, 18 in all. The buffer
    // may have grown beyond that, so the comparison takes the first 18 bytes.
    B("buffer_get_surface", {grow, 1, 2});
    Bytes expected(2, 0);
    expected.insert(expected.end(), FakeGraphics::pixels.begin(), FakeGraphics::pixels.end());
    const Bytes got = Data(grow);
    ASSERT_GE(got.size(), 18u);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 18), expected);
    // A fixed buffer keeps the rows that fit.
    const int32_t fixed = NewBuffer(12, eBuffer_Fixed);
    B("buffer_get_surface", {fixed, 1, 0});
    Bytes firstRow(FakeGraphics::pixels.begin(), FakeGraphics::pixels.begin() + 8);
    firstRow.resize(12, 0);
    EXPECT_EQ(Data(fixed), firstRow);

    B("buffer_set_surface", {grow, 1, 2});
    EXPECT_EQ(FakeGraphics::written, FakeGraphics::pixels);
    // Cleared so that a write by either of the next two calls would show. Both are refused without
    // an error: one for too few bytes, the other for a negative offset.
    FakeGraphics::written.clear();
    B("buffer_set_surface", {fixed, 1, 0}); // 12 bytes hold no 16-byte surface
    B("buffer_set_surface", {grow, 1, -1});
    EXPECT_TRUE(FakeGraphics::written.empty());
}

TEST_F(BufferBuiltins, VertexBuffersCopyTheirBytes)
{
    FakeGraphics::Install();
    const int32_t all = int32_t(B("buffer_create_from_vertex_buffer", {2, eBuffer_Fixed, 4}).Real());
    EXPECT_EQ(Data(all), FakeGraphics::vertices);
    EXPECT_EQ(B("buffer_get_alignment", {all}).Real(), 4.0);
    // Starts at vertex 1 and asks for five, of which two exist, so the count is cut and the result
    // is bytes 8 to 23. A count of 0 or a start of 3 is an error instead, as the cases below show.
    const int32_t part =
        int32_t(B("buffer_create_from_vertex_buffer_ext", {2, eBuffer_Grow, 1, 1, 5}).Real());
    EXPECT_EQ(Data(part), Bytes(FakeGraphics::vertices.begin() + 8, FakeGraphics::vertices.end()));
    const int32_t target = NewBuffer(4, eBuffer_Wrap);
    // Vertex 2 is the bytes 116 to 123. Written from offset 2 into four bytes they go round twice,
    // so the last four win: 122 and 123 at bytes 0 and 1, 120 and 121 at bytes 2 and 3.
    B("buffer_copy_from_vertex_buffer", {2, 2, 1, target, 2});
    EXPECT_EQ(Data(target), (Bytes{122, 123, 120, 121}));

    struct Case
    {
        const char* name;
        std::vector<Value> args;
        std::string error;
    };
    const Case cases[] = {
        {"buffer_create_from_vertex_buffer",
         {2, 0, 0},
         "buffer_create_from_vertex_buffer: Illegal alignment size"},
        {"buffer_create_from_vertex_buffer",
         {2, 9, 1},
         "Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, "
         "buffer_vbuffer"},
        {"buffer_create_from_vertex_buffer_ext",
         {2, 0, 1, 0, 0},
         "buffer_create_from_vertex_buffer_ext: Specified number of verts invalid."},
        {"buffer_create_from_vertex_buffer_ext",
         {2, 0, 1, 3, 1},
         "buffer_create_from_vertex_buffer_ext: Specified start vertex out of range."},
        {"buffer_copy_from_vertex_buffer",
         {2, -1, 1, target, 0},
         "buffer_copy_from_vertex_buffer: Specified start vertex out of range."},
        {"buffer_copy_from_vertex_buffer",
         {2, 0, 1, 40, 0},
         "buffer_copy_from_vertex_buffer: Illegal Destination Buffer Index"},
    };
    for (const Case& c : cases)
    {
        std::string error;
        try
        {
            CallArgs(c.name, c.args);
        }
        catch (const ZrTXSException& e)
        {
            error = e.Message();
        }
        EXPECT_EQ(error, c.error) << c.name;
    }
    // The two calls below have arguments that would otherwise be valid, so the frozen state alone
    // is what refuses them.
    FakeGraphics::frozen = true;
    EXPECT_EQ(E("buffer_create_from_vertex_buffer", {2, 0, 1}),
              "buffer_create_from_vertex_buffer: Can't create buffer from frozen vertex buffer.");
    EXPECT_EQ(E("buffer_copy_from_vertex_buffer", {2, 0, 1, target, 0}),
              "buffer_copy_from_vertex_buffer: Can't copy from frozen vertex buffer.");
}

// ---- Users, pins and asynchronous work --------------------------------------------

struct AsyncEvent
{
    int32_t kind;
    double id, status, error;
};

// Reads a number from an event's map. A missing map or key gives NAN, which equals nothing, itself
// included, so a later EXPECT_EQ on it fails instead of passing by chance. The value is read as a
// real with no check of its kind.
double MapNumber(int32_t index, const char* key)
{
    CDS_Map* map = DsMap_Get(index);
    if (map == nullptr)
        return NAN;
    ScopedRValue k;
    MakeStringValue(&k.v, key);
    k.v.kind = KIND_STRING;
    const DsMapEntry* e = map->Find(&k.v);
    return e != nullptr ? e->value.real : NAN;
}

// The asynchronous stage as the step runs it, keeping each event's map.
std::vector<AsyncEvent> DrainEvents()
{
    std::vector<AsyncEvent> out;
    HttpMutexScope http;
    DsMutexScope ds;
    while (HTTP_REQ_CONTEXT* entry = Async_First())
    {
        if (entry->m_step != nullptr)
            entry->m_step(entry);
        EXPECT_EQ(entry->m_status, ASYNC_STATUS_COMPLETE);
        Async_Unlink(entry, nullptr);
        int32_t map = -1;
        const int32_t kind = entry->m_completion(entry, entry->m_userData, &map);
        out.push_back({kind, MapNumber(map, "id"), MapNumber(map, "status"), MapNumber(map, "error")});
        DsMap_Destroy(map);
        if (entry->m_cleanup != nullptr)
            entry->m_cleanup(entry);
        delete entry;
    }
    return out;
}

TEST_F(BufferBuiltins, ABufferInUseIsNeitherDeletedNorMovedUnderItsUsers)
{
    TestFileArea area;
    const int32_t b = NewBuffer(4, eBuffer_Grow);
    // The file does not exist, but the request counts as a user of the buffer from this call until
    // its event has been handled. The failed load gives the buffer back too, so the second delete
    // goes through.
    EXPECT_GE(B("buffer_load_async", {b, "nothing.bin", 0, -1}).Real(), 0.0);
    EXPECT_EQ(E("buffer_delete", {b}), "Cannot delete buffer, it's in use by 1 others");
    DrainEvents();
    EXPECT_EQ(E("buffer_delete", {b}), "");
    EXPECT_FALSE(B("buffer_exists", {b}).Real() != 0.0);

    // A sound pins the buffer: no delete, no resize, no growth; freeing it
    // from the runner's side waits for the pin to go.
    const int32_t s = NewBuffer(2, eBuffer_Grow);
    IBuffer* pinned = Buffer_Pin(s);
    ASSERT_NE(pinned, nullptr);
    EXPECT_EQ(E("buffer_delete", {s}), "Cannot delete buffer, it's in use by 1 others");
    EXPECT_EQ(E("buffer_resize", {s, 100}), "Cannot resize buffer, it's in use by 1 others");
    // Four bytes do not fit in two, and growing would move the data that the pin's holder points
    // at. The pinned grow buffer therefore answers -2, as a full fixed one does.
    EXPECT_EQ(B("buffer_write", {s, eBuffer_U32, 1}).Real(), -2.0);
    // The slot is empty at once, so scripts can no longer reach the buffer, while its memory lasts
    // until the pin is released. After Buffer_Unpin the pointer must not be used again.
    Buffer_Free(s);
    EXPECT_EQ(Buffer_Get(s), nullptr);
    EXPECT_EQ(pinned->m_Size, 2); // still alive for the sound
    Buffer_Unpin(pinned);         // and gone now

    // An event queued with a buffer frees that buffer after the event.
    const int32_t carried = NewBuffer(4, eBuffer_Fixed);
    Async_QueueEventWithBuffer(DsMap_CreateWith(0), carried, 74);
    EXPECT_EQ(DrainEvents().size(), 1u);
    EXPECT_EQ(Buffer_Get(carried), nullptr);

    // Users that the asynchronous completion gives back, with its warnings.
    CapturedLog log;
    Buffer_RemoveUser(-4);
    Buffer_RemoveUser(9);
    const int32_t c = NewBuffer(1, eBuffer_Fixed);
    Buffer_RemoveUser(c);
    EXPECT_EQ(log.Text(), "Attempting to dec buffer ref count on buffer with invalid index -4\n"
                          "Attempting to dec buffer ref count on buffer that doesn't exist index: 9\n"
                          "Decrementing buffer ref count to less than zero\n");
    // The warning does not stop the count from going down: a buffer with no users ends at -1, not
    // at 0.
    EXPECT_EQ(Buffer_Get(c)->m_Users, -1);
}

TEST_F(BufferBuiltins, AsynchronousSavesGoToTheGroupDirectory)
{
    TestFileArea area;
    const int32_t b = NewBuffer(8, eBuffer_Fixed);
    B("buffer_write", {b, eBuffer_Text, "abcdef"});
    // Three bytes from offset 1 of "abcdef" are "bcd". The poke that follows would turn them into
    // "Xcd" if the request read the buffer later instead of taking a copy now. With no group open,
    // the file goes to the directory "default".
    const double id = B("buffer_save_async", {b, "one.sav", 1, 3}).Real();
    EXPECT_GE(id, 0.0);
    // The bytes are those of the call, not of the stage.
    B("buffer_poke", {b, 1, eBuffer_U8, 'X'});
    std::vector<AsyncEvent> events = DrainEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, 72);
    EXPECT_EQ(events[0].id, id);
    EXPECT_EQ(events[0].status, 1.0);
    EXPECT_EQ(events[0].error, 0.0);
    EXPECT_EQ(TestFileArea::ReadFile(area.SaveArea() + "default/one.sav"), "bcd");

    // A group: two saves, one request, one event; the range is clamped to
    // the used part as buffer_save does.
    B("buffer_async_group_begin", {"Slot3"});
    EXPECT_EQ(B("buffer_async_group_option", {"subtitle", "A save"}).Real(), 1.0);
    EXPECT_EQ(B("buffer_async_group_option", {"showdialog", 1}).Real(), 1.0);
    EXPECT_EQ(B("buffer_async_group_option", {"accountindex", 2}).Real(), 0.0);
    {
        CapturedLog log;
        EXPECT_EQ(B("buffer_async_group_option", {"colour", 2}).Real(), 0.0);
        EXPECT_EQ(log.Text(), "unknown option colour passed to F_BUFFER_Async_Group_Option\n");
    }
    // Inside a group a save gives -1 and not an id, because the whole group is one request; its id
    // comes from buffer_async_group_end. The file holds "aX" since the earlier poke has changed
    // byte 1 by now.
    EXPECT_EQ(B("buffer_save_async", {b, "a.sav", 0, 2}).Real(), -1.0);
    EXPECT_EQ(B("buffer_save_async", {b, "b.sav", 4, 100}).Real(), -1.0);
    // The refused load leaves the group as it was: ending it still writes the two saves and
    // reports success.
    EXPECT_EQ(E("buffer_load_async", {b, "c.sav", 0, -1}), "mixing async save and loads in the same group");
    const double groupId = B("buffer_async_group_end").Real();
    EXPECT_GT(groupId, id);
    events = DrainEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, groupId);
    EXPECT_EQ(events[0].status, 1.0);
    EXPECT_EQ(TestFileArea::ReadFile(area.SaveArea() + "slot3/a.sav"), "aX");
    EXPECT_EQ(TestFileArea::ReadFile(area.SaveArea() + "slot3/b.sav"), "ef");

    // A file that cannot be written clears the status; the atomic writer
    // leaves no half file.
    TestFileArea::WriteFile(area.SaveArea() + "default/blocked/keep", "x");
    B("buffer_save_async", {b, "blocked", 0, -1});
    events = DrainEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].status, 0.0);
}

TEST_F(BufferBuiltins, AsynchronousLoadsReadGroupThenNameFromSaveAreaThenBundle)
{
    TestFileArea area;
    TestFileArea::WriteFile(area.SaveArea() + "default/one.sav", "saved one");
    // This file lies outside "default", so the load first looks in the group's directory, does not
    // find it there and falls back to the plain name.
    TestFileArea::WriteFile(area.SaveArea() + "two.sav", "saved two");
    const int32_t a = NewBuffer(0, eBuffer_Grow);
    const int32_t b = NewBuffer(4, eBuffer_Fixed);
    const double first = B("buffer_load_async", {a, "one.sav", 2, -1}).Real();
    const double second = B("buffer_load_async", {b, "two.sav", 0, 3}).Real();
    EXPECT_EQ(Buffer_Get(a)->m_Users, 1);
    std::vector<AsyncEvent> events = DrainEvents();
    ASSERT_EQ(events.size(), 2u);
    // Requests join the front of the list: the newer one comes out first.
    EXPECT_EQ(events[0].id, second);
    EXPECT_EQ(events[1].id, first);
    EXPECT_EQ(events[0].status, 1.0);
    EXPECT_EQ(events[1].status, 1.0);
    // The load starts at offset 2 of an empty grow buffer, which grows to 11 bytes: two zeros and
    // the nine of "saved one". The other load asks for three bytes, so b gets "sav" and keeps its
    // last zero.
    EXPECT_EQ(Data(a), (Bytes{0, 0, 's', 'a', 'v', 'e', 'd', ' ', 'o', 'n', 'e'}));
    EXPECT_EQ(Data(b), (Bytes{'s', 'a', 'v', 0}));
    EXPECT_EQ(Buffer_Get(a)->m_Users, 0);
    EXPECT_EQ(Buffer_Get(b)->m_Users, 0);

    // A missing file: status 0, the buffer untouched.
    B("buffer_load_async", {b, "none.sav", 0, -1});
    events = DrainEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].status, 0.0);

    // Groups: both in the save area, both in the bundle, or mixed.
    TestFileArea::WriteFile(area.SaveArea() + "g/x.sav", "x1");
    TestFileArea::WriteFile(area.SaveArea() + "g/y.sav", "y1");
    area.WriteBundleFile("x.dat", "bx");
    area.WriteBundleFile("y.dat", "by");
    struct Group
    {
        const char *x, *y;
        std::string error;
        Bytes image;
    };
    // The first pair is found under "g" in the save area, the second by plain name in the bundle.
    // The third has one of each, so the end of the group is refused and nothing is loaded: the
    // target keeps its four zeros.
    const Group groups[] = {
        {"x.sav", "y.sav", "", {'x', '1', 'y', '1'}},
        {"x.dat", "y.dat", "", {'b', 'x', 'b', 'y'}},
        {"x.sav", "y.dat", "Do not mix buffer loads from bundle and savedata in one group.", {0, 0, 0, 0}},
    };
    for (const Group& g : groups)
    {
        const int32_t target = NewBuffer(4, eBuffer_Fixed);
        B("buffer_async_group_begin", {"g"});
        B("buffer_load_async", {target, g.x, 0, -1});
        // Goes to offset 2, right behind the two bytes of the first file, so one image shows that
        // both loads arrived and in which place.
        B("buffer_load_async", {target, g.y, 2, -1});
        CapturedLog log;
        EXPECT_EQ(E("buffer_async_group_end"), g.error) << g.x;
        EXPECT_NE(log.Text().find("LOAD: numFiles 2, numBundleFiles "), std::string::npos);
        DrainEvents();
        EXPECT_EQ(Data(target), g.image) << g.x;
        EXPECT_EQ(Buffer_Get(target)->m_Users, 0) << g.x; // a refused group gives its buffers back
        EXPECT_EQ(E("buffer_async_group_begin", {"next"}), "") << g.x; // and is closed
        EXPECT_EQ(E("buffer_async_group_end"), "no content in group to save");
        // The "next" group opened above is still open, since ending an empty group raises an error
        // without closing it. Without this reset the buffer_async_group_begin of the next pass
        // would be refused.
        BufferAsync_Reset();
    }

    // A buffer deleted by the runner while its load waits is skipped.
    const int32_t gone = NewBuffer(4, eBuffer_Fixed);
    B("buffer_load_async", {gone, "two.sav", 0, -1});
    // The runner's free goes through although the waiting load is a user; buffer_delete would
    // raise an error here. The request keeps the index, finds no buffer there and still reports
    // status 1, and giving back the user is what logs the warning.
    Buffer_Free(gone);
    CapturedLog log;
    events = DrainEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].status, 1.0);
    EXPECT_EQ(log.Text(), "Attempting to dec buffer ref count on buffer that doesn't exist index: " +
                              std::to_string(gone) + "\n");
}

} // namespace
