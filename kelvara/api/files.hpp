#pragma once
// Output files as the engine writes them: replaced whole through a temporary
// file beside them, and no temporary file left behind when the process is
// interrupted.
#include <filesystem>
#include <memory>
#include <string_view>

#include "kelvara/api/export.hpp"

namespace kelvara::api {

// Writes `path` through a temporary file in its folder that replaces it at
// commit; dropped without commit, the target stays as it was. A device or
// pipe (/dev/stdout, a FIFO) is written in place. Operating-system errors
// as they occur.
class KELVARA_API ReplacingFile {
  public:
    explicit ReplacingFile(const std::filesystem::path& path);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    void write(std::string_view bytes);
    void commit();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Removes the temporary files of unfinished writes (and a converter's
// folders) when Ctrl-C or a kill ends the process; call once at start.
KELVARA_API void install_temporary_file_cleanup();

}  // namespace kelvara::api
