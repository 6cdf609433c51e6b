#pragma once
// The decoders of every command's arguments (the argument structs live with their commands).
// Each struct has one field list; decoding follows it in order, and the first missing or mistyped
// argument fails with "invalid args `KEY` for command `CMD`: REASON". Optional arguments may be
// absent or null; further keys are ignored.
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "core/connections/connection_commands.hpp"
#include "core/connections/model.hpp"
#include "core/query/query_commands.hpp"
#include "core/schema/schema_commands.hpp"

namespace tessiva {

// Decodes `args` by the field list of `Args`; `command` names the command in failure texts.
template <class Args>
Result<Args> decode_args(std::string_view command, const Json& args);

// describe_json in the words of command arguments (COMMAND_ARG_WORDS).
std::string describe_json(const Json& v);

}  // namespace tessiva
