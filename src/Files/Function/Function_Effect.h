// The filter and effect builtins: fx_* and the layer effect builtins
// (layer_set_fx, layer_get_fx, layer_clear_fx, layer_enable_fx,
// layer_fx_is_enabled), a run of the resource family's table.
#pragma once

// Registers them in version-2 games; in others these names do not exist.
void Effect_RegisterBuiltins();
