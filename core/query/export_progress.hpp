#pragma once
// The "export-progress" event of a CSV export: its payload, its percentage and its broadcast.
#include <cstdint>
#include <optional>
#include <string>

#include "core/common/app_handle.hpp"

namespace tessiva {

// An export reports its progress after every this many rows.
inline constexpr std::int64_t EXPORT_CHUNK_ROWS = 50000;

struct ExportProgress {
    std::string phase;
    std::int64_t rows_exported = 0;
    std::optional<std::int64_t> total_rows;
    std::uint8_t percent = 0;
    std::string message;
    std::optional<std::string> export_id;
    std::optional<std::string> table_name;
    std::optional<std::string> file_path;
};

// rows ÷ total × 100, truncated, capped at 99; 0 without a positive total.
std::uint8_t export_percent(std::int64_t rows_exported, std::optional<std::int64_t> total_rows);
// The payload's JSON text, members in declared order.
std::string export_progress_json(const ExportProgress& p);
// Builds one ExportProgress and broadcasts it as "export-progress"; delivery failures are ignored.
void emit_export_progress(const AppHandle& app, std::string phase, std::int64_t rows_exported,
                          std::optional<std::int64_t> total_rows, std::string message,
                          const std::optional<std::string>& export_id, const std::optional<std::string>& table_name,
                          const std::optional<std::string>& file_path);

}  // namespace tessiva
