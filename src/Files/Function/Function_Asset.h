// The asset builtins of the resource table.
#pragma once

// asset_get_index, asset_get_type.
void Asset_RegisterBuiltins();
