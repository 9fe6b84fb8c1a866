// What the pre-scan would take from a game data file for the fuzz targets
// that run single chunk readers: the bytecode version, version-2 mode (and
// with it the legacy line breaks of older games) and the TPAG table's place.
#pragma once

#include "Files/Runner/Runner_GameFile.h"
#include "Files/Runner/Runner_GameFlags.h"

#include <cstdint>
#include <cstring>

inline void FuzzGameFile_ReadShape(uint8_t* base, uint32_t size)
{
    GameFileChunk chunk;
    GameFileChunkWalker walker(base, size);
    while (walker.Next(&chunk))
    {
        if (chunk.tag == GameFile_Tag("GEN8") && chunk.length >= 0x30)
        {
            int32_t major;
            memcpy(&major, chunk.payload + 0x2C, 4);
            g_GameFile.bytecodeVersion = chunk.payload[1];
            g_GameFile.version2Mode = chunk.payload[1] >= 8 && major > 1;
            g_bNewerFormatGame = g_GameFile.version2Mode;
        }
        if (chunk.tag == GameFile_Tag("TPAG") && chunk.length >= 4)
        {
            const uint32_t count = GameFile_ReadU32(chunk.payload);
            if (4 + uint64_t(count) * 4 <= chunk.length)
            {
                g_GameFile.tpagCount = count;
                g_GameFile.tpagTable = uint32_t(chunk.payload - base) + 4;
            }
        }
    }
}
