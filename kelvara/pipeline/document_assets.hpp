#pragma once
// The asset resolver a file translation uses when its pipeline has none: a
// figure of a document may name files beside the document or below its
// folder, and nothing else. A name that leads outside the folder (an absolute
// path, "..", or a link whose real target lies outside) is refused with
// PermissionError, so a received document cannot pull other files of the
// user into its braille or an export.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "kelvara/plugin/protocols.hpp"

namespace kelvara::pipeline {

class DocumentFolderResolver final : public core::GraphicAssetResolver {
  public:
    // `folder` is resolved to its real path once; `max_bytes` caps one asset.
    explicit DocumentFolderResolver(const std::filesystem::path& folder,
                                    std::int64_t max_bytes = 33554432);

    // The asset's bytes; absent when no such file exists inside the folder.
    std::optional<std::string> operator()(std::string_view name) const override;
    // Equal folders share caches.
    std::optional<std::string> cache_identity() const override;

    const std::filesystem::path& folder() const noexcept { return folder_; }

  private:
    std::filesystem::path folder_;
    std::int64_t max_bytes_;
};

}  // namespace kelvara::pipeline
