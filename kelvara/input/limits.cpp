#include "kelvara/input/limits.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "kelvara/core/file_read.hpp"
#include "kelvara/core/json_integer.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/repr_json.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/xml_decode.hpp"
#include "kelvara/input/limits_json.hpp"

namespace kelvara::input {

namespace {

constexpr std::size_t READ_CHUNK = std::size_t{1} << 16;

std::string too_large_message(const std::string& kind, std::int64_t actual, std::int64_t limit,
                              std::string_view detail) {
    const std::string unit = kind == "file_bytes" ? "bytes" : "characters";
    std::string message = "input exceeds the " + kind + " limit: ";
    if (actual == InputTooLargeError::UNKNOWN_SIZE) {
        message += "more than " + std::to_string(limit) + " " + unit;
    } else {
        message += std::to_string(actual) + " " + unit + " > " + std::to_string(limit) + " " + unit;
    }
    if (!detail.empty()) message += " (" + std::string(detail) + ")";
    return message;
}

void check_not_negative(std::string_view name, std::int64_t value) {
    if (value < 0) {
        throw core::ValueError("InputLimits." + std::string(name) + " must be >= 0, got " +
                               std::to_string(value) +
                               " \u2014 a negative ceiling rejects every input rather than "
                               "loosening the budget (use InputLimits.unlimited() for no ceiling)");
    }
}

std::int64_t integer_field(std::string_view name, const core::Json& value) {
    const auto result = core::json_int64(value);
    if (!result) {
        throw core::ValueError("InputLimits." + std::string(name) + " must be an int, got " +
                               core::kind_name(value) + " (" + core::repr(value) + ")");
    }
    check_not_negative(name, *result);
    return *result;
}

// Strict UTF-8: throws Utf8DecodeError at the first ill-formed subpart.
void require_utf8(std::string_view bytes) {
    const std::size_t bad = core::first_invalid_utf8(bytes);
    if (bad == std::string_view::npos) return;
    const core::Utf8Step step = core::decode_utf8_at(bytes, bad);
    throw core::Utf8DecodeError(bad, bad + step.length, step.fault);
}

// UTF-16 of the given byte order after a two-byte mark; `codec` is the
// codec registry's name, `shown` the encoding as messages name it.
std::string decode_utf16(std::string_view bytes, std::string_view codec, std::string_view shown) {
    try {
        return core::decode_strict(bytes.substr(2), codec);
    } catch (const core::CodecDecodeError& error) {
        // A surrogate without its partner is what "illegal" means for UTF-16.
        const bool surrogate = error.reason().rfind("illegal", 0) == 0;
        throw TextDecodeError(std::string(shown), error.start() + 2,
                              surrogate ? "unpaired surrogate" : error.reason());
    }
}

}  // namespace

InputTooLargeError InputTooLargeError::beyond(std::string kind, std::int64_t limit,
                                              std::string_view detail) {
    return InputTooLargeError(std::move(kind), UNKNOWN_SIZE, limit, detail);
}

TextDecodeError::TextDecodeError(std::string encoding, std::size_t start, std::string_view reason)
    : Error("text is not valid " + encoding + ": " + std::string(reason) + " at byte " +
            std::to_string(start)),
      start_(start) {}

BoundedReader::BoundedReader(int fd, std::int64_t max_bytes, std::string shown)
    : fd_(fd), max_bytes_(max_bytes), shown_(std::move(shown)) {}

bool BoundedReader::read_some(std::string& out) {
    // One byte past the ceiling is enough to know it was passed.
    const std::int64_t room = max_bytes_ - consumed_ + 1;
    const auto want = static_cast<std::size_t>(
        std::min<std::int64_t>(room, static_cast<std::int64_t>(READ_CHUNK)));
    if (!chunk_) chunk_ = std::make_unique_for_overwrite<char[]>(READ_CHUNK);
    for (;;) {
        const ssize_t n = ::read(fd_, chunk_.get(), want);
        if (n >= 0) {
            out.append(chunk_.get(), static_cast<std::size_t>(n));
            consumed_ += n;
            if (consumed_ > max_bytes_) {
                throw InputTooLargeError::beyond("file_bytes", max_bytes_, shown_);
            }
            return n > 0;
        }
        if (errno == EINTR) continue;
        const int error = errno;
        throw core::OSError("[Errno " + std::to_string(error) + "] " + std::strerror(error) + ": " +
                            core::repr(shown_));
    }
}

std::string BoundedReader::read_all() {
    std::string out;
    while (read_some(out)) {
    }
    return out;
}

InputTooLargeError::InputTooLargeError(std::string kind, std::int64_t actual, std::int64_t limit,
                                       std::string_view detail)
    : Error(too_large_message(kind, actual, limit, detail)),
      kind_(std::move(kind)),
      actual_(actual),
      limit_(limit) {}

InputLimits input_limits_from_json(const core::Json& max_file_bytes,
                                   const core::Json& max_text_chars) {
    const std::int64_t bytes = integer_field("max_file_bytes", max_file_bytes);
    const std::int64_t chars = integer_field("max_text_chars", max_text_chars);
    return InputLimits({.max_file_bytes = bytes, .max_text_chars = chars});
}

namespace {

// normalize_newlines on a string of its own, in place: a score or document
// of hundreds of megabytes is not held twice for it.
void normalize_newlines_in_place(std::string& text) {
    std::size_t out = text.find('\r');
    if (out == std::string::npos) return;
    for (std::size_t i = out; i < text.size(); ++i) {
        if (text[i] == '\r') {
            text[out++] = '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            text[out++] = text[i];
        }
    }
    text.resize(out);
}

}  // namespace

std::string decode_utf16_text(std::string_view bytes) {
    if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes, "utf-16-le", "UTF-16LE");
    return decode_utf16(bytes, "utf-16-be", "UTF-16BE");
}

std::string normalize_newlines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::int64_t conversion_time_limit_seconds(std::int64_t file_bytes) noexcept {
    constexpr std::int64_t mib = 1024 * 1024;
    const std::int64_t started_mib = file_bytes <= 0 ? 0 : (file_bytes - 1) / mib + 1;
    const std::int64_t room =
        (CONVERSION_MAX_SECONDS - CONVERSION_BASE_SECONDS) / CONVERSION_SECONDS_PER_MIB;
    if (started_mib >= room) return CONVERSION_MAX_SECONDS;
    return CONVERSION_BASE_SECONDS + started_mib * CONVERSION_SECONDS_PER_MIB;
}

}  // namespace kelvara::input

// The budget's members, defined beside the readers and refusals they use.
namespace kelvara::api {

using input::BoundedReader;
using input::check_not_negative;
using input::decode_utf16_text;
using input::InputTooLargeError;
using input::normalize_newlines;
using input::normalize_newlines_in_place;
using input::require_utf8;

InputLimits::InputLimits(InputLimitsFields fields)
    : max_file_bytes_(fields.max_file_bytes), max_text_chars_(fields.max_text_chars) {
    check_not_negative("max_file_bytes", max_file_bytes_);
    check_not_negative("max_text_chars", max_text_chars_);
}

InputLimits InputLimits::unlimited() {
    return InputLimits({.max_file_bytes = no_ceiling, .max_text_chars = no_ceiling});
}

void InputLimits::check_file_size(const std::filesystem::path& path) const {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            throw core::FileNotFoundError(path.string() + ": file not found");
        throw core::OSError(path.string() + ": " + std::strerror(error));
    }
    const auto size = static_cast<std::int64_t>(info.st_size);
    if (size > max_file_bytes_) {
        throw InputTooLargeError("file_bytes", size, max_file_bytes_, path.string());
    }
}

std::string InputLimits::read_bounded(const std::filesystem::path& path) const {
    const std::string shown = path.string();
    // A FIFO or a device reports no useful size and may deliver without end:
    // it is read as a stream, up to the ceiling. It is told apart by its path
    // before anything opens it, since opening and closing a FIFO's reading
    // end would part it from its writer. Everything else (a folder is the
    // system's open error) goes to the capped reader of regular files.
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode) ||
                                             S_ISBLK(info.st_mode) || S_ISSOCK(info.st_mode))) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            const int open_error = errno;
            throw core::OSError("[Errno " + std::to_string(open_error) + "] " +
                                std::strerror(open_error) + ": " + core::repr(shown));
        }
        try {
            std::string streamed = BoundedReader(fd, max_file_bytes_, shown).read_all();
            ::close(fd);
            return streamed;
        } catch (...) {
            ::close(fd);
            throw;
        }
    }
    const std::uint64_t cap = max_file_bytes_ >= no_ceiling
                                  ? UINT64_MAX
                                  : static_cast<std::uint64_t>(max_file_bytes_) + 1;
    // Not const: it is handed back without a copy.
    std::string bytes = core::read_regular_file_capped(path, cap, [&](std::uint64_t size) {
        if (size > static_cast<std::uint64_t>(max_file_bytes_)) {
            throw InputTooLargeError("file_bytes", static_cast<std::int64_t>(size), max_file_bytes_,
                                     shown);
        }
    });
    if (static_cast<std::uint64_t>(bytes.size()) > static_cast<std::uint64_t>(max_file_bytes_)) {
        throw InputTooLargeError("file_bytes", static_cast<std::int64_t>(bytes.size()),
                                 max_file_bytes_, shown + " (grew while being read)");
    }
    return bytes;
}

std::string InputLimits::read_bounded_text(const std::filesystem::path& path,
                                           ReadTextOptions options) const {
    const std::string bytes = read_bounded(path);
    const std::string_view view(bytes);
    std::string text;
    if (view.starts_with("\xFF\xFE") || view.starts_with("\xFE\xFF")) {
        text = decode_utf16_text(view);
    } else {
        const std::string_view body = view.starts_with("\xEF\xBB\xBF") ? view.substr(3) : view;
        require_utf8(body);
        text = std::string(body);
    }
    return options.normalize_newlines ? normalize_newlines(text) : text;
}

std::string InputLimits::read_bounded_xml(const std::filesystem::path& path) const {
    // Decoded in place where the file is UTF-8, its line ends tidied in place:
    // a large file is held once.
    std::string text = core::decode_owned_xml_bytes(read_bounded(path));
    normalize_newlines_in_place(text);
    return text;
}

void InputLimits::check_text_length(std::string_view text) const {
    // No text has more code points than bytes: one within the limit in
    // bytes needs no count (the studio checks the whole source on every
    // edit).
    if (max_text_chars_ >= 0 && text.size() <= static_cast<std::uint64_t>(max_text_chars_)) return;
    // Code points are the bytes that do not continue a sequence.
    std::int64_t count = 0;
    for (const char byte : text) {
        if ((static_cast<unsigned char>(byte) & 0xC0U) != 0x80U) ++count;
    }
    if (count > max_text_chars_) {
        throw InputTooLargeError("text_chars", count, max_text_chars_);
    }
}

}  // namespace kelvara::api
