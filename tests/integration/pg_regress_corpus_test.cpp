// PostgreSQL's own regression scripts as a corpus: each script is split into statements as psql
// splits it, and every statement runs in order through psql on one fresh database and through
// run_query_all on its twin. Per statement both must succeed or both fail (our error holding
// psql's message), with the same column names and rows after the normalisation of
// client_oracle.hpp.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "tests/integration/client_oracle.hpp"
#include "tests/integration/psql_split.hpp"
#include "tests/integration/query_test_support.hpp"

namespace tessiva::test {
namespace {

namespace fs = std::filesystem;
using oracle::Engine;

// Where the scripts live: ../shared/peer/pg-regress seen from the repository, found from the
// test executable's directory upwards (the build directory may be anywhere inside the tree).
fs::path corpus_dir() {
    std::error_code ec;
    const auto exe = fs::read_symlink("/proc/self/exe", ec);
    for (auto dir = exe.parent_path(); !dir.empty(); dir = dir.parent_path()) {
        const auto candidate = dir / "shared" / "peer" / "pg-regress";
        if (fs::is_directory(candidate, ec)) return candidate;
        if (dir == dir.root_path()) break;
    }
    return "../shared/peer/pg-regress";
}

std::string read_script(const std::string& name) { return slurp(corpus_dir() / (name + ".sql")); }

struct CorpusCase {
    std::string script;
    bool needs_setup;  // test_setup.sql runs first (its tables: INT8_TBL, FLOAT8_TBL, onek, tenk1 …)
};

// Each script a different corner of the lexer and of the value forms: booleans, CASE, comments,
// string literals and escapes (standard_conforming_strings switched off and on, bytea_output
// escape), integers and floats, UNION and WITH over test_setup's tables, SELECT … INTO, json,
// dates with BC and five-digit years under the ISO output style, intervals, enums (with a COPY
// FROM STDIN that is skipped) and timestamptz across time zones. test_setup.sql runs first where
// a script reads its tables; its COPYs from data files and its C functions fail alike on both
// sides, so those tables stay empty on both. Left out: horology, which sets DateStyle to the
// Postgres and German output styles for most of its statements: the program writes dates in its
// own fixed forms, and reading those styles back would mean re-implementing them here.
const std::vector<CorpusCase>& corpus() {
    static const std::vector<CorpusCase> cases = {
        {"boolean", false}, {"case", false},  {"comments", false},    {"strings", false}, {"int8", true},
        {"float8", true},   {"union", true},  {"select_into", true},  {"json", false},    {"with", true},
        {"date", false},    {"interval", false}, {"enum", false},     {"timestamptz", true},
    };
    return cases;
}

// Statements whose difference is a documented rule of the program, by script and the exact
// statement text, with the reason.
struct KnownDifference {
    std::string script, text, reason;
};
const std::vector<KnownDifference>& known_differences() {
    static const std::vector<KnownDifference> list = {
        // A DO INSTEAD SELECT rule on the target turns this INSERT into several queries: through
        // the extended query protocol, which runs every statement of the program, the server
        // describes no result for them and sends no rows; psql's simple query shows the
        // rule's SELECT.
        {"with", "WITH t1 AS ( DELETE FROM bug6051_3 RETURNING * )\n  INSERT INTO bug6051_3 SELECT * FROM t1;",
         "INSERT rewritten by a DO INSTEAD SELECT rule"},
    };
    return list;
}

bool is_known(const std::string& script, const std::string& stmt) {
    for (const auto& k : known_differences())
        if (k.script == script && stmt == k.text) return true;
    return false;
}

struct PsqlOutcome {
    bool failed = false;
    std::string error;  // psql's message, without "ERROR:  "
    std::string output;
};

constexpr const char* kMarker = "@@tessiva-statement-end@@ ";

// Runs every statement through one psql session on `db`; psql's outcome of each in order.
std::vector<PsqlOutcome> run_psql(const std::vector<ScriptStatement>& stmts, const std::string& db, const TempDir& work) {
    const auto script = work.path / "corpus.sql";
    {
        std::ofstream f(script, std::ios::binary);
        for (const auto& st : stmts) {
            f << st.text;
            if (st.text.empty() || st.text.back() != ';') f << "\n;";
            f << "\n\\echo " << kMarker << ":ERROR :LAST_ERROR_MESSAGE\n";
        }
    }
    const std::string us(1, oracle::kUnit), rs(1, oracle::kRecord), nul(1, oracle::kNull);
    auto run = oracle::run_client(
        {"psql", "-X", "-q", "-A", "-F", us, "-R", rs, "-P", "footer=off", "-P", "null=" + nul, "-v", "ON_ERROR_STOP=0",
         "-h", env_or_empty("TESSIVA_PG_HOST"), "-p", env_or_empty("TESSIVA_PG_PORT_NOTLS"), "-U",
         env_or_empty("TESSIVA_PG_USER"), "-d", db, "-f", script.string()},
        // The program pins UTF8; psql takes the same.
        {"PGPASSWORD=" + env_or_empty("TESSIVA_PG_PASSWORD"), "PGCLIENTENCODING=UTF8"}, work.path);
    std::vector<PsqlOutcome> out;
    if (run.status != 0) {
        ADD_FAILURE() << "psql ended with " << run.status << ": " << run.err.substr(0, 2000);
        return out;
    }
    // Each statement's output ends at the next marker line, which carries psql's ERROR flag and
    // its last error message (the line psql prints after its "ERROR:  " prefix).
    const std::string& text = run.out;
    const std::size_t mlen = std::strlen(kMarker);
    std::size_t from = 0, search = 0;
    for (;;) {
        auto m = text.find(kMarker, search);
        if (m == std::string::npos) break;
        if (m > 0 && text[m - 1] != '\n') {
            search = m + 1;
            continue;
        }
        PsqlOutcome o;
        o.output = text.substr(from, m - from);
        auto eol = text.find('\n', m);
        if (eol == std::string::npos) eol = text.size();
        const std::string status = text.substr(m + mlen, eol - m - mlen);
        o.failed = status.rfind("true", 0) == 0;
        if (o.failed) o.error = status.size() > 5 ? status.substr(5) : "";
        out.push_back(std::move(o));
        from = search = eol + 1;
    }
    return out;
}

void PrintTo(const CorpusCase& c, std::ostream* os) { *os << c.script; }

class PgRegressCorpus : public ::testing::TestWithParam<CorpusCase> {};

TEST_P(PgRegressCorpus, AnswersAsPsql) {
    TESSIVA_REQUIRE_ENV(port, "TESSIVA_PG_PORT_NOTLS");
    const auto& param = GetParam();
    ASSERT_TRUE(fs::exists(corpus_dir() / (param.script + ".sql"))) << corpus_dir();
    struct Labelled {
        std::string script;
        ScriptStatement st;
    };
    std::vector<Labelled> stmts;
    int skipped = 0;
    for (const auto& name : param.needs_setup ? std::vector<std::string>{"test_setup", param.script}
                                              : std::vector<std::string>{param.script}) {
        auto split = split_psql_script(read_script(name));
        skipped += split.meta_commands + split.meta_sent + split.copy_from_stdin;
        for (auto& st : split.statements) stmts.push_back({name, std::move(st)});
    }
    ASSERT_FALSE(stmts.empty());
    std::vector<ScriptStatement> texts;
    for (const auto& l : stmts) texts.push_back(l.st);

    const std::string twin_psql = "oracle_rx_" + param.script + "_psql", twin_ours = "oracle_rx_" + param.script + "_core";
    CommandHarness h;
    oracle::FreshDatabases twins(h, DbType::postgres, {twin_psql, twin_ours});
    ASSERT_TRUE(twins.ready);
    TempDir work;
    const auto psql = run_psql(texts, twin_psql, work);
    ASSERT_EQ(psql.size(), stmts.size()) << "psql answered fewer statements than were sent";

    int differences = 0, known = 0;
    for (std::size_t i = 0; i < stmts.size(); ++i) {
        const auto& [script, st] = stmts[i];
        auto ours = run_query_all(h, "c", st.text);
        std::string diff;
        if (psql[i].failed != !ours.ok()) {
            diff = psql[i].failed ? "psql failed (" + psql[i].error + "), ours succeeded"
                                  : "ours failed (" + ours.error() + "), psql succeeded";
        } else if (psql[i].failed) {
            if (ours.error().find(psql[i].error) == std::string::npos)
                diff = "error texts differ: ours " + ours.error() + " / psql " + psql[i].error;
        } else {
            diff = oracle::compare_answer(Engine::postgres, Json::parse(*ours), oracle::parse_psql(psql[i].output));
        }
        if (diff.empty()) continue;
        if (is_known(script, st.text)) {
            ++known;
            continue;
        }
        ++differences;
        ADD_FAILURE() << script << ".sql:" << st.line << ": " << st.text.substr(0, 300) << "\n  " << diff.substr(0, 600);
    }
    std::cout << param.script << ": " << stmts.size() << " statements compared, " << skipped
              << " meta-commands and statements they send skipped, " << known << " known differences, " << differences
              << " differences\n";
}

INSTANTIATE_TEST_SUITE_P(Scripts, PgRegressCorpus, ::testing::ValuesIn(corpus()),
                         [](const auto& info) { return info.param.script; });

// The splitter itself, on the forms the scripts use.
TEST(PsqlSplit, SplitsAsPsql) {
    struct Case {
        std::string script;
        std::vector<std::string> statements;
        int skipped;
    };
    const std::vector<Case> cases = {
        {"-- lead\nSELECT 1; SELECT 2;\n", {"SELECT 1;", "SELECT 2;"}, 0},
        {"SELECT 'a;b' AS \"c;d\", $$x;y$$, $t$ $$; $t$ /* ; /* ; */ ; */ ;", {"SELECT 'a;b' AS \"c;d\", $$x;y$$, $t$ $$; $t$ /* ; /* ; */ ; */ ;"}, 0},
        {"SELECT E'\\';' ;", {"SELECT E'\\';' ;"}, 0},
        {"SELECT (1;\n2);", {"SELECT (1;\n2);"}, 0},
        {"SELECT 1 -- c;\n;", {"SELECT 1 -- c;\n;"}, 0},
        {"\\set x 1\nSELECT 1;\n\\d t\n", {"SELECT 1;"}, 2},
        {"SELECT 1 \\gset\nSELECT 2;", {"SELECT 2;"}, 2},
        {"COPY t FROM stdin;\n1\n2\n\\.\nSELECT 3;", {"SELECT 3;"}, 1},
        {"SET standard_conforming_strings = off;\nSELECT 'a\\';b';\nRESET standard_conforming_strings;\nSELECT 'a\\';",
         {"SET standard_conforming_strings = off;", "SELECT 'a\\';b';", "RESET standard_conforming_strings;", "SELECT 'a\\';"},
         0},
        {"SET standard_conforming_strings TO off;\nSELECT U&' \\' UESCAPE '!', B'1', X'1';\nSELECT 2;",
         {"SET standard_conforming_strings TO off;", "SELECT U&' \\' UESCAPE '!', B'1', X'1';", "SELECT 2;"}, 0},
        {"CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; SELECT 2; END;\nSELECT 3;",
         {"CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; SELECT 2; END;", "SELECT 3;"}, 0},
        {"BEGIN; SELECT 1; END;", {"BEGIN;", "SELECT 1;", "END;"}, 0},
        {"SELECT 1", {"SELECT 1"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto split = split_psql_script(c.script);
        std::vector<std::string> texts;
        for (const auto& st : split.statements) texts.push_back(st.text);
        EXPECT_EQ(texts, c.statements);
        EXPECT_EQ(split.meta_commands + split.meta_sent + split.copy_from_stdin, c.skipped);
    }
}

}  // namespace
}  // namespace tessiva::test
