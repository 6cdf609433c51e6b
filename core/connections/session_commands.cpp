#include "core/shell/commands.hpp"

namespace tessiva {

awaitable<Answer> cmd_connect(CommandContext, ConnectionIdArgs) { co_return fail("not built yet"); }
awaitable<Answer> cmd_test_connection(CommandContext, TestConnectionArgs) { co_return fail("not built yet"); }
awaitable<Answer> cmd_disconnect(CommandContext, ConnectionIdArgs) { co_return fail("not built yet"); }

}  // namespace tessiva
