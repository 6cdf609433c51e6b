#pragma once
// The page's files, packed into the executable at build time (compressed, keyed by path).
#include <optional>
#include <string>
#include <string_view>

namespace tessiva {

struct PackedAsset {
    std::string path;          // the packed path that answered, e.g. "index.html"
    std::string content_type;  // from the extension
    std::string body;          // decompressed bytes
};

// Looks `path` up (leading "/" and query ignored) with the fallbacks path, path + ".html",
// path + "/index.html", then "index.html"; nullopt only when nothing is packed at all.
std::optional<PackedAsset> find_packed_asset(std::string_view path);

}  // namespace tessiva
