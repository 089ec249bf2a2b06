#pragma once
// The size budget of the input layer: a ceiling on the bytes of one input
// file and on the code points of the text decoded from it, and the only
// whole-file readers the layer uses. Every byte ceiling is enforced on the
// open handle, so a path swapped after a check cannot bring in another file,
// and no read consumes more than the ceiling plus one byte.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "kelvara/api/export.hpp"
#include "kelvara/api/input_limits.hpp"
#include "kelvara/core/errors.hpp"

namespace kelvara::input {

// "input exceeds the {kind} limit: {actual} {unit} > {limit} {unit}", plus
// " ({detail})" when a detail is given; the unit is "bytes" for the kind
// "file_bytes" and "characters" for any other. A stream (a pipe, standard
// input, a device) has no size to show: its refusal reads "input exceeds
// the {kind} limit: more than {limit} {unit}" and `actual` is UNKNOWN_SIZE.
class KELVARA_API InputTooLargeError : public core::KelvaraError {
  public:
    static constexpr std::int64_t UNKNOWN_SIZE = -1;

    InputTooLargeError(std::string kind, std::int64_t actual, std::int64_t limit,
                       std::string_view detail = {});
    // The refusal of a stream that went past `limit`.
    static InputTooLargeError beyond(std::string kind, std::int64_t limit,
                                     std::string_view detail = {});
    const std::string& kind() const noexcept { return kind_; }
    std::int64_t actual() const noexcept { return actual_; }
    std::int64_t limit() const noexcept { return limit_; }

  private:
    std::string kind_;
    std::int64_t actual_;
    std::int64_t limit_;
};

// Undecodable text in a declared encoding other than UTF-8 (a UTF-16 file
// by its byte order mark): "text is not valid {encoding}: {reason} at byte
// {start}", the position counted in the file's bytes, as the UTF-8 refusal
// (core::Utf8DecodeError) states its own.
class KELVARA_API TextDecodeError : public virtual core::ValueError {
  public:
    TextDecodeError(std::string encoding, std::size_t start, std::string_view reason);
    std::size_t start() const noexcept { return start_; }

  private:
    std::size_t start_;
};

// Reads an open descriptor that has no size to trust (a pipe, standard
// input, a FIFO, a device) in chunks, refusing it once more than `max_bytes`
// came: at most max_bytes + 1 bytes are ever consumed.
class KELVARA_API BoundedReader {
  public:
    // `shown` names the source in messages ("<stdin>", a path).
    BoundedReader(int fd, std::int64_t max_bytes, std::string shown);

    // Appends the next chunk to `out`; false at the end of the input.
    // InputTooLargeError::beyond past the ceiling, core::OSError
    // "[Errno N] reason: 'shown'" when the read fails.
    bool read_some(std::string& out);
    // Everything to the end.
    std::string read_all();
    std::int64_t consumed() const noexcept { return consumed_; }

  private:
    int fd_;
    std::int64_t max_bytes_;
    std::string shown_;
    std::int64_t consumed_ = 0;
    // Where each read lands before its bytes are appended, made at the first
    // read and never cleared: growing `out` by a whole chunk would fill it
    // with zeros only for the read to write over them.
    std::unique_ptr<char[]> chunk_;
};

// The budget itself is the API's value type (kelvara/api/input_limits.hpp),
// named here as the layer has always named it.
using api::DEFAULT_INPUT_LIMITS;
using api::InputLimits;
using api::InputLimitsFields;
using api::ReadTextOptions;

// The time an outside converter (LibreOffice for a legacy .doc) is given for
// one file: a base, and an allowance per MiB begun (a book of several hundred
// pages with hundreds of formulas takes LibreOffice well over a minute), up to
// a ceiling so that a hung converter is still stopped.
inline constexpr std::int64_t CONVERSION_BASE_SECONDS = 60;
inline constexpr std::int64_t CONVERSION_SECONDS_PER_MIB = 60;
inline constexpr std::int64_t CONVERSION_MAX_SECONDS = 900;
KELVARA_API std::int64_t conversion_time_limit_seconds(std::int64_t file_bytes) noexcept;

// Bytes that start with a UTF-16 byte order mark (FF FE or FE FF), decoded
// strictly to UTF-8 without the mark; TextDecodeError at the first bad pair,
// placed by its byte in `bytes`.
KELVARA_API std::string decode_utf16_text(std::string_view bytes);

// CR LF and lone CR become LF.
KELVARA_API std::string normalize_newlines(std::string_view text);

}  // namespace kelvara::input
