#include "core/shell/commands.hpp"

namespace tessiva {

awaitable<Answer> cmd_export_csv(CommandContext, ExportCsvArgs) { co_return fail("not built yet"); }
awaitable<Answer> cmd_export_csv_chunked(CommandContext, ExportCsvChunkedArgs) { co_return fail("not built yet"); }

}  // namespace tessiva
