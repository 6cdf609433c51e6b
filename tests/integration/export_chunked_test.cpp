// Chunked export on every engine: events, counts, headers, failures, and every row exactly once.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "core/query/csv.hpp"
#include "core/query/export_progress.hpp"
#include "core/shell/commands.hpp"
#include "tests/integration/db_support.hpp"
#include "tests/integration/engine_fixture.hpp"

namespace tessiva {
namespace {

using test::run_sync;

using test::slurp;

// Runs the export command against a live connection and checks three outputs together: the JSON
// answer, the captured progress events and the bytes of the file. The engine-wide tests take their
// SQL from an `Engine` row, fill in a row count and export through the fixture's `run`, then drain
// the events with `events`. A plain unit test pins the percent arithmetic. Two PostgreSQL tests
// open their own sessions, one to export while another session updates the table, one to compare
// the file with the CSV built from an ordinary query's answer.
struct Engine {
    const char* name;
    DbType db;
    const char* rows_sql;  // %N% = row count; one column n = 1..N
};

// A statement yielding n = 1..N on the engine.
std::string rows_sql(const Engine& e, long n) {
    // Only the first %N% is replaced, and a template without one would make `replace` throw, so
    // each engine's SQL carries it exactly once. With n = 3 the MySQL text becomes `SELECT seq AS
    // n FROM seq_1_to_3`.
    std::string s = e.rows_sql;
    auto at = s.find("%N%");
    s.replace(at, 3, std::to_string(n));
    return s;
}

class ChunkedExport : public test::OnEngine<Engine> {
protected:
    // The export id is fixed to E1 and the last argument stays empty, which is why the events are
    // expected to carry "E1" and a null table name.
    Answer run(const std::string& sql, const std::string& file, bool headers, std::optional<std::int64_t> total = {},
               std::string id = "c") {
        ExportCsvChunkedArgs a{id, sql, (dir.path / file).string(), headers, total, std::string("E1"), std::nullopt};
        return run_sync(cmd_export_csv_chunked(h.ctx(), a));
    }
    // Drains as it reads: the whole list is cleared under the lock, other event names included.
    // Call it once per export and keep the result, since a second call returns only what arrived
    // since.
    std::vector<Json> events() {
        std::vector<Json> out;
        std::lock_guard lk(h.events_lock);
        for (auto& [name, payload] : h.events)
            if (name == "export-progress") out.push_back(Json::parse(payload));
        h.events.clear();
        return out;
    }
};

TEST_P(ChunkedExport, StreamsEveryRowWithChunkEvents) {
    // The announced total, 200000, differs from the real row count on purpose: the answer must
    // report the rows written, not the total it was given.
    auto r = run(rows_sql(GetParam(), 120000), "a.csv", true, 200000);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), R"({"success":true,"rows_exported":120000,"error":null})");
    std::string text = slurp(dir.path / "a.csv");
    EXPECT_EQ(text.substr(0, 6), "n\n1\n2\n");
    // 120000 rows plus the header line, so the last row ends in a newline too.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 120001);
    std::vector<std::int64_t> counts;
    std::vector<std::string> phases;
    for (auto& e : events()) {
        phases.push_back(e["phase"]);
        counts.push_back(e["rows_exported"]);
        EXPECT_EQ(e["export_id"], "E1");
        EXPECT_TRUE(e["table_name"].is_null());
    }
    EXPECT_EQ(phases, (std::vector<std::string>{"starting", "exporting", "exporting", "exporting", "exporting", "complete"}));
    // Counts move in steps of 50000. The zeros are the starting event and a first exporting event
    // before any row; the remaining 20000 rows bring 120000, which the complete event repeats.
    EXPECT_EQ(counts, (std::vector<std::int64_t>{0, 0, 50000, 100000, 120000, 120000}));
    auto logs = h.messages();
    EXPECT_EQ(logs.back(), "Chunked export complete: 120000 rows to " + (dir.path / "a.csv").string());
}

TEST_P(ChunkedExport, ExactMultipleRepeatsItsLastCount) {
    ASSERT_TRUE(run(rows_sql(GetParam(), 50000), "b.csv", false).ok());
    std::vector<std::int64_t> counts;
    for (auto& e : events()) counts.push_back(e["rows_exported"]);
    // With 50000 rows nothing is left over after the first full step, yet the closing exporting
    // event is still sent, so the count appears three times: step, closing, complete.
    EXPECT_EQ(counts, (std::vector<std::int64_t>{0, 0, 50000, 50000, 50000}));
}

TEST_P(ChunkedExport, NoRowsWithAndWithoutHeader) {
    std::string empty = rows_sql(GetParam(), 3);
    // Filtering 1..3 by n > 5 leaves a result with a column but no rows. The alias is there
    // because MariaDB demands one on a derived table, and the trailing semicolons must not break
    // the export.
    empty = "SELECT * FROM (" + empty + ") AS t WHERE n > 5;;";
    ASSERT_TRUE(run(empty, "h.csv", true).ok());
    EXPECT_EQ(slurp(dir.path / "h.csv"), "n\n");
    auto ev = events();
    // The whole event is compared as text, with its keys in sorted order. No total was passed, yet
    // the complete event gives total_rows as 0. The path is pasted in unescaped, so it must hold
    // no character that JSON escapes.
    EXPECT_EQ(ev.back().dump(), R"({"export_id":"E1","file_path":")" + (dir.path / "h.csv").string() +
                                    R"(","message":"Export complete! 0 rows exported.","percent":0,"phase":"complete","rows_exported":0,"table_name":null,"total_rows":0})");
    ASSERT_TRUE(run(empty, "n.csv", false).ok());
    EXPECT_EQ(slurp(dir.path / "n.csv"), "");
}

TEST_P(ChunkedExport, AStatementEndingInALineCommentExportsItsRows) {
    // Anything the export appended on the same line would be swallowed by the comment, a closing
    // bracket for example.
    ASSERT_TRUE(run(rows_sql(GetParam(), 3) + " -- three rows", "c.csv", false).ok());
    EXPECT_EQ(slurp(dir.path / "c.csv"), "1\n2\n3\n");
}

INSTANTIATE_TEST_SUITE_P(
    Engines, ChunkedExport,
    ::testing::Values(Engine{"postgres", DbType::postgres, "SELECT n FROM generate_series(1, %N%) AS n"},
                      Engine{"mysql", DbType::mysql, "SELECT seq AS n FROM seq_1_to_%N%"},
                      Engine{"sqlite", DbType::sqlite,
                             "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < %N%) SELECT n FROM r"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExportPercent, TruncatesAndCaps) {
    EXPECT_EQ(export_percent(100, 200), 50);
    // 100 of 50 would be 200 percent and is capped at 99; an absent or zero total gives 0 instead
    // of dividing; 1 of 3 is 33.3 and is cut to 33.
    EXPECT_EQ(export_percent(100, 50), 99);
    EXPECT_EQ(export_percent(100, std::nullopt), 0);
    EXPECT_EQ(export_percent(100, 0), 0);
    EXPECT_EQ(export_percent(1, 3), 33);
}

// Concurrent updates on another connection cannot make the one statement miss or repeat a row.
TEST(ChunkedExportConsistency, EveryRowExactlyOnceWhileUpdated) {
    TESSIVA_REQUIRE_ENV(port, "TESSIVA_PG_PORT");
    test::CommandHarness h;
    test::TempDir dir;
    ASSERT_TRUE(h.open("a", test::server_config(DbType::postgres)).ok());
    ASSERT_TRUE(h.open("b", test::server_config(DbType::postgres)).ok());
    auto exec = [&](const std::string& id, const std::string& sql) {
        return run_sync(cmd_run_query(h.ctx(), RunQueryArgs{id, sql, {}, {}, "t-" + id}));
    };
    ASSERT_TRUE(exec("a", "DROP TABLE IF EXISTS export_once_t").ok());
    ASSERT_TRUE(exec("a", "CREATE TABLE export_once_t (id int PRIMARY KEY, v int)").ok());
    ASSERT_TRUE(exec("a", "INSERT INTO export_once_t SELECT g, 0 FROM generate_series(1, 300000) g").ok());
    std::atomic<bool> stop{false};
    // Each update rewrites about 3090 of the 300000 rows. PostgreSQL stores an updated row as a
    // new version, possibly elsewhere in the table, so reading the table in several statements
    // could miss or repeat rows; a single statement keeps one snapshot.
    std::thread writer([&] {
        for (int i = 0; i < 200 && !stop; ++i)
            (void)exec("b", "UPDATE export_once_t SET v = v + 1 WHERE id % 97 = " + std::to_string(i % 97));
    });
    auto path = (dir.path / "once.csv").string();
    auto r = run_sync(cmd_export_csv_chunked(h.ctx(), ExportCsvChunkedArgs{"a", "SELECT id FROM export_once_t", path, false, {}, {}, {}}));
    // The writer is joined before any assertion on the result: a failed ASSERT returns at once,
    // and destroying a thread that is still joinable ends the process.
    stop = true;
    writer.join();
    ASSERT_TRUE(r.ok()) << r.error();
    std::ifstream in(path);
    std::set<long> ids;
    long n = 0, id;
    while (in >> id) {
        ids.insert(id);
        ++n;
    }
    // `n` counts lines and the set counts distinct ids, so equal totals rule out repeats. With
    // 300000 distinct whole numbers between 1 and 300000, none can be missing.
    EXPECT_EQ(n, 300000);
    EXPECT_EQ(ids.size(), 300000u);
    EXPECT_EQ(*ids.begin(), 1);
    EXPECT_EQ(*ids.rbegin(), 300000);
    (void)exec("a", "DROP TABLE export_once_t");
}


// The rows of a PostgreSQL export travel as one stream in the server's own text format and go
// through the converters field by field: the file is exactly the CSV of the rows that the same
// statement answers, for every type and every character that the stream escapes, whatever the
// session's DateStyle.
TEST(ChunkedExportPostgres, FileIsTheCsvOfTheQueriedRowsForEveryType) {
    TESSIVA_REQUIRE_ENV(port, "TESSIVA_PG_PORT");
    test::CommandHarness h;
    test::TempDir dir;
    ASSERT_TRUE(h.open("a", test::server_config(DbType::postgres)).ok());
    // The first row fixes the column types, the second holds extremes and look-alikes such as the
    // text \N, which is also the stream's mark for NULL, and the third is all NULL.
    const std::string sql = R"(SELECT * FROM (VALUES
      (1::int2, 2::int4, 3::int8, 1.1::float4, 'NaN'::float8, 12.50::numeric,
       E'tab\there\nline\\back "q", c\r\x01 end'::text, ''::text, '\x00ff5c'::bytea,
       '{"b":1,"a":[1,2.5,"x\"y"]}'::json, '{"z":null,"a":"\\t"}'::jsonb, true, '2024-03-09'::date,
       '07:05:00.25'::time, '2024-03-09 07:05:00.5'::timestamp, '2024-03-09 08:05:00.123456+01'::timestamptz,
       'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11'::uuid, '1 day 02:03:04'::interval,
       ARRAY[E'a\\b', 'c"d', 'e,f', NULL]::text[], 'ab'::char(4), E'\u00fc\u20ac\\'::varchar, '10.0.0.1/8'::inet),
      (-32768, NULL, 9223372036854775807, '-Infinity', 1e-300, -0.5, E'\\N', NULL, ''::bytea, 'null', '"x,y"', false,
       NULL, '24:00:00', NULL, NULL, NULL, NULL, '{}', NULL, NULL, NULL),
      (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
       NULL, NULL, NULL, NULL)
    ) AS v(i2, i4, i8, f4, f8, num, t, empty, b, j, jb, flag, d, tm, ts, tz, u, iv, arr, pad, uni, net))";
    // Set on the same connection before both the query and the export, so both run under a
    // DateStyle that is not ISO.
    auto set = run_sync(cmd_run_query(h.ctx(), RunQueryArgs{"a", "SET DateStyle = 'SQL, DMY'", {}, {}, "t1"}));
    ASSERT_TRUE(set.ok()) << set.error();
    auto all = run_sync(cmd_run_query_all(h.ctx(), RunQueryAllArgs{"a", sql, "t2"}));
    ASSERT_TRUE(all.ok()) << all.error();
    Json answer = Json::parse(*all);
    ASSERT_EQ(answer["rows"].size(), 3u);
    auto path = (dir.path / "types.csv").string();
    auto r = run_sync(cmd_export_csv_chunked(h.ctx(), ExportCsvChunkedArgs{"a", sql, path, true, {}, {}, {}}));
    ASSERT_TRUE(r.ok()) << r.error();
    std::string file = slurp(path);
    // This only shows that both paths agree. The literal checks below pin the text itself, so a
    // mistake shared by both would still be noticed.
    EXPECT_EQ(file, build_csv(answer["rows"], answer["columns"].get<std::vector<std::string>>()));
    EXPECT_NE(file.find("\"tab\there\nline\\back \"\"q\"\", c\r\x01 end\""), std::string::npos) << file;
    // The bytes 00 ff 5c are AP9c in base64.
    EXPECT_NE(file.find(",base64:AP9c,"), std::string::npos) << file;
    // 08:05 at offset +01 is 07:05 in UTC, written in ISO form despite the session's DateStyle.
    EXPECT_NE(file.find(",2024-03-09T07:05:00.123456+00:00,"), std::string::npos) << file;
    // Three neighbouring fields of the second row: the text \N kept as it is, a NULL as an empty
    // field, and an empty bytea as a bare prefix.
    EXPECT_NE(file.find(",\\N,,base64:,"), std::string::npos) << file;
}

}  // namespace
}  // namespace tessiva
