// CRC-32 over the reflected polynomial 0xEDB88320 with the register preset to
// 0xFFFFFFFF and no final inversion: every result is the bitwise complement
// of the usual CRC-32. Stored hashes and packet checks depend on this form.
#pragma once

#include <cstdint>

// Builds the table once; later calls do nothing. The routines below build
// it themselves when nobody has yet.
void CRC32_InitTable();
// Recomputes the table and compares it with the one in use.
bool CRC32_CheckTable();

// A length below 1 gives 0xFFFFFFFF.
uint32_t CRC32_Buffer(const uint8_t* data, int length);
// Null text gives 0xFFFFFFFF.
uint32_t CRC32_String(const char* text);
// Continue from a given register; nothing to add returns it unchanged.
uint32_t CRC32_StringContinue(const char* text, uint32_t crc);
uint32_t CRC32_BufferContinue(const uint8_t* data, int length, uint32_t crc);
// Over the bytes of the integer, lowest first, from 0xFFFFFFFF.
uint32_t CRC32_Int32(int32_t value);
uint32_t CRC32_Int64(int64_t value);
