// camera_*: the cameras of version-2 games. Each sets its result to -1
// first, checks its argument count itself (a wrong count is a runtime error
// naming the builtin) and returns -1 for an id that names no camera.
#include "Files/Function/Function_Graphics.h"

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Camera.h"

namespace
{

// -1 as the call's result, and its argument count checked: false after the
// error (when errors are captured and it returns), and nothing else
// happens (the arguments past the count are not there to read).
bool CameraCount(BuiltinCall& call, int expected, const char* name)
{
    // Set before the count is tested, so every early return in the callers already leaves -1
    // behind. Setters that succeed don't touch the result again, so they return -1 too.
    RValue_SetReal(&call.result, -1.0);
    if (call.argc == expected)
        return true;
    RuntimeError("%s() - wrong number of arguments", name);
    return false;
}

// The id argument, read before anything is looked up (its conversion may
// run game code).
int32_t CameraId(BuiltinCall& call)
{
    return BuiltinReadArg<int32_t>(call.args, 0);
}

// The call's camera (null when the id names none), the count checked.
CCamera* CameraCall(BuiltinCall& call, int expected, const char* name)
{
    // The count comes first because CameraId reads argument 0, which a call without arguments
    // doesn't have.
    if (!CameraCount(call, expected, name))
        return nullptr;
    return g_CameraManager.GetCamera(CameraId(call));
}

// A setter's values (from argument 1 on) are read only for a camera that
// exists, through the builtin's door (a struct's valueOf may destroy the
// camera), and the camera is found again by its id before it takes them.
template <typename Read, typename Take> void OnCamera(BuiltinCall& call, Read read, Take take)
{
    // The count is not checked here: a caller runs CameraCount before this, since argument 0 is
    // read at once.
    const int32_t id = CameraId(call);
    // The lookup is passed as a function of the id, not as a pointer, so that it can be run again
    // after the values are read.
    Builtin_ReadFor([&] { return g_CameraManager.GetCamera(id); }, read, take);
}

// No argument is read here. The new camera's id replaces the -1 set on entry.
void Create(BuiltinCall& call)
{
    RValue_SetReal(&call.result, -1.0);
    if (call.argc != 0)
        RuntimeError("camera_create() - doesn't take any arguments");
    RValue_SetReal(&call.result, g_CameraManager.CreateCamera()->GetID());
}

// Four arguments are required (position and size) and six more are optional, each tested against
// the count by itself. With six arguments the angle and the target come from the script, while the
// speeds stay at -1 and the borders at 0.
void CreateView(BuiltinCall& call)
{
    RValue_SetReal(&call.result, -1.0);
    if (call.argc < 4)
        RuntimeError("camera_create_view() - must have at least 4 arguments");
    // The arguments are made plain before the camera is created, so the reads below run no game
    // code while the camera pointer is held.
    BuiltinPlainArgs<10> plain(call.args, call.argc);
    RValue* args = plain.Args();
    const int argc = plain.Count();
    CCamera* camera = g_CameraManager.CreateCamera();
    camera->SetViewX(GetArgFloat(args, 0));
    camera->SetViewY(GetArgFloat(args, 1));
    camera->SetViewWidth(GetArgFloat(args, 2));
    camera->SetViewHeight(GetArgFloat(args, 3));
    camera->SetViewAngle(argc >= 5 ? GetArgFloat(args, 4) : 0.0f);
    camera->SetTarget(argc >= 6 ? GetArgInt32(args, 5) : -1);
    camera->SetSpeedX(argc >= 7 ? GetArgFloat(args, 6) : -1.0f);
    camera->SetSpeedY(argc >= 8 ? GetArgFloat(args, 7) : -1.0f);
    camera->SetBorderX(argc >= 9 ? GetArgFloat(args, 8) : 0.0f);
    camera->SetBorderY(argc >= 10 ? GetArgFloat(args, 9) : 0.0f);
    // Built after the last setter, so the matrices already match the given position, size and
    // angle when the script receives the id.
    camera->BuildMatrices();
    RValue_SetReal(&call.result, camera->GetID());
}

// An id that names no camera is ignored without an error, and the result is -1 whether or not a
// camera was destroyed.
void Destroy(BuiltinCall& call)
{
    if (!CameraCount(call, 1, "camera_destroy"))
        return;
    const int32_t id = CameraId(call);
    if (g_CameraManager.GetCamera(id) != nullptr)
        g_CameraManager.DestroyCamera(id);
}

// The result stays -1 after a successful apply as well, so a script can't tell from it whether the
// camera was found.
void Apply(BuiltinCall& call)
{
    if (CCamera* camera = CameraCall(call, 1, "camera_apply"))
        camera->Apply();
}

// With no camera active the answer is -1, the same value the other builtins give for a missing
// camera.
void GetActive(BuiltinCall& call)
{
    const CCamera* camera = g_CameraManager.GetActiveCamera();
    RValue_SetReal(&call.result, camera != nullptr ? camera->GetID() : -1);
}

void GetDefault(BuiltinCall& call)
{
    // The stored id is looked up on each read, so a default whose camera no longer exists reads as
    // -1 and not as a stale id.
    RValue_SetReal(&call.result,
                   g_CameraManager.GetCamera(g_DefaultCameraId) != nullptr ? g_DefaultCameraId : -1);
}

// Takes a converted id instead of the raw call, so it has no count check of its own. An id that
// names no camera leaves the previous default in place.
void SetDefault(int32_t id)
{
    if (g_CameraManager.GetCamera(id) != nullptr)
        g_DefaultCameraId = id;
}

// The 16 numbers of a matrix array argument.
template <bool View> void SetMatrix(BuiltinCall& call)
{
    const char* name = View ? "camera_set_view_mat" : "camera_set_proj_mat";
    if (!CameraCount(call, 2, name))
        return;
    const int32_t id = CameraId(call);
    // This first lookup only decides whether to go on: for an unknown id the call returns -1 and
    // the array is not examined, so a bad array raises no error then.
    if (g_CameraManager.GetCamera(id) == nullptr)
        return;
    const RValue& value = call.args[1];
    // The null test has to come before the length is read below.
    if ((value.kind & KIND_MASK) != KIND_ARRAY || value.arr == nullptr)
    {
        RuntimeError("%s() - array invalid (has it been created properly?)", name);
        return;
    }
    // Exactly 16 is required, neither 15 nor 17; this is also what keeps the fixed read of 16
    // items inside the array.
    if (value.arr->length != 16)
    {
        RuntimeError("%s() - must be 16 entries in array", name);
        return;
    }
    // The numbers are read from copies of the elements, made plain (an
    // element's valueOf may change the array, or destroy the camera, which
    // is looked up once they are read).
    BuiltinPlainArgs<16> elements(value.arr->items, 16);
    Matrix4x4 matrix;
    for (int32_t i = 0; i < 16; ++i)
        matrix.m[i] = GetArgFloat(elements.Args(), i);
    // Looked up a second time because the pointer from the first lookup may have gone stale while
    // the elements were converted. If the camera is gone, the new matrix is dropped and the result
    // stays -1.
    CCamera* camera = g_CameraManager.GetCamera(id);
    if (camera == nullptr)
        return;
    // A pending rebuild must not overwrite the new matrix later.
    if (camera->IsDirty())
        camera->BuildMatrices();
    if (View)
        camera->SetViewMatrix(matrix);
    else
        camera->SetProjMatrix(matrix);
}

// Changes of position, size or angle only mark the camera dirty, so a pending rebuild is done here
// first. Without it, camera_get_view_mat called right after camera_set_view_pos would return the
// matrix of the old position.
template <bool View> void GetMatrix(BuiltinCall& call)
{
    CCamera* camera = CameraCall(call, 1, View ? "camera_get_view_mat" : "camera_get_proj_mat");
    if (camera == nullptr)
        return;
    if (camera->IsDirty())
        camera->BuildMatrices();
    // Taken as a local copy, so the result array is filled from values that no longer depend on
    // the camera. The projection is read through the applied getter, not through one that mirrors
    // SetProjMatrix by name.
    const Matrix4x4 m = View ? camera->GetViewMatrix() : camera->GetAppliedProjMatrix();
    // The elements go out in index order 0 to 15, the same order SetMatrix reads them in, so a
    // returned array has the layout the setter expects.
    RValue_CreateRealArray(&call.result, 16, double(m.m[0]), double(m.m[1]), double(m.m[2]), double(m.m[3]),
                           double(m.m[4]), double(m.m[5]), double(m.m[6]), double(m.m[7]), double(m.m[8]),
                           double(m.m[9]), double(m.m[10]), double(m.m[11]), double(m.m[12]), double(m.m[13]),
                           double(m.m[14]), double(m.m[15]));
}

// The values index the name tables in SetScript and GetScript, so a reordering here must be
// repeated in both; otherwise errors would name the wrong builtin.
enum class Script
{
    Begin,
    End,
    Update
};

// The script argument is handed over as the raw value, without a conversion to a number. No game
// code runs between the lookup and the setter, so the pointer needs no second lookup.
template <Script Which> void SetScript(BuiltinCall& call)
{
    constexpr const char* kNames[] = {"camera_set_begin_script", "camera_set_end_script",
                                      "camera_set_update_script"};
    CCamera* camera = CameraCall(call, 2, kNames[int(Which)]);
    if (camera == nullptr)
        return;
    if (Which == Script::Begin)
        camera->SetBeginScript(call.args[1]);
    else if (Which == Script::End)
        camera->SetEndScript(call.args[1]);
    else
        camera->SetUpdateScript(call.args[1]);
}

template <Script Which> void GetScript(BuiltinCall& call)
{
    constexpr const char* kNames[] = {"camera_get_begin_script", "camera_get_end_script",
                                      "camera_get_update_script"};
    const CCamera* camera = CameraCall(call, 1, kNames[int(Which)]);
    if (camera == nullptr)
        return;
    // A reference to the value held by the camera, chosen by the template argument; the copy below
    // gives the caller a value of its own in place of the -1.
    const RValue& script = Which == Script::Begin ? camera->GetBeginScript()
                           : Which == Script::End ? camera->GetEndScript()
                                                  : camera->GetUpdateScript();
    RValue_Copy(&call.result, &script);
}

// A pair of float fields set by one builtin; dirty when they move the view.
template <void (CCamera::*SetA)(float), void (CCamera::*SetB)(float), bool Dirty>
void SetPair(BuiltinCall& call, const char* name)
{
    if (!CameraCount(call, 3, name))
        return;
    // Carries both numbers out of the single read step, so both are converted before either field
    // changes.
    struct Pair
    {
        float a, b;
    };
    OnCamera(
        call,
        [&] {
            // A braced list is evaluated from left to right, so argument 1 is converted before
            // argument 2. That order matters when a conversion runs game code.
            return Pair{BuiltinReadArg<float>(call.args, 1), BuiltinReadArg<float>(call.args, 2)};
        },
        [](CCamera* camera, const Pair& p)
        {
            (camera->*SetA)(p.a);
            (camera->*SetB)(p.b);
            // Marking the camera makes a later reader such as GetMatrix rebuild first; the
            // matrices are not rebuilt here, so several setters in a row cost one rebuild.
            if (Dirty)
                camera->MarkDirty();
        });
}

void SetViewPos(BuiltinCall& call)
{
    SetPair<&CCamera::SetViewX, &CCamera::SetViewY, true>(call, "camera_set_view_pos");
}
void SetViewSize(BuiltinCall& call)
{
    SetPair<&CCamera::SetViewWidth, &CCamera::SetViewHeight, true>(call, "camera_set_view_size");
}
void SetViewSpeed(BuiltinCall& call)
{
    // Speed, like the border below, passes false: the camera's matrices are not marked for a
    // rebuild by it.
    SetPair<&CCamera::SetSpeedX, &CCamera::SetSpeedY, false>(call, "camera_set_view_speed");
}
void SetViewBorder(BuiltinCall& call)
{
    SetPair<&CCamera::SetBorderX, &CCamera::SetBorderY, false>(call, "camera_set_view_border");
}

// The angle is a single value, so it doesn't go through SetPair, but it follows the same steps and
// marks the camera dirty like position and size.
void SetViewAngle(BuiltinCall& call)
{
    if (!CameraCount(call, 2, "camera_set_view_angle"))
        return;
    OnCamera(
        call, [&] { return BuiltinReadArg<float>(call.args, 1); },
        [](CCamera* camera, float angle)
        {
            camera->SetViewAngle(angle);
            camera->MarkDirty();
        });
}

// The target is read as a whole number, and -1 is what camera_create_view stores when no target is
// given. Setting it does not mark the matrices for a rebuild.
void SetViewTarget(BuiltinCall& call)
{
    if (!CameraCount(call, 2, "camera_set_view_target"))
        return;
    OnCamera(
        call, [&] { return BuiltinReadArg<int32_t>(call.args, 1); },
        [](CCamera* camera, int32_t target) { camera->SetTarget(target); });
}

// One field read by one builtin.
template <typename T, T (CCamera::*Get)() const> void GetField(BuiltinCall& call, const char* name)
{
    // A result of -1 is ambiguous for some fields: the speeds and the target default to -1 in
    // camera_create_view, so it can mean either the field's value or a missing camera.
    if (const CCamera* camera = CameraCall(call, 1, name))
        RValue_SetReal(&call.result, double((camera->*Get)()));
}

// GetField needs the builtin's name for its error message, while Builtin_Bind is given functions
// that take only the call. Each use of the macro makes such a function with the name filled in.
#define CAMERA_GETTER(function, type, getter, name)                                                          \
    void function(BuiltinCall& call)                                                                         \
    {                                                                                                        \
        GetField<type, &CCamera::getter>(call, name);                                                        \
    }
// The type must be the exact return type of the getter, since a member function pointer used as a
// template argument isn't converted: float for these, int32_t for the target.
CAMERA_GETTER(GetViewX, float, GetViewX, "camera_get_view_x")
CAMERA_GETTER(GetViewY, float, GetViewY, "camera_get_view_y")
CAMERA_GETTER(GetViewWidth, float, GetViewWidth, "camera_get_view_width")
CAMERA_GETTER(GetViewHeight, float, GetViewHeight, "camera_get_view_height")
CAMERA_GETTER(GetSpeedX, float, GetSpeedX, "camera_get_view_speed_x")
CAMERA_GETTER(GetSpeedY, float, GetSpeedY, "camera_get_view_speed_y")
CAMERA_GETTER(GetBorderX, float, GetBorderX, "camera_get_view_border_x")
CAMERA_GETTER(GetBorderY, float, GetBorderY, "camera_get_view_border_y")
CAMERA_GETTER(GetViewAngle, float, GetViewAngle, "camera_get_view_angle")
CAMERA_GETTER(GetViewTarget, int32_t, GetTarget, "camera_get_view_target")
#undef CAMERA_GETTER

} // namespace

void InitCameraFunctions()
{
    RegisterBuiltin("camera_create", Builtin_Bind<Create>, 0);
    // Registered with 4, the smallest count CreateView accepts, although its body reads up to ten
    // arguments.
    RegisterBuiltin("camera_create_view", Builtin_Bind<CreateView>, 4);
    RegisterBuiltin("camera_destroy", Builtin_Bind<Destroy>, 1);
    RegisterBuiltin("camera_apply", Builtin_Bind<Apply>, 1);
    RegisterBuiltin("camera_get_active", Builtin_Bind<GetActive>, 0);
    RegisterBuiltin("camera_get_default", Builtin_Bind<GetDefault>, 0);
    RegisterBuiltin("camera_set_default", Builtin_Bind<SetDefault>, 1);
    RegisterBuiltin("camera_set_view_mat", Builtin_Bind<SetMatrix<true>>, 2);
    RegisterBuiltin("camera_set_proj_mat", Builtin_Bind<SetMatrix<false>>, 2);
    RegisterBuiltin("camera_set_update_script", Builtin_Bind<SetScript<Script::Update>>, 2);
    RegisterBuiltin("camera_set_begin_script", Builtin_Bind<SetScript<Script::Begin>>, 2);
    RegisterBuiltin("camera_set_end_script", Builtin_Bind<SetScript<Script::End>>, 2);
    RegisterBuiltin("camera_set_view_pos", Builtin_Bind<SetViewPos>, 3);
    RegisterBuiltin("camera_set_view_size", Builtin_Bind<SetViewSize>, 3);
    RegisterBuiltin("camera_set_view_speed", Builtin_Bind<SetViewSpeed>, 3);
    RegisterBuiltin("camera_set_view_border", Builtin_Bind<SetViewBorder>, 3);
    RegisterBuiltin("camera_set_view_angle", Builtin_Bind<SetViewAngle>, 2);
    RegisterBuiltin("camera_set_view_target", Builtin_Bind<SetViewTarget>, 2);
    RegisterBuiltin("camera_get_view_mat", Builtin_Bind<GetMatrix<true>>, 1);
    RegisterBuiltin("camera_get_proj_mat", Builtin_Bind<GetMatrix<false>>, 1);
    RegisterBuiltin("camera_get_update_script", Builtin_Bind<GetScript<Script::Update>>, 1);
    RegisterBuiltin("camera_get_begin_script", Builtin_Bind<GetScript<Script::Begin>>, 1);
    RegisterBuiltin("camera_get_end_script", Builtin_Bind<GetScript<Script::End>>, 1);
    RegisterBuiltin("camera_get_view_x", Builtin_Bind<GetViewX>, 1);
    RegisterBuiltin("camera_get_view_y", Builtin_Bind<GetViewY>, 1);
    RegisterBuiltin("camera_get_view_width", Builtin_Bind<GetViewWidth>, 1);
    RegisterBuiltin("camera_get_view_height", Builtin_Bind<GetViewHeight>, 1);
    RegisterBuiltin("camera_get_view_speed_x", Builtin_Bind<GetSpeedX>, 1);
    RegisterBuiltin("camera_get_view_speed_y", Builtin_Bind<GetSpeedY>, 1);
    RegisterBuiltin("camera_get_view_border_x", Builtin_Bind<GetBorderX>, 1);
    RegisterBuiltin("camera_get_view_border_y", Builtin_Bind<GetBorderY>, 1);
    RegisterBuiltin("camera_get_view_angle", Builtin_Bind<GetViewAngle>, 1);
    RegisterBuiltin("camera_get_view_target", Builtin_Bind<GetViewTarget>, 1);
    // The view builtins follow the camera ones in the same call, so whoever calls this function
    // must not register them separately as well.
    InitViewFunctions();
}
