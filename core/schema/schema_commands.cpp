#include "core/shell/commands.hpp"

namespace tessiva {

awaitable<Answer> cmd_get_schema(CommandContext, ConnectionIdArgs) { co_return fail("not built yet"); }
awaitable<Answer> cmd_get_table_structure(CommandContext, TableArgs) { co_return fail("not built yet"); }
awaitable<Answer> cmd_get_table_row_count(CommandContext, RowCountArgs) { co_return fail("not built yet"); }
awaitable<Answer> cmd_get_table_relationships(CommandContext, RelationshipsArgs) { co_return fail("not built yet"); }

}  // namespace tessiva
