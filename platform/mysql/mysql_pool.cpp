#include "platform/mysql/mysql_pool.hpp"

#include "platform/mysql/mysql_c.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <mutex>

#include <errmsg.h>

namespace tessiva {

namespace {

using clock = std::chrono::steady_clock;

void library_init() {
    static std::once_flag once;
    std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

std::string error_text(MYSQL* c) {
    std::string t = mysql_error(c);
    return t.empty() ? "unknown error" : t;
}

Error failure(MYSQL* c) { return mysql_failure(c); }

// Waits for what a non-blocking call asked for, up to `deadline`: the status for the next
// _cont call, or 0 on time-out.
int wait_for(MYSQL* c, int status, clock::time_point deadline) {
    pollfd p{mysql_get_socket(c), 0, 0};
    if (status & MYSQL_WAIT_READ) p.events |= POLLIN;
    if (status & MYSQL_WAIT_WRITE) p.events |= POLLOUT;
    if (status & MYSQL_WAIT_EXCEPT) p.events |= POLLPRI;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0) return 0;
        int ms = static_cast<int>(left);
        if (status & MYSQL_WAIT_TIMEOUT) {
            int lib_ms = static_cast<int>(mysql_get_timeout_value_ms(c));
            if (lib_ms < ms) ms = lib_ms;
        }
        int n = ::poll(&p, 1, ms);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return 0;
        int r = 0;
        if (n == 0) {
            if (!(status & MYSQL_WAIT_TIMEOUT)) continue;
            r |= MYSQL_WAIT_TIMEOUT;
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) r |= MYSQL_WAIT_READ;
        if (p.revents & POLLOUT) r |= MYSQL_WAIT_WRITE;
        if (p.revents & POLLPRI) r |= MYSQL_WAIT_EXCEPT;
        return r ? r : (status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE | MYSQL_WAIT_EXCEPT));
    }
}

// A server that vanished (network change, half-open socket) is noticed by TCP keep-alive and the
// TCP user time-out while a statement waits; a live server computing for hours answers the
// keep-alive probes, so long statements are not cut short.
void watch_peer(MYSQL* c) {
    int fd = mysql_get_socket(c);
    if (fd < 0) return;
    int on = 1, idle = 15, interval = 5, count = 3;
    unsigned int user_timeout_ms = 30000;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout_ms, sizeof user_timeout_ms);
}

// The check before an idle connection is handed out, bounded in time: an idle socket that has
// anything to read was closed (or written to) by the server; otherwise a ping must come back
// within MYSQL_CHECK_TIMEOUT. A connection that fails either is not handed out.
bool check_connection(MYSQL* c) {
    int fd = mysql_get_socket(c);
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) != 0) return false;
    const auto deadline = clock::now() + MYSQL_CHECK_TIMEOUT;
    int ret = 1;
    int status = mysql_ping_start(&ret, c);
    while (status) {
        int ready = wait_for(c, status, deadline);
        if (!ready) return false;  // the session is mid-command now: only good for closing
        status = mysql_ping_cont(&ret, c, ready);
    }
    return ret == 0;
}

// Opens one connection before `deadline` (TCP, TLS when required, authentication).
Result<MYSQL*> open_connection(const MySqlOptions& o, clock::time_point deadline) {
    library_init();
    MYSQL* c = mysql_init(nullptr);
    if (!c) return fail("out of memory");
    mysql_optionsv(c, MYSQL_OPT_NONBLOCK, 0);
    mysql_optionsv(c, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // A server must never be able to ask for a local file (LOAD DATA LOCAL INFILE).
    unsigned int local_infile = 0;
    mysql_optionsv(c, MYSQL_OPT_LOCAL_INFILE, &local_infile);
    // "localhost" would otherwise mean the default Unix socket, whatever the port says.
    unsigned int protocol = MYSQL_PROTOCOL_TCP;
    mysql_optionsv(c, MYSQL_OPT_PROTOCOL, &protocol);
    unsigned int secs = static_cast<unsigned int>(
        std::max<long long>(1, std::chrono::duration_cast<std::chrono::seconds>(deadline - clock::now()).count() + 1));
    mysql_optionsv(c, MYSQL_OPT_CONNECT_TIMEOUT, &secs);
    if (o.require_tls) {
        my_bool enforce = 1, verify = 0;
        mysql_optionsv(c, MYSQL_OPT_SSL_ENFORCE, &enforce);
        mysql_optionsv(c, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
    } else {
        my_bool off = 0;
        mysql_optionsv(c, MYSQL_OPT_SSL_ENFORCE, &off);
    }
    MYSQL* ret = nullptr;
    int status = mysql_real_connect_start(&ret, c, o.host.c_str(), o.user.c_str(), o.password.c_str(),
                                          o.database.c_str(), o.port, nullptr, CLIENT_FOUND_ROWS);
    while (status) {
        int ready = wait_for(c, status, deadline);
        if (!ready) {
            mysql_close(c);
            return fail(ErrorKind::timeout, "timed out while connecting to the server");
        }
        status = mysql_real_connect_cont(&ret, c, ready);
    }
    if (!ret) {
        // A TLS failure is reported with a client number, yet the server was reached and refused.
        Error e = failure(c);
        if (mysql_errno(c) == CR_SSL_CONNECTION_ERROR) e.kind = ErrorKind::server;
        // The library's own connect time-out (never shorter than ours) ends a silent handshake
        // as a lost connection: past the deadline it is the time-out it is.
        if (e.kind == ErrorKind::connection_lost && clock::now() >= deadline) e.kind = ErrorKind::timeout;
        mysql_close(c);
        return e;
    }
    // Enforcement alone can end in a plaintext session when the server offers no TLS.
    if (o.require_tls && !mysql_get_ssl_cipher(c)) {
        mysql_close(c);
        return fail(ErrorKind::server, "TLS is required but the server did not encrypt the session");
    }
    watch_peer(c);
    return c;
}

MySqlCell cell(const char* data, unsigned long len) {
    if (!data) return std::nullopt;
    return std::string(data, len);
}

}  // namespace

ErrorKind mysql_error_kind(unsigned int code) {
    if (code == 0) return ErrorKind::unspecified;
    return code >= CR_MIN_ERROR ? ErrorKind::connection_lost : ErrorKind::server;
}

ErrorKind mysql_error_kind(MYSQL* c) { return mysql_error_kind(mysql_errno(c)); }

Error mysql_failure(MYSQL* c) { return fail(mysql_error_kind(c), error_text(c)); }

Error mysql_stmt_failure(MYSQL_STMT* st) {
    std::string t = mysql_stmt_error(st);
    return fail(mysql_error_kind(mysql_stmt_errno(st)), t.empty() ? "unknown error" : t);
}

namespace {

constexpr unsigned int ER_TABLE_NOT_LOCKED_NO = 1100;  // "Table '…' was not locked with LOCK TABLES"

bool is_utf8mb4(const std::optional<std::string>& v) { return v && *v == "utf8mb4"; }

std::string backtick(std::string_view name) {
    std::string out = "`";
    for (char ch : name) {
        if (ch == '`') out += '`';
        out += ch;
    }
    return out + "`";
}

unsigned long to_seconds(const std::optional<std::string>& v) {
    if (!v) return 0;
    try {
        return static_cast<unsigned long>(std::stoull(*v));
    } catch (...) {
        return 0;
    }
}

}  // namespace

Result<MySqlSessionState> mysql_session_state(MYSQL* c, std::string_view schema) {
    auto vars = mysql_query_all(c,
                                "SELECT @@character_set_client, @@character_set_connection, @@character_set_results, "
                                "@@innodb_lock_wait_timeout, @@lock_wait_timeout");
    if (!vars) return std::move(vars).take_error();
    if (vars->rows.size() != 1 || vars->rows[0].size() != 5) return fail("unexpected answer to the session check");
    const auto& row = vars->rows[0];
    MySqlSessionState s;
    // The status of the answer just read is the session's current one.
    s.in_transaction = (c->server_status & SERVER_STATUS_IN_TRANS) != 0;
    s.innodb_lock_wait = to_seconds(row[3]);
    s.lock_wait = to_seconds(row[4]);
    if (!is_utf8mb4(row[0]) || !is_utf8mb4(row[1]) || !is_utf8mb4(row[2])) {
        if (mysql_set_character_set(c, "utf8mb4") != 0) return failure(c);
    }
    // Under LOCK TABLES the server refuses any table not locked before it looks the name up, so
    // a name that exists nowhere tells the two states apart without changing either.
    std::string probe = "SELECT 1 FROM ";
    if (!schema.empty()) probe += backtick(schema) + ".";
    probe += "`tessiva_lock_probe_0f3c` LIMIT 0";
    auto probed = mysql_query_all(c, probe);
    if (!probed) {
        if (mysql_errno(c) == ER_TABLE_NOT_LOCKED_NO) s.tables_locked = true;
        else if (probed.error_kind() == ErrorKind::connection_lost) return std::move(probed).take_error();
    }
    return s;
}

Result<void> mysql_set_lock_waits(MYSQL* c, unsigned long innodb_lock_wait, unsigned long lock_wait) {
    auto r = mysql_query_all(c, "SET SESSION innodb_lock_wait_timeout = " + std::to_string(innodb_lock_wait) +
                                    ", lock_wait_timeout = " + std::to_string(lock_wait));
    if (!r) return std::move(r).take_error();
    return {};
}

Result<void> mysql_repin_charset_if_changed(MYSQL* c) {
    const char* data = nullptr;
    std::size_t len = 0;
    bool changed = false;
    // Entries come as name, value, name, value, ...
    bool is_name = true;
    for (int rc = mysql_session_track_get_first(c, SESSION_TRACK_SYSTEM_VARIABLES, &data, &len); rc == 0;
         rc = mysql_session_track_get_next(c, SESSION_TRACK_SYSTEM_VARIABLES, &data, &len)) {
        if (is_name) {
            std::string_view name(data, len);
            if (name == "character_set_client" || name == "character_set_connection" || name == "character_set_results")
                changed = true;
        }
        is_name = !is_name;
    }
    if (!changed) return {};
    if (mysql_set_character_set(c, "utf8mb4") != 0) return failure(c);
    return {};
}

runtime::awaitable<Result<MySqlPool>> mysql_pool_create(MySqlOptions options) {
    auto core = std::make_shared<PoolCore<st_mysql>>();
    core->open = [o = std::move(options)](clock::time_point deadline) { return open_connection(o, deadline); };
    core->check = check_connection;
    core->close = [](MYSQL* c) { mysql_close(c); };
    core->timeout_text = "pool timed out while waiting for an open connection";
    auto first = co_await pool_acquire(core);
    if (!first) co_return std::move(first).take_error();
    first->reset();
    pool_start_reaper(core);
    co_return MySqlPool{std::move(core)};
}

runtime::awaitable<Result<MySqlLease>> mysql_acquire(const MySqlPool& pool) {
    {
        auto r_ = co_await pool_acquire(pool.core);
        co_return r_;
    }
}

Result<MySqlResult> mysql_query_all(MYSQL* c, std::string_view sql) {
    if (mysql_real_query(c, sql.data(), sql.size()) != 0) return failure(c);
    MySqlResult out;
    MYSQL_RES* res = mysql_store_result(c);
    if (!res) {
        if (mysql_field_count(c) != 0) return failure(c);
        out.affected_rows = mysql_affected_rows(c);
        return out;
    }
    out.has_result_set = true;
    unsigned int n = mysql_num_fields(res);
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
        unsigned long* lens = mysql_fetch_lengths(res);
        std::vector<MySqlCell> r;
        r.reserve(n);
        for (unsigned int i = 0; i < n; ++i) r.push_back(cell(row[i], lens[i]));
        out.rows.push_back(std::move(r));
    }
    mysql_free_result(res);
    // A killed statement can show its error only now.
    if (mysql_errno(c) != 0) return failure(c);
    // Drain further result sets (procedures) so the connection stays usable.
    while (mysql_more_results(c) && mysql_next_result(c) == 0) {
        if (MYSQL_RES* extra = mysql_store_result(c)) mysql_free_result(extra);
    }
    return out;
}

}  // namespace tessiva
