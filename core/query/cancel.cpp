#include "core/query/cancel.hpp"

#include <boost/asio/post.hpp>

#include "platform/runtime/runtime.hpp"

namespace tessiva {

void start_cancel_task(PgCancelToken token) {
    // libpq's cancel request blocks (connect, send, close): it runs on a blocking worker, on a
    // connection of its own without TLS. Whether it arrives changes nothing for anybody.
    runtime::post_blocking([token = std::move(token)] { (void)pg_cancel(token); });
}

}  // namespace tessiva
