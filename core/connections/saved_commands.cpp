#include "core/shell/commands.hpp"

namespace tessiva {

awaitable<Answer> cmd_list_connections(CommandContext, NoArgs) { co_return fail("not built yet"); }
awaitable<Answer> cmd_save_connection(CommandContext, SaveConnectionArgs) { co_return fail("not built yet"); }
awaitable<Answer> cmd_delete_connection(CommandContext, ConnectionIdArgs) { co_return fail("not built yet"); }

}  // namespace tessiva
