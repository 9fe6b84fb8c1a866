// The buffer table's services for input recording (IO_BufferServices.h).
#pragma once

void Data_InstallInputServices();
