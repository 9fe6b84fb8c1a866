// Cameras and the camera manager: ids and slots, lookups, the matrices of
// orthographic and perspective cameras, following, what a camera applies
// on the back buffer and on a surface, and the camera block of game saves
// (byte for byte, growth, dropped ids, method scripts, a cut block).
#include "Files/Graphics/Graphics_Camera.h"

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_GameSave.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_TestSupport.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Object/Object_TestSupport.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Save.h"
#include "Files/Run/Run_SaveStream.h"
#include "Files/Runner/Runner_GameFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

class Cameras : public RecordedGraphics
{
protected:
    void SetUp() override
    {
        RecordedGraphics::SetUp();
        Camera_Reset();
    }
    void TearDown() override
    {
        Camera_Reset();
        g_GameSaveCameras = {};
        RecordedGraphics::TearDown();
    }

    // The block through the game save's service entries, as a save writes
    // and reads it.
    static Bytes Saved()
    {
        Buffer_InstallGameSaveServices();
        Camera_InstallSaveServices();
        Buffer_Standard buffer(16, eBuffer_Grow, 1);
        g_GameSaveCameras.save(&buffer);
        return Bytes(buffer.m_pData, buffer.m_pData + buffer.m_UsedSize);
    }

    static bool Load(const Bytes& bytes)
    {
        Buffer_Standard buffer(bytes.data(), int32_t(bytes.size()));
        return g_GameSaveCameras.load(&buffer);
    }

    // Checks the block: true only when it is whole, read to its last byte.
    static bool Check(const Bytes& bytes)
    {
        Buffer_Standard buffer(bytes.data(), int32_t(bytes.size()));
        return g_GameSaveCameras.check(&buffer) && buffer.m_Position == int32_t(bytes.size());
    }
};

int32_t CameraCount()
{
    int32_t count = 0;
    for (int32_t i = 0; i < g_CameraManager.GetCapacity(); ++i)
        count += g_CameraManager.GetSlot(i) != nullptr;
    return count;
}

} // namespace

TEST_F(Cameras, IdsAreTheLowestFreeSlotsAndTheTableDoubles)
{
    EXPECT_EQ(g_CameraManager.CreateCamera()->GetID(), 0);
    EXPECT_EQ(g_CameraManager.GetCapacity(), 1);
    EXPECT_EQ(g_CameraManager.CreateCamera()->GetID(), 1);
    EXPECT_EQ(g_CameraManager.GetCapacity(), 2);
    EXPECT_EQ(g_CameraManager.CreateCamera()->GetID(), 2);
    EXPECT_EQ(g_CameraManager.GetCapacity(), 4);
    g_CameraManager.DestroyCamera(1);
    g_CameraManager.DestroyCamera(7);
    EXPECT_EQ(g_CameraManager.GetCamera(1), nullptr);
    EXPECT_EQ(g_CameraManager.CreateCamera()->GetID(), 1);

    g_CameraManager.SetActiveCamera(2);
    ASSERT_NE(g_CameraManager.GetActiveCamera(), nullptr);
    g_CameraManager.DestroyCamera(2);
    EXPECT_EQ(g_CameraManager.GetActiveCamera(), nullptr);
    EXPECT_EQ(g_CameraManager.GetCamera(-1), nullptr);
}

TEST_F(Cameras, AVersionTwoGameReadAfreshKeepsOnlyItsDefaultCamera)
{
    const RunGraphicsServices saved = g_RunGraphics;
    Graphics_InstallRunServices();
    g_CameraManager.CreateCamera();
    g_CameraManager.CreateCamera();
    g_GameFile.version2Mode = true;
    g_GameFileServices.resetTables();
    EXPECT_EQ(CameraCount(), 1);
    EXPECT_NE(g_CameraManager.GetCamera(g_DefaultCameraId), nullptr);
    // A game of the older format keeps no camera table of its own.
    Camera_Reset();
    g_GameFile.version2Mode = false;
    g_GameFileServices.resetTables();
    EXPECT_EQ(CameraCount(), 0);
    EXPECT_EQ(g_DefaultCameraId, -1);
    g_RunGraphics = saved;
}

TEST_F(Cameras, AQuickSlotNeverKeepsADestroyedCamera)
{
    CRoom room;
    CRoom* saved = Run_Room;
    Run_Room = &room;
    const int32_t id = g_CameraManager.CreateCamera()->GetID();
    room.m_views[0].camera = id;
    g_DefaultCameraId = id;
    g_CameraManager.RefreshQuickSlots();
    Run_Room = nullptr;
    // No room runs, so nothing refreshes the quick slots.
    g_CameraManager.DestroyCamera(id);
    EXPECT_EQ(g_CameraManager.GetCamera(id), nullptr);
    Run_Room = saved;
}

TEST_F(Cameras, OrthographicAndPerspectiveMatricesAndTheirTwoDFlag)
{
    CCamera* camera = g_CameraManager.CreateCamera();
    EXPECT_TRUE(camera->Is2D());
    EXPECT_FALSE(camera->IsPerspective());
    camera->SetViewWidth(200);
    camera->SetViewHeight(100);
    camera->SetViewAngle(30);
    camera->BuildMatrices();
    const Matrix4x4 p = camera->GetProjMatrix();
    EXPECT_FLOAT_EQ(p.m[0], 2.0f / 200);
    EXPECT_FLOAT_EQ(p.m[5], 2.0f / 100);
    EXPECT_FLOAT_EQ(p.m[10], 1.0f / 32000);
    // A turned orthographic camera stays 2D.
    EXPECT_TRUE(camera->Is2D());

    Matrix4x4 perspective;
    perspective.SetIdentity();
    perspective.m[11] = 1.0f;
    camera->SetProjMatrix(perspective);
    EXPECT_FALSE(camera->Is2D());
    camera->MarkDirty();
    camera->BuildMatrices();
    EXPECT_TRUE(camera->IsPerspective());
    EXPECT_FLOAT_EQ(camera->GetProjMatrix().m[0], 2.0f);
    EXPECT_FLOAT_EQ(camera->GetProjMatrix().m[5], -2.0f * 200 / 100);
    EXPECT_FALSE(camera->Is2D());

    // A perspective camera culls the whole room.
    CRoom room;
    room.m_width = 300;
    room.m_height = 200;
    CRoom* saved = Run_Room;
    Run_Room = &room;
    camera->Apply();
    Run_Room = saved;
    EXPECT_FLOAT_EQ(g_GraphicsState.viewWidth, 300);
    EXPECT_FLOAT_EQ(g_GraphicsState.viewAngle, 0);
}

TEST_F(Cameras, ApplyGivesTheViewAreaAndFlipsTheProjectionOnlyOnTheBackBuffer)
{
    CCamera* camera = g_CameraManager.CreateCamera();
    camera->SetViewX(10);
    camera->SetViewY(20);
    camera->SetViewWidth(320);
    camera->SetViewHeight(240);
    camera->SetViewAngle(90);
    camera->MarkDirty();
    camera->Apply();
    const GraphicsState& g = g_GraphicsState;
    EXPECT_NEAR(g.viewX, 10, 1e-3);
    EXPECT_NEAR(g.viewY, 20, 1e-3);
    EXPECT_NEAR(g.viewWidth, 320, 1e-3);
    EXPECT_NEAR(g.viewHeight, 240, 1e-3);
    // The view area's angle is read back from the matrices, turning the
    // other way round (the cull rectangle is the same).
    EXPECT_NEAR(g.viewAngle, 270, 1e-3);
    Matrix4x4 sent;
    Graphics_GetMatrix(MATRIX_PROJECTION, sent);
    const Matrix4x4 stored = camera->GetProjMatrix();
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(sent.m[i], i % 4 == 1 ? -stored.m[i] : stored.m[i]) << i;

    const int32_t surface = Surface_Create(16, 16, -1);
    ASSERT_TRUE(Surface_SetTarget(0, surface));
    camera->Apply();
    Graphics_GetMatrix(MATRIX_PROJECTION, sent);
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(sent.m[i], stored.m[i]) << i;
    ASSERT_TRUE(Surface_PopTarget());
}

TEST_F(Cameras, FollowingKeepsTheBorderTheSpeedAndTheRoom)
{
    objtest::World w("object obj\nend\n");
    w.room.m_width = 1000;
    w.room.m_height = 1000;
    CInstance* instance = w.Create(0, 0, 500.5f, 400.0f);
    CCamera* camera = g_CameraManager.CreateCamera();
    camera->SetViewWidth(64);
    camera->SetViewHeight(64);
    camera->SetTarget(instance->m_id);

    // Border 32 of 64: always centred; speed -1 jumps there at once.
    camera->SetBorderX(32);
    camera->SetBorderY(10);
    camera->SetSpeedX(-1);
    camera->SetSpeedY(-1);
    camera->Update();
    EXPECT_FLOAT_EQ(camera->GetViewX(), 500 - 32);
    EXPECT_FLOAT_EQ(camera->GetViewY(), 400 + 10 - 64);

    // Speed 0 never moves; speed 5 at most 5.
    instance->m_x = 700;
    camera->SetSpeedX(0);
    camera->Update();
    EXPECT_FLOAT_EQ(camera->GetViewX(), 468);
    camera->SetSpeedX(5);
    camera->Update();
    EXPECT_FLOAT_EQ(camera->GetViewX(), 473);

    // A view wider than the room ends at a negative position.
    w.room.m_width = 50;
    camera->SetSpeedX(-1);
    camera->Update();
    EXPECT_FLOAT_EQ(camera->GetViewX(), -14);

    // A dead target: the view stays.
    instance->m_instanceFlags |= INSTANCE_DEAD;
    camera->SetViewX(3);
    camera->Update();
    EXPECT_FLOAT_EQ(camera->GetViewX(), 3);
}

TEST_F(Cameras, TheSaveBlockRoundTripsByteForByte)
{
    CCamera* a = g_CameraManager.CreateCamera();
    a->SetViewX(1.5f);
    a->SetViewWidth(320);
    a->SetViewHeight(200);
    a->SetSpeedX(-1);
    a->SetBorderY(12);
    a->SetTarget(100042);
    RValue script;
    RValue_SetReal(&script, 100003);
    a->SetUpdateScript(script);
    a->BuildMatrices();
    CCamera* b = g_CameraManager.CreateCamera();
    b->SetViewAngle(45);
    b->MarkDirty();
    g_CameraManager.DestroyCamera(g_CameraManager.CreateCamera()->GetID());

    const Bytes first = Saved();
    // Count 4, two present cameras of 448 bytes, two empty slots.
    EXPECT_EQ(first.size(), size_t(4 + 4 * 4 + 2 * 448));
    g_CameraManager.CreateCamera();
    // Checking the block changes no camera.
    ASSERT_TRUE(Check(first));
    EXPECT_EQ(CameraCount(), 3);
    ASSERT_TRUE(Load(first));
    EXPECT_EQ(CameraCount(), 2);
    EXPECT_EQ(Saved(), first);
    const CCamera* loaded = g_CameraManager.GetCamera(0);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetTarget(), 100042);
    EXPECT_EQ(loaded->GetUpdateScript().real, 100003);
    EXPECT_TRUE(g_CameraManager.GetCamera(1)->IsDirty());
}

TEST_F(Cameras, LoadingGrowsTheTableAndDropsMethodScriptsAndUnreasonableIds)
{
    // Cameras at ids 0 and 5 into a table of 2: 21 slots, 1 to 4 empty.
    g_CameraManager.CreateCamera();
    CCamera* moved = g_CameraManager.CreateCamera();
    RValue method;
    MakeMethodValue(&method);
    method.flags = 0;
    moved->SetBeginScript(method);
    RValue_Free(&method);
    ASSERT_NE(moved->GetProxy(), nullptr);
    Bytes block = Saved();
    // Slot 1's camera record starts after the count, slot 0 (presence and
    // 448 bytes) and slot 1's presence; its id is the record's first word.
    const int32_t five = 5;
    memcpy(&block[4 + 4 + 448 + 4], &five, 4);
    g_CameraManager.Clear();
    g_CameraManager.CreateCamera();
    g_CameraManager.CreateCamera();
    ASSERT_EQ(g_CameraManager.GetCapacity(), 2);
    ASSERT_TRUE(Load(block));
    EXPECT_EQ(g_CameraManager.GetCapacity(), 21);
    for (int32_t id = 1; id < 5; ++id)
        EXPECT_EQ(g_CameraManager.GetCamera(id), nullptr) << id;
    ASSERT_NE(g_CameraManager.GetCamera(5), nullptr);
    // The method comes back as no script.
    EXPECT_EQ(g_CameraManager.GetCamera(5)->GetBeginScript().real, -1);

    // An id far beyond the table drops that camera instead of growing the
    // table to it.
    const int32_t huge = 0x7FFFFFF0;
    memcpy(&block[4 + 4 + 448 + 4], &huge, 4);
    ASSERT_TRUE(Load(block));
    EXPECT_EQ(g_CameraManager.GetCapacity(), 21);
    EXPECT_EQ(CameraCount(), 1);

    // A block cut short is reported by the check and by loading; what was
    // read stays.
    block.resize(block.size() - 10);
    EXPECT_FALSE(Check(block));
    EXPECT_FALSE(Load(block));
    EXPECT_EQ(CameraCount(), 1);
    // A slot count the data cannot hold, or a negative one, is damage.
    for (const int32_t count : {0x7FFFFFFF, -3})
    {
        memcpy(&block[0], &count, 4);
        EXPECT_FALSE(Check(block)) << count;
        EXPECT_FALSE(Load(block)) << count;
    }
}

namespace
{

// destroy_camera() for the script below: destroys the camera under test.
int32_t g_Doomed = -1;
void DestroyCameraBuiltin(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    g_CameraManager.DestroyCamera(g_Doomed);
    RValue_SetUndefined(&result);
}

} // namespace

TEST_F(Cameras, AScriptMayDestroyItsOwnCamera)
{
    vmtest::GameOptions options;
    options.builtins.push_back({"destroy_camera", DestroyCameraBuiltin, 0});
    objtest::World w(
        "code kill\n    call.i destroy_camera 0\n    popz.v\n    exit.i\nend\nscript kill kill\n", options);
    g_CameraManager.EnsureScriptInstance();
    CCamera* camera = g_CameraManager.CreateCamera();
    g_Doomed = camera->GetID();
    RValue script;
    RValue_SetReal(&script, 100000);
    camera->SetUpdateScript(script);
    camera->MarkDirty();
    // The update script destroys the camera it belongs to; the update
    // stops there and the camera is freed once no camera script runs.
    camera->Update();
    EXPECT_EQ(g_CameraManager.GetCamera(g_Doomed), nullptr);
    g_CameraManager.FreeDestroyed();
    EXPECT_EQ(g_CameraManager.CreateCamera()->GetID(), g_Doomed);
    g_CameraManager.RoomEnd();
}
