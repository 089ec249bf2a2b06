#pragma once
// The input budget a program hands to the readers: a ceiling on the bytes of
// one input file and on the code points of the text decoded from it, with
// the bounded whole-file readers that hold to it. It is the API's own value
// type; the input layer reads every file through it, which is why this
// header sits in that layer of kelvara/layers.txt. The errors it throws
// (InputTooLargeError, TextDecodeError) are those of kelvara/input/limits.hpp.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "kelvara/api/export.hpp"

namespace kelvara::api {

struct KELVARA_API InputLimitsFields {
    std::int64_t max_file_bytes = 536870912;
    std::int64_t max_text_chars = 50000000;
};

struct KELVARA_API ReadTextOptions {
    // Turn CR LF and lone CR into LF.
    bool normalize_newlines = false;
};

// Immutable value record; shared freely between threads.
class KELVARA_API InputLimits {
  public:
    static constexpr std::int64_t no_ceiling = INT64_MAX;

    // Both defaults.
    InputLimits() = default;
    // ValueError for a negative ceiling (max_file_bytes checked first).
    explicit InputLimits(InputLimitsFields fields);
    // From untyped configuration: input_limits_from_json (kelvara/input/limits_json.hpp).
    // Both ceilings at 2^63 - 1.
    static InputLimits unlimited();

    std::int64_t max_file_bytes() const noexcept { return max_file_bytes_; }
    std::int64_t max_text_chars() const noexcept { return max_text_chars_; }

    // Refuses a file larger than max_file_bytes by its size alone (links
    // followed); FileNotFoundError for a missing path.
    void check_file_size(const std::filesystem::path& path) const;
    // The file's bytes, consuming at most max_file_bytes + 1 of them.
    // InputTooLargeError for a file larger than the ceiling or that grew past
    // it while being read. A FIFO or a device is read as a stream up to the
    // ceiling (InputTooLargeError::beyond past it); a folder is the system's
    // open error.
    std::string read_bounded(const std::filesystem::path& path) const;
    // UTF-16 by its byte order mark, else strict UTF-8 (a leading UTF-8 mark
    // dropped); core::Utf8DecodeError or TextDecodeError (both ValueError
    // kinds) for undecodable bytes. UTF-8 result.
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

}  // namespace kelvara::api

template <>
struct std::hash<kelvara::api::InputLimits> {
    std::size_t operator()(const kelvara::api::InputLimits& limits) const noexcept {
        return std::hash<std::int64_t>{}(limits.max_file_bytes()) * 31U ^
               std::hash<std::int64_t>{}(limits.max_text_chars());
    }
};
