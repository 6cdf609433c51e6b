// Export benchmarks against peers measured in the same run on the same rows:
//   export_csv_chunked of 1,000,000 rows x 6 mixed columns per engine vs psql \copy ... CSV HEADER,
//   mariadb --batch and sqlite3 -csv; with TESSIVA_BENCH_10M=1 also 10,000,000 PostgreSQL rows
//   (time ratio 10M/1M, and the peak RSS of this process before and after, which must not grow).
// Needs the test servers' environment (scripts/test-servers env). Prints ratios (ours / peer).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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


long peak_rss_kb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

struct Harness {
    AppState state;
    AppHandle app;
    CommandContext ctx() { return CommandContext{state, app}; }
    bool open(const std::string& id, const ConnectionConfig& c) { return bench::open_into(state, id, c); }
    void exec(const std::string& id, const std::string& sql) {
        auto r = run_sync(cmd_run_query_all(ctx(), RunQueryAllArgs{id, sql, "bench"}));
        if (!r) {
            std::fprintf(stderr, "%s: %s\n", sql.c_str(), r.error().c_str());
            std::exit(1);
        }
    }
    double export_csv(const std::string& id, const std::string& sql, const std::string& path) {
        auto t = Clock::now();
        auto r = run_sync(cmd_export_csv_chunked(ctx(), ExportCsvChunkedArgs{id, sql, path, true, {}, {}, {}}));
        double s = seconds_since(t);
        if (!r) {
            std::fprintf(stderr, "export: %s\n", r.error().c_str());
            std::exit(1);
        }
        return s;
    }
};

void ratio(const char* name, double ours, double peer, double goal) {
    std::printf("%-44s ours %8.3f s  peer %8.3f s  ratio %5.2f (goal <= %.1f)\n", name, ours, peer, ours / peer, goal);
}

std::string pg_rows(long n) {
    return "SELECT g::int8 AS id, 'name-' || g AS name, (g * 1.25)::numeric(12,2) AS amount, "
           "timestamptz '2024-01-01 00:00:00+00' + g * interval '1 second' AS at, g % 2 = 0 AS flag, "
           "g * 0.5::float8 AS ratio FROM generate_series(1, " +
           std::to_string(n) + ") g";
}

}  // namespace

int main() {
    if (env("TESSIVA_PG_PORT_NOTLS").empty()) {
        std::fprintf(stderr, "start the test servers first: eval \"$(scripts/test-servers env)\"\n");
        return 2;
    }
    const auto out = std::filesystem::temp_directory_path() / "tessiva-export-bench";
    std::filesystem::create_directories(out);
    Harness h;

    // PostgreSQL.
    ConnectionConfig pg;
    pg.db_type = DbType::postgres;
    pg.host = env("TESSIVA_PG_HOST");
    pg.port = static_cast<std::uint16_t>(std::stoi(env("TESSIVA_PG_PORT_NOTLS")));
    pg.database = env("TESSIVA_PG_DB");
    pg.user = env("TESSIVA_PG_USER");
    pg.password = env("TESSIVA_PG_PASSWORD");
    if (!h.open("pg", pg)) return 1;
    h.exec("pg", "DROP TABLE IF EXISTS export_bench_1m");
    h.exec("pg", "CREATE TABLE export_bench_1m AS " + pg_rows(1000000));
    const std::string psql = "PGPASSWORD='" + pg.password + "' psql -X -q -h " + pg.host + " -p " + std::to_string(pg.port) +
                             " -U " + pg.user + " -d " + pg.database;
    double ours_pg = h.export_csv("pg", "SELECT * FROM export_bench_1m", (out / "pg.csv").string());
    double peer_pg = time_shell(psql + " -c \"\\copy (SELECT * FROM export_bench_1m) TO '" + (out / "pg-peer.csv").string() +
                                "' CSV HEADER\"");
    ratio("export 1M x 6, PostgreSQL vs psql \\copy", ours_pg, peer_pg, 1.5);
    long rss_1m = peak_rss_kb();

    // MariaDB.
    ConnectionConfig my;
    my.db_type = DbType::mysql;
    my.host = env("TESSIVA_MY_HOST");
    my.port = static_cast<std::uint16_t>(std::stoi(env("TESSIVA_MY_PORT_NOTLS")));
    my.database = env("TESSIVA_MY_DB");
    my.user = env("TESSIVA_MY_USER");
    my.password = env("TESSIVA_MY_PASSWORD");
    if (!h.open("my", my)) return 1;
    h.exec("my", "DROP TABLE IF EXISTS export_bench_1m");
    h.exec("my", "CREATE TABLE export_bench_1m AS SELECT seq AS id, CONCAT('name-', seq) AS name, "
                 "CAST(seq * 1.25 AS DECIMAL(12,2)) AS amount, TIMESTAMP '2024-01-01 00:00:00' + INTERVAL seq SECOND AS at, "
                 "seq % 2 = 0 AS flag, seq * 0.5e0 AS ratio FROM seq_1_to_1000000");
    double ours_my = h.export_csv("my", "SELECT * FROM export_bench_1m", (out / "my.csv").string());
    double peer_my = time_shell("mariadb -h " + my.host + " -P " + std::to_string(my.port) + " -u " + my.user + " -p'" +
                                my.password + "' " + my.database + " --batch -e 'SELECT * FROM export_bench_1m' > " +
                                (out / "my-peer.tsv").string());
    ratio("export 1M x 6, MariaDB vs mariadb --batch", ours_my, peer_my, 1.5);

    // SQLite.
    const auto file = out / "bench.db";
    std::filesystem::remove(file);
    ConnectionConfig lite;
    lite.db_type = DbType::sqlite;
    lite.database = file.string();
    if (!h.open("lite", lite)) return 1;
    h.exec("lite", "CREATE TABLE t (id INTEGER, name TEXT, amount TEXT, at TEXT, flag INTEGER, ratio REAL)");
    h.exec("lite", "INSERT INTO t WITH RECURSIVE s(g) AS (SELECT 1 UNION ALL SELECT g + 1 FROM s WHERE g < 1000000) "
                   "SELECT g, 'name-' || g, printf('%.2f', g * 1.25), datetime(1704067200 + g, 'unixepoch'), g % 2 = 0, "
                   "g * 0.5 FROM s");
    double ours_lite = h.export_csv("lite", "SELECT * FROM t", (out / "lite.csv").string());
    double peer_lite = time_shell("sqlite3 -csv -header " + file.string() + " 'SELECT * FROM t' > " + (out / "lite-peer.csv").string());
    ratio("export 1M x 6, SQLite vs sqlite3 -csv", ours_lite, peer_lite, 1.5);

    if (env("TESSIVA_BENCH_10M") == "1") {
        double ours_10m = h.export_csv("pg", pg_rows(10000000), (out / "pg10m.csv").string());
        double ours_1m = h.export_csv("pg", pg_rows(1000000), (out / "pg1m.csv").string());
        std::printf("export 10M / 1M PostgreSQL time ratio %.2f (goal <= 11)\n", ours_10m / ours_1m);
        std::printf("peak RSS after 1M: %ld kB, after 10M: %ld kB\n", rss_1m, peak_rss_kb());
    } else {
        std::printf("peak RSS after the 1M exports: %ld kB (TESSIVA_BENCH_10M=1 adds the 10M run)\n", peak_rss_kb());
    }
    h.exec("pg", "DROP TABLE export_bench_1m");
    h.exec("my", "DROP TABLE export_bench_1m");
    std::filesystem::remove_all(out);
    return 0;
}
