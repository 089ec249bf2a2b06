#pragma once
// The size budget of the input layer: a ceiling on the bytes of one input
// file and on the code points of the text decoded from it, and the only
// whole-file readers the layer uses. Every byte ceiling is enforced on the
// open handle, so a path swapped after a check cannot bring in another file,
// and no read consumes more than the ceiling plus one byte.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/json.hpp"

namespace kelvara::input {

// "input exceeds the {kind} limit: {actual} {unit} > {limit} {unit}", plus
// " ({detail})" when a detail is given; the unit is "bytes" for the kind
// "file_bytes" and "characters" for any other.
class InputTooLargeError : public core::KelvaraError {
  public:
    InputTooLargeError(std::string kind, std::int64_t actual, std::int64_t limit,
                       std::string_view detail = {});
    const std::string& kind() const noexcept { return kind_; }
    std::int64_t actual() const noexcept { return actual_; }
    std::int64_t limit() const noexcept { return limit_; }

  private:
    std::string kind_;
    std::int64_t actual_;
    std::int64_t limit_;
};

struct InputLimitsFields {
    std::int64_t max_file_bytes = 536870912;
    std::int64_t max_text_chars = 50000000;
};

struct ReadTextOptions {
    // Turn CR LF and lone CR into LF.
    bool normalize_newlines = false;
};

// Immutable value record; shared freely between threads.
class InputLimits {
  public:
    static constexpr std::int64_t no_ceiling = INT64_MAX;

    // Both defaults.
    InputLimits() = default;
    // ValueError for a negative ceiling (max_file_bytes checked first).
    explicit InputLimits(InputLimitsFields fields);
    // From untyped configuration: ValueError "InputLimits.{name} must be an
    // int, got {type} ({value})" for a boolean or non-integer, else as above.
    static InputLimits from_json(const core::Json& max_file_bytes,
                                 const core::Json& max_text_chars);
    // Both ceilings at 2^63 - 1.
    static InputLimits unlimited();

    std::int64_t max_file_bytes() const noexcept { return max_file_bytes_; }
    std::int64_t max_text_chars() const noexcept { return max_text_chars_; }

    // Refuses a file larger than max_file_bytes by its size alone (links
    // followed); FileNotFoundError for a missing path.
    void check_file_size(const std::filesystem::path& path) const;
    // The file's bytes, consuming at most max_file_bytes + 1 of them.
    // InputTooLargeError for a file that is not regular (actual 0), larger
    // than the ceiling, or that grew past it while being read.
    std::string read_bounded(const std::filesystem::path& path) const;
    // UTF-16 by its byte order mark, else strict UTF-8 (a leading UTF-8 mark
    // dropped); a ValueError kind for undecodable bytes. UTF-8 result.
    std::string read_bounded_text(const std::filesystem::path& path,
                                  ReadTextOptions options = {}) const;
    // Decoded by XML's own rules, line ends normalized to LF.
    std::string read_bounded_xml(const std::filesystem::path& path) const;
    // Refuses a UTF-8 text of more than max_text_chars code points.
    void check_text_length(std::string_view text) const;

    friend bool operator==(const InputLimits&, const InputLimits&) = default;

  private:
    std::int64_t max_file_bytes_ = 536870912;
    std::int64_t max_text_chars_ = 50000000;
};

inline const InputLimits DEFAULT_INPUT_LIMITS{};

// CR LF and lone CR become LF.
std::string normalize_newlines(std::string_view text);

}  // namespace kelvara::input

template <>
struct std::hash<kelvara::input::InputLimits> {
    std::size_t operator()(const kelvara::input::InputLimits& limits) const noexcept {
        return std::hash<std::int64_t>{}(limits.max_file_bytes()) * 31U ^
               std::hash<std::int64_t>{}(limits.max_text_chars());
    }
};
