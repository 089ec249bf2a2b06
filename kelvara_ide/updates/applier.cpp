#include "kelvara_ide/updates/applier.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLoggingCategory>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "kelvara/core/digest.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara_ide/updates/downloader.hpp"
#include "kelvara_ide/updates/lock.hpp"

namespace kelvara_ide::updates {
namespace {

Q_LOGGING_CATEGORY(applier_log, "kelvara_ide.updates.applier", QtInfoMsg)

namespace fs = std::filesystem;

constexpr std::size_t HASH_CHUNK_SIZE = 1048576;

// A failed file operation of the swap, with the system's description.
struct SwapFailure {
    std::string text;
};

[[noreturn]] void fail(int err, const fs::path& path) {
    throw SwapFailure{std::string("[Errno ") + std::to_string(err) + "] " + std::strerror(err) +
                      ": '" + path.string() + "'"};
}

std::string lower_hex(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string sha256_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail(errno, path);
    kelvara::core::Sha256 hash;
    std::string buffer(HASH_CHUNK_SIZE, '\0');
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int err = errno;
            ::close(fd);
            fail(err, path);
        }
        if (got == 0) break;
        hash.update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
    ::close(fd);
    return hash.hex();
}

// Copies `src` to a freshly created `staged` (an earlier staging file or a
// link under that name removed first, never followed) and syncs it.
void copy_to_staging(const fs::path& src, const fs::path& staged, mode_t mode) {
    const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) fail(errno, src);
    if (::unlink(staged.c_str()) != 0 && errno != ENOENT) {
        const int err = errno;
        ::close(in);
        fail(err, staged);
    }
    const int out =
        ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        fail(err, staged);
    }
    std::string buffer(HASH_CHUNK_SIZE, '\0');
    int err = 0;
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            err = errno;
            break;
        }
        if (got == 0) break;
        const char* p = buffer.data();
        std::size_t left = static_cast<std::size_t>(got);
        while (left > 0 && err == 0) {
            const ssize_t put = ::write(out, p, left);
            if (put < 0 && errno == EINTR) continue;
            if (put < 0)
                err = errno;
            else {
                p += put;
                left -= static_cast<std::size_t>(put);
            }
        }
        if (err != 0) break;
    }
    if (err == 0 && ::fsync(out) != 0) err = errno;
    if (::close(out) != 0 && err == 0) err = errno;
    ::close(in);
    if (err != 0) fail(err, staged);
}

mode_t target_mode(const fs::path& dest) {
    struct stat st {};
    if (::stat(dest.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 0777;
    return 0644;
}

void sync_dir(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// A digest names a cache file: only 64 hex digits may, so that no manifest
// value can point the name elsewhere.
bool is_digest(const std::string& text) {
    if (text.size() != 64) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

bool hot_swappable(const UpdateFile& f) {
    if (f.restart_required) return false;
    return f.category == UpdateCategory::data || f.category == UpdateCategory::template_ ||
           f.category == UpdateCategory::updater;
}

}  // namespace

UpdateApplier::UpdateApplier(UpdateApplierOptions options)
    : portable_dir_(std::move(options.portable_dir)),
      cache_dir_(options.cache_dir ? std::move(*options.cache_dir)
                                   : portable_dir_ / ".updates" / "cache"),
      downloader_(options.downloader ? std::move(options.downloader)
                                     : CacheDownloader(download_file_to_cache)) {}

UpdatePlan UpdateApplier::plan(const UpdateManifest& manifest) const {
    const bool asks_for_change =
        !manifest.files.empty() || !manifest.delete_paths.empty() || !manifest.managed_dirs.empty();
    if (asks_for_change && !manifest.signature_verified)
        throw UpdateIntegrityError("refusing update: manifest is not signature-verified");
    // A release is installed whole or not at all: one of its files that
    // could not be written (outside the program folder, say a library in
    // the lib/ beside an installed bin/) would leave the new program files
    // beside an old library they need.
    for (const UpdateFile& file : manifest.files) {
        if (is_safe_target(portable_dir_, file.path)) continue;
        throw UpdateRefusedError("update " + manifest.latest_version.value_or("") +
                                 " cannot be applied here: it needs " +
                                 kelvara::core::repr(file.path) +
                                 ", which lies outside the program folder " +
                                 kelvara::core::repr(portable_dir_.string()) +
                                 " that an update may change; nothing of it was applied. "
                                 "Install the new version from its release package instead");
    }
    return compute_plan(manifest, portable_dir_);
}

void UpdateApplier::download(const UpdatePlan& plan, const FileStartedCallback& on_file_started,
                             const ProgressCallback& on_bytes,
                             const CancelEvent* cancel_event) const {
    const std::size_t total = plan.to_download.size();
    for (std::size_t index = 0; index < total; ++index) {
        if (cancel_event && cancel_event->is_set())
            throw DownloadCancelled("cancelled before file " + std::to_string(index + 1) + "/" +
                                    std::to_string(total));
        const UpdateFile& file = plan.to_download[index];
        if (on_file_started) on_file_started(index, total, file);
        downloader_(file, cache_dir_, on_bytes, cancel_event);
    }
}

ApplyResult UpdateApplier::apply_hot_swappable(const UpdatePlan& plan,
                                               const CancelEvent* cancel_event) const {
    ApplyResult result;
    result.pending_delete = plan.to_delete;
    if (plan.to_download.empty()) return result;

    UpdateLock lock = acquire_update_lock(portable_dir_ / ".updates");
    for (const UpdateFile& file : plan.to_download) {
        if (cancel_event && cancel_event->is_set()) break;
        if (!hot_swappable(file)) {
            result.pending_binary.push_back(file);
            continue;
        }
        if (!is_digest(file.sha256)) {
            result.errors.emplace_back(file.path, "invalid digest: " + file.sha256);
            continue;
        }
        const fs::path src = cache_dir_ / (file.sha256 + ".bin");
        std::error_code ec;
        if (!fs::is_regular_file(src, ec)) {
            result.errors.emplace_back(file.path, "cache miss: " + src.string());
            continue;
        }
        const fs::path dest = portable_dir_ / file.path;
        fs::path staged = dest;
        staged += ".new";
        const std::string want = lower_hex(file.sha256);
        try {
            if (sha256_file(src) != want) {
                result.errors.emplace_back(file.path, "hash mismatch: " + src.filename().string());
                continue;
            }
            fs::create_directories(dest.parent_path(), ec);
            if (ec) fail(ec.value(), dest.parent_path());
            copy_to_staging(src, staged, target_mode(dest));
            if (sha256_file(staged) != want) {
                result.errors.emplace_back(file.path,
                                           "staged hash mismatch: " + staged.filename().string());
                if (::unlink(staged.c_str()) != 0) fail(errno, staged);
                continue;
            }
            // The target may have been swapped for a link since planning.
            if (!is_safe_target(portable_dir_, file.path)) {
                ::unlink(staged.c_str());
                result.errors.emplace_back(file.path, "unsafe target path");
                continue;
            }
            if (::rename(staged.c_str(), dest.c_str()) != 0) fail(errno, dest);
            sync_dir(dest.parent_path());
            result.applied.push_back(file.path);
        } catch (const SwapFailure& failure) {
            ::unlink(staged.c_str());
            result.errors.emplace_back(file.path, failure.text);
            qCWarning(applier_log, "hot-swap failed for %s: %s", file.path.c_str(),
                      failure.text.c_str());
        }
    }
    return result;
}

void UpdateApplier::discard_cache() const noexcept {
    std::error_code ec;
    fs::remove_all(cache_dir_, ec);
    const fs::path updates = portable_dir_ / ".updates";
    if (fs::is_directory(updates, ec) && fs::is_empty(updates, ec) && !ec) fs::remove(updates, ec);
}

}  // namespace kelvara_ide::updates
