/*
 * Supplies the starting input service: its two position conversions pass coordinates through
 * unchanged, and its other callbacks are null, so code using those has to test them before
 * calling.
 */
#include "Files/Graphics/Graphics_InputService.h"

namespace
{

void SameRoomPosition(int32_t windowX, int32_t windowY, int32_t* roomX, int32_t* roomY)
{
    *roomX = windowX;
    *roomY = windowY;
}

void SameGuiPosition(float windowX, float windowY, float* guiX, float* guiY)
{
    *guiX = windowX;
    *guiY = windowY;
}

} // namespace

GraphicsInputService GraphicsInputService_Default()
{
    GraphicsInputService service{};
    service.windowToRoom = SameRoomPosition;
    service.windowToGui = SameGuiPosition;
    return service;
}

GraphicsInputService g_GraphicsInputService = GraphicsInputService_Default();
