#pragma once
// The graphic-asset resolver a project controller gives to every pipeline it
// builds. An image reference such as "media/image1.png" resolves from the
// document's in-memory assets first (pictures of an opened Word document),
// then from disk beside the document (a hand-written Markdown document's
// media/ folder); never relative to the process's working folder.
//
// Confinement. Asset names come from documents the user may have received,
// so a disk lookup stays inside the folder that holds the document: a name
// that is absolute, holds a ".." component or a NUL byte, or whose real path
// (links followed) lies outside that folder resolves to absent. The same
// holds for the files of media/ that the content identity hashes.
//
// Identity. One resolver serves every document its controller opens in
// turn, so it declares a content identity (a SHA-256 over the in-memory
// assets, the document path and the files directly inside media/) that
// changes whenever the resolved content can. It is memoized on (document
// path, generation); the generation advances at each replacement of the
// asset map, so a picture changed on disk while the document stays open
// counts only once the path or the map changes.
//
// Threads. Lookups run on the compile thread, the identity on whichever
// thread reads a pipeline's fingerprint, and the controller replaces the map
// and the path on the GUI thread. The map is an immutable snapshot swapped
// whole under the resolver's lock together with the generation step; the
// path and the memo are read and written under the same lock. File reads and
// hashing run outside it. Nothing here touches Qt.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kelvara/plugin/protocols.hpp"

namespace kelvara_ide::ui::controllers {

// Asset name → raw bytes.
using AssetMap = std::map<std::string, std::string>;

// The version tag hashed first into every identity.
inline constexpr std::string_view ASSET_IDENTITY_VERSION = "ide-graphic-assets-v1";

// The content identity of `assets` for a document at `document_path` (absent:
// untitled), as 64 lower-case hex digits. Reads the document's media/ folder;
// a pure function, safe on any thread.
std::string asset_identity_digest(const AssetMap& assets,
                                  const std::optional<std::filesystem::path>& document_path);

// The bytes of the file that `name` names relative to the folder holding
// the document at `document_path`; absent when the name is refused (see
// above) or the file is missing, not a regular file, unreadable or larger
// than the studio's per-asset cap. Safe on any thread.
std::optional<std::string> read_document_asset(const std::filesystem::path& document_path,
                                               std::string_view name);

class DocumentAssetResolver final : public kelvara::core::GraphicAssetResolver {
  public:
    DocumentAssetResolver();

    // Replaces the in-memory assets and advances the generation in one step.
    void set_assets(AssetMap assets);
    // The current in-memory assets (an immutable snapshot).
    std::shared_ptr<const AssetMap> assets() const;
    // Advances the generation alone, so the next identity is recomputed.
    void note_store_mutated();
    // The path of the open document; the controller calls it at every
    // rebinding (open, restore, save under another name, close).
    void set_document_path(std::optional<std::filesystem::path> path);
    std::optional<std::filesystem::path> document_path() const;

    // In memory under exactly `name`, else from disk beside the document.
    std::optional<std::string> operator()(std::string_view name) const override;
    // Always present: the memoized content identity.
    std::optional<std::string> cache_identity() const override;
    // The identity of the current assets for `path`, without the memo.
    std::string identity_digest(const std::optional<std::filesystem::path>& path) const;

  private:
    struct Memo {
        std::optional<std::filesystem::path> path;
        std::uint64_t generation;
        std::string identity;
    };

    mutable std::mutex lock_;
    std::shared_ptr<const AssetMap> assets_;
    std::optional<std::filesystem::path> document_path_;
    std::uint64_t generation_ = 0;
    mutable std::optional<Memo> memo_;
};

}  // namespace kelvara_ide::ui::controllers
