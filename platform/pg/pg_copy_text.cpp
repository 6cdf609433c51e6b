/*
 * Decodes the escapes of one COPY field in a single left-to-right pass; the index steps over each
 * escape as it is read, so a decoded byte is never taken for the start of another.
 */
#include "platform/pg/pg_copy_text.hpp"

#include "base/hex.hpp"

namespace tessiva {

void copy_unescape(std::string_view raw, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char ch = raw[i];
        if (ch != '\\' || i + 1 == raw.size()) {
            out += ch;
            continue;
        }
        char e = raw[++i];
        switch (e) {
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'v': out += '\v'; break;
            case 'x': {
                int v = 0, n = 0;
                // Takes two digits at most: \x414 gives "A4". With no digit after it, the x stands
                // for itself.
                while (n < 2 && i + 1 < raw.size() && hex_value(raw[i + 1]) >= 0) {
                    v = v * 16 + hex_value(raw[++i]);
                    ++n;
                }
                if (n == 0) out += 'x';
                else out += static_cast<char>(v);
                break;
            }
            default:
                if (e >= '0' && e <= '7') {
                    int v = e - '0';
                    // Up to three octal digits: \101 is 65, "A". The cast keeps the low byte of a
                    // value above 255.
                    for (int n = 1; n < 3 && i + 1 < raw.size() && raw[i + 1] >= '0' && raw[i + 1] <= '7'; ++n)
                        v = v * 8 + (raw[++i] - '0');
                    out += static_cast<char>(v);
                } else {
                    out += e;
                }
        }
    }
}

}  // namespace tessiva
