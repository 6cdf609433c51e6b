// Watching an idle PostgreSQL session for the server ending it.
#include <poll.h>

#include <chrono>
#include <memory>
#include <utility>

#include "platform/pg/pg_c.hpp"
#include "platform/runtime/runtime.hpp"

namespace tessiva {

namespace {

constexpr auto WATCH_INTERVAL = std::chrono::milliseconds(500);

// Holds the session weakly, so that releasing the last reference ends the watch.
runtime::awaitable<void> watch_idle(std::weak_ptr<PgSession> session, std::function<void(std::string)> on_gone) {
    for (;;) {
        co_await runtime::sleep_for(WATCH_INTERVAL);
        std::optional<std::string> gone;
        {
            auto s = session.lock();
            if (!s) co_return;  // released: the session closed normally
            gone = pg_probe_idle(*s);
        }
        if (gone) {
            on_gone(std::move(*gone));
            co_return;
        }
    }
}

}  // namespace

std::optional<std::string> pg_probe_idle(PgSession& s) {
    std::unique_lock lk(s.io, std::try_to_lock);
    if (!lk.owns_lock()) return std::nullopt;  // a statement is talking to the server
    if (s.state == PgSessionState::broken) return std::string(PG_BROKEN_TEXT);
    if (s.state != PgSessionState::idle) return std::nullopt;
    PGconn* conn = s.conn;
    auto gone = [&]() -> std::string {
        if (!s.last_fatal.empty()) return s.last_fatal;
        return pg_error_text(nullptr, conn);
    };
    if (PQstatus(conn) == CONNECTION_BAD) return gone();
    int fd = PQsocket(conn);
    if (fd < 0) return gone();
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return std::nullopt;
    bool read_ok = PQconsumeInput(conn) != 0;
    // Let libpq parse what arrived (the server's last notice, parameter changes) and drop
    // notifications, also when the read hit the end of the stream.
    while (!PQisBusy(conn)) {
        PGresult* r = PQgetResult(conn);
        if (!r) break;
        bool copy = pg_leave_copy(conn, r).has_value();
        PQclear(r);
        if (copy) break;
    }
    while (PGnotify* n = PQnotifies(conn)) PQfreemem(n);
    if (!read_ok || PQstatus(conn) == CONNECTION_BAD) return gone();
    return std::nullopt;
}

void pg_watch_idle(const PostgresClient& c, std::function<void(std::string)> on_gone) {
    if (!c.session) return;
    runtime::spawn(watch_idle(c.session, std::move(on_gone)));
}

}  // namespace tessiva
