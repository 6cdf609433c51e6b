/*
 * Translates between the page's JSON messages and the values the program works with. Answers and
 * events are joined as text, so callers must pass ids and payloads that are already valid JSON;
 * names and error texts are escaped here.
 */
#include "base/page_call.hpp"

#include <utility>

namespace tessiva {

namespace {

std::string json_string(std::string_view s) { return to_json_text(Json(std::string(s))); }

}  // namespace

std::variant<PageRequest, BadPageRequest> read_page_request(std::string_view text) {
    // With exceptions turned off, malformed text yields a discarded value, handled like any other
    // non-object.
    Json message = Json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) return BadPageRequest{"null", PageRequestFault::not_an_object};
    PageRequest req;
    // Read before the command is checked, so that a request without a command can still be
    // answered under its own id.
    if (auto it = message.find("id"); it != message.end()) req.id_json = to_json_text(*it);
    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) return BadPageRequest{req.id_json, PageRequestFault::no_command};
    req.cmd = cmd->get<std::string>();
    if (auto it = message.find("args"); it != message.end() && !it->is_null()) req.args = std::move(*it);
    else req.args = Json::object();
    return req;
}

std::string page_answer_text(std::string_view id_json, const Result<std::string>& answer) {
    std::string id(id_json);
    if (answer) return "{\"id\":" + id + ",\"ok\":true,\"value\":" + (answer->empty() ? "null" : *answer) + "}";
    return "{\"id\":" + id + ",\"ok\":false,\"error\":" + json_string(answer.error()) + "}";
}

std::string page_event_text(std::string_view name, std::string_view payload_json) {
    return "{\"event\":" + json_string(name) + ",\"payload\":" +
           (payload_json.empty() ? std::string("null") : std::string(payload_json)) + "}";
}

}  // namespace tessiva
