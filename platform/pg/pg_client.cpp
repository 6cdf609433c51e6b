#include "platform/pg/pg_client.hpp"

#include "platform/pg/pg_c.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>

#include "platform/pg/pg_conninfo.hpp"
#include "platform/runtime/runtime.hpp"

namespace tessiva {

namespace {

using clock = std::chrono::steady_clock;

std::string trim_message(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
    return s;
}

// Milliseconds left until `deadline` for poll(): -1 = wait forever.
int poll_timeout(std::optional<clock::time_point> deadline) {
    if (!deadline) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - clock::now()).count();
    if (left <= 0) return 0;
    return left > 60'000 ? 60'000 : static_cast<int>(left);
}

enum class WaitResult { ready, timeout, error };

WaitResult wait_socket(int fd, bool for_write, std::optional<clock::time_point> deadline) {
    for (;;) {
        if (deadline && clock::now() >= *deadline) return WaitResult::timeout;
        pollfd p{fd, static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
        int n = ::poll(&p, 1, poll_timeout(deadline));
        if (n > 0) return WaitResult::ready;
        if (n < 0 && errno != EINTR) return WaitResult::error;
    }
}

// A wait that ended without the socket ready: the deadline passed, or poll itself failed.
Error wait_failure(WaitResult w) { return fail(w == WaitResult::timeout ? ErrorKind::timeout : ErrorKind::io, "timed out"); }

// libpq reports a server's connect-time error inside its text, as "...: FATAL:  message".
// Answers the message alone when such a line is there.
std::optional<std::string> server_message_in(const std::string& text) {
    static const char* const severities[] = {"FATAL:  ", "ERROR:  ", "PANIC:  "};
    std::size_t best = std::string::npos, skip = 0;
    for (const char* sev : severities) {
        std::size_t at = text.rfind(sev);
        if (at != std::string::npos && (best == std::string::npos || at > best)) {
            best = at;
            skip = std::char_traits<char>::length(sev);
        }
    }
    if (best == std::string::npos) return std::nullopt;
    std::size_t from = best + skip;
    std::size_t to = text.find('\n', from);
    return text.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// Keeps FATAL/PANIC notices (the server's last word before it closes an idle session); drops
// the rest instead of printing them to standard error.
void notice_receiver(void* arg, const PGresult* res) {
    auto* s = static_cast<PgSession*>(arg);
    const char* sev = PQresultErrorField(res, PG_DIAG_SEVERITY_NONLOCALIZED);
    if (sev && (std::string_view(sev) == "FATAL" || std::string_view(sev) == "PANIC"))
        s->last_fatal = trim_message(PQresultErrorMessage(res));
}

Result<PgResultPtr> checked(PGresult* raw, PGconn* conn) {
    PgResultPtr r(raw);
    if (!r) return pg_error(nullptr, conn);
    auto st = PQresultStatus(r.get());
    if (st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK) return r;
    if (auto refused = pg_leave_copy(conn, r.get())) return fail(*refused);
    return pg_error(r.get(), conn);
}

}  // namespace

namespace {
void quiet_receiver(void*, const PGresult*) {}

// A token whose command ended before its statement ran is a fence like any other. Caller holds
// cancel_lock.
void retire_finished_armed(PgSession& s) {
    if (!s.armed) return;
    {
        std::lock_guard fl(s.armed->lock);
        if (!s.armed->finished) return;
    }
    s.fences.push_back(std::move(s.armed));
    s.armed.reset();
}
}  // namespace

PgSession::~PgSession() {
    if (!conn) return;
    // PQfinish writes to the socket (and may wait on it): never on the thread that happened to
    // drop the last reference, which can be a task thread.
    PQsetNoticeReceiver(conn, quiet_receiver, nullptr);
    PGconn* c = conn;
    conn = nullptr;
    try {
        runtime::post_blocking([c] { PQfinish(c); });
    } catch (...) {
        PQfinish(c);
    }
}

bool pg_has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

void pg_break_locked(PgSession& s) {
    s.state = PgSessionState::broken;
    if (s.conn && PQsocket(s.conn) >= 0) ::shutdown(PQsocket(s.conn), SHUT_RDWR);
}

bool pg_ready_needs_work(PgSession& s) {
    if (s.state == PgSessionState::broken || !s.conn) return false;
    static const int utf8 = pg_char_to_encoding("UTF8");
    if (PQstatus(s.conn) == CONNECTION_OK && PQclientEncoding(s.conn) != utf8) return true;
    std::lock_guard lk(s.cancel_lock);
    retire_finished_armed(s);
    std::erase_if(s.fences, [](const std::shared_ptr<PgCancelState>& f) {
        std::lock_guard fl(f->lock);
        return f->in_flight == 0;
    });
    return !s.fences.empty();
}

Result<void> pg_ready_locked(PgSession& s) {
    if (s.state == PgSessionState::broken || !s.conn) return fail(ErrorKind::connection_lost, PG_BROKEN_TEXT);
    std::vector<std::shared_ptr<PgCancelState>> fences;
    {
        std::lock_guard lk(s.cancel_lock);
        retire_finished_armed(s);
        fences.swap(s.fences);
    }
    // A request still on its way would stop whatever the session runs when it lands.
    for (auto& f : fences) {
        std::unique_lock fl(f->lock);
        f->done.wait(fl, [&] { return f->in_flight == 0; });
    }
    static const int utf8 = pg_char_to_encoding("UTF8");
    if (PQstatus(s.conn) == CONNECTION_OK && PQclientEncoding(s.conn) != utf8) {
        // A statement of the user's changed client_encoding: text always travels as UTF-8.
        if (PQsetClientEncoding(s.conn, "UTF8") != 0)
            return fail(ErrorKind::server, "the session's client_encoding was changed and could not be set back to UTF8: " +
                                               pg_error_text(nullptr, s.conn));
    }
    return {};
}

void pg_statement_ended(PgSession& s) {
    std::lock_guard lk(s.cancel_lock);
    if (!s.armed) return;
    {
        std::lock_guard fl(s.armed->lock);
        s.armed->finished = true;
    }
    s.fences.push_back(std::move(s.armed));
    s.armed.reset();
}

std::variant<PostgresClient, PgOpenError> pg_open(const PgConnectSettings& settings,
                                                  std::chrono::steady_clock::time_point deadline) {
    const std::string conninfo = pg_conninfo(settings);  // dropped when the open ends
    const bool require_tls = settings.require_tls;
    // The TLS choice travels beside the caller's string; GSS encryption is never attempted. Text
    // always travels as UTF-8, whatever PGCLIENTENCODING or the database's encoding say. A server
    // that vanished (network change, half-open socket) is noticed by TCP keep-alive and the TCP
    // user time-out, which also bound the cancel request; a live server computing for hours
    // answers keep-alive probes, so long statements are not cut short.
    const char* keys[] = {"dbname",           "sslmode",          "sslsni",          "gssencmode",
                          "client_encoding",  "keepalives",       "keepalives_idle", "keepalives_interval",
                          "keepalives_count", "tcp_user_timeout", nullptr};
    const char* values[] = {conninfo.c_str(), require_tls ? "require" : "disable", "1", "disable", "UTF8", "1", "15", "5",
                            "3", "30000", nullptr};
    auto session = std::make_shared<PgSession>();
    session->conn = PQconnectStartParams(keys, values, 1);
    PGconn* conn = session->conn;
    if (!conn) return PgOpenError{PgOpenFailure::client, "out of memory"};
    // The state before the failing step tells a server that was never reached (still resolving
    // or waiting for the TCP connection) from one that answered and refused (TLS, start-up).
    ConnStatusType before = CONNECTION_BAD;
    auto failure = [&]() -> PgOpenError {
        std::string text = trim_message(PQerrorMessage(conn));
        if (auto m = server_message_in(text)) return PgOpenError{PgOpenFailure::server, *m, ErrorKind::server};
        bool reached = before != CONNECTION_BAD && before != CONNECTION_STARTED;
        return PgOpenError{PgOpenFailure::client, text, reached ? ErrorKind::server : ErrorKind::connection_lost};
    };
    if (PQstatus(conn) == CONNECTION_BAD) return failure();
    PostgresPollingStatusType st = PGRES_POLLING_WRITING;
    for (;;) {
        if (st == PGRES_POLLING_OK) break;
        if (st == PGRES_POLLING_FAILED) return failure();
        int fd = PQsocket(conn);
        if (fd < 0) return failure();
        auto w = wait_socket(fd, st == PGRES_POLLING_WRITING, deadline);
        if (w == WaitResult::timeout) return PgOpenError{PgOpenFailure::timeout, "timed out", ErrorKind::timeout};
        if (w == WaitResult::error) return PgOpenError{PgOpenFailure::client, "poll failed", ErrorKind::io};
        before = PQstatus(conn);
        st = PQconnectPoll(conn);
    }
    PQsetNoticeReceiver(conn, notice_receiver, session.get());
    if (PGcancel* cancel = PQgetCancel(conn)) session->cancel_handle.reset(cancel, PQfreeCancel);
    return PostgresClient{std::move(session)};
}

Result<PgResultPtr> pg_exec(const PostgresClient& c, std::string_view sql, const std::vector<PgParam>& params,
                            std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (!c.session) return fail(ErrorKind::not_connected, "no session");
    if (pg_has_nul(sql)) return fail(ErrorKind::invalid_argument, PG_NUL_REFUSED);
    if (pg_params_have_nul(params)) return fail(ErrorKind::invalid_argument, PG_NUL_REFUSED);
    std::lock_guard lk(c.session->io);
    if (auto ready = pg_ready_locked(*c.session); !ready) return std::move(ready).take_error();
    PGconn* conn = c.session->conn;
    std::string text(sql);
    PgParamArrays pa(params);
    if (!deadline) return checked(PQexecParams(conn, text.c_str(), pa.count(), nullptr, pa.data(), nullptr, nullptr, 0), conn);

    // Under a deadline: the non-blocking calls, waiting on the socket with the time left.
    if (!PQsendQueryParams(conn, text.c_str(), pa.count(), nullptr, pa.data(), nullptr, nullptr, 0))
        return pg_error(nullptr, conn);
    if (PQsetnonblocking(conn, 1) != 0) return pg_error(nullptr, conn);
    struct Restore {
        PGconn* c;
        ~Restore() { PQsetnonblocking(c, 0); }
    } restore{conn};
    // Given up with the statement still running: its results must never be read as another's.
    auto give_up = [&](WaitResult w) -> Error {
        pg_break_locked(*c.session);
        return wait_failure(w);
    };
    for (;;) {
        int f = PQflush(conn);
        if (f == 0) break;
        if (f < 0) return pg_error(nullptr, conn);
        if (auto w = wait_socket(PQsocket(conn), true, deadline); w != WaitResult::ready) return give_up(w);
    }
    PgResultPtr first_error, last;
    for (;;) {
        while (PQisBusy(conn)) {
            if (auto w = wait_socket(PQsocket(conn), false, deadline); w != WaitResult::ready) return give_up(w);
            if (!PQconsumeInput(conn)) return pg_error(nullptr, conn);
        }
        PGresult* r = PQgetResult(conn);
        if (!r) break;
        if (pg_is_copy(r)) {
            PQsetnonblocking(conn, 0);
            auto refused = pg_leave_copy(conn, r);
            PQclear(r);
            return fail(*refused);
        }
        auto s = PQresultStatus(r);
        if (s != PGRES_TUPLES_OK && s != PGRES_COMMAND_OK && !first_error) first_error.reset(r);
        else last.reset(r);
    }
    if (first_error) return pg_error(first_error.get(), conn);
    if (!last) return pg_error(nullptr, conn);
    return last;
}

Result<PgResultPtr> pg_prepare_describe(const PostgresClient& c, std::string_view sql) {
    if (!c.session) return fail(ErrorKind::not_connected, "no session");
    if (pg_has_nul(sql)) return fail(ErrorKind::invalid_argument, PG_NUL_REFUSED);
    std::lock_guard lk(c.session->io);
    if (auto ready = pg_ready_locked(*c.session); !ready) return std::move(ready).take_error();
    PGconn* conn = c.session->conn;
    std::string text(sql);
    auto prepared = checked(PQprepare(conn, "", text.c_str(), 0, nullptr), conn);
    if (!prepared) return prepared;
    return checked(PQdescribePrepared(conn, ""), conn);
}

bool pg_is_copy(const PGresult* r) {
    auto st = PQresultStatus(r);
    return st == PGRES_COPY_OUT || st == PGRES_COPY_IN || st == PGRES_COPY_BOTH;
}

std::optional<std::string> pg_leave_copy(PGconn* conn, const PGresult* r) {
    if (!r || !pg_is_copy(r)) return std::nullopt;
    auto st = PQresultStatus(r);
    // COPY FROM STDIN: end it with an error so the server rolls the statement back.
    if (st == PGRES_COPY_IN || st == PGRES_COPY_BOTH) (void)PQputCopyEnd(conn, "COPY from the client is not supported");
    // COPY TO STDOUT: stop it, then read and drop what the server still sends.
    if (st == PGRES_COPY_OUT || st == PGRES_COPY_BOTH) {
        if (PGcancel* cancel = PQgetCancel(conn)) {
            char err[256];
            (void)PQcancel(cancel, err, sizeof err);
            PQfreeCancel(cancel);
        }
        char* buf = nullptr;
        while (PQgetCopyData(conn, &buf, 0) > 0) {
            PQfreemem(buf);
            buf = nullptr;
        }
    }
    // The statement's closing results, then null. A COPY status again means libpq gave up on the
    // session (it is broken anyway): stop rather than go round on it.
    for (int i = 0; i < 64; ++i) {
        PGresult* rest = PQgetResult(conn);
        if (!rest) break;
        bool again = pg_is_copy(rest);
        PQclear(rest);
        if (again || PQstatus(conn) == CONNECTION_BAD) break;
    }
    return std::string(PG_COPY_REFUSED);
}

std::optional<std::string> pg_parameter(const PostgresClient& c, const char* name) {
    if (!c.session) return std::nullopt;
    std::lock_guard lk(c.session->io);
    if (!c.session->conn) return std::nullopt;
    const char* v = PQparameterStatus(c.session->conn, name);
    if (!v) return std::nullopt;
    return std::string(v);
}

std::optional<std::string_view> pg_cell(const PGresult* r, int row, int col) {
    if (PQgetisnull(r, row, col)) return std::nullopt;
    return std::string_view(PQgetvalue(r, row, col), static_cast<std::size_t>(PQgetlength(r, row, col)));
}

std::uint64_t pg_affected_rows(const PGresult* r) {
    const char* t = PQcmdTuples(const_cast<PGresult*>(r));
    if (!t || !*t) return 0;
    return std::strtoull(t, nullptr, 10);
}

std::string pg_error_text(const PGresult* r, const PGconn* conn) {
    std::string text;
    if (r) text = PQresultErrorMessage(r);
    if (text.empty() && conn) text = PQerrorMessage(conn);
    text = trim_message(std::move(text));
    if (text.empty()) text = "unknown error";
    return text;
}

ErrorKind pg_error_kind(const PGresult* r, const PGconn* conn) {
    if (!conn || PQstatus(conn) == CONNECTION_BAD || !r) return ErrorKind::connection_lost;
    const char* severity = PQresultErrorField(r, PG_DIAG_SEVERITY_NONLOCALIZED);
    if (severity && (std::string_view(severity) == "FATAL" || std::string_view(severity) == "PANIC"))
        return ErrorKind::connection_lost;
    if (PQresultErrorField(r, PG_DIAG_SQLSTATE)) return ErrorKind::server;
    return ErrorKind::unspecified;
}

Error pg_error(const PGresult* r, const PGconn* conn) { return fail(pg_error_kind(r, conn), pg_error_text(r, conn)); }

}  // namespace tessiva

