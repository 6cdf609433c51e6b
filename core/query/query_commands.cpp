#include "core/shell/commands.hpp"

namespace tessiva {

awaitable<Answer> cmd_run_query(CommandContext, RunQueryArgs) { co_return fail("not built yet"); }
awaitable<Answer> cmd_run_query_all(CommandContext, RunQueryAllArgs) { co_return fail("not built yet"); }
awaitable<Answer> cmd_cancel_query(CommandContext, CancelQueryArgs) { co_return fail("not built yet"); }

}  // namespace tessiva
