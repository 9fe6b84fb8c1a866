/*
 * Defines the shared service tables, whose entries are null before any dynamic initialiser runs.
 */
#include "Files/Code/Code_Services.h"

InterpreterServices g_InterpreterServices = {};
ExtensionServices g_ExtensionServices = {};
DataServices g_DataServices = {};
