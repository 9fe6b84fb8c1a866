// The sequence records shared by the SEQN chunk and sprite entries.
#pragma once

#include "gamebuilder/Build.h"

namespace gamebuilder
{

// Whether tracks of the model hold keyframes.
bool SequenceModelHasKeys(const std::string& model);
// One sequence record at the chunk's end; keyframe sections are aligned to
// 4 bytes of the chunk (its payload is placed on a 4-byte boundary).
void WriteSequenceRecord(BuildContext& ctx, Chunk& c, const SequenceDef& s);
const SequenceDef& SequenceByName(const GameFile& g, const std::string& name, int line);
// The index in SEQN of the sequence of that name (sprite_only ones have none).
int32_t SequenceIndexOf(const GameFile& g, const std::string& name, int line);

void WriteSeqn(BuildContext& ctx, Chunk& c);
void WriteAcrv(BuildContext& ctx, Chunk& c);
// SEQN is written when a sequence is not sprite_only.
bool SeqnPresent(const GameFile& g);

} // namespace gamebuilder
