// The event-data map of a dispatch is taken back by identity: the runner
// destroys the map it made, never one the game made under the same index.
#include "Files/Code/Code_EventContextMap.h"

#include "Files/Code/Code_EventContext.h"
#include "Files/Code/Code_Services.h"
#include "Files/Support/Support_DsCommon.h"
#include "Files/Support/Support_DsMap.h"

#include <gtest/gtest.h>

namespace
{

class EventDataMaps : public ::testing::Test
{
protected:
    void TearDown() override
    {
        DS_FreeAll();
        g_EventDataMap = -1;
    }
};

// What the game's event does with event_data.
enum class GameDoes
{
    Nothing,
    Destroys,
    DestroysAndMakesAnother,
};

TEST_F(EventDataMaps, TheRunnerDestroysOnlyTheMapItMade)
{
    struct Case
    {
        const char* name;
        GameDoes game;
    };
    for (const Case& c :
         {Case{"an event that leaves the map", GameDoes::Nothing},
          Case{"an event that destroys it", GameDoes::Destroys},
          Case{"an event that destroys it and makes another", GameDoes::DestroysAndMakesAnother}})
    {
        SCOPED_TRACE(c.name);
        const int32_t made = DsMap_Create();
        int32_t games = -1;
        {
            const EventDataMapScope scope(made);
            EXPECT_EQ(g_EventDataMap, made);
            if (c.game != GameDoes::Nothing)
                DsMap_Destroy(made);
            if (c.game == GameDoes::DestroysAndMakesAnother)
            {
                games = DsMap_Create();
                // (The case shows the fault only when the index comes again.)
                ASSERT_EQ(games, made);
                ASSERT_TRUE(DsMap_AddReal(games, "kept", 7));
            }
        }
        EXPECT_EQ(g_EventDataMap, -1);
        if (games < 0)
            EXPECT_EQ(DsMap_Get(made), nullptr);
        else
        {
            ASSERT_NE(DsMap_Get(games), nullptr);
            const RValue* kept = g_DataServices.mapFindString(games, "kept");
            ASSERT_NE(kept, nullptr);
            EXPECT_EQ(kept->real, 7.0);
            DsMap_Destroy(games);
        }
    }
}

// A dispatch inside another's event: event_data is the inner map while its
// events run and the outer one again afterwards.
TEST_F(EventDataMaps, AnInnerDispatchGivesTheOuterMapBack)
{
    const int32_t outer = DsMap_Create();
    {
        const EventDataMapScope outerScope(outer);
        const int32_t inner = DsMap_Create();
        {
            const EventDataMapScope innerScope(inner);
            EXPECT_EQ(g_EventDataMap, inner);
        }
        EXPECT_EQ(g_EventDataMap, outer);
        EXPECT_EQ(DsMap_Get(inner), nullptr);
        EXPECT_NE(DsMap_Get(outer), nullptr);
    }
    EXPECT_EQ(g_EventDataMap, -1);
    EXPECT_EQ(DsMap_Get(outer), nullptr);
}

} // namespace
