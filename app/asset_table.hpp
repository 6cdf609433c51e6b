#pragma once
// The layout of the generated table of packed page files, and the look-up over any such table.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/assets.hpp"

namespace tessiva {

// One packed file: its path relative to the page's root ("index.html", "assets/x.js") and its
// zlib-compressed bytes.
struct PackedEntry {
    const char* path;
    const unsigned char* data;
    std::size_t size;
    std::size_t original_size;
};

// The table generated from the page build; sorted by path.
std::span<const PackedEntry> packed_entries();

// Content type chosen from the path's extension (application/octet-stream when unknown).
std::string content_type_for(std::string_view path);

// find_packed_asset over `table` instead of the built-in one.
std::optional<PackedAsset> find_asset_in(std::span<const PackedEntry> table, std::string_view path);

}  // namespace tessiva
