/*
 * Runs a growable memory stream through typed reads and writes, views, hex text, zlib blocks and
 * files. One position serves both reading and writing, so the tests write, move back with
 * SetPosition or Seek, and then read. The capacity is the limit for reads, while the position
 * after writing tells how much was written; the two can differ because growth doubles the
 * capacity. Text results are blocks that the helpers copy and release with MemFree, whereas
 * streams returned by ReadStream and ZDecompress are deleted by the test.
 */
#include "Files/Support/Support_Stream.h"

#include "Platform/MemoryManager.h"
#include "TestSupport/TestFileArea.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>
#include <zlib.h>

namespace
{

// Counts from the start of the data whatever the position is, and count must not exceed the
// capacity. The explicit length keeps zero bytes in the result.
std::string Bytes(const CMemoryStream& s, int64_t count)
{
    return std::string(reinterpret_cast<const char*>(s.GetData()), size_t(count));
}

// ToHexString covers the bytes before the position, so the stream must still stand at the end of
// what was written. A null result becomes a marker that can be compared.
std::string Hex(const CMemoryStream& s)
{
    char* text = s.ToHexString();
    if (text == nullptr)
        return "<none>";
    std::string out = text;
    MemFree(text);
    return out;
}

// ReadString can give null or an empty text, and they mean different things; the marker keeps them
// apart in the checks.
std::string TakeText(char* text)
{
    if (text == nullptr)
        return "<none>";
    std::string out = text;
    MemFree(text);
    return out;
}

// A stream holding the given bytes, position 0.
void Fill(CMemoryStream& s, const std::string& bytes)
{
    s.Write(bytes.data(), int64_t(bytes.size()));
    s.SetPosition(0);
}

// Bytes that compress well but not trivially, over several zlib chunks.
std::string Pattern(size_t n)
{
    // The term i * 7 repeats every 256 bytes, and i / 300 shifts it by one every 300 bytes. Byte
    // 300 is (2100 + 1) & 0xFF = 53.
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i)
        out[i] = char((i * 7 + i / 300) & 0xFF);
    return out;
}

TEST(MemoryStream, WritesLittleEndianFormats)
{
    // Lambdas without captures convert to plain function pointers, so each row can carry its own
    // write call. A bool takes four bytes like an integer, and a string is a four-byte count with
    // its bytes and no terminator; null and empty text write the same count of 0.
    const struct
    {
        void (*write)(CMemoryStream&);
        const char* hex;
    } cases[] = {
        {[](CMemoryStream& s) { s.WriteInteger(258); }, "02010000"},
        {[](CMemoryStream& s) { s.WriteInteger(-2); }, "FEFFFFFF"},
        {[](CMemoryStream& s) { s.WriteInt64(0x0102030405060708LL); }, "0807060504030201"},
        {[](CMemoryStream& s) { s.WriteReal(1.5); }, "000000000000F83F"},
        {[](CMemoryStream& s) { s.WriteBool(true); }, "01000000"},
        {[](CMemoryStream& s) { s.WriteString("abc"); }, "03000000616263"},
        {[](CMemoryStream& s) { s.WriteString(nullptr); }, "00000000"},
        {[](CMemoryStream& s) { s.WriteString(""); }, "00000000"},
    };
    for (const auto& c : cases)
    {
        CMemoryStream s(0);
        c.write(s);
        EXPECT_EQ(Hex(s), c.hex);
    }
}

TEST(MemoryStream, GrowsToTwiceItsCapacityOrWhatIsNeeded)
{
    CMemoryStream s(0);
    EXPECT_EQ(s.GetCapacity(), 0);
    EXPECT_EQ(s.GetData(), nullptr);
    // The first write needs 4 bytes, since twice 0 is not enough. Doubling then gives 8 and 16,
    // and the fourth integer ends exactly at byte 16, so nothing grows.
    const int64_t expected[] = {4, 8, 16, 16};
    for (int64_t capacity : expected)
    {
        s.WriteInteger(1);
        EXPECT_EQ(s.GetCapacity(), capacity);
    }
    EXPECT_EQ(s.GetPosition(), 16);
    // Writing past the data grows to position + n.
    s.SetPosition(100);
    // The end, 100 + 2 = 102, is more than twice 16, so the needed size is taken.
    EXPECT_EQ(s.Write("xy", 2), 2);
    EXPECT_EQ(s.GetCapacity(), 102);
    // An empty or null write returns 0 and leaves the position at 102, on which the Reserve below
    // relies.
    EXPECT_EQ(s.Write("xy", 0), 0);
    EXPECT_EQ(s.Write(nullptr, 3), 0);
    EXPECT_TRUE(s.Reserve(1000));
    EXPECT_EQ(s.GetCapacity(), 1102); // position 102 + 1000
}

TEST(MemoryStream, ReadsBackWhatWasWritten)
{
    // A capacity of 3 is less than the first integer needs, so the stream has to grow while it is
    // being filled.
    CMemoryStream s(3);
    s.WriteInteger(-123456);
    s.WriteInt64(-9000000000LL);
    s.WriteReal(-0.25);
    s.WriteBool(true);
    // The accented letter is two bytes in UTF-8, so the stored count is 6 for five characters.
    s.WriteString("h\xC3\xA9llo");
    s.WriteString("");
    EXPECT_EQ(s.Seek(0, 0), 0);
    // The data carries no type marks, so the reads must follow the order of the writes.
    EXPECT_EQ(s.ReadInteger(), -123456);
    EXPECT_EQ(s.ReadInt64(), -9000000000LL);
    EXPECT_EQ(s.ReadReal(), -0.25);
    EXPECT_TRUE(s.ReadBool());
    EXPECT_EQ(TakeText(s.ReadString()), "h\xC3\xA9llo");
    EXPECT_EQ(s.ReadString(), nullptr); // a count of 0
}

TEST(MemoryStream, FixedWidthReadsNeedTheirWholeWidth)
{
    CMemoryStream s(0);
    Fill(s, std::string("\x01\x02\x03\x04\x05\x06", 6));
    // A fixed-width read that does not fit returns 0 and leaves the position alone, so a 0 alone
    // does not tell failure from a stored 0.
    s.SetPosition(6);
    EXPECT_EQ(s.ReadInteger(), 0); // at the end
    EXPECT_EQ(s.GetPosition(), 6);
    s.SetPosition(4);
    EXPECT_EQ(s.ReadInteger(), 0); // two bytes left
    EXPECT_EQ(s.GetPosition(), 4);
    s.SetPosition(0);
    // Eight bytes are wanted and six exist, so both wide reads fail, but the four-byte read that
    // follows still works.
    EXPECT_EQ(s.ReadInt64(), 0);
    EXPECT_EQ(s.ReadReal(), 0.0);
    EXPECT_EQ(s.GetPosition(), 0);
    EXPECT_EQ(s.ReadInteger(), 0x04030201);
    // A position before the data reads and writes nothing.
    s.SetPosition(-3);
    char buffer[8];
    EXPECT_EQ(s.ReadInteger(), 0);
    EXPECT_EQ(s.Read(buffer, 2), 0);
    EXPECT_EQ(s.Write("ab", 2), 0);
    EXPECT_EQ(s.GetPosition(), -3);
    // Read copies what remains.
    s.SetPosition(4);
    // Unlike the fixed-width reads, Read accepts a partial result: 2 of the 8 bytes asked for.
    EXPECT_EQ(s.Read(buffer, 8), 2);
    EXPECT_EQ(s.GetPosition(), 6);
}

TEST(MemoryStream, ReadStringTakesOnlyTheBytesThatRemain)
{
    CMemoryStream s(0);
    // Count 10, but only three bytes follow.
    Fill(s, std::string("\x0A\x00\x00\x00"
                        "abc",
                        7));
    // The count of 10 is cut to the 3 bytes that follow it.
    EXPECT_EQ(TakeText(s.ReadString()), "abc");
    EXPECT_EQ(s.GetPosition(), 7);
    // At the end: the empty text.
    EXPECT_EQ(TakeText(s.ReadString()), "");
    // A count cut short: its missing bytes count as 0.
    CMemoryStream t(0);
    Fill(t, std::string("\x02\x00", 2));
    // The two bytes read as a count of 2, but no text bytes follow, so the result is empty and not
    // null.
    EXPECT_EQ(TakeText(t.ReadString()), "");
    EXPECT_EQ(t.GetPosition(), 2);
    t.SetPosition(1);
    EXPECT_EQ(t.ReadString(), nullptr); // the single byte 0 is a count of 0
    EXPECT_EQ(t.GetPosition(), 2);
    // A negative count gives none.
    CMemoryStream u(0);
    Fill(u, std::string("\xFF\xFF\xFF\xFF"
                        "ab",
                        6));
    // The count here is -1; the two bytes behind it are not returned.
    EXPECT_EQ(u.ReadString(), nullptr);
}

TEST(MemoryStream, SeekBlocksAndCopies)
{
    // The data is three counted blocks that start at 0, 7 and 13 and end at 18. The last one
    // claims 9 bytes but has 1.
    CMemoryStream s(0);
    Fill(s, std::string("\x03\x00\x00\x00"
                        "xyz"
                        "\x02\x00\x00\x00"
                        "pq"
                        "\x09\x00\x00\x00"
                        "r",
                        18));
    // Whence 1 counts from the current position and 2 from the end, so -1 gives 18 - 1 = 17.
    EXPECT_EQ(s.Seek(2, 1), 2);
    EXPECT_EQ(s.Seek(-1, 2), 17);
    EXPECT_EQ(s.Seek(5, 7), 17); // unknown whence: unchanged
    s.Seek(0, 0);
    CMemoryStream* block = s.ReadStream();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->GetPosition(), 0);
    EXPECT_EQ(block->GetCapacity(), 3);
    EXPECT_EQ(Bytes(*block, 3), "xyz");
    delete block;
    // The position was 7 after the first block; a count of 2 moves it by 4 + 2 to 13.
    s.SkipBlock();
    EXPECT_EQ(s.GetPosition(), 13);
    block = s.ReadStream(); // count 9, one byte left
    EXPECT_EQ(block->GetCapacity(), 1);
    EXPECT_EQ(Bytes(*block, 1), "r");
    delete block;
}

TEST(MemoryStream, InitFromBorrowsOrCopies)
{
    CMemoryStream source(0);
    Fill(source, "0123456789");
    source.SetPosition(2);

    CMemoryStream view(0);
    // The view shares the source's memory from position 2, so the source must keep that memory
    // while the view is in use. The source moves on by the 3 bytes handed over, and the view
    // stands at its own end.
    EXPECT_EQ(view.InitFrom(&source, 3, true), 3);
    EXPECT_TRUE(view.IsBorrowed());
    EXPECT_EQ(view.GetData(), source.GetData() + 2);
    EXPECT_EQ(view.GetCapacity(), 3);
    EXPECT_EQ(view.GetPosition(), 3);
    EXPECT_EQ(source.GetPosition(), 5);
    // A borrowed view cannot grow into the other stream's memory.
    EXPECT_EQ(view.Write("x", 1), 0);

    // A view never reaches past the source's data.
    CMemoryStream tail(0);
    // The source stands at 5 of 10, so a request for 100 is cut to 5.
    EXPECT_EQ(tail.InitFrom(&source, 100, true), 5);
    EXPECT_EQ(tail.GetCapacity(), 5);
    EXPECT_EQ(source.GetPosition(), 10);

    source.SetPosition(7);
    CMemoryStream copy(0);
    copy.WriteInteger(0);
    // Copied bytes go in at the target's own position, here behind a four-byte integer, so the 3
    // bytes left in the source end at 7.
    EXPECT_EQ(copy.InitFrom(&source, 10, false), 3);
    EXPECT_EQ(copy.GetPosition(), 7);
    EXPECT_EQ(source.GetPosition(), 10);
    EXPECT_EQ(Bytes(copy, 7).substr(4), "789");

    source.SetPosition(4);
    CMemoryStream whole(0);
    // A count of 0 stands for the whole source from its start, although its position is 4, and
    // leaves the source at its end.
    EXPECT_EQ(whole.InitFrom(&source, 0, false), 10);
    EXPECT_EQ(Bytes(whole, 10), "0123456789");
    EXPECT_EQ(source.GetPosition(), 10);

    auto* owned = static_cast<uint8_t*>(MemAlloc(4));
    memcpy(owned, "WXYZ", 4);
    CMemoryStream taken(0);
    // InitView takes over the block, which is why the test does not free it.
    taken.InitView(owned, 4);
    EXPECT_FALSE(taken.IsBorrowed());
    EXPECT_EQ(taken.GetPosition(), 0);
    // The letters are the bytes 57 58 59 5A, and the first one is the lowest byte of the integer.
    EXPECT_EQ(taken.ReadInteger(), 0x5A595857);
}

TEST(MemoryStream, HexTextBothWays)
{
    CMemoryStream s(0);
    EXPECT_EQ(Hex(s), "<none>"); // position below 1
    s.FromHexString("0aFf10b");  // seven characters: the first six count
    EXPECT_EQ(s.GetCapacity(), 3);
    EXPECT_EQ(s.GetPosition(), 0);
    EXPECT_EQ(Bytes(s, 3), "\x0A\xFF\x10");
    s.SetPosition(3);
    // The input mixed both cases; the output is always in capitals.
    EXPECT_EQ(Hex(s), "0AFF10");
    // Only bytes that exist, also when the position was moved past them.
    s.SetPosition(50);
    EXPECT_EQ(Hex(s), "0AFF10");

    // Empty text is ignored, whereas a character that is not a hex digit empties the stream, even
    // after a valid digit.
    s.FromHexString("");
    EXPECT_EQ(s.GetCapacity(), 3); // unchanged
    s.FromHexString("aBcD");
    EXPECT_EQ(Bytes(s, 2), "\xAB\xCD");
    s.FromHexString("0G12");
    EXPECT_EQ(s.GetCapacity(), 0);
    EXPECT_EQ(s.GetPosition(), 0);

    const std::string digits = "0123456789ABCDEF";
    for (int n = 0; n < 16; ++n)
    {
        // The argument is the digit plus 0x30, also above 9: 10 + 0x30 = 0x3A must give 'A', not
        // the character with that code.
        EXPECT_EQ(HexDigitChar(n + 0x30), digits[size_t(n)]);
        EXPECT_EQ(HexDigitValue(digits[size_t(n)]), n);
        EXPECT_TRUE(IsHexChar(digits[size_t(n)]));
    }
    EXPECT_EQ(HexDigitValue('f'), 15);
    // Most of these are the direct neighbours of the three valid ranges, such as '/' before '0'
    // and ':' after '9', where a wrong bound would show.
    for (char c : {'g', 'G', ' ', '/', ':', '@', '`', '\0'})
        EXPECT_FALSE(IsHexChar(c)) << int(c);
}

TEST(MemoryStream, CompressedBlocksRoundTrip)
{
    for (size_t size : {size_t(0), size_t(5), size_t(100000)})
    {
        SCOPED_TRACE(size);
        const std::string data = Pattern(size);
        CMemoryStream source(0);
        source.Write(data.data(), int64_t(data.size()));
        // WriteCompressed must leave the source's position as it found it; this is compared after
        // the call.
        const int64_t kept = source.GetPosition();

        CMemoryStream file(0);
        // The numbers around the block show that reading it stops exactly at its end, since 88
        // must come out next.
        file.WriteInteger(77);
        file.WriteCompressed(&source);
        file.WriteInteger(88);
        EXPECT_EQ(source.GetPosition(), kept);

        file.SetPosition(0);
        EXPECT_EQ(file.ReadInteger(), 77);
        CMemoryStream* out = file.ZDecompress();
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->GetPosition(), 0);
        // The result's capacity may be larger than the data, so only the first data.size() bytes
        // are compared.
        EXPECT_EQ(Bytes(*out, out->GetCapacity()).substr(0, data.size()), data);
        EXPECT_GE(out->GetCapacity(), int64_t(data.size()));
        delete out;
        EXPECT_EQ(file.ReadInteger(), 88);
    }
}

// A zlib stream of the pattern, made with zlib itself.
std::string Compressed(const std::string& data)
{
    // compressBound gives the worst-case size. compress then stores the real length in the same
    // variable, and the resize cuts off the unused rest.
    uLongf length = compressBound(uLong(data.size()));
    std::string out(length, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(data.data()),
             uLong(data.size()));
    out.resize(length);
    return out;
}

TEST(MemoryStream, InflateAndDeflateDirectly)
{
    const std::string data = Pattern(40000);
    CMemoryStream packed(0);
    Fill(packed, Compressed(data));
    CMemoryStream out(0);
    // The stream holds bare zlib data here, without the count that ZDecompress expects in front; 0
    // is zlib's Z_OK.
    EXPECT_EQ(packed.Inflate(&out), 0);
    EXPECT_EQ(Bytes(out, int64_t(data.size())), data);

    CMemoryStream source(0);
    Fill(source, data);
    CMemoryStream deflated(0);
    EXPECT_EQ(CMemoryStream::Deflate(&source, &deflated, 9), 0);
    // Unlike WriteCompressed, Deflate leaves its source at the end of the bytes it consumed.
    EXPECT_EQ(source.GetPosition(), int64_t(data.size()));
    // uncompress reads this as the room in the buffer and overwrites it with the length produced.
    // The packed size passed to it is the position, as the capacity may be larger.
    uLongf length = uLongf(data.size());
    std::string back(data.size(), '\0');
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(back.data()), &length, deflated.GetData(),
                         uLong(deflated.GetPosition())),
              Z_OK);
    EXPECT_EQ(back, data);
}

TEST(MemoryStream, DamagedCompressedBlocksGiveNoStream)
{
    const std::string packed = Compressed(Pattern(50000));
    // The zlib stream is cut short: inflating fails with -3.
    const std::string cut = packed.substr(0, packed.size() / 2);
    {
        CMemoryStream s(0);
        Fill(s, cut);
        CMemoryStream out(0);
        EXPECT_EQ(s.Inflate(&out), Z_DATA_ERROR);
    }
    {
        CMemoryStream s(0);
        // The count matches the shortened bytes, so the failure can only come from the zlib data
        // itself.
        s.WriteInteger(int32_t(cut.size()));
        s.Write(cut.data(), int64_t(cut.size()));
        s.SetPosition(0);
        EXPECT_EQ(s.ZDecompress(), nullptr);
    }
    // The count claims more bytes than the data holds.
    {
        CMemoryStream s(0);
        // Here the zlib data is whole and only the count is wrong, by one byte.
        s.WriteInteger(int32_t(packed.size()) + 1);
        s.Write(packed.data(), int64_t(packed.size()));
        s.SetPosition(0);
        EXPECT_EQ(s.ZDecompress(), nullptr);
    }
    // A negative count, an empty block and bytes that are not zlib data.
    for (const std::string& block : {std::string("\xFF\xFF\xFF\xFF", 4), std::string("\0\0\0\0", 4),
                                     std::string("\x04\0\0\0"
                                                 "abcd",
                                                 8)})
    {
        CMemoryStream s(0);
        Fill(s, block);
        // A count of 0 gives no stream, although an empty source round-trips: zlib writes a few
        // bytes even for no data, so such a block has a count above 0.
        EXPECT_EQ(s.ZDecompress(), nullptr);
    }
}

TEST(MemoryStream, FilesInTheSaveAreaAndTheBundle)
{
    TestFileArea area;
    area.WriteBundleFile("data.bin", "HEADbundle");
    CMemoryStream s(0);
    // The second argument skips bytes at the start of the file, so "HEAD" is dropped and 6 of the
    // 10 bytes remain.
    EXPECT_TRUE(s.LoadFromFile("data.bin", 4));
    EXPECT_EQ(s.GetCapacity(), 6);
    EXPECT_EQ(Bytes(s, 6), "bundle");

    CMemoryStream out(0);
    out.Write("HEADsaved", 9);
    out.WriteInteger(0); // capacity now beyond the position
    // The file gets the bytes before the position, so moving back to 9 leaves out the integer just
    // written.
    out.SetPosition(9);
    EXPECT_TRUE(out.SaveToFile("data.bin"));
    EXPECT_EQ(TestFileArea::ReadFile(area.SaveArea() + "data.bin"), "HEADsaved");

    // The save area comes first; a skip beyond the file keeps nothing.
    s.SetPosition(3);
    EXPECT_TRUE(s.LoadFromFile("data.bin", 4));
    EXPECT_EQ(Bytes(s, 5), "saved");
    EXPECT_EQ(s.GetPosition(), 3);
    // A skip past the end still counts as loaded, with an empty stream; a missing file returns
    // false.
    EXPECT_TRUE(s.LoadFromFile("data.bin", 100));
    EXPECT_EQ(s.GetCapacity(), 0);
    EXPECT_FALSE(s.LoadFromFile("missing.bin", 0));
    EXPECT_EQ(s.GetCapacity(), 0);

    CMemoryStream empty(0);
    // With nothing written there is nothing to save, and the call reports failure.
    EXPECT_FALSE(empty.SaveToFile("empty.bin"));
}

} // namespace
