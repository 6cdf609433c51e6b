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

// Median seconds of ours and of the peer doing the same export.
struct Timing {
    double ours = 0;
    double peer = 0;
};

const std::string PG_SQL = "SELECT * FROM export_bench_1m";

// Fills export_bench_1m on PostgreSQL.
void fill_postgres(Harness& h) {
    h.exec("pg", "DROP TABLE IF EXISTS export_bench_1m");
    h.exec("pg", "CREATE TABLE export_bench_1m AS " + pg_rows(1000000));
    h.exec("pg", "ANALYZE export_bench_1m");
}

// A psql session on the test server.
bool start_psql(PeerSession& psql, const ConnectionConfig& pg) {
    return psql.start({"psql", "-X", "-q", "-h", pg.host, "-p", std::to_string(pg.port), "-U", pg.user, "-d", pg.database},
                      {"PGPASSWORD=" + pg.password}, std::string("\\echo ") + PEER_MARKER, "SELECT 1;");
}

// PostgreSQL direct vs psql \copy.
Timing export_postgres_direct(Harness& h, PeerSession& psql, const std::filesystem::path& out) {
    const std::string ours_file = (out / "pg.csv").string(), peer_file = (out / "pg-peer.csv").string();
    const std::string copy_script = "\\copy (" + PG_SQL + ") TO '" + peer_file + "' CSV HEADER";
    Timing t;
    t.ours = median_of(RUNS, [&] { return h.export_csv("pg", PG_SQL, ours_file); });
    t.peer = median_of(RUNS, [&] { return peer_seconds(psql, copy_script); });
    return t;
}

// PostgreSQL through the page host (the user's path), ours only; nothing when the host cannot be
// started or reached.
std::optional<double> export_postgres_through_host(const ConnectionConfig& pg, const std::filesystem::path& out) {
    PageHost host;
    HostClient client;
    if (!start_host(host, client, pg)) return std::nullopt;
    const std::string ours_file = (out / "pg.csv").string();
    return median_of(RUNS, [&] { return host_export(client, PG_SQL, ours_file); });
}

// MariaDB vs mariadb --batch: the peer's rows come back on its standard output (read and
// dropped); nothing when the connection or the peer cannot be opened.
std::optional<Timing> export_mariadb(Harness& h, const ConnectionConfig& my, const std::filesystem::path& out) {
    if (!h.open("my", my)) return std::nullopt;
    h.exec("my", "DROP TABLE IF EXISTS export_bench_1m");
    h.exec("my", "CREATE TABLE export_bench_1m AS SELECT seq AS id, CONCAT('name-', seq) AS name, "
                 "CAST(seq * 1.25 AS DECIMAL(12,2)) AS amount, TIMESTAMP '2024-01-01 00:00:00' + INTERVAL seq SECOND AS at, "
                 "seq % 2 = 0 AS flag, seq * 0.5e0 AS ratio FROM seq_1_to_1000000");
    PeerSession mariadb;
    if (!mariadb.start({"mariadb", "--batch", "--unbuffered", "-h", my.host, "-P", std::to_string(my.port), "-u", my.user,
                        my.database},
                       {"MYSQL_PWD=" + my.password}, std::string("SELECT '") + PEER_MARKER + "';", "SELECT 1;"))
        return std::nullopt;
    Timing t;
    t.ours = median_of(RUNS, [&] { return h.export_csv("my", "SELECT * FROM export_bench_1m", (out / "my.csv").string()); });
    t.peer = median_of(RUNS, [&] { return peer_seconds(mariadb, "SELECT * FROM export_bench_1m;"); });
    mariadb.stop();
    return t;
}

// SQLite vs sqlite3 -csv; nothing when the file or the shell cannot be opened.
std::optional<Timing> export_sqlite(Harness& h, const std::filesystem::path& out) {
    const auto file = out / "bench.db";
    std::filesystem::remove(file);
    ConnectionConfig lite;
    lite.db_type = DbType::sqlite;
    lite.database = file.string();
    if (!h.open("lite", lite)) return std::nullopt;
    h.exec("lite", "CREATE TABLE t (id INTEGER, name TEXT, amount TEXT, at TEXT, flag INTEGER, ratio REAL)");
    h.exec("lite", "INSERT INTO t WITH RECURSIVE s(g) AS (SELECT 1 UNION ALL SELECT g + 1 FROM s WHERE g < 1000000) "
                   "SELECT g, 'name-' || g, printf('%.2f', g * 1.25), datetime(1704067200 + g, 'unixepoch'), g % 2 = 0, "
                   "g * 0.5 FROM s");
    PeerSession sqlite;
    if (!sqlite.start({"stdbuf", "-oL", "sqlite3", file.string()}, {}, std::string(".print ") + PEER_MARKER, "SELECT 1;"))
        return std::nullopt;
    const std::string lite_script =
        ".mode csv\n.headers on\n.output " + (out / "lite-peer.csv").string() + "\nSELECT * FROM t;\n.output stdout";
    Timing t;
    t.ours = median_of(RUNS, [&] { return h.export_csv("lite", "SELECT * FROM t", (out / "lite.csv").string()); });
    t.peer = median_of(RUNS, [&] { return peer_seconds(sqlite, lite_script); });
    sqlite.stop();
    return t;
}

// The page host's peak RSS after 1M rows and, unless TESSIVA_BENCH_10M=0, after 10M (each in a
// fresh host).
struct HostMemory {
    long rss_1m = 0;
    std::optional<long> rss_10m;
    bool holds() const {
        auto within = [](long kb) { return kb > 0 && kb <= RSS_GOAL_KB; };
        return within(rss_1m) && (!rss_10m || within(*rss_10m));
    }
};

HostMemory host_export_memory(const ConnectionConfig& pg, const std::filesystem::path& out) {
    HostMemory m;
    m.rss_1m = host_export_rss_kb(pg, 1000000, (out / "rss1m.csv").string());
    if (env("TESSIVA_BENCH_10M") != "0") m.rss_10m = host_export_rss_kb(pg, 10000000, (out / "rss10m.csv").string());
    return m;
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

    const ConnectionConfig pg = test_server(DbType::postgres, "PG");
    if (!h.open("pg", pg)) return 1;
    fill_postgres(h);
    PeerSession psql;  // open until the page host has run too
    if (!start_psql(psql, pg)) return 1;
    const Timing pg_direct = export_postgres_direct(h, psql, out);
    all_hold &= report("export 1M x 6, PostgreSQL vs psql \\copy (direct)", pg_direct.ours, pg_direct.peer, 1.1);
    const auto pg_host = export_postgres_through_host(pg, out);
    if (!pg_host) return 1;
    all_hold &= report("export 1M x 6, PostgreSQL vs psql \\copy (page host)", *pg_host, pg_direct.peer, 1.1);
    psql.stop();

    const auto my = export_mariadb(h, test_server(DbType::mysql, "MY"), out);
    if (!my) return 1;
    all_hold &= report("export 1M x 6, MariaDB vs mariadb --batch (direct)", my->ours, my->peer, 1.1);

    const auto lite = export_sqlite(h, out);
    if (!lite) return 1;
    all_hold &= report("export 1M x 6, SQLite vs sqlite3 -csv (direct)", lite->ours, lite->peer, 1.1);

    const HostMemory memory = host_export_memory(pg, out);
    const char* verdict = memory.holds() ? "HOLDS" : "MISSED";
    if (memory.rss_10m)
        std::printf("%-58s 1M %ld kB  10M %ld kB  goal <= %ld kB  %s\n", "export peak RSS of the page host", memory.rss_1m,
                    *memory.rss_10m, RSS_GOAL_KB, verdict);
    else
        std::printf("%-58s 1M %ld kB  goal <= %ld kB  %s\n", "export peak RSS of the page host", memory.rss_1m, RSS_GOAL_KB,
                    verdict);
    all_hold &= memory.holds();

    h.exec("pg", "DROP TABLE export_bench_1m");
    h.exec("my", "DROP TABLE export_bench_1m");
    std::filesystem::remove_all(out);
    std::printf("%s\n", all_hold ? "every goal holds" : "some goal is missed");
    return all_hold ? 0 : 1;
}
