// The data layer's part in the sound system's services (Sound_DataServices.h).
#pragma once

// Fills g_SoundDataServices; called at start-up.
void Data_InstallAudioServices();
