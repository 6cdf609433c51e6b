#pragma once
// Export output that never destroys the user's previous file: everything is written to a
// temporary file beside the target, which replaces the target (one rename) only after every
// write, the flush to disk and the close succeeded. Until then, and after any failure, the
// target is exactly as it was.
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"

namespace tessiva {

class OutputFile {
public:
    // Creates the temporary file in the target's directory (new files: read and write for
    // everyone less the umask; an existing target keeps its permission bits). Failure: the
    // system's error text.
    static Result<OutputFile> create(const std::string& target);

    OutputFile(OutputFile&& o) noexcept;
    OutputFile& operator=(OutputFile&&) = delete;
    OutputFile(const OutputFile&) = delete;
    ~OutputFile();  // not committed: closes and removes the temporary file

    // Hands the temporary file's descriptor to the caller, who closes it (or passes it to commit).
    int release_fd() { return std::exchange(fd_, -1); }
    // Writes all of `text` to the descriptor this object still holds; the system's error text.
    Result<void> write_all(std::string_view text);
    // Flushes `fd` (the temporary file's descriptor) to disk, closes it (fd becomes -1) and renames
    // the temporary file over the target; failure: the system's error text, the temporary file
    // is removed and the target untouched.
    Result<void> commit(int& fd);
    // The same with the descriptor this object still holds.
    Result<void> commit() { return commit(fd_); }

private:
    OutputFile() = default;
    int fd_ = -1;
    std::string target_;
    std::string temp_;
};

// Writes `text` as the whole content of `path` through an OutputFile; the system's error text.
Result<void> write_file_atomically(const std::string& path, std::string_view text);

}  // namespace tessiva
