#pragma once
// The engines' own command-line clients as oracles: run psql, mariadb or sqlite3 on a text, read
// what they print into column names and cells, and compare that with a run_query answer.
//
// Client options, chosen so that every printed value can be read back without guessing:
//   psql    -X -q -A -F US -R RS -P footer=off -P null=SUB   (no psqlrc, no command tags,
//           unaligned, unit/record separators between fields/records, no "(n rows)", NULL as SUB)
//   mariadb -B --comments                                     (batch: tab separated, \t \n \\ \0
//           escaped, NULL printed as NULL; comments sent to the server as typed)
//   sqlite3 -batch -header -separator US -newline RS+LF -nullvalue SUB -cmd ".explain off"
//           (list mode, header, NULL as SUB, EXPLAIN shown as plain rows)
// Passwords reach the clients through PGPASSWORD / MYSQL_PWD in the child's environment only.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "base/base64.hpp"
#include "base/json.hpp"
#include "platform/mysql/mysql_pool.hpp"
#include "tests/integration/query_test_support.hpp"

extern char** environ;

namespace tessiva::test::oracle {

inline constexpr char kUnit = '\x1f';
inline constexpr char kRecord = '\x1e';
inline constexpr char kNull = '\x1a';

struct ClientRun {
    int status = -1;  // exit status, or -1 when the client could not be started
    std::string out, err;
};


// Runs argv[0] (looked up on PATH) with `env` added to this process's environment, standard input
// from `stdin_path` (or /dev/null), and collects what it prints.
inline ClientRun run_client(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                            const std::filesystem::path& work, const std::string& stdin_path = "/dev/null") {
    const auto out_path = work / "client.out", err_path = work / "client.err";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, stdin_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envs(env);
    for (char** e = environ; *e; ++e) envs.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    ClientRun r;
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        r.err = std::string("cannot start ") + argv[0] + ": " + std::strerror(rc);
        return r;
    }
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = slurp(out_path);
    r.err = slurp(err_path);
    return r;
}

using ClientCell = std::optional<std::string>;  // nullopt: the client printed NULL

// What a client printed for one statement: nothing at all, or a header and rows.
struct ClientTable {
    bool printed = false;
    std::vector<std::string> columns;
    std::vector<std::vector<ClientCell>> rows;
};

inline std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
        auto at = s.find(sep, from);
        out.push_back(s.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) break;
        from = at + 1;
    }
    return out;
}

inline ClientCell null_or(const std::string& field) {
    if (field == std::string(1, kNull)) return std::nullopt;
    return field;
}

// psql unaligned: header RS row RS row ... LF; nothing for a statement without a result.
inline ClientTable parse_psql(std::string text) {
    ClientTable t;
    if (text.empty()) return t;
    if (text.back() == '\n') text.pop_back();
    t.printed = true;
    auto records = split(text, kRecord);
    // A result without columns prints an empty header and an empty record per row.
    const bool no_columns = records[0].empty();
    if (!no_columns) t.columns = split(records[0], kUnit);
    for (std::size_t i = 1; i < records.size(); ++i) {
        std::vector<ClientCell> row;
        if (!no_columns)
            for (auto& f : split(records[i], kUnit)) row.push_back(null_or(f));
        t.rows.push_back(std::move(row));
    }
    return t;
}

// sqlite3 list mode: every record (header included) ends in RS LF; nothing for no rows.
inline ClientTable parse_sqlite(const std::string& text) {
    ClientTable t;
    if (text.empty()) return t;
    t.printed = true;
    const std::string end = std::string(1, kRecord) + "\n";
    std::size_t from = 0;
    bool header = true;
    while (from < text.size()) {
        auto at = text.find(end, from);
        if (at == std::string::npos) at = text.size();
        auto fields = split(text.substr(from, at - from), kUnit);
        if (header) {
            t.columns = fields;
            header = false;
        } else {
            std::vector<ClientCell> row;
            for (auto& f : fields) row.push_back(null_or(f));
            t.rows.push_back(std::move(row));
        }
        from = at + end.size();
    }
    return t;
}

inline std::string mariadb_unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        const char c = s[++i];
        out += c == 'n' ? '\n' : c == 't' ? '\t' : c == '0' ? '\0' : c;
    }
    return out;
}

// mariadb -B: a tab-separated header line and one line per row; nothing for no rows.
inline ClientTable parse_mariadb(const std::string& text) {
    ClientTable t;
    if (text.empty()) return t;
    t.printed = true;
    auto lines = split(text, '\n');
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto fields = split(lines[i], '\t');
        if (i == 0) {
            for (auto& f : fields) t.columns.push_back(mariadb_unescape(f));
            continue;
        }
        std::vector<ClientCell> row;
        for (auto& f : fields) row.push_back(f == "NULL" ? ClientCell{} : ClientCell{mariadb_unescape(f)});
        t.rows.push_back(std::move(row));
    }
    return t;
}

// ---- Normalisation: only where the program's forms are specified differently from the
// client's. Each rule is a pair (our JSON cell, the client's text) that counts as the same value.

// A fraction of a second printed with trailing zeros: the program writes 3, 6 or 9 digits,
// the clients as few as needed (psql) or the column's scale (MariaDB).
inline std::string trim_fraction(std::string s) {
    auto dot = s.find('.');
    if (dot == std::string::npos) return s;
    auto end = dot + 1;
    while (end < s.size() && std::isdigit(static_cast<unsigned char>(s[end]))) ++end;
    auto last = end;
    while (last > dot + 1 && s[last - 1] == '0') --last;
    if (last == dot + 1) last = dot;
    return s.substr(0, last) + s.substr(end);
}

// A date ("2024-03-09…", "10000-01-01…") or a time of day / MariaDB TIME ("07:05:00…", "-100:00:00").
inline bool looks_temporal(const std::string& s) {
    static const std::regex form(R"(^([+-]?\d{4,}-\d\d-\d\d|-?\d{2,}:\d\d:\d\d))");
    return std::regex_search(s, form);
}

// A year as the program writes it: four digits for 0–9999, else signed ("-0099", "+205000").
inline std::string extended_year(long long y) {
    char buf[32];
    if (y >= 0 && y <= 9999) std::snprintf(buf, sizeof buf, "%04lld", y);
    else if (y < 0) std::snprintf(buf, sizeof buf, "-%04lld", -y);
    else std::snprintf(buf, sizeof buf, "+%lld", y);
    return buf;
}

inline long long days_from_civil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

inline std::string civil_from_days(long long z) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s-%02u-%02u", extended_year(y).c_str(), m, d);
    return buf;
}

// psql's ISO date or timestamp with a year outside 1–9999 ("0044-03-15 BC", "10000-01-01 00:00")
// in the program's extended ISO 8601 years ("-0043-03-15", "+10000-01-01 00:00"); 1 BC is 0000.
inline std::string psql_extended_years(const std::string& t) {
    static const std::regex form(R"(^(\d{4,})(-\d\d-\d\d.*?)( BC)?$)");
    std::smatch m;
    if (!std::regex_match(t, m, form)) return t;
    long long y = std::stoll(m[1].str());
    if (m[3].matched) y = 1 - y;
    return extended_year(y) + m[2].str();
}

// psql's ISO timestamptz ("2024-03-09 08:05:00.5+01", "…-02:30") as the program writes it:
// RFC 3339 in UTC with "+00:00". Empty when the text is not of that form.
inline std::string psql_timestamptz_as_utc(const std::string& text) {
    // " BC" follows the offset; the year is then counted back from 1 BC = 0.
    const bool bc = text.size() > 3 && text.compare(text.size() - 3, 3, " BC") == 0;
    const std::string s = bc ? text.substr(0, text.size() - 3) : text;
    long long y;
    int mo, d, h, mi, sec, n = 0;
    if (std::sscanf(s.c_str(), "%lld-%2d-%2d %2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &sec, &n) != 6) return {};
    if (bc) y = 1 - y;
    std::size_t i = static_cast<std::size_t>(n);
    std::string frac;
    if (i < s.size() && s[i] == '.') {
        auto j = i + 1;
        while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
        frac = s.substr(i, j - i);
        i = j;
    }
    if (i >= s.size() || (s[i] != '+' && s[i] != '-')) return {};
    const int sign = s[i] == '-' ? -1 : 1;
    int oh = 0, om = 0, os = 0;
    const int got = std::sscanf(s.c_str() + i + 1, "%2d:%2d:%2d", &oh, &om, &os);
    if (got < 1) return {};
    long long t = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 + sec;
    t -= sign * (oh * 3600 + om * 60 + os);
    long long days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
    long long rest = t - days * 86400;
    char clock[32];
    std::snprintf(clock, sizeof clock, "%02lld:%02lld:%02lld", rest / 3600, rest / 60 % 60, rest % 60);
    return civil_from_days(days) + "T" + clock + trim_fraction("0" + frac).substr(1) + "+00:00";
}

inline std::string hex_bytes(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// bytea as psql prints it under either bytea_output: hex ("\x00ff") or escape ("a\000\\").
inline std::string psql_bytea(const std::string& t) {
    if (t.rfind("\\x", 0) == 0) return hex_bytes(t.substr(2));
    std::string out;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '\\' && i + 1 < t.size() && t[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else if (t[i] == '\\' && i + 3 < t.size() && std::isdigit(static_cast<unsigned char>(t[i + 1]))) {
            out += static_cast<char>(std::stoi(t.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            out += t[i];
        }
    }
    return out;
}

// JSON documents (PostgreSQL json / jsonb, MariaDB JSON) travel parsed, members sorted by name;
// the clients print the document's text.
inline bool same_document(const Json& ours, const std::string& t) {
    auto parsed = Json::parse(t, nullptr, false);
    return !parsed.is_discarded() && parsed == ours;
}

enum class Engine { postgres, mariadb, sqlite };

// Whether our cell and the client's printed cell are the same value.
inline bool same_cell(Engine e, const Json& ours, const ClientCell& theirs) {
    if (!theirs) return ours.is_null();
    const std::string& t = *theirs;
    if (ours.is_null()) {
        // Not finite floating-point values travel as null.
        if (e == Engine::postgres && (t == "NaN" || t == "Infinity" || t == "-Infinity")) return true;
        if (e == Engine::sqlite && (t == "Inf" || t == "-Inf")) return true;
        // A JSON document that is null itself is the JSON value null.
        if (e != Engine::sqlite && t == "null") return true;
        // MariaDB zero dates travel as null.
        return e == Engine::mariadb && t.rfind("0000-00-00", 0) == 0;
    }
    if (ours.is_boolean()) {
        // psql prints booleans as t / f; a JSON document true / false is the document.
        if (e == Engine::postgres && t == (ours.get<bool>() ? "t" : "f")) return true;
        return same_document(ours, t);
    }
    if (ours.is_number_integer()) return t == to_json_text(ours) || same_document(ours, t);
    if (ours.is_number_float()) {
        // Floating-point numbers: the same double as the client's digits. A single-precision
        // value is widened to double by the program (psql and mariadb print its shortest
        // single-precision digits); sqlite3 prints 15 significant digits.
        char* end = nullptr;
        const double theirs_d = std::strtod(t.c_str(), &end);
        const double v = ours.get<double>();
        if (end == t.c_str() || *end) return same_document(ours, t);
        if (theirs_d == v) return true;
        if (e != Engine::sqlite) return static_cast<double>(static_cast<float>(theirs_d)) == v;
        char a[40], b[40];
        std::snprintf(a, sizeof a, "%.15g", v);
        std::snprintf(b, sizeof b, "%.15g", theirs_d);
        return std::string(a) == b;
    }
    if (ours.is_string()) {
        const std::string& o = ours.get_ref<const std::string&>();
        if (o == t) return true;
        // Binary data travels as "base64:" + Base64; psql prints bytea as \x + hex, the others
        // print the bytes themselves.
        if (o.rfind("base64:", 0) == 0) {
            auto bytes = base64_decode(o.substr(7));
            if (!bytes) return false;
            std::string raw(bytes->begin(), bytes->end());
            if (e == Engine::postgres) return psql_bytea(t) == raw;
            return t == raw;
        }
        // A jsonb / json string scalar is the document itself: psql prints it quoted.
        if (e == Engine::postgres && !t.empty() && t[0] == '"') return same_document(ours, t);
        if (looks_temporal(o)) {
            // timestamptz: RFC 3339 in UTC; psql prints the session's zone.
            if (e == Engine::postgres && o.find('T') != std::string::npos) return psql_timestamptz_as_utc(t) == trim_fraction(o);
            // Years outside 1–9999: psql writes "… BC" and plain five-digit years, the program
            // the extended ISO 8601 years.
            if (e == Engine::postgres) return trim_fraction(o) == trim_fraction(psql_extended_years(t));
            // Fractions of a second: 3, 6 or 9 digits in the program.
            return trim_fraction(o) == trim_fraction(t);
        }
        return false;
    }
    return same_document(ours, t);
}

inline std::string show(const ClientCell& c) { return c ? "'" + *c + "'" : "NULL"; }

// The difference between our answer and what the client printed, or "" when they agree.
// mariadb and sqlite3 print nothing for a result without rows (no header): there only the rows
// (none) are compared, as there is no client header to compare the names with.
// A column named `skip` is left out of the row comparison.
inline std::string compare_answer(Engine e, const Json& ours, const ClientTable& theirs, bool names_only = false,
                                  const std::string& skip = "") {
    const auto& cols = ours.at("columns");
    const auto& rows = ours.at("rows");
    std::vector<std::string> names;
    for (const auto& c : cols) names.push_back(c.get<std::string>());
    if (!theirs.printed) {
        if (!rows.empty()) return "client printed nothing, we answered " + std::to_string(rows.size()) + " rows";
        if (e == Engine::postgres && !names.empty()) return "client printed no header, we answered columns " + cols.dump();
        return "";
    }
    if (names != theirs.columns) {
        std::string c;
        for (auto& n : theirs.columns) c += "[" + n + "]";
        return "columns differ: ours " + cols.dump() + ", client " + c;
    }
    if (names_only) return "";
    // psql's unaligned form prints nothing for the rows of a result without columns: there only
    // the absence of columns is compared.
    if (e == Engine::postgres && names.empty()) return "";
    if (rows.size() != theirs.rows.size())
        return "row count differs: ours " + std::to_string(rows.size()) + ", client " + std::to_string(theirs.rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (rows[r].size() != theirs.rows[r].size())
            return "row " + std::to_string(r) + " width differs: ours " + rows[r].dump();
        for (std::size_t c = 0; c < rows[r].size(); ++c)
            if (names[c] != skip && !same_cell(e, rows[r][c], theirs.rows[r][c]))
                return "row " + std::to_string(r) + " column " + names[c] + ": ours " + rows[r][c].dump() + ", client " +
                       show(theirs.rows[r][c]);
    }
    return "";
}

// The client's own error message without its prefix: psql "ERROR:  ", mariadb
// "ERROR 1064 (42000) at line 1: ", sqlite3 "Error: …near line N: " / "Error: in prepare, ".
inline std::string client_error_message(Engine e, const std::string& err) {
    // mariadb echoes the failed statement first; its message is on the line starting "ERROR ".
    const auto start = e == Engine::mariadb && err.find("\nERROR ") != std::string::npos ? err.find("\nERROR ") + 1 : 0;
    std::string line = err.substr(start, err.find('\n', start) - start);
    auto cut = [&](const std::string& marker) {
        auto at = line.find(marker);
        if (at != std::string::npos) line = line.substr(at + marker.size());
    };
    switch (e) {
        case Engine::postgres: cut("ERROR:  "); break;
        case Engine::mariadb: cut(": "); break;
        case Engine::sqlite:
            if (line.find("near line") != std::string::npos) cut(": ");
            else cut("Error: ");
            cut("in prepare, ");
            break;
    }
    return line;
}

// Fresh databases for one test on the server of `db`: dropped (if left by an earlier run) and
// created at set-up through connection "admin", with "c" opened on the last one; "c" is closed
// and all of them dropped again when the object goes.
struct FreshDatabases {
    CommandHarness& h;
    DbType db;
    std::vector<std::string> names;
    bool ready = false;

    FreshDatabases(CommandHarness& harness, DbType engine, std::vector<std::string> databases)
        : h(harness), db(engine), names(std::move(databases)) {
        auto admin = server_config(db, db == DbType::postgres ? "TESSIVA_PG_PORT_NOTLS" : "TESSIVA_MY_PORT_NOTLS");
        auto opened = h.open("admin", admin);
        if (!opened) {
            ADD_FAILURE() << opened.error();
            return;
        }
        for (const auto& name : names) {
            drop(name);
            exec_ok(h, "admin", "CREATE DATABASE " + name);
        }
        admin.database = names.back();
        auto c = h.open("c", admin);
        if (!c) {
            ADD_FAILURE() << c.error();
            return;
        }
        ready = true;
    }
    ~FreshDatabases() {
        {
            std::unique_lock lk(h.state.connections_lock);
            h.state.active_connections.erase("c");
        }
        for (const auto& name : names) drop(name);
    }
    void drop(const std::string& name) {
        exec_ok(h, "admin", "DROP DATABASE IF EXISTS " + name + (db == DbType::postgres ? " WITH (FORCE)" : ""));
    }
};

// A MariaDB command answers before its pooled session is back in the pool, and a session
// setting (sql_mode) lives in one session: after a step that sets one, this waits (bounded)
// until every session of connection `id` is idle again, so that the next command takes the
// session used last.
inline void wait_sessions_idle(CommandHarness& h, const std::string& id) {
    MySqlPool pool;
    {
        std::shared_lock lk(h.state.connections_lock);
        auto it = h.state.active_connections.find(id);
        if (it == h.state.active_connections.end()) return;
        const auto* my = std::get_if<MySqlPool>(&it->second->connection.db_connection);
        if (!my) return;
        pool = *my;
    }
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10); std::chrono::steady_clock::now() < until;
         std::this_thread::yield()) {
        std::lock_guard lk(pool.core->m);
        if (pool.core->idle.size() == pool.core->total) return;
    }
    ADD_FAILURE() << "the sessions of " << id << " did not come back to the pool";
}

}  // namespace tessiva::test::oracle
