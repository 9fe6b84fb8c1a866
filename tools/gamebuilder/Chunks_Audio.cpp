// SOND, AGRP and AUDO, and the audio group files.
#include "gamebuilder/Build.h"

namespace gamebuilder
{

// Writes the sound table, the audio group names and the embedded sound data, both for the main
// file and for the separate files of the other groups. Selection by group is the shared step: it
// keeps list order, skips empty slots and sounds without data, and treats every sound as group 0
// when no groups are declared. The data index stored with a sound is its position in that
// selection, so the data must be written from the same selection. The pointers returned refer into
// the game file's sound list.
std::vector<const SoundDef*> GameFile::SoundsOfGroup(int32_t group) const
{
    std::vector<const SoundDef*> list;
    for (const SoundDef& s : sounds)
    {
        const int32_t own = audioGroups.empty() ? 0 : s.group;
        if (!s.empty && s.data && own == group)
            list.push_back(&s);
    }
    return list;
}

int32_t GameFile::SoundDataIndex(const SoundDef& sound) const
{
    // An explicit index wins over the computed one.
    if (sound.dataIndex)
        return *sound.dataIndex;
    const std::vector<const SoundDef*> list = SoundsOfGroup(audioGroups.empty() ? 0 : sound.group);
    // Compares addresses, so the argument must be the element of the sound list and not a copy. If
    // the first and third of three sounds have data, the indices are 0, -1 and 1.
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] == &sound)
            return static_cast<int32_t>(i);
    return -1;
}

void WriteSond(BuildContext& ctx, Chunk& c)
{
    const GameFile& g = ctx.game;
    const std::vector<size_t> records = WriteRecordTable(c, g.sounds);
    for (size_t i = 0; i < g.sounds.size(); ++i)
    {
        const SoundDef& s = g.sounds[i];
        // Empty slots have no reference to resolve: their record index is SIZE_MAX.
        if (s.empty)
            continue;
        c.ResolveHere(records[i]);
        ctx.StringRef(c, s.name);
        c.I32(s.kind);
        c.U32(0);
        ctx.StringRef(c, s.fileName);
        c.U32(0);
        c.F32(s.volume);
        c.U32(0);
        c.I32(s.group);
        c.I32(g.SoundDataIndex(s));
    }
}

void WriteAgrp(BuildContext& ctx, Chunk& c)
{
    const GameFile& g = ctx.game;
    c.U32(static_cast<uint32_t>(g.audioGroups.size()));
    std::vector<size_t> refs;
    for (size_t i = 0; i < g.audioGroups.size(); ++i)
        refs.push_back(c.ForwardRef());
    for (size_t i = 0; i < g.audioGroups.size(); ++i)
    {
        c.ResolveHere(refs[i]);
        ctx.StringRef(c, g.audioGroups[i]);
    }
}

void WriteAudo(BuildContext& ctx, Chunk& c)
{
    // Only group 0 is embedded here; the data of the other groups goes to BuildAudioGroupFiles.
    const std::vector<const SoundDef*> list = ctx.game.SoundsOfGroup(0);
    c.U32(static_cast<uint32_t>(list.size()));
    std::vector<size_t> refs;
    for (size_t i = 0; i < list.size(); ++i)
        refs.push_back(c.ForwardRef());
    for (size_t i = 0; i < list.size(); ++i)
    {
        // Padding comes before the reference is resolved, otherwise the reference would point at
        // the padding instead of the length word.
        c.Align(4);
        c.ResolveHere(refs[i]);
        c.U32(static_cast<uint32_t>(list[i]->data->size()));
        c.Bytes(*list[i]->data);
    }
}

std::vector<uint8_t> AudoPayload(const std::vector<const SoundDef*>& sounds, uint32_t base)
{
    Chunk c;
    c.U32(static_cast<uint32_t>(sounds.size()));
    // Room for the offsets, filled in directly below, as no relocation pass runs over this chunk.
    c.Zeros(4 * sounds.size());
    for (size_t i = 0; i < sounds.size(); ++i)
    {
        c.Align(4);
        // With base 16 and two sounds the table takes 12 bytes, so the first entry is stored as
        // 28. If its data has 5 bytes it ends at 21, and the second starts at 24, stored as 40.
        c.PutU32(4 + 4 * i, static_cast<uint32_t>(base + c.Size()));
        c.U32(static_cast<uint32_t>(sounds[i]->data->size()));
        c.Bytes(*sounds[i]->data);
    }
    return c.bytes;
}

std::map<int32_t, std::vector<uint8_t>> GameFile::BuildAudioGroupFiles() const
{
    std::map<int32_t, std::vector<uint8_t>> files;
    // Group 0 lies in the main file. A group without sound data gets no file.
    for (size_t group = 1; group < audioGroups.size(); ++group)
    {
        const std::vector<const SoundDef*> list = SoundsOfGroup(static_cast<int32_t>(group));
        if (list.empty())
            continue;
        // The payload starts after two headers of eight bytes each.
        const std::vector<uint8_t> payload = AudoPayload(list, 16);
        Chunk file;
        file.Bytes({'F', 'O', 'R', 'M'});
        // Counts the inner header too: a payload of 100 bytes stores 108.
        file.U32(static_cast<uint32_t>(payload.size() + 8));
        file.Bytes({'A', 'U', 'D', 'O'});
        file.U32(static_cast<uint32_t>(payload.size()));
        file.Bytes(payload);
        files[static_cast<int32_t>(group)] = file.bytes;
    }
    return files;
}

} // namespace gamebuilder
