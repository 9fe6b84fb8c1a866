// The buffer builtin family.
#pragma once

// Makes the buffer table's mutexes, installs the buffer services that the
// frame and the asynchronous event list call, and registers the 41
// buffer_* builtins in their table order.
void Buffer_InitFunctions();

// Registers the 23 vertex_* builtins in their table order, the checked
// writers among them (or the unchecked ones while txs_release_mode has
// switched them), and follows txs_release_mode from then on.
void VertexBuffer_InitFunctions();
// The checked (true) or unchecked (false) writers, vertex_submit and
// vertex_freeze under their names.
void VertexBuffer_SelectWriters(bool checked);
