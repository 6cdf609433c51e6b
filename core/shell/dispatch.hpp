#pragma once
// The command dispatcher: the one function the shell calls for every call of the page.
#include <functional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/page_call.hpp"
#include "base/result.hpp"
#include "core/common/app_handle.hpp"

namespace tessiva {

// Text the shells give for a name that handle_invoke does not handle.
std::string command_not_found_text(std::string_view command);

// Routes `command` (exact, case-sensitive). The three synchronous commands are answered before
// it returns; every other one is spawned as one task that decodes `args` and runs the body.
// Returns false, without calling `reply`, for a name that is not a command.
bool handle_invoke(CommandContext ctx, std::string_view command, Json args, Reply reply);

}  // namespace tessiva
