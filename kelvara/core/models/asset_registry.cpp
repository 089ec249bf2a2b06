#include "kelvara/core/models/asset_registry.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <system_error>

#include "kelvara/core/builtin_errors.hpp"

namespace kelvara::core::models {

namespace fs = std::filesystem;

namespace {

// Copy-on-write map: writers replace it under the lock, a single lookup
// reads the current version without taking the lock.
using AssetMap = std::map<std::string, ModelAsset, std::less<>>;

std::recursive_mutex registry_lock;
std::atomic<std::shared_ptr<const AssetMap>> assets{std::make_shared<const AssetMap>()};

[[noreturn]] void raise_os_error(const fs::path& folder, const std::error_code& ec) {
    const std::string message = folder.string() + ": " + ec.message();
    if (ec == std::errc::permission_denied) throw PermissionError(message);
    throw OSError(message);
}

}  // namespace

ModelAsset::ModelAsset(std::string name, std::string display_name_key,
                       InstallDirFactory install_dir_factory)
    : name_(std::move(name)),
      display_name_key_(std::move(display_name_key)),
      factory_(std::make_shared<const InstallDirFactory>(std::move(install_dir_factory))),
      factory_identity_(reinterpret_cast<std::uintptr_t>(factory_.get())) {
    using Function = fs::path (*)();
    if (const Function* function = factory_->target<Function>(); function != nullptr) {
        factory_identity_ = reinterpret_cast<std::uintptr_t>(*function);
    }
}

fs::path ModelAsset::install_dir() const { return (*factory_)(); }

bool ModelAsset::is_installed() const {
    const fs::path folder = install_dir();
    std::error_code ec;
    const auto status = fs::status(folder, ec);
    // Nothing there, something else on the way, or a loop of links: no
    // folder, so no installation.
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory &&
        ec != std::errc::too_many_symbolic_link_levels) {
        raise_os_error(folder, ec);
    }
    if (!fs::is_directory(status)) return false;
    fs::directory_iterator it(folder, ec);
    if (ec) raise_os_error(folder, ec);
    return it != fs::directory_iterator();
}

bool ModelAsset::operator==(const ModelAsset& other) const noexcept {
    return name_ == other.name_ && display_name_key_ == other.display_name_key_ &&
           factory_identity_ == other.factory_identity_;
}

std::strong_ordering ModelAsset::operator<=>(const ModelAsset& other) const noexcept {
    if (auto c = name_ <=> other.name_; c != 0) return c;
    if (auto c = display_name_key_ <=> other.display_name_key_; c != 0) return c;
    return factory_identity_ <=> other.factory_identity_;
}

std::size_t ModelAsset::hash() const noexcept {
    std::size_t h = std::hash<std::string>{}(name_);
    h ^= std::hash<std::string>{}(display_name_key_) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= std::hash<std::uintptr_t>{}(factory_identity_) + 0x9e3779b97f4a7c15ULL + (h << 6) +
         (h >> 2);
    return h;
}

void register_asset(ModelAsset asset) {
    std::lock_guard<std::recursive_mutex> lock(registry_lock);
    auto next = std::make_shared<AssetMap>(*assets.load());
    const std::string key = asset.name();
    next->insert_or_assign(key, std::move(asset));
    assets.store(std::move(next));
}

std::optional<ModelAsset> get_asset(std::string_view name) {
    const auto current = assets.load();
    const auto it = current->find(name);
    if (it == current->end()) return std::nullopt;
    return it->second;
}

std::vector<ModelAsset> all_assets() {
    std::lock_guard<std::recursive_mutex> lock(registry_lock);
    const auto current = assets.load();
    std::vector<ModelAsset> out;
    out.reserve(current->size());
    // std::string compares bytes; UTF-8 byte order is code-point order.
    for (const auto& [name, asset] : *current) out.push_back(asset);
    return out;
}

}  // namespace kelvara::core::models
