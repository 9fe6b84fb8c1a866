// The readers of sequence and animation-curve game data and the binding of
// the sequences' event and moment functions.
#pragma once

#include <cstdint>

class CSequence;
class ZrObjectBase;

// The SEQN chunk: every sequence into the sequence table, its id its
// position in the chunk. False after the load error when an offset or count
// does not fit the file.
bool Sequence_Load(const uint8_t* payload, uint32_t length);
// The ACRV chunk: every curve into the curve table.
bool AnimCurve_Load(const uint8_t* payload, uint32_t length);
// One sequence record at a file offset (0 reads nothing); chunk names the
// chunk in load errors.
bool Sequence_ReadSequence(CSequence* sequence, uint32_t record, const char* chunk);
// The sequence of a sprite entry, kept as a root; null after the load error.
ZrObjectBase* Sequence_ReadSpriteSequence(uint32_t record, float* xorigin, float* yorigin);
// While the game is prepared: event members and moment functions bound by
// name. Always true.
bool Sequence_BindEventFunctions();
