#include "kelvara_ide/exporters/write.hpp"

#include <system_error>

#include "kelvara/core/atomic_file.hpp"
#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/repr.hpp"

namespace kelvara_ide::exporters {
namespace {

std::filesystem::path normalised(const std::filesystem::path& path) {
    std::error_code error;
    auto resolved = std::filesystem::weakly_canonical(path, error);
    if (error) resolved = std::filesystem::absolute(path, error).lexically_normal();
    return resolved;
}

}  // namespace

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code error;
    // Hard links and links through other folders name one file twice.
    if (std::filesystem::equivalent(a, b, error) && !error) return true;
    return normalised(a) == normalised(b);
}

void write_payload_to_disk(const std::filesystem::path& path, const ExportPayload& payload,
                           const WritePayloadOptions& options) {
    if (options.source_path && same_file(path, *options.source_path)) {
        throw kelvara::core::ValueError("refusing to overwrite the source document " +
                                        kelvara::core::repr(path.string()) +
                                        ": export to another file");
    }
    if (payload.holds_bytes()) {
        kelvara::core::write_bytes_atomic(path, payload.content(), {.prefix = EXPORT_TEMP_PREFIX});
    } else {
        kelvara::core::write_text_atomic(path, payload.content(),
                                         {.encoding = "utf-8", .prefix = EXPORT_TEMP_PREFIX});
    }
}

}  // namespace kelvara_ide::exporters
