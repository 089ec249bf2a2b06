#include "kelvara/core/config/file_read.hpp"

#include <iterator>
#include <system_error>
#include <unordered_set>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/file_read.hpp"
#include "kelvara/core/repr.hpp"

namespace kelvara::core::config {

namespace fs = std::filesystem;

std::string read_config_file(const fs::path& path, std::size_t max_bytes) {
    // Core's kinds carry the whole "<path>: ..." text; the configuration
    // layer reports every failure as a ConfigurationError, the core error
    // kept as its cause.
    try {
        return read_regular_file(path, max_bytes);
    } catch (const FileNotFoundError& error) {
        throw_with_cause(ConfigurationError(error.message()));
    } catch (const FileReadError& error) {
        throw_with_cause(ConfigurationError(error.message()));
    } catch (const FileTooLargeError& error) {
        throw_with_cause(
            ConfigurationError(error.message() + "; profile and table files are never this large"));
    }
}

struct PlainFolderScope::Folders {
    std::unordered_set<std::string> plain;
};

namespace {

thread_local PlainFolderScope::Folders* current_folders = nullptr;

}  // namespace

PlainFolderScope::PlainFolderScope() : folders_(new Folders), outer_(current_folders) {
    current_folders = folders_;
}

PlainFolderScope::~PlainFolderScope() {
    current_folders = outer_;
    delete folders_;
}

namespace {

// True when `target` is `base` followed by plain names none of which is a
// link: then its real location lies inside the real location of `base`
// whatever `base` itself resolves to, and no path needs resolving. A name
// that does not exist also answers true (the read reports the missing file).
// False sends the caller to the full check.
bool plainly_below(const fs::path& base, const fs::path& target) {
    const fs::path rest = target.lexically_relative(base);
    if (rest.empty()) return false;
    fs::path at = base;
    PlainFolderScope::Folders* const folders = current_folders;
    for (auto part = rest.begin(); part != rest.end(); ++part) {
        if (*part == "." || part->empty()) continue;
        if (*part == "..") return false;
        at /= *part;
        const bool last = std::next(part) == rest.end();
        if (!last && folders != nullptr && folders->plain.contains(at.native())) continue;
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(at, ec);
        if (status.type() == fs::file_type::not_found) return true;
        if (ec || fs::is_symlink(status)) return false;
        if (!last && folders != nullptr && status.type() == fs::file_type::directory)
            folders->plain.insert(at.native());
    }
    return true;
}

}  // namespace

void check_real_path_inside(const fs::path& base, const fs::path& target,
                            std::string_view relative) {
    // Every shipped table reference is a plain name under its folder: one
    // status query per name instead of resolving both paths link by link.
    if (plainly_below(base, target)) return;
    std::error_code ec;
    const fs::path real_target = fs::canonical(target, ec);
    if (ec) return;  // missing: the read reports it
    const fs::path real_base = fs::canonical(base, ec);
    bool inside = false;
    if (!ec) {
        // Compared component by component, so "/a/bc" is not inside "/a/b".
        auto b = real_base.begin();
        auto t = real_target.begin();
        for (; b != real_base.end() && t != real_target.end() && *b == *t; ++b, ++t) {
        }
        inside = b == real_base.end();
    }
    if (!inside) {
        throw ConfigurationError("table reference " + repr(relative) + " leaves the base folder " +
                                 base.string() + "; table references are relative paths inside it");
    }
}

}  // namespace kelvara::core::config
