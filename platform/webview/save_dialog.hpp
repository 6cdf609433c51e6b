#pragma once
// The native save-file dialog the page asks for when exporting.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

typedef struct _GtkWindow GtkWindow;

namespace tessiva {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot
};

struct SaveRequest {
    std::string default_path;  // a file name, or a path whose folder the dialog opens in
    std::vector<FileFilter> filters;
};

// Reads {"defaultPath": text?, "filters": [{"name": text, "extensions": [text]}]?}.
Result<SaveRequest> decode_save_request(const Json& args);

// Shows the dialog over `parent` (main thread); `done` gets the chosen path, or nullopt on cancel.
void show_save_dialog(GtkWindow* parent, const SaveRequest& request,
                      std::function<void(std::optional<std::string>)> done);

}  // namespace tessiva
