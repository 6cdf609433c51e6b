// run_query / run_query_all / cancel_query against the real MariaDB server.
#include <gtest/gtest.h>

#include "tests/integration/query_test_support.hpp"

namespace tessiva::test {
namespace {

// A macro, so that both checks expand inside the test itself. It goes before open(), which builds
// its configuration from the same port variable. The last line has no semicolon; the caller writes
// it.
#define REQUIRE_MY()                                          \
    TESSIVA_REQUIRE_ENV(my_port_, "TESSIVA_MY_PORT_NOTLS");  \
    TESSIVA_REQUIRE_ENV(my_user_, "TESSIVA_MY_USER")

class MySqlQuery : public ::testing::Test {
protected:
    CommandHarness h;
    // Stays void because ASSERT_TRUE returns without a value. The tests address the connection by
    // the id "my".
    void open() {
        auto r = h.open("my", server_config(DbType::mysql, "TESSIVA_MY_PORT_NOTLS"));
        ASSERT_TRUE(r.ok()) << r.error();
    }
};

const std::vector<TypeCase>& my_cases() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<TypeCase> cases = {
        {"ti", "TINYINT", "-128", "-128"},
        {"tiu", "TINYINT UNSIGNED", "255", "255"},
        {"bo", "BOOLEAN", "TRUE", "1"},
        {"si", "SMALLINT", "-32768", "-32768"},
        {"siu", "SMALLINT UNSIGNED", "65535", "65535"},
        {"mi", "MEDIUMINT", "-8388608", "-8388608"},
        {"miu", "MEDIUMINT UNSIGNED", "16777215", "16777215"},
        {"i", "INT", "-2147483648", "-2147483648"},
        {"iu", "INT UNSIGNED", "4294967295", "4294967295"},
        {"bi", "BIGINT", "-9223372036854775808", "-9223372036854775808"},
        {"bi2", "BIGINT", "9223372036854775807", "9223372036854775807"},
        {"biu", "BIGINT UNSIGNED", "18446744073709551615", "18446744073709551615"},
        {"fl", "FLOAT", "1.1", "1.100000023841858"},
        {"db", "DOUBLE", "0.1", "0.1"},
        {"dbe", "DOUBLE", "1e300", "1e+300"},
        {"de", "DECIMAL(10,2)", "12.5", "\"12.50\""},
        {"debig", "DECIMAL(30,10)", "-12345678901234567890.0123456789", "\"-12345678901234567890.0123456789\""},
        {"bt", "BIT(8)", "b'101'", "5"},
        {"bt1", "BIT(1)", "b'1'", "1"},
        {"yr", "YEAR", "2024", "2024"},
        {"ch", "CHAR(5) CHARACTER SET utf8mb4", "'ab'", "\"ab\""},
        {"vc", "VARCHAR(20) CHARACTER SET utf8mb4", "'h\u00e9 \"q\"'", "\"h\u00e9 \\\"q\\\"\""},
        {"tx", "TEXT CHARACTER SET utf8mb4", "'line\\nnext'", "\"line\\nnext\""},
        {"bn", "BINARY(3)", "'ab'", "\"base64:YWIA\""},
        {"vb", "VARBINARY(5)", "'ab'", "\"base64:YWI=\""},
        {"bl", "BLOB", "x'00FF10'", "\"base64:AP8Q\""},
        {"bl0", "BLOB", "''", "\"base64:\""},
        {"en", "ENUM('a','b') CHARACTER SET utf8mb4", "'b'", "\"b\""},
        {"st", "SET('x','y') CHARACTER SET utf8mb4", "'x,y'", "\"x,y\""},
        {"dt", "DATE", "'2024-03-09'", "\"2024-03-09\""},
        {"tm", "TIME", "'-100:00:00'", "\"-100:00:00\""},
        {"tm3", "TIME(3)", "'12:00:00.5'", "\"12:00:00.500\""},
        {"dtt", "DATETIME", "'2024-03-09 07:05:00'", "\"2024-03-09 07:05:00\""},
        {"dtt6", "DATETIME(6)", "'2024-03-09 07:05:00.5'", "\"2024-03-09 07:05:00.500\""},
        {"dtt6us", "DATETIME(6)", "'2024-03-09 07:05:00.000001'", "\"2024-03-09 07:05:00.000001\""},
        {"dtt6z", "DATETIME(6)", "'2024-03-09 07:05:00'", "\"2024-03-09 07:05:00\""},
        {"tsp", "TIMESTAMP NULL", "'2024-03-09 07:05:00'", "\"2024-03-09 07:05:00\""},
        {"js", "JSON", "'{\"b\":1,\"a\":[2,1],\"n\":18446744073709551615}'", "{\"a\":[2,1],\"b\":1,\"n\":18446744073709551615}"},
        {"zd", "DATETIME", "'0000-00-00 00:00:00'", "null"},
        {"zdd", "DATE", "'0000-00-00'", "null"},
        {"g", "GEOMETRY", "ST_GeomFromText('POINT(1 1)')", "\"base64:AAAAAAEBAAAAAAAAAAAA8D8AAAAAAADwPw==\""},
    };
    return cases;
}

// Puts all the cases into one wide table, one column per case, and reads it back through both the
// paged and the full path.
TEST_F(MySqlQuery, EveryTypeConvertsExactly) {
    REQUIRE_MY();
    open();
    // A run that stopped at a failed ASSERT leaves its table behind, and CREATE TABLE would then
    // fail.
    exec_ok(h, "my", "DROP TABLE IF EXISTS q6_types");
    const auto& cases = my_cases();
    // The id column is set up by hand: it is in create and its value 1 opens values, but it is
    // left out of cols, so the SELECTs below do not return it.
    std::string create = "CREATE TABLE q6_types (id INT PRIMARY KEY", cols, values = "1";
    for (const auto& c : cases) {
        create += ", " + c.column + " " + c.type;
        // The separator is skipped for the first column. After two cases cols is "ti, tiu" and
        // values is "1, -128, 255".
        cols += (cols.empty() ? "" : ", ") + c.column;
        values += ", " + c.literal;
    }
    exec_ok(h, "my", create + ")");
    // Zero dates need a permissive mode for this one statement.
    exec_ok(h, "my", "SET STATEMENT sql_mode = '' FOR INSERT INTO q6_types (id, " + cols + ") VALUES (" + values + ")");
    // The second row leaves the typed columns unset, so the same query also covers NULL for each
    // type. For this the TIMESTAMP column is declared NULL explicitly.
    exec_ok(h, "my", "INSERT INTO q6_types (id) VALUES (2)");
    // The order fixes which row comes first: the filled one, then the one of NULLs. The expected
    // text depends on it.
    auto r = run_query(h, "my", "SELECT " + cols + " FROM q6_types ORDER BY id");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, fixture_answer(cases));
    // The full path must give the same text as the paged one, so a conversion that differs between
    // the two shows up here.
    auto all = run_query_all(h, "my", "SELECT " + cols + " FROM q6_types ORDER BY id");
    ASSERT_TRUE(all.ok()) << all.error();
    EXPECT_EQ(*all, fixture_answer(cases));
    // Expressions: an unsigned flag-less BIT expression is binary text; NULL literal is null.
    auto expr = run_query(h, "my", "SELECT NULL AS n, CAST(1.5 AS DECIMAL(4,2)) AS d, JSON_OBJECT('b', 1, 'a', 2) AS j");
    ASSERT_TRUE(expr.ok()) << expr.error();
    // The DECIMAL(4,2) cast keeps its scale as "1.50", and the JSON object built as b, a comes
    // back with its keys sorted as a, b.
    EXPECT_EQ(*expr, "{\"columns\":[\"n\",\"d\",\"j\"],\"rows\":[[null,\"1.50\",{\"a\":2,\"b\":1}]],\"has_more\":false}");
    exec_ok(h, "my", "DROP TABLE q6_types");
}

}  // namespace
}  // namespace tessiva::test
