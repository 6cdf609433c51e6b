#pragma once
// Export output that never destroys the user's previous file: everything is written to a
// temporary file beside the target, which replaces the target (one rename) only after every
// write, the flush to disk and the close succeeded. Until then, and after any failure, the
// target is exactly as it was.
//
// The rename replaces the named path itself: a symbolic link there is replaced by the new file
// and whatever it pointed to is left alone, so a link planted in a shared directory (/tmp) can
// never redirect an export. The temporary file is readable by its owner only until the rename.
#include <string>
#include <string_view>
#include <utility>

#include <sys/types.h>

#include "base/result.hpp"

namespace tessiva {

class OutputFile {
public:
    // Removes temporary files that an earlier export to `target` left behind (a crash, a kill),
    // then creates a new one (mode 0600) in the target's directory. Failure: the system's error text.
    static Result<OutputFile> create(const std::string& target);

    OutputFile(OutputFile&& o) noexcept;
    OutputFile& operator=(OutputFile&&) = delete;
    OutputFile(const OutputFile&) = delete;
    ~OutputFile();  // not committed: closes and removes the temporary file

    // Hands the temporary file's descriptor to the caller, who closes it (or passes it to commit).
    int release_fd() { return std::exchange(fd_, -1); }
    // Writes all of `text` to the descriptor this object still holds; the system's error text.
    Result<void> write_all(std::string_view text);
    // Flushes `fd` (the temporary file's descriptor) to disk, closes it (fd becomes -1), gives the
    // file its final mode (the replaced file's, else read and write for everyone less the umask)
    // and renames it onto the target path; failure: the system's error text, the temporary file
    // is removed and the target untouched.
    Result<void> commit(int& fd);
    // The same with the descriptor this object still holds.
    Result<void> commit() { return commit(fd_); }

private:
    OutputFile() = default;
    int fd_ = -1;
    // A second descriptor of the temporary file holding its lock until the rename: a file whose
    // lock can be taken belongs to no running export and may be cleaned up.
    int lock_fd_ = -1;
    mode_t final_mode_ = 0644;
    std::string target_;
    std::string temp_;
};

// Writes `text` as the whole content of `path` through an OutputFile; the system's error text.
Result<void> write_file_atomically(const std::string& path, std::string_view text);

}  // namespace tessiva
