// PostgreSQL value readers: a binary value gives the very cell its server text gives, date texts
// read alike in every DateStyle, and the binary COPY stream splits into rows however it arrives.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/cell.hpp"
#include "platform/pg/pg_convert.hpp"
#include "platform/pg/pg_copy_text.hpp"

using namespace tessiva;

namespace {

// Big-endian bytes of an integer, as the binary format carries them.
std::string be(std::int64_t v, int n) {
    // Fills from the last byte to the first because the low byte is peeled off each round. be(-2,
    // 2) writes 0xfe at index 1, shifts to -1, then writes 0xff at index 0.
    std::string out(static_cast<std::size_t>(n), '\0');
    for (int i = n - 1; i >= 0; --i) {
        // The mask takes the lowest byte only, so a value wider than n bytes is cut to its low n
        // bytes. That lets i32(4294967295) yield four 0xff bytes and i16(0xC000) keep its bit
        // pattern, although neither fits the signed type of that width.
        out[static_cast<std::size_t>(i)] = static_cast<char>(v & 0xff);
        v >>= 8;
    }
    return out;
}
// The widths the cases below are built from: i16 for numeric parts and COPY field counts, i32 for
// dates, zone offsets and field lengths, i64 for times and timestamps.
std::string i16(std::int64_t v) { return be(v, 2); }
std::string i32(std::int64_t v) { return be(v, 4); }
std::string i64(std::int64_t v) { return be(v, 8); }
// numeric: digit count, weight, sign, display scale, base-10000 digits.
std::string numeric(int weight, int sign, int dscale, std::vector<int> digits) {
    // The weight is the power of 10000 of the first digit. numeric(0, 0x4000, 2, {12, 5000}) means
    // -(12 + 5000/10000), printed with two decimals as -12.50. With weight -3 the single digit
    // 1000 is 1000/10000^3, which is 0.000000001. An empty digit list is zero, and the display
    // scale alone then gives 0.000.
    std::string out = i16(static_cast<std::int64_t>(digits.size())) + i16(weight) + i16(sign) + i16(dscale);
    for (int d : digits) out += i16(d);
    return out;
}

// Folds success and failure into one string, so a failed read appears as a readable mismatch and
// the cell is dereferenced only when there is one. PgDateTextStyles relies on the exact "ERROR: "
// start to tell its failing cases apart.
std::string cell_json(const Result<Cell>& c) {
    if (!c) return "ERROR: " + c.error();
    std::string out;
    append_cell_json(out, *c);
    return out;
}

// 24 * 3600 * 1000000. It must be 64-bit: the largest product below, 74144418 days, is about
// 6.4e18 and still fits under the int64 limit of about 9.22e18.
constexpr std::int64_t MICROS_DAY = 86400000000;

// One value in both wire forms. There is a single expected cell for the two, so a new case cannot
// let the binary and the text reader drift apart.
struct BinaryCase {
    const char* name;
    std::uint32_t oid;
    std::string bytes;
    std::string server_text;  // what the server prints for the value (ISO style)
    std::string expected;     // JSON of the cell
};

class PgBinary : public ::testing::TestWithParam<BinaryCase> {};

// Runs both converters on the same column type and holds each to the same JSON. If only one
// expectation fails, the fault lies with that reader or with that form of the value in the table.
TEST_P(PgBinary, ReadsAsItsServerText) {
    const auto& c = GetParam();
    PgColumnType type{c.oid, pg_kind_of(c.oid), {}};
    // Asserted first, so a type without a binary reader stops here instead of giving a confusing
    // conversion mismatch.
    ASSERT_TRUE(pg_has_binary_reader(c.oid));
    EXPECT_EQ(cell_json(convert_pg_binary(c.bytes, 0, type)), c.expected);
    // No date settings are passed here, so the server texts in the table are written in ISO style.
    // The other styles are covered by PgDateTextStyles.
    EXPECT_EQ(cell_json(convert_pg_text(c.server_text, 0, type)), c.expected);
}

// Dates count days and timestamps count microseconds from 2000-01-01: 8834 days is 8766 up to
// 2024-01-01 plus 68 more, giving 2024-03-09. Years are astronomical, so 55 BC becomes -0054. The
// timetz offset counts seconds west of UTC, which is why -19800 prints as +05:30. The extreme
// integers stand for the infinities. A float4 widens to double, hence 1.100000023841858, and NaN
// becomes null because JSON has no such number. The last argument turns each name into a test
// name, so names must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Types, PgBinary,
    ::testing::Values(
        BinaryCase{"bool", 16, std::string(1, '\1'), "t", "true"},
        BinaryCase{"int2", 21, i16(-2), "-2", "-2"},
        BinaryCase{"int4", 23, i32(2147483647), "2147483647", "2147483647"},
        BinaryCase{"int8", 20, i64(INT64_MIN), "-9223372036854775808", "-9223372036854775808"},
        BinaryCase{"float4", 700, i32(0x3f8ccccd), "1.1", "1.100000023841858"},
        BinaryCase{"float8_nan", 701, i64(0x7ff8000000000000), "NaN", "null"},
        BinaryCase{"oid", 26, i32(4294967295), "4294967295", "\"4294967295\""},
        BinaryCase{"numeric", 1700, numeric(0, 0, 1, {1, 5000}), "1.5", "\"1.5\""},
        BinaryCase{"numeric_neg", 1700, numeric(0, 0x4000, 2, {12, 5000}), "-12.50", "\"-12.50\""},
        BinaryCase{"numeric_small", 1700, numeric(-1, 0, 4, {1}), "0.0001", "\"0.0001\""},
        BinaryCase{"numeric_tiny", 1700, numeric(-3, 0, 9, {1000}), "0.000000001", "\"0.000000001\""},
        BinaryCase{"numeric_wide", 1700, numeric(1, 0, 0, {1234, 5678}), "12345678", "\"12345678\""},
        BinaryCase{"numeric_trailing", 1700, numeric(1, 0, 0, {1}), "10000", "\"10000\""},
        BinaryCase{"numeric_zero", 1700, numeric(0, 0, 3, {}), "0.000", "\"0.000\""},
        BinaryCase{"numeric_nan", 1700, numeric(0, 0xC000, 0, {}), "NaN", "\"NaN\""},
        BinaryCase{"numeric_inf", 1700, numeric(0, 0xF000, 0, {}), "-Infinity", "\"-Infinity\""},
        BinaryCase{"text", 25, "h\xc3\xa9", "h\xc3\xa9", "\"h\xc3\xa9\""},
        BinaryCase{"bpchar", 1042, "ab   ", "ab   ", "\"ab   \""},
        BinaryCase{"unknown", 705, "abc", "abc", "\"abc\""},
        BinaryCase{"bytea", 17, std::string("\0\xff\x10", 3), "\\x00ff10", "\"base64:AP8Q\""},
        BinaryCase{"json", 114, "{\"b\":1,\"a\":2}", "{\"b\":1,\"a\":2}", "{\"a\":2,\"b\":1}"},
        BinaryCase{"jsonb", 3802, std::string(1, '\1') + "{\"a\": 1}", "{\"a\": 1}", "{\"a\":1}"},
        BinaryCase{"uuid", 2950, std::string("\xa0\xee\xbc\x99\x9c\x0b\x4e\xf8\xbb\x6d\x6b\xb9\xbd\x38\x0a\x11", 16),
                   "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11", "\"a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11\""},
        BinaryCase{"date", 1082, i32(8834), "2024-03-09", "\"2024-03-09\""},
        BinaryCase{"date_bc", 1082, i32(-749987), "0055-08-10 BC", "\"-0054-08-10\""},
        BinaryCase{"date_big", 1082, i32(74144418), "205000-07-10", "\"+205000-07-10\""},
        BinaryCase{"date_inf", 1082, i32(INT32_MAX), "infinity", "\"infinity\""},
        BinaryCase{"date_ninf", 1082, i32(INT32_MIN), "-infinity", "\"-infinity\""},
        BinaryCase{"time", 1083, i64((7 * 3600 + 300) * 1000000LL + 250000), "07:05:00.25", "\"07:05:00.250\""},
        BinaryCase{"time_us", 1083, i64(1), "00:00:00.000001", "\"00:00:00.000001\""},
        BinaryCase{"time_end", 1083, i64(MICROS_DAY), "24:00:00", "\"24:00:00\""},
        BinaryCase{"timetz", 1266, i64((7 * 3600 + 300) * 1000000LL + 250000) + i32(-19800), "07:05:00.25+05:30",
                   "\"07:05:00.25+05:30\""},
        BinaryCase{"timetz_west", 1266, i64(0) + i32(3600 * 8), "00:00:00-08", "\"00:00:00-08\""},
        BinaryCase{"timetz_lmt", 1266, i64(0) + i32(-5989), "00:00:00+01:39:49", "\"00:00:00+01:39:49\""},
        BinaryCase{"timestamp", 1114, i64(8834 * MICROS_DAY + (7 * 3600 + 300) * 1000000LL + 500000),
                   "2024-03-09 07:05:00.5", "\"2024-03-09 07:05:00.500\""},
        BinaryCase{"timestamp_bc", 1114, i64(-766644 * MICROS_DAY), "0100-01-01 00:00:00 BC",
                   "\"-0099-01-01 00:00:00\""},
        BinaryCase{"timestamp_before_2000", 1114, i64(-1), "1999-12-31 23:59:59.999999",
                   "\"1999-12-31 23:59:59.999999\""},
        BinaryCase{"timestamp_ninf", 1114, i64(INT64_MIN), "-infinity", "\"-infinity\""},
        BinaryCase{"timestamptz", 1184, i64(8834 * MICROS_DAY + 7 * 3600 * 1000000LL), "2024-03-09 08:00:00+01",
                   "\"2024-03-09T07:00:00+00:00\""},
        BinaryCase{"timestamptz_bc", 1184, i64(-766644 * MICROS_DAY), "0100-01-01 00:00:00+00 BC",
                   "\"-0099-01-01T00:00:00+00:00\""},
        BinaryCase{"timestamptz_big", 1184, i64(74144418 * MICROS_DAY + (14 * 3600 + 32 * 60 + 1) * 1000000LL),
                   "205000-07-10 17:32:01+03", "\"+205000-07-10T14:32:01+00:00\""},
        BinaryCase{"timestamptz_inf", 1184, i64(INT64_MAX), "infinity", "\"infinity\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PgBinaryFailures, MalformedValuesFailNamingTheColumn) {
    struct Case {
        std::uint32_t oid;
        std::string bytes;
    };
    // Each case breaks a different rule: two bytes for an int4, eight for a date, five for a uuid,
    // a jsonb without its leading version byte 1, a numeric that ends after its digit count, a
    // text that is not valid UTF-8, and an interval, which has no binary reader.
    for (const Case& c : {Case{23, i16(1)}, Case{1082, i64(0)}, Case{2950, "short"}, Case{3802, "{}"},
                          Case{1700, i16(5)}, Case{25, "\xff"}, Case{1186, i64(0) + i64(0)}}) {
        SCOPED_TRACE(c.oid);
        // The second argument is the column index that the error must repeat, here 3. A value
        // other than 0 shows that the index is really carried through.
        auto r = convert_pg_binary(c.bytes, 3, PgColumnType{c.oid, pg_kind_of(c.oid), {}});
        ASSERT_FALSE(r.ok());
        // rfind with position 0 is a starts-with test. Only the prefix is fixed, so the reason
        // after it may be reworded freely.
        EXPECT_EQ(r.error().rfind("error retrieving column 3: ", 0), 0u) << r.error();
    }
    EXPECT_FALSE(pg_has_binary_reader(1186));  // interval: its text follows IntervalStyle
    // A missing value is SQL NULL, not a malformed one, so it gives a null cell and no error.
    EXPECT_TRUE(cell_json(convert_pg_binary(std::nullopt, 0, PgColumnType{1082, PgKind::date, {}})) == "null");
}

// The server's texts of one value in each DateStyle and zone read as the same cell.
struct StyleCase {
    // The first two members are session settings, since the same characters mean different dates
    // under different ones: 09/03/2024 is 9 March under DMY and 3 September under MDY.
    const char* datestyle;
    const char* timezone;
    PgKind kind;
    const char* text;
    const char* expected;  // JSON, or the start of the error after "ERROR: "
};

class PgDateTextStyles : public ::testing::TestWithParam<StyleCase> {};

TEST_P(PgDateTextStyles, ReadExactlyOrFail) {
    const auto& c = GetParam();
    // The chain ends in timestamptz, so a kind other than date, timestamp or timestamptz would
    // silently get oid 1184. Extend the chain before adding cases of another kind.
    const std::uint32_t oid = c.kind == PgKind::date ? 1082 : c.kind == PgKind::timestamp ? 1114 : 1184;
    // The session settings are turned into a description of the date texts once and handed to the
    // converter, which gets the value itself without them. Column 2 is the index the expected
    // errors name.
    auto r = convert_pg_text(std::string_view(c.text), 2, PgColumnType{oid, c.kind, {}}, pg_date_texts(c.datestyle, c.timezone));
    const std::string got = cell_json(r);
    const std::string want = c.expected;
    // A wanted error is compared only as a prefix, while a wanted cell must match in full.
    if (want.rfind("ERROR: ", 0) == 0) EXPECT_EQ(got.rfind(want, 0), 0u) << got;
    else EXPECT_EQ(got, want);
}

// The zone cases work out to UTC by subtracting the offset: 12:35 at +0530 is 07:05, and
// 1900-01-01 00:00:00 at +01:39:49 is 22:20:11 on the day before, so the date and year change as
// well. Styles also move the parts around: Postgres style puts the year after the time and a zone
// name after the year. A month of 13 must fail instead of rolling over into the next year.
INSTANTIATE_TEST_SUITE_P(
    Styles, PgDateTextStyles,
    ::testing::Values(
        StyleCase{"ISO, MDY", "UTC", PgKind::date, "2024-03-09", "\"2024-03-09\""},
        StyleCase{"SQL, DMY", "UTC", PgKind::date, "09/03/2024", "\"2024-03-09\""},
        StyleCase{"SQL, MDY", "UTC", PgKind::date, "03/09/2024", "\"2024-03-09\""},
        StyleCase{"Postgres, MDY", "UTC", PgKind::date, "03-09-2024", "\"2024-03-09\""},
        StyleCase{"Postgres, DMY", "UTC", PgKind::date, "09-03-2024", "\"2024-03-09\""},
        StyleCase{"German, DMY", "UTC", PgKind::date, "09.03.2024", "\"2024-03-09\""},
        StyleCase{"German, DMY", "UTC", PgKind::date, "10.08.0055 BC", "\"-0054-08-10\""},
        StyleCase{"ISO, MDY", "UTC", PgKind::date, "0001-01-01 BC", "\"0000-01-01\""},
        StyleCase{"SQL, DMY", "UTC", PgKind::timestamp, "09/03/2024 07:05:00.50", "\"2024-03-09 07:05:00.500\""},
        StyleCase{"Postgres, MDY", "UTC", PgKind::timestamp, "Sat Mar 09 07:05:00.5 2024", "\"2024-03-09 07:05:00.500\""},
        StyleCase{"Postgres, DMY", "UTC", PgKind::timestamp, "Sat 09 Mar 07:05:00 2024", "\"2024-03-09 07:05:00\""},
        StyleCase{"ISO, MDY", "UTC", PgKind::timestamp, "205000-07-10 17:32:01", "\"+205000-07-10 17:32:01\""},
        StyleCase{"ISO, MDY", "Europe/Helsinki", PgKind::timestamptz, "2024-03-09 09:05:00+02",
                  "\"2024-03-09T07:05:00+00:00\""},
        StyleCase{"ISO, MDY", "UTC", PgKind::timestamptz, "0100-01-01 00:00:00+00 BC", "\"-0099-01-01T00:00:00+00:00\""},
        StyleCase{"ISO, MDY", "Europe/Helsinki", PgKind::timestamptz, "1900-01-01 00:00:00+01:39:49",
                  "\"1899-12-31T22:20:11+00:00\""},
        StyleCase{"SQL, DMY", "UTC", PgKind::timestamptz, "09/03/2024 07:05:00 UTC", "\"2024-03-09T07:05:00+00:00\""},
        StyleCase{"Postgres, MDY", "UTC", PgKind::timestamptz, "Sat Mar 09 07:05:00 2024 UTC",
                  "\"2024-03-09T07:05:00+00:00\""},
        StyleCase{"German, DMY", "Asia/Dubai", PgKind::timestamptz, "09.03.2024 11:05:00 +04",
                  "\"2024-03-09T07:05:00+00:00\""},
        StyleCase{"SQL, MDY", "Asia/Kolkata", PgKind::timestamptz, "03/09/2024 12:35:00 +0530",
                  "\"2024-03-09T07:05:00+00:00\""},
        // A zone name is exact only in a UTC session: elsewhere it could stand for several offsets.
        StyleCase{"SQL, DMY", "Europe/Helsinki", PgKind::timestamptz, "09/03/2024 09:05:00 EET",
                  "ERROR: error retrieving column 2: "},
        StyleCase{"SQL, DMY", "UTC+3", PgKind::timestamptz, "09/03/2024 04:05:00 UTC", "ERROR: error retrieving column 2: "},
        StyleCase{"ISO, MDY", "UTC", PgKind::date, "2024-13-09", "ERROR: error retrieving column 2: "},
        StyleCase{"ISO, MDY", "UTC", PgKind::timestamptz, "infinity", "\"infinity\""}));

TEST(PgCopyBinary, RowsComeWholeHoweverTheStreamIsCut) {
    // The signature holds a NUL byte, so its length of 11 is given explicitly; without it the
    // string would end before that byte. Two zero words follow: the flags, and the length of a
    // header extension, here none. That makes 19 bytes.
    const std::string header = std::string("PGCOPY\n\xff\r\n\0", 11) + i32(0) + i32(0);
    // A row is its field count, then a length and the bytes for each field. Length -1 marks a null
    // and has no bytes after it.
    const std::string row1 = i16(2) + i32(3) + "abc" + i32(-1);
    // The first field has length 0, which is an empty text and must stay distinct from the null in
    // the row before.
    const std::string row2 = i16(2) + i32(0) + i32(1) + "z";
    // A field count of -1 is the trailer that ends the stream.
    const std::string stream = header + row1 + row2 + i16(-1);
    // The stream is 45 bytes long, so the cuts run from 1 to 44 and fall inside the signature, the
    // counts, the lengths, the field bytes and the trailer. Each cut gets a new reader, because
    // the reader keeps its position between feeds.
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        PgCopyBinaryReader reader;
        std::vector<std::string> rows;
        // Copies every field into an owned string while the callback runs, so the result does not
        // depend on how long the reader's buffer lives. Brackets make an empty field "[]" and a
        // null "null".
        auto on_row = [&](const PgCopyBinaryReader::Fields& f) -> Result<void> {
            std::string r;
            for (const auto& v : f) r += v ? "[" + std::string(*v) + "]" : "null";
            rows.push_back(r);
            return {};
        };
        ASSERT_TRUE(reader.feed(std::string_view(stream).substr(0, cut), on_row).ok());
        // Even at the last cut one trailer byte is missing, so finish must report an incomplete
        // stream. The feed after it shows that this early call does not spoil the reader's state.
        EXPECT_FALSE(reader.finish().ok());
        ASSERT_TRUE(reader.feed(std::string_view(stream).substr(cut), on_row).ok());
        EXPECT_TRUE(reader.finish().ok());
        EXPECT_EQ(rows, (std::vector<std::string>{"[abc]null", "[][z]"}));
    }
    PgCopyBinaryReader wrong;
    // The text is longer than the whole header, so feed has enough bytes to reject the signature
    // itself and need not wait for more.
    EXPECT_FALSE(wrong.feed("not a binary copy stream", [](const auto&) -> Result<void> { return {}; }).ok());
}

}  // namespace
