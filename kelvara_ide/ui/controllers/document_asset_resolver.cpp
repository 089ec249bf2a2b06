#include "kelvara_ide/ui/controllers/document_asset_resolver.hpp"

#include <algorithm>
#include <cstddef>
#include <system_error>
#include <utility>
#include <vector>

#include "kelvara/core/digest.hpp"
#include "kelvara/core/file_read.hpp"
#include "kelvara_ide/domain/project.hpp"

namespace kelvara_ide::ui::controllers {

namespace fs = std::filesystem;

namespace {

// One asset read from disk is held whole in memory; the same cap as an
// embedded asset of a project file.
constexpr auto MAX_DISK_ASSET_BYTES =
    static_cast<std::size_t>(domain::project::detail::MAX_ASSET_BYTES);

// True when `path` is `folder` or lies below it; both are real paths.
bool is_inside(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

// The real path of the folder holding the document; absent when it does
// not exist (then nothing beside the document can be read).
std::optional<fs::path> real_document_folder(const fs::path& document_path) {
    std::error_code error;
    const fs::path folder = fs::absolute(document_path, error).parent_path();
    if (error) return std::nullopt;
    fs::path real = fs::canonical(folder, error);
    if (error) return std::nullopt;
    return real;
}

// The real path of `candidate` when it exists, is a regular file and lies
// inside `real_folder` (links followed); absent otherwise.
std::optional<fs::path> confined_regular_file(const fs::path& candidate,
                                              const fs::path& real_folder) {
    std::error_code error;
    fs::path real = fs::canonical(candidate, error);
    if (error || !is_inside(real, real_folder)) return std::nullopt;
    if (!fs::is_regular_file(real, error) || error) return std::nullopt;
    return real;
}

std::optional<std::string> read_confined(const fs::path& real) {
    try {
        return kelvara::core::read_regular_file(real, MAX_DISK_ASSET_BYTES);
    } catch (const kelvara::core::OSError&) {
        return std::nullopt;  // vanished, unreadable, not regular any more
    } catch (const kelvara::core::ValueError&) {
        return std::nullopt;  // over the cap
    }
}

// Whether a name from a document may be looked up on disk at all.
bool is_acceptable_name(std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos) return false;
    const fs::path relative{std::string(name)};
    if (relative.is_absolute() || relative.has_root_name() || relative.has_root_directory()) {
        return false;
    }
    return std::none_of(relative.begin(), relative.end(),
                        [](const fs::path& part) { return part == ".."; });
}

}  // namespace

std::optional<std::string> read_document_asset(const fs::path& document_path,
                                               std::string_view name) {
    if (!is_acceptable_name(name)) return std::nullopt;
    const auto folder = real_document_folder(document_path);
    if (!folder) return std::nullopt;
    const auto real = confined_regular_file(*folder / fs::path(std::string(name)), *folder);
    if (!real) return std::nullopt;
    return read_confined(*real);
}

std::string asset_identity_digest(const AssetMap& assets,
                                  const std::optional<fs::path>& document_path) {
    kelvara::core::Sha256 digest;
    digest.update(ASSET_IDENTITY_VERSION);
    // A std::map over UTF-8 keys iterates in code-point order.
    for (const auto& [name, bytes] : assets) {
        digest.update("|n|").update(name).update("|b|").update(kelvara::core::sha256_raw(bytes));
    }
    digest.update("|path|");
    if (!document_path) return digest.hex();

    digest.update(document_path->native());
    const auto folder = real_document_folder(*document_path);
    if (!folder) return digest.hex();
    std::error_code error;
    const fs::path media = *folder / "media";
    const fs::path real_media = fs::canonical(media, error);
    // A media folder that is missing, not a folder, or a link leading out of
    // the document's folder contributes no entries.
    if (error || !is_inside(real_media, *folder) || !fs::is_directory(real_media, error)) {
        return digest.hex();
    }
    std::vector<std::string> names;
    fs::directory_iterator it(real_media, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        names.push_back(it->path().filename().native());
    }
    if (error) return digest.hex();  // cannot be listed: no entries
    // std::string compares as unsigned bytes.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const auto real = confined_regular_file(real_media / name, *folder);
        if (!real) continue;  // folders, devices, links leading out
        digest.update("|m|").update(name).update("|b|");
        // An unreadable file counts by its presence alone.
        if (const auto bytes = read_confined(*real))
            digest.update(kelvara::core::sha256_raw(*bytes));
    }
    return digest.hex();
}

DocumentAssetResolver::DocumentAssetResolver() : assets_(std::make_shared<const AssetMap>()) {}

void DocumentAssetResolver::set_assets(AssetMap assets) {
    auto replacement = std::make_shared<const AssetMap>(std::move(assets));
    const std::lock_guard lock(lock_);
    assets_ = std::move(replacement);
    ++generation_;
}

std::shared_ptr<const AssetMap> DocumentAssetResolver::assets() const {
    const std::lock_guard lock(lock_);
    return assets_;
}

void DocumentAssetResolver::note_store_mutated() {
    const std::lock_guard lock(lock_);
    ++generation_;
}

void DocumentAssetResolver::set_document_path(std::optional<fs::path> path) {
    const std::lock_guard lock(lock_);
    document_path_ = std::move(path);
}

std::optional<fs::path> DocumentAssetResolver::document_path() const {
    const std::lock_guard lock(lock_);
    return document_path_;
}

std::optional<std::string> DocumentAssetResolver::operator()(std::string_view name) const {
    std::shared_ptr<const AssetMap> assets;
    std::optional<fs::path> path;
    {
        const std::lock_guard lock(lock_);
        assets = assets_;
        path = document_path_;
    }
    if (const auto found = assets->find(std::string(name)); found != assets->end()) {
        return found->second;
    }
    // An absolute name is the image adapter's own business (it may decide
    // to read the file itself); an untitled document has no folder.
    if (!path) return std::nullopt;
    return read_document_asset(*path, name);
}

std::optional<std::string> DocumentAssetResolver::cache_identity() const {
    std::shared_ptr<const AssetMap> assets;
    std::optional<fs::path> path;
    std::uint64_t generation = 0;
    {
        const std::lock_guard lock(lock_);
        if (memo_ && memo_->path == document_path_ && memo_->generation == generation_) {
            return memo_->identity;
        }
        assets = assets_;
        path = document_path_;
        generation = generation_;
    }
    // Hashing runs unlocked; two threads may both compute the same value for
    // the same inputs, and the last memo written wins. A memo for inputs that
    // have changed meanwhile never matches and is simply recomputed.
    std::string identity = asset_identity_digest(*assets, path);
    const std::lock_guard lock(lock_);
    memo_ = Memo{.path = std::move(path), .generation = generation, .identity = identity};
    return identity;
}

std::string DocumentAssetResolver::identity_digest(const std::optional<fs::path>& path) const {
    return asset_identity_digest(*assets(), path);
}

}  // namespace kelvara_ide::ui::controllers
