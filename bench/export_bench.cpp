// Export benchmarks against peers measured in the same run on the same rows. Ours and the peer are
// timed the same way: both already started and connected, the clock running from the request to
// its end (the peer is a client session on pipes that prints a marker after the export; ours is a
// direct call into the core, or export_csv_chunked through the page host, the user's path). Every
// figure is the median of RUNS runs.
//   - export_csv_chunked of 1,000,000 rows x 6 mixed columns (int8, text, numeric, timestamptz,
//     bool, float8) on PostgreSQL vs psql \copy ... CSV HEADER, direct and through the page host;
//   - the same on MariaDB vs mariadb --batch and on SQLite vs sqlite3 -csv (direct);
//   - the page host's peak RSS after exporting 1,000,000 and 10,000,000 PostgreSQL rows (each in a
//     fresh host): at most 32 MB, and not growing with the row count.
// Needs the test servers' environment (scripts/test-servers env). Prints each ratio, its goal and
// whether it holds; exits 1 when one does not. TESSIVA_BENCH_10M=0 leaves out the 10M run.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "bench/bench_support.hpp"
#include "bench/page_host_client.hpp"
#include "bench/peer_session.hpp"
#include "core/connections/connect_db.hpp"
#include "core/common/app_state.hpp"
#include "core/shell/commands.hpp"
#include "platform/runtime/runtime.hpp"

using namespace tessiva;
using namespace tessiva::bench;

namespace {

constexpr int RUNS = 3;
constexpr long RSS_GOAL_KB = 32 * 1024;

struct Harness {
    AppState state;
    AppHandle app;
    CommandContext ctx() { return CommandContext{state, app}; }
    bool open(const std::string& id, const ConnectionConfig& c) { return bench::open_into(state, id, c); }
    void exec(const std::string& id, const std::string& sql) {
        must(run_sync(cmd_run_query_all(ctx(), RunQueryAllArgs{id, sql, "bench"})), sql.c_str());
    }
    double export_csv(const std::string& id, const std::string& sql, const std::string& path) {
        return timed("export", [&] {
            return run_sync(cmd_export_csv_chunked(ctx(), ExportCsvChunkedArgs{id, sql, path, true, {}, {}, {}}));
        });
    }
};

std::string pg_rows(long n) {
    return "SELECT g::int8 AS id, 'name-' || g AS name, (g * 1.25)::numeric(12,2) AS amount, "
           "timestamptz '2024-01-01 00:00:00+00' + g * interval '1 second' AS at, g % 2 = 0 AS flag, "
           "g * 0.5::float8 AS ratio FROM generate_series(1, " +
           std::to_string(n) + ") g";
}

// Exports `sql` through the host's export_csv_chunked; seconds, or exits on failure.
double host_export(HostClient& client, const std::string& sql, const std::string& path) {
    Json args = {{"connectionId", "bench-pg"}, {"sql", sql}, {"path", path}, {"includeHeaders", true}};
    return timed("export through the page host", [&] { return client.call("export_csv_chunked", args); });
}

bool start_host(PageHost& host, HostClient& client, const ConnectionConfig& pg) {
    if (!host.start() || !client.open(host)) {
        std::fprintf(stderr, "cannot start or reach the page host (%s)\n", page_host_binary().c_str());
        return false;
    }
    Json payload = {{"id", "bench-pg"}, {"name", "bench"}, {"db_type", "postgres"}, {"host", pg.host},
                    {"port", pg.port}, {"database", pg.database}, {"user", pg.user}, {"password", pg.password},
                    {"ssl_mode", "disable"}};
    return client.connect_saved(payload);
}

// The peak RSS of a fresh page host after one export of `rows` generated rows.
long host_export_rss_kb(const ConnectionConfig& pg, long rows, const std::string& path) {
    PageHost host;
    HostClient client;
    if (!start_host(host, client, pg)) std::exit(1);
    double s = host_export(client, pg_rows(rows), path);
    long kb = host.peak_rss_kb();
    std::printf("  (page host: %ld rows exported in %.2f s, peak RSS %ld kB)\n", rows, s, kb);
    std::filesystem::remove(path);
    return kb;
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
    bool all_hold = true;

    // PostgreSQL, direct and through the page host, against one psql session.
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
    h.exec("pg", "ANALYZE export_bench_1m");
    const std::string pg_sql = "SELECT * FROM export_bench_1m";
    const std::string ours_file = (out / "pg.csv").string(), peer_file = (out / "pg-peer.csv").string();
    PeerSession psql;
    if (!psql.start({"psql", "-X", "-q", "-h", pg.host, "-p", std::to_string(pg.port), "-U", pg.user, "-d", pg.database},
                    {"PGPASSWORD=" + pg.password}, std::string("\\echo ") + PEER_MARKER, "SELECT 1;"))
        return 1;
    const std::string copy_script = "\\copy (" + pg_sql + ") TO '" + peer_file + "' CSV HEADER";
    double ours_pg = median_of(RUNS, [&] { return h.export_csv("pg", pg_sql, ours_file); });
    double peer_pg = median_of(RUNS, [&] { return peer_seconds(psql, copy_script); });
    all_hold &= report("export 1M x 6, PostgreSQL vs psql \\copy (direct)", ours_pg, peer_pg, 1.1);
    {
        PageHost host;
        HostClient client;
        if (!start_host(host, client, pg)) return 1;
        double ours_host = median_of(RUNS, [&] { return host_export(client, pg_sql, ours_file); });
        all_hold &= report("export 1M x 6, PostgreSQL vs psql \\copy (page host)", ours_host, peer_pg, 1.1);
    }
    psql.stop();

    // MariaDB: the peer's rows come back on its standard output (read and dropped).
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
    PeerSession mariadb;
    if (!mariadb.start({"mariadb", "--batch", "--unbuffered", "-h", my.host, "-P", std::to_string(my.port), "-u", my.user,
                        my.database},
                       {"MYSQL_PWD=" + my.password}, std::string("SELECT '") + PEER_MARKER + "';", "SELECT 1;"))
        return 1;
    double ours_my = median_of(RUNS, [&] { return h.export_csv("my", "SELECT * FROM export_bench_1m", (out / "my.csv").string()); });
    double peer_my = median_of(RUNS, [&] { return peer_seconds(mariadb, "SELECT * FROM export_bench_1m;"); });
    all_hold &= report("export 1M x 6, MariaDB vs mariadb --batch (direct)", ours_my, peer_my, 1.1);
    mariadb.stop();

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
    PeerSession sqlite;
    if (!sqlite.start({"stdbuf", "-oL", "sqlite3", file.string()}, {}, std::string(".print ") + PEER_MARKER, "SELECT 1;"))
        return 1;
    const std::string lite_script =
        ".mode csv\n.headers on\n.output " + (out / "lite-peer.csv").string() + "\nSELECT * FROM t;\n.output stdout";
    double ours_lite = median_of(RUNS, [&] { return h.export_csv("lite", "SELECT * FROM t", (out / "lite.csv").string()); });
    double peer_lite = median_of(RUNS, [&] { return peer_seconds(sqlite, lite_script); });
    all_hold &= report("export 1M x 6, SQLite vs sqlite3 -csv (direct)", ours_lite, peer_lite, 1.1);
    sqlite.stop();

    // Memory of the user's path: a fresh page host per size.
    long rss_1m = host_export_rss_kb(pg, 1000000, (out / "rss1m.csv").string());
    bool rss_ok = rss_1m > 0 && rss_1m <= RSS_GOAL_KB;
    if (env("TESSIVA_BENCH_10M") != "0") {
        long rss_10m = host_export_rss_kb(pg, 10000000, (out / "rss10m.csv").string());
        rss_ok = rss_ok && rss_10m > 0 && rss_10m <= RSS_GOAL_KB;
        std::printf("%-58s 1M %ld kB  10M %ld kB  goal <= %ld kB  %s\n", "export peak RSS of the page host", rss_1m, rss_10m,
                    RSS_GOAL_KB, rss_ok ? "HOLDS" : "MISSED");
    } else {
        std::printf("%-58s 1M %ld kB  goal <= %ld kB  %s\n", "export peak RSS of the page host", rss_1m, RSS_GOAL_KB,
                    rss_ok ? "HOLDS" : "MISSED");
    }
    all_hold &= rss_ok;

    h.exec("pg", "DROP TABLE export_bench_1m");
    h.exec("my", "DROP TABLE export_bench_1m");
    std::filesystem::remove_all(out);
    std::printf("%s\n", all_hold ? "every goal holds" : "some goal is missed");
    return all_hold ? 0 : 1;
}
