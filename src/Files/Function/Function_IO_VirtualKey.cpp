// virtual_key_* (and their Vesk_ names): adding, deleting, showing and
// hiding virtual keys; an invalid handle is a runtime error.
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_IO.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/IO_VirtualKey.h"

namespace
{

// Raises the error for an unknown handle and still returns null, so each caller tests the result
// before touching a key.
VirtualKey* Checked(int32_t handle)
{
    VirtualKey* vk = VirtualKey_FromHandle(handle);
    if (vk == nullptr)
        RuntimeError("Illegal virtual key handle");
    return vk;
}

// The handle of the new key, in use but not shown; -1 when every slot is.
double VirtualKeyAdd(int32_t x, int32_t y, int32_t width, int32_t height, int32_t key)
{
    VirtualKey* vk = VirtualKey_FindFree();
    if (vk == nullptr)
        return -1.0;
    vk->left = x;
    vk->top = y;
    vk->width = width;
    vk->height = height;
    // The far edges are stored next to the size, so code that moves or resizes a key must update
    // both. With x 10 and width 30, right is 40.
    vk->right = x + width;
    vk->bottom = y + height;
    vk->reserved[0] = vk->reserved[1] = 0;
    vk->key = key;
    vk->button = 0;
    // Assigned, not or-ed, so a visible bit left from the slot's earlier use is cleared.
    vk->flags = VIRTUAL_KEY_IN_USE;
    // Handles are the slot index plus one: the first slot gives 1, and 0 is never handed out.
    return double(vk - g_IO.step.virtualKeys) + 1.0;
}
void VirtualKeyDelete(int32_t handle)
{
    // VirtualKey_Delete takes the slot index, not the handle, so handle 3 deletes slot 2.
    if (Checked(handle) != nullptr)
        VirtualKey_Delete(handle - 1);
}
void VirtualKeyShow(int32_t handle)
{
    if (VirtualKey* vk = Checked(handle))
        vk->flags |= VIRTUAL_KEY_VISIBLE;
}
void VirtualKeyHide(int32_t handle)
{
    // Clears only the visible bit; the key stays in use, its handle stays valid and VirtualKeyShow
    // can bring it back.
    if (VirtualKey* vk = Checked(handle))
        vk->flags &= uint16_t(~VIRTUAL_KEY_VISIBLE);
}

} // namespace

// Each function is registered under two names with the same argument count.
void InitVirtualKeyFunctions()
{
    RegisterBuiltin("Vesk_AddVirtualKey", Builtin_Bind<VirtualKeyAdd>, 5);
    RegisterBuiltin("virtual_key_add", Builtin_Bind<VirtualKeyAdd>, 5);
    RegisterBuiltin("Vesk_DeleteVirtualKey", Builtin_Bind<VirtualKeyDelete>, 1);
    RegisterBuiltin("virtual_key_delete", Builtin_Bind<VirtualKeyDelete>, 1);
    RegisterBuiltin("Vesk_ShowVirtualKey", Builtin_Bind<VirtualKeyShow>, 1);
    RegisterBuiltin("virtual_key_show", Builtin_Bind<VirtualKeyShow>, 1);
    RegisterBuiltin("Vesk_HideVirtualKey", Builtin_Bind<VirtualKeyHide>, 1);
    RegisterBuiltin("virtual_key_hide", Builtin_Bind<VirtualKeyHide>, 1);
}
