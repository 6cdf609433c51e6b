/*
 * Sets up one standard-error logger from two environment variables and derives a second one for
 * database records from it. The setup runs once per process, and the database logger triggers it
 * on first use, so callers need no start-up order.
 */
#include "core/common/logging.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace tessiva {

namespace {

spdlog::color_mode color_mode_from_env() {
    const char* style = std::getenv("TESSIVA_LOG_STYLE");
    std::string s = style ? style : "auto";
    if (s == "always") return spdlog::color_mode::always;
    if (s == "never") return spdlog::color_mode::never;
    return spdlog::color_mode::automatic;
}

// Upper case is accepted: "WARNING" becomes "warning", then "warn". An explicit "off" or "none"
// has to be answered before from_str, whose "off" is read below as an unknown word.
spdlog::level::level_enum level_from_env() {
    const char* v = std::getenv("TESSIVA_LOG");
    if (!v || !*v) return spdlog::level::info;
    std::string s = v;
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (s == "warning") s = "warn";
    if (s == "off" || s == "none") return spdlog::level::off;
    auto lvl = spdlog::level::from_str(s);
    // from_str answers "off" for words it does not know; an unknown word keeps the default.
    return (lvl == spdlog::level::off) ? spdlog::level::info : lvl;
}

std::shared_ptr<spdlog::logger> db_logger() {
    static std::shared_ptr<spdlog::logger> logger = [] {
        // Must come before the clone, which takes over the sink, level and pattern that the
        // default logger has at that moment.
        init_logging();
        auto l = spdlog::default_logger()->clone(std::string(DB_LOG_TARGET));
        spdlog::register_logger(l);  // so that a later level change reaches it too
        return l;
    }();
    return logger;
}

}  // namespace

void init_logging() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(color_mode_from_env());
        auto logger = std::make_shared<spdlog::logger>("tessiva", sink);
        logger->set_level(level_from_env());
        logger->set_pattern("[%Y-%m-%dT%H:%M:%S%z %^%l%$ %n] %v");
        // Trace is the lowest level, so every record written is flushed at once.
        logger->flush_on(spdlog::level::trace);
        spdlog::set_default_logger(logger);
    });
}

void log_db_info(std::string_view message) {
    auto l = db_logger();
    if (l->should_log(spdlog::level::info)) l->info("{}", message);
}

void log_db_error(std::string_view message) { db_logger()->error("{}", message); }

}  // namespace tessiva
