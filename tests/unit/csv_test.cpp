// The CSV format and the one-piece file write.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/query/csv.hpp"

using namespace tessiva;

namespace {

struct FieldCase {
    const char* json;
    const char* expected;
};

class CsvField : public ::testing::TestWithParam<FieldCase> {};

TEST_P(CsvField, Converts) { EXPECT_EQ(json_value_to_csv(Json::parse(GetParam().json)), GetParam().expected); }

// A comma, a quote, CR or LF puts the field in quotes, with inner quotes doubled; spaces,
// semicolons and tabs do not. Null and the empty string both give an empty field. Arrays and
// objects are written as compact JSON and then quoted like text, the object's keys in sorted
// order. 18446744073709551615 is the largest unsigned 64-bit value and must keep all its digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, CsvField,
    ::testing::Values(FieldCase{R"("a,b")", R"("a,b")"}, FieldCase{R"("\"hi\"")", R"("""hi""")"},
                      FieldCase{R"("x\ny")", "\"x\ny\""}, FieldCase{R"("x\ry")", "\"x\ry\""},
                      FieldCase{"null", ""}, FieldCase{R"("")", ""}, FieldCase{"true", "true"},
                      FieldCase{"3.5", "3.5"}, FieldCase{"18446744073709551615", "18446744073709551615"},
                      FieldCase{R"({"b":1,"a":[1,2]})", R"("{""a"":[1,2],""b"":1}")"}, FieldCase{"[1,2]", R"("[1,2]")"},
                      FieldCase{R"(" lead; tab\t")", " lead; tab\t"}, FieldCase{R"("naïve")", "naïve"}));

struct FileCase {
    const char* label;
    const char* rows;
    // An empty list means no header line at all, not a blank one.
    std::vector<std::string> columns;
    const char* expected;
};

class CsvFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(CsvFile, Builds) { EXPECT_EQ(build_csv(Json::parse(GetParam().rows), GetParam().columns), GetParam().expected); }

// Rows are written at their own length, neither padded nor cut to the header: [1], [] and [1,2,3]
// under the single column x give "1", a blank line and "1,2,3".
INSTANTIATE_TEST_SUITE_P(
    Cases, CsvFile,
    ::testing::Values(FileCase{"header_only", "[]", {"id", "name"}, "id,name\n"},
                      FileCase{"no_header", R"([[1,"a"],[2,"b"]])", {}, "1,a\n2,b\n"},
                      FileCase{"empty", "[]", {}, ""},
                      FileCase{"null_and_empty", R"([[1,null,"",2]])", {"a,b", "c"}, "\"a,b\",c\n1,,,2\n"},
                      FileCase{"ragged_and_empty_row", R"([[1],[],[1,2,3]])", {"x"}, "x\n1\n\n1,2,3\n"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(CsvWrite, ReplacesWholeFileAndReportsFailures) {
    // The process id keeps runs at the same time out of each other's directory.
    auto dir = std::filesystem::temp_directory_path() / ("csv_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto path = (dir / "out.csv").string();
    { std::ofstream(path) << "old content that is longer than the new one\n"; }
    // The old text is the longer one, so a write that did not truncate would leave its tail after
    // "a\n" and fail the comparison below.
    ASSERT_TRUE(write_whole_file(path, "a\n").ok());
    std::stringstream ss;
    ss << std::ifstream(path).rdbuf();
    EXPECT_EQ(ss.str(), "a\n");
    // The directory "missing" is never created, so opening the file fails and the system's own
    // error text must reach the caller.
    auto bad = write_whole_file((dir / "missing" / "x.csv").string(), "a");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "Failed to write file: No such file or directory");
    std::filesystem::remove_all(dir);
}

}  // namespace
