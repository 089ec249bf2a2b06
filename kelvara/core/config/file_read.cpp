#include "kelvara/core/config/file_read.hpp"

#include <system_error>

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

void check_real_path_inside(const fs::path& base, const fs::path& target,
                            std::string_view relative) {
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
