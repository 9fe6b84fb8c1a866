// What the sequences offer the layers below them: the game loop's hooks
// (Run_SequenceHooks.h), the layers' sequence elements and sprite
// animation, the sprites' own sequences, the asset lookup of sequences and
// curves, and the SEQN and ACRV chunk readers; installed at start-up.
#pragma once

void Sequences_InstallServices();
// Back to the start-up state: no sequences, instances or curves, the
// counters, pending events and prototypes forgotten.
void Sequences_ResetState();
