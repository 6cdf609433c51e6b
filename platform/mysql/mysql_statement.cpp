#include "platform/mysql/mysql_statement.hpp"

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/mysql/mysql_c.hpp"
#include "platform/mysql/mysql_convert.hpp"

namespace tessiva {

namespace {

// The buffers behind a statement's parameter binds; they must outlive the execute.
struct ParamBinds {
    // The binds hold raw pointers into the vectors below, so none of these may be resized, and no
    // text replaced, between binding and execute.
    std::vector<MYSQL_BIND> binds;
    std::vector<std::string> texts;
    std::vector<long long> ints;
    std::vector<double> doubles;
    std::vector<unsigned long> lengths;
    std::vector<my_bool> nulls;
};

// The one place JSON values become parameters: by their kind, so integers stay exact (64 bits,
// signed or unsigned), a double keeps its binary value and text goes with its length (a NUL is
// data). Objects and arrays go as their JSON text.
Result<void> bind_params(MYSQL_STMT* st, const std::vector<Json>& params, ParamBinds& b) {
    // Every vector gets its final size before the loop takes the first address; growing one inside
    // the loop would leave earlier binds pointing at freed memory.
    const std::size_t n = params.size();
    b.binds.assign(n, MYSQL_BIND{});
    b.texts.assign(n, {});
    b.ints.assign(n, 0);
    b.doubles.assign(n, 0);
    b.lengths.assign(n, 0);
    b.nulls.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const Json& v = params[i];
        MYSQL_BIND& bind = b.binds[i];
        std::memset(&bind, 0, sizeof bind);
        switch (v.type()) {
            case Json::value_t::null:
                bind.buffer_type = MYSQL_TYPE_NULL;
                b.nulls[i] = 1;
                bind.is_null = &b.nulls[i];
                break;
            case Json::value_t::boolean:
                b.ints[i] = v.get<bool>() ? 1 : 0;
                bind.buffer_type = MYSQL_TYPE_LONGLONG;
                bind.buffer = &b.ints[i];
                break;
            case Json::value_t::number_integer:
                b.ints[i] = v.get<std::int64_t>();
                bind.buffer_type = MYSQL_TYPE_LONGLONG;
                bind.buffer = &b.ints[i];
                break;
            case Json::value_t::number_unsigned:
                // The 64 bits are kept as they are and is_unsigned tells the library how to read
                // them: 18446744073709551615 sits in the slot as -1 and is still sent as
                // 18446744073709551615.
                b.ints[i] = static_cast<long long>(v.get<std::uint64_t>());
                bind.buffer_type = MYSQL_TYPE_LONGLONG;
                bind.is_unsigned = 1;
                bind.buffer = &b.ints[i];
                break;
            case Json::value_t::number_float:
                b.doubles[i] = v.get<double>();
                bind.buffer_type = MYSQL_TYPE_DOUBLE;
                bind.buffer = &b.doubles[i];
                break;
            default:
                b.texts[i] = v.is_string() ? v.get<std::string>() : to_json_text(v);
                b.lengths[i] = b.texts[i].size();
                bind.buffer_type = MYSQL_TYPE_STRING;
                bind.buffer = b.texts[i].data();
                bind.buffer_length = b.lengths[i];
                bind.length = &b.lengths[i];
                break;
        }
    }
    // The library copies the bind structs here but not the buffers they point to, which it reads
    // at execute.
    if (n > 0 && mysql_stmt_bind_param(st, b.binds.data()) != 0) return mysql_stmt_failure(st);
    return {};
}

// A failure of the connection, its number kept for the caller.
Error conn_failure(MYSQL* c, MySqlRunDetail& d, std::string_view prefix) {
    // Number and text both come from the connection's last error, so this has to run before any
    // further call on the connection resets it.
    d.error_code = mysql_errno(c);
    return prefixed(prefix, mysql_failure(c));
}

// The same for a failure recorded on the statement handle. Callers test the number, for instance
// to tell a lock wait that ran out from other failures.
Error stmt_failure(MYSQL_STMT* st, MySqlRunDetail& d, std::string_view prefix) {
    d.error_code = mysql_stmt_errno(st);
    return prefixed(prefix, mysql_stmt_failure(st));
}

// Reads and frees every further result of a multi-result statement (CALL), so the connection
// is ready for its next statement; answers the first error.
Result<void> drain(MYSQL* c) {
    // mysql_next_result answers 0 for another result, -1 for none left and a positive number for
    // an error. The result being read must be freed before this loop starts, or the library
    // refuses to move on.
    while (mysql_more_results(c)) {
        int rc = mysql_next_result(c);
        if (rc > 0) return mysql_failure(c);
        if (MYSQL_RES* extra = mysql_use_result(c)) {
            while (mysql_fetch_row(extra)) {
            }
            mysql_free_result(extra);
        }
        // A null from mysql_use_result can mean a result without rows or a failure, and a null row
        // can mean the end or a broken read; the error number tells them apart.
        if (mysql_errno(c)) return mysql_failure(c);
        if (rc != 0) break;
    }
    return {};
}

// After a run stopped early (a sink's failure): what is left unread is read away; a session that
// cannot get back to idle is marked to be closed.
void settle(MYSQL* c, MySqlRunDetail& d) {
    // The drain's own error is dropped because the caller already holds the failure that stopped
    // the run; only the flag is passed on.
    if (!drain(c)) d.unsettled = true;
}

// Builds the converter's input for each column in select order. Names are copied by length out of
// memory the result owns; a null `names` skips them when the caller already has them.
std::vector<MySqlFieldInfo> field_infos(MYSQL_RES* res, std::vector<std::string>* names) {
    const unsigned int width = mysql_num_fields(res);
    MYSQL_FIELD* fields = mysql_fetch_fields(res);
    std::vector<MySqlFieldInfo> infos;
    infos.reserve(width);
    for (unsigned int i = 0; i < width; ++i) {
        infos.push_back(mysql_field_info(&fields[i]));
        if (names) names->emplace_back(fields[i].name, fields[i].name_length);
    }
    return infos;
}

// The column names of a text statement, from a prepared statement's metadata (nothing runs).
Result<std::vector<std::string>> describe(MYSQL* c, std::string_view sql, MySqlRunDetail& d, std::string_view prefix) {
    MySqlStmtPtr st(mysql_stmt_init(c));
    if (!st) return conn_failure(c, d, prefix);
    if (mysql_stmt_prepare(st.get(), sql.data(), sql.size()) != 0) return stmt_failure(st.get(), d, prefix);
    std::vector<std::string> names;
    // A statement that returns no columns, such as an INSERT, has no metadata, and its name list
    // stays empty.
    if (MySqlResPtr meta{mysql_stmt_result_metadata(st.get())}) (void)field_infos(meta.get(), &names);
    return names;
}

Result<RunOutcome> run_text(MYSQL* c, const StatementRun& run, RowSink& sink, MySqlRunDetail& d) {
    std::vector<std::string> names;
    if (d.describe) {
        auto described = describe(c, run.sql, d, run.prepare_prefix);
        if (!described) return std::move(described).take_error();
        names = std::move(described).value();
    }
    if (mysql_real_query(c, run.sql.data(), run.sql.size()) != 0) return conn_failure(c, d, run.run_prefix);
    RunOutcome out;
    MySqlResPtr res(mysql_use_result(c));
    if (!res) {
        if (mysql_field_count(c) != 0) return conn_failure(c, d, run.run_prefix);
        out.affected = mysql_affected_rows(c);
        // Text travels as UTF-8 whatever a statement (SET NAMES, SET character_set_client) set.
        if (auto pinned = mysql_repin_charset_if_changed(c); !pinned) return conn_failure(c, d, run.run_prefix);
        if (auto drained = drain(c); !drained) return conn_failure(c, d, run.run_prefix);
        if (auto h = sink.columns(std::move(names)); !h) return std::move(h).take_error();
        return out;
    }
    // A prepared description has no result columns for CALL, several SHOW forms and SHOW ENGINE;
    // the result that produced the rows always has them.
    const bool need_names = !d.describe || names.empty();
    std::vector<std::string> result_names;
    auto infos = field_infos(res.get(), need_names ? &result_names : nullptr);
    if (need_names) names = std::move(result_names);
    const unsigned int width = static_cast<unsigned int>(infos.size());
    // Freeing the result reads away its rows; further results are drained after it.
    auto stop = [&](Error e) -> Result<RunOutcome> {
        res.reset();
        settle(c, d);
        return e;
    };
    if (auto h = sink.columns(std::move(names)); !h) return stop(std::move(h).take_error());
    std::vector<Cell> cells;
    while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
        if (++out.rows_read > run.keep) continue;
        const unsigned long* lengths = mysql_fetch_lengths(res.get());
        cells.clear();
        cells.reserve(width);
        for (unsigned int i = 0; i < width; ++i) cells.push_back(convert_mysql_value(infos[i], row[i], lengths[i]));
        if (auto r = sink.row(cells); !r) return stop(std::move(r).take_error());
    }
    // A killed statement shows its error only after the last row.
    if (mysql_errno(c)) return conn_failure(c, d, run.run_prefix);
    res.reset();
    if (auto drained = drain(c); !drained) return conn_failure(c, d, run.run_prefix);
    return out;
}

// Reads away a prepared statement's further results (a CALL's status answer among them).
Result<void> drain_stmt(MYSQL_STMT* st) {
    mysql_stmt_free_result(st);
    while (mysql_stmt_more_results(st)) {
        if (mysql_stmt_next_result(st) > 0) return mysql_stmt_failure(st);
        mysql_stmt_free_result(st);
    }
    return {};
}

Result<RunOutcome> run_prepared(MYSQL* c, const StatementRun& run, RowSink& sink, MySqlRunDetail& d) {
    MySqlStmtPtr guard(mysql_stmt_init(c));
    MYSQL_STMT* st = guard.get();
    if (!st) return conn_failure(c, d, run.prepare_prefix);
    if (mysql_stmt_prepare(st, run.sql.data(), run.sql.size()) != 0) return stmt_failure(st, d, run.prepare_prefix);
    // Checked before binding because the library reads one bind per placeholder: two placeholders
    // with one value would make it read past the end of the array.
    if (mysql_stmt_param_count(st) != run.params.size())
        return prefixed(run.prepare_prefix, fail(ErrorKind::invalid_argument, "wrong number of parameters"));
    ParamBinds binds;
    if (!bind_params(st, run.params, binds)) return stmt_failure(st, d, run.run_prefix);
    if (mysql_stmt_execute(st) != 0) return stmt_failure(st, d, run.run_prefix);
    RunOutcome out;
    MySqlResPtr meta(mysql_stmt_result_metadata(st));
    if (!meta) {
        if (mysql_stmt_field_count(st) != 0) return stmt_failure(st, d, run.run_prefix);
        auto affected = mysql_stmt_affected_rows(st);
        // The library reports an error through this count as -1, which in the unsigned type is its
        // largest value; unchecked it would pass as a huge row count.
        if (affected == static_cast<my_ulonglong>(-1)) return stmt_failure(st, d, run.run_prefix);
        out.affected = affected;
        if (auto pinned = mysql_repin_charset_if_changed(c); !pinned) return conn_failure(c, d, run.run_prefix);
        if (auto drained = drain_stmt(st); !drained) return stmt_failure(st, d, run.run_prefix);
        if (auto h = sink.columns({}); !h) return std::move(h).take_error();
        return out;
    }
    std::vector<std::string> names;
    auto infos = field_infos(meta.get(), &names);
    meta.reset();
    const std::size_t width = infos.size();
    // Every value is fetched as its text, read by the same converter as the text protocol's; a
    // value longer than its buffer is fetched again whole.
    std::vector<std::string> bufs(width, std::string(256, '\0'));
    std::vector<MYSQL_BIND> results(width);
    // Filled anew by each fetch. The length is the value's full size even when only its first 256
    // bytes fitted, which is how the loop below notices a cut value.
    std::vector<unsigned long> lengths(width, 0);
    std::vector<my_bool> nulls(width, 0), errors(width, 0);
    for (std::size_t i = 0; i < width; ++i) {
        MYSQL_BIND& b = results[i];
        std::memset(&b, 0, sizeof b);
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = bufs[i].data();
        b.buffer_length = bufs[i].size();
        b.length = &lengths[i];
        b.is_null = &nulls[i];
        b.error = &errors[i];
    }
    if (width > 0 && mysql_stmt_bind_result(st, results.data()) != 0) return stmt_failure(st, d, run.run_prefix);
    // The error is passed in ready-made, so its number and text were read before draining touches
    // the statement.
    auto stop = [&](Error e) -> Result<RunOutcome> {
        if (!drain_stmt(st)) d.unsettled = true;
        return e;
    };
    if (auto h = sink.columns(std::move(names)); !h) return stop(std::move(h).take_error());
    std::vector<Cell> cells;
    std::string whole;
    for (;;) {
        const int rc = mysql_stmt_fetch(st);
        if (rc == MYSQL_NO_DATA) break;
        // Only 1 is an error. Success and the truncation code both deliver a row, and cut values
        // are dealt with per column below.
        if (rc == 1) return stmt_failure(st, d, run.run_prefix);
        if (++out.rows_read > run.keep) continue;
        cells.clear();
        cells.reserve(width);
        for (std::size_t i = 0; i < width; ++i) {
            if (nulls[i]) {
                cells.push_back(convert_mysql_value(infos[i], nullptr, 0));
                continue;
            }
            // A value of exactly 256 bytes still fits. One of 300 bytes takes the path below:
            // `whole` grows to 300 and the column is read again from offset 0 of the current row.
            if (lengths[i] <= bufs[i].size()) {
                cells.push_back(convert_mysql_value(infos[i], bufs[i].data(), lengths[i]));
                continue;
            }
            whole.assign(lengths[i], '\0');
            // A copy, so that the original bind keeps pointing at its own buffer for the next
            // row's fetch.
            MYSQL_BIND one = results[i];
            one.buffer = whole.data();
            one.buffer_length = whole.size();
            if (mysql_stmt_fetch_column(st, &one, static_cast<unsigned int>(i), 0) != 0)
                return stop(stmt_failure(st, d, run.run_prefix));
            cells.push_back(convert_mysql_value(infos[i], whole.data(), lengths[i]));
        }
        if (auto r = sink.row(cells); !r) return stop(std::move(r).take_error());
    }
    if (auto drained = drain_stmt(st); !drained) return stmt_failure(st, d, run.run_prefix);
    return out;
}

}  // namespace

// A single parameter is enough to choose the prepared path. The caller must own the connection for
// the whole call and, afterwards, must not reuse it if `detail.unsettled` is set.
Result<RunOutcome> mysql_run_on(MYSQL* c, const StatementRun& run, RowSink& sink, MySqlRunDetail& detail) {
    if (run.params.empty()) return run_text(c, run, sink, detail);
    return run_prepared(c, run, sink, detail);
}

runtime::awaitable<Result<RunOutcome>> mysql_run(const MySqlPool& pool, StatementRun run, RowSink sink) {
    struct Job {
        StatementRun run;
        RowSink sink;
    };
    auto job = std::make_shared<Job>(Job{std::move(run), std::move(sink)});
    const std::string acquire_prefix = job->run.prepare_prefix;
    auto work = [job](MySqlLease& lease) -> Result<RunOutcome> {
        if (job->run.shape) {
            // The server reports the mode in every answer's status, so the session's last answer
            // (the hand-out check's ping at the latest) already tells it: no extra round trip.
            unsigned int status = 0;
            mariadb_get_infov(lease.get(), MARIADB_CONNECTION_SERVER_STATUS, &status);
            const SessionQuoting quoting{(status & SERVER_STATUS_NO_BACKSLASH_ESCAPES) == 0};
            if (auto shaped = job->run.shape(job->run, quoting); !shaped) return std::move(shaped).take_error();
        }
        MySqlRunDetail detail;
        auto ran = mysql_run_on(lease.get(), job->run, job->sink, detail);
        if (detail.unsettled) lease.mark_broken();
        return ran;
    };
    co_return co_await mysql_with_lease(pool, acquire_prefix, std::move(work));
}

}  // namespace tessiva
