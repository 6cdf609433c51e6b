#include "platform/pg/pg_pipeline.hpp"

#include <mutex>

namespace tessiva {

namespace {

void send_cancel(PGconn* conn) {
    if (PGcancel* cancel = PQgetCancel(conn)) {
        char buf[256];
        PQcancel(cancel, buf, sizeof buf);
        PQfreeCancel(cancel);
    }
}

// A COPY started by the statement leaves the connection in COPY state until it is read to its
// end or ended by the client; this command runs no COPY of its own.
void end_copy(PGconn* conn, ExecStatusType st) {
    if (st == PGRES_COPY_OUT) {
        char* buf = nullptr;
        while (PQgetCopyData(conn, &buf, 0) > 0) PQfreemem(buf);
    } else {
        PQputCopyEnd(conn, "COPY is not supported here");
    }
}

// Sends the statement's prepare and run with one Sync and hands every result of the run to
// `on_result`; answers the first failure. The connection leaves pipeline mode before the end.
std::optional<PgRunError> run_pipeline(const PostgresClient& c, std::string_view sql, bool single_row,
                                       const std::function<Result<void>(PgResultPtr)>& on_result) {
    if (!c.session) return PgRunError{PgRunStep::prepare, "no session"};
    std::lock_guard lk(c.session->io);
    PGconn* conn = c.session->conn;
    std::string text(sql);
    if (PQenterPipelineMode(conn) != 1) return PgRunError{PgRunStep::prepare, pg_error_text(nullptr, conn)};
    std::optional<PgRunError> error;
    if (!PQsendPrepare(conn, "", text.c_str(), 0, nullptr) ||
        !PQsendQueryPrepared(conn, "", 0, nullptr, nullptr, nullptr, 0) || !PQpipelineSync(conn))
        error = PgRunError{PgRunStep::prepare, pg_error_text(nullptr, conn)};

    // Results come as: the prepare's, a null; the run's, a null; then the sync. A lost connection
    // ends with nulls only, so the steps always advance.
    int step = 0;
    for (;;) {
        PGresult* raw = PQgetResult(conn);
        if (!raw) {
            if (step == 2) break;
            if (++step == 1 && single_row && !error) PQsetSingleRowMode(conn);
            continue;
        }
        PgResultPtr r(raw);
        auto st = PQresultStatus(r.get());
        if (st == PGRES_PIPELINE_SYNC) break;
        if (step == 0) {
            if (st != PGRES_COMMAND_OK && !error) error = PgRunError{PgRunStep::prepare, pg_error_text(r.get(), conn)};
            continue;
        }
        switch (st) {
            case PGRES_TUPLES_OK:
            case PGRES_SINGLE_TUPLE:
            case PGRES_COMMAND_OK:
                if (!error) {
                    if (auto ok = on_result(std::move(r)); !ok) {
                        error = PgRunError{PgRunStep::receiver, ok.error()};
                        if (st == PGRES_SINGLE_TUPLE) send_cancel(conn);
                    }
                }
                break;
            case PGRES_COPY_OUT:
            case PGRES_COPY_IN:
            case PGRES_COPY_BOTH:
                end_copy(conn, st);
                if (!error) error = PgRunError{PgRunStep::run, PG_COPY_REFUSED};
                break;
            default:
                if (!error) error = PgRunError{PgRunStep::run, pg_error_text(r.get(), conn)};
                break;
        }
    }
    PQexitPipelineMode(conn);
    return error;
}

}  // namespace

std::variant<PgResultPtr, PgRunError> pg_prepare_run(const PostgresClient& c, std::string_view sql) {
    PgResultPtr kept;
    auto error = run_pipeline(c, sql, false, [&](PgResultPtr r) -> Result<void> {
        kept = std::move(r);
        return {};
    });
    if (error) return std::move(*error);
    if (!kept) return PgRunError{PgRunStep::run, "no result"};
    return kept;
}

std::optional<PgRunError> pg_prepare_stream(const PostgresClient& c, std::string_view sql,
                                            const std::function<Result<void>(const PGresult* columns)>& on_columns,
                                            const std::function<Result<void>(const PGresult* row)>& on_row) {
    bool columns_sent = false;
    return run_pipeline(c, sql, true, [&](PgResultPtr r) -> Result<void> {
        if (!columns_sent) {
            columns_sent = true;
            if (auto ok = on_columns(r.get()); !ok) return ok;
        }
        if (PQresultStatus(r.get()) == PGRES_SINGLE_TUPLE) return on_row(r.get());
        return {};
    });
}

std::optional<PgRunError> pg_copy_out(const PostgresClient& c, std::string_view copy_sql,
                                      const std::function<Result<void>(std::string_view line)>& on_line) {
    if (!c.session) return PgRunError{PgRunStep::run, "no session"};
    std::lock_guard lk(c.session->io);
    PGconn* conn = c.session->conn;
    std::string text(copy_sql);
    if (!PQsendQueryParams(conn, text.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0))
        return PgRunError{PgRunStep::run, pg_error_text(nullptr, conn)};
    std::optional<PgRunError> error;
    while (PGresult* raw = PQgetResult(conn)) {
        PgResultPtr r(raw);
        auto st = PQresultStatus(r.get());
        if (st == PGRES_COPY_OUT) {
            char* buf = nullptr;
            int n;
            while ((n = PQgetCopyData(conn, &buf, 0)) > 0) {
                if (!error) {
                    std::string_view line(buf, static_cast<std::size_t>(n));
                    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
                    if (auto ok = on_line(line); !ok) {
                        error = PgRunError{PgRunStep::receiver, ok.error()};
                        send_cancel(conn);
                    }
                }
                PQfreemem(buf);
            }
            if (n == -2 && !error) error = PgRunError{PgRunStep::run, pg_error_text(nullptr, conn)};
        } else if (st == PGRES_COPY_IN || st == PGRES_COPY_BOTH) {
            end_copy(conn, st);
            if (!error) error = PgRunError{PgRunStep::run, PG_COPY_REFUSED};
        } else if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK && !error) {
            error = PgRunError{PgRunStep::run, pg_error_text(r.get(), conn)};
        }
    }
    return error;
}

bool pg_texts_are_utf8(const PostgresClient& c) {
    if (!c.session) return false;
    std::lock_guard lk(c.session->io);
    PGconn* conn = c.session->conn;
    const char* server = PQparameterStatus(conn, "server_encoding");
    return std::string_view(pg_encoding_to_char(PQclientEncoding(conn))) == "UTF8" && server &&
           std::string_view(server) != "SQL_ASCII";
}

}  // namespace tessiva
