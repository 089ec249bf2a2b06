#include "kelvara/api/files.hpp"

#include "kelvara/core/atomic_file.hpp"

namespace kelvara::api {

struct ReplacingFile::Impl {
    core::AtomicFileWriter writer;
};

ReplacingFile::ReplacingFile(const std::filesystem::path& path)
    : impl_(std::make_unique<Impl>(Impl{core::AtomicFileWriter(
          path, core::AtomicBytesOptions{.prefix = '.' + path.filename().string() + ".kelvara-",
                                         .suffix = "",
                                         .create_folders = false,
                                         .write_special_files_in_place = true})})) {}

ReplacingFile::~ReplacingFile() = default;

void ReplacingFile::write(std::string_view bytes) { impl_->writer.write(bytes); }

void ReplacingFile::commit() { impl_->writer.commit(); }

void install_temporary_file_cleanup() { core::install_temporary_file_cleanup(); }

}  // namespace kelvara::api
