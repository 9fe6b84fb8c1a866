// RTree: an R-tree of rectangles with a data value per entry, searched by
// rectangle or by line segment. Nodes hold at most MAXNODES branches and,
// after a removal, at least MINNODES (fewer and the node is dissolved and
// its branches inserted again); a full node splits with Guttman's quadratic
// split on plain rectangle areas. Nodes come from a pool of zero-filled
// blocks with a free list, so nothing is allocated per node once the pool
// has grown; blocks are only freed with the tree.
//
// The collision layer keeps one RTree<CInstance*, float, float, 6, 2> of
// instance bounding boxes for the running room. Not thread-safe.
#pragma once

#include "Platform/MemoryManager.h"
#include "Platform/Platform_Array.h"

#include <cstdint>

template <typename DATATYPE, typename ELEMTYPE, typename ELEMTYPEREAL, int MAXNODES, int MINNODES> class RTree
{
    static_assert(MINNODES > 0 && MINNODES < MAXNODES, "MINNODES must lie below MAXNODES");

public:
    struct Rect
    {
        ELEMTYPE min[2];
        ELEMTYPE max[2];
    };
    struct Node;
    struct Branch
    {
        Rect rect;
        Node* child;   // internal nodes
        DATATYPE data; // leaves
    };
    struct Node
    {
        int32_t count; // branches in use, 0..MAXNODES
        int32_t level; // 0 for a leaf; -1 fresh from the pool
        Branch branch[MAXNODES];
    };
    // true continues the search, false ends it.
    using Callback = bool (*)(DATATYPE data, void* context);

    explicit RTree(int32_t nodesPerBlock) : m_nodesPerBlock(nodesPerBlock > 0 ? nodesPerBlock : 1)
    {
        m_root = AllocNode();
        m_root->level = 0;
    }
    virtual ~RTree()
    {
        for (Node* block : m_blocks)
            MemoryManager::Free(block);
    }
    RTree(const RTree&) = delete;
    RTree& operator=(const RTree&) = delete;

    Node* Root() { return m_root; }
    const Node* Root() const { return m_root; }
    int32_t BlockCount() const { return m_blocks.Count(); }

    // Has the nodes an insert may take (a split on every level and a new
    // root) on the free list. A split empties its node before it takes the
    // sibling, so a node that could not be had then would lose entries: with
    // them at hand, an insert that finds no memory fails before it changes
    // anything, and one after this cannot fail.
    void ReserveInsert()
    {
        while (m_freeCount < m_root->level + 2)
            FreeNode(NewNode());
    }

    // Adds an entry at level 0.
    void Insert(const Rect& rect, DATATYPE data)
    {
        ReserveInsert();
        Branch b;
        b.rect = rect;
        b.child = nullptr;
        b.data = data;
        InsertBranch(b, 0);
    }

    // True when the entry was not found (nothing changed); false when it
    // was found under a branch overlapping the rectangle and removed.
    bool Remove(const Rect& rect, DATATYPE data)
    {
        ListNode* eliminated = nullptr;
        if (RemoveRec(rect, data, m_root, &eliminated))
            return true;
        while (eliminated != nullptr)
        {
            Node* node = eliminated->node;
            for (int32_t i = 0; i < node->count; ++i)
                InsertBranch(node->branch[i], node->level);
            ListNode* next = eliminated->next;
            FreeNode(node);
            delete eliminated;
            eliminated = next;
        }
        if (m_root->level > 0 && m_root->count == 1)
        {
            Node* child = m_root->branch[0].child;
            FreeNode(m_root);
            m_root = child;
        }
        return false;
    }

    // Every entry whose rectangle overlaps (closed intervals: touching
    // counts) is counted and passed to the callback, in branch order. False
    // when a callback stopped the search.
    bool Search(const Node* node, const Rect& rect, int32_t& hits, Callback callback, void* context) const
    {
        return SearchWhere(
            node, [&](const Rect& r) { return Overlap(rect, r); }, hits, callback, context);
    }
    bool Search(const Rect& rect, int32_t& hits, Callback callback, void* context) const
    {
        return Search(m_root, rect, hits, callback, context);
    }

    // The segment from (x, y) to (x + dx, y + dy) with dx >= 0. A branch
    // counts as spanning [min, max + 1) on each axis.
    bool SearchSegment(const Node* node, ELEMTYPE x, ELEMTYPE y, ELEMTYPE dx, ELEMTYPE dy, int32_t& hits,
                       Callback callback, void* context) const
    {
        return SearchWhere(
            node, [&](const Rect& r) { return SegmentReaches(r, x, y, dx, dy); }, hits, callback, context);
    }
    bool SearchSegment(ELEMTYPE x, ELEMTYPE y, ELEMTYPE dx, ELEMTYPE dy, int32_t& hits, Callback callback,
                       void* context) const
    {
        return SearchSegment(m_root, x, y, dx, dy, hits, callback, context);
    }

    // The union of the node's branch rectangles.
    static Rect NodeCover(const Node* node)
    {
        Rect r = node->count > 0 ? node->branch[0].rect : Rect{{0, 0}, {0, 0}};
        for (int32_t i = 1; i < node->count; ++i)
            r = Combine(r, node->branch[i].rect);
        return r;
    }
    static bool Overlap(const Rect& a, const Rect& b)
    {
        for (int k = 0; k < 2; ++k)
        {
            if (a.min[k] > b.max[k] || b.min[k] > a.max[k])
                return false;
        }
        return true;
    }

private:
    struct ListNode
    {
        ListNode* next;
        Node* node;
    };
    // Partition of the MAXNODES + 1 branches of a split.
    struct PartitionVars
    {
        int32_t partition[MAXNODES + 1];
        int32_t total;
        int32_t minFill;
        int32_t count[2];
        Rect cover[2];
        ELEMTYPEREAL area[2];
        Branch branches[MAXNODES + 1];
        Rect coverSplit;
        ELEMTYPEREAL coverSplitArea;
    };

    static ELEMTYPEREAL Area(const Rect& r)
    {
        return ELEMTYPEREAL(r.max[0] - r.min[0]) * ELEMTYPEREAL(r.max[1] - r.min[1]);
    }
    static Rect Combine(const Rect& a, const Rect& b)
    {
        Rect r;
        for (int k = 0; k < 2; ++k)
        {
            r.min[k] = a.min[k] < b.min[k] ? a.min[k] : b.min[k];
            r.max[k] = a.max[k] > b.max[k] ? a.max[k] : b.max[k];
        }
        return r;
    }

    static bool SegmentReaches(const Rect& r, ELEMTYPE x, ELEMTYPE y, ELEMTYPE dx, ELEMTYPE dy)
    {
        const ELEMTYPE xEnd = x + dx, yEnd = y + dy;
        const ELEMTYPE yLow = y < yEnd ? y : yEnd, yHigh = y < yEnd ? yEnd : y;
        if (x >= r.max[0] + 1 || r.min[0] > xEnd || yLow >= r.max[1] + 1 || r.min[1] > yHigh)
            return false;
        // Clip to the branch's columns: the y at the left end and at the
        // right end of the part of the segment over them.
        ELEMTYPE xl = x, yl = y;
        if (x < r.min[0])
        {
            yl = y + (r.min[0] - x) * dy / dx;
            xl = r.min[0];
        }
        ELEMTYPE yr = yEnd;
        if (r.max[0] < xEnd)
            yr = yl + (r.max[0] - xl) * (yEnd - yl) / (xEnd - xl);
        if (r.min[1] > yl && r.min[1] > yr)
            return false;
        if (yl >= r.max[1] + 1 && yr >= r.max[1] + 1)
            return false;
        return true;
    }

    // Every branch the shape reaches is searched (internal) or counted and
    // passed to the callback (leaf).
    template <typename Reaches>
    bool SearchWhere(const Node* node, const Reaches& reaches, int32_t& hits, Callback callback,
                     void* context) const
    {
        for (int32_t i = 0; i < node->count; ++i)
        {
            const Branch& b = node->branch[i];
            if (!reaches(b.rect))
                continue;
            if (node->level > 0)
            {
                if (!SearchWhere(b.child, reaches, hits, callback, context))
                    return false;
            }
            else
            {
                ++hits;
                if (callback != nullptr && !callback(b.data, context))
                    return false;
            }
        }
        return true;
    }

    // --- Node pool ---

    Node* AllocNode()
    {
        Node* node = m_freeList;
        if (node != nullptr)
        {
            m_freeList = *reinterpret_cast<Node**>(node);
            --m_freeCount;
        }
        else
        {
            node = NewNode();
        }
        node->count = 0;
        node->level = -1;
        return node;
    }
    // A node never used, from the last block or a new one.
    Node* NewNode()
    {
        if (m_blocks.Empty() || m_usedInLast == m_nodesPerBlock)
        {
            // The block list's room first: a block it could not hold would be lost.
            if (m_blocks.Count() == m_blocks.Capacity() && !m_blocks.Reserve(m_blocks.Count() * 2 + 4))
                __builtin_trap(); // the process cannot go on without its tree's nodes
            auto* block = static_cast<Node*>(
                MemoryManager::Alloc(sizeof(Node) * size_t(m_nodesPerBlock), __FILE__, __LINE__, true));
            if (block == nullptr)
                __builtin_trap();
            m_blocks.Add(block);
            m_usedInLast = 0;
        }
        return &m_blocks.Last()[m_usedInLast++];
    }
    void FreeNode(Node* node)
    {
        *reinterpret_cast<Node**>(node) = m_freeList;
        m_freeList = node;
        ++m_freeCount;
    }

    // --- Insertion ---

    void InsertBranch(const Branch& branch, int32_t level)
    {
        Node* sibling = nullptr;
        if (InsertRec(branch, m_root, &sibling, level))
        {
            Node* root = AllocNode();
            root->level = m_root->level + 1;
            Branch b;
            b.data = DATATYPE();
            b.rect = NodeCover(m_root);
            b.child = m_root;
            AddBranch(b, root, nullptr);
            b.rect = NodeCover(sibling);
            b.child = sibling;
            AddBranch(b, root, nullptr);
            m_root = root;
        }
    }

    // True when node split (the new sibling in *sibling).
    bool InsertRec(const Branch& branch, Node* node, Node** sibling, int32_t level)
    {
        if (node->level > level)
        {
            const int32_t i = PickBranch(branch.rect, node);
            Node* other = nullptr;
            if (!InsertRec(branch, node->branch[i].child, &other, level))
            {
                node->branch[i].rect = Combine(branch.rect, node->branch[i].rect);
                return false;
            }
            node->branch[i].rect = NodeCover(node->branch[i].child);
            Branch b;
            b.data = DATATYPE();
            b.child = other;
            b.rect = NodeCover(other);
            return AddBranch(b, node, sibling);
        }
        return AddBranch(branch, node, sibling);
    }

    int32_t PickBranch(const Rect& rect, const Node* node) const
    {
        int32_t best = 0;
        bool first = true;
        ELEMTYPEREAL bestGrowth = 0, bestArea = 0;
        for (int32_t i = 0; i < node->count; ++i)
        {
            const Rect& r = node->branch[i].rect;
            const ELEMTYPEREAL area = Area(r);
            const ELEMTYPEREAL growth = Area(Combine(rect, r)) - area;
            if (first || growth < bestGrowth || (growth == bestGrowth && area < bestArea))
            {
                best = i;
                bestGrowth = growth;
                bestArea = area;
                first = false;
            }
        }
        return best;
    }

    // True when the node was full and split (the new node in *sibling).
    bool AddBranch(const Branch& branch, Node* node, Node** sibling)
    {
        if (node->count < MAXNODES)
        {
            node->branch[node->count++] = branch;
            return false;
        }
        SplitNode(node, branch, sibling);
        return true;
    }

    void SplitNode(Node* node, const Branch& branch, Node** sibling)
    {
        PartitionVars p;
        for (int32_t i = 0; i < MAXNODES; ++i)
            p.branches[i] = node->branch[i];
        p.branches[MAXNODES] = branch;
        p.total = MAXNODES + 1;
        p.coverSplit = p.branches[0].rect;
        for (int32_t i = 1; i < p.total; ++i)
            p.coverSplit = Combine(p.coverSplit, p.branches[i].rect);
        p.coverSplitArea = Area(p.coverSplit);

        ChoosePartition(p, MINNODES);

        const int32_t level = node->level;
        node->count = 0;
        node->level = level;
        Node* other = AllocNode();
        other->level = level;
        for (int32_t i = 0; i < p.total; ++i)
        {
            Node* to = p.partition[i] == 0 ? node : other;
            to->branch[to->count++] = p.branches[i];
        }
        if (sibling != nullptr)
            *sibling = other;
    }

    void Classify(PartitionVars& p, int32_t index, int32_t group)
    {
        p.partition[index] = group;
        if (p.count[group] == 0)
            p.cover[group] = p.branches[index].rect;
        else
            p.cover[group] = Combine(p.branches[index].rect, p.cover[group]);
        p.area[group] = Area(p.cover[group]);
        ++p.count[group];
    }

    void PickSeeds(PartitionVars& p)
    {
        ELEMTYPEREAL area[MAXNODES + 1];
        for (int32_t i = 0; i < p.total; ++i)
            area[i] = Area(p.branches[i].rect);
        ELEMTYPEREAL worst = -p.coverSplitArea - 1;
        int32_t seed0 = 0, seed1 = 1;
        for (int32_t a = 0; a < p.total - 1; ++a)
        {
            for (int32_t b = a + 1; b < p.total; ++b)
            {
                const ELEMTYPEREAL waste =
                    Area(Combine(p.branches[a].rect, p.branches[b].rect)) - area[a] - area[b];
                if (waste > worst)
                {
                    worst = waste;
                    seed0 = a;
                    seed1 = b;
                }
            }
        }
        Classify(p, seed0, 0);
        Classify(p, seed1, 1);
    }

    void ChoosePartition(PartitionVars& p, int32_t minFill)
    {
        p.count[0] = p.count[1] = 0;
        p.area[0] = p.area[1] = 0;
        p.minFill = minFill;
        for (int32_t i = 0; i < p.total; ++i)
            p.partition[i] = -1;
        PickSeeds(p);
        while (p.count[0] + p.count[1] < p.total && p.count[0] < p.total - p.minFill &&
               p.count[1] < p.total - p.minFill)
        {
            ELEMTYPEREAL biggest = -1;
            int32_t chosen = 0, better = 0;
            bool any = false;
            for (int32_t i = 0; i < p.total; ++i)
            {
                if (p.partition[i] != -1)
                    continue;
                const Rect& r = p.branches[i].rect;
                const ELEMTYPEREAL growth0 = Area(Combine(r, p.cover[0])) - p.area[0];
                const ELEMTYPEREAL growth1 = Area(Combine(r, p.cover[1])) - p.area[1];
                ELEMTYPEREAL diff = growth1 - growth0;
                int32_t group = 0;
                if (!(diff >= 0))
                {
                    group = 1;
                    diff = -diff;
                }
                if (!any || diff > biggest)
                {
                    biggest = diff;
                    chosen = i;
                    better = group;
                    any = true;
                }
                else if (diff == biggest && p.count[group] < p.count[better])
                {
                    chosen = i;
                    better = group;
                }
            }
            Classify(p, chosen, better);
        }
        if (p.count[0] + p.count[1] < p.total)
        {
            const int32_t group = p.count[0] >= p.total - p.minFill ? 1 : 0;
            for (int32_t i = 0; i < p.total; ++i)
            {
                if (p.partition[i] == -1)
                    Classify(p, i, group);
            }
        }
    }

    // --- Removal ---

    // True when not found below node.
    bool RemoveRec(const Rect& rect, DATATYPE data, Node* node, ListNode** eliminated)
    {
        if (node->level > 0)
        {
            for (int32_t i = 0; i < node->count; ++i)
            {
                if (!Overlap(rect, node->branch[i].rect))
                    continue;
                Node* child = node->branch[i].child;
                if (RemoveRec(rect, data, child, eliminated))
                    continue;
                if (child->count >= MINNODES)
                {
                    node->branch[i].rect = NodeCover(child);
                }
                else
                {
                    // The records of eliminated nodes are ordinary heap records.
                    *eliminated = new ListNode{*eliminated, child};
                    Disconnect(node, i);
                }
                return false;
            }
            return true;
        }
        for (int32_t i = 0; i < node->count; ++i)
        {
            if (node->branch[i].data == data)
            {
                Disconnect(node, i);
                return false;
            }
        }
        return true;
    }

    static void Disconnect(Node* node, int32_t i)
    {
        node->branch[i] = node->branch[node->count - 1];
        --node->count;
    }

    int32_t m_nodesPerBlock;
    TArray<Node*> m_blocks;
    int32_t m_usedInLast = 0;
    Node* m_freeList = nullptr;
    int32_t m_freeCount = 0;
    Node* m_root = nullptr;
};
