// Loading a CSV file into a ds_grid: rows from non-empty lines, the width of
// the first line, quoted fields and doubled quotes, the save area before the
// bundle, and the files that give no grid.
#include "DS_TestSupport.h"

#include "Files/Support/Support_DsGrid.h"
#include "TestSupport/TestFileArea.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

struct CsvCase
{
    const char* what;
    std::string text;
    std::string grid; // dstest::ShowGrid of the result
};

TEST(CsvLoadGrid, RowsFieldsAndQuotes)
{
    TestFileArea area;
    const std::vector<CsvCase> cases = {
        {"blank lines and a short last row", "a,b\r\n\r\nc,d,e\r\n", "\"a\",\"b\";\"c\",\"d\""},
        {"missing fields keep the initial 0", "a,b,c\n1,2", "\"a\",\"b\",\"c\";\"1\",\"2\",0"},
        {"a quoted comma", "\"x,y\",z", "\"x,y\",\"z\""},
        {"fields are not trimmed", "\"x, y\", z", "\"x, y\",\" z\""},
        {"doubled quotes inside quotes", "\"say \"\"hi\"\"\",2", "\"say \"hi\"\",\"2\""},
        {"a last line without an end", "p\nq", "\"p\";\"q\""},
        {"leading line ends", "\n\r\nv,w\r", "\"v\",\"w\""},
        {"empty fields", ",,", "\"\",\"\",\"\""},
    };
    for (const CsvCase& c : cases)
    {
        area.WriteBundleFile("data.csv", c.text);
        const int32_t index = DsGrid_LoadCSV("data.csv");
        ASSERT_GE(index, 0) << c.what;
        EXPECT_EQ(dstest::ShowGrid(DsGrid_Find(index)), c.grid) << c.what;
    }
    for (const std::string& text : {std::string(""), std::string("\r\n\n\r")})
    {
        area.WriteBundleFile("data.csv", text);
        EXPECT_EQ(DsGrid_LoadCSV("data.csv"), -1) << "no lines";
    }
    EXPECT_EQ(DsGrid_LoadCSV("missing.csv"), -1);

    // The save area comes before the bundle.
    area.WriteBundleFile("both.csv", "bundle");
    TestFileArea::WriteFile(area.SaveArea() + "both.csv", "saved");
    EXPECT_EQ(dstest::ShowGrid(DsGrid_Find(DsGrid_LoadCSV("both.csv"))), "\"saved\"");
    DS_FreeAll();
}

} // namespace
