#pragma once
// Stopping a running PostgreSQL query from outside: the cancel task sends the protocol's cancel
// request for a copied cancel token, on a thread of its own, and sends it again after a short
// pause while the token's statement still runs; nobody waits for it and its outcome is ignored.
#include "platform/pg/pg_client.hpp"

namespace tessiva {

// Starts the detached cancel task for `token` (unless one already runs for its statement);
// returns at once.
void start_cancel_task(PgCancelToken token);

}  // namespace tessiva
