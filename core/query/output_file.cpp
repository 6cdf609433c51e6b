#include "core/query/output_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#include "base/uuid.hpp"

namespace tessiva {

namespace {

std::string sys_error(int e) { return std::strerror(e); }

constexpr std::string_view PART_SUFFIX = ".part";
constexpr std::size_t PART_ID_CHARS = 8;

// The process's permission mask, read without changing it (umask() would, for every thread).
mode_t current_umask() {
    mode_t mask = 022;
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            unsigned value = 0;
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = static_cast<mode_t>(value & 0777);
                break;
            }
        }
        std::fclose(f);
    }
    return mask;
}

// "." + base + "." + 8 hex digits + ".part": the temporary files of exports to `base`.
bool is_part_of(std::string_view name, std::string_view base) {
    const std::size_t want = 1 + base.size() + 1 + PART_ID_CHARS + PART_SUFFIX.size();
    if (name.size() != want || name[0] != '.' || name.substr(1, base.size()) != base || name[1 + base.size()] != '.')
        return false;
    if (!name.ends_with(PART_SUFFIX)) return false;
    for (char c : name.substr(2 + base.size(), PART_ID_CHARS))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Removes the temporary files of earlier exports to `base` in `dir` that no running export holds:
// only regular files of this user whose lock is free (a killed process's lock is gone with it).
void remove_left_parts(const std::filesystem::path& dir, std::string_view base) {
    int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return;
    DIR* d = ::fdopendir(dfd);
    if (!d) {
        ::close(dfd);
        return;
    }
    while (dirent* e = ::readdir(d)) {
        if (!is_part_of(e->d_name, base)) continue;
        struct stat st {};
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        int fd = ::openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened {};
        if (::fstat(fd, &opened) == 0 && opened.st_ino == st.st_ino && opened.st_dev == st.st_dev &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            (void)::unlinkat(dfd, e->d_name, 0);
        }
        ::close(fd);
    }
    ::closedir(d);
}

}  // namespace

Result<OutputFile> OutputFile::create(const std::string& target) {
    namespace fs = std::filesystem;
    OutputFile out;
    // The path as named: never resolved, so the rename replaces a link rather than its target.
    const fs::path path(target);
    out.target_ = target;
    struct stat existing {};
    const bool exists = ::lstat(target.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) return fail(sys_error(EISDIR));
    // A replaced regular file keeps its permission bits; a new file (or one in place of a link)
    // gets what creating it would give.
    out.final_mode_ = exists && S_ISREG(existing.st_mode) ? (existing.st_mode & 07777) : (0666 & ~current_umask());
    const fs::path dir = path.parent_path();
    const std::string base = path.filename().string();
    remove_left_parts(dir, base);
    for (int attempt = 0; attempt < 16; ++attempt) {
        auto id = new_uuid_v4();
        if (!id) return std::move(id).take_error();
        fs::path temp = dir / ("." + base + "." + id->substr(0, PART_ID_CHARS) + std::string(PART_SUFFIX));
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return fail(sys_error(errno));
        }
        // Locked before anything is written; if another export's clean-up took the name away
        // between the open and the lock, start again under a new name.
        struct stat mine {}, named {};
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &mine) != 0 || ::lstat(temp.c_str(), &named) != 0 ||
            mine.st_ino != named.st_ino || mine.st_dev != named.st_dev) {
            ::close(fd);
            continue;
        }
        int lock_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (lock_fd < 0) {
            int e = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            return fail(sys_error(e));
        }
        out.fd_ = fd;
        out.lock_fd_ = lock_fd;
        out.temp_ = temp.string();
        return out;
    }
    return fail(sys_error(EEXIST));
}

OutputFile::OutputFile(OutputFile&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      lock_fd_(std::exchange(o.lock_fd_, -1)),
      final_mode_(o.final_mode_),
      target_(std::move(o.target_)),
      temp_(std::move(o.temp_)) {
    o.temp_.clear();
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
    if (lock_fd_ >= 0) ::close(lock_fd_);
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
    if (fd < 0 || temp_.empty() || lock_fd_ < 0) return fail(sys_error(EBADF));
    // Data reaches the disk before the name changes, so a crash never leaves a short file.
    if (::fdatasync(fd) != 0 && errno != EINVAL) return fail(sys_error(errno));
    if (::close(std::exchange(fd, -1)) != 0) return fail(sys_error(errno));
    // Only the finished file gets its final (possibly wider) mode, just before it takes the name.
    if (::fchmod(lock_fd_, final_mode_) != 0) return fail(sys_error(errno));
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return fail(sys_error(errno));
    temp_.clear();
    ::close(std::exchange(lock_fd_, -1));
    return {};
}

Result<void> write_file_atomically(const std::string& path, std::string_view text) {
    auto out = OutputFile::create(path);
    if (!out) return std::move(out).take_error();
    if (auto w = out->write_all(text); !w) return w;
    return out->commit();
}

}  // namespace tessiva
