#include "kelvara/backend/tactile/asset_limits.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "kelvara/backend/tactile/asset_limits_json.hpp"
#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/repr_json.hpp"

namespace kelvara::backend::tactile {

namespace {

__extension__ using Wide = __int128;
constexpr std::int64_t kNoCeiling = std::numeric_limits<std::int64_t>::max();

std::string too_large_message(const std::string& kind, std::int64_t actual, std::int64_t limit,
                              const std::string& detail) {
    const char* unit = kind == "asset_bytes" ? "bytes" : "pixels";
    std::string text = "graphic asset exceeds the " + kind + " limit: " + std::to_string(actual) +
                       " " + unit + " > " + std::to_string(limit) + " " + unit;
    if (!detail.empty()) text += " (" + detail + ")";
    return text;
}

void require_ceiling(const char* name, std::int64_t value) {
    if (value < 0) {
        throw core::ValueError(std::string("GraphicAssetLimits.") + name + " must be >= 0, got " +
                               std::to_string(value) +
                               " \u2014 a negative ceiling rejects every image rather than "
                               "loosening the budget (use GraphicAssetLimits.unlimited() for no "
                               "ceiling)");
    }
}

std::int64_t json_ceiling(const char* name, const core::Json& value) {
    if (!value.is_number_integer()) {
        throw core::ValueError(std::string("GraphicAssetLimits.") + name + " must be an int, got " +
                               core::kind_name(value) + " (" + core::repr(value) + ")");
    }
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() > static_cast<std::uint64_t>(kNoCeiling)) {
        return kNoCeiling;
    }
    return value.get<std::int64_t>();
}

[[noreturn]] void os_error(const std::string& href) {
    const int err = errno;
    const std::string text =
        "[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": " + core::repr(href);
    if (err == ENOENT) throw core::FileNotFoundError(text);
    if (err == EACCES || err == EPERM) throw core::PermissionError(text);
    throw core::OSError(text);
}

}  // namespace

GraphicAssetTooLargeError::GraphicAssetTooLargeError(std::string kind, std::int64_t actual,
                                                     std::int64_t limit, const std::string& detail)
    : core::Error(too_large_message(kind, actual, limit, detail)),
      core::KelvaraError(too_large_message(kind, actual, limit, detail)),
      kind_(std::move(kind)),
      actual_(actual),
      limit_(limit) {}

GraphicAssetLimits::GraphicAssetLimits(std::int64_t max_asset_bytes, std::int64_t max_asset_pixels,
                                       bool allow_filesystem)
    : max_asset_bytes_(max_asset_bytes),
      max_asset_pixels_(max_asset_pixels),
      allow_filesystem_(allow_filesystem) {
    require_ceiling("max_asset_bytes", max_asset_bytes);
    require_ceiling("max_asset_pixels", max_asset_pixels);
}

GraphicAssetLimits graphic_asset_limits_from_json(const core::Json& max_asset_bytes,
                                                  const core::Json& max_asset_pixels,
                                                  const core::Json& allow_filesystem) {
    const std::int64_t bytes = json_ceiling("max_asset_bytes", max_asset_bytes);
    require_ceiling("max_asset_bytes", bytes);
    const std::int64_t pixels = json_ceiling("max_asset_pixels", max_asset_pixels);
    require_ceiling("max_asset_pixels", pixels);
    if (!allow_filesystem.is_boolean()) {
        throw core::ValueError("GraphicAssetLimits.allow_filesystem must be a bool, got " +
                               core::kind_name(allow_filesystem) + " (" +
                               core::repr(allow_filesystem) + ")");
    }
    return GraphicAssetLimits(bytes, pixels, allow_filesystem.get<bool>());
}

GraphicAssetLimits GraphicAssetLimits::unlimited() {
    return GraphicAssetLimits(kNoCeiling, kNoCeiling, true);
}

void GraphicAssetLimits::check_bytes(std::int64_t n, const std::string& detail) const {
    if (n > max_asset_bytes_) {
        throw GraphicAssetTooLargeError("asset_bytes", n, max_asset_bytes_, detail);
    }
}

void GraphicAssetLimits::check_uri_payload(std::int64_t chars) const {
    const Wide bound = Wide{max_asset_bytes_} * 4 / 3 + 8;
    if (Wide{chars} > bound) {
        throw GraphicAssetTooLargeError("asset_bytes", chars, max_asset_bytes_,
                                        "data URI payload characters");
    }
}

void GraphicAssetLimits::check_pixels(std::int64_t width, std::int64_t height) const {
    const Wide product = Wide{width} * height;
    if (product > max_asset_pixels_) {
        // The product is reported saturated when it leaves 64 bits.
        const std::int64_t actual =
            product > kNoCeiling ? kNoCeiling : static_cast<std::int64_t>(product);
        throw GraphicAssetTooLargeError("asset_pixels", actual, max_asset_pixels_,
                                        std::to_string(width) + "x" + std::to_string(height));
    }
}

std::string GraphicAssetLimits::read_bounded(const std::string& href) const {
    // Non-blocking, so that opening a FIFO cannot hang the compile thread
    // before its type is seen.
    const int fd = ::open(href.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) os_error(href);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) os_error(href);
    if (!S_ISREG(info.st_mode)) {
        throw GraphicAssetTooLargeError("asset_bytes", 0, max_asset_bytes_,
                                        href + " is not a regular file");
    }
    const std::int64_t size = static_cast<std::int64_t>(info.st_size);
    if (size > max_asset_bytes_) {
        throw GraphicAssetTooLargeError("asset_bytes", size, max_asset_bytes_, href);
    }
    const bool capped = max_asset_bytes_ < kNoCeiling;
    const std::int64_t most = capped ? max_asset_bytes_ + 1 : kNoCeiling;
    std::string out;
    out.reserve(static_cast<std::size_t>(size));
    char buffer[65536];
    while (static_cast<std::int64_t>(out.size()) < most) {
        const std::int64_t want =
            std::min<std::int64_t>(sizeof buffer, most - static_cast<std::int64_t>(out.size()));
        const ssize_t got = ::read(fd, buffer, static_cast<std::size_t>(want));
        if (got < 0) {
            if (errno == EINTR) continue;
            os_error(href);
        }
        if (got == 0) break;
        out.append(buffer, static_cast<std::size_t>(got));
    }
    if (static_cast<std::int64_t>(out.size()) > max_asset_bytes_) {
        throw GraphicAssetTooLargeError("asset_bytes", static_cast<std::int64_t>(out.size()),
                                        max_asset_bytes_, href + " (grew while being read)");
    }
    return out;
}

}  // namespace kelvara::backend::tactile
