// A copy, a text read, an add of several values or a growth of a list,
// stack, queue, priority queue or grid that runs out of memory leaves the
// container exactly as it was (its size and every value, as the game reads
// them), whether the failure raises the game's error or, where none can be
// raised, only gives no memory; and once memory is back the same change
// gives what it gives on a container that never failed. The memory
// manager's limit stands in for a machine that has no more: it is set so
// that each allocation the change makes is, in turn, the one that fails
// (the pools are off, so that every allocation is a block of its own).
#include "DS_TestSupport.h"

#include "TestSupport/TestMemoryShortage.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{

using dstest::Ds;
using dstest::Show;
using fntest::Value;

// Values of the kinds a container holds: numbers, strings and, in set "b"
// only, arrays (so that a copy or a read of "b" into a container of "a"
// needs the collector's proxy). The two sets differ in every value.
Value Item(const std::string& set, int i)
{
    switch (i % 3)
    {
    case 0:
        return Value(i + (set == "a" ? 0.25 : 0.5));
    case 1:
        return Value(set + " text " + std::to_string(i));
    default:
        return set == "a" ? Value(-i) : fntest::ArrayOf({Value(i), Value(set)});
    }
}

std::string Join(const std::vector<Value>& values)
{
    std::string text;
    for (const Value& v : values)
        text += " " + Show(v);
    return text;
}

// What a game can see of a container of each kind: its size, every value
// the builtins read, and its text.
struct Kind
{
    std::string prefix; // "ds_list"
    std::function<Value(const std::string& set, int count)> make;
    std::function<std::string(int32_t)> views;
};

std::string Named(const Kind& kind, const char* suffix)
{
    return kind.prefix + suffix;
}

int32_t Index(const Value& v)
{
    return int32_t(v.Real());
}

// The container of a kind holding count values of a set.
Value Filled(const char* create, const char* add, const std::string& set, int count)
{
    const Value index = Ds(create);
    for (int i = 0; i < count; ++i)
        Ds(add, {index, Item(set, i)});
    return index;
}

std::vector<Kind> Kinds()
{
    return {
        {"ds_list",
         [](const std::string& set, int n) { return Filled("ds_list_create", "ds_list_add", set, n); },
         [](int32_t l)
         {
             const int n = int(Ds("ds_list_size", {l}).Real());
             std::vector<Value> values;
             for (int i = 0; i < n; ++i)
                 values.push_back(Ds("ds_list_find_value", {l, i}));
             return "size " + std::to_string(n) + ":" + Join(values) + "\ntext " +
                    Ds("ds_list_write", {l}).Text();
         }},
        {"ds_stack",
         [](const std::string& set, int n) { return Filled("ds_stack_create", "ds_stack_push", set, n); },
         [](int32_t s)
         {
             return "size " + Show(Ds("ds_stack_size", {s})) + ", top " + Show(Ds("ds_stack_top", {s})) +
                    "\ntext " + Ds("ds_stack_write", {s}).Text();
         }},
        {"ds_queue",
         [](const std::string& set, int n) { return Filled("ds_queue_create", "ds_queue_enqueue", set, n); },
         [](int32_t q)
         {
             return "size " + Show(Ds("ds_queue_size", {q})) + ", head " + Show(Ds("ds_queue_head", {q})) +
                    ", tail " + Show(Ds("ds_queue_tail", {q})) + "\ntext " + Ds("ds_queue_write", {q}).Text();
         }},
        {"ds_priority",
         [](const std::string& set, int n)
         {
             const Value p = Ds("ds_priority_create");
             for (int i = 0; i < n; ++i)
                 Ds("ds_priority_add", {p, Item(set, i), (i * 7) % n});
             return p;
         },
         [](int32_t p)
         {
             return "size " + Show(Ds("ds_priority_size", {p})) + ", min " +
                    Show(Ds("ds_priority_find_min", {p})) + ", max " + Show(Ds("ds_priority_find_max", {p})) +
                    "\ntext " + Ds("ds_priority_write", {p}).Text();
         }},
        {"ds_grid",
         [](const std::string& set, int n)
         {
             // Three rows of n / 3 cells.
             const int width = n / 3;
             const Value g = Ds("ds_grid_create", {width, 3});
             for (int i = 0; i < width * 3; ++i)
                 Ds("ds_grid_set", {g, i % width, i / width, Item(set, i)});
             return g;
         },
         [](int32_t g)
         {
             const int width = int(Ds("ds_grid_width", {g}).Real());
             const int height = int(Ds("ds_grid_height", {g}).Real());
             std::vector<Value> cells;
             for (int y = 0; y < height; ++y)
             {
                 for (int x = 0; x < width; ++x)
                     cells.push_back(Ds("ds_grid_get", {g, x, y}));
             }
             return std::to_string(width) + " x " + std::to_string(height) + ":" + Join(cells) + "\ntext " +
                    Ds("ds_grid_write", {g}).Text();
         }},
    };
}

// One change of a container: what it needs is made beforehand (outside any
// limit) by prepare, a source container or a text, and let go of by
// release.
struct Way
{
    const char* name;
    std::function<Value(const Kind&)> prepare;
    std::function<void(const Kind&, int32_t, const Value&)> change;
    std::function<void(const Kind&, const Value&)> release;
};

Value Nothing(const Kind&)
{
    return Value();
}

void NothingToRelease(const Kind&, const Value&) {}

// A source of the other set, larger than the container (more slots than
// its block holds).
Value LargerSource(const Kind& kind)
{
    return kind.make("b", 42);
}

void DestroySource(const Kind& kind, const Value& source)
{
    Ds(Named(kind, "_destroy").c_str(), {source});
}

// The text of such a source.
Value SourceText(const Kind& kind)
{
    const Value source = LargerSource(kind);
    const Value text = Ds(Named(kind, "_write").c_str(), {source});
    DestroySource(kind, source);
    return text;
}

// The builtin of a kind with the container and a fixed tail of arguments.
std::function<void(const Kind&, int32_t, const Value&)> Call(const char* suffix, std::vector<Value> tail)
{
    return [suffix, tail](const Kind& kind, int32_t index, const Value&)
    {
        std::vector<Value> args = {Value(index)};
        args.insert(args.end(), tail.begin(), tail.end());
        fntest::CallArgs(Named(kind, suffix).c_str(), args);
    };
}

const Way kCopy = {"copy", LargerSource,
                   [](const Kind& kind, int32_t index, const Value& source) {
                       Ds(Named(kind, "_copy").c_str(), {index, source});
                   },
                   DestroySource};
const Way kRead = {"read", SourceText,
                   [](const Kind& kind, int32_t index, const Value& text) {
                       Ds(Named(kind, "_read").c_str(), {index, text});
                   },
                   NothingToRelease};

// The ways each kind grows. The containers hold 16 values (a grid 5 x 3),
// which fill their slots: an add grows them.
std::vector<Way> Ways(const Kind& kind)
{
    const std::vector<Value> several = {Value(1), Value("added"), fntest::ArrayOf({Value(2)}), Value(3)};
    std::vector<Way> ways = {kCopy, kRead};
    if (kind.prefix == "ds_list")
    {
        ways.push_back({"add of several", Nothing, Call("_add", several), NothingToRelease});
        ways.push_back({"insert", Nothing, Call("_insert", {0, "inserted"}), NothingToRelease});
        ways.push_back({"set far past the end", Nothing, Call("_set", {70, "far"}), NothingToRelease});
    }
    else if (kind.prefix == "ds_stack")
    {
        ways.push_back({"push of several", Nothing, Call("_push", several), NothingToRelease});
    }
    else if (kind.prefix == "ds_queue")
    {
        ways.push_back({"enqueue of several", Nothing, Call("_enqueue", several), NothingToRelease});
    }
    else if (kind.prefix == "ds_priority")
    {
        ways.push_back(
            {"add of an array", Nothing, Call("_add", {fntest::ArrayOf({Value(5)}), -1}), NothingToRelease});
    }
    else
    {
        ways.push_back({"resize", Nothing, Call("_resize", {9, 7}), NothingToRelease});
        // Strings added to strings join: every cell of the region takes a
        // new text.
        ways.push_back(
            {"add to a region", Nothing, Call("_add_region", {0, 0, 4, 2, " more"}), NothingToRelease});
        ways.push_back({"add to a disk", Nothing, Call("_add_disk", {2, 1, 2, " round"}), NothingToRelease});
        ways.push_back({"add a grid's region onto itself", Nothing,
                        [](const Kind&, int32_t index, const Value&) {
                            Ds("ds_grid_add_grid_region", {index, index, 0, 0, 3, 2, 1, 1});
                        },
                        NothingToRelease});
    }
    return ways;
}

class DsNoMemory : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dstest::EnsureDsRegistered();
        MemoryManager::SetPoolsEnabled(false);
    }
    void TearDown() override { DS_FreeAll(); }

    GameMemoryErrors errors;
};

TEST_F(DsNoMemory, AChangeThatFindsNoMemoryLeavesTheContainerExactlyAsItWas)
{
    for (const Kind& kind : Kinds())
    {
        for (const Way& way : Ways(kind))
        {
            SCOPED_TRACE(kind.prefix + ", " + way.name);
            // The change with room bytes to spare, on a new container; true
            // when it raised.
            const auto attempt = [&](int64_t room, bool quiet, std::string* changed)
            {
                const Value index = kind.make("a", 16);
                const Value prepared = way.prepare(kind);
                const std::string before = kind.views(Index(index));
                const auto change = [&] { way.change(kind, Index(index), prepared); };
                bool raised = false;
                if (changed->empty())
                {
                    change();
                    *changed = kind.views(Index(index));
                    EXPECT_NE(*changed, before) << "the change changes nothing";
                }
                else
                {
                    raised = GameMemoryErrors::Short(change, room, quiet);
                    const std::string after = kind.views(Index(index));
                    if (raised || after != *changed)
                    {
                        EXPECT_EQ(after, before) << (raised ? "raised" : "found no memory");
                        // With memory back: the change as on a container
                        // that never failed.
                        change();
                        EXPECT_EQ(kind.views(Index(index)), *changed) << "the change again";
                    }
                }
                way.release(kind, prepared);
                Ds(Named(kind, "_destroy").c_str(), {index});
                return raised;
            };
            std::string changed;
            attempt(0, false, &changed);
            const std::vector<int64_t> rooms = GameMemoryErrors::EachAllocationInTurn(
                [&](int64_t room) { return attempt(room, false, &changed); });
            EXPECT_GE(rooms.size(), 2u) << "the change never failed";
            for (const int64_t room : rooms)
                attempt(room, true, &changed);
        }
    }
}

} // namespace
