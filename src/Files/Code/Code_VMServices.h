// What the interpreter offers the value model below it: calling script
// functions, variable names, error reports and its roots for the collector.
#pragma once

#include <cstdint>

class ZrObjectBase;
struct CCode;
struct RValue;

// Fills g_InterpreterServices (Code_Services.h).
void Interpreter_InstallServices();
