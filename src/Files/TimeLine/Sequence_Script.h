// The script view of the sequence objects: each object gets its class name
// and the shared prototype of its class (accessor properties built once per
// class, kept as roots while the game runs).
#pragma once

class CSequenceBaseClass;

// Attaches the script class of the object's kind (key data by key kind,
// tracks by type).
void Sequence_AttachScriptClass(CSequenceBaseClass* object);
// Forgets the prototypes (the collector reclaims them with everything else
// when a game ends); the next object of each class makes its own again.
void Sequence_ForgetPrototypes();
