// Query benchmarks against peers measured in the same run on the same data:
//   1. the first page of run_query on a 10,000,000-row PostgreSQL table vs psql running the same
//      wrapped statement (both on an open connection, the statement repeated);
//   2. run_query_all of 1,000,000 rows x 6 mixed columns vs `psql -A -t` printing them;
//   3. the same on SQLite vs the sqlite3 shell.
// Needs the test servers' environment (scripts/test-servers env). Prints ratios (ours / peer).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "bench/bench_support.hpp"
#include "core/connections/connect_db.hpp"
#include "core/shell/app_state.hpp"
#include "core/shell/commands.hpp"
#include "platform/runtime/runtime.hpp"

using namespace tessiva;
using namespace tessiva::bench;

namespace {


struct Harness {
    AppState state;
    AppHandle app;
    CommandContext ctx() { return CommandContext{state, app}; }
    bool open(const std::string& id, const ConnectionConfig& c) { return bench::open_into(state, id, c); }
    Answer query(const std::string& id, const std::string& sql) {
        return run_sync(cmd_run_query(ctx(), RunQueryArgs{id, sql, std::nullopt, std::nullopt, "bench"}));
    }
    Answer all(const std::string& id, const std::string& sql) {
        return run_sync(cmd_run_query_all(ctx(), RunQueryAllArgs{id, sql, "bench"}));
    }
};

void must(const Answer& a, const char* what) {
    if (!a) {
        std::fprintf(stderr, "%s: %s\n", what, a.error().c_str());
        std::exit(1);
    }
}

void ratio(const char* name, double ours, double peer, double goal) {
    std::printf("%-48s ours %8.3f s  peer %8.3f s  ratio %5.2f (goal <= %.1f)\n", name, ours, peer, ours / peer, goal);
}

const char* SIX_COLUMNS = "SELECT g::int8 AS id, 'name-' || g AS name, (g * 1.25)::numeric(12,2) AS amount, "
                          "timestamptz '2024-01-01 00:00:00+00' + g * interval '1 second' AS at, g % 2 = 0 AS flag, "
                          "g * 0.5::float8 AS ratio FROM generate_series(1, 1000000) g";

}  // namespace

int main() {
    if (env("TESSIVA_PG_PORT_NOTLS").empty()) {
        std::fprintf(stderr, "start the test servers first: eval \"$(scripts/test-servers env)\"\n");
        return 2;
    }
    Harness h;
    ConnectionConfig pg;
    pg.db_type = DbType::postgres;
    pg.host = env("TESSIVA_PG_HOST");
    pg.port = static_cast<std::uint16_t>(std::stoi(env("TESSIVA_PG_PORT_NOTLS")));
    pg.database = env("TESSIVA_PG_DB");
    pg.user = env("TESSIVA_PG_USER");
    pg.password = env("TESSIVA_PG_PASSWORD");
    if (!h.open("pg", pg)) return 1;
    std::string psql = "PGPASSWORD='" + pg.password + "' psql -X -q -h " + pg.host + " -p " + std::to_string(pg.port) +
                       " -U " + pg.user + " -d " + pg.database;

    // 1. First page of a 10,000,000-row table.
    auto has = h.query("pg", "SELECT count(*) FROM pg_class WHERE relname = 'q6_bench_10m'");
    must(has, "probe");
    if (has->find("[[1]]") == std::string::npos) {
        std::printf("creating q6_bench_10m (10,000,000 rows)...\n");
        must(h.all("pg", "CREATE TABLE q6_bench_10m AS SELECT g::int8 AS id, md5(g::text) AS label, g * 0.5::float8 AS x "
                         "FROM generate_series(1, 10000000) g"),
             "create");
        must(h.all("pg", "ANALYZE q6_bench_10m"), "analyze");
    }
    const int reps = 50;
    const std::string page_sql = "SELECT * FROM q6_bench_10m";
    must(h.query("pg", page_sql), "warm-up");
    auto t = Clock::now();
    for (int i = 0; i < reps; ++i) must(h.query("pg", page_sql), "first page");
    double ours_page = seconds_since(t);
    {
        std::ofstream f("/tmp/q6_bench_page.sql");
        for (int i = 0; i < reps; ++i) f << "SELECT * FROM (" << page_sql << ") AS subquery LIMIT 101 OFFSET 0;\n";
    }
    time_shell(psql + " -c 'SELECT 1' > /dev/null");  // connection set-up is outside the measurement below
    double psql_start = time_shell(psql + " -c 'SELECT 1' > /dev/null");
    double peer_page = time_shell(psql + " -f /tmp/q6_bench_page.sql > /dev/null") - psql_start;
    ratio("run_query first page x50, 10M-row table", ours_page, peer_page, 1.5);

    // 2. run_query_all of 1,000,000 rows x 6 columns.
    must(h.all("pg", "SELECT 1"), "warm-up");
    t = Clock::now();
    auto big = h.all("pg", SIX_COLUMNS);
    double ours_all = seconds_since(t);
    must(big, "run_query_all");
    std::printf("  (answer: %.1f MB of JSON)\n", static_cast<double>(big->size()) / 1e6);
    big = Answer(std::string());
    double peer_all = time_shell(psql + " -A -t -c \"" + std::string(SIX_COLUMNS) + "\" > /dev/null");
    ratio("run_query_all 1M x 6, PostgreSQL", ours_all, peer_all, 1.5);

    // 3. The same on SQLite.
    std::filesystem::path file = std::filesystem::temp_directory_path() / "q6_bench.db";
    std::filesystem::remove(file);
    ConnectionConfig lite;
    lite.db_type = DbType::sqlite;
    lite.database = file.string();
    if (!h.open("lite", lite)) return 1;
    must(h.all("lite", "CREATE TABLE t (id INTEGER, name TEXT, amount TEXT, at TEXT, flag INTEGER, ratio REAL)"), "create");
    must(h.all("lite", "INSERT INTO t WITH RECURSIVE s(g) AS (SELECT 1 UNION ALL SELECT g + 1 FROM s WHERE g < 1000000) "
                       "SELECT g, 'name-' || g, printf('%.2f', g * 1.25), datetime(1704067200 + g, 'unixepoch'), g % 2 = 0, "
                       "g * 0.5 FROM s"),
         "fill");
    const std::string lite_sql = "SELECT * FROM t";
    t = Clock::now();
    auto lite_all = h.all("lite", lite_sql);
    double ours_lite = seconds_since(t);
    must(lite_all, "run_query_all sqlite");
    lite_all = Answer(std::string());
    double peer_lite = time_shell("sqlite3 " + file.string() + " '" + lite_sql + "' > /dev/null");
    ratio("run_query_all 1M x 6, SQLite", ours_lite, peer_lite, 1.5);
    std::filesystem::remove(file);
    return 0;
}
