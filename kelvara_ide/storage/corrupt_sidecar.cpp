#include "kelvara_ide/storage/corrupt_sidecar.hpp"

#include <string>
#include <system_error>

namespace kelvara_ide::storage {
namespace fs = std::filesystem;

namespace {

bool taken(const fs::path& candidate) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(candidate, ec);
    if (ec) return ec != std::errc::no_such_file_or_directory;
    return fs::exists(status);
}

}  // namespace

fs::path move_aside_as_corrupt(const fs::path& path) {
    for (int n = 0; n < MAX_CORRUPT_SIDECARS; ++n) {
        fs::path candidate = path;
        candidate += n == 0 ? std::string(".corrupt") : ".corrupt." + std::to_string(n);
        if (taken(candidate)) continue;
        fs::rename(path, candidate);
        return candidate;
    }
    throw fs::filesystem_error("no free name to keep the unreadable file", path,
                               std::make_error_code(std::errc::file_exists));
}

}  // namespace kelvara_ide::storage
