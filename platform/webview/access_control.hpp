#pragma once
// Which caller may call what: the shell's own operations are granted per window and origin by the
// application's access list; the program's commands are accepted from the same trusted source only.
// Pure decisions, no toolkit types, so they are testable without a display.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessiva {

// One grant: `operations` (e.g. "plugin:dialog|save") callable from `windows` when the calling
// page's origin is one of `origins` ("scheme://host[:port]", lower case).
struct AccessEntry {
    std::vector<std::string> windows;
    std::vector<std::string> origins;
    std::vector<std::string> operations;
};

struct AccessControlList {
    std::vector<AccessEntry> entries;
};

// Where a call comes from: the window's label and the URI of the page that sent it.
struct CallSource {
    std::string window;
    std::string page_uri;
};

// "scheme://host[:port]" of an absolute hierarchical URI, scheme and host lower-cased; nullopt
// when the URI has no authority or carries user information.
std::optional<std::string> uri_origin(std::string_view uri);

// True when some entry grants `operation` to `source`.
bool shell_operation_allowed(const AccessControlList& acl, const CallSource& source, std::string_view operation);

// True when `source` is a window and origin that some entry trusts at all (the program's commands).
bool command_source_allowed(const AccessControlList& acl, const CallSource& source);

// True when a navigation of the web view to `uri` stays on a trusted origin.
bool navigation_allowed(const AccessControlList& acl, std::string_view uri);

}  // namespace tessiva
