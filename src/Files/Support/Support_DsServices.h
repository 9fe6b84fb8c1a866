// What the data structures and buffers offer the layers below them: fills
// g_DataServices (Code_Services.h) at start-up.
#pragma once

void Data_InstallServices();
