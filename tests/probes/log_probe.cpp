// Sets up logging as the executables do, then writes one record per level and one through each
// database-target helper, so that a test can read what standard error receives.
#include <spdlog/spdlog.h>

#include "core/common/logging.hpp"

int main() {
    tessiva::init_logging();
    spdlog::trace("probe trace");
    spdlog::debug("probe debug");
    spdlog::info("probe info");
    spdlog::warn("probe warn");
    spdlog::error("probe error");
    tessiva::log_db_info("probe db info");
    tessiva::log_db_error("probe db error");
    return 0;
}
