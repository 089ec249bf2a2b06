#pragma once
// Shared helpers of the fuzz harnesses. A harness feeds the input to one
// reader and accepts only the engine's own errors for bad input as an
// answer; a defect of the program (a programming error, std::logic_error,
// std::bad_alloc, a JSON library exception: core::is_program_defect)
// escapes and libFuzzer reports it as a crash.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/json.hpp"
#include "kelvara/core/json_text.hpp"

namespace kelvara::fuzz {

inline std::string_view as_view(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The input read one byte at a time, as the choices of a harness that builds
// its own structures; past the end every byte reads 0.
class ByteReader {
  public:
    explicit ByteReader(std::string_view bytes) : bytes_(bytes) {}
    bool empty() const { return at_ >= bytes_.size(); }
    std::uint8_t byte() { return empty() ? 0 : static_cast<std::uint8_t>(bytes_[at_++]); }

  private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

// Runs `body` and swallows the engine's errors for bad input, nothing else.
template <class Body>
void expect_engine_errors_only(Body&& body) {
    try {
        body();
    } catch (const kelvara::core::Error& error) {
        if (kelvara::core::is_program_defect(error)) throw;
    }
}

// The input as JSON read the way every outside text is read (containers no
// deeper than `max_depth`), or false when that reader refuses it: the harness
// targets the engine's reading of decoded values, not the JSON library.
inline bool parse_json(std::string_view text, kelvara::core::Json& out,
                       std::size_t max_depth = kelvara::core::JsonTextRules{}.max_depth) {
    return !kelvara::core::read_json_text(text, {.max_depth = max_depth}, out).has_value();
}

// A private folder for the whole run, removed at exit. The exit handler is
// registered once the folder's path is built, so that it runs before the
// path is destroyed (handlers and destructors run in reverse order of
// registration); registered from inside the initializer it would read a
// freed path.
inline const std::filesystem::path& scratch_folder() {
    static const std::filesystem::path folder = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kelvara-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        return std::filesystem::path(pattern);
    }();
    [[maybe_unused]] static const int removed_at_exit = std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    });
    return folder;
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) std::abort();
}

}  // namespace kelvara::fuzz
