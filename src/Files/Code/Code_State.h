// The value model's program-wide state brought back to what it is at
// start-up, for the next game of an -exit chain, each test and each fuzz
// input. The app runs every layer's reset, the latest layer first
// (Program_ResetAll, App_Services.h).
#pragma once

// In order: the collector (every object reclaimed, the global object and the
// object layer's prototypes forgotten, empty generations), the object table,
// the builtin registry and the argument scratch, the array owner and the
// value container, the comparison tolerance, the random seed (0), the
// game-speed clock (no rate), the error
// flags, the settings record, and the clock and file-system edges (their
// Linux backends).
void Foundation_ResetState();
