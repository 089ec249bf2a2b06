#include "kelvara_ide/storage/atomic_write.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/text.hpp"

namespace kelvara_ide::storage {
namespace fs = std::filesystem;
using kelvara::core::OSError;
using kelvara::core::ValueError;

namespace {

[[noreturn]] void throw_os(const std::string& what, const fs::path& path, int err) {
    throw OSError(what + " '" + path.string() + "': " + std::strerror(err));
}

std::string random_part() {
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
    thread_local std::mt19937_64 engine{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
    std::string out(8, 'x');
    for (char& c : out) c = alphabet[pick(engine)];
    return out;
}

// An exclusively created temporary file; removes itself unless released.
class StagedFile {
  public:
    StagedFile(const fs::path& folder, const std::string& prefix, const std::string& suffix) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            fs::path candidate = folder / (prefix + random_part() + suffix);
            int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd >= 0) {
                fd_ = fd;
                path_ = std::move(candidate);
                return;
            }
            if (errno != EEXIST) throw_os("cannot create a temporary file in", folder, errno);
        }
        throw_os("cannot create a temporary file in", folder, EEXIST);
    }
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!committed_) {
            std::error_code ignored;  // a staged file that is already gone is fine
            fs::remove(path_, ignored);
        }
    }

    void write_all(std::string_view data) {
        while (!data.empty()) {
            ssize_t n = ::write(fd_, data.data(), data.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                throw_os("cannot write", path_, errno);
            }
            data.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    void sync_and_close() {
        // No user-space buffer sits in front of the descriptor, so the flush
        // step is the sync itself.
        if (::fsync(fd_) != 0) throw_os("cannot sync", path_, errno);
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) throw_os("cannot close", path_, errno);
    }

    void rename_onto(const fs::path& target) {
        if (std::rename(path_.c_str(), target.c_str()) != 0)
            throw_os("cannot replace", target, errno);
        committed_ = true;
    }

  private:
    int fd_ = -1;
    fs::path path_;
    bool committed_ = false;
};

void write_atomic(const fs::path& path, std::string_view data, const std::string& prefix,
                  const std::string& suffix,
                  std::string_view (*encode)(std::string_view, std::string&)) {
    fs::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw OSError("cannot create folder '" + folder.string() + "': " + ec.message());

    StagedFile staged(folder, prefix, suffix);
    std::string storage;
    staged.write_all(encode ? encode(data, storage) : data);
    staged.sync_and_close();
    staged.rename_onto(path);
}

std::string_view encode_utf8_text(std::string_view text, std::string& storage) {
    if (!kelvara::core::is_valid_utf8(text)) {
        std::size_t at = kelvara::core::first_invalid_utf8(text);
        throw ValueError("'utf-8' codec can't encode the text: ill-formed byte at offset " +
                         std::to_string(at));
    }
#ifdef _WIN32
    storage.reserve(text.size());
    for (char c : text) {
        if (c == '\n') storage.push_back('\r');
        storage.push_back(c);
    }
    return storage;
#else
    (void)storage;
    return text;
#endif
}

}  // namespace

void write_text_atomic(const fs::path& path, std::string_view text,
                       const AtomicTextOptions& options) {
    if (options.encoding != "utf-8" && options.encoding != "utf8" && options.encoding != "UTF-8") {
        throw kelvara::core::KeyError("unknown encoding: '" + options.encoding + "'");
    }
    // The encoding check runs once the temporary file exists, so a refused
    // text behaves like any failed write: staged file removed, target kept.
    write_atomic(path, text, options.prefix, options.suffix, &encode_utf8_text);
}

void write_bytes_atomic(const fs::path& path, std::string_view data,
                        const AtomicBytesOptions& options) {
    write_atomic(path, data, options.prefix, options.suffix, nullptr);
}

}  // namespace kelvara_ide::storage
