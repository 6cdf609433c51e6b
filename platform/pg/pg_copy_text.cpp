/*
 * Decodes both COPY formats: a stateless unescaper for one text field, and an incremental parser
 * for the binary stream. The parser gathers input in `pending`, hands over each whole row as views
 * into that buffer, then drops what it consumed. Header and trailer state persists between calls,
 * so pieces must be fed in stream order, with finish() called after the last.
 */
#include "platform/pg/pg_copy_text.hpp"

#include "base/hex.hpp"

namespace tessiva {

// `raw` must not view `out`, which is cleared before `raw` is read.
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
            // Takes at most two hex digits: \x41 gives 4 * 16 + 1 = 65, 'A'. With no digit after
            // it, the x stands for itself.
            case 'x': {
                int v = 0, n = 0;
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
                    // Up to two more octal digits follow: \101 gives (1 * 8 + 0) * 8 + 1 = 65.
                    for (int n = 1; n < 3 && i + 1 < raw.size() && raw[i + 1] >= '0' && raw[i + 1] <= '7'; ++n)
                        v = v * 8 + (raw[++i] - '0');
                    out += static_cast<char>(v);
                } else {
                    out += e;
                }
        }
    }
}

namespace {

// Big-endian read; the caller must have checked that four bytes remain. Going through unsigned
// char stops bytes from 0x80 up from sign-extending over the others.
std::uint32_t be32(std::string_view s, std::size_t pos) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[pos])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[pos + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[pos + 2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[pos + 3]));
}

// The explicit length keeps the final NUL, which is part of the signature.
constexpr std::string_view COPY_SIGNATURE("PGCOPY\n\377\r\n\0", 11);

}  // namespace

Result<void> PgCopyBinaryReader::feed(std::string_view data, const std::function<Result<void>(const Fields&)>& on_row) {
    pending.append(data);
    std::string_view s = pending;
    std::size_t pos = 0;
    Result<void> outcome;
    for (;;) {
        // Checked first, so bytes after the trailer fail even when they come in a later call.
        if (ended) {
            if (pos < s.size()) outcome = fail("data after the end of a binary COPY");
            break;
        }
        if (!header_read) {
            if (s.size() - pos < 19) break;
            if (s.substr(pos, 11) != COPY_SIGNATURE) {
                outcome = fail("not a binary COPY stream");
                break;
            }
            // The fixed header is 11 signature bytes, 4 of flags and 4 of extension length, hence
            // offset 15 and size 19. The extension is skipped unread.
            const std::size_t ext = be32(s, pos + 15);
            if (s.size() - pos - 19 < ext) break;
            pos += 19 + ext;
            header_read = true;
            continue;
        }
        if (s.size() - pos < 2) break;
        // The signed 16-bit cast turns the trailer's 0xFF 0xFF into -1.
        const auto count = static_cast<std::int16_t>(static_cast<unsigned char>(s[pos]) << 8 | static_cast<unsigned char>(s[pos + 1]));
        if (count == -1) {
            ended = true;
            pos += 2;
            continue;
        }
        if (count < 0) {
            outcome = fail("a binary COPY row with a negative field count");
            break;
        }
        std::size_t p = pos + 2;
        fields.clear();
        bool complete = true;
        for (int i = 0; i < count; ++i) {
            if (s.size() - p < 4) {
                complete = false;
                break;
            }
            const auto len = static_cast<std::int32_t>(be32(s, p));
            p += 4;
            // Null is length -1; length 0 goes on to give an empty value.
            if (len == -1) {
                fields.emplace_back(std::nullopt);
                continue;
            }
            if (len < 0) return fail("a binary COPY field with a negative length");
            if (s.size() - p < static_cast<std::size_t>(len)) {
                complete = false;
                break;
            }
            fields.emplace_back(s.substr(p, static_cast<std::size_t>(len)));
            p += static_cast<std::size_t>(len);
        }
        if (!complete) break;
        if (auto ok = on_row(fields); !ok) {
            outcome = std::move(ok);
            break;
        }
        // Moves only once the row is accepted, so an incomplete row stays in `pending` and is
        // parsed again from its field count.
        pos = p;
    }
    // This invalidates the views in `fields`.
    pending.erase(0, pos);
    return outcome;
}

Result<void> PgCopyBinaryReader::finish() const {
    if (!ended || !pending.empty()) return fail("a binary COPY stream ended early");
    return {};
}

}  // namespace tessiva
