#include "kelvara_ide/updates/pending.hpp"

#include <QLoggingCategory>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "kelvara/core/atomic_file.hpp"
#include "kelvara/core/file_read.hpp"
#include "kelvara/core/json_integer.hpp"
#include "kelvara/core/json_text.hpp"
#include "kelvara_ide/updates/downloader.hpp"

namespace kelvara_ide::updates {
namespace {

Q_LOGGING_CATEGORY(pending_log, "kelvara_ide.updates.pending", QtInfoMsg)

using kelvara::core::Json;

// A queue is a few kilobytes; anything far larger is not one of ours.
constexpr std::size_t MAX_PENDING_BYTES = 16 * 1024 * 1024;

// The key's value, or null when the key is absent (a JSON null is a value).
const Json* member(const Json& raw, const char* key) {
    const auto it = raw.find(key);
    return it == raw.end() ? nullptr : &*it;
}

std::string path_text(const std::filesystem::path& path) { return path.string(); }

}  // namespace

Json PendingUpdate::to_dict() const {
    Json swaps = Json::array();
    for (const PendingSwap& s : swap) {
        Json item = Json::object();
        item["dest"] = s.dest;
        item["src_sha"] = s.src_sha;
        swaps.push_back(std::move(item));
    }
    Json out = Json::object();
    out["attempts"] = attempts;
    out["created_at"] = created_at;
    out["delete"] = delete_paths;
    out["schema_version"] = PENDING_SCHEMA_VERSION;
    out["swap"] = std::move(swaps);
    out["then_launch"] = then_launch;
    out["version"] = version;
    return out;
}

std::optional<PendingUpdate> PendingUpdate::from_dict(const Json& raw) {
    if (!raw.is_object()) return std::nullopt;
    PendingUpdate out;
    if (const Json* schema = member(raw, "schema_version")) {
        // Only a whole number above ours refuses the queue; any other value
        // reads as the current schema.
        if (const auto n = kelvara::core::json_int64_saturated(*schema);
            n && *n > PENDING_SCHEMA_VERSION) {
            return std::nullopt;
        }
    }
    const Json* version = member(raw, "version");
    if (version == nullptr || !version->is_string() ||
        version->get_ref<const std::string&>().empty())
        return std::nullopt;
    out.version = version->get<std::string>();

    if (const Json* swaps = member(raw, "swap")) {
        if (!swaps->is_array()) return std::nullopt;
        for (const Json& item : *swaps) {
            if (!item.is_object()) return std::nullopt;
            const Json* sha = member(item, "src_sha");
            const Json* dest = member(item, "dest");
            if (sha == nullptr || dest == nullptr || !sha->is_string() || !dest->is_string())
                return std::nullopt;
            PendingSwap s{.src_sha = sha->get<std::string>(), .dest = dest->get<std::string>()};
            if (s.dest.empty() || !is_lower_hex_sha256(s.src_sha)) return std::nullopt;
            out.swap.push_back(std::move(s));
        }
    }
    if (const Json* deletions = member(raw, "delete")) {
        if (!deletions->is_array()) return std::nullopt;
        for (const Json& item : *deletions) {
            if (item.is_string() && !item.get_ref<const std::string&>().empty())
                out.delete_paths.push_back(item.get<std::string>());
        }
    }
    if (const Json* launch = member(raw, "then_launch"); launch && launch->is_boolean())
        out.then_launch = launch->get<bool>();
    if (const Json* created = member(raw, "created_at"); created && created->is_string())
        out.created_at = created->get<std::string>();
    if (const Json* attempts = member(raw, "attempts")) {
        if (const auto n = kelvara::core::json_int64(*attempts)) out.attempts = *n;
    }
    return out;
}

std::filesystem::path pending_path(const std::filesystem::path& portable_dir) {
    return portable_dir / UPDATES_DIRNAME / PENDING_FILENAME;
}

std::filesystem::path failed_marker_path(const std::filesystem::path& portable_dir) {
    return portable_dir / UPDATES_DIRNAME / FAILED_MARKER_FILENAME;
}

std::string serialize_pending(const PendingUpdate& pending) {
    // The plain (sorting) JSON type writes every object's keys in order.
    const nlohmann::json sorted = nlohmann::json::parse(pending.to_dict().dump());
    std::string text = sorted.dump(2);
#ifdef _WIN32
    std::string crlf;
    for (const char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    text = std::move(crlf);
#endif
    return text;
}

void write_pending(const std::filesystem::path& path, const PendingUpdate& pending) {
    kelvara::core::write_bytes_atomic(path, serialize_pending(pending),
                                      {.prefix = std::string(PENDING_TEMP_PREFIX),
                                       .suffix = std::string(PENDING_TEMP_SUFFIX),
                                       .create_folders = true,
                                       .write_special_files_in_place = false});
}

std::optional<PendingUpdate> read_pending(const std::filesystem::path& path) noexcept {
    try {
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec)))
            return std::nullopt;
        Json parsed;
        try {
            const std::string bytes = kelvara::core::read_regular_file(path, MAX_PENDING_BYTES);
            // Our own file: read as the JSON library alone would accept it.
            parsed = kelvara::core::parse_json_text(
                bytes, {.refuse_byte_order_mark = false, .require_utf8 = false});
        } catch (const std::exception& e) {
            qCWarning(pending_log, "failed to read pending update %s: %s", path_text(path).c_str(),
                      e.what());
            return std::nullopt;
        }
        return PendingUpdate::from_dict(parsed);
    } catch (const std::exception& e) {
        qCWarning(pending_log, "failed to read pending update %s: %s", path_text(path).c_str(),
                  e.what());
        return std::nullopt;
    }
}

void clear_pending(const std::filesystem::path& path) noexcept {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        qCWarning(pending_log, "failed to clear pending update %s: %s", path_text(path).c_str(),
                  ec.message().c_str());
    }
}

void write_failed_marker(const std::filesystem::path& portable_dir,
                         const std::string& reason) noexcept {
    try {
        const auto marker = failed_marker_path(portable_dir);
        std::error_code ec;
        std::filesystem::create_directories(marker.parent_path(), ec);
        if (ec) {
            qCWarning(pending_log, "failed to write update-failed marker: %s",
                      ec.message().c_str());
            return;
        }
        std::ofstream out(marker, std::ios::binary | std::ios::trunc);
        out << reason;
        out.close();
        if (!out) {
            qCWarning(pending_log, "failed to write update-failed marker: %s",
                      ("cannot write " + path_text(marker)).c_str());
        }
    } catch (const std::exception& e) {
        qCWarning(pending_log, "failed to write update-failed marker: %s", e.what());
    }
}

std::optional<std::string> take_failed_marker(const std::filesystem::path& portable_dir) noexcept {
    try {
        const auto marker = failed_marker_path(portable_dir);
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(marker, ec)))
            return std::nullopt;
        std::string reason;
        try {
            reason = kelvara::core::read_regular_file(marker, MAX_PENDING_BYTES);
            // Bytes that are not UTF-8 cannot be a reason the studio wrote.
            (void)nlohmann::json(reason).dump();
        } catch (const std::exception&) {
            reason.clear();
        }
        clear_pending(marker);
        return reason;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace kelvara_ide::updates
