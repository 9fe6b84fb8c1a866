// A small, bounds-checked reader of game data file images for the builder's
// tests. It knows the layouts on its own, so the tests check the builder
// against them rather than against itself.
#pragma once

#include "Files/Code/Code_Instruction.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace gamebuilder_test
{

struct ImageChunk
{
    std::string tag;
    size_t payload = 0; // absolute offset of the payload
    uint32_t length = 0;
};

// One CODE entry, read with the layout of its format.
struct CodeEntryView
{
    std::string name;
    uint32_t length = 0;
    uint16_t locals = 0;
    uint16_t argWord = 0;
    int32_t relative = 0;
    uint32_t start = 0;
    size_t entryAt = 0;
    size_t bytecodeAt = 0; // absolute
};

class GameImage
{
public:
    explicit GameImage(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}

    const std::vector<uint8_t>& Bytes() const { return m_bytes; }
    size_t Size() const { return m_bytes.size(); }

    uint8_t U8(size_t at) const
    {
        Check(at, 1);
        return m_bytes[at];
    }
    uint16_t U16(size_t at) const { return Read<uint16_t>(at); }
    uint32_t U32(size_t at) const { return Read<uint32_t>(at); }
    int32_t I32(size_t at) const { return Read<int32_t>(at); }
    float F32(size_t at) const { return Read<float>(at); }

    // The NUL-terminated text at an absolute offset.
    std::string Text(size_t at) const
    {
        for (size_t i = at; i < m_bytes.size(); ++i)
            if (m_bytes[i] == 0)
                return std::string(reinterpret_cast<const char*>(m_bytes.data() + at), i - at);
        throw std::out_of_range("no NUL after " + std::to_string(at));
    }
    // A string reference: 0 is null.
    std::string Ref(size_t at) const
    {
        uint32_t r = U32(at);
        return r == 0 ? std::string("<null>") : Text(r);
    }

    // Walks the container; throws when a chunk runs past the end.
    std::vector<ImageChunk> Chunks() const
    {
        std::vector<ImageChunk> out;
        size_t pos = 8;
        while (pos < m_bytes.size())
        {
            ImageChunk c;
            Check(pos, 8);
            c.tag.assign(reinterpret_cast<const char*>(m_bytes.data() + pos), 4);
            c.length = U32(pos + 4);
            c.payload = pos + 8;
            Check(c.payload, c.length);
            out.push_back(c);
            pos = c.payload + c.length;
        }
        return out;
    }
    std::vector<std::string> Tags() const
    {
        std::vector<std::string> tags;
        for (const ImageChunk& c : Chunks())
            tags.push_back(c.tag);
        return tags;
    }
    ImageChunk Chunk(const std::string& tag) const
    {
        for (const ImageChunk& c : Chunks())
            if (c.tag == tag)
                return c;
        throw std::out_of_range("no chunk " + tag);
    }

    // The image with chunk `first` and the chunk right after it (`second`)
    // in each other's place, headers and lengths whole: a file in which two
    // chunks moved, their offsets still those of their old places.
    std::vector<uint8_t> WithChunksSwapped(const std::string& first, const std::string& second) const
    {
        const ImageChunk a = Chunk(first), b = Chunk(second);
        if (b.payload != a.payload + a.length + 8)
            throw std::invalid_argument(second + " does not follow " + first);
        std::vector<uint8_t> swapped(m_bytes.begin(), m_bytes.begin() + long(a.payload - 8));
        swapped.insert(swapped.end(), m_bytes.begin() + long(b.payload - 8),
                       m_bytes.begin() + long(b.payload + b.length));
        swapped.insert(swapped.end(), m_bytes.begin() + long(a.payload - 8),
                       m_bytes.begin() + long(a.payload + a.length));
        swapped.insert(swapped.end(), m_bytes.begin() + long(b.payload + b.length), m_bytes.end());
        return swapped;
    }

    // The text of string-table entry `index` (the table points at length words).
    std::string StringEntry(uint32_t index) const
    {
        ImageChunk s = Chunk("STRG");
        if (index >= U32(s.payload))
            throw std::out_of_range("string index");
        uint32_t at = U32(s.payload + 4 + 4 * index);
        uint32_t length = U32(at);
        std::string text = Text(at + 4);
        if (text.size() != length)
            throw std::runtime_error("length word disagrees with the text");
        return text;
    }

    std::vector<CodeEntryView> CodeEntries(bool oldFormat) const
    {
        ImageChunk code = Chunk("CODE");
        std::vector<CodeEntryView> out;
        uint32_t count = U32(code.payload);
        for (uint32_t i = 0; i < count; ++i)
        {
            CodeEntryView e;
            e.entryAt = U32(code.payload + 4 + 4 * i);
            e.name = Ref(e.entryAt);
            e.length = U32(e.entryAt + 4);
            if (oldFormat)
                e.bytecodeAt = e.entryAt + VM_CODE_OLD_ENTRY_HEADER;
            else
            {
                e.locals = U16(e.entryAt + 8);
                e.argWord = U16(e.entryAt + 10);
                e.relative = I32(e.entryAt + 12);
                e.start = U32(e.entryAt + 16);
                e.bytecodeAt =
                    static_cast<size_t>(int64_t(e.entryAt) + VM_CODE_ENTRY_BYTECODE_FIELD + e.relative);
            }
            Check(e.bytecodeAt, e.length);
            out.push_back(e);
        }
        return out;
    }

    // Absolute offsets of the instructions of a bytecode stretch, stepping
    // over operands by the type1 operand size.
    std::vector<size_t> Instructions(size_t at, uint32_t length) const
    {
        std::vector<size_t> out;
        for (size_t pos = at; pos < at + length; pos += VM_InstructionLength(U32(pos)))
            out.push_back(pos);
        return out;
    }

private:
    template <typename T> T Read(size_t at) const
    {
        Check(at, sizeof(T));
        T v;
        std::memcpy(&v, m_bytes.data() + at, sizeof(T));
        return v;
    }
    void Check(size_t at, size_t n) const
    {
        if (at > m_bytes.size() || n > m_bytes.size() - at)
            throw std::out_of_range("read of " + std::to_string(n) + " bytes at " + std::to_string(at) +
                                    " past the image's " + std::to_string(m_bytes.size()));
    }

    std::vector<uint8_t> m_bytes;
};

} // namespace gamebuilder_test
