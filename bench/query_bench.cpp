// Query benchmarks against peers measured in the same run on the same data. Ours and the peer are
// timed the same way: both already started and connected, the clock running from the first
// statement sent to the last answer received (the peer is a psql or sqlite3 session on pipes that
// prints a marker after the statements; ours is a direct call into the core or a page host
// command over its WebSocket). Every figure is the median of RUNS runs.
//   1. run_query first page x50 of a 10,000,000-row PostgreSQL table (direct) vs psql running the
//      same 50 wrapped statements (its default output format);
//   2. the same on a 1,000,000-row table through the page host, the 50 requests sent at once as
//      psql gets its script (one at a time, each after the answer before, is printed for reference);
//   3. run_query_all of 1,000,000 rows x 6 mixed columns (PostgreSQL) vs psql -A -t;
//   4. the same on SQLite vs the sqlite3 shell.
// Needs the test servers' environment (scripts/test-servers env). Prints each ratio, its goal and
// whether it holds; exits 1 when one does not.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_support.hpp"
#include "bench/page_host_client.hpp"
#include "bench/peer_session.hpp"
#include "core/connections/connect_db.hpp"
#include "core/common/app_state.hpp"
#include "core/shell/commands.hpp"
#include "platform/pg/pg_pipeline.hpp"
#include "platform/runtime/runtime.hpp"

using namespace tessiva;
using namespace tessiva::bench;

namespace {

constexpr int RUNS = 3;
constexpr int PAGES = 50;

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

const char* SIX_COLUMNS = "SELECT g::int8 AS id, 'name-' || g AS name, (g * 1.25)::numeric(12,2) AS amount, "
                          "timestamptz '2024-01-01 00:00:00+00' + g * interval '1 second' AS at, g % 2 = 0 AS flag, "
                          "g * 0.5::float8 AS ratio FROM generate_series(1, 1000000) g";

// A psql session on the test server, in its default output format or with `extra` flags; the
// scripts drop the statements' output (\o /dev/null).
bool start_psql(PeerSession& s, const ConnectionConfig& pg, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {"psql", "-X", "-q"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    for (std::string a : {"-h", pg.host.c_str(), "-p"}) argv.push_back(a);
    argv.push_back(std::to_string(pg.port));
    for (std::string a : {"-U", pg.user.c_str(), "-d", pg.database.c_str()}) argv.push_back(a);
    return s.start(argv, {"PGPASSWORD=" + pg.password}, std::string("\\echo ") + PEER_MARKER, "SELECT 1;");
}

std::string page_statements(const std::string& table, int pages = PAGES) {
    std::string script = "\\o /dev/null\n";
    for (int i = 0; i < pages; ++i) script += "SELECT * FROM (SELECT * FROM " + table + ") AS subquery LIMIT 101 OFFSET 0;\n";
    return script + "\\o\n";
}

bool ensure_table(Harness& h, const std::string& table, long rows) {
    auto has = h.query("pg", "SELECT count(*) FROM pg_class WHERE relname = '" + table + "'");
    must(has, "probe");
    if (has->find("[[1]]") != std::string::npos) return true;
    std::printf("creating %s (%ld rows)...\n", table.c_str(), rows);
    std::fflush(stdout);
    must(h.all("pg", "CREATE TABLE " + table + " AS SELECT g::int8 AS id, md5(g::text) AS label, g * 0.5::float8 AS x "
                     "FROM generate_series(1, " + std::to_string(rows) + ") g"),
         "create");
    must(h.all("pg", "ANALYZE " + table), "analyze");
    return true;
}

// Median seconds of ours and of the peer doing the same work.
struct Timing {
    double ours = 0;
    double peer = 0;
};

const std::string PAGE_SQL = "SELECT * FROM q6_bench_10m";

// 1. First page of a 10,000,000-row table x50, direct, vs psql.
Timing first_page_direct(Harness& h, PeerSession& psql) {
    ensure_table(h, "q6_bench_10m", 10000000);
    must(h.query("pg", PAGE_SQL), "warm-up");
    Timing t;
    t.ours = median_of(RUNS, [&] {
        auto start = Clock::now();
        for (int i = 0; i < PAGES; ++i) must(h.query("pg", PAGE_SQL), "first page");
        return seconds_since(start);
    });
    const std::string page_script = page_statements("q6_bench_10m");
    peer_seconds(psql, page_script);  // warm-up
    t.peer = median_of(RUNS, [&] { return peer_seconds(psql, page_script); });
    return t;
}

// For reference (no goal): the same 50 statements prepared and run on our client alone, without
// the command frame's hand-overs between threads.
double first_page_on_client_alone(Harness& h) {
    const auto& shared = h.state.active_connections.at("pg");
    PostgresClient client = std::get<PostgresClient>(shared->connection.db_connection);
    const std::string wrapped = "SELECT * FROM (" + PAGE_SQL + ") AS subquery LIMIT 101 OFFSET 0";
    return median_of(RUNS, [&] {
        auto start = Clock::now();
        for (int i = 0; i < PAGES; ++i)
            if (pg_prepare_run(client, wrapped).index() != 0) std::exit(1);
        return seconds_since(start);
    });
}

// Starts the page host and opens `pg` in it as "bench-pg"; false (said on stderr) when it cannot.
bool open_page_host(PageHost& host, HostClient& client, const ConnectionConfig& pg) {
    if (!host.start() || !client.open(host)) {
        std::fprintf(stderr, "cannot start or reach the page host (%s)\n", page_host_binary().c_str());
        return false;
    }
    Json payload = {{"id", "bench-pg"}, {"name", "bench"}, {"db_type", "postgres"}, {"host", pg.host},
                    {"port", pg.port}, {"database", pg.database}, {"user", pg.user}, {"password", pg.password},
                    {"ssl_mode", "disable"}};
    return client.connect_saved(payload);
}

const Json HOST_PAGE_ARGS = {{"connectionId", "bench-pg"}, {"sql", "SELECT * FROM q6_bench_1m"}, {"queryToken", "bench"}};

void host_first_page(HostClient& client) { must(client.call("run_query", HOST_PAGE_ARGS), "run_query through the host"); }

// 2. First page of a 1,000,000-row table x50 through the page host, vs psql. Both sides get the
// 50 pages the same way: psql its script in one write, the host the 50 requests in one go (each
// page still runs after the one before, on the one connection); the clock stops at psql's marker
// / the last answer.
Timing first_page_through_host(HostClient& client, PeerSession& psql) {
    host_first_page(client);
    std::vector<Json> batch;
    for (int i = 0; i < PAGES; ++i) {
        Json a = HOST_PAGE_ARGS;
        a["queryToken"] = "bench-" + std::to_string(i);
        batch.push_back(std::move(a));
    }
    Timing t;
    t.ours = median_of(RUNS, [&] { return timed("run_query through the host", [&] { return client.call_all("run_query", batch); }); });
    const std::string page_script_1m = page_statements("q6_bench_1m");
    peer_seconds(psql, page_script_1m);
    t.peer = median_of(RUNS, [&] { return peer_seconds(psql, page_script_1m); });
    return t;
}

// For reference (no goal), one request at a time, each answered before the next is sent (as a
// user pages): ours, and psql given one statement at a time (its marker read before the next).
Timing first_page_one_at_a_time(HostClient& client, PeerSession& psql) {
    Timing t;
    t.ours = median_of(RUNS, [&] {
        auto start = Clock::now();
        for (int i = 0; i < PAGES; ++i) host_first_page(client);
        return seconds_since(start);
    });
    const std::string one_page = page_statements("q6_bench_1m", 1);
    t.peer = median_of(RUNS, [&] {
        double sum = 0;
        for (int i = 0; i < PAGES; ++i) sum += peer_seconds(psql, one_page);
        return sum;
    });
    return t;
}

// Seconds a call of a small answer takes through the host, for reference (no peer).
struct SmallAnswers {
    double logs = 0;
    double select1 = 0;
};

SmallAnswers small_answers_through_host(HostClient& client) {
    SmallAnswers a;
    auto start = Clock::now();
    for (int i = 0; i < PAGES; ++i) (void)client.call("get_logs", Json::object());
    a.logs = seconds_since(start) / PAGES;
    const Json one = {{"connectionId", "bench-pg"}, {"sql", "SELECT 1"}, {"queryToken", "bench"}};
    start = Clock::now();
    for (int i = 0; i < PAGES; ++i) (void)client.call("run_query", one);
    a.select1 = seconds_since(start) / PAGES;
    return a;
}

// 3. run_query_all of 1,000,000 rows x 6 columns, ours; `answer_bytes` is the size of its answer.
double all_rows_postgres(Harness& h, std::size_t& answer_bytes) {
    must(h.all("pg", "SELECT 1"), "warm-up");
    return median_of(RUNS, [&] {
        auto start = Clock::now();
        auto big = h.all("pg", SIX_COLUMNS);
        double s = seconds_since(start);
        must(big, "run_query_all");
        answer_bytes = big->size();
        return s;
    });
}

// The same rows through psql -A -t.
double all_rows_psql(PeerSession& psql_rows) {
    const std::string all_script = "\\o /dev/null\n" + std::string(SIX_COLUMNS) + ";\n\\o\n";
    return median_of(RUNS, [&] { return peer_seconds(psql_rows, all_script); });
}

// 4. The same on SQLite vs the sqlite3 shell; nothing when the file or the shell cannot be opened.
std::optional<Timing> all_rows_sqlite(Harness& h) {
    std::filesystem::path file = std::filesystem::temp_directory_path() / "q6_bench.db";
    std::filesystem::remove(file);
    ConnectionConfig lite;
    lite.db_type = DbType::sqlite;
    lite.database = file.string();
    if (!h.open("lite", lite)) return std::nullopt;
    must(h.all("lite", "CREATE TABLE t (id INTEGER, name TEXT, amount TEXT, at TEXT, flag INTEGER, ratio REAL)"), "create");
    must(h.all("lite", "INSERT INTO t WITH RECURSIVE s(g) AS (SELECT 1 UNION ALL SELECT g + 1 FROM s WHERE g < 1000000) "
                       "SELECT g, 'name-' || g, printf('%.2f', g * 1.25), datetime(1704067200 + g, 'unixepoch'), g % 2 = 0, "
                       "g * 0.5 FROM s"),
         "fill");
    const std::string lite_sql = "SELECT * FROM t";
    Timing t;
    t.ours = median_of(RUNS, [&] {
        auto start = Clock::now();
        auto lite_all = h.all("lite", lite_sql);
        double s = seconds_since(start);
        must(lite_all, "run_query_all sqlite");
        return s;
    });
    PeerSession sqlite;
    // Line-buffered so that the marker comes back at once; the rows go to /dev/null.
    if (!sqlite.start({"stdbuf", "-oL", "sqlite3", file.string()}, {}, std::string(".print ") + PEER_MARKER, "SELECT 1;"))
        return std::nullopt;
    const std::string lite_script = ".output /dev/null\n" + lite_sql + ";\n.output stdout";
    t.peer = median_of(RUNS, [&] { return peer_seconds(sqlite, lite_script); });
    sqlite.stop();
    std::filesystem::remove(file);
    return t;
}

}  // namespace

int main() {
    if (env("TESSIVA_PG_PORT_NOTLS").empty()) {
        std::fprintf(stderr, "start the test servers first: eval \"$(scripts/test-servers env)\"\n");
        return 2;
    }
    Harness h;
    const ConnectionConfig pg = test_server(DbType::postgres, "PG");
    if (!h.open("pg", pg)) return 1;
    PeerSession psql, psql_rows;  // the first page as psql shows it; every row as psql -A -t prints it
    if (!start_psql(psql, pg) || !start_psql(psql_rows, pg, {"-A", "-t"})) return 1;
    bool all_hold = true;

    const Timing direct = first_page_direct(h, psql);
    all_hold &= report("run_query first page x50, 10M-row table (direct)", direct.ours, direct.peer, 1.2);
    const double raw = first_page_on_client_alone(h);
    std::printf("  (the 50 statements on the client alone, one round trip each: %.3f s, %.2f x psql)\n", raw,
                raw / direct.peer);

    ensure_table(h, "q6_bench_1m", 1000000);
    PageHost host;
    HostClient client;
    if (!open_page_host(host, client, pg)) return 1;
    const Timing batch = first_page_through_host(client, psql);
    all_hold &= report("run_query first page x50, 1M-row table (page host)", batch.ours, batch.peer, 1.2);
    const Timing one_by_one = first_page_one_at_a_time(client, psql);
    std::printf("  (one request at a time: ours through the host %.3f s, psql one statement per request %.3f s,"
                " %.2f x)\n", one_by_one.ours, one_by_one.peer, one_by_one.ours / one_by_one.peer);
    const SmallAnswers small = small_answers_through_host(client);
    std::printf("  (through the page host: get_logs %.2f ms, SELECT 1 %.2f ms, first page %.2f ms a call)\n",
                small.logs * 1e3, small.select1 * 1e3, one_by_one.ours / PAGES * 1e3);
    client.ws.next_layer().close();
    host.stop();

    std::size_t answer_bytes = 0;
    const double ours_all = all_rows_postgres(h, answer_bytes);
    std::printf("  (answer: %.1f MB of JSON)\n", static_cast<double>(answer_bytes) / 1e6);
    const double peer_all = all_rows_psql(psql_rows);
    all_hold &= report("run_query_all 1M x 6, PostgreSQL vs psql -A -t", ours_all, peer_all, 1.0);
    psql.stop();
    psql_rows.stop();

    const auto lite = all_rows_sqlite(h);
    if (!lite) return 1;
    all_hold &= report("run_query_all 1M x 6, SQLite vs sqlite3", lite->ours, lite->peer, 1.0);
    std::printf("%s\n", all_hold ? "every goal holds" : "some goal is missed");
    return all_hold ? 0 : 1;
}
