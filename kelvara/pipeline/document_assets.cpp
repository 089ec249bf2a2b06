#include "kelvara/pipeline/document_assets.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/repr.hpp"

namespace kelvara::pipeline {

namespace fs = std::filesystem;

DocumentFolderResolver::DocumentFolderResolver(const fs::path& folder, std::int64_t max_bytes)
    : max_bytes_(max_bytes) {
    std::error_code error;
    folder_ = fs::canonical(folder, error);
    if (error) folder_ = fs::absolute(folder).lexically_normal();
}

namespace {

// True when `path` is `folder` or lies below it (both already real paths).
bool is_inside(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> DocumentFolderResolver::operator()(std::string_view name) const {
    const fs::path relative{std::string(name)};
    const auto refuse = [&] {
        throw core::PermissionError("asset " + core::repr(std::string(name)) +
                                    " lies outside the document's folder; only files inside " +
                                    core::repr(folder_.string()) + " can be read");
    };
    if (relative.empty()) return std::nullopt;
    if (relative.is_absolute() || relative.has_root_name()) refuse();
    const fs::path joined = (folder_ / relative).lexically_normal();
    if (!is_inside(joined, folder_)) refuse();
    std::error_code error;
    const fs::path real = fs::canonical(joined, error);
    if (error) return std::nullopt;
    // A link inside the folder may still point elsewhere.
    if (!is_inside(real, folder_)) refuse();
    if (!fs::is_regular_file(real, error)) return std::nullopt;
    const auto size = fs::file_size(real, error);
    if (error) return std::nullopt;
    if (static_cast<std::int64_t>(size) > max_bytes_) {
        throw core::ValueError("asset " + core::repr(std::string(name)) + " is larger than " +
                               std::to_string(max_bytes_) + " bytes");
    }
    std::ifstream in(real, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<std::string> DocumentFolderResolver::cache_identity() const {
    return "folder:" + folder_.string();
}

}  // namespace kelvara::pipeline
