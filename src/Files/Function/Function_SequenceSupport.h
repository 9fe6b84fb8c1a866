// What the sequence, animation-curve and sequence-element builtins share,
// and their registrars.
#pragma once

#include "Files/Code/Code_RValue.h"

class CSequence;

namespace seqfn
{

// False (after the message as the runtime error) unless argc is n.
bool Arity(int argc, int n, const char* message);
// A sequence argument: a string names a sequence (exact), a sequence struct
// is itself, anything else is a sequence index. *otherKind: a struct of
// another kind was given (the result is then null).
CSequence* SequenceOf(const RValue* args, int index, bool* otherKind);

} // namespace seqfn

// sequence_* of the resource family (version-2 mode).
void Sequence_RegisterBuiltins();
// animcurve_* of the resource family (version-2 mode).
void AnimCurve_RegisterBuiltins();
// layer_sequence_* and sequence_instance_exists, after the layer family.
void InitLayerSequenceFunctions();
