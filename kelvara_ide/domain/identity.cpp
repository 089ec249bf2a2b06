#include "kelvara_ide/domain/identity.hpp"

#include <QLoggingCategory>
#include <QString>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>
#include <utility>

#include "kelvara/core/atomic_file.hpp"
#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/file_read.hpp"
#include "kelvara/core/json_text.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/repr_json.hpp"
#include "kelvara_ide/core/corrupt_sidecar.hpp"
#include "kelvara_ide/core/paths.hpp"
#include "kelvara_ide/domain/ids.hpp"
#include "kelvara_ide/domain/record_json.hpp"

Q_LOGGING_CATEGORY(identity_log, "kelvara_ide.domain.identity")

namespace kelvara_ide::domain {
namespace {

namespace fs = std::filesystem;
using kelvara::core::Json;
using record_json::required;
using record_json::text_of;

// An identity file is a few hundred bytes; anything near this is not ours.
constexpr std::size_t MAX_IDENTITY_FILE_BYTES = 1024 * 1024;
// The identity is one flat object; deeper nesting is no identity file.
constexpr std::size_t MAX_IDENTITY_JSON_DEPTH = 64;

void log_warning(const std::string& message) {
    qCWarning(identity_log).noquote() << QString::fromStdString(message);
}

// The truth value of a JSON value: false, null, zero, and empty texts,
// arrays and objects are false.
bool truthy(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return false;
        case Json::value_t::boolean:
            return value.get<bool>();
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return value.get<std::int64_t>() != 0;
        case Json::value_t::number_float:
            return value.get<double>() != 0.0;
        case Json::value_t::string:
        case Json::value_t::array:
        case Json::value_t::object:
            return !value.empty() &&
                   !(value.is_string() && value.get_ref<const std::string&>().empty());
        default:
            return true;
    }
}

// Reads and decodes the identity file; throws on every kind of trouble.
Identity read_identity(const fs::path& path) {
    // The engine's bounded reader of regular files: a folder, a FIFO or an
    // oversized file at the path is unreadable, not a hang.
    const std::string bytes = kelvara::core::read_regular_file(path, MAX_IDENTITY_FILE_BYTES);
    // JsonTextError is a ValueError.
    return Identity::from_dict(
        kelvara::core::parse_json_text(bytes, {.max_depth = MAX_IDENTITY_JSON_DEPTH}));
}

void preserve_corrupt(const fs::path& path) {
    try {
        const fs::path kept = kelvara_ide::core::move_aside_as_corrupt(path);
        log_warning("preserved unreadable identity file as " + kept.string());
    } catch (const kelvara::core::OSError& e) {
        log_warning("could not preserve unreadable identity file " + path.string() + ": " +
                    e.message());
    }
}

// Writes the identity file; the reason it could not, or absent on success.
std::optional<std::string> write_identity(const fs::path& path, const Identity& identity) {
    std::optional<std::string> failure;
    try {
        const auto text = identity.to_dict().dump(2, ' ', false);
        if (path.has_parent_path()) fs::create_directories(path.parent_path());
        kelvara::core::write_text_atomic(path, text,
                                         {.prefix = ".identity-", .suffix = ".json.tmp"});
    } catch (const fs::filesystem_error& error) {
        failure = error.what();
    } catch (const kelvara::core::OSError& error) {
        failure = error.message();
    }
    if (failure) log_warning("could not persist identity to " + path.string() + ": " + *failure);
    return failure;
}

// Identities made in this process that could not be written, by the
// identity file's absolute path, and which of those paths the user has been
// told about.
class UnsavedIdentities {
  public:
    std::optional<Identity> minted_for(const fs::path& key) {
        const std::lock_guard lock(mutex_);
        const auto found = minted_.find(key);
        if (found == minted_.end()) return std::nullopt;
        return found->second;
    }

    void remember(const fs::path& key, const Identity& identity, IdentityPersistFailure failure) {
        const std::lock_guard lock(mutex_);
        minted_.insert_or_assign(key, identity);
        if (reported_.insert(key).second) pending_ = std::move(failure);
    }

    void forget(const fs::path& key) {
        const std::lock_guard lock(mutex_);
        minted_.erase(key);
    }

    std::optional<IdentityPersistFailure> take() {
        const std::lock_guard lock(mutex_);
        return std::exchange(pending_, std::nullopt);
    }

  private:
    std::mutex mutex_;
    std::map<fs::path, Identity> minted_;
    std::set<fs::path> reported_;
    std::optional<IdentityPersistFailure> pending_;
};

UnsavedIdentities& unsaved_identities() {
    static UnsavedIdentities instance;
    return instance;
}

// One key for the spellings of a path ("a/./b", a relative and an absolute
// form) that name the same file.
fs::path key_of(const fs::path& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    return (ec ? path : absolute).lexically_normal();
}

}  // namespace

Json Identity::to_dict() const {
    Json out = Json::object();
    out["user_id"] = user_id;
    out["display_name"] = display_name;
    out["is_local"] = is_local;
    if (email) out["email"] = *email;
    return out;
}

Identity Identity::from_dict(const Json& raw) {
    if (!raw.is_object()) {
        throw kelvara::core::TypeError("identity must be an object, not " +
                                       kelvara::core::kind_name(raw));
    }
    Identity out;
    out.user_id = text_of(required(raw, "user_id"), "user_id");
    out.display_name = text_of(required(raw, "display_name"), "display_name");
    if (const auto found = raw.find("is_local"); found != raw.end()) out.is_local = truthy(*found);
    if (const auto found = raw.find("email"); found != raw.end() && !found->is_null()) {
        out.email = text_of(*found, "email");
    }
    return out;
}

fs::path default_identity_path() {
    return kelvara_ide::core::portable_dir() / std::string(kelvara_ide::core::is_frozen()
                                                               ? PORTABLE_IDENTITY_FILENAME
                                                               : DEV_IDENTITY_FILENAME);
}

Identity load_or_create_local_identity(const fs::path& path) {
    std::error_code ec;
    if (fs::exists(path, ec)) {
        try {
            return read_identity(path);
        } catch (const kelvara::core::Error& error) {
            log_warning("malformed identity file " + path.string() +
                        "; regenerating: " + error.message());
            preserve_corrupt(path);
        } catch (const fs::filesystem_error& error) {
            log_warning("malformed identity file " + path.string() +
                        "; regenerating: " + error.what());
            preserve_corrupt(path);
        }
    }
    // An identity made earlier in this run that never reached the disk is
    // still the user's: it is written now if the place has become writable.
    auto& unsaved = unsaved_identities();
    const fs::path key = key_of(path);
    const Identity identity =
        unsaved.minted_for(key).value_or(Identity{.user_id = new_id("usr"),
                                                  .display_name = std::string(LOCAL_DISPLAY_NAME),
                                                  .email = std::nullopt,
                                                  .is_local = true});
    if (auto failure = write_identity(path, identity)) {
        unsaved.remember(key, identity, {.path = path, .error = std::move(*failure)});
    } else {
        unsaved.forget(key);
    }
    return identity;
}

std::optional<IdentityPersistFailure> take_identity_persist_failure() {
    return unsaved_identities().take();
}

Identity load_or_create_identity(const std::optional<fs::path>& path) {
    if (!path || path->empty()) return load_or_create_local_identity(default_identity_path());
    return load_or_create_local_identity(*path);
}

}  // namespace kelvara_ide::domain
