#include "core/shell/commands.hpp"

namespace tessiva {

awaitable<Answer> cmd_insert_row(CommandContext, InsertRowArgs) { co_return fail("not built yet"); }
awaitable<Answer> cmd_update_row(CommandContext, UpdateRowArgs) { co_return fail("not built yet"); }
awaitable<Answer> cmd_delete_row(CommandContext, DeleteRowArgs) { co_return fail("not built yet"); }

}  // namespace tessiva
