#pragma once
// The page-call protocol the window shell and the page host both speak: one JSON text per
// request {"id", "cmd", "args"}, per answer {"id", "ok", "value" | "error"} and per event
// {"event", "payload"}.
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json.hpp"
#include "base/result.hpp"

namespace tessiva {

// Receives the answer's JSON text or the error text; may be called on any thread, exactly once.
using Reply = std::function<void(Result<std::string>)>;

// A request as read: the id's JSON text as sent ("null" when absent), the command name and its
// argument object ({} when absent or null).
struct PageRequest {
    std::string id_json = "null";
    std::string cmd;
    Json args;
};

enum class PageRequestFault { not_an_object, no_command };

// A request that cannot be run; answered under `id_json`.
struct BadPageRequest {
    std::string id_json = "null";
    PageRequestFault fault;
};

// Reads one request text.
std::variant<PageRequest, BadPageRequest> read_page_request(std::string_view text);

// The answer for `id_json`: the value's JSON text embedded as it stands (no re-parse, so big
// integers and member order reach the page intact; empty stands for null), or the error text.
std::string page_answer_text(std::string_view id_json, const Result<std::string>& answer);

// The event text; an empty payload stands for null.
std::string page_event_text(std::string_view name, std::string_view payload_json);

}  // namespace tessiva
