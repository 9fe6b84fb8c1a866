// What the data structures and buffers offer the layers below them: fills
// g_DataServices (Code_Services.h) at start-up.
#pragma once

void Data_InstallServices();
// Back to the start-up state: every data structure, buffer, vertex buffer
// and GIF recording freed.
void Data_ResetState();
