#include "kelvara/cli/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/repr.hpp"

namespace kelvara::cli {
namespace {

[[noreturn]] void fail(int error, const std::filesystem::path& path) {
    throw core::OSError("[Errno " + std::to_string(error) + "] " + std::strerror(error) + ": " +
                        core::repr(path.string()));
}

// Closes the descriptor and removes the temporary file unless committed.
struct TempFile {
    int fd = -1;
    std::string name;
    bool committed = false;
    ~TempFile() {
        if (fd >= 0) ::close(fd);
        if (!committed && !name.empty()) ::unlink(name.c_str());
    }
};

void write_all(int fd, std::string_view bytes, const std::filesystem::path& path) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno, path);
        }
        written += static_cast<std::size_t>(n);
    }
}

mode_t new_file_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

}  // namespace

void write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::path target = path;
    std::error_code ec;
    if (std::filesystem::is_symlink(target, ec)) {
        const auto resolved = std::filesystem::weakly_canonical(target, ec);
        if (!ec) target = resolved;
    }
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) fail(EISDIR, path);
    // A device, pipe or socket (/dev/null, /dev/stdout, a FIFO) is written
    // in place: renaming over it would replace the node with a plain file.
    if (exists && !S_ISREG(existing.st_mode)) {
        const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) fail(errno, path);
        TempFile device;
        device.fd = fd;
        write_all(fd, bytes, path);
        return;
    }

    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    std::string pattern =
        (folder / std::string(".").append(target.filename().string()).append(".kelvara-XXXXXX"))
            .string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');

    TempFile temp;
    temp.fd = ::mkstemp(name.data());
    if (temp.fd < 0) fail(errno, path);
    temp.name = name.data();

    const mode_t mode = exists ? static_cast<mode_t>(existing.st_mode & 07777) : new_file_mode();
    if (::fchmod(temp.fd, mode) != 0) fail(errno, path);

    write_all(temp.fd, bytes, path);
    if (::fsync(temp.fd) != 0) fail(errno, path);
    const int fd = temp.fd;
    temp.fd = -1;
    if (::close(fd) != 0) fail(errno, path);
    if (::rename(temp.name.c_str(), target.c_str()) != 0) fail(errno, path);
    temp.committed = true;

    // Make the rename itself durable; a folder that cannot be synced is no error.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

}  // namespace kelvara::cli
