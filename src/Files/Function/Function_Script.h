// The script builtins: script_exists, script_get_name, script_execute and
// script_execute_ext.
#pragma once

// Registers the four script builtins in that order.
void InitScriptFunctions();
