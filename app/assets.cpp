/*
 * Serves the page's files out of a table of compressed entries held in memory. A request path is
 * first normalised into a table key, then tried under a few candidate names, and the entry found
 * is inflated and given a content type. The content type follows the path of the entry that
 * answered, not the requested path, so a page served as a fallback is still labelled as HTML.
 */
#include "app/asset_table.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "base/hex.hpp"

namespace tessiva {

namespace {

// The request path as a table key: no query or fragment, percent-escapes decoded, no leading or
// trailing "/".
std::string table_key(std::string_view path) {
    // The cut comes before decoding, so an escaped "%3F" becomes a literal "?" in the key instead
    // of starting a query.
    path = path.substr(0, path.find_first_of("?#"));
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        // An escape needs two hex digits after the "%"; anything else, such as "%zz" or a trailing
        // "%2", is kept as it stands.
        if (path[i] == '%' && i + 2 < path.size()) {
            int hi = hex_value(path[i + 1]), lo = hex_value(path[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(path[i]);
    }
    // Slashes are trimmed after decoding, so an escaped "%2F" at either end goes too. A path of
    // slashes alone gives the empty key.
    std::size_t b = out.find_first_not_of('/');
    if (b == std::string::npos) return {};
    std::size_t e = out.find_last_not_of('/');
    return out.substr(b, e - b + 1);
}

// Scans linearly, so it does not depend on the table's order. The pointer refers into the table's
// own storage.
const PackedEntry* find_entry(std::span<const PackedEntry> table, std::string_view key) {
    if (key.empty()) return nullptr;
    auto it = std::find_if(table.begin(), table.end(), [&](const PackedEntry& e) { return key == e.path; });
    return it == table.end() ? nullptr : &*it;
}

std::optional<std::string> inflate_entry(const PackedEntry& e) {
    std::string out(e.original_size, '\0');
    uLongf len = static_cast<uLongf>(e.original_size);
    if (e.original_size == 0) return out;
    // `len` goes in as the buffer's capacity and comes back as the bytes written; a result shorter
    // than the recorded size counts as failure.
    int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &len, e.data, static_cast<uLong>(e.size));
    if (rc != Z_OK || len != e.original_size) return std::nullopt;
    return out;
}

}  // namespace

std::string content_type_for(std::string_view path) {
    static const std::array<std::pair<std::string_view, std::string_view>, 22> types = {{
        {"html", "text/html"},           {"htm", "text/html"},
        {"js", "text/javascript"},       {"mjs", "text/javascript"},
        {"css", "text/css"},             {"json", "application/json"},
        {"map", "application/json"},     {"webmanifest", "application/manifest+json"},
        {"svg", "image/svg+xml"},        {"png", "image/png"},
        {"jpg", "image/jpeg"},           {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},            {"webp", "image/webp"},
        {"ico", "image/x-icon"},         {"woff", "font/woff"},
        {"woff2", "font/woff2"},         {"ttf", "font/ttf"},
        {"otf", "font/otf"},             {"wasm", "application/wasm"},
        {"txt", "text/plain"},           {"xml", "application/xml"},
    }};
    // Only the last segment is searched for a dot: "v1.2/readme" has no extension.
    auto slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot + 1 == name.size()) return "application/octet-stream";
    std::string ext(name.substr(dot + 1));
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& [e, type] : types) {
        if (e == ext) return std::string(type);
    }
    return "application/octet-stream";
}

std::optional<PackedAsset> find_asset_in(std::span<const PackedEntry> table, std::string_view path) {
    std::string key = table_key(path);
    const PackedEntry* entry = find_entry(table, key);
    // "/docs/?x=1" tries "docs", "docs.html", "docs/index.html" and finally "index.html".
    if (!entry) entry = find_entry(table, key + ".html");
    if (!entry && !key.empty()) entry = find_entry(table, key + "/index.html");
    if (!entry) entry = find_entry(table, "index.html");
    if (!entry) return std::nullopt;
    auto body = inflate_entry(*entry);
    if (!body) return std::nullopt;
    return PackedAsset{entry->path, content_type_for(entry->path), std::move(*body)};
}

std::optional<PackedAsset> find_packed_asset(std::string_view path) { return find_asset_in(packed_entries(), path); }

}  // namespace tessiva
