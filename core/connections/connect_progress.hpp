#pragma once
// The progress events and payload checks of the session commands (connect, test_connection,
// disconnect).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/connections/model.hpp"
#include "core/common/app_handle.hpp"

namespace tessiva {

// The "connection-progress" payload {phase, message, percent} as JSON text, keys in that order.
std::string connection_progress_text(std::string_view phase, std::string_view message, std::uint8_t percent);
// Sends "connection-progress" to every listener; a delivery failure is ignored.
void emit_progress(const AppHandle& app, std::string_view phase, std::string_view message, std::uint8_t percent);
// test_connection's checks by length only: the failure text, or nullopt when the payload may be tried.
std::optional<std::string> validate_test_payload(const ConnectionPayload& p);

}  // namespace tessiva
