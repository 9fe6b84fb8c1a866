// The running room's instance lists: insertion by depth.
#include "Files/Object/Object_TestSupport.h"
#include "Files/Room/Room_Class.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace objtest;

namespace
{

// The ids of a room's active list after the depths are inserted in order
// (ids 1, 2, ...), each search starting from near(the instances so far).
template <typename Near> std::vector<int32_t> InsertedOrder(const std::vector<float>& depths, Near near)
{
    CRoom room;
    std::vector<CInstance*> made;
    for (const float depth : depths)
    {
        CInstance* instance = CInstance::New(int32_t(made.size()) + 1, -1, false, 0.0f, 0.0f);
        instance->m_depth = depth;
        room.InsertByDepth(instance, near(made));
        made.push_back(instance);
    }
    std::vector<int32_t> ids = ActiveIds(room);
    EXPECT_EQ(room.m_activeCount, int32_t(depths.size()));
    for (CInstance* instance : made)
    {
        room.UnlinkActive(instance);
        delete instance;
    }
    return ids;
}

} // namespace

// Wherever the search for the place starts, the instance lands where the
// walk from the last instance puts it: after the last one whose sort depth
// is at or below its depth, else first (NaN depths are at or below
// nothing).
TEST(RoomLists, AnInsertionByDepthLandsInOnePlaceWhereverItsSearchStarts)
{
    World world("object thing\nend\n");
    const float nan = std::nanf("");
    const std::vector<std::vector<float>> cases = {
        {0, 0, 0, 0},
        {1, 2, 3, 4},
        {4, 3, 2, 1},
        {5, 1, 5, 3, 1, 9, 3, -2, 5},
        {2, nan, 1, 2, nan, 0, 3, nan, 2},
        {nan, nan, 1, nan, 0},
        {-0.0f, 0.0f, -1e30f, 1e30f, 0.5f, -0.0f},
    };
    for (const std::vector<float>& depths : cases)
    {
        const std::vector<int32_t> fromLast =
            InsertedOrder(depths, [](const std::vector<CInstance*>&) -> CInstance* { return nullptr; });
        // From the one inserted before, and from each instance there is.
        EXPECT_EQ(InsertedOrder(depths, [](const std::vector<CInstance*>& made)
                                { return made.empty() ? nullptr : made.back(); }),
                  fromLast);
        for (size_t from = 0; from < depths.size(); ++from)
            EXPECT_EQ(InsertedOrder(depths, [from](const std::vector<CInstance*>& made)
                                    { return made.size() > from ? made[from] : nullptr; }),
                      fromLast)
                << from;
    }
    // Equal depths keep the order they came in.
    EXPECT_EQ(InsertedOrder({0, 0, 0}, [](const std::vector<CInstance*>&) -> CInstance* { return nullptr; }),
              (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(InsertedOrder({3, 1, 2}, [](const std::vector<CInstance*>&) -> CInstance* { return nullptr; }),
              (std::vector<int32_t>{2, 3, 1}));
}
