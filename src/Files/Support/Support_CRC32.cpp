/*
 * Computes table-driven CRCs a byte at a time, carrying a 32-bit register from call to call. The
 * whole-input routines preset the register and hand over to the Continue pair, which fetch the
 * table through a getter that builds it on first use. The integer forms lay their value out as
 * bytes by shifting, so the result doesn't depend on the host's byte order.
 */
#include "Files/Support/Support_CRC32.h"

#include <atomic>
#include <mutex>

namespace
{
constexpr uint32_t kPolynomial = 0xEDB88320u;

uint32_t g_table[256];
std::atomic<bool> g_tableBuilt{false};
std::once_flag g_tableOnce;

uint32_t TableEntry(uint32_t n)
{
    // Eight shifts, one per bit of n: 128 moves down to 1 in seven of them and the eighth yields
    // kPolynomial itself.
    uint32_t c = n;
    for (int k = 0; k < 8; ++k)
        c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
    return c;
}

const uint32_t* Table()
{
    if (!g_tableBuilt.load(std::memory_order_acquire))
        CRC32_InitTable();
    return g_table;
}
} // namespace

void CRC32_InitTable()
{
    std::call_once(g_tableOnce,
                   []
                   {
                       for (uint32_t n = 0; n < 256; ++n)
                           g_table[n] = TableEntry(n);
                       // Stored last and with release, so a thread whose acquire load in Table
                       // sees true also sees all 256 entries.
                       g_tableBuilt.store(true, std::memory_order_release);
                   });
}

bool CRC32_CheckTable()
{
    const uint32_t* table = Table();
    for (uint32_t n = 0; n < 256; ++n)
        if (table[n] != TableEntry(n))
            return false;
    return true;
}

// With no final inversion a result can be fed straight back in: "b" continued from the CRC of "a"
// equals the CRC of "ab".
uint32_t CRC32_BufferContinue(const uint8_t* data, int length, uint32_t crc)
{
    if (length < 1 || data == nullptr)
        return crc;
    const uint32_t* table = Table();
    for (int i = 0; i < length; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

uint32_t CRC32_StringContinue(const char* text, uint32_t crc)
{
    if (text == nullptr)
        return crc;
    const uint32_t* table = Table();
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        crc = table[(crc ^ *p) & 0xFF] ^ (crc >> 8);
    return crc;
}

uint32_t CRC32_Buffer(const uint8_t* data, int length)
{
    return CRC32_BufferContinue(data, length, 0xFFFFFFFFu);
}

uint32_t CRC32_String(const char* text)
{
    return CRC32_StringContinue(text, 0xFFFFFFFFu);
}

uint32_t CRC32_Int32(int32_t value)
{
    const uint32_t v = static_cast<uint32_t>(value);
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<uint8_t>(v >> (8 * i));
    return CRC32_Buffer(bytes, 4);
}

uint32_t CRC32_Int64(int64_t value)
{
    const uint64_t v = static_cast<uint64_t>(value);
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<uint8_t>(v >> (8 * i));
    return CRC32_Buffer(bytes, 8);
}
