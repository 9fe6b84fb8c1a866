// The recording GL device with graphics started on it at 640 x 480, keeping
// no calls and no vertex bytes (only counts), for the benchmarks that draw.
#pragma once

#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics_API/CommonOpenGL/GLDevice/GL_Recorder.h"
#include "Linux/Window/X11_WindowM.h"

#include <cstdlib>

struct RecordedDevice
{
    GLRecorder gl;
    RecordedDevice()
    {
        gl.keepCalls = false;
        gl.keepVertexBytes = false;
        g_ClientWidth = 640;
        g_ClientHeight = 480;
        if (!GR_D3D_Init(0, 640, 480, 0))
            abort();
        gl.Clear();
    }
    ~RecordedDevice() { Graphics_Reset(); }
};
