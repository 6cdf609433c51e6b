/*
 * Writes buffered bytes to a descriptor, going on after short writes and interrupts, and sends the
 * CSV header through that same buffer.
 */
#include "core/query/csv_sink.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>


namespace tessiva {

BufferedFile::~BufferedFile() {
    if (fd >= 0) {
        (void)flush();
        ::close(fd);
    }
}

Result<void> BufferedFile::flush() {
    std::size_t done = 0;
    while (done < buf.size()) {
        ssize_t n = ::write(fd, buf.data() + done, buf.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::string e = std::strerror(errno);
            // Drops just the bytes already written, so that the flush in the destructor does not
            // send them twice.
            buf.erase(0, done);
            return fail(e);
        }
        done += static_cast<std::size_t>(n);
    }
    buf.clear();
    return {};
}

Result<void> CsvStream::columns(const std::vector<std::string>& names) {
    if (!include_headers) return {};
    line.clear();
    append_csv_header(line, names);
    if (auto w = file.write(line); !w) return fail(ErrorKind::io, "Failed to write header: " + w.error());
    return {};
}

}  // namespace tessiva
