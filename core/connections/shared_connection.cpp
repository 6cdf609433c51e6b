/*
 * Builds the shared handle around an open connection and keeps its cancel tokens. The token
 * functions never touch the connection itself, so they work under the token lock alone, even while
 * a command holds `mutex`.
 */
#include "core/connections/shared_connection.hpp"

namespace tessiva {

DbType engine_of(const DbConnection& db) {
    if (std::holds_alternative<PostgresClient>(db)) return DbType::postgres;
    if (std::holds_alternative<MySqlPool>(db)) return DbType::mysql;
    // Whatever is left counts as SQLite, so a further alternative in DbConnection needs its own
    // test above.
    return DbType::sqlite;
}

SharedConnection::SharedConnection(ActiveConnection c) : connection(std::move(c)) {
    // Tests the member, since `c` has already been moved from.
    if (std::holds_alternative<PostgresClient>(connection.db_connection)) cancel_tokens.emplace();
}

std::shared_ptr<SharedConnection> make_shared_connection(ActiveConnection c) {
    return std::make_shared<SharedConnection>(std::move(c));
}

void register_cancel_token(SharedConnection& sc, const std::string& key, PgCancelToken token) {
    if (!sc.cancel_tokens) return;
    std::optional<PgCancelToken> replaced;
    {
        std::lock_guard lk(sc.cancel_tokens->lock);
        auto& slot = sc.cancel_tokens->tokens[key];
        // A new key gets an empty token from operator[]; its null state shows that there is
        // nothing to finish.
        if (slot.state) replaced = std::move(slot);
        slot = std::move(token);
    }
    // Finished only after the lock is released, so other look-ups are not held up.
    if (replaced) pg_cancel_finish(*replaced);
}

void remove_cancel_token(SharedConnection& sc, const std::string& key) {
    if (!sc.cancel_tokens) return;
    std::optional<PgCancelToken> removed;
    {
        std::lock_guard lk(sc.cancel_tokens->lock);
        auto it = sc.cancel_tokens->tokens.find(key);
        if (it == sc.cancel_tokens->tokens.end()) return;
        removed = std::move(it->second);
        sc.cancel_tokens->tokens.erase(it);
    }
    // No new request starts for it; one still on its way holds back the session's next
    // statement (never this thread).
    pg_cancel_finish(*removed);
}

std::optional<PgCancelToken> find_cancel_token(SharedConnection& sc, const std::string& key) {
    if (!sc.cancel_tokens) return std::nullopt;
    std::lock_guard lk(sc.cancel_tokens->lock);
    auto it = sc.cancel_tokens->tokens.find(key);
    if (it == sc.cancel_tokens->tokens.end()) return std::nullopt;
    // The copy is made before the lock is released; a reference could dangle after a removal.
    return it->second;
}

}  // namespace tessiva
