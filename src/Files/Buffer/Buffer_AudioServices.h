// The data layer's part in the sound system's services (Sound_DataServices.h).
#pragma once

// Fills g_SoundDataServices; called at start-up (Data_InstallServices).
void Data_InstallAudioServices();
