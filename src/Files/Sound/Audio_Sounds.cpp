// Sound assets and ids: the SOND, AUDO and AGRP readers, the preparation
// that makes each asset playable, and the lookups over the four tables.
#include "Files/Code/Code_Error.h"
#include "Platform/FileSystem/LoadSave.h"
#include "Files/Runner/Runner_CommandLine.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Runner/Runner_GameFlags.h"
#include "Files/Sound/Audio_Internal.h"
#include "Files/Sound/Audio_Ogg.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/Sound/Audio_State.h"
#include "Files/Sound/Audio_WaveImage.h"
#include "Files/Sound/ZrOpenAL/ZrOpenAL.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"

#include <cstring>

namespace
{

// Copies the four bytes instead of casting the pointer, because offsets taken from the file need
// not be aligned for a uint32_t. The value comes out in the host's byte order, and the caller must
// have checked that four bytes are there.
uint32_t U32(const uint8_t* at)
{
    uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
}

// A counted table of u32 entries at the start of a payload: the count, or
// -1 when the table runs past the payload.
int64_t CountedTable(const uint8_t* payload, uint32_t length)
{
    if (length < 4)
        return -1;
    const uint64_t n = U32(payload);
    // The sum is done in 64 bits: a count of 0x40000000 would wrap to 4 in 32 bits and pass. A
    // 12-byte payload holds at most 2 entries, since 4 + 4 * 2 = 12. An accepted count therefore
    // fits an int32_t, which the callers' casts rely on.
    return 4 + 4 * n <= length ? int64_t(n) : -1;
}

// The NUL-terminated text at an offset of the image; null for 0 and for a
// text that does not end inside the image.
const char* TextAt(const uint8_t* image, uint64_t imageSize, uint32_t offset, bool* bad)
{
    if (offset == 0)
        return nullptr;
    // The offset test must come first, as it keeps imageSize - offset from wrapping and memchr
    // from starting beyond the image. bad is only ever set, never cleared, so one flag can gather
    // the result of several calls.
    if (offset >= imageSize || std::memchr(image + offset, 0, size_t(imageSize - offset)) == nullptr)
    {
        *bad = true;
        return nullptr;
    }
    return reinterpret_cast<const char*>(image + offset);
}

// The last field read from an entry is the u32 at offset 32, so 32 + 4 = 36 bytes must lie inside
// the image.
constexpr uint32_t kSondEntrySize = 36;

void FreeNames()
{
    for (char* name : g_Audio.names)
        MemFree(name);
    g_Audio.names.Resize(0);
}

} // namespace

// ---- Readers -------------------------------------------------------------------------

bool Audio_Load(const uint8_t* payload, uint32_t length, const uint8_t* image, uint64_t imageSize)
{
    g_pDebugLog->Output("Audio_Load()\n");
    const int64_t n = CountedTable(payload, length);
    if (n < 0)
        return GameFile_LoadFailure("SOND", "the entry table runs past the end of the chunk");
    // Every entry is checked before any record is made.
    for (int64_t i = 0; i < n; ++i)
    {
        const uint32_t at = U32(payload + 4 + 4 * i);
        if (at == 0)
            continue;
        if (uint64_t(at) + kSondEntrySize > imageSize)
            return GameFile_LoadFailure("SOND", "sound %d lies outside the file", int32_t(i));
        bool bad = false;
        TextAt(image, imageSize, U32(image + at), &bad);
        TextAt(image, imageSize, U32(image + at + 12), &bad);
        if (bad)
            return GameFile_LoadFailure("SOND", "a name of sound %d lies outside the file", int32_t(i));
    }
    // The old assets go only after the whole chunk has passed, so a malformed chunk leaves the
    // earlier tables as they were.
    Audio_FreeAssets();
    if (!g_Audio.assets.Resize(int32_t(n)) || !g_Audio.names.Resize(int32_t(n)))
        return GameFile_LoadFailure("SOND", "no memory for %d sounds", int32_t(n));
    for (int32_t i = 0; i < int32_t(n); ++i)
    {
        // Both slots are cleared before the zero-offset test, so an unused entry keeps its id but
        // has neither asset nor name. Code that walks these tables has to expect null.
        g_Audio.assets[i] = nullptr;
        g_Audio.names[i] = nullptr;
        const uint32_t at = U32(payload + 4 + 4 * uint64_t(i));
        if (at == 0)
            continue;
        const uint8_t* entry = image + at;
        bool bad = false;
        const char* name = TextAt(image, imageSize, U32(entry), &bad);
        const char* file = TextAt(image, imageSize, U32(entry + 12), &bad);
        const int32_t kind = int32_t(U32(entry + 4));
        float volume;
        std::memcpy(&volume, entry + 20, 4);
        SoundAsset* sound = new SoundAsset;
        // The asset owns a copy of the text, which Audio_FreeSoundAsset later frees; it must not
        // point into the image.
        sound->fileName = file != nullptr ? MemCopyText(file) : nullptr;
        sound->gain = volume;
        sound->groupId = int32_t(U32(entry + 28));
        sound->dataIndex = int32_t(U32(entry + 32));
        sound->alBuffer = 0;
        sound->length = -1.0f;
        // The kind selects the path in Audio_PrepareSound: 1 to 100 sets both streamedFromFile and
        // compressed, 102 sets compressed alone, and 103 sets decompressOnLoad alone. Any other
        // value sets no flag, and the data is then taken as a wave image.
        sound->streamedFromFile = kind >= 1 && kind <= 100;
        sound->compressed = (kind >= 1 && kind <= 100) || kind == 102;
        sound->decompressOnLoad = kind == 103;
        g_Audio.assets[i] = sound;
        g_Audio.names[i] = name != nullptr ? MemCopyText(name) : nullptr;
    }
    return true;
}

// Checks the entire table before touching a sound, then points each sound of the group at its
// data. Nothing is copied: dataEntry refers to the u32 length inside image, so the image has to
// stay in memory as long as the sounds use it.
bool Audio_WAVs(const uint8_t* payload, uint32_t length, const uint8_t* image, uint64_t imageSize,
                int32_t groupId)
{
    g_pDebugLog->Output("Audio_WAVs()\n");
    const int64_t n = CountedTable(payload, length);
    if (n < 0)
        return false;
    // Every entry (a u32 length and the bytes) must lie in the file.
    for (int64_t i = 0; i < n; ++i)
    {
        const uint32_t at = U32(payload + 4 + 4 * i);
        if (at == 0)
            continue;
        // The first half guarantees that the length itself can be read before the second half
        // reads it. Both sums are 64-bit, so a huge length cannot wrap round to a small end.
        if (uint64_t(at) + 4 > imageSize || uint64_t(at) + 4 + U32(image + at) > imageSize)
            return false;
    }
    for (SoundAsset* sound : g_Audio.assets)
    {
        if (sound == nullptr)
            continue;
        // With no audio groups, every sound is moved to group 0 and a file for another group
        // supplies nothing. The groups must therefore be read before this runs, or the group ids
        // set by Audio_Load are overwritten.
        if (g_Audio.groupCount == 0)
        {
            sound->groupId = 0;
            if (groupId != 0)
                continue;
        }
        else if (sound->groupId != groupId)
        {
            continue;
        }
        // Cleared first, so a sound whose index falls outside the table, or whose entry offset is
        // 0, ends without data and Audio_PrepareSound skips it.
        sound->dataEntry = nullptr;
        if (sound->dataIndex < 0 || sound->dataIndex >= n)
            continue;
        const uint32_t at = U32(payload + 4 + 4 * uint64_t(sound->dataIndex));
        sound->dataEntry = at != 0 ? image + at : nullptr;
    }
    return true;
}

bool AudioGroup_Load(const uint8_t* payload, uint32_t length, const uint8_t* image, uint64_t imageSize)
{
    g_pDebugLog->Output("AudioGroup_Load()\n");
    const int64_t n = CountedTable(payload, length);
    if (n < 0)
        return GameFile_LoadFailure("AGRP", "the entry table runs past the end of the chunk");
    for (int64_t i = 0; i < n; ++i)
    {
        const uint32_t at = U32(payload + 4 + 4 * i);
        // Unlike in the sound tables, an entry offset of 0 is an error here: the second loop reads
        // every entry without testing for it.
        bool bad = at == 0 || uint64_t(at) + 4 > imageSize;
        if (!bad)
            TextAt(image, imageSize, U32(image + at), &bad);
        if (bad)
            return GameFile_LoadFailure("AGRP", "audio group %d lies outside the file", int32_t(i));
    }
    AudioGroup_DestroyAll();
    if (n == 0)
        return true;
    g_Audio.groups = static_cast<AudioGroup**>(MemAlloc(sizeof(AudioGroup*) * size_t(n)));
    for (int32_t i = 0; i < int32_t(n); ++i)
    {
        bool bad = false;
        const char* name = TextAt(image, imageSize, U32(image + U32(payload + 4 + 4 * uint64_t(i))), &bad);
        AudioGroup* group = new AudioGroup;
        group->id = i;
        group->name = MemCopyText(name != nullptr ? name : "");
        g_Audio.groups[i] = group;
    }
    // Set once the array is completely filled, so the count never covers a slot without a group.
    g_Audio.groupCount = int32_t(n);
    return true;
}

bool Audio_ReadSOND(const uint8_t* payload, uint32_t length)
{
    return Audio_Load(payload, length, g_GameFile.base, g_GameFile.size);
}

bool Audio_ReadAUDO(const uint8_t* payload, uint32_t length)
{
    // Audio_WAVs only returns false, so the load error for the game data file is raised here.
    if (!Audio_WAVs(payload, length, g_GameFile.base, g_GameFile.size, 0))
        return GameFile_LoadFailure("AUDO", "a sound's data lies outside the file");
    return true;
}

void Audio_AUDOMissing()
{
    // Without an AUDO reading, every sound keeps the group its entry names:
    // those of group 0 take their data from the game data file.
    uint32_t sounds = 0;
    // The conditional applies to the whole && chain, so each sound adds 1 or 0. Sounds of other
    // groups, or with a negative data index, are not counted.
    for (const SoundAsset* sound : g_Audio.assets)
        sounds += sound != nullptr && sound->dataIndex >= 0 && sound->groupId == 0 ? 1 : 0;
    if (sounds > 0)
        g_pMainLog->Output("AUDO: the game data file has no audio data: the %u sounds that play from it "
                           "will be silent\n",
                           sounds);
}

bool Audio_ReadAGRP(const uint8_t* payload, uint32_t length)
{
    // Groups exist only for a game that uses the sound system.
    if (!g_bOptionAudioEnabled)
        return true;
    return AudioGroup_Load(payload, length, g_GameFile.base, g_GameFile.size);
}

// ---- Preparation ---------------------------------------------------------------------

void Audio_PrepareSounds()
{
    if (g_bAudioOff || !Audio_Available())
        return;
    AudioGroup_Setup();
    for (SoundAsset* sound : g_Audio.assets)
        Audio_PrepareSound(sound, 0);
}

// Takes one of three paths: streamed sounds only drop their cached path, Ogg data is referenced in
// place and perhaps decoded, and the rest becomes an AL buffer. On failure alBuffer is left
// unchanged.
void Audio_PrepareSound(SoundAsset* sound, int32_t groupId)
{
    if (sound == nullptr || sound->dataEntry == nullptr)
        return;
    if (g_Audio.groupCount == 0)
        sound->groupId = 0;
    else if (sound->groupId != groupId)
        return;
    // The entry starts with its u32 length, so the sound data begins 4 bytes in. Audio_WAVs has
    // already checked that length against the image.
    const uint8_t* bytes = sound->dataEntry + 4;
    const uint32_t length = U32(sound->dataEntry);
    if (sound->streamedFromFile)
    {
        // Found in the bundle at its first play.
        MemFree(sound->bundlePath);
        sound->bundlePath = nullptr;
        return;
    }
    if (sound->decompressOnLoad || sound->compressed)
    {
        sound->compressedData = bytes;
        // The size field is signed, so a length above INT32_MAX is clamped rather than turning
        // negative.
        sound->compressedSize = int32_t(length > uint32_t(INT32_MAX) ? INT32_MAX : length);
        if (sound->decompressOnLoad)
        {
            const uint32_t buffer = DecompressOgg(sound);
            if (buffer != 0)
            {
                alBufferOwnsData(buffer);
                sound->alBuffer = int32_t(buffer);
            }
        }
        return;
    }
    const uint32_t buffer = WaveImage_CreateBuffer(bytes, length);
    if (buffer == 0)
        return;
    if (alGetError() != AL_NO_ERROR)
    {
        alDeleteBuffers(1, &buffer);
        return;
    }
    sound->alBuffer = int32_t(buffer);
}

// ---- Lookups -------------------------------------------------------------------------

SoundAsset* Audio_LookupSound(int32_t id)
{
    // Instance ids are refused, because they name a voice; callers resolve them through
    // Audio_FindVoice first.
    if (id < 0 || id >= AUDIO_INSTANCE_THRESHOLD)
        return nullptr;
    const int32_t assets = g_Audio.assets.Count();
    if (id <= assets)
        return id < assets ? g_Audio.assets[id] : nullptr;
    // Each table is tried with its own base taken off, and a null from At moves on to the next. Id
    // 200003 becomes 100003 for buffer sounds, then 3 for play queues.
    if (SoundAsset** s = g_Audio.bufferSounds.At(id - AUDIO_BUFFER_SOUND_BASE))
        return *s;
    if (SoundAsset** s = g_Audio.queues.At(id - AUDIO_QUEUE_BASE))
        return *s;
    if (SoundAsset** s = g_Audio.streams.At(id - AUDIO_STREAM_BASE))
        return *s != nullptr && !(*s)->destroyed ? *s : nullptr;
    return nullptr;
}

int32_t Audio_FindSound(const char* name)
{
    if (name == nullptr)
        return -1;
    int32_t found = -1;
    for (int32_t i = 0; i < g_Audio.names.Count(); ++i)
    {
        // The scan goes on after a match: if slots 2 and 7 share a name, the result is 7. The
        // comparison is case-sensitive.
        if (g_Audio.names[i] != nullptr && std::strcmp(g_Audio.names[i], name) == 0)
            found = i;
    }
    return found;
}

const char* Audio_GetName(int32_t id)
{
    if (!Audio_Available())
        return "<undefined>";
    if (id >= AUDIO_INSTANCE_THRESHOLD)
    {
        const SoundVoice* voice = Audio_FindVoice(id);
        // An instance takes the name of the sound its voice plays. Without a voice the id becomes
        // -1, which fails the range test below.
        id = voice != nullptr ? voice->soundId : -1;
    }
    if (id >= 0 && id < g_Audio.names.Count() && g_Audio.names[id] != nullptr)
        return g_Audio.names[id];
    return "<undefined>";
}

int32_t Audio_GetType(int32_t id)
{
    const SoundAsset* sound = Audio_LookupSound(id);
    if (sound == nullptr)
        return -1;
    return sound->streamedFromFile ? 1 : 0;
}

bool Audio_Exists(int32_t id)
{
    if (id >= AUDIO_INSTANCE_THRESHOLD)
        return Audio_IsVoicePlaying(Audio_FindVoice(id));
    if (id >= AUDIO_STREAM_BASE)
    {
        SoundAsset** s = g_Audio.streams.At(id - AUDIO_STREAM_BASE);
        return s != nullptr && *s != nullptr;
    }
    if (id >= AUDIO_QUEUE_BASE)
        return true;
    if (id >= 0 && id < g_Audio.assets.Count())
        return g_Audio.assets[id] != nullptr;
    return false;
}

// Kind 103 gives false, since Audio_Load leaves its compressed flag unset and its samples are
// decoded into a buffer during preparation.
bool Audio_IsDecoded(const SoundAsset* sound)
{
    return sound != nullptr && (sound->streamedFromFile || sound->compressed);
}

void Audio_FreeSoundAsset(SoundAsset* sound)
{
    if (sound == nullptr)
        return;
    // Has to happen while the pointer is still valid, before the asset is deleted.
    Audio_ForgetRamp(sound);
    MemFree(sound->fileName);
    MemFree(sound->bundlePath);
    if (sound->alBuffer > 0 && alIsBuffer(ALuint(sound->alBuffer)))
    {
        const ALuint buffer = ALuint(sound->alBuffer);
        alDeleteBuffers(1, &buffer);
    }
    delete sound;
}

void Audio_FreeAssets()
{
    // Runs before the deletions, while the sounds still exist.
    AudioGroup_ForgetSounds();
    for (SoundAsset*& sound : g_Audio.assets)
    {
        Audio_FreeSoundAsset(sound);
        sound = nullptr;
    }
    g_Audio.assets.Resize(0);
    FreeNames();
}

// Returns the first empty slot, growing a full table: with 8 slots used and a growth of 4, it
// becomes 12 long and 8 is returned. The slot is not reserved, so the caller must fill it before
// asking again. growth must be at least 1; -1 means the table could not grow.
int32_t Audio_TakeSlot(TArray<SoundAsset*>& table, int32_t growth)
{
    for (int32_t i = 0; i < table.Count(); ++i)
    {
        if (table[i] == nullptr)
            return i;
    }
    const int32_t slot = table.Count();
    if (!table.Resize(slot + growth))
        return -1;
    for (int32_t i = slot; i < table.Count(); ++i)
        table[i] = nullptr;
    return slot;
}
