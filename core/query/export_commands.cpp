#include <memory>

#include "core/query/csv.hpp"
#include "core/query/query_commands.hpp"

namespace tessiva {

// Writes rows the page already holds; no connection, no log line, no event.
awaitable<Answer> cmd_export_csv(CommandContext, ExportCsvArgs args) {
    auto shared = std::make_shared<const ExportCsvArgs>(args);
    auto job = [shared]() -> Result<void> { return write_whole_file(shared->path, build_csv(shared->rows, shared->columns)); };
    auto written = co_await runtime::offload(std::move(job));
    if (!written) co_return std::move(written).take_error();
    co_return std::string("true");
}


}  // namespace tessiva
