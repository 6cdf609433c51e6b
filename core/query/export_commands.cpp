#include "core/query/csv.hpp"
#include "core/shell/commands.hpp"

namespace tessiva {

// Writes rows the page already holds; no connection, no log line, no event.
awaitable<Answer> cmd_export_csv(CommandContext, ExportCsvArgs args) {
    auto written = co_await runtime::run_blocking([args = std::move(args)]() -> Result<void> {
        return write_whole_file(args.path, build_csv(args.rows, args.columns));
    });
    if (!written) co_return std::move(written).take_error();
    co_return std::string("true");
}

awaitable<Answer> cmd_export_csv_chunked(CommandContext, ExportCsvChunkedArgs) { co_return fail("not built yet"); }

}  // namespace tessiva
