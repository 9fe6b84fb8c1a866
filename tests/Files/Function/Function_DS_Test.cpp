// The ds builtins: the registration table, and every builtin called on
// fresh containers with its result, the container it leaves, its runtime
// error and its console lines.
#include "Files/Support/DS_TestSupport.h"

#include "Files/Code/Code_JSCompare.h"
#include "Files/Support/Linux/Support_Platform.h"
#include "Files/Support/Support_Random.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{

using dstest::ConsoleCapture;
using dstest::Show;
using fntest::ArrayOf;
using fntest::Value;

using fntest::RegisteredBy;
using fntest::Table;

// RegisteredBy gathers what InitDSFunctions registers, and the two tables are compared position by
// position, so moving a builtin fails just as dropping one does. An argument count of -1 marks a
// builtin that takes a varying number of arguments, such as ds_stack_push with its list of values
// or ds_map_keys_to_array with its optional array.
TEST(DsRegistration, EveryBuiltinInOrderWithItsArgumentCount)
{
    const Table all = {
        {"ds_set_precision", 1},
        {"ds_exists", 2},
        // stack
        {"ds_stack_create", 0},
        {"ds_stack_destroy", 1},
        {"ds_stack_clear", 1},
        {"ds_stack_copy", 2},
        {"ds_stack_size", 1},
        {"ds_stack_empty", 1},
        {"ds_stack_push", -1},
        {"ds_stack_pop", 1},
        {"ds_stack_top", 1},
        {"ds_stack_write", 1},
        {"ds_stack_read", 2},
        // queue
        {"ds_queue_create", 0},
        {"ds_queue_destroy", 1},
        {"ds_queue_clear", 1},
        {"ds_queue_copy", 2},
        {"ds_queue_size", 1},
        {"ds_queue_empty", 1},
        {"ds_queue_enqueue", -1},
        {"ds_queue_dequeue", 1},
        {"ds_queue_head", 1},
        {"ds_queue_tail", 1},
        {"ds_queue_write", 1},
        {"ds_queue_read", 2},
        // list
        {"ds_list_create", 0},
        {"ds_list_destroy", 1},
        {"ds_list_clear", 1},
        {"ds_list_copy", 2},
        {"ds_list_size", 1},
        {"ds_list_empty", 1},
        {"ds_list_add", -1},
        {"ds_list_insert", 3},
        {"ds_list_replace", 3},
        {"ds_list_delete", 2},
        {"ds_list_find_index", 2},
        {"ds_list_find_value", 2},
        {"ds_list_is_map", 2},
        {"ds_list_is_list", 2},
        {"ds_list_mark_as_list", 2},
        {"ds_list_mark_as_map", 2},
        {"ds_list_sort", 2},
        {"ds_list_shuffle", 1},
        {"ds_list_write", 1},
        {"ds_list_read", 2},
        {"ds_list_set", 3},
        {"ds_list_set_post", 3},
        {"ds_list_set_pre", 3},
        // map
        {"ds_map_create", 0},
        {"ds_map_destroy", 1},
        {"ds_map_clear", 1},
        {"ds_map_copy", 2},
        {"ds_map_size", 1},
        {"ds_map_empty", 1},
        {"ds_map_add", 3},
        {"ds_map_set", 3},
        {"ds_map_set_pre", 3},
        {"ds_map_set_post", 3},
        {"ds_map_add_list", 3},
        {"ds_map_add_map", 3},
        {"ds_map_replace", 3},
        {"ds_map_replace_list", 3},
        {"ds_map_replace_map", 3},
        {"ds_map_delete", 2},
        {"ds_map_exists", 2},
        {"ds_map_keys_to_array", -1},
        {"ds_map_values_to_array", -1},
        {"ds_map_find_value", 2},
        {"ds_map_is_map", 2},
        {"ds_map_is_list", 2},
        {"ds_map_find_previous", 2},
        {"ds_map_find_next", 2},
        {"ds_map_find_first", 1},
        {"ds_map_find_last", 1},
        {"ds_map_write", 1},
        {"ds_map_read", 2},
        {"ds_map_secure_save", 2},
        {"ds_map_secure_load", 1},
        {"ds_map_secure_load_buffer", 1},
        {"ds_map_secure_save_buffer", 2},
        // priority queue
        {"ds_priority_create", 0},
        {"ds_priority_destroy", 1},
        {"ds_priority_clear", 1},
        {"ds_priority_copy", 2},
        {"ds_priority_size", 1},
        {"ds_priority_empty", 1},
        {"ds_priority_add", 3},
        {"ds_priority_change_priority", 3},
        {"ds_priority_find_priority", 2},
        {"ds_priority_delete_value", 2},
        {"ds_priority_delete_min", 1},
        {"ds_priority_find_min", 1},
        {"ds_priority_delete_max", 1},
        {"ds_priority_find_max", 1},
        {"ds_priority_write", 1},
        {"ds_priority_read", 2},
        // grid
        {"ds_grid_create", 2},
        {"ds_grid_destroy", 1},
        {"ds_grid_copy", 2},
        {"ds_grid_resize", 3},
        {"ds_grid_width", 1},
        {"ds_grid_height", 1},
        {"ds_grid_clear", 2},
        {"ds_grid_set", 4},
        {"ds_grid_set_pre", 4},
        {"ds_grid_set_post", 4},
        {"ds_grid_add", 4},
        {"ds_grid_multiply", 4},
        {"ds_grid_set_region", 6},
        {"ds_grid_add_region", 6},
        {"ds_grid_multiply_region", 6},
        {"ds_grid_set_disk", 5},
        {"ds_grid_add_disk", 5},
        {"ds_grid_multiply_disk", 5},
        {"ds_grid_set_grid_region", 8},
        {"ds_grid_add_grid_region", 8},
        {"ds_grid_multiply_grid_region", 8},
        {"ds_grid_get", 3},
        {"ds_grid_get_sum", 5},
        {"ds_grid_get_max", 5},
        {"ds_grid_get_min", 5},
        {"ds_grid_get_mean", 5},
        {"ds_grid_get_disk_sum", 4},
        {"ds_grid_get_disk_max", 4},
        {"ds_grid_get_disk_min", 4},
        {"ds_grid_get_disk_mean", 4},
        {"ds_grid_value_exists", 6},
        {"ds_grid_value_x", 6},
        {"ds_grid_value_y", 6},
        {"ds_grid_value_disk_exists", 5},
        {"ds_grid_value_disk_x", 5},
        {"ds_grid_value_disk_y", 5},
        {"ds_grid_shuffle", 1},
        {"ds_grid_write", 1},
        {"ds_grid_read", 2},
        {"ds_grid_sort", 3},
    };
    // The total is written out apart from the table, so a row taken out of both the table and the
    // registration is still noticed.
    ASSERT_EQ(all.size(), 136u);
    const Table& expected = all;
    const Table actual = RegisteredBy(InitDSFunctions);
    // This has to stop the test and not just record a failure, because the loop below indexes
    // actual up to the size of expected.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        // A wrong name is reported with its position, a wrong count with the name of the builtin.
        EXPECT_EQ(actual[i].first, expected[i].first) << i;
        EXPECT_EQ(actual[i].second, expected[i].second) << expected[i].first;
    }
}

// --- Every builtin on fresh containers ---

constexpr const char* kNoIndex = "Data structure with index does not exist.";

// Little-endian hexadecimal text of the serialised form's pieces.
std::string HexBytes(const void* data, size_t n)
{
    // Upper case matches what the write builtins produce; the texts are compared exactly.
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < n; ++i)
    {
        // The byte is read as unsigned, so the shift below gives 0 to 15 and stays inside the
        // digit table.
        const uint8_t b = static_cast<const uint8_t*>(data)[i];
        // The high half comes first within a byte, while the bytes keep their order in memory:
        // 0x2F gives "2F".
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}
// Copies the integer's bytes as they lie in memory, which gives the expected text on a
// little-endian machine: 303 is 0x12F and becomes "2F010000".
std::string I32(int32_t v)
{
    return HexBytes(&v, 4);
}
// A number is a four-byte 0 for its kind followed by the eight bytes of the double, 24 digits in
// all. Real(1) gives "00000000" and then "000000000000F03F".
std::string Real(double d)
{
    return I32(0) + HexBytes(&d, 8);
}
// A string is a four-byte 1 for its kind, its length in bytes and then the bytes with no
// terminator. Text("a") gives "01000000", "01000000" and "61".
std::string Text(const std::string& t)
{
    return I32(1) + I32(int32_t(t.size())) + HexBytes(t.data(), t.size());
}
// Show puts strings in double quotes, so the expected result of a write builtin needs them around
// the hexadecimal text.
std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// Each row runs on fresh containers, named in the arguments by "$S" (stack
// (1,2,3)), "$Q" (queue (1,2,3)), "$L" (list ["a",2,3]), "$M" (map a:1,
// b:"x"), "$P" (priority queue a/3, b/1, c/2), "$G" (grid 3x2 1,2,3;4,5,"s"),
// "$G2" (grid 2x2 9,8;7,6), "$E" (empty list), "$EM" (empty map) and "$BAD"
// (an index that names nothing). The same names in the expected texts stand
// for those indices.
struct Row
{
    const char* builtin;
    std::vector<Value> args;
    std::string result;       // Show() of the result ("*": not checked); ignored when the call raises
    std::string after = "";   // the first argument's container afterwards ("" unchecked)
    std::string error = "";   // the runtime error, "" for none
    // Compared on every row, so a row that leaves it out demands that the call prints nothing.
    std::string console = ""; // the main log
};

// Runs tables of rows against a known set of containers. RunRows calls Fresh to build the set,
// Resolve to turn names into indices for the call, then ShowNamed and Expand to compare what came
// out. A test that needs several calls on the same containers calls Fresh itself and takes the
// indices from m_names.
class DsBuiltins : public ::testing::Test
{
protected:
    // The builtins are called by name, so they must be registered before the first row. The
    // release mode and the epsilon are set to fixed values because Fresh does not touch them.
    void SetUp() override
    {
        dstest::EnsureDsRegistered();
        SetReleaseMode(true);
        SetCompareEpsilon(1e-08);
    }
    // Sets the same two values again, so whatever a row did to them does not reach tests outside
    // this fixture, and frees the containers the last row left.
    void TearDown() override
    {
        SetReleaseMode(true);
        SetCompareEpsilon(1e-08);
        DS_FreeAll();
    }

    // Frees every container and builds the set again, so indices taken from m_names before this
    // call must not be used after it.
    void Fresh()
    {
        DS_FreeAll();
        m_names.clear();
        const Value one(1), two(2), three(3);
        auto* s = new CDS_Stack();
        auto* q = new CDS_Queue();
        auto* l = new CDS_List();
        for (const Value* v : {&one, &two, &three})
        {
            s->Push(&v->Raw());
            q->Enqueue(&v->Raw());
        }
        const Value a("a"), b("b"), c("c"), x("x"), str("s");
        l->Add(&a.Raw());
        l->Add(&two.Raw());
        l->Add(&three.Raw());
        auto* m = new CDS_Map();
        // The order of insertion is not the order of iteration: "a" goes in first, yet the rows
        // find "b" first and "a" last.
        m->Add(&a.Raw(), &one.Raw());
        m->Add(&b.Raw(), &x.Raw());
        // Add takes the value and then its priority. The priorities are deliberately out of order,
        // so the lowest is "b" with 1 and the highest is "a" with 3, and neither can be mistaken
        // for the entry added last.
        auto* p = new CDS_Priority();
        p->Add(&a.Raw(), &three.Raw());
        p->Add(&b.Raw(), &one.Raw());
        p->Add(&c.Raw(), &two.Raw());
        // From here on the containers are reached by index. The fixture deletes none of them
        // itself; DS_FreeAll does that at the next Fresh or in TearDown.
        m_names["$S"] = DS_NewIndex(DS_KIND_STACK, s);
        m_names["$Q"] = DS_NewIndex(DS_KIND_QUEUE, q);
        m_names["$L"] = DsList_NewIndex(l);
        m_names["$M"] = DsMap_NewIndex(m);
        m_names["$P"] = DS_NewIndex(DS_KIND_PRIORITY, p);
        m_names["$E"] = DsList_Create();
        m_names["$EM"] = DsMap_Create();
        // This is 16777216, far above the few indices handed out here, so no lookup finds a
        // container under it.
        m_names["$BAD"] = 1 << 24;
        m_names["$G"] = DsGrid_NewIndex(3, 2);
        m_names["$G2"] = DsGrid_NewIndex(2, 2);
        CDS_Grid* g = DsGrid_Find(m_names["$G"]);
        const Value cells[] = {Value(1), Value(2), Value(3), Value(4), Value(5), Value("s")};
        // Cells are filled row by row, with the column given first: i = 5 goes to column 2, row 1,
        // which is where the "s" sits.
        for (int i = 0; i < 6; ++i)
            g->SetCell(i % 3, i / 3, &cells[i].Raw());
        CDS_Grid* g2 = DsGrid_Find(m_names["$G2"]);
        const Value cells2[] = {Value(9), Value(8), Value(7), Value(6)};
        // The width is 2 here, so i = 1 puts 8 at (1,0) and i = 2 puts 7 at (0,1). That difference
        // lets the ds_grid_write row tell column order from row order.
        for (int i = 0; i < 4; ++i)
            g2->SetCell(i % 2, i / 2, &cells2[i].Raw());
    }

    // "$X" arguments become the index of X; the name of the first argument's
    // container is kept for the check afterwards.
    std::vector<Value> Resolve(const std::vector<Value>& args, std::string* first)
    {
        std::vector<Value> out;
        for (size_t i = 0; i < args.size(); ++i)
        {
            // Only a string can be a container name. Numbers, arrays and strings that are not in
            // m_names go through unchanged.
            const std::string text = args[i].Kind() == KIND_STRING ? args[i].Text() : "";
            auto named = m_names.find(text);
            if (named != m_names.end())
            {
                // Only the first argument is remembered, since that is the container the row's
                // "after" text describes. If it is no name, the caller's string stays as it was.
                if (i == 0)
                    *first = text;
                out.emplace_back(named->second);
            }
            else
            {
                out.push_back(args[i]);
            }
        }
        return out;
    }

    // The expected text with every "$X" replaced by X's index.
    std::string Expand(std::string text) const
    {
        // The longer names come before the ones they begin with. If "$G" were replaced first,
        // "$G2" would turn into the index of "$G" with a stray 2 behind it; "$EM" and "$E" have
        // the same relation.
        for (const char* name : {"$G2", "$EM", "$BAD", "$S", "$Q", "$L", "$M", "$P", "$G", "$E"})
        {
            // The method is const, so the lookup has to use at(). It throws if Fresh has not
            // filled the names yet.
            const std::string index = std::to_string(m_names.at(name));
            // The search goes on behind the digits just put in, so replaced text is not scanned
            // again.
            for (size_t at = text.find(name); at != std::string::npos;
                 at = text.find(name, at + index.size()))
                text.replace(at, strlen(name), index);
        }
        return text;
    }

    // Looks the container up by its index each time and keeps no pointer, because the call may
    // have destroyed it. A failed lookup shows as "gone", which is what the destroy rows expect.
    std::string ShowNamed(const std::string& name)
    {
        const int32_t index = m_names[name];
        if (name == "$S")
            return DsStack_Find(index) ? dstest::ShowStack(DsStack_Find(index)) : "gone";
        if (name == "$Q")
            return DsQueue_Find(index) ? dstest::ShowQueue(DsQueue_Find(index)) : "gone";
        if (name == "$L" || name == "$E")
            return DsList_Find(index) ? dstest::ShowList(DsList_Find(index)) : "gone";
        if (name == "$M" || name == "$EM")
            return DsMap_Find(index) ? dstest::ShowMap(DsMap_Find(index)) : "gone";
        if (name == "$P")
            return DsPriority_Find(index) ? dstest::ShowPriority(DsPriority_Find(index)) : "gone";
        if (name == "$G" || name == "$G2")
            return DsGrid_Find(index) ? dstest::ShowGrid(DsGrid_Find(index)) : "gone";
        // Reached for "$BAD" and when the first argument was no container name, so a row that
        // gives an "after" text without a real container in first place fails visibly.
        return "?";
    }

    // Each row goes through the same steps: new containers, resolved arguments, the call with its
    // console output captured, then the checks. The checks do not stop the loop, so one failing
    // row does not hide the rows after it.
    void RunRows(const std::vector<Row>& rows)
    {
        for (const Row& row : rows)
        {
            // New containers for each row keep a row from seeing what an earlier one changed, so
            // rows can be added or moved freely as far as the containers go.
            Fresh();
            std::string first;
            std::vector<Value> args = Resolve(row.args, &first);
            // Set up after Fresh and Resolve, so it holds only what the call itself prints, and it
            // lives until the comparison at the end of the row.
            ConsoleCapture console;
            std::string error;
            std::string result;
            // Only the runtime error type is turned into text. Any other exception leaves the loop
            // and ends the test.
            try
            {
                result = Show(fntest::CallArgs(row.builtin, args));
            }
            catch (const ZrTXSException& e)
            {
                error = e.Message();
            }
            // The row is a reference into the vector, so the distance from the vector's first
            // element is its number, counted from 0.
            const std::string where = std::string(row.builtin) + " row " + std::to_string(&row - rows.data());
            // The error is compared as written, without Expand, so a container name such as "$G"
            // in a row's error text would not be replaced.
            EXPECT_EQ(error, row.error) << where;
            // A call that raised has no result, so the comparison is skipped then, as it is for
            // the "*" of the create rows, whose new index is not fixed.
            if (row.error.empty() && row.result != "*")
            {
                EXPECT_EQ(result, Expand(row.result)) << where;
            }
            // Also checked when the call raised, which lets a row show that a failed call left its
            // container alone, as ds_list_set_post with index -1 does.
            if (!row.after.empty())
            {
                EXPECT_EQ(ShowNamed(first), Expand(row.after)) << where;
            }
            EXPECT_EQ(console.Text(), Expand(row.console)) << where;
        }
    }

    // Maps each "$" name to the index its container has now; Fresh clears and refills it.
    std::map<std::string, int32_t> m_names;
};

// ds_exists needs both the index and the kind to fit: the list answers to kind 2, the map to 1 and
// the grid to 5, while an unknown kind, a negative index or "$BAD" gives 0. Called without any
// values, ds_stack_push raises the missing index error although the stack exists, whereas
// ds_queue_enqueue just leaves the queue as it is.
TEST_F(DsBuiltins, GeneralStackAndQueue)
{
    // The serialised forms start with a number for the type of container. For the stack it is 103,
    // or "67000000", then the count, then the values from the bottom up. Reading a text with that
    // number and count 0 empties the stack, but one starting with 303, the list's number, leaves
    // it as it was. The queue writes its unused slots too: 3 of 16 are taken, so 13 slots of 24
    // zeros follow the values.
    RunRows({
        {"ds_exists", {"$L", 2}, "1"},
        {"ds_exists", {"$BAD", 1}, "0"},
        {"ds_exists", {"$M", 1}, "1"},
        {"ds_exists", {"$G", 5}, "1"},
        {"ds_exists", {0, 7}, "0"},
        {"ds_exists", {-1, 1}, "0"},
        {"ds_exists", {"$BAD", 2}, "0"},
        {"ds_set_precision", {-0.5}, "undefined"},

        {"ds_stack_create", {}, "*"},
        {"ds_stack_destroy", {"$S"}, "undefined", "gone"},
        {"ds_stack_destroy", {"$BAD"}, "", "", kNoIndex},
        {"ds_stack_clear", {"$S"}, "undefined", "()"},
        {"ds_stack_size", {"$S"}, "3"},
        {"ds_stack_empty", {"$S"}, "0"},
        {"ds_stack_push", {"$S", 4, "five"}, "undefined", "(1,2,3,4,\"five\")"},
        {"ds_stack_push", {"$S"}, "", "", kNoIndex},
        {"ds_stack_pop", {"$S"}, "3", "(1,2)"},
        {"ds_stack_top", {"$S"}, "3", "(1,2,3)"},
        {"ds_stack_write", {"$S"}, Quoted(I32(103) + I32(3) + Real(1) + Real(2) + Real(3))},
        {"ds_stack_read", {"$S", "6700000000000000"}, "undefined", "()"},
        {"ds_stack_read", {"$S", "2F01000000000000"}, "undefined", "(1,2,3)"},
        {"ds_stack_size", {"$BAD"}, "", "", kNoIndex},

        {"ds_queue_create", {}, "*"},
        {"ds_queue_destroy", {"$Q"}, "undefined", "gone"},
        {"ds_queue_clear", {"$Q"}, "undefined", "()"},
        {"ds_queue_size", {"$Q"}, "3"},
        {"ds_queue_empty", {"$Q"}, "0"},
        {"ds_queue_enqueue", {"$Q", 4, 5}, "undefined", "(1,2,3,4,5)"},
        {"ds_queue_enqueue", {"$Q"}, "undefined", "(1,2,3)"},
        {"ds_queue_enqueue", {"$BAD", 1}, "", "", kNoIndex},
        {"ds_queue_dequeue", {"$Q"}, "1", "(2,3)"},
        {"ds_queue_head", {"$Q"}, "1"},
        {"ds_queue_tail", {"$Q"}, "3"},
        // tail 3, head 0, 16 slots, and every slot
        {"ds_queue_write",
         {"$Q"},
         Quoted(I32(203) + I32(3) + I32(0) + I32(16) + Real(1) + Real(2) + Real(3) +
                std::string(13 * 24, '0'))},
        {"ds_queue_read", {"$Q", "CB000000000000000000000000000000"}, "undefined", "()"},
    });
}

// These cases need two containers or several calls in a row, which a single table row cannot
// express.
TEST_F(DsBuiltins, StackAndQueueCopiesEmptyResultsAndEmptyContainers)
{
    Fresh();
    const int32_t s = m_names["$S"];
    const int32_t other = int32_t(dstest::Ds("ds_stack_create").Real());
    // The destination comes first and the source second. The copy is checked before the source is
    // emptied below.
    dstest::Ds("ds_stack_copy", {other, s});
    EXPECT_EQ(dstest::ShowStack(DsStack_Find(other)), "(1,2,3)");
    // Three pops take out the three values. One more pop, or a look at the top, then answers
    // undefined and raises nothing.
    for (int i = 0; i < 3; ++i)
        dstest::Ds("ds_stack_pop", {s});
    EXPECT_EQ(Show(dstest::Ds("ds_stack_pop", {s})), "undefined");
    EXPECT_EQ(Show(dstest::Ds("ds_stack_top", {s})), "undefined");
    EXPECT_EQ(Show(dstest::Ds("ds_stack_empty", {s})), "1");
    // The destination exists here, so the error can only come from the source index.
    EXPECT_EQ(dstest::DsError("ds_stack_copy", {other, 1 << 24}), kNoIndex);

    const int32_t q = m_names["$Q"];
    const int32_t q2 = int32_t(dstest::Ds("ds_queue_create").Real());
    dstest::Ds("ds_queue_copy", {q2, q});
    EXPECT_EQ(dstest::ShowQueue(DsQueue_Find(q2)), "(1,2,3)");
    for (int i = 0; i < 3; ++i)
        dstest::Ds("ds_queue_dequeue", {q});
    // An emptied queue answers undefined at both ends, just as the emptied stack does.
    for (const char* b : {"ds_queue_dequeue", "ds_queue_head", "ds_queue_tail"})
        EXPECT_EQ(Show(dstest::Ds(b, {q})), "undefined") << b;
}

// The positions around the end differ by builtin. With three entries, ds_list_insert at 3 appends
// and at 4 does nothing, and ds_list_replace at 3 does nothing. ds_list_set at 5 makes the list
// longer, filling positions 3 and 4 with 0 before it puts 8 at 5.
TEST_F(DsBuiltins, List)
{
    // The same wrong index is handled in two ways: ds_list_set_post and ds_list_set_pre raise this
    // text as an error, while ds_list_set only prints a line of its own. The list stays unchanged
    // in both cases.
    const std::string negative = "DS_LIST index is negative (-1)\n";
    // Searching for the text "2" finds the number 2 at position 1, so the search compares across
    // kinds. ds_list_read takes hexadecimal digits in either case, and leaves the list alone when
    // the text starts with 403, the map's number, in place of 303. Marking an entry answers the
    // entry's value, or -1 when the position is outside the list.
    RunRows({
        {"ds_list_create", {}, "*"},
        {"ds_list_destroy", {"$L"}, "undefined", "gone"},
        {"ds_list_destroy", {"$BAD"}, "", "", kNoIndex},
        {"ds_list_clear", {"$L"}, "undefined", "[]"},
        {"ds_list_size", {"$L"}, "3"},
        {"ds_list_empty", {"$E"}, "1"},
        {"ds_list_add", {"$L", 4, "b"}, "undefined", "[\"a\",2,3,4,\"b\"]"},
        {"ds_list_add", {"$L"}, "", "", kNoIndex},
        {"ds_list_insert", {"$L", 0, 9}, "undefined", "[9,\"a\",2,3]"},
        {"ds_list_insert", {"$L", 3, 9}, "undefined", "[\"a\",2,3,9]"},
        {"ds_list_insert", {"$L", 4, 9}, "undefined", "[\"a\",2,3]"},
        {"ds_list_insert", {"$L", -1, 9}, "undefined", "[\"a\",2,3]"},
        {"ds_list_replace", {"$L", 1, 7}, "undefined", "[\"a\",7,3]"},
        {"ds_list_replace", {"$L", 3, 7}, "undefined", "[\"a\",2,3]"},
        {"ds_list_delete", {"$L", 0}, "undefined", "[2,3]"},
        {"ds_list_delete", {"$L", 3}, "undefined", "[\"a\",2,3]"},
        {"ds_list_find_index", {"$L", 3}, "2"},
        {"ds_list_find_index", {"$L", "2"}, "1"},
        {"ds_list_find_index", {"$L", 4}, "-1"},
        {"ds_list_find_value", {"$L", 0}, "\"a\""},
        {"ds_list_find_value", {"$L", 3}, "undefined"},
        {"ds_list_is_map", {"$L", 1}, "false"},
        {"ds_list_is_map", {"$L", 5}, "undefined"},
        {"ds_list_mark_as_map", {"$L", 1}, "2", "[\"a\",2@map,3]"},
        {"ds_list_mark_as_list", {"$L", 2}, "3", "[\"a\",2,3@list]"},
        {"ds_list_mark_as_list", {"$L", 3}, "-1", "[\"a\",2,3]"},
        {"ds_list_write", {"$E"}, "\"2F01000000000000\""},
        {"ds_list_read", {"$L", ""}, "undefined", "[\"a\",2,3]"},
        {"ds_list_read", {"$L", "2F0100000100000000000000000000000000F03F"}, "undefined", "[1]"},
        {"ds_list_read", {"$L", "2f0100000100000000000000000000000000f03f"}, "undefined", "[1]"},
        {"ds_list_read", {"$L", "9301000000000000"}, "undefined", "[\"a\",2,3]"},
        {"ds_list_set", {"$L", 1, 8}, "undefined", "[\"a\",8,3]"},
        {"ds_list_set", {"$L", 5, 8}, "undefined", "[\"a\",2,3,0,0,8]"},
        {"ds_list_set", {"$L", -1, 8}, "undefined", "[\"a\",2,3]", "", "LIST $L index is negative (-1)\n"},
        {"ds_list_set_post", {"$L", 0, 8}, "\"a\"", "[8,2,3]"},
        {"ds_list_set_post", {"$L", -1, 8}, "", "[\"a\",2,3]", negative},
        {"ds_list_set_pre", {"$L", 0, 8}, "8", "[8,2,3]"},
        {"ds_list_set_pre", {"$L", -1, 8}, "", "[\"a\",2,3]", negative},
    });
}

// ds_map_add does not overwrite: for a key already there it answers 0 and keeps the old value,
// while ds_map_set and ds_map_replace store the new one. ds_map_replace also adds a missing key.
// ds_map_set_post answers the old value, 1 for "a", but for the missing key "c" it answers the new
// value, 6. A map may be added to itself, yet replacing a value with the same map raises an error.
TEST_F(DsBuiltins, Map)
{
    // ds_map_keys_to_array appends to the array it is given, so [0] becomes [0,"b","a"]. For an
    // empty map it hands that array back as it was, or answers undefined if there is none.
    // ds_map_read accepts a second text form beside the usual one: in "1:63,4008000000000000" the
    // 63 is the character code of "c" and the rest is the double 3 with its high byte first.
    RunRows({
        {"ds_map_create", {}, "*"},
        {"ds_map_destroy", {"$M"}, "undefined", "gone"},
        {"ds_map_destroy", {"$BAD"}, "", "", kNoIndex},
        {"ds_map_clear", {"$M"}, "undefined", "{}"},
        {"ds_map_size", {"$M"}, "2"},
        {"ds_map_empty", {"$EM"}, "1"},
        {"ds_map_add", {"$M", "c", 3}, "1", "{\"b\":\"x\",\"c\":3,\"a\":1}"},
        {"ds_map_add", {"$M", "a", 2}, "0", "{\"b\":\"x\",\"a\":1}"},
        {"ds_map_set", {"$M", "a", 2}, "undefined", "{\"b\":\"x\",\"a\":2}"},
        {"ds_map_set", {"$M", fntest::OfKind(KIND_NULL), 2}, "", "", "Illegal key type for ds_map"},
        {"ds_map_set_pre", {"$M", "a", 5}, "5", "{\"b\":\"x\",\"a\":5}"},
        {"ds_map_set_post", {"$M", "a", 5}, "1", "{\"b\":\"x\",\"a\":5}"},
        {"ds_map_set_post", {"$M", "c", 6}, "6", "{\"b\":\"x\",\"c\":6,\"a\":1}"},
        {"ds_map_add_list", {"$M", "c", "$L"}, "1", "{\"b\":\"x\",\"c\":$L@list,\"a\":1}"},
        {"ds_map_add_list", {"$M", "c", "$BAD"}, "", "", "Invalid list index for value"},
        {"ds_map_add_list", {"$M", "c", fntest::Value::Int32(2)}, "", "", "Invalid list index for value"},
        {"ds_map_add_map", {"$M", "c", "$M"}, "1", "{\"b\":\"x\",\"c\":$M@map,\"a\":1}"},
        {"ds_map_add_map", {"$M", "c", "$BAD"}, "", "", "Invalid map index for value"},
        {"ds_map_replace", {"$M", "a", 9}, "1", "{\"b\":\"x\",\"a\":9}"},
        {"ds_map_replace", {"$M", "c", 9}, "1", "{\"b\":\"x\",\"c\":9,\"a\":1}"},
        {"ds_map_replace_list", {"$M", "a", "$L"}, "1", "{\"b\":\"x\",\"a\":$L@list}"},
        {"ds_map_replace_list", {"$M", "a", "$BAD"}, "", "", "Invalid list index for value"},
        {"ds_map_replace_map", {"$M", "a", "$EM"}, "1", "{\"b\":\"x\",\"a\":$EM@map}"},
        {"ds_map_replace_map", {"$M", "a", "$M"}, "", "", "Unable to use same map for replace"},
        {"ds_map_delete", {"$M", "a"}, "undefined", "{\"b\":\"x\"}"},
        {"ds_map_delete", {"$M", "z"}, "undefined", "{\"b\":\"x\",\"a\":1}"},
        {"ds_map_exists", {"$M", "b"}, "1"},
        {"ds_map_exists", {"$M", 1}, "0"},
        {"ds_map_keys_to_array", {"$M"}, "[\"b\",\"a\"]"},
        {"ds_map_keys_to_array", {"$EM"}, "undefined"},
        {"ds_map_keys_to_array", {"$EM", ArrayOf({1, 2, 3})}, "[1,2,3]"},
        {"ds_map_keys_to_array", {"$M", ArrayOf({0})}, "[0,\"b\",\"a\"]"},
        {"ds_map_keys_to_array", {"$M", 5}, "", "", "expected array got number\n"},
        {"ds_map_values_to_array", {"$M"}, "[\"x\",1]"},
        {"ds_map_find_value", {"$M", "a"}, "1"},
        {"ds_map_find_value", {"$M", "z"}, "undefined"},
        {"ds_map_is_map", {"$M", "a"}, "false"},
        {"ds_map_is_list", {"$M", "z"}, "undefined"},
        {"ds_map_find_first", {"$M"}, "\"b\""},
        {"ds_map_find_last", {"$M"}, "\"a\""},
        {"ds_map_find_first", {"$EM"}, "undefined"},
        {"ds_map_find_next", {"$M", "b"}, "\"a\""},
        {"ds_map_find_next", {"$M", "a"}, "undefined"},
        {"ds_map_find_next", {"$M", "z"}, "undefined"},
        {"ds_map_find_previous", {"$M", "a"}, "\"b\""},
        {"ds_map_find_previous", {"$M", "b"}, "undefined"},
        {"ds_map_write", {"$EM"}, "\"9301000000000000\""},
        {"ds_map_read", {"$M", "9301000000000000"}, "undefined", "{}"},
        {"ds_map_read", {"$M", "2F01000000000000"}, "undefined", "{\"b\":\"x\",\"a\":1}"},
        {"ds_map_read", {"$M", "1:63,4008000000000000"}, "undefined", "{\"c\":3}"},
        {"ds_map_size", {"$BAD"}, "", "", kNoIndex},
    });
}

// Without a deletion, entries are shown in the order they were added and not by priority. Removing
// one moves the last entry into its place: taking "a" out of a, b, c leaves "c" and then "b". A
// maintainer who changes how entries are removed will see these texts change, even if the minimum
// and maximum stay right.
TEST_F(DsBuiltins, PriorityQueue)
{
    // Changing the priority of a value that is not in the queue does nothing and does not add it.
    // The written form holds the three priorities together, 3, 1, 2, and then the three values in
    // the same order, so entry i has to be put together from both halves.
    RunRows({
        {"ds_priority_create", {}, "*"},
        {"ds_priority_destroy", {"$P"}, "undefined", "gone"},
        {"ds_priority_clear", {"$P"}, "undefined", "<>"},
        {"ds_priority_size", {"$P"}, "3"},
        {"ds_priority_empty", {"$P"}, "0"},
        {"ds_priority_add", {"$P", "d", 0}, "undefined", "<\"a\"/3,\"b\"/1,\"c\"/2,\"d\"/0>"},
        {"ds_priority_change_priority", {"$P", "c", 9}, "undefined", "<\"a\"/3,\"b\"/1,\"c\"/9>"},
        {"ds_priority_change_priority", {"$P", "z", 9}, "undefined", "<\"a\"/3,\"b\"/1,\"c\"/2>"},
        {"ds_priority_find_priority", {"$P", "c"}, "2"},
        {"ds_priority_find_priority", {"$P", "z"}, "undefined"},
        {"ds_priority_delete_value", {"$P", "a"}, "undefined", "<\"c\"/2,\"b\"/1>"},
        {"ds_priority_delete_min", {"$P"}, "\"b\"", "<\"a\"/3,\"c\"/2>"},
        {"ds_priority_find_min", {"$P"}, "\"b\""},
        {"ds_priority_delete_max", {"$P"}, "\"a\"", "<\"c\"/2,\"b\"/1>"},
        {"ds_priority_find_max", {"$P"}, "\"a\""},
        // the count, the priorities, then the values
        {"ds_priority_write",
         {"$P"},
         Quoted(I32(503) + I32(3) + Real(3) + Real(1) + Real(2) + Text("a") + Text("b") + Text("c"))},
        {"ds_priority_read", {"$P", "F701000000000000"}, "undefined", "<>"},
        {"ds_priority_find_max", {"$BAD"}, "", "", kNoIndex},
    });
    // The last row left its own containers behind, so a new set is needed before the queue is
    // emptied by hand.
    Fresh();
    const int32_t p = m_names["$P"];
    dstest::Ds("ds_priority_clear", {p});
    // On an empty queue the deleting builtins answer 0, while the finding ones answer undefined.
    EXPECT_EQ(Show(dstest::Ds("ds_priority_delete_min", {p})), "0");
    EXPECT_EQ(Show(dstest::Ds("ds_priority_delete_max", {p})), "0");
    EXPECT_EQ(Show(dstest::Ds("ds_priority_find_min", {p})), "undefined");
    EXPECT_EQ(Show(dstest::Ds("ds_priority_find_max", {p})), "undefined");
}

// Expected grids are written row by row, with ";" between rows, and coordinates are column first.
// Regions may be given from either corner and are cut to the grid: adding 10 from (-5,-5) to (0,9)
// reaches only column 0, so 1 becomes 11 and 4 becomes 14. A disk takes the cells whose distance
// is at most the radius: around (1,0) with radius 1 these are the whole top row and (1,1).
TEST_F(DsBuiltins, Grid)
{
    // The starting contents of "$G", used by rows whose call must leave the grid unchanged.
    const std::string grid = "1,2,3;4,5,\"s\"";
    // Writing outside the grid prints this line and raises nothing. ds_grid_set, ds_grid_set_pre
    // and the other single-cell writes differ in their results, but the cells stay as they were.
    const std::string writeOut = "Grid $G, index out of bounds writing [3,0] - size is [3,2]\n";
    // Adding joins two texts, "s" and "t" giving "st", but a number and a text do not mix: the
    // added value replaces the cell. Multiplying leaves a text alone. ds_grid_get_sum raises an
    // error when it meets the text, while the disk sum and both means skip it: the mean of the
    // whole grid is 15 / 5 = 3, and that of the disk around (1,1) is 11 / 3. ds_grid_sort moves
    // whole rows, so sorting descending on column 0 brings the row starting with 4 to the top.
    RunRows({
        {"ds_grid_create", {2, 3}, "*"},
        {"ds_grid_destroy", {"$G"}, "undefined", "gone"},
        {"ds_grid_copy", {"$G2", "$G"}, "undefined", grid},
        {"ds_grid_resize", {"$G", 2, 3}, "undefined", "1,2;4,5;0,0"},
        {"ds_grid_width", {"$G"}, "3"},
        {"ds_grid_height", {"$G"}, "2"},
        {"ds_grid_clear", {"$G", 7}, "undefined", "7,7,7;7,7,7"},
        {"ds_grid_set", {"$G", 0, 1, "v"}, "undefined", "1,2,3;\"v\",5,\"s\""},
        {"ds_grid_set", {"$G", 3, 0, 1}, "undefined", grid, "", writeOut},
        {"ds_grid_set_pre", {"$G", 0, 0, 8}, "8", "8,2,3;4,5,\"s\""},
        {"ds_grid_set_pre", {"$G", 3, 0, 8}, "undefined", grid, "", writeOut},
        {"ds_grid_set_post", {"$G", 0, 0, 8}, "1", "8,2,3;4,5,\"s\""},
        {"ds_grid_add", {"$G", 2, 1, "t"}, "undefined", "1,2,3;4,5,\"st\""},
        {"ds_grid_add", {"$G", 2, 1, 1}, "undefined", "1,2,3;4,5,1"},
        {"ds_grid_add", {"$G", 0, 0, 1.5}, "undefined", "2.5,2,3;4,5,\"s\""},
        {"ds_grid_add", {"$G", 0, 0, "t"}, "undefined", "\"t\",2,3;4,5,\"s\""},
        {"ds_grid_multiply", {"$G", 1, 1, 3}, "undefined", "1,2,3;4,15,\"s\""},
        {"ds_grid_multiply", {"$G", 2, 1, 3}, "undefined", grid},
        {"ds_grid_multiply",
         {"$G", -1, 0, 3},
         "undefined",
         grid,
         "",
         "Grid $G, index out of bounds writing [-1,0] - size is [3,2]\n"},
        {"ds_grid_set_region", {"$G", 2, 1, 1, 0, 0}, "undefined", "1,0,0;4,0,0"},
        {"ds_grid_add_region", {"$G", -5, -5, 0, 9, 10}, "undefined", "11,2,3;14,5,\"s\""},
        {"ds_grid_multiply_region", {"$G", 0, 0, 9, 0, 2}, "undefined", "2,4,6;4,5,\"s\""},
        {"ds_grid_set_disk", {"$G", 1, 0, 1, 0}, "undefined", "0,0,0;4,0,\"s\""},
        {"ds_grid_add_disk", {"$G", 0, 0, 0.5, 1}, "undefined", "2,2,3;4,5,\"s\""},
        {"ds_grid_multiply_disk", {"$G", 0, 1, 1.5, 2}, "undefined", "2,4,3;8,10,\"s\""},
        {"ds_grid_set_grid_region", {"$G", "$G2", 0, 0, 1, 1, 1, 0}, "undefined", "1,9,8;4,7,6"},
        {"ds_grid_add_grid_region", {"$G", "$G2", 0, 0, 0, 0, 2, 1}, "undefined", "1,2,3;4,5,9"},
        {"ds_grid_multiply_grid_region", {"$G", "$G2", 1, 1, 1, 1, 0, 0}, "undefined", "6,2,3;4,5,\"s\""},
        {"ds_grid_set_grid_region", {"$G", "$BAD", 0, 0, 1, 1, 0, 0}, "", "", kNoIndex},
        {"ds_grid_get", {"$G", 2, 1}, "\"s\""},
        {"ds_grid_get",
         {"$G", 0, 2},
         "undefined",
         "",
         "",
         "Grid $G, index out of bounds reading [0,2] - size is [3,2]\n"},
        {"ds_grid_get_sum", {"$G", 0, 0, 2, 0}, "6"},
        {"ds_grid_get_sum",
         {"$G", 0, 0, 2, 1},
         "",
         "",
         "ds_grid_get_sum argument 1 incorrect type (string) expecting a Number (ZrGR)"},
        {"ds_grid_get_max", {"$G", 0, 0, 1, 1}, "5"},
        // A text that is no number compares as "after" from both sides: the
        // maximum keeps the 5, the minimum moves to the text.
        {"ds_grid_get_max",
         {"$G", 0, 0, 2, 1},
         "5",
         "",
         "",
         "Warning:: ds_grid_get_max called on grid with mix of strings and numerical values\n"},
        {"ds_grid_get_min",
         {"$G", 0, 0, 2, 1},
         "\"s\"",
         "",
         "",
         "Warning:: ds_grid_get_min called on grid with mix of strings and numerical values\n"},
        {"ds_grid_get_max", {"$G", 5, 5, 9, 9}, "undefined"},
        {"ds_grid_get_mean", {"$G", 0, 0, 2, 1}, "3"},
        {"ds_grid_get_mean", {"$G", 5, 5, 9, 9}, "0"},
        {"ds_grid_get_disk_sum", {"$G", 1, 1, 1}, "11"},
        {"ds_grid_get_disk_max", {"$G", 0, 0, 1}, "4"},
        {"ds_grid_get_disk_min",
         {"$G", 2, 1, 1},
         "\"s\"",
         "",
         "",
         "Warning:: ds_grid_get_disk_min called on grid with mix of strings and numerical values\n"},
        {"ds_grid_get_disk_mean", {"$G", 1, 1, 1}, "3.666666667"},
        {"ds_grid_value_exists", {"$G", 0, 0, 2, 1, "s"}, "1"},
        {"ds_grid_value_exists", {"$G", 0, 0, 1, 1, "s"}, "0"},
        {"ds_grid_value_x", {"$G", 0, 0, 2, 1, 5}, "1"},
        {"ds_grid_value_y", {"$G", 0, 0, 2, 1, 5}, "1"},
        {"ds_grid_value_x", {"$G", 0, 0, 2, 1, 42}, "-1"},
        {"ds_grid_value_disk_exists", {"$G", 0, 0, 1, 4}, "1"},
        {"ds_grid_value_disk_x", {"$G", 0, 0, 1, 5}, "-1"},
        {"ds_grid_value_disk_y", {"$G", 0, 0, 1.5, 5}, "1"},
        {"ds_grid_sort", {"$G", 0, false}, "undefined", "4,5,\"s\";1,2,3"},
        {"ds_grid_sort", {"$G", 3, false}, "undefined", grid},
        // column by column: (0,0), (0,1), (1,0), (1,1)
        {"ds_grid_write",
         {"$G2"},
         Quoted(I32(603) + I32(2) + I32(2) + Real(9) + Real(7) + Real(8) + Real(6))},
        {"ds_grid_read", {"$G", I32(603) + I32(1) + I32(1) + Real(9)}, "undefined", "9"},
        {"ds_grid_width", {"$BAD"}, "", "", kNoIndex},
    });
}

} // namespace
