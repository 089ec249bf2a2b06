#include "kelvara_ide/domain/user_dict.hpp"

#include <QLoggingCategory>
#include <QString>
#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>
#include <system_error>

#include "kelvara/core/atomic_file.hpp"
#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/chars.hpp"
#include "kelvara/core/file_read.hpp"
#include "kelvara/core/json_text.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara_ide/core/corrupt_sidecar.hpp"
#include "kelvara_ide/core/paths.hpp"

namespace kelvara_ide::domain::user_dict {

namespace {

Q_LOGGING_CATEGORY(user_dict_log, "kelvara_ide.domain.user_dict")

namespace fs = std::filesystem;
using kelvara::core::Json;

void log_warning(const std::string& message) {
    qCWarning(user_dict_log).noquote() << QString::fromStdString(message);
}

const Pieces& empty_pieces() {
    static const Pieces none;
    return none;
}

// The text trimmed of the engine's 29 white-space code points; absent when
// it is not UTF-8.
std::optional<std::u32string> trimmed(std::string_view text) {
    std::u32string cps;
    try {
        cps = kelvara::core::to_u32(text);
    } catch (const kelvara::core::ValueError&) {
        return std::nullopt;
    }
    std::size_t begin = 0;
    std::size_t end = cps.size();
    while (begin < end && kelvara::core::is_white_space(cps[begin])) ++begin;
    while (end > begin && kelvara::core::is_white_space(cps[end - 1])) --end;
    return cps.substr(begin, end - begin);
}

std::optional<std::string> trimmed_utf8(std::string_view text) {
    auto cps = trimmed(text);
    if (!cps) return std::nullopt;
    return kelvara::core::to_utf8(*cps);
}

// A surface trimmed, when it is UTF-8 and at least two characters long.
std::optional<std::string> usable_surface(std::string_view surface) {
    auto cps = trimmed(surface);
    if (!cps || cps->size() < 2) return std::nullopt;
    return kelvara::core::to_utf8(*cps);
}

// Thrown from the parser callback to stop a too deeply nested document.
// Reads and parses one file; throws on any failure (file system, size, not
// UTF-8, byte-order mark, not JSON, too deep).
Json read_json_file(const fs::path& path) {
    const std::string bytes = kelvara::core::read_regular_file(path, MAX_DICT_FILE_BYTES);
    // JsonTextError is a ValueError.
    return kelvara::core::parse_json_text(bytes, {.max_depth = MAX_DICT_JSON_DEPTH});
}

bool path_exists(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    // A status that cannot be taken counts as present: the read then fails
    // and says why.
    return ec ? ec != std::errc::no_such_file_or_directory : fs::exists(status);
}

UserDict load_from(const fs::path& path);

}  // namespace

// ---- DictEntry --------------------------------------------------------------

DictEntry::DictEntry(std::string reading, Pieces segments) : reading_(std::move(reading)) {
    if (!segments.empty()) segments_ = std::make_shared<const Pieces>(std::move(segments));
}

const Pieces& DictEntry::segments() const noexcept {
    return segments_ ? *segments_ : empty_pieces();
}

DictEntry DictEntry::with_reading(std::string reading) const {
    DictEntry copy = *this;
    copy.reading_ = std::move(reading);
    return copy;
}

DictEntry DictEntry::with_segments(Pieces segments) const {
    DictEntry copy = *this;
    copy.segments_ =
        segments.empty() ? nullptr : std::make_shared<const Pieces>(std::move(segments));
    return copy;
}

Json DictEntry::to_dict() const {
    Json out = Json::object();
    if (!reading_.empty()) out["reading"] = reading_;
    if (!segments().empty()) out["segments"] = segments();
    return out;
}

bool operator==(const DictEntry& a, const DictEntry& b) {
    return a.reading_ == b.reading_ && a.segments() == b.segments();
}

// ---- division test and decoding ----------------------------------------------

bool valid_segments(std::string_view surface, const Pieces& pieces) {
    if (pieces.empty()) return false;
    std::string joined;
    for (const auto& piece : pieces) {
        if (piece.empty()) return false;
        joined += piece;
    }
    return joined == surface;
}

std::optional<DictEntry> decode_entry(std::string_view surface, const Json& value) {
    if (value.is_string()) {
        auto reading = trimmed_utf8(value.get_ref<const std::string&>());
        return DictEntry(reading.value_or(std::string{}));
    }
    if (!value.is_object()) return std::nullopt;
    std::string reading;
    if (const auto it = value.find("reading"); it != value.end() && it->is_string()) {
        reading = trimmed_utf8(it->get_ref<const std::string&>()).value_or(std::string{});
    }
    Pieces pieces;
    if (const auto it = value.find("segments"); it != value.end() && it->is_array()) {
        for (const auto& element : *it) {
            if (!element.is_string()) continue;
            pieces.push_back(
                trimmed_utf8(element.get_ref<const std::string&>()).value_or(std::string{}));
        }
        if (!valid_segments(surface, pieces)) pieces.clear();
    }
    return DictEntry(std::move(reading), std::move(pieces));
}

// ---- UserDict -----------------------------------------------------------------

void UserDict::store(const std::string& surface, const DictEntry& entry) {
    if (entry.is_empty()) {
        entries_.erase(surface);
    } else {
        entries_.insert_or_assign(surface, entry);
    }
}

bool UserDict::set_reading(std::string_view surface, std::string_view reading) {
    const auto key = usable_surface(surface);
    const auto value = trimmed_utf8(reading);
    if (!key || !value) return false;
    const DictEntry current = get(*key).value_or(DictEntry{});
    if (value->empty() && current.segments().empty()) return false;
    store(*key, current.with_reading(*value));
    return true;
}

bool UserDict::set_segments(std::string_view surface, const Pieces& pieces) {
    const auto key = usable_surface(surface);
    if (!key) return false;
    Pieces cleaned;
    cleaned.reserve(pieces.size());
    for (const auto& piece : pieces) {
        auto value = trimmed_utf8(piece);
        if (!value) return false;
        cleaned.push_back(std::move(*value));
    }
    if (!cleaned.empty() && !valid_segments(*key, cleaned)) return false;
    const DictEntry current = get(*key).value_or(DictEntry{});
    if (cleaned.empty() && current.reading().empty()) return false;
    store(*key, current.with_segments(std::move(cleaned)));
    return true;
}

bool UserDict::remove(const std::string& surface) { return entries_.erase(surface) > 0; }

std::optional<DictEntry> UserDict::get(const std::string& surface) const {
    const auto it = entries_.find(surface);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> UserDict::reading_of(const std::string& surface) const {
    const auto it = entries_.find(surface);
    if (it == entries_.end() || it->second.reading().empty()) return std::nullopt;
    return it->second.reading();
}

std::optional<Pieces> UserDict::segments_of(const std::string& surface) const {
    const auto it = entries_.find(surface);
    if (it == entries_.end() || it->second.segments().empty()) return std::nullopt;
    return it->second.segments();
}

bool UserDict::contains(const std::string& surface) const { return entries_.contains(surface); }

std::map<std::string, std::string> UserDict::pinyin_mapping() const {
    std::map<std::string, std::string> out;
    for (const auto& [surface, entry] : entries_) {
        if (!entry.reading().empty()) out.emplace(surface, entry.reading());
    }
    return out;
}

std::map<std::string, SharedPieces> UserDict::segment_mapping() const {
    std::map<std::string, SharedPieces> out;
    for (const auto& [surface, entry] : entries_) {
        if (entry.shared_segments()) out.emplace(surface, entry.shared_segments());
    }
    return out;
}

// std::map over UTF-8 strings orders by bytes, which for UTF-8 is the
// code-point order the list and the file need.
std::vector<std::pair<std::string, DictEntry>> UserDict::items() const {
    return {entries_.begin(), entries_.end()};
}

namespace {
Json document_of(const DictEntries& entries) {
    Json members = Json::object();
    for (const auto& [surface, entry] : entries) members[surface] = entry.to_dict();
    Json out = Json::object();
    out["entries"] = std::move(members);
    out["schema_version"] = SCHEMA_VERSION;
    return out;
}
}  // namespace

Json UserDict::to_dict() const { return document_of(entries_); }

UserDict UserDict::from_dict(const Json& raw) {
    UserDict dict;
    if (!raw.is_object()) return dict;
    const auto members = raw.find("entries");
    if (members == raw.end() || !members->is_object()) return dict;
    for (const auto& [name, value] : members->items()) {
        const auto surface = usable_surface(name);
        if (!surface) continue;
        const auto entry = decode_entry(*surface, value);
        if (entry && !entry->is_empty()) dict.entries_.insert_or_assign(*surface, *entry);
    }
    return dict;
}

std::string dump_user_dict(const DictEntries& entries) {
    return document_of(entries).dump(2, ' ', false);
}

// ---- the file -------------------------------------------------------------------

class UserDictFile {
  public:
    static void set_baseline(UserDict& dict, DictEntries baseline) {
        dict.baseline_ = std::move(baseline);
    }
    static void commit(UserDict& dict, DictEntries merged) {
        dict.entries_ = merged;
        dict.baseline_ = std::move(merged);
    }
};

DictLocation current_dict_location() {
    return {.data_dir = core::portable_dir(), .frozen = core::is_frozen()};
}

fs::path default_user_dict_path(const DictLocation& location) {
    return location.data_dir / (location.frozen ? PORTABLE_DICT_FILENAME : DEV_DICT_FILENAME);
}

fs::path legacy_user_dict_path(const DictLocation& location) {
    return location.data_dir /
           (location.frozen ? LEGACY_PORTABLE_DICT_FILENAME : LEGACY_DEV_DICT_FILENAME);
}

void preserve_unreadable(const fs::path& path) {
    try {
        const fs::path kept = kelvara_ide::core::move_aside_as_corrupt(path);
        log_warning("preserved unreadable user dict as " + kept.string());
    } catch (const kelvara::core::OSError& e) {
        log_warning("could not preserve unreadable user dict " + path.string() + ": " +
                    e.message());
    }
}

namespace {

UserDict load_from(const fs::path& path) {
    Json parsed;
    try {
        parsed = read_json_file(path);
    } catch (const kelvara::core::Error& e) {
        log_warning("failed to load user dict " + path.string() + ": " + e.what());
        preserve_unreadable(path);
        return {};
    }
    if (!parsed.is_object()) {
        log_warning("user dict " + path.string() + " not a dict; ignoring");
        preserve_unreadable(path);
        return {};
    }
    return UserDict::from_dict(parsed);
}

}  // namespace

UserDict load_user_dict(const DictLocation& location) {
    const fs::path target = default_user_dict_path(location);
    if (!path_exists(target)) {
        const fs::path legacy = legacy_user_dict_path(location);
        if (path_exists(legacy)) return load_from(legacy);  // baseline stays empty
        return {};
    }
    return load_user_dict(target);
}

UserDict load_user_dict() {
    DictLocation location;
    try {
        location = current_dict_location();
    } catch (const fs::filesystem_error& e) {
        log_warning(std::string("failed to load user dict: ") + e.what());
        return {};
    }
    return load_user_dict(location);
}

UserDict load_user_dict(const fs::path& path) {
    if (!path_exists(path)) return {};
    UserDict dict = load_from(path);
    UserDictFile::set_baseline(dict, dict.entries());
    return dict;
}

std::optional<DictEntries> read_disk_entries(const fs::path& path) {
    if (!path_exists(path)) return std::nullopt;
    Json parsed;
    try {
        parsed = read_json_file(path);
    } catch (const kelvara::core::Error&) {
        return std::nullopt;
    }
    if (!parsed.is_object()) return std::nullopt;
    return UserDict::from_dict(parsed).entries();
}

DictEntries merge_three_way(const DictEntries& baseline, const DictEntries& current,
                            const DictEntries& disk) {
    DictEntries merged = disk;
    for (const auto& [surface, entry] : current) {
        const auto base = baseline.find(surface);
        if (base == baseline.end() || !(base->second == entry))
            merged.insert_or_assign(surface, entry);
    }
    for (const auto& [surface, entry] : baseline) {
        if (!current.contains(surface)) merged.erase(surface);
    }
    return merged;
}

bool save_user_dict(UserDict& dict, const fs::path& path, std::string* failure) {
    const auto failed = [&](const char* reason) {
        log_warning("failed to save user dict " + path.string() + ": " + reason);
        if (failure != nullptr) *failure = reason;
        return false;
    };
    try {
        if (path.has_parent_path()) fs::create_directories(path.parent_path());
        std::optional<DictEntries> disk;
        if (path_exists(path)) {
            disk = read_disk_entries(path);
            if (!disk) preserve_unreadable(path);
        }
        DictEntries merged =
            disk ? merge_three_way(dict.baseline(), dict.entries(), *disk) : dict.entries();
        // The atomic writer stages the text in ".userdict-<random>.json.tmp" beside
        // the target and removes it on any failure.
        kelvara::core::write_text_atomic(path, dump_user_dict(merged),
                                         {.prefix = ".userdict-", .suffix = ".json.tmp"});
        UserDictFile::commit(dict, std::move(merged));
        return true;
    } catch (const fs::filesystem_error& e) {
        return failed(e.what());
    } catch (const kelvara::core::OSError& e) {
        return failed(e.what());
    } catch (const kelvara::core::ValueError& e) {
        return failed(e.what());
    }
}

bool save_user_dict(UserDict& dict, const DictLocation& location, std::string* failure) {
    return save_user_dict(dict, default_user_dict_path(location), failure);
}

bool save_user_dict(UserDict& dict, std::string* failure) {
    DictLocation location;
    try {
        location = current_dict_location();
    } catch (const fs::filesystem_error& e) {
        log_warning(std::string("failed to save user dict: ") + e.what());
        if (failure != nullptr) *failure = e.what();
        return false;
    }
    return save_user_dict(dict, location, failure);
}

}  // namespace kelvara_ide::domain::user_dict
