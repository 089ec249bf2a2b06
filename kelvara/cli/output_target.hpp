#pragma once
// Where the command line's bytes go: standard output, or the file --output
// names, as the translation writes them.
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "kelvara/api/files.hpp"
#include "kelvara/api/stream.hpp"

namespace kelvara::cli {

// Flushes `out`; a stream that failed (a full disk, a closed pipe) is an
// operating-system error "[Errno N] reason: '<stdout>'", the reason the
// failed write left in errno (clear errno before writing).
void flush_checked(std::ostream& out);

// Standard output as the bytes come (or, when `hold` asks for it, once the
// run succeeded), or (with --output) a file written as they come through a
// temporary file that replaces the target at finish; a run that ends
// without finish leaves the target as it was.
class OutputTarget final : public api::ByteSink {
  public:
    OutputTarget(std::ostream& out, std::optional<std::string> path, bool hold = false);
    ~OutputTarget() override;
    OutputTarget(const OutputTarget&) = delete;
    OutputTarget& operator=(const OutputTarget&) = delete;

    void write(std::string_view bytes) override;
    // Text output ends with "\n" (added when missing); bytes are left as
    // they are. Then flushes standard output or commits the file; an
    // operating-system error when that fails.
    void finish(bool text) override;

  private:
    static constexpr std::size_t FILE_CHUNK_BYTES = 64 * 1024;

    void put(std::string_view bytes);
    void flush_file();

    std::ostream& out_;
    std::optional<std::string> path_;
    bool hold_;
    std::string buffer_;
    std::unique_ptr<api::ReplacingFile> file_;
    char last_ = '\n';
    bool empty_ = true;
};

}  // namespace kelvara::cli
