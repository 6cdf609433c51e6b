// An error's kind travels with its text through every Result form and through the helper.
#include <errmsg.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "base/result.hpp"
#include "core/shell/command_args.hpp"
#include "platform/mysql/mysql_pool.hpp"
#include "platform/sqlite/sqlite_pool.hpp"

namespace tessiva {
namespace {

// The source of the errors: only empty input fails, with an explicit kind. Otherwise it answers
// the length, which twice uses to choose its own outcome.
Result<int> parse(const std::string& s) {
    if (s.empty()) return fail(ErrorKind::invalid_argument, "empty");
    return static_cast<int>(s.size());
}

Result<void> twice(const std::string& s) {
    // On failure the macro returns from twice, which turns a Result<int> error into a Result<void>
    // one. Text and kind must both survive that change of type. Here n still needs a dereference
    // to give the number.
    ASSIGN_OR_RETURN(n, parse(s));
    // This fail names no kind, so the error is unspecified. "abcd" has length 4 and ends here,
    // while "ab" passes.
    if (*n > 3) return fail("too long");
    return {};
}

TEST(ResultKind, TheKindAndTextSurviveEveryHandOver) {
    struct Case {
        std::string input;
        bool ok;
        std::string text;
        ErrorKind kind;
    };
    // The rows cover success, an error passed on from parse, and an error raised in twice itself.
    const Case cases[] = {
        {"ab", true, "", ErrorKind::unspecified},
        {"", false, "empty", ErrorKind::invalid_argument},
        {"abcd", false, "too long", ErrorKind::unspecified},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        Result<void> r = twice(c.input);
        ASSERT_EQ(r.ok(), c.ok);
        // A success holds no error to read, so the checks below are for failures only.
        if (c.ok) continue;
        EXPECT_EQ(r.error(), c.text);
        EXPECT_EQ(r.error_kind(), c.kind);
        // Moves the error out and into a third Result type. From here on r has been moved from, so
        // its own checks must stay above.
        Result<std::string> again = std::move(r).take_error();
        EXPECT_EQ(again.error(), c.text);
        EXPECT_EQ(again.error_kind(), c.kind);
    }
}

TEST(ResultKind, APrefixKeepsTheKindAndPutsItsTextFirst) {
    // The prefix goes in front of the text, separator included, since prefixed adds none of its
    // own.
    Error e = prefixed("Query failed: ", fail(ErrorKind::server, "no such table"));
    EXPECT_EQ(e.text, "Query failed: no such table");
    EXPECT_EQ(e.kind, ErrorKind::server);
}

TEST(ResultKind, ABadArgumentIsAnInvalidArgument) {
    // An empty object lacks what the command needs, so decoding itself must fail with this kind,
    // before any connection is involved.
    auto r = decode_args<ConnectionIdArgs>("connect", Json::object());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error_kind(), ErrorKind::invalid_argument);
}

// The engines' error numbers and result codes, and the kind each one means.
TEST(ResultKind, EngineCodesMapToTheirKinds) {
    struct Case {
        const char* label;
        ErrorKind got;
        ErrorKind want;
    };
    // MySQL numbers from CR_MIN_ERROR up come from the client library and mean a lost connection,
    // while the server's own numbers lie below. SQLite extended codes keep the primary code in the
    // low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff is 5, SQLITE_BUSY.
    // SQLITE_READONLY_DBMOVED needs the full code, because its low byte only says read-only. ROW
    // and DONE are progress results, not errors.
    const Case cases[] = {
        {"mysql: no error", mysql_error_kind(0u), ErrorKind::unspecified},
        {"mysql: syntax error (server)", mysql_error_kind(1064u), ErrorKind::server},
        {"mysql: access denied (server)", mysql_error_kind(1045u), ErrorKind::server},
        {"mysql: query killed (server)", mysql_error_kind(1317u), ErrorKind::server},
        {"mysql: lowest client number", mysql_error_kind(static_cast<unsigned>(CR_MIN_ERROR)), ErrorKind::connection_lost},
        {"mysql: server gone", mysql_error_kind(static_cast<unsigned>(CR_SERVER_GONE_ERROR)), ErrorKind::connection_lost},
        {"mysql: lost during query", mysql_error_kind(static_cast<unsigned>(CR_SERVER_LOST)), ErrorKind::connection_lost},
        {"sqlite: ok", sqlite_error_kind(SQLITE_OK), ErrorKind::unspecified},
        {"sqlite: row", sqlite_error_kind(SQLITE_ROW), ErrorKind::unspecified},
        {"sqlite: done", sqlite_error_kind(SQLITE_DONE), ErrorKind::unspecified},
        {"sqlite: busy", sqlite_error_kind(SQLITE_BUSY), ErrorKind::timeout},
        {"sqlite: busy, extended", sqlite_error_kind(SQLITE_BUSY_SNAPSHOT), ErrorKind::timeout},
        {"sqlite: locked", sqlite_error_kind(SQLITE_LOCKED), ErrorKind::timeout},
        {"sqlite: I/O", sqlite_error_kind(SQLITE_IOERR_WRITE), ErrorKind::io},
        {"sqlite: cannot open", sqlite_error_kind(SQLITE_CANTOPEN), ErrorKind::io},
        {"sqlite: disk full", sqlite_error_kind(SQLITE_FULL), ErrorKind::io},
        {"sqlite: file moved while open", sqlite_error_kind(SQLITE_READONLY_DBMOVED), ErrorKind::io},
        {"sqlite: syntax error", sqlite_error_kind(SQLITE_ERROR), ErrorKind::server},
        {"sqlite: constraint", sqlite_error_kind(SQLITE_CONSTRAINT_UNIQUE), ErrorKind::server},
        {"sqlite: not a database", sqlite_error_kind(SQLITE_NOTADB), ErrorKind::server},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.label;
}

}  // namespace
}  // namespace tessiva
