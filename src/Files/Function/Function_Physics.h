// The physics builtins (physics_*).
#pragma once

// Registers the physics builtins in their table order.
void Physics_RegisterBuiltins();
