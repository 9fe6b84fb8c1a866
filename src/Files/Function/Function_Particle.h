// The particle family's builtins (part_*, effect_create_below,
// effect_create_above, effect_clear).
#pragma once

// Registers the family in its table order; the three builtins that put
// systems on layers exist only in version-2 games.
void InitParticleFunctions();
