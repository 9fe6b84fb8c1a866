// The buffer layer's part in game saves: the typed values, the table and
// the save's own buffers that the world's game save reaches through
// GameSaveBufferServices (Files/Run/Run_SaveStream.h).
#pragma once

// Installs the services (Data_InstallServices, at start-up).
void Buffer_InstallGameSaveServices();
