// Build tool: packs every file below a folder into a C++ table of zlib-compressed entries keyed by
// relative path. Usage: pack_assets <folder> <output.cpp>. The output is rewritten only when its
// text changes, so an unchanged page build does not recompile anything.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes unchanged, which both the recorded size and the later comparison
// with the old output rely on.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Bytes outside printable ASCII become three-digit octal escapes, for example 0xC3 as \303. An
// octal escape ends after three digits, so a digit that follows in the path is not absorbed into
// it, as could happen with a hex escape.
std::string c_string_literal(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: pack_assets <folder> <output.cpp>\n";
        return 2;
    }
    fs::path root = argv[1];
    fs::path out_path = argv[2];
    std::vector<std::string> files;
    std::error_code ec;
    if (fs::is_directory(root, ec)) {
        // The error_code forms report a failed step through `ec` instead of throwing. The loop
        // stops on an error, and the check after it turns that into exit status 1, so a partial
        // listing is never packed.
        for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::follow_directory_symlink, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            // The generic form uses "/" on every platform, matching the keys made from request
            // paths.
            if (it->is_regular_file()) files.push_back(fs::relative(it->path(), root).generic_string());
        }
    }
    if (ec) {
        std::cerr << "pack_assets: cannot read " << root << ": " << ec.message() << "\n";
        return 1;
    }
    // Directory iteration has no specified order. Sorting keeps the numbering of the arrays and
    // the generated text stable, which the unchanged-output check needs.
    std::sort(files.begin(), files.end());

    std::ostringstream src;
    src << "// Generated from the page build by pack_assets; not edited by hand.\n"
        << "#include \"app/asset_table.hpp\"\n\nnamespace tessiva {\n\nnamespace {\n\n";
    std::ostringstream table;
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string raw = read_all(root / files[i]);
        // `cap` starts as zlib's worst-case size for this input and is overwritten with the actual
        // compressed size, to which the buffer is then cut.
        uLongf cap = compressBound(static_cast<uLong>(raw.size()));
        std::vector<unsigned char> packed(cap);
        if (compress2(packed.data(), &cap, reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                      Z_BEST_COMPRESSION) != Z_OK) {
            std::cerr << "pack_assets: cannot compress " << files[i] << "\n";
            return 1;
        }
        packed.resize(cap);
        src << "// " << files[i] << "\nconst unsigned char file_" << i << "[] = {";
        for (std::size_t b = 0; b < packed.size(); ++b) {
            if (b % 24 == 0) src << "\n";
            src << static_cast<unsigned>(packed[b]) << ",";
        }
        src << "\n};\n\n";
        // The uncompressed size is stored as well, because the reader allocates exactly that much
        // and rejects any other result.
        table << "    {" << c_string_literal(files[i]) << ", file_" << i << ", sizeof file_" << i << ", " << raw.size()
              << "u},\n";
    }
    // C++ has no zero-length arrays, so an empty folder gets a function that returns an empty
    // span.
    if (files.empty()) {
        src << "}  // namespace\n\nstd::span<const PackedEntry> packed_entries() { return {}; }\n\n}  // namespace tessiva\n";
    } else {
        src << "const PackedEntry entries[] = {\n"
            << table.str() << "};\n\n}  // namespace\n\n"
            << "std::span<const PackedEntry> packed_entries() { return entries; }\n\n}  // namespace tessiva\n";
    }

    std::string text = src.str();
    if (fs::exists(out_path) && read_all(out_path) == text) return 0;
    // `ec` is not examined here; if the folder could not be made, opening the temporary file fails
    // and is reported below.
    fs::create_directories(out_path.parent_path(), ec);
    fs::path tmp = out_path;
    // The text goes to a sibling file first, so a failed write leaves the previous output in
    // place. The inner block closes the stream before the rename.
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary);
        out << text;
        if (!out) {
            std::cerr << "pack_assets: cannot write " << tmp << "\n";
            return 1;
        }
    }
    fs::rename(tmp, out_path);
    std::cout << "packed " << files.size() << " files from " << root.string() << "\n";
    return 0;
}
