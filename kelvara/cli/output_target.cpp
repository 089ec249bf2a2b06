#include "kelvara/cli/output_target.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "kelvara/api/errors.hpp"

namespace kelvara::cli {

void flush_checked(std::ostream& out) {
    out.flush();
    if (out) return;
    const int error = errno != 0 ? errno : EIO;
    throw api::OSError("[Errno " + std::to_string(error) + "] " + std::strerror(error) +
                       ": '<stdout>'");
}

OutputTarget::OutputTarget(std::ostream& out, std::optional<std::string> path, bool hold)
    : out_(out), path_(std::move(path)), hold_(hold && !path_) {}

OutputTarget::~OutputTarget() = default;

void OutputTarget::write(std::string_view bytes) {
    if (bytes.empty()) return;
    last_ = bytes.back();
    empty_ = false;
    if (hold_) {
        buffer_.append(bytes);
        return;
    }
    if (path_) {
        // Gathered into chunks of some size: one system call per block
        // would cost more than the translation of a short block.
        buffer_.append(bytes);
        if (buffer_.size() >= FILE_CHUNK_BYTES) flush_file();
        return;
    }
    put(bytes);
}

void OutputTarget::flush_file() {
    if (!file_) {
        // An output file is replaced whole, through a temporary file beside
        // it, at finish; a device or pipe (/dev/stdout, a FIFO) is written
        // in place. A run that fails first removes the temporary file.
        file_ = std::make_unique<api::ReplacingFile>(std::filesystem::path(*path_));
    }
    file_->write(buffer_);
    buffer_.clear();
}

void OutputTarget::put(std::string_view bytes) {
    errno = 0;
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out_) flush_checked(out_);
}

void OutputTarget::finish(bool text) {
    if (text && (empty_ || last_ != '\n')) write("\n");
    if (path_) {
        flush_file();
        file_->commit();
        file_.reset();
    } else {
        put(buffer_);
        flush_checked(out_);
    }
    buffer_.clear();
}

}  // namespace kelvara::cli
