#include "kelvara/core/file_read.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

namespace kelvara::core {

FileReadError::FileReadError(std::string path, FileReadFault fault, std::string reason)
    : Error(path + ": unreadable (" + reason + ")"),
      path_(std::move(path)),
      fault_(fault),
      reason_(std::move(reason)) {}

namespace {
std::string limit_text_of(std::size_t max_bytes) {
    constexpr std::size_t kMiB = std::size_t{1024} * 1024;
    return max_bytes % kMiB == 0 && max_bytes != 0 ? std::to_string(max_bytes / kMiB) + " MiB"
                                                   : std::to_string(max_bytes) + " bytes";
}
}  // namespace

FileTooLargeError::FileTooLargeError(std::string path, std::size_t max_bytes)
    : Error(path + ": file is larger than " + limit_text_of(max_bytes)),
      path_(std::move(path)),
      max_bytes_(max_bytes) {}

std::string FileTooLargeError::limit_text() const { return limit_text_of(max_bytes_); }

namespace {

// Closes the descriptor on every way out.
struct Descriptor {
    int fd;
    explicit Descriptor(int descriptor) : fd(descriptor) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

[[noreturn]] void unreadable(const std::string& shown, int error) {
    throw FileReadError(shown, FileReadFault::unreadable, std::strerror(error));
}

// Reads up to `size` bytes; fewer only at the end of the file.
std::size_t read_fully(int fd, char* out, std::size_t size, const std::string& shown) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, out + done, size - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            unreadable(shown, errno);
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

}  // namespace

namespace {

// Opens `path` without waiting (a FIFO opens at once, the type check then
// refuses it).
int open_for_reading(const std::filesystem::path& path, const std::string& shown) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        // A path through a plain file ("a.json/b") is as missing as no file.
        if (error == ENOENT || error == ENOTDIR)
            throw FileNotFoundError(shown + ": file not found");
        unreadable(shown, error);
    }
    return fd;
}

// The status of the open handle, refusing anything but a regular file, and
// the handle switched back to blocking reads.
struct stat regular_status(int fd, const std::string& shown) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) unreadable(shown, errno);
    if (S_ISDIR(info.st_mode)) {
        throw FileReadError(shown, FileReadFault::not_regular, std::strerror(EISDIR));
    }
    if (!S_ISREG(info.st_mode)) {
        throw FileReadError(shown, FileReadFault::not_regular, "not a regular file");
    }
    return info;
}

void make_blocking(int fd, const std::string& shown) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) unreadable(shown, errno);
}

}  // namespace

void read_regular_file_into(const std::filesystem::path& path, std::size_t max_bytes,
                            const FileBuffer& buffer_for) {
    const std::string shown = path.string();
    const Descriptor file{open_for_reading(path, shown)};
    const struct stat info = regular_status(file.fd, shown);
    if (info.st_size < 0 || static_cast<std::uintmax_t>(info.st_size) > max_bytes) {
        throw FileTooLargeError(shown, max_bytes);
    }
    // A regular file never blocks; plain blocking reads from here on.
    make_blocking(file.fd, shown);

    const auto size = static_cast<std::size_t>(info.st_size);
    char* out = buffer_for(size);
    // The size read is the size fstat saw: a file that shrinks or grows in
    // the meantime is refused rather than read half old, half new.
    char probe = 0;
    if (read_fully(file.fd, out, size, shown) != size ||
        read_fully(file.fd, &probe, 1, shown) != 0) {
        throw FileReadError(shown, FileReadFault::unreadable, "the file changed while it was read");
    }
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapping_(std::exchange(other.mapping_, nullptr)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    MappedFile moved(std::move(other));
    std::swap(data_, moved.data_);
    std::swap(size_, moved.size_);
    std::swap(mapping_, moved.mapping_);
    return *this;
}

MappedFile::~MappedFile() {
    if (mapping_ != nullptr) ::munmap(mapping_, size_);
}

MappedFile map_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
    const std::string shown = path.string();
    const Descriptor file{open_for_reading(path, shown)};
    const struct stat info = regular_status(file.fd, shown);
    if (info.st_size < 0 || static_cast<std::uintmax_t>(info.st_size) > max_bytes) {
        throw FileTooLargeError(shown, max_bytes);
    }
    MappedFile mapped;
    if (info.st_size == 0) return mapped;
    const auto size = static_cast<std::size_t>(info.st_size);
    void* base = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.fd, 0);
    if (base == MAP_FAILED) unreadable(shown, errno);
#ifdef MADV_NOHUGEPAGE
    // A file written in one go may sit in the page cache as huge pages, which
    // would make every touched 4 KiB of a sparsely read table cost 2 MiB of
    // resident memory. The advice only saves memory, so its failure is ignored.
    (void)::madvise(base, size, MADV_NOHUGEPAGE);
#endif
    mapped.mapping_ = base;
    mapped.data_ = static_cast<const unsigned char*>(base);
    mapped.size_ = size;
    return mapped;
}

std::string read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
    std::string out;
    read_regular_file_into(path, max_bytes, [&out](std::size_t size) {
        out.resize(size);
        return out.data();
    });
    return out;
}

std::string read_regular_file_capped(const std::filesystem::path& path, std::uint64_t cap,
                                     const FileSizeCheck& check_size) {
    const std::string shown = path.string();
    const Descriptor file{open_for_reading(path, shown)};
    const struct stat info = regular_status(file.fd, shown);
    const auto size = static_cast<std::uint64_t>(info.st_size < 0 ? 0 : info.st_size);
    if (check_size) check_size(size);
    make_blocking(file.fd, shown);

    // The first read asks for one byte past the reported size, so a file that
    // grew shows at once; later reads double, never past the cap.
    constexpr std::uint64_t kMinChunk = 64 * 1024;
    std::string out;
    std::uint64_t want = std::min(cap, size == UINT64_MAX ? size : size + 1);
    while (out.size() < cap) {
        if (want == 0) want = std::min<std::uint64_t>(cap - out.size(), kMinChunk);
        const std::size_t have = out.size();
        out.resize(have + static_cast<std::size_t>(want));
        const std::size_t got =
            read_fully(file.fd, out.data() + have, static_cast<std::size_t>(want), shown);
        out.resize(have + got);
        if (got < want) break;
        want = std::min<std::uint64_t>(cap - out.size(),
                                       std::max<std::uint64_t>(out.size(), kMinChunk));
    }
    return out;
}

}  // namespace kelvara::core
