#pragma once
// What the shell hands to every command besides its arguments: event broadcast and the
// per-user data directory. The shell (window or page host) fills it in before the first call.
#include <filesystem>
#include <functional>
#include <string>

#include "base/result.hpp"
#include "platform/runtime/runtime.hpp"

namespace tessiva {

struct AppState;

struct AppHandle {
    // Broadcasts event `name` with a JSON payload text to every listener of the page; callable
    // from any thread (the shell moves it to the page's thread).
    std::function<void(const std::string& name, std::string payload_json)> emit;
    // $XDG_DATA_HOME/<application id> (created on first write by whoever writes there).
    std::filesystem::path data_dir;
};

using Answer = Result<std::string>;  // a command's answer: the JSON text of its value
using runtime::awaitable;

struct CommandContext {
    AppState& state;
    AppHandle& app;
    void emit(const std::string& name, std::string payload_json) const {
        if (app.emit) app.emit(name, std::move(payload_json));
    }
};

}  // namespace tessiva
