// The skeleton layer on its own: atlas and skeleton JSON readers (and the
// damaged texts they refuse), world transforms, timelines and curves,
// mixing, events with loop wraps, bounds and clipping.
#include "Files/Animation/Skeleton_Kit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

const std::string kFixtures = std::string(TALVEXION_SOURCE_DIR) + "/tests/Files/Animation/fixtures";

std::string Fixture(const std::string& name)
{
    std::ifstream in(kFixtures + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string g_lastError;
void CaptureError(const char* text)
{
    g_lastError = text;
}

// Hooks of the layer for a test: errors captured, no page callbacks.
class SkeletonKit : public testing::Test
{
protected:
    void SetUp() override
    {
        g_lastError.clear();
        Skel_SetErrorHook(CaptureError);
        Skel_SetPageCallbacks(nullptr, nullptr);
        Skel_SetYDown(false);
        const std::string atlas = Fixture("hero.atlas");
        m_atlas = SkelAtlas_Read(atlas.data(), atlas.size(), "");
        ASSERT_NE(m_atlas, nullptr) << g_lastError;
        // No callback gave the page its size: the atlas's own stays.
        const std::string json = Fixture("hero.json");
        SkelStr error;
        m_data = SkelJson_Read(json.data(), json.size(), m_atlas, &error);
        ASSERT_NE(m_data, nullptr) << error;
    }
    void TearDown() override
    {
        SkelSkeletonData_Dispose(m_data);
        SkelAtlas_Dispose(m_atlas);
        Skel_SetErrorHook(nullptr);
        Skel_SetYDown(false);
    }

    // The reader's message for a JSON text, "" when it reads.
    std::string JsonError(const std::string& json)
    {
        SkelStr error;
        SkelSkeletonData* data = SkelJson_Read(json.data(), json.size(), m_atlas, &error);
        SkelSkeletonData_Dispose(data);
        return data != nullptr ? std::string() : std::string(error.c_str());
    }

    SkelAtlas* m_atlas = nullptr;
    SkelSkeletonData* m_data = nullptr;
};

struct Events
{
    std::vector<std::string> seen;
};

void Listen(SkelAnimationState* state, SkelTrackEntry* entry, int32_t kind, const SkelEvent* event)
{
    auto* events = static_cast<Events*>(state->rendererObject);
    if (kind == SKEL_EVENT_EVENT)
        events->seen.push_back(event->data->name.c_str() + std::string(":") + event->stringValue.c_str() +
                               ":" + std::to_string(entry->trackIndex));
}

double PolygonArea(const SkelClipper* c)
{
    double area = 0;
    const auto& v = c->clippedVertices;
    const auto& t = c->clippedTriangles;
    for (size_t i = 0; i + 2 < t.size(); i += 3)
    {
        const float* a = &v[t[i] * 2];
        const float* b = &v[t[i + 1] * 2];
        const float* d = &v[t[i + 2] * 2];
        area += std::fabs((b[0] - a[0]) * (d[1] - a[1]) - (b[1] - a[1]) * (d[0] - a[0])) / 2.0;
    }
    return area;
}

} // namespace

TEST_F(SkeletonKit, AtlasPagesRegionsAndTextureCoordinates)
{
    ASSERT_EQ(m_atlas->pages.size(), 1u);
    EXPECT_EQ(m_atlas->pages[0].name, "hero.png");
    EXPECT_EQ(m_atlas->pages[0].width, 16);
    EXPECT_EQ(m_atlas->pages[0].height, 8);
    ASSERT_EQ(m_atlas->regions.size(), 3u);
    const SkelAtlasRegion* green = SkelAtlas_FindRegion(m_atlas, "green");
    ASSERT_NE(green, nullptr);
    EXPECT_EQ(green->x, 8);
    EXPECT_EQ(green->originalWidth, 4);
    EXPECT_FLOAT_EQ(green->u, 0.5f);
    EXPECT_FLOAT_EQ(green->v, 0.0f);
    EXPECT_FLOAT_EQ(green->u2, 0.75f);
    EXPECT_FLOAT_EQ(green->v2, 0.5f);

    // The older spelling, a rotated region, and a second page after a blank
    // line.
    const std::string text = "old.png\nsize: 32,32\nfilter: Nearest,Nearest\na\n  rotate: true\n  xy: 2, 4\n"
                             "  size: 6, 10\n  orig: 8, 12\n  offset: 1, 1\n  index: -1\n\nnext.png\n"
                             "size: 4, 4\npma: true\nb\nbounds: 0, 0, 4, 4\n";
    SkelAtlas* atlas = SkelAtlas_Read(text.data(), text.size(), "dir/");
    ASSERT_NE(atlas, nullptr) << g_lastError;
    ASSERT_EQ(atlas->pages.size(), 2u);
    EXPECT_TRUE(atlas->pages[1].pma);
    const SkelAtlasRegion& a = atlas->regions[0];
    EXPECT_EQ(a.degrees, 90);
    EXPECT_EQ(a.offsetX, 1);
    EXPECT_EQ(a.originalHeight, 12);
    EXPECT_FLOAT_EQ(a.u2, 12.0f / 32.0f); // x + height for a rotated region
    EXPECT_FLOAT_EQ(a.v2, 10.0f / 32.0f);
    EXPECT_EQ(atlas->regions[1].page, 1);
    SkelAtlas_Dispose(atlas);
}

TEST_F(SkeletonKit, DamagedAtlasTextIsRefusedWithItsLine)
{
    const struct
    {
        const char* text;
        const char* error;
    } cases[] = {
        {"p.png\nsize: 4, 4\nr\nbounds: a, 0, 1, 1\n", "Error reading atlas line 4: bad region bounds"},
        {"p.png\nsize: 4, 4\nr\nbounds: 0, 0\n", "Error reading atlas line 4: bad region bounds"},
        {"p.png\nsize: -4, 4\n", "Error reading atlas line 2: bad page size"},
        {"p.png\nr\nrotate: sideways\n", "Error reading atlas line 3: bad region rotation"},
        {"\nsize: 4, 4\n", "Error reading atlas line 2: a page must start with its file name"},
        {"p.png\nr\nxy: 99999999999999, 0\n", "Error reading atlas line 3: bad region position"},
    };
    for (const auto& c : cases)
    {
        g_lastError.clear();
        EXPECT_EQ(SkelAtlas_Read(c.text, std::strlen(c.text), ""), nullptr) << c.text;
        EXPECT_EQ(g_lastError, c.error) << c.text;
    }
    // A zero byte inside the given length is damage too; the text is never
    // read past its length.
    const std::string zero("p.png\nr\0x\n", 10);
    EXPECT_EQ(SkelAtlas_Read(zero.data(), zero.size(), ""), nullptr);
    const std::string longer = "p.png\nsize: 4, 4\nr\nbounds: 0, 0, 2, 2\nGARBAGE: ???";
    SkelAtlas* atlas = SkelAtlas_Read(longer.data(), longer.find("GARBAGE"), "");
    ASSERT_NE(atlas, nullptr);
    EXPECT_EQ(atlas->regions.size(), 1u);
    SkelAtlas_Dispose(atlas);
}

// A page line may make its own texture, so text repeating one large page
// is bounded by the texels of all pages together; pages already made are
// disposed again.
int g_pagesMade = 0;
int g_pagesDisposed = 0;
void MakeLargePage(SkelAtlasPage* page, const char*)
{
    page->rendererObject = ++g_pagesMade; // a texture of its own
    page->width = 8192;
    page->height = 8192; // 2^26 texels: four such pages fill the budget
}
void DisposeLargePage(SkelAtlasPage* page)
{
    g_pagesDisposed += page->rendererObject != 0 ? 1 : 0;
}

TEST_F(SkeletonKit, PagesBeyondTheAtlasTexelBudgetAreRefused)
{
    Skel_SetPageCallbacks(MakeLargePage, DisposeLargePage);
    for (const int pages : {4, 5, 1000})
    {
        std::string text;
        for (int i = 0; i < pages; ++i)
            text += "big.png\nsize: 8192, 8192\nr" + std::to_string(i) + "\nbounds: 0, 0, 1, 1\n\n";
        g_pagesMade = g_pagesDisposed = 0;
        g_lastError.clear();
        SkelAtlas* atlas = SkelAtlas_Read(text.data(), text.size(), "");
        if (pages <= 4)
        {
            ASSERT_NE(atlas, nullptr) << g_lastError;
            EXPECT_EQ(g_pagesMade, pages);
            SkelAtlas_Dispose(atlas);
        }
        else
        {
            EXPECT_EQ(atlas, nullptr) << pages;
            EXPECT_NE(g_lastError.find("the pages hold more texels than an atlas may"), std::string::npos)
                << g_lastError;
            EXPECT_EQ(g_pagesMade, 5) << "no page is made once the budget is spent";
        }
        EXPECT_EQ(g_pagesDisposed, g_pagesMade) << pages;
    }
    Skel_SetPageCallbacks(nullptr, nullptr);
}

// Pages given the renderer object of an earlier page (as the host does for
// page lines naming one image) count once towards the texels and are
// disposed once; so 16 lines of one 8192 x 8192 image fit, where 5 distinct
// ones do not.
std::vector<std::string> g_pageNames;
std::vector<intptr_t> g_disposed;
void MakePageByName(SkelAtlasPage* page, const char*)
{
    size_t i = 0;
    while (i < g_pageNames.size() && g_pageNames[i] != page->name.c_str())
        ++i;
    if (i == g_pageNames.size())
        g_pageNames.emplace_back(page->name.c_str());
    page->rendererObject = intptr_t(i) + 1;
    page->width = page->height = 8192;
}
void DisposeByName(SkelAtlasPage* page)
{
    g_disposed.push_back(page->rendererObject);
}

TEST_F(SkeletonKit, PagesSharingARendererObjectCountAndGoOnce)
{
    Skel_SetPageCallbacks(MakePageByName, DisposeByName);
    std::string text;
    for (int i = 0; i < 16; ++i)
        text += "big.png\nsize: 8192, 8192\n\n";
    text += "other.png\n\n";
    g_pageNames.clear();
    g_disposed.clear();
    SkelAtlas* atlas = SkelAtlas_Read(text.data(), text.size(), "");
    ASSERT_NE(atlas, nullptr) << g_lastError;
    ASSERT_EQ(atlas->pages.size(), 17u);
    EXPECT_EQ(atlas->pages[15].rendererObject, 1);
    EXPECT_EQ(atlas->pages[16].rendererObject, 2);
    SkelAtlas_Dispose(atlas);
    EXPECT_EQ(g_disposed, (std::vector<intptr_t>{1, 2}));

    // Five different images of that size pass the budget: each page made
    // (the fifth is the one that passes it) is disposed once.
    text.clear();
    for (int i = 0; i < 5; ++i)
        text += "big" + std::to_string(i) + ".png\n\n";
    g_pageNames.clear();
    g_disposed.clear();
    EXPECT_EQ(SkelAtlas_Read(text.data(), text.size(), ""), nullptr);
    EXPECT_EQ(g_disposed, (std::vector<intptr_t>{1, 2, 3, 4, 5}));
    Skel_SetPageCallbacks(nullptr, nullptr);
}

// A page line costs a few bytes of text and may cost a texture: an atlas
// holds at most kSkelAtlasMaxPages pages, and more are refused while the
// text is read, before any page is made.
void CountPage(SkelAtlasPage* page, const char*)
{
    page->rendererObject = ++g_pagesMade;
}

TEST_F(SkeletonKit, AnAtlasOfTooManyPagesIsRefusedBeforeAnyPageIsMade)
{
    Skel_SetPageCallbacks(CountPage, DisposeLargePage);
    for (const int pages : {kSkelAtlasMaxPages, kSkelAtlasMaxPages + 1, 20000})
    {
        std::string text;
        for (int i = 0; i < pages; ++i)
            text += "p.png\nsize: 1, 1\n\n";
        g_pagesMade = g_pagesDisposed = 0;
        g_lastError.clear();
        SkelAtlas* atlas = SkelAtlas_Read(text.data(), text.size(), "");
        if (pages <= kSkelAtlasMaxPages)
        {
            ASSERT_NE(atlas, nullptr) << g_lastError;
            EXPECT_EQ(g_pagesMade, pages);
            SkelAtlas_Dispose(atlas);
            continue;
        }
        EXPECT_EQ(atlas, nullptr) << pages;
        EXPECT_EQ(g_lastError, "Error reading atlas line " + std::to_string(3 * kSkelAtlasMaxPages + 1) +
                                   ": more pages than an atlas may have (1024)");
        EXPECT_EQ(g_pagesMade, 0) << pages;
    }
    Skel_SetPageCallbacks(nullptr, nullptr);
}

TEST_F(SkeletonKit, SkeletonDataHasBonesSlotsSkinsEventsAndAnimations)
{
    ASSERT_EQ(m_data->bones.size(), 3u);
    EXPECT_EQ(m_data->bones[2].parent, 1);
    EXPECT_FLOAT_EQ(m_data->bones[2].x, 10.0f);
    ASSERT_EQ(m_data->slots.size(), 4u);
    EXPECT_EQ(m_data->slots[1].attachmentName, "arm");
    EXPECT_FALSE(m_data->slots[3].hasAttachment);
    ASSERT_EQ(m_data->skins.size(), 2u);
    EXPECT_EQ(m_data->defaultSkin, m_data->skins[0]);
    const SkelAttachment* body = SkelSkin_Get(m_data->defaultSkin, 0, "body");
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->type, SkelAttachmentType::Region);
    EXPECT_EQ(body->region, SkelAtlas_FindRegion(m_atlas, "red"));
    // Corners BL, UL, UR, BR around the bone.
    const float corners[8] = {-4, -4, -4, 4, 4, 4, 4, -4};
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(body->offset[i], corners[i]) << i;
    EXPECT_EQ(SkelSkin_Get(m_data->defaultSkin, 2, "hitbox")->type, SkelAttachmentType::BoundingBox);
    ASSERT_EQ(m_data->events.size(), 1u);
    EXPECT_EQ(m_data->events[0].intValue, 3);
    ASSERT_EQ(m_data->animations.size(), 2u);
    EXPECT_EQ(m_data->animations[0]->name, "walk");
    EXPECT_FLOAT_EQ(m_data->animations[0]->duration, 2.0f);
    EXPECT_FLOAT_EQ(m_data->animations[1]->duration, 1.0f);
}

TEST_F(SkeletonKit, DamagedSkeletonTextIsRefusedWithItsReason)
{
    const struct
    {
        std::string json;
        const char* error;
    } cases[] = {
        {"{\"bones\": [", "Invalid JSON at offset 11: unexpected end of the text"},
        {"[1, 2]", "The skeleton text is not a JSON object"},
        {R"({"bones":[{"name":"a"},{"name":"b","parent":"zz"}]})", "Parent bone not found: zz"},
        {R"({"bones":[{"name":"a"}],"slots":[{"name":"s","bone":"q"}]})", "Slot bone not found: q"},
        {R"({"bones":[{"name":"a"}],"slots":[{"name":"s","bone":"a"}],
            "skins":[{"name":"default","attachments":{"s":{"x":{"path":"nowhere"}}}}]})",
         "Region not found in atlas: nowhere (region attachment: x)"},
        {R"({"bones":[{"name":"a"}],"slots":[{"name":"s","bone":"a"}],
            "skins":[{"name":"default","attachments":{"s":{"m":{"type":"mesh","path":"red",
            "uvs":[0,0,1,0,1,1],"triangles":[0,1,3],"vertices":[0,0,1,0,1,1]}}}}]})",
         "Bad triangle index of mesh m"},
        {R"({"bones":[{"name":"a"}],"slots":[{"name":"s","bone":"a"}],
            "skins":[{"name":"default","attachments":{"s":{"b":{"type":"boundingbox","vertexCount":1,
            "vertices":[3, 0, 1, 1]}}}}]})",
         "Bad weighted vertex of attachment b"},
        {R"({"bones":[{"name":"a"}],"slots":[{"name":"s","bone":"a"}],
            "skins":[{"name":"default","attachments":{"s":{"b":{"type":"boundingbox","vertexCount":2,
            "vertices":[1, 0, 1, 1, 1]}}}}]})",
         "The weighted vertices of attachment b end early"},
        {R"({"bones":[{"name":"a"}],"slots":[{"name":"s","bone":"a"}],
            "skins":[{"name":"default","attachments":{"s":{"b":{"type":"boundingbox","vertexCount":1,
            "vertices":[1, 7, 0, 0, 1]}}}}]})",
         "Bad bone index of attachment b"},
        {R"({"bones":[{"name":"a"}],"slots":[{"name":"s","bone":"a"},{"name":"t","bone":"a"}],
            "animations":{"x":{"drawOrder":[{"offsets":[{"slot":"t","offset":5}]}]}}})",
         "Draw order offset of slot t is out of range"},
        {R"({"bones":[{"name":"a"}],"slots":[{"name":"s","bone":"a"}],
            "skins":[{"name":"default","attachments":{"s":{"b":{"type":"boundingbox","vertexCount":2,
            "vertices":[0,0,1,1]}}}}],
            "animations":{"x":{"deform":{"default":{"s":{"b":[{"offset":3,"vertices":[1,2]}]}}}}}})",
         "Deform keys of attachment b run past its vertices"},
        {R"({"bones":[{"name":"a"}],"slots":[{"name":"s","bone":"a"}],
            "skins":[{"name":"default","attachments":{"s":{"b":{"type":"sprocket"}}}}]})",
         "Unknown attachment type: sprocket (b)"},
        {R"({"animations":{"x":{"events":[{"name":"missing"}]}}})", "Event not found: missing"},
        {R"({"bones":[{"name":"a"}],"animations":{"x":{"bones":{"a":{"rotate":[{"time":1},{"time":0.5}]}}}}})",
         "The keys of a timeline of animation x are not in time order"},
        {R"({"bones":[{"name":"a"}],"animations":{"x":{"bones":{"a":{"wobble":[]}}}}})",
         "Invalid timeline type for a bone: wobble (a)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JsonError(c.json), c.error) << c.json;
    // Only the given length is read: the atlas text that follows a game
    // data block's JSON is not part of it.
    const std::string json = Fixture("hero.json");
    const std::string followed = json + "page.png\nsize: 1, 1\n";
    SkelStr error;
    SkelSkeletonData* data = SkelJson_Read(followed.data(), json.size(), m_atlas, &error);
    EXPECT_NE(data, nullptr) << error;
    SkelSkeletonData_Dispose(data);
}

// Keys are stored one value per vertex or slot, however short their text:
// a small text whose keys would ask for gigabytes is refused before it is
// stored, and the same keys in fewer numbers still read.
TEST_F(SkeletonKit, KeysAskingForFarMoreValuesThanTheirTextCarriesAreRefused)
{
    const auto repeat = [](const std::string& item, int count)
    {
        std::string out;
        for (int i = 0; i < count; ++i)
            out += (i > 0 ? "," : "") + item;
        return out;
    };
    // A bounding box of 20000 vertices whose deform keys are each "{}".
    const auto deform = [&](int keys)
    {
        return R"({"bones":[{"name":"a"}],"slots":[{"name":"s","bone":"a"}],
            "skins":[{"name":"default","attachments":{"s":{"b":{"type":"boundingbox","vertexCount":20000,
            "vertices":[)" +
               repeat("0,0", 20000) + R"(]}}}}],"animations":{"x":{"deform":{"default":{"s":{"b":[)" +
               repeat("{}", keys) + "]}}}}}}";
    };
    // 20000 slots whose draw-order keys each list no offset.
    const auto drawOrder = [&](int keys)
    {
        std::string slots;
        for (int i = 0; i < 20000; ++i)
            slots +=
                (i > 0 ? "," : "") + std::string(R"({"name":"s)") + std::to_string(i) + R"(","bone":"a"})";
        return R"({"bones":[{"name":"a"}],"slots":[)" + slots + R"(],"animations":{"x":{"drawOrder":[)" +
               repeat(R"({"offsets":[]})", keys) + "]}}}";
    };
    const struct
    {
        std::string json;
        const char* error;
    } cases[] = {
        {deform(1000), "The deform keys of attachment b hold more values than the text can carry"},
        {deform(20), ""},
        {drawOrder(4000), "The draw order keys of animation x hold more values than the text can carry"},
        {drawOrder(20), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JsonError(c.json), c.error) << c.json.size() << " bytes";
}

// Every draw cuts a clipping polygon into triangles and clips against each:
// a polygon of thousands of vertices would stall every frame, so the
// reader holds clipping polygons to 256 vertices.
TEST_F(SkeletonKit, ClippingPolygonsOfMoreThan256VerticesAreRefused)
{
    const auto clipping = [](int vertices)
    {
        std::string list;
        for (int i = 0; i < vertices; ++i)
        {
            const double angle = 6.283185307179586 * i / vertices;
            list += (i > 0 ? "," : "") + std::to_string(100 * std::cos(angle)) + "," +
                    std::to_string(100 * std::sin(angle));
        }
        return R"({"bones":[{"name":"a"}],"slots":[{"name":"s","bone":"a"}],
            "skins":[{"name":"default","attachments":{"s":{"c":{"type":"clipping","vertexCount":)" +
               std::to_string(vertices) + R"(,"vertices":[)" + list + "]}}}}]}";
    };
    EXPECT_EQ(JsonError(clipping(256)), "");
    EXPECT_EQ(JsonError(clipping(257)), "Clipping attachment c has 257 vertices, more than 256");
    EXPECT_EQ(JsonError(clipping(40000)), "Clipping attachment c has 40000 vertices, more than 256");
}

// A large skeleton reads with every name reference found: parents, slot
// bones, skin entries listed out of slot order (two keys per slot), events
// and constraint timelines; the first of two equal names is the one found.
TEST_F(SkeletonKit, NamesOfALargeSkeletonAreFoundByTheirFirstHolder)
{
    constexpr int kBones = 3000;
    std::string bones = R"({"name":"b0"})", slots, attachments;
    for (int i = 1; i < kBones; ++i)
        bones += R"(,{"name":"b)" + std::to_string(i) + R"(","parent":"b)" + std::to_string(i - 1) + "\"}";
    bones += R"(,{"name":"b1","parent":"b0","x":99})"; // a second "b1"
    for (int i = 0; i < kBones; ++i)
        slots += (i > 0 ? "," : "") + std::string(R"({"name":"s)") + std::to_string(i) + R"(","bone":"b)" +
                 std::to_string(kBones - 1 - i) + R"(","attachment":"k"})";
    for (int i = kBones - 1; i >= 0; --i)
        attachments += std::string(R"("s)") + std::to_string(i) +
                       R"(":{"z":{"type":"point"},"k":{"type":"point","name":"p)" + std::to_string(i) +
                       "\"}}" + (i > 0 ? "," : "");
    const std::string json = R"({"bones":[)" + bones + R"(],"slots":[)" + slots +
                             R"(],"ik":[{"name":"reach","bones":["b2999"],"target":"b0"}],
        "skins":[{"name":"default","attachments":{)" +
                             attachments +
                             R"(}}],"events":{"e1":{"int":1},"e2":{"int":2}},
        "animations":{"a":{"events":[{"time":0,"name":"e2"}],"ik":{"reach":[{"time":0,"mix":0.5}]}}}})";
    SkelStr error;
    SkelSkeletonData* data = SkelJson_Read(json.data(), json.size(), m_atlas, &error);
    ASSERT_NE(data, nullptr) << error;
    ASSERT_EQ(data->bones.size(), size_t(kBones + 1));
    int wrong = 0;
    for (int i = 1; i < kBones; ++i)
        wrong += data->bones[size_t(i)].parent != i - 1;
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(data->bones[size_t(kBones)].parent, 0);
    SkelSkeleton* s = SkelSkeleton_Create(data);
    for (int i = 0; i < kBones; ++i)
    {
        const SkelSlot& slot = s->slots[size_t(i)];
        wrong += slot.bone != kBones - 1 - i;
        wrong += slot.attachment == nullptr || slot.attachment->name != ("p" + std::to_string(i)).c_str();
        wrong += SkelSkin_Get(data->defaultSkin, i, "z") == nullptr;
        wrong += SkelSkin_Get(data->defaultSkin, i, "y") != nullptr ||
                 SkelSkin_Get(data->defaultSkin, i, "") != nullptr;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(SkelSkin_Get(data->defaultSkin, kBones, "k"), nullptr);
    const SkelAnimation* a = SkelData_FindAnimation(data, "a");
    ASSERT_NE(a, nullptr);
    bool sawEvent = false, sawIk = false;
    for (const SkelTimeline& t : a->timelines)
    {
        sawEvent |= t.type == SkelTimelineType::Event && t.events.size() == 1 && t.events[0].intValue == 2;
        sawIk |= t.type == SkelTimelineType::IkConstraint && t.target == 0;
    }
    EXPECT_TRUE(sawEvent);
    EXPECT_TRUE(sawIk);
    SkelSkeleton_Dispose(s);
    SkelSkeletonData_Dispose(data);
}

// Region attachments of a large atlas find their regions, the first of
// two regions of one name.
TEST_F(SkeletonKit, RegionsOfALargeAtlasAreFoundByTheirFirstHolder)
{
    constexpr int kRegions = 2000;
    std::string atlas = "page.png\nsize: 4096, 4096\n";
    for (int i = 0; i < kRegions; ++i)
        atlas += "r" + std::to_string(i) + "\nbounds: " + std::to_string(i) + ", 0, 1, 1\n";
    atlas += "r5\nbounds: 99, 99, 1, 1\n";
    SkelAtlas* big = SkelAtlas_Read(atlas.data(), atlas.size(), "");
    ASSERT_NE(big, nullptr) << g_lastError;
    std::string attachments;
    for (int i = kRegions - 1; i >= 0; --i)
        attachments += "\"r" + std::to_string(i) + "\":{\"width\":1,\"height\":1}" + (i > 0 ? "," : "");
    const std::string json = R"({"bones":[{"name":"a"}],"slots":[{"name":"s","bone":"a"}],
        "skins":[{"name":"default","attachments":{"s":{)" +
                             attachments + "}}}]}";
    SkelStr error;
    SkelSkeletonData* data = SkelJson_Read(json.data(), json.size(), big, &error);
    ASSERT_NE(data, nullptr) << error;
    int wrong = 0;
    for (int i = 0; i < kRegions; ++i)
    {
        const SkelAttachment* a = SkelSkin_Get(data->defaultSkin, 0, ("r" + std::to_string(i)).c_str());
        wrong += a == nullptr || a->region == nullptr || a->region->x != i || a->region->y != 0;
    }
    EXPECT_EQ(wrong, 0);
    SkelSkeletonData_Dispose(data);
    SkelAtlas_Dispose(big);
}

// Numbers beyond the range of the field they fill are not taken: a float
// field keeps its default, and a draw-order offset past the int range is
// out of range rather than wrapping.
TEST_F(SkeletonKit, NumbersBeyondTheirFieldsRangeAreNotTaken)
{
    const std::string json = R"({"bones":[{"name":"a","x":1e300,"y":-1e39,"rotation":3e38,"scaleX":1e400}]})";
    SkelStr error;
    SkelSkeletonData* data = SkelJson_Read(json.data(), json.size(), m_atlas, &error);
    ASSERT_NE(data, nullptr) << error;
    EXPECT_EQ(data->bones[0].x, 0.0f);
    EXPECT_EQ(data->bones[0].y, 0.0f);
    EXPECT_EQ(data->bones[0].rotation, 3e38f);
    EXPECT_EQ(data->bones[0].scaleX, 1.0f);
    SkelSkeletonData_Dispose(data);
    for (const char* offset : {"2147483646", "-2147483647", "2"})
        EXPECT_EQ(
            JsonError(
                std::string(
                    R"({"bones":[{"name":"a"}],"slots":[{"name":"s","bone":"a"},{"name":"t","bone":"a"}],
            "animations":{"x":{"drawOrder":[{"offsets":[{"slot":"t","offset":)") +
                offset + "}]}]}}}"),
            "Draw order offset of slot t is out of range")
            << offset;
}

TEST_F(SkeletonKit, WorldTransformsInBothYDirections)
{
    SkelSkeleton* skeleton = SkelSkeleton_Create(m_data);
    ASSERT_NE(skeleton, nullptr);
    skeleton->x = 100;
    skeleton->y = 50;
    SkelSkeleton_UpdateWorldTransform(skeleton);
    const SkelBone& arm = skeleton->bones[2];
    EXPECT_FLOAT_EQ(arm.worldX, 110.0f);
    EXPECT_FLOAT_EQ(arm.worldY, 50.0f);
    float c[8];
    SkelRegion_ComputeWorldVertices(SkelSkin_Get(m_data->defaultSkin, 0, "body"), skeleton->bones[1], c);
    EXPECT_FLOAT_EQ(c[0], 96.0f); // bottom left: (-4, -4), y up
    EXPECT_FLOAT_EQ(c[1], 46.0f);
    // Turned 90 degrees at the root: the arm lies above the body (y up).
    skeleton->bones[0].rotation = 90;
    SkelSkeleton_UpdateWorldTransform(skeleton);
    EXPECT_NEAR(arm.worldX, 100.0f, 1e-4);
    EXPECT_NEAR(arm.worldY, 60.0f, 1e-4);
    EXPECT_NEAR(SkelBone_WorldRotationX(arm), 90.0f, 1e-4);
    // Screen coordinates: the same turn puts it below.
    Skel_SetYDown(true);
    SkelSkeleton_UpdateWorldTransform(skeleton);
    EXPECT_NEAR(arm.worldY, 40.0f, 1e-4);
    float x, y;
    SkelBone_WorldToLocal(skeleton->bones[1], 100.0f, 30.0f, &x, &y);
    EXPECT_NEAR(x, 20.0f, 1e-4);
    EXPECT_NEAR(y, 0.0f, 1e-4);
    SkelSkeleton_Dispose(skeleton);
}

TEST_F(SkeletonKit, TimelinesLinearSteppedAndBezier)
{
    const std::string json = R"({"bones":[{"name":"a"}],"animations":{
        "lin":{"bones":{"a":{"rotate":[{"time":0,"value":0},{"time":2,"value":90}]}}},
        "step":{"bones":{"a":{"translate":[{"time":0,"x":5,"curve":"stepped"},{"time":1,"x":9}]}}},
        "bez":{"bones":{"a":{"rotate":[{"time":0,"value":0,"curve":[0.25,0,0.75,0]},{"time":1,"value":100}]}}},
        "old":{"bones":{"a":{"scale":[{"time":0,"x":1,"y":1,"curve":0.5,"c2":0,"c3":0.5,"c4":1},
                                      {"time":1,"x":3,"y":5}]}}}},
        "skeleton":{"spine":"4.0.64"}})";
    SkelStr error;
    SkelSkeletonData* data = SkelJson_Read(json.data(), json.size(), m_atlas, &error);
    ASSERT_NE(data, nullptr) << error;
    SkelSkeleton* s = SkelSkeleton_Create(data);
    SkelAnimation_Apply(SkelData_FindAnimation(data, "lin"), s, 1.0f, false);
    EXPECT_FLOAT_EQ(s->bones[0].rotation, 45.0f);
    SkelAnimation_Apply(SkelData_FindAnimation(data, "step"), s, 0.9f, false);
    EXPECT_FLOAT_EQ(s->bones[0].x, 5.0f);
    SkelAnimation_Apply(SkelData_FindAnimation(data, "step"), s, 1.0f, false);
    EXPECT_FLOAT_EQ(s->bones[0].x, 9.0f);
    // Control values of 0 keep the curve low until late: half way in time
    // it has reached only a quarter of the way... and less.
    SkelAnimation_Apply(SkelData_FindAnimation(data, "bez"), s, 0.5f, false);
    EXPECT_GT(s->bones[0].rotation, 0.0f);
    EXPECT_LT(s->bones[0].rotation, 30.0f);
    SkelAnimation_Apply(SkelData_FindAnimation(data, "bez"), s, 1.0f, false);
    EXPECT_FLOAT_EQ(s->bones[0].rotation, 100.0f);
    // The older 0-1 curve is one shape for both channels, from each key's
    // value to the next: symmetric, so half way is half the change.
    SkelAnimation_Apply(SkelData_FindAnimation(data, "old"), s, 0.5f, false);
    EXPECT_NEAR(s->bones[0].scaleX, 2.0f, 1e-3);
    EXPECT_NEAR(s->bones[0].scaleY, 3.0f, 1e-3);
    SkelSkeleton_Dispose(s);
    SkelSkeletonData_Dispose(data);
}

TEST_F(SkeletonKit, MixingBlendsOutOfTheOldAnimationAndIntoTheNew)
{
    SkelSkeleton* s = SkelSkeleton_Create(m_data);
    SkelAnimationStateData* stateData = SkelStateData_Create(m_data);
    SkelAnimationState* state = SkelState_Create(stateData);
    const SkelAnimation* walk = SkelData_FindAnimation(m_data, "walk");
    const SkelAnimation* jump = SkelData_FindAnimation(m_data, "jump");
    SkelState_SetAnimation(state, 0, walk, true);
    SkelState_Apply(state, s);
    SkelStateData_SetMixByName(stateData, "walk", "jump", 0.5f);
    const SkelTrackEntry* entry = SkelState_SetAnimation(state, 0, jump, true);
    ASSERT_NE(entry, nullptr);
    EXPECT_FLOAT_EQ(entry->mixDuration, 0.5f);
    ASSERT_NE(entry->mixingFrom, nullptr);
    SkelState_Update(state, 0.25f);
    SkelState_Apply(state, s);
    // Half way: the arm (walk only, at 11.25 degrees) half way back to its
    // setup pose; the body (jump only, 2.5 up) half way from setup.
    EXPECT_NEAR(s->bones[2].rotation, 5.625f, 1e-4);
    EXPECT_NEAR(s->bones[1].y, 1.25f, 1e-4);
    EXPECT_NEAR(s->slots[0].color[3], 1.0f + (1.0f - 0.25f * (1.0f - 128.0f / 255.0f) - 1.0f) * 0.5f, 1e-4);
    // At the end of the mix what only the old animation keyed is back at
    // its setup pose, the new one rules, and the old entry then goes.
    SkelState_Update(state, 0.5f);
    SkelState_Apply(state, s);
    EXPECT_FLOAT_EQ(s->bones[2].rotation, 0.0f);
    EXPECT_NEAR(s->bones[1].y, 7.5f, 1e-4);
    SkelState_Update(state, 0.0f);
    EXPECT_EQ(SkelState_GetCurrent(state, 0)->mixingFrom, nullptr);
    // Unknown names are reported and change nothing.
    SkelStateData_SetMixByName(stateData, "walk", "fly", 1.0f);
    EXPECT_EQ(g_lastError, "Animation not found: fly");
    EXPECT_EQ(stateData->mixes.size(), 1u);
    SkelState_Dispose(state);
    SkelStateData_Dispose(stateData);
    SkelSkeleton_Dispose(s);
}

TEST_F(SkeletonKit, EventsFireOncePerPassIncludingAcrossTheLoop)
{
    SkelSkeleton* s = SkelSkeleton_Create(m_data);
    SkelAnimationStateData* stateData = SkelStateData_Create(m_data);
    SkelAnimationState* state = SkelState_Create(stateData);
    Events events;
    state->rendererObject = &events;
    state->listener = Listen;
    SkelState_SetAnimation(state, 0, SkelData_FindAnimation(m_data, "walk"), true);
    SkelState_Apply(state, s);
    EXPECT_TRUE(events.seen.empty());
    SkelState_Update(state, 1.0f);
    SkelState_Apply(state, s);
    SkelState_Apply(state, s); // applying again passes nothing new
    EXPECT_EQ(events.seen, (std::vector<std::string>{"step:left:0"}));
    SkelState_Update(state, 1.2f); // 2.2 s: past the 1.5 s key, then the loop point
    SkelState_Apply(state, s);
    SkelState_Update(state, 0.5f);
    SkelState_Apply(state, s);
    EXPECT_EQ(events.seen, (std::vector<std::string>{"step:left:0", "step:right:0", "step:left:0"}));
    // Backwards play passes no event.
    SkelState_Update(state, -0.6f);
    SkelState_Apply(state, s);
    EXPECT_EQ(events.seen.size(), 3u);
    // On another track the track index comes along.
    SkelState_SetAnimation(state, 1, SkelData_FindAnimation(m_data, "walk"), false);
    SkelState_Apply(state, s);
    SkelState_Update(state, 0.6f);
    SkelState_Apply(state, s);
    EXPECT_EQ(events.seen.back(), "step:left:1");
    SkelState_Dispose(state);
    SkelStateData_Dispose(stateData);
    SkelSkeleton_Dispose(s);
}

TEST_F(SkeletonKit, SkinsSwapTheAttachmentsOfTheirKeys)
{
    SkelSkeleton* s = SkelSkeleton_Create(m_data);
    SkelSkeleton_SetSkinByName(s, "default");
    EXPECT_EQ(s->slots[1].attachment, SkelSkin_Get(m_data->defaultSkin, 1, "arm"));
    SkelSkeleton_SetSkinByName(s, "alt");
    const SkelAttachment* blue = SkelSkin_Get(SkelData_FindSkin(m_data, "alt"), 1, "arm");
    EXPECT_EQ(s->slots[1].attachment, blue);
    // The body has no attachment in "alt": the default skin's stays.
    EXPECT_EQ(s->slots[0].attachment, SkelSkin_Get(m_data->defaultSkin, 0, "body"));
    // An unknown skin changes nothing.
    SkelSkeleton_SetSkinByName(s, "nosuch");
    EXPECT_EQ(s->skin->name, "alt");
    SkelSkeleton_Dispose(s);
}

TEST_F(SkeletonKit, BoundsContainPointsAndMeetSegments)
{
    SkelSkeleton* s = SkelSkeleton_Create(m_data);
    s->x = 20;
    SkelSkeleton_UpdateWorldTransform(s);
    SkelBounds* bounds = SkelBounds_Create();
    SkelBounds_Update(bounds, s, true);
    ASSERT_EQ(bounds->count, 1);
    EXPECT_FLOAT_EQ(bounds->minX, 16.0f);
    EXPECT_FLOAT_EQ(bounds->maxY, 4.0f);
    EXPECT_NE(SkelBounds_ContainsPoint(bounds, 20, 0), nullptr);
    EXPECT_EQ(SkelBounds_ContainsPoint(bounds, 25, 0), nullptr);
    EXPECT_NE(SkelBounds_IntersectsSegment(bounds, 0, 0, 30, 0), nullptr);
    // Wholly inside: no edge is crossed.
    EXPECT_EQ(SkelBounds_IntersectsSegment(bounds, 19, 0, 21, 0), nullptr);
    // The slot shows nothing: no polygon.
    SkelSlot_SetAttachment(&s->slots[2], nullptr);
    SkelBounds_Update(bounds, s, true);
    EXPECT_EQ(bounds->count, 0);
    EXPECT_EQ(SkelBounds_ContainsPoint(bounds, 20, 0), nullptr);
    SkelBounds_Dispose(bounds);
    SkelSkeleton_Dispose(s);
}

TEST_F(SkeletonKit, ClippingKeepsWhatLiesInsideConvexAndConcavePolygons)
{
    SkelSkeleton* s = SkelSkeleton_Create(m_data);
    SkelSkeleton_UpdateWorldTransform(s);
    SkelClipper* clipper = SkelClipper_Create();
    SkelAttachment square;
    square.type = SkelAttachmentType::Clipping;
    square.vertices.assign({0, 0, 2, 0, 2, 2, 0, 2});
    square.worldVerticesLength = 8;
    SkelClipper_Start(clipper, s, 3, &square);
    ASSERT_TRUE(SkelClipper_IsClipping(clipper));
    const float triangle[6] = {-4, -4, 4, -4, 4, 4};
    const float uvs[6] = {0, 0, 1, 0, 1, 1};
    const uint16_t indices[3] = {0, 1, 2};
    SkelClipper_ClipTriangles(clipper, triangle, indices, 3, uvs);
    EXPECT_NEAR(PolygonArea(clipper), 2.0, 1e-4);
    for (size_t i = 0; i < clipper->clippedVertices.size(); i += 2)
    {
        const float x = clipper->clippedVertices[i], y = clipper->clippedVertices[i + 1];
        EXPECT_GE(x, -1e-4f);
        EXPECT_LE(y, 2.0001f);
        // Texture coordinates follow the position inside the triangle.
        EXPECT_NEAR(clipper->clippedUVs[i], (x + 4) / 8, 1e-4);
        EXPECT_NEAR(clipper->clippedUVs[i + 1], (y + 4) / 8, 1e-4);
    }
    // Ending on another slot than the end slot keeps clipping.
    square.endSlot = 1;
    SkelClipper_EndSlot(clipper, 0);
    EXPECT_TRUE(SkelClipper_IsClipping(clipper));
    SkelClipper_End(clipper);
    EXPECT_FALSE(SkelClipper_IsClipping(clipper));

    SkelAttachment ell;
    ell.type = SkelAttachmentType::Clipping;
    ell.vertices.assign({0, 0, 4, 0, 4, 2, 2, 2, 2, 4, 0, 4});
    ell.worldVerticesLength = 12;
    SkelClipper_Start(clipper, s, 3, &ell);
    const float quad[8] = {-10, -10, 10, -10, 10, 10, -10, 10};
    const float quadUVs[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    const uint16_t quadIndices[6] = {0, 1, 2, 2, 3, 0};
    SkelClipper_ClipTriangles(clipper, quad, quadIndices, 6, quadUVs);
    EXPECT_NEAR(PolygonArea(clipper), 12.0, 1e-3);
    SkelClipper_Dispose(clipper);
    SkelSkeleton_Dispose(s);
}

TEST_F(SkeletonKit, ConstraintsMoveTheBonesTheyDrive)
{
    const std::string json = R"({"bones":[{"name":"root"},
        {"name":"arm","parent":"root","length":10},
        {"name":"upper","parent":"root","x":50,"length":10},
        {"name":"lower","parent":"upper","x":10,"length":10},
        {"name":"target","parent":"root","y":10},
        {"name":"goal","parent":"root","x":60,"y":10},
        {"name":"leader","parent":"root","x":-20,"rotation":30},
        {"name":"follower","parent":"root","x":-40}],
        "ik":[{"name":"reach","bones":["arm"],"target":"target"},
              {"name":"leg","bones":["upper","lower"],"target":"goal"}],
        "transform":[{"name":"copy","bones":["follower"],"target":"leader","mixX":0,"mixScaleX":0,"mixShearY":0}]})";
    SkelStr error;
    SkelSkeletonData* data = SkelJson_Read(json.data(), json.size(), m_atlas, &error);
    ASSERT_NE(data, nullptr) << error;
    for (bool yDown : {false, true})
    {
        Skel_SetYDown(yDown);
        SkelSkeleton* s = SkelSkeleton_Create(data);
        s->x = 5;
        SkelSkeleton_UpdateWorldTransform(s);
        const auto tip = [&](int32_t i, float* x, float* y)
        {
            const SkelBone& b = s->bones[size_t(i)];
            *x = b.a * b.data->length + b.worldX;
            *y = b.c * b.data->length + b.worldY;
        };
        float x, y;
        // One bone points at its target, 10 away: its tip is on it.
        tip(1, &x, &y);
        EXPECT_NEAR(x, s->bones[4].worldX, 1e-3) << yDown;
        EXPECT_NEAR(y, s->bones[4].worldY, 1e-3) << yDown;
        // Two bones bend to reach theirs.
        tip(3, &x, &y);
        EXPECT_NEAR(x, s->bones[5].worldX, 1e-3) << yDown;
        EXPECT_NEAR(y, s->bones[5].worldY, 1e-3) << yDown;
        // The local rotation keyed or set stays; only the applied one moved.
        EXPECT_FLOAT_EQ(s->bones[1].rotation, 0.0f);
        EXPECT_NEAR(std::fabs(s->bones[1].arotation), 90.0f, 1e-3);
        // The follower turns as the leader but stays where it is.
        EXPECT_NEAR(SkelBone_WorldRotationX(s->bones[7]), SkelBone_WorldRotationX(s->bones[6]), 1e-3);
        EXPECT_FLOAT_EQ(s->bones[7].worldX, -35.0f);
        // A mix of 0 leaves the bone alone.
        s->ikMix[0] = 0;
        SkelSkeleton_UpdateWorldTransform(s);
        EXPECT_NEAR(SkelBone_WorldRotationX(s->bones[1]), 0.0f, 1e-4);
        SkelSkeleton_Dispose(s);
    }
    SkelSkeletonData_Dispose(data);
}

// An IK key's Bezier curve shapes its mix and softness (eight numbers);
// its bend direction is held until the next key, not faded across.
TEST_F(SkeletonKit, IkKeysCurveMixAndSoftnessAndHoldTheirBendDirection)
{
    const std::string json = R"({
        "bones":[{"name":"root"},{"name":"arm","parent":"root","length":10},{"name":"t","parent":"root","y":10}],
        "ik":[{"name":"reach","bones":["arm"],"target":"t"}],
        "animations":{"a":{"ik":{"reach":[
            {"time":0,"mix":0,"softness":0,"curve":[0.5,0,0.5,0, 0.25,0,0.75,0]},
            {"time":1,"mix":1,"softness":4,"bendPositive":false}]}}}})";
    SkelStr error;
    SkelSkeletonData* data = SkelJson_Read(json.data(), json.size(), m_atlas, &error);
    ASSERT_NE(data, nullptr) << error;
    SkelSkeleton* s = SkelSkeleton_Create(data);
    const SkelAnimation* a = SkelData_FindAnimation(data, "a");
    // Both curves keep low until late: half way in time, well under half.
    SkelAnimation_Apply(a, s, 0.5f, false);
    EXPECT_GT(s->ikMix[0], 0.0f);
    EXPECT_LT(s->ikMix[0], 0.3f);
    EXPECT_GT(s->ikSoftness[0], 0.0f);
    EXPECT_LT(s->ikSoftness[0], 1.2f);
    const struct
    {
        float time;
        int32_t bend;
    } bends[] = {{0.0f, 1}, {0.6f, 1}, {0.99f, 1}, {1.0f, -1}, {2.0f, -1}};
    for (const auto& b : bends)
    {
        SkelAnimation_Apply(a, s, b.time, false);
        EXPECT_EQ(s->ikBend[0], b.bend) << b.time;
    }
    SkelSkeleton_Dispose(s);
    SkelSkeletonData_Dispose(data);
}

// A constraint marked as brought by a skin drives its bones only while the
// skin set lists it; another skin, or none, leaves them alone.
TEST_F(SkeletonKit, ASkinConstraintAppliesOnlyWithASkinThatListsIt)
{
    const std::string json = R"({"bones":[{"name":"root"},{"name":"arm","parent":"root","length":10},
        {"name":"t","parent":"root","y":10}],
        "ik":[{"name":"reach","bones":["arm"],"target":"t","skin":true}],
        "skins":[{"name":"default"},{"name":"armed","ik":["reach"]},{"name":"plain"}]})";
    SkelStr error;
    SkelSkeletonData* data = SkelJson_Read(json.data(), json.size(), m_atlas, &error);
    ASSERT_NE(data, nullptr) << error;
    const struct
    {
        const char* skin;
        float rotation;
    } cases[] = {{nullptr, 0.0f}, {"armed", 90.0f}, {"plain", 0.0f}, {"default", 0.0f}};
    for (const auto& c : cases)
    {
        SkelSkeleton* s = SkelSkeleton_Create(data);
        if (c.skin != nullptr)
            SkelSkeleton_SetSkinByName(s, c.skin);
        SkelSkeleton_UpdateWorldTransform(s);
        EXPECT_NEAR(SkelBone_WorldRotationX(s->bones[1]), c.rotation, 1e-3) << (c.skin ? c.skin : "none");
        SkelSkeleton_Dispose(s);
    }
    SkelSkeletonData_Dispose(data);
    EXPECT_EQ(JsonError(R"({"bones":[{"name":"root"}],"skins":[{"name":"a","ik":["nope"]}]})"),
              "Skin IK constraint not found: nope");
    EXPECT_EQ(JsonError(R"({"bones":[{"name":"root"}],"skins":[{"name":"a","path":["nope"]}]})"),
              "Skin path constraint not found: nope");
}

// Constraints apply by their order value, not their place in the data: the
// follower copies its leader after the leader was itself turned.
TEST_F(SkeletonKit, ConstraintsApplyInTheirOrder)
{
    const auto json = [](int first, int second)
    {
        return R"({"bones":[{"name":"root"},{"name":"f","parent":"root"},{"name":"l","parent":"root","rotation":30},
            {"name":"m","parent":"root","rotation":60}],
            "transform":[{"name":"follow","order":)" +
               std::to_string(first) + R"(,"bones":["f"],"target":"l","mixX":0,"mixScaleX":0,"mixShearY":0},
                         {"name":"lead","order":)" +
               std::to_string(second) +
               R"(,"bones":["l"],"target":"m","mixX":0,"mixScaleX":0,"mixShearY":0}]})";
    };
    const struct
    {
        int first, second;
        float follower;
    } cases[] = {{1, 0, 60.0f}, {0, 1, 30.0f}, {0, 0, 30.0f}, {7, -3, 60.0f}};
    for (const auto& c : cases)
    {
        const std::string text = json(c.first, c.second);
        SkelStr error;
        SkelSkeletonData* data = SkelJson_Read(text.data(), text.size(), m_atlas, &error);
        ASSERT_NE(data, nullptr) << error;
        SkelSkeleton* s = SkelSkeleton_Create(data);
        SkelSkeleton_UpdateWorldTransform(s);
        EXPECT_NEAR(SkelBone_WorldRotationX(s->bones[1]), c.follower, 1e-3) << c.first << " " << c.second;
        EXPECT_NEAR(SkelBone_WorldRotationX(s->bones[2]), 60.0f, 1e-3);
        SkelSkeleton_Dispose(s);
        SkelSkeletonData_Dispose(data);
    }
}

TEST_F(SkeletonKit, APathConstraintLaysItsBonesAlongThePath)
{
    // A straight path up from the root, 100 long, and a chain of three
    // bones of length 10 lying along x.
    const std::string json = R"({"bones":[{"name":"root"},
        {"name":"b1","parent":"root","length":10},
        {"name":"b2","parent":"b1","x":10,"length":10},
        {"name":"b3","parent":"b2","x":10,"length":10}],
        "slots":[{"name":"rail","bone":"root","attachment":"rail"}],
        "skins":[{"name":"default","attachments":{"rail":{"rail":{"type":"path","vertexCount":6,
            "vertices":[0,-10, 0,0, 0,33.333333, 0,66.666667, 0,100, 0,110],"lengths":[100]}}}}],
        "path":[{"name":"follow","bones":["b1","b2","b3"],"target":"rail","position":0.1,
            "spacingMode":"length"}],
        "animations":{"slide":{"path":{"follow":{"position":[{"time":0,"value":0.1},{"time":1,"value":0.5}]}}}}})";
    SkelStr error;
    SkelSkeletonData* data = SkelJson_Read(json.data(), json.size(), m_atlas, &error);
    ASSERT_NE(data, nullptr) << error;
    SkelSkeleton* s = SkelSkeleton_Create(data);
    SkelSkeleton_UpdateWorldTransform(s);
    for (int i = 1; i <= 3; ++i)
    {
        const SkelBone& b = s->bones[size_t(i)];
        EXPECT_NEAR(b.worldX, 0.0f, 0.05f) << i;
        EXPECT_NEAR(b.worldY, 10.0f * float(i), 0.05f) << i; // from 10 % of the way, one length apart
        EXPECT_NEAR(SkelBone_WorldRotationX(b), 90.0f, 0.1f) << i;
    }
    // Its position keys move the chain: half way, 50 up.
    SkelAnimation_Apply(SkelData_FindAnimation(data, "slide"), s, 1.0f, false);
    SkelSkeleton_UpdateWorldTransform(s);
    EXPECT_NEAR(s->bones[1].worldY, 50.0f, 0.05f);
    EXPECT_NEAR(s->bones[3].worldY, 70.0f, 0.05f);
    SkelSkeleton_Dispose(s);
    SkelSkeletonData_Dispose(data);
}
