/*
 * Turns an export's row counts into a progress event: the emitter derives the percentage, fills
 * the payload, serialises it and passes the text to the app's callback.
 */
#include "core/query/export_progress.hpp"

#include <cmath>

#include "base/json.hpp"

namespace tessiva {

std::uint8_t export_percent(std::int64_t rows_exported, std::optional<std::int64_t> total_rows) {
    if (!total_rows || *total_rows <= 0) return 0;
    double p = static_cast<double>(rows_exported) / static_cast<double>(*total_rows) * 100.0;
    if (!(p > 0)) return 0;
    // The cap comes before the cast, so a count beyond the total still fits the byte: 120 of 100
    // rows gives 99, while 50000 of 120000 truncates to 41. Even a finished export reads 99; the
    // phase tells completion.
    if (p >= 99) return 99;
    return static_cast<std::uint8_t>(std::trunc(p));
}

std::string export_progress_json(const ExportProgress& p) {
    OrderedJson j;
    j["phase"] = p.phase;
    j["rows_exported"] = p.rows_exported;
    // An absent optional becomes an explicit null, so the key is present in every event.
    j["total_rows"] = p.total_rows ? OrderedJson(*p.total_rows) : OrderedJson(nullptr);
    j["percent"] = p.percent;
    j["message"] = p.message;
    j["export_id"] = p.export_id ? OrderedJson(*p.export_id) : OrderedJson(nullptr);
    j["table_name"] = p.table_name ? OrderedJson(*p.table_name) : OrderedJson(nullptr);
    j["file_path"] = p.file_path ? OrderedJson(*p.file_path) : OrderedJson(nullptr);
    return to_json_text(j);
}

void emit_export_progress(const AppHandle& app, std::string phase, std::int64_t rows_exported,
                          std::optional<std::int64_t> total_rows, std::string message,
                          const std::optional<std::string>& export_id, const std::optional<std::string>& table_name,
                          const std::optional<std::string>& file_path) {
    if (!app.emit) return;
    // Positional initialisers: their order must match the struct's fields.
    ExportProgress p{std::move(phase), rows_exported, total_rows, export_percent(rows_exported, total_rows),
                     std::move(message), export_id, table_name, file_path};
    // Serialising is inside the try too, so neither step can abort the export.
    try {
        app.emit("export-progress", export_progress_json(p));
    } catch (...) {
    }
}

}  // namespace tessiva
