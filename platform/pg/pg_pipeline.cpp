#include "platform/pg/pg_pipeline.hpp"

#include <poll.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <chrono>
#include <mutex>
#include <utility>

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
// end or ended by the client; this command runs no COPY of its own. Blocking: a COPY out is
// stopped first, then what is still on its way is read and dropped.
void end_copy(PGconn* conn, ExecStatusType st) {
    if (st == PGRES_COPY_OUT) {
        send_cancel(conn);
        char* buf = nullptr;
        while (PQgetCopyData(conn, &buf, 0) > 0) PQfreemem(buf);
    } else {
        PQputCopyEnd(conn, "COPY is not supported here");
    }
}

// The failure of `step` as libpq reports it (`r` null: the connection's message).
PgRunError run_error(PgRunStep step, const PGresult* r, const PGconn* conn) {
    return PgRunError{step, pg_error_text(r, conn), pg_error_kind(r, conn)};
}

// A receiver's failure, also when it threw (out of memory amid a large answer, say): the run
// goes on reading its results either way, so the session is idle again when it ends.
Result<void> call_receiver(const std::function<Result<void>(PgResultPtr)>& f, PgResultPtr r) {
    try {
        return f(std::move(r));
    } catch (const std::exception& ex) {
        return fail(ex.what());
    } catch (...) {
        return fail("unknown error");
    }
}

// Refuses a statement text or a value with a NUL byte (libpq would send it cut short).
std::optional<PgRunError> refuse_nul(std::string_view sql, const std::vector<PgParam>& params = {}) {
    if (pg_has_nul(sql) || pg_params_have_nul(params)) return PgRunError{PgRunStep::prepare, PG_NUL_REFUSED, ErrorKind::invalid_argument};
    return std::nullopt;
}

// Sends the statement's prepare and run with one Sync, in pipeline mode; answers the failure to
// send, if any. Caller holds PgSession::io.
std::optional<PgRunError> send_steps(PGconn* conn, const std::string& text, const std::vector<PgParam>& params) {
    PgParamArrays pa(params);
    if (!PQsendPrepare(conn, "", text.c_str(), 0, nullptr) ||
        !PQsendQueryPrepared(conn, "", pa.count(), pa.data(), nullptr, nullptr, 0) || !PQpipelineSync(conn))
        return run_error(PgRunStep::prepare, nullptr, conn);
    return std::nullopt;
}

// Sends the statement's prepare and a description of it with one Sync, in pipeline mode.
// Caller holds PgSession::io.
std::optional<PgRunError> send_describe(PGconn* conn, const std::string& text) {
    if (!PQsendPrepare(conn, "", text.c_str(), 0, nullptr) || !PQsendDescribePrepared(conn, "") || !PQpipelineSync(conn))
        return run_error(PgRunStep::prepare, nullptr, conn);
    return std::nullopt;
}

// Reads the pipeline's results one by one and hands every result of the run to `on_result`;
// keeps the first failure. Results come as: the prepare's, a null; the run's, a null; then the
// sync. A lost connection ends with nulls only, so the steps always advance.
struct PipelineReader {
    PGconn* conn = nullptr;
    bool single_row = false;
    const std::function<Result<void>(PgResultPtr)>* on_result = nullptr;
    std::optional<PgRunError> error;
    bool async = false;  // driven by readiness: nothing here may wait on the socket
    int step = 0;
    bool done = false;
    bool cancel_wanted = false;  // a receiver failed amid the rows, or a COPY began: the server is to stop
    bool in_copy_out = false;    // (async) a refused COPY's data is still to be read and dropped

    void take(PGresult* raw) {
        if (!raw) {
            if (step == 2) done = true;
            else if (++step == 1 && single_row && !error) PQsetSingleRowMode(conn);
            return;
        }
        PgResultPtr r(raw);
        auto st = PQresultStatus(r.get());
        if (st == PGRES_PIPELINE_SYNC) {
            done = true;
            return;
        }
        if (step == 0) {
            if (st != PGRES_COMMAND_OK && !error) error = run_error(PgRunStep::prepare, r.get(), conn);
            return;
        }
        switch (st) {
            case PGRES_TUPLES_OK:
            case PGRES_SINGLE_TUPLE:
            case PGRES_COMMAND_OK:
            case PGRES_EMPTY_QUERY:  // only comments or nothing: a success without columns or rows
                if (!error) {
                    if (auto ok = call_receiver(*on_result, std::move(r)); !ok) {
                        error = PgRunError{PgRunStep::receiver, ok.error(), ok.error_kind()};
                        cancel_wanted = st == PGRES_SINGLE_TUPLE;
                    }
                }
                break;
            case PGRES_COPY_OUT:
            case PGRES_COPY_IN:
            case PGRES_COPY_BOTH:
                if (!error) error = PgRunError{PgRunStep::run, PG_COPY_REFUSED};
                if (!async) {
                    end_copy(conn, st);
                } else if (st == PGRES_COPY_OUT) {
                    in_copy_out = true;
                    cancel_wanted = true;
                } else {
                    // Queued; the run's flush loop sends it.
                    (void)PQputCopyEnd(conn, "COPY is not supported here");
                }
                break;
            default:
                if (!error) error = run_error(PgRunStep::run, r.get(), conn);
                break;
        }
    }
};

// The blocking form, with PgSession::io held by the caller: the connection leaves pipeline mode
// before the end.
std::optional<PgRunError> run_pipeline_locked(PgSession& s, const std::string& text, const std::vector<PgParam>& params,
                                              bool single_row, bool ends_statement,
                                              const std::function<Result<void>(PgResultPtr)>& on_result) {
    if (auto ready = pg_ready_locked(s); !ready) return PgRunError{PgRunStep::prepare, ready.error(), ready.error_kind()};
    PGconn* conn = s.conn;
    if (PQenterPipelineMode(conn) != 1) return run_error(PgRunStep::prepare, nullptr, conn);
    s.state = PgSessionState::in_pipeline;
    // Whatever ends the run, the session is either idle again or closed.
    struct Leave {
        PgSession& s;
        bool ends_statement;
        ~Leave() {
            if (PQpipelineStatus(s.conn) != PQ_PIPELINE_OFF && PQexitPipelineMode(s.conn) != 1) pg_break_locked(s);
            else if (s.state != PgSessionState::broken) s.state = PgSessionState::idle;
            if (ends_statement) pg_statement_ended(s);
        }
    } leave{s, ends_statement};
    PipelineReader rd{conn, single_row, &on_result};
    rd.error = send_steps(conn, text, params);
    while (!rd.done) {
        rd.take(PQgetResult(conn));
        if (std::exchange(rd.cancel_wanted, false)) send_cancel(conn);
    }
    return rd.error;
}

std::optional<PgRunError> run_pipeline(const PostgresClient& c, std::string_view sql, bool single_row,
                                       const std::function<Result<void>(PgResultPtr)>& on_result) {
    if (!c.session) return PgRunError{PgRunStep::prepare, "no session", ErrorKind::not_connected};
    if (auto refused = refuse_nul(sql)) return refused;
    std::lock_guard lk(c.session->io);
    return run_pipeline_locked(*c.session, std::string(sql), {}, single_row, true, on_result);
}

namespace asio = runtime::asio;
using Descriptor = asio::posix::stream_descriptor;

// Waits until the socket is ready for `w`. The reactor reports readiness by edge and a plain
// wait is never tried at once, so readiness that came before the wait was queued would be
// missed: the wait is queued first, then the level is checked, and a socket already ready
// cancels the wait. Once the wait is queued it may complete on another thread and resume the
// caller, which destroys this initiation and everything it captured: what the check needs is
// taken into locals first (the local reference keeps the descriptor, and so its socket, open),
// and nothing captured is touched after queueing. A cancel landing on a later wait only wakes
// it early; the caller checks again.
runtime::awaitable<void> park_until_ready(std::shared_ptr<Descriptor> d, Descriptor::wait_type w) {
    auto init = [d, w](auto handler) {
        std::shared_ptr<Descriptor> keep = d;
        const Descriptor::wait_type wait = w;
        pollfd q{keep->native_handle(), static_cast<short>(wait == Descriptor::wait_read ? POLLIN : POLLOUT), 0};
        keep->async_wait(wait, [h = std::move(handler)](boost::system::error_code) mutable { std::move(h)(); });
        boost::system::error_code ignored;
        if (::poll(&q, 1, 0) > 0) keep->cancel(ignored);
    };
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(init, asio::use_awaitable);
}

// The run's socket: a duplicate of libpq's (libpq closes its own when the server goes, and the
// reactor's registration must not outlive the descriptor it names). A short answer usually comes
// back within a few hundred microseconds, sooner than a parked task is woken again on this
// machine, so a wait first checks the socket in a loop for a bounded time per run, and only
// then parks the task on the reactor; the reactor registration is made on the first park.
struct RunSocket {
    static constexpr auto spin_budget = std::chrono::microseconds(250);
    int fd = -1;                        // owned until the descriptor takes it
    std::shared_ptr<Descriptor> d;      // made on the first park
    std::chrono::steady_clock::duration spun{};

    RunSocket() = default;
    RunSocket(const RunSocket&) = delete;
    RunSocket& operator=(const RunSocket&) = delete;
    ~RunSocket() {
        if (!d && fd >= 0) ::close(fd);
    }

    bool ready(short events) const {
        pollfd p{fd, events, 0};
        return ::poll(&p, 1, 0) > 0;
    }

    runtime::awaitable<void> wait(Descriptor::wait_type w) {
        short events = w == Descriptor::wait_read ? POLLIN : POLLOUT;
        if (ready(events)) co_return;
        if (spun < spin_budget) {
            auto start = std::chrono::steady_clock::now();
            auto until = start + (spin_budget - spun);
            bool now_ready = false;
            auto t = start;
            while (!now_ready && t < until) {
                now_ready = ready(events);
                t = std::chrono::steady_clock::now();
            }
            spun += t - start;
            if (now_ready) co_return;
        }
        if (!d) {
            auto executor = co_await asio::this_coro::executor;
            auto made = std::make_shared<Descriptor>(executor);
            boost::system::error_code ec;
            made->assign(fd, ec);
            // Without a registration the socket is checked again a little later.
            if (ec) {
                co_await runtime::sleep_for(std::chrono::milliseconds(1));
                co_return;
            }
            d = std::move(made);
        }
        co_await park_until_ready(d, w);
    }
};

// Sends what libpq holds for the server, waiting for the socket as needed; a failure to send is
// kept in `error` (unless one is there).
runtime::awaitable<void> flush_out(PgSession* s, RunSocket& sock, std::optional<PgRunError>& error) {
    for (;;) {
        int flushed = 0;
        {
            std::lock_guard lk(s->io);
            flushed = PQflush(s->conn);
            if (flushed < 0 && !error) error = run_error(PgRunStep::prepare, nullptr, s->conn);
        }
        if (flushed <= 0) break;
        co_await sock.wait(Descriptor::wait_write);
    }
}

// Reads the answers of send_describe up to its sync: the prepare's (its failure goes to `error`)
// and the description, kept in `described`. A lost connection answers nulls only; the third
// null in a row ends the read as the sync would.
runtime::awaitable<void> read_description(PgSession* s, RunSocket& sock, std::optional<PgRunError>& error,
                                          PgResultPtr& described) {
    int nulls = 0, answers = 0;
    bool done = false;
    while (!done) {
        {
            std::lock_guard lk(s->io);
            PGconn* conn = s->conn;
            bool lost = PQisBusy(conn) && !PQconsumeInput(conn);
            while (!done && (lost || !PQisBusy(conn))) {
                PGresult* raw = PQgetResult(conn);
                if (!raw) {
                    done = ++nulls > 2;
                    continue;
                }
                nulls = 0;
                PgResultPtr r(raw);
                const auto st = PQresultStatus(r.get());
                if (st == PGRES_PIPELINE_SYNC) {
                    done = true;
                } else if (st != PGRES_COMMAND_OK) {
                    if (!error) error = run_error(PgRunStep::prepare, r.get(), conn);
                } else if (++answers == 2) {
                    described = std::move(r);
                }
            }
            if (done && !described && !error) error = run_error(PgRunStep::prepare, nullptr, conn);
        }
        if (!done) co_await sock.wait(Descriptor::wait_read);
    }
}

// Puts the session back as an idle blocking-mode session, however the run ends: a run that
// ends with results still unread (an exception, a task abandoned amid its waits) cannot leave
// pipeline mode, and the session is then closed for good so no later statement reads them.
struct SessionRestore {
    PgSession* s = nullptr;
    bool ends_statement = true;
    ~SessionRestore() {
        if (!s) return;
        std::lock_guard lk(s->io);
        if (PQpipelineStatus(s->conn) != PQ_PIPELINE_OFF && PQexitPipelineMode(s->conn) != 1) pg_break_locked(*s);
        PQsetnonblocking(s->conn, 0);
        if (s->state != PgSessionState::broken) s->state = PgSessionState::idle;
        if (ends_statement) pg_statement_ended(*s);
    }
};

}  // namespace

std::variant<PgResultPtr, PgRunError> pg_prepare_run(const PostgresClient& c, std::string_view sql) {
    PgResultPtr kept;
    auto error = run_pipeline(c, sql, false, [&](PgResultPtr r) -> Result<void> {
        kept = std::move(r);
        return {};
    });
    if (error) return std::move(*error);
    if (!kept) return PgRunError{PgRunStep::run, "no result", ErrorKind::connection_lost};
    return kept;
}

runtime::awaitable<void> pg_run_pipeline_async(std::shared_ptr<PgAsyncRun> run) {
    PgSession* s = run->client.session.get();
    if (!s) {
        run->error = PgRunError{PgRunStep::prepare, "no session", ErrorKind::not_connected};
        co_return;
    }
    if (auto refused = refuse_nul(run->sql, run->params)) {
        run->error = std::move(refused);
        co_return;
    }
    // Waiting for a late cancel request, or setting the encoding back, is blocking work.
    bool needs_work = false;
    {
        std::lock_guard lk(s->io);
        needs_work = pg_ready_needs_work(*s);
    }
    if (needs_work) {
        auto prepare = [client = run->client]() -> Result<void> {
            std::lock_guard lk(client.session->io);
            return pg_ready_locked(*client.session);
        };
        auto ready = co_await runtime::offload(prepare);
        if (!ready) {
            run->error = PgRunError{PgRunStep::prepare, ready.error(), ready.error_kind()};
            co_return;
        }
    }
    auto executor = co_await asio::this_coro::executor;
    RunSocket sock;
    PipelineReader rd;
    rd.single_row = run->single_row;
    rd.on_result = &run->on_result;
    rd.async = true;
    SessionRestore restore;
    {
        std::lock_guard lk(s->io);
        if (s->state == PgSessionState::broken) {
            run->error = PgRunError{PgRunStep::prepare, PG_BROKEN_TEXT, ErrorKind::connection_lost};
            co_return;
        }
        PGconn* conn = s->conn;
        rd.conn = conn;
        sock.fd = PQsocket(conn) >= 0 ? ::dup(PQsocket(conn)) : -1;
        if (sock.fd < 0) {
            // No socket to wait on (a session already gone): the blocking form answers at once.
            run->error = run_pipeline_locked(*s, run->sql, run->params, run->single_row, run->ends_statement, run->on_result);
            co_return;
        }
        s->state = PgSessionState::in_pipeline;
        restore.s = s;
        restore.ends_statement = run->ends_statement;
        PQsetnonblocking(conn, 1);
        if (PQenterPipelineMode(conn) != 1) {
            run->error = run_error(PgRunStep::prepare, nullptr, conn);
            co_return;
        }
        rd.error = run->choose_format ? send_describe(conn, run->sql) : send_steps(conn, run->sql, run->params);
    }
    co_await flush_out(s, sock, rd.error);
    if (run->choose_format && !rd.error) {
        // The description decides the format the rows come in; only then is the statement run.
        PgResultPtr described;
        co_await read_description(s, sock, rd.error, described);
        if (rd.error) {
            rd.done = true;  // the pipeline is at its sync already
        } else {
            const int format = described ? run->choose_format(described.get()) : 0;
            described.reset();
            std::lock_guard lk(s->io);
            PgParamArrays pa(run->params);
            PGconn* conn = s->conn;
            if (!PQsendQueryPrepared(conn, "", pa.count(), pa.data(), nullptr, nullptr, format) ||
                (run->single_row && !PQsetSingleRowMode(conn)) || !PQpipelineSync(conn)) {
                rd.error = run_error(PgRunStep::prepare, nullptr, conn);
            }
            rd.step = 1;  // the prepare's answer has been read
        }
        if (!rd.done) co_await flush_out(s, sock, rd.error);
    }
    // A long stream of rows keeps finding data ready; it steps back into the task queue now and
    // then, so its conversion work does not keep other commands from the task threads.
    constexpr int results_per_turn = 8192;
    int taken = 0;
    while (!rd.done) {
        PGcancel* cancel = nullptr;
        bool to_send = false;
        {
            std::lock_guard lk(s->io);
            PGconn* conn = s->conn;
            if (rd.in_copy_out) {
                // A refused COPY's data, read and dropped without ever waiting on the socket.
                s->state = PgSessionState::in_copy;
                if (!PQconsumeInput(conn)) {
                    rd.in_copy_out = false;
                    rd.done = true;
                } else {
                    char* buf = nullptr;
                    int n = 0;
                    while ((n = PQgetCopyData(conn, &buf, 1)) > 0) {
                        PQfreemem(buf);
                        buf = nullptr;
                    }
                    if (n < 0) {
                        rd.in_copy_out = false;
                        s->state = PgSessionState::in_pipeline;
                    }
                }
            }
            if (!rd.in_copy_out) {
                // What libpq holds already is taken before waiting for more; a failed read has
                // lost the connection, and PQgetResult then answers without waiting.
                bool lost = PQisBusy(conn) && !PQconsumeInput(conn);
                while (!rd.done && !rd.cancel_wanted && !rd.in_copy_out && (lost || !PQisBusy(conn))) {
                    rd.take(PQgetResult(conn));
                    ++taken;
                }
            }
            if (std::exchange(rd.cancel_wanted, false)) cancel = PQgetCancel(conn);
            to_send = PQflush(conn) > 0;  // a refused COPY from the client ends with a message of ours
        }
        if (taken >= results_per_turn && !rd.done) {
            taken = 0;
            co_await asio::post(executor, asio::use_awaitable);
        }
        if (cancel) {
            auto send = [cancel] {
                char buf[256];
                PQcancel(cancel, buf, sizeof buf);
                PQfreeCancel(cancel);
            };
            co_await runtime::offload(send);
        } else if (to_send) {
            co_await sock.wait(Descriptor::wait_write);
        } else if (!rd.done) {
            co_await sock.wait(Descriptor::wait_read);
        }
    }
    run->error = std::move(rd.error);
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
                                      const std::function<Result<void>(std::string_view line)>& on_line,
                                      bool binary) {
    if (!c.session) return PgRunError{PgRunStep::run, "no session", ErrorKind::not_connected};
    if (pg_has_nul(copy_sql)) return PgRunError{PgRunStep::run, PG_NUL_REFUSED, ErrorKind::invalid_argument};
    std::lock_guard lk(c.session->io);
    if (auto ready = pg_ready_locked(*c.session); !ready) return PgRunError{PgRunStep::run, ready.error(), ready.error_kind()};
    PgSession& s = *c.session;
    PGconn* conn = s.conn;
    // However the COPY ends (a receiver that throws included), the session is idle again.
    struct Leave {
        PgSession& s;
        bool read_to_end = false;
        ~Leave() {
            if (read_to_end) s.state = PgSessionState::idle;
            else pg_break_locked(s);
            pg_statement_ended(s);
        }
    } leave{s};
    s.state = PgSessionState::in_copy;
    std::string text(copy_sql);
    if (!PQsendQueryParams(conn, text.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0)) {
        leave.read_to_end = true;
        return run_error(PgRunStep::run, nullptr, conn);
    }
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
                    if (!binary && !line.empty() && line.back() == '\n') line.remove_suffix(1);
                    Result<void> ok;
                    try {
                        ok = on_line(line);
                    } catch (const std::exception& ex) {
                        ok = fail(ex.what());
                    } catch (...) {
                        ok = fail("unknown error");
                    }
                    if (!ok) {
                        error = PgRunError{PgRunStep::receiver, ok.error(), ok.error_kind()};
                        send_cancel(conn);
                    }
                }
                PQfreemem(buf);
            }
            if (n == -2 && !error) error = run_error(PgRunStep::run, nullptr, conn);
        } else if (st == PGRES_COPY_IN || st == PGRES_COPY_BOTH) {
            end_copy(conn, st);
            if (!error) error = PgRunError{PgRunStep::run, PG_COPY_REFUSED};
        } else if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK && !error) {
            error = run_error(PgRunStep::run, r.get(), conn);
        }
    }
    leave.read_to_end = true;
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
