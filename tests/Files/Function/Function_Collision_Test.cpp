// The list forms of the collision and instance queries append the ids they
// find to a game ds_list (in order, or by distance from the query's origin)
// and answer how many they found; a missing list raises the ds error before
// anything is searched. mp_grid_to_ds_grid copies a grid's cells.
#include "Files/Code/Code_TestSupport.h"
#include "Files/Function/Function_GameBuiltins.h"
#include "Files/Motion/Motion_Grid.h"
#include "Files/Object/Collision_TestSupport.h"
#include "Files/Support/Support_DsCommon.h"
#include "Files/Support/Support_DsGrid.h"
#include "Files/Support/Support_DsList.h"

#include <gtest/gtest.h>

#include <vector>

using testsupport::ErrorOf;

namespace
{

const char* kObjects = R"(
object rock sprite=0 solid=1
end
object ghost sprite=0
end
)";

struct Call
{
    RValue result;
    std::vector<RValue> args;
    explicit Call(std::initializer_list<double> values)
    {
        RValue_SetUndefined(&result);
        for (double v : values)
        {
            RValue r;
            RValue_SetReal(&r, v);
            args.push_back(r);
        }
    }
    ~Call() { RValue_Free(&result); }
    void Run(BuiltinFn fn, CInstance* self = nullptr)
    {
        fn(result, self, nullptr, int(args.size()), args.data());
    }
};

std::vector<double> Contents(int32_t list)
{
    std::vector<double> out;
    const CDS_List* l = DsList_Find(list);
    for (int32_t i = 0; i < l->Size(); ++i)
        out.push_back(l->GetValue(i)->real);
    return out;
}

struct Lists
{
    ~Lists() { DS_FreeAll(); }
};

} // namespace

TEST(QueryLists, AppendTheIdsFoundInOrderOrByDistance)
{
    coltest::SpriteWorld sw(kObjects);
    Lists lists;
    CInstance* far = sw.Create(0, 100, 0);
    CInstance* near = sw.Create(1, 0, 0);
    CInstance* mid = sw.Create(0, 50, 0);
    const int32_t list = DsList_Create();
    {
        // Ordered from the line's first end point, after what the list holds.
        RValue old;
        RValue_SetReal(&old, -1.0);
        DsList_Find(list)->Add(&old);
        Call c({120, 5, -10, 5, -3, 0, 0, double(list), 1});
        c.Run(F_CollisionLineList);
        EXPECT_EQ(c.result.real, 3.0);
        EXPECT_EQ(Contents(list),
                  (std::vector<double>{-1, double(far->m_id), double(mid->m_id), double(near->m_id)}));
    }
    DsList_Clear(list);
    {
        Call c({55, 5, 0, double(list), 0}); // instance_position_list over rocks only
        c.Run(F_InstancePositionList);
        EXPECT_EQ(c.result.real, 1.0);
        EXPECT_EQ(Contents(list), (std::vector<double>{double(mid->m_id)}));
    }
    DsList_Clear(list);
    {
        Call c({0, 0, 200, 10, -3, 0, 0, double(list), 1}); // by distance from the centre (100, 5)
        c.Run(F_CollisionRectangleList);
        EXPECT_EQ(Contents(list),
                  (std::vector<double>{double(far->m_id), double(mid->m_id), double(near->m_id)}));
    }
    DsList_Clear(list);
    {
        Call c({2, 2, -3, double(list), 0}); // instance_place_list: self placed at (2, 2)
        c.Run(F_InstancePlaceList, mid);
        EXPECT_EQ(Contents(list), (std::vector<double>{double(near->m_id)}));
    }
    {
        // A list that does not exist: the ds error, nothing searched.
        Call c({0, 0, 10, -3, 0, 0, 999, 0});
        EXPECT_EQ(ErrorOf([&] { c.Run(F_CollisionCircleList); }),
                  "Data structure with index does not exist.");
        EXPECT_EQ(c.result.kind & KIND_MASK, uint32_t(KIND_UNDEFINED));
    }
}

TEST(QueryLists, GridCellsIntoADsGrid)
{
    Lists lists;
    struct Grids
    {
        ~Grids() { MotionGrid_FreeAll(); }
    } grids;
    const int32_t grid = MotionGrid_Create(0, 0, 3, 2, 10, 10);
    MotionGrid_AddCell(grid, 2, 1);
    const int32_t ds = DsGrid_NewIndex(3, 2);
    Call c({double(grid), double(ds)});
    c.Run(F_MpGridToDsGrid);
    const CDS_Grid* target = DsGrid_Find(ds);
    EXPECT_EQ(target->Cell(2, 1)->real, -1.0);
    EXPECT_EQ(target->Cell(0, 0)->real, 0.0);
    const int32_t wrong = DsGrid_NewIndex(2, 3);
    Call mismatch({double(grid), double(wrong)});
    EXPECT_EQ(ErrorOf([&] { mismatch.Run(F_MpGridToDsGrid); }),
              "Error, grid sizes do not match (mp_grid_to_ds_grid) ");
    Call missing({double(grid), 999});
    EXPECT_EQ(ErrorOf([&] { missing.Run(F_MpGridToDsGrid); }), "Invalid source or destination grid");
}
