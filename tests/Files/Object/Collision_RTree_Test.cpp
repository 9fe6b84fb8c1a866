// The R-tree: searches equal a brute-force scan and Boost.Geometry's R-tree
// over random boxes through insertions, removals and moves; node splits,
// removals that dissolve nodes and collapse the root keep every invariant;
// callbacks stop searches; segment searches honour the one-unit span.
#include "Files/Object/Collision_RTree.h"
#include "TestSupport/TestMemoryShortage.h"

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace
{

using Tree = RTree<int, float, float, 6, 2>;
using Rect = Tree::Rect;

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
using BPoint = bg::model::point<float, 2, bg::cs::cartesian>;
using BBox = bg::model::box<BPoint>;
using BValue = std::pair<BBox, int>;
using BTree = bgi::rtree<BValue, bgi::quadratic<6, 2>>;

Rect R(float x1, float y1, float x2, float y2)
{
    return Rect{{x1, y1}, {x2, y2}};
}

bool CollectInto(int data, void* context)
{
    static_cast<std::vector<int>*>(context)->push_back(data);
    return true;
}

std::set<int> Found(const Tree& tree, const Rect& r, int32_t* hits = nullptr)
{
    std::vector<int> out;
    int32_t n = 0;
    tree.Search(r, n, CollectInto, &out);
    if (hits != nullptr)
        *hits = n;
    EXPECT_EQ(size_t(n), out.size());
    return std::set<int>(out.begin(), out.end());
}

std::set<int> BruteForce(const std::map<int, Rect>& boxes, const Rect& r)
{
    std::set<int> out;
    for (const auto& [id, b] : boxes)
        if (Tree::Overlap(b, r))
            out.insert(id);
    return out;
}

std::set<int> Boost(const BTree& tree, const Rect& r)
{
    std::vector<BValue> hits;
    tree.query(bgi::intersects(BBox(BPoint(r.min[0], r.min[1]), BPoint(r.max[0], r.max[1]))),
               std::back_inserter(hits));
    std::set<int> out;
    for (const BValue& v : hits)
        out.insert(v.second);
    return out;
}

BBox ToBoost(const Rect& r)
{
    return BBox(BPoint(r.min[0], r.min[1]), BPoint(r.max[0], r.max[1]));
}

// Every node but the root holds MINNODES..MAXNODES branches, every leaf is
// at level 0, children are one level down and covered by their branch.
// Returns the number of entries below the node.
int CheckNode(const Tree::Node* node, bool root)
{
    EXPECT_LE(node->count, 6);
    if (!root)
    {
        EXPECT_GE(node->count, 2);
    }
    int entries = 0;
    for (int32_t i = 0; i < node->count; ++i)
    {
        const Tree::Branch& b = node->branch[i];
        if (node->level == 0)
        {
            ++entries;
            continue;
        }
        EXPECT_EQ(b.child->level, node->level - 1);
        const Rect cover = Tree::NodeCover(b.child);
        EXPECT_LE(b.rect.min[0], cover.min[0]);
        EXPECT_LE(b.rect.min[1], cover.min[1]);
        EXPECT_GE(b.rect.max[0], cover.max[0]);
        EXPECT_GE(b.rect.max[1], cover.max[1]);
        entries += CheckNode(b.child, false);
    }
    return entries;
}

Rect RandomRect(std::mt19937& rng)
{
    std::uniform_real_distribution<float> at(-500.0f, 500.0f), size(0.0f, 60.0f);
    const float x = at(rng), y = at(rng);
    return R(x, y, x + size(rng), y + size(rng));
}

} // namespace

TEST(RTree, RandomBoxesMatchBruteForceAndBoostThroughInsertRemoveAndMove)
{
    std::mt19937 rng(24);
    Tree tree(16);
    BTree boost;
    std::map<int, Rect> boxes;
    std::uniform_int_distribution<int> action(0, 9);
    int next = 0;
    for (int round = 0; round < 4000; ++round)
    {
        const int a = action(rng);
        if (a < 5 || boxes.size() < 10)
        {
            const Rect r = RandomRect(rng);
            tree.Insert(r, next);
            boost.insert(BValue(ToBoost(r), next));
            boxes[next++] = r;
        }
        else
        {
            auto it = boxes.begin();
            std::advance(it, std::uniform_int_distribution<size_t>(0, boxes.size() - 1)(rng));
            const int id = it->first;
            ASSERT_FALSE(tree.Remove(it->second, id)) << "entry " << id << " was not found";
            boost.remove(BValue(ToBoost(it->second), id));
            if (a < 8)
            {
                boxes.erase(it); // removed for good
            }
            else
            {
                const Rect moved = RandomRect(rng); // a move: out under the old box, in with the new
                tree.Insert(moved, id);
                boost.insert(BValue(ToBoost(moved), id));
                it->second = moved;
            }
        }
        if (round % 50 == 0)
        {
            ASSERT_EQ(CheckNode(tree.Root(), true), int(boxes.size()));
            for (int q = 0; q < 20; ++q)
            {
                const Rect query = RandomRect(rng);
                const std::set<int> expected = BruteForce(boxes, query);
                ASSERT_EQ(Found(tree, query), expected);
                ASSERT_EQ(Boost(boost, query), expected);
            }
        }
    }
}

TEST(RTree, TouchingEdgesAndCornersOverlap)
{
    Tree tree(4);
    tree.Insert(R(0, 0, 10, 10), 1);
    EXPECT_EQ(Found(tree, R(10, 0, 20, 10)), (std::set<int>{1}));  // shared edge
    EXPECT_EQ(Found(tree, R(10, 10, 20, 20)), (std::set<int>{1})); // shared corner
    EXPECT_TRUE(Found(tree, R(10.001f, 0, 20, 10)).empty());
}

TEST(RTree, TheSeventhBranchSplitsTheRootIntoTwoNodesOfTwoToFive)
{
    Tree tree(4);
    for (int i = 0; i < 6; ++i)
        tree.Insert(R(float(i * 10), 0, float(i * 10 + 5), 5), i);
    EXPECT_EQ(tree.Root()->level, 0);
    EXPECT_EQ(tree.Root()->count, 6);
    tree.Insert(R(70, 0, 75, 5), 6);
    ASSERT_EQ(tree.Root()->level, 1);
    ASSERT_EQ(tree.Root()->count, 2);
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_GE(tree.Root()->branch[i].child->count, 2);
        EXPECT_LE(tree.Root()->branch[i].child->count, 5);
    }
    EXPECT_EQ(CheckNode(tree.Root(), true), 7);
}

TEST(RTree, ACallbackThatAnswersFalseEndsTheSearchAndIsCounted)
{
    Tree tree(4);
    for (int i = 0; i < 30; ++i)
        tree.Insert(R(0, 0, 1, 1), i);
    int visited = 0;
    int32_t hits = 0;
    const bool completed = tree.Search(
        R(0, 0, 1, 1), hits, [](int, void* c) { return ++*static_cast<int*>(c) < 3; }, &visited);
    EXPECT_FALSE(completed);
    EXPECT_EQ(visited, 3);
    EXPECT_EQ(hits, 3);
    hits = 0;
    EXPECT_TRUE(tree.Search(R(0, 0, 1, 1), hits, nullptr, nullptr));
    EXPECT_EQ(hits, 30);
}

TEST(RTree, RemovingDissolvesSmallNodesAndCollapsesTheRoot)
{
    Tree tree(4);
    std::map<int, Rect> boxes;
    for (int i = 0; i < 40; ++i)
    {
        boxes[i] = R(float(i % 8) * 20, float(i / 8) * 20, float(i % 8) * 20 + 10, float(i / 8) * 20 + 10);
        tree.Insert(boxes[i], i);
    }
    EXPECT_GE(tree.Root()->level, 1);
    EXPECT_TRUE(tree.Remove(R(0, 0, 1000, 1000), 999)); // not in the tree: reported, nothing changes
    EXPECT_EQ(CheckNode(tree.Root(), true), 40);
    for (int i = 0; i < 39; ++i)
    {
        ASSERT_FALSE(tree.Remove(boxes[i], i));
        boxes.erase(i);
        ASSERT_EQ(CheckNode(tree.Root(), true), int(boxes.size()));
        ASSERT_EQ(Found(tree, R(-1, -1, 1000, 1000)), BruteForce(boxes, R(-1, -1, 1000, 1000)));
    }
    EXPECT_EQ(tree.Root()->level, 0); // one entry left: the root is a leaf again
    EXPECT_EQ(tree.Root()->count, 1);
}

TEST(RTree, RemovalUnderAWrongRectangleFailsAndTheWholeTreeFindsIt)
{
    Tree tree(4);
    for (int i = 0; i < 20; ++i)
        tree.Insert(R(float(i) * 10, 0, float(i) * 10 + 5, 5), i);
    EXPECT_TRUE(tree.Remove(R(500, 500, 501, 501), 3)); // searched in the wrong place
    EXPECT_FALSE(tree.Remove(Tree::NodeCover(tree.Root()), 3));
    EXPECT_EQ(CheckNode(tree.Root(), true), 19);
}

TEST(RTree, NodesComeFromBlocksAndFreedNodesAreReused)
{
    Tree tree(8);
    for (int i = 0; i < 200; ++i)
        tree.Insert(R(float(i), 0, float(i) + 1, 1), i);
    const int32_t blocks = tree.BlockCount();
    EXPECT_GT(blocks, 1);
    for (int round = 0; round < 5; ++round)
    {
        for (int i = 0; i < 200; ++i)
            ASSERT_FALSE(tree.Remove(R(float(i), 0, float(i) + 1, 1), i));
        for (int i = 0; i < 200; ++i)
            tree.Insert(R(float(i), 0, float(i) + 1, 1), i);
    }
    EXPECT_EQ(tree.BlockCount(), blocks);
}

// The nodes a split takes are had before anything changes: an insert that
// finds no memory for them raises with every entry where it was and the
// tree's shape whole, and goes in once memory is back.
TEST(RTree, AnInsertThatFindsNoMemoryLeavesEveryEntryWhereItWas)
{
    GameMemoryErrors errors;
    MemoryManager::SetPoolsEnabled(false);
    Tree tree(1); // a block a node: every node an insert takes anew is an allocation
    std::set<int> inserted;
    int failures = 0;
    for (int i = 0; i < 150; ++i)
    {
        const float x = float(i % 12) * 7.0f, y = float(i / 12) * 7.0f;
        const Rect r = R(x, y, x + 5.0f, y + 5.0f);
        if (GameMemoryErrors::Short([&] { tree.Insert(r, i); }, 0, false))
        {
            ++failures;
            ASSERT_EQ(CheckNode(tree.Root(), true), int(inserted.size()));
            ASSERT_EQ(Found(tree, R(-10, -10, 1000, 1000)), inserted);
            tree.Insert(r, i);
        }
        inserted.insert(i);
        ASSERT_EQ(CheckNode(tree.Root(), true), int(inserted.size()));
    }
    EXPECT_EQ(Found(tree, R(-10, -10, 1000, 1000)), inserted);
    EXPECT_GE(failures, 10);
}

namespace
{

std::set<int> SegmentFound(const Tree& tree, float x1, float y1, float x2, float y2)
{
    // Callers order the end points left to right.
    if (x2 < x1)
    {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    std::vector<int> out;
    int32_t hits = 0;
    tree.SearchSegment(x1, y1, x2 - x1, y2 - y1, hits, CollectInto, &out);
    return std::set<int>(out.begin(), out.end());
}

} // namespace

TEST(RTree, SegmentSearchesSpanOneUnitPastTheMaximum)
{
    Tree tree(4);
    tree.Insert(R(10, 10, 20, 20), 1);
    // Horizontal segments ending just inside, at and beyond max x + 1.
    EXPECT_EQ(SegmentFound(tree, 20.5f, 15, 30, 15), (std::set<int>{1}));
    EXPECT_TRUE(SegmentFound(tree, 21.0f, 15, 30, 15).empty());
    EXPECT_EQ(SegmentFound(tree, 0, 20.9f, 10, 20.9f), (std::set<int>{1}));
    EXPECT_TRUE(SegmentFound(tree, 0, 21.0f, 10, 21.0f).empty());
    // A diagonal through the box, either way round, and one that passes it.
    EXPECT_EQ(SegmentFound(tree, 0, 0, 30, 30), (std::set<int>{1}));
    EXPECT_EQ(SegmentFound(tree, 30, 30, 0, 0), (std::set<int>{1}));
    EXPECT_TRUE(SegmentFound(tree, 0, 30, 9, 21).empty());
}

TEST(RTree, SegmentSearchesFindWhatEachEntryAloneWouldAnswer)
{
    std::mt19937 rng(7);
    Tree tree(16);
    std::vector<Rect> boxes;
    for (int i = 0; i < 600; ++i)
    {
        boxes.push_back(RandomRect(rng));
        tree.Insert(boxes.back(), i);
    }
    std::uniform_real_distribution<float> at(-600.0f, 600.0f);
    for (int q = 0; q < 200; ++q)
    {
        const float x1 = at(rng), y1 = at(rng), x2 = at(rng), y2 = at(rng);
        // The entry alone in a tree: its own answer, without the nodes above.
        std::set<int> expected;
        for (int i = 0; i < int(boxes.size()); ++i)
        {
            Tree single(1);
            single.Insert(boxes[i], i);
            if (!SegmentFound(single, x1, y1, x2, y2).empty())
                expected.insert(i);
        }
        ASSERT_EQ(SegmentFound(tree, x1, y1, x2, y2), expected);
    }
}
