#include "kelvara/core/atomic_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/signal_cleanup.hpp"
#include "kelvara/core/text.hpp"

namespace kelvara::core {

namespace fs = std::filesystem;

namespace {

// ---- failures --------------------------------------------------------------

// "[Errno N] <reason>: '<path>'", of the kind the error number names.
[[noreturn]] void fail(int error, const fs::path& path, const std::string& reason) {
    std::string message =
        "[Errno " + std::to_string(error) + "] " + reason + ": " + repr(path.string());
    if (error == ENOENT) throw FileNotFoundError(std::move(message));
    if (error == EACCES || error == EPERM) throw PermissionError(std::move(message));
    throw OSError(std::move(message));
}

[[noreturn]] void fail(int error, const fs::path& path) { fail(error, path, std::strerror(error)); }

// ---- temporary files of writes in progress -----------------------------------
//
// Each staged file is enlisted with the signal cleanup. A write that finds
// the table full still removes its temporary file on every error path; only
// the signal cleanup misses it.

int register_live(const std::string& path) noexcept { return signal_cleanup::enlist_file(path); }

void unregister_live(int slot) noexcept { signal_cleanup::release(slot); }

void (*after_staging_hook)(const fs::path&) = nullptr;

// ---- the staged file ----------------------------------------------------------

// The random part of a temporary name: RANDOM_LENGTH characters of
// RANDOM_ALPHABET (is_temporary_file_name recognises exactly these).
constexpr char RANDOM_ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
constexpr std::size_t RANDOM_LENGTH = 8;

std::string random_part() {
    thread_local std::mt19937_64 engine{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof RANDOM_ALPHABET - 2);
    std::string out(RANDOM_LENGTH, 'x');
    for (char& c : out) c = RANDOM_ALPHABET[pick(engine)];
    return out;
}

// An exclusively created temporary file, registered for the signal cleanup;
// removed unless renamed onto its target.
class StagedFile {
  public:
    StagedFile(const fs::path& folder, const std::string& prefix, const std::string& suffix,
               const fs::path& shown) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            fs::path candidate = folder / (prefix + random_part() + suffix);
            // The kernel applies the umask to a new file's bits.
            const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                // Held until the file is closed, and let go by the kernel
                // when the process dies: a cleaner tells a live write from
                // the remains of a killed one by it. A file system without
                // such locks only loses that distinction.
                (void)::flock(fd, LOCK_EX | LOCK_NB);
                fd_ = fd;
                path_ = std::move(candidate);
                slot_ = register_live(path_.string());
                return;
            }
            if (errno != EEXIST) fail(errno, shown);
        }
        fail(EEXIST, shown);
    }
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!committed_) ::unlink(path_.c_str());  // already gone is fine
        unregister_live(slot_);
    }

    int fd() const noexcept { return fd_; }
    const fs::path& path() const noexcept { return path_; }

    void sync_and_close(const fs::path& shown) {
        // Nothing buffers in front of the descriptor: the sync is the flush.
        if (::fsync(fd_) != 0) fail(errno, shown);
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) fail(errno, shown);
    }

    void rename_onto(const fs::path& target, const fs::path& shown) {
        if (::rename(path_.c_str(), target.c_str()) != 0) fail(errno, shown);
        committed_ = true;
    }

  private:
    int fd_ = -1;
    fs::path path_;
    int slot_ = -1;
    bool committed_ = false;
};

void write_all(int fd, std::string_view data, const fs::path& shown) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno, shown);
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The end of the symbolic link `path`; a link that points nowhere or loops is
// refused rather than replaced by a regular file.
fs::path link_end(const fs::path& path) {
    std::error_code ec;
    fs::path end = fs::canonical(path, ec);
    if (!ec) return end;
    if (ec.value() == ELOOP) fail(ELOOP, path);
    std::error_code ignored;
    const fs::path points_to = fs::read_symlink(path, ignored);
    fail(ENOENT, path,
         "the symbolic link points to " + repr(points_to.string()) +
             ", which does not exist; write to an existing file or remove the link");
}

struct Target {
    fs::path path;        // where the rename lands (a link's end)
    bool exists = false;  // a regular file stands there
    struct stat status {};
};

// Looks at what stands at `path`; refuses what must not be replaced. A
// special file to be written in place is opened and its descriptor returned
// (the caller owns it); -1 otherwise.
int prepare_target(const fs::path& path, bool create_folders, bool special_in_place, Target& out) {
    out.path = path;
    struct stat link_status {};
    if (::lstat(path.c_str(), &link_status) == 0 && S_ISLNK(link_status.st_mode)) {
        out.path = link_end(path);
    }
    if (create_folders) {
        const fs::path folder = out.path.parent_path();
        std::error_code ec;
        if (!folder.empty()) fs::create_directories(folder, ec);
        if (ec) fail(ec.value(), folder);
    }
    if (::stat(out.path.c_str(), &out.status) != 0) {
        if (errno != ENOENT) fail(errno, path);
        return -1;
    }
    if (S_ISDIR(out.status.st_mode)) fail(EISDIR, path);
    if (!S_ISREG(out.status.st_mode)) {
        // Renaming over a device, pipe or socket would replace the node.
        if (!special_in_place) {
            fail(EINVAL, path, "not a regular file (a device, pipe or socket); nothing written");
        }
        const int fd = ::open(out.path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) fail(errno, path);
        return fd;
    }
    out.exists = true;
    // Whether this process may write the file itself: the rename needs only
    // the folder, and would otherwise replace a read-only or foreign file.
    if (::faccessat(AT_FDCWD, out.path.c_str(), W_OK, AT_EACCESS) != 0) fail(errno, path);
    if (out.status.st_uid != ::geteuid() && ::geteuid() != 0) {
        fail(EPERM, path,
             "the file belongs to another user, and replacing it would make it this user's");
    }
    return -1;
}

}  // namespace

// ---- the streaming writer --------------------------------------------------------

struct AtomicFileWriter::Impl {
    fs::path shown;
    Target target;
    fs::path folder;
    std::optional<StagedFile> staged;
    int special_fd = -1;  // a device, pipe or socket written in place
    bool done = false;

    ~Impl() {
        if (special_fd >= 0) ::close(special_fd);
        // `staged` removes its file unless it was renamed.
    }
};

AtomicFileWriter::AtomicFileWriter(const fs::path& path, const AtomicBytesOptions& options)
    : impl_(std::make_unique<Impl>()) {
    Impl& w = *impl_;
    w.shown = path;
    w.special_fd = prepare_target(path, options.create_folders,
                                  options.write_special_files_in_place, w.target);
    if (w.special_fd >= 0) return;
    w.folder = w.target.path.parent_path();
    if (w.folder.empty()) w.folder = ".";

    StagedFile& staged = w.staged.emplace(w.folder, options.prefix, options.suffix, path);
    if (w.target.exists) {
        const struct stat& status = w.target.status;
        // Owner first: a change of owner clears the set-id bits.
        if (status.st_uid != ::geteuid() &&
            ::fchown(staged.fd(), status.st_uid, status.st_gid) != 0) {
            fail(errno, path);
        }
        if (status.st_gid != ::getegid()) {
            // Only root, or a member of the group, may keep it; else the
            // file takes this user's group as any new file would.
            (void)::fchown(staged.fd(), static_cast<uid_t>(-1), status.st_gid);
        }
        if (::fchmod(staged.fd(), status.st_mode & 07777) != 0) fail(errno, path);
    }
    if (after_staging_hook != nullptr) after_staging_hook(staged.path());
}

AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&&) noexcept = default;
AtomicFileWriter& AtomicFileWriter::operator=(AtomicFileWriter&&) noexcept = default;
AtomicFileWriter::~AtomicFileWriter() = default;

void AtomicFileWriter::write(std::string_view data) {
    if (!impl_ || impl_->done) throw ValueError("write to an atomic file that is closed");
    Impl& w = *impl_;
    write_all(w.special_fd >= 0 ? w.special_fd : w.staged->fd(), data, w.shown);
}

void AtomicFileWriter::commit() {
    if (!impl_ || impl_->done) throw ValueError("commit of an atomic file that is closed");
    Impl& w = *impl_;
    w.done = true;
    if (w.special_fd >= 0) {
        const int fd = w.special_fd;
        w.special_fd = -1;
        if (::close(fd) != 0) fail(errno, w.shown);
        return;
    }
    w.staged->sync_and_close(w.shown);
    w.staged->rename_onto(w.target.path, w.shown);

    // Make the rename itself durable; a folder that cannot be synced (some
    // file systems refuse) is no error.
    const int dir = ::open(w.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
}

void AtomicFileWriter::abort() noexcept { impl_.reset(); }

namespace {

void write_atomic(const fs::path& path, std::string_view data, const std::string& prefix,
                  const std::string& suffix, bool create_folders, bool special_in_place) {
    AtomicFileWriter writer(path, {.prefix = prefix,
                                   .suffix = suffix,
                                   .create_folders = create_folders,
                                   .write_special_files_in_place = special_in_place});
    writer.write(data);
    writer.commit();
}

}  // namespace

void write_bytes_atomic(const fs::path& path, std::string_view data,
                        const AtomicBytesOptions& options) {
    write_atomic(path, data, options.prefix, options.suffix, options.create_folders,
                 options.write_special_files_in_place);
}

void write_text_atomic(const fs::path& path, std::string_view text,
                       const AtomicTextOptions& options) {
    if (options.encoding != "utf-8" && options.encoding != "utf8" && options.encoding != "UTF-8") {
        throw KeyError("unknown encoding: " + repr(options.encoding));
    }
    if (const std::size_t at = first_invalid_utf8(text); at != std::string_view::npos) {
        throw ValueError("'utf-8' codec can't encode the text: ill-formed byte at offset " +
                         std::to_string(at));
    }
#ifdef _WIN32
    std::string encoded;
    encoded.reserve(text.size());
    for (char c : text) {
        if (c == '\n') encoded.push_back('\r');
        encoded.push_back(c);
    }
    text = encoded;
#endif
    write_atomic(path, text, options.prefix, options.suffix, options.create_folders, false);
}

void install_temporary_file_cleanup() { signal_cleanup::install(); }

bool is_temporary_file_name(std::string_view file_name, std::string_view prefix,
                            std::string_view suffix) noexcept {
    if (file_name.size() != prefix.size() + RANDOM_LENGTH + suffix.size()) return false;
    if (!file_name.starts_with(prefix) || !file_name.ends_with(suffix)) return false;
    const std::string_view random = file_name.substr(prefix.size(), RANDOM_LENGTH);
    const std::string_view alphabet(RANDOM_ALPHABET, sizeof RANDOM_ALPHABET - 1);
    return random.find_first_not_of(alphabet) == std::string_view::npos;
}

bool temporary_file_in_use(const fs::path& path) noexcept {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    // What cannot be looked at is taken for a write in progress.
    if (fd < 0) return errno != ENOENT;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);  // lets go of the shared lock, if it was taken
    return held;
}

std::vector<fs::path> remove_abandoned_temporaries(const fs::path& folder, std::string_view prefix,
                                                   std::string_view suffix,
                                                   std::chrono::seconds min_age) noexcept {
    std::vector<fs::path> removed;
    try {
        std::error_code error;
        fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, error);
        if (error) return removed;
        const auto now = fs::file_time_type::clock::now();
        for (; it != fs::directory_iterator(); it.increment(error)) {
            if (error) break;
            const fs::path& path = it->path();
            if (!is_temporary_file_name(path.filename().string(), prefix, suffix)) continue;
            std::error_code file_error;
            if (!fs::is_regular_file(fs::symlink_status(path, file_error))) continue;
            const auto written = fs::last_write_time(path, file_error);
            if (file_error || now - written < min_age) continue;
            if (temporary_file_in_use(path)) continue;
            if (fs::remove(path, file_error)) removed.push_back(path);
        }
    } catch (const std::exception&) {
        // A path that cannot be built (no memory): what was removed stands.
    }
    return removed;
}

std::size_t live_temporary_files() noexcept {
    return signal_cleanup::live(signal_cleanup::Kind::file);
}

namespace detail {

void set_after_staging_hook(void (*hook)(const fs::path& temporary)) { after_staging_hook = hook; }

}  // namespace detail

}  // namespace kelvara::core
