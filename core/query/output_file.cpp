#include "core/query/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "base/uuid.hpp"

namespace tessiva {

namespace {
std::string sys_error(int e) { return std::strerror(e); }
}  // namespace

Result<OutputFile> OutputFile::create(const std::string& target) {
    namespace fs = std::filesystem;
    OutputFile out;
    // Through a symbolic link the file it names is replaced, not the link.
    std::error_code ec;
    fs::path real = fs::path(target);
    if (fs::is_symlink(real, ec)) {
        auto resolved = fs::weakly_canonical(real, ec);
        if (!ec) real = resolved;
    }
    out.target_ = real.string();
    struct stat existing {};
    const bool exists = ::stat(out.target_.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) return fail(sys_error(EISDIR));
    fs::path dir = real.parent_path();
    std::string base = real.filename().string();
    for (int attempt = 0; attempt < 16; ++attempt) {
        auto id = new_uuid_v4();
        if (!id) return std::move(id).take_error();
        fs::path temp = dir / ("." + base + "." + id->substr(0, 8) + ".part");
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return fail(sys_error(errno));
        }
        out.fd_ = fd;
        out.temp_ = temp.string();
        if (exists) (void)::fchmod(fd, existing.st_mode & 07777);
        return out;
    }
    return fail(sys_error(EEXIST));
}

OutputFile::OutputFile(OutputFile&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), target_(std::move(o.target_)), temp_(std::move(o.temp_)) {
    o.temp_.clear();
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

Result<void> OutputFile::write_all(std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(sys_error(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

Result<void> OutputFile::commit(int& fd) {
    if (fd < 0 || temp_.empty()) return fail(sys_error(EBADF));
    // Data reaches the disk before the name changes, so a crash never leaves a short file.
    if (::fdatasync(fd) != 0 && errno != EINVAL) return fail(sys_error(errno));
    if (::close(std::exchange(fd, -1)) != 0) return fail(sys_error(errno));
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return fail(sys_error(errno));
    temp_.clear();
    return {};
}

Result<void> write_file_atomically(const std::string& path, std::string_view text) {
    auto out = OutputFile::create(path);
    if (!out) return std::move(out).take_error();
    if (auto w = out->write_all(text); !w) return w;
    return out->commit();
}

}  // namespace tessiva
