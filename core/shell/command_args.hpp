#pragma once
// The decoders of every command's arguments (the argument structs live with their commands).
// Decoding follows the table's argument order; the first missing or mistyped argument fails
// with "invalid args `KEY` for command `CMD`: REASON". Optional arguments may be absent or null;
// further keys are ignored.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "core/connections/connection_commands.hpp"
#include "core/connections/model.hpp"
#include "core/query/query_commands.hpp"
#include "core/schema/schema_commands.hpp"

namespace tessiva {

// Reader of one command's argument object; each call reads one key and remembers the first failure.
class ArgReader {
public:
    ArgReader(std::string_view command, const Json& args) : command_(command), args_(args) {}

    std::string str(std::string_view key);
    std::optional<std::string> opt_str(std::string_view key);
    std::int64_t i64(std::string_view key);
    std::optional<std::int64_t> opt_i64(std::string_view key);
    bool boolean(std::string_view key);
    std::optional<bool> opt_bool(std::string_view key);
    std::uint8_t u8(std::string_view key);
    Json any(std::string_view key);             // any JSON value, null included; must be present
    Json object(std::string_view key);          // a JSON object
    Json array_of_arrays(std::string_view key); // a JSON array whose elements are arrays
    std::vector<std::string> strings(std::string_view key);
    ConnectionPayload payload(std::string_view key);

    // The first failure, or success.
    Result<void> status() const;

private:
    const Json* get(std::string_view key, bool optional);
    void reject(std::string_view key, std::string reason);
    std::string_view command_;
    const Json& args_;
    std::optional<std::string> error_;
};

// One decoder per shape; `command` names the command in failure texts.
template <class Args>
Result<Args> decode_args(std::string_view command, const Json& args);

// describe_json in the words of command arguments (COMMAND_ARG_WORDS).
std::string describe_json(const Json& v);

}  // namespace tessiva
