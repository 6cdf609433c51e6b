#pragma once
// Stopping a running PostgreSQL query from outside: the cancel task sends the protocol's cancel
// request for a copied cancel token and ends; nobody waits for it and its outcome is ignored.
#include "platform/pg/pg_client.hpp"

namespace tessiva {

// Starts the detached cancel task for `token` on the task runtime; returns at once.
void start_cancel_task(PgCancelToken token);

}  // namespace tessiva
