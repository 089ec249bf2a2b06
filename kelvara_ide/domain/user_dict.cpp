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
#include "kelvara/core/json_integer.hpp"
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

// Whether the reader takes an object entry whole: nothing in it is passed
// over (a member it does not know, a reading that is no text, a division
// that is no list of texts or does not spell its word).
bool taken_whole(const Json& value, const DictEntry& entry) {
    for (const auto& [key, member] : value.items()) {
        if (key == "reading") {
            if (!member.is_string()) return false;
        } else if (key == "segments") {
            if (!member.is_array()) return false;
            for (const auto& piece : member) {
                if (!piece.is_string()) return false;
            }
            // Pieces that were all texts but were dropped: they did not
            // spell the word.
            if (!member.empty() && entry.segments().empty()) return false;
        } else {
            return false;
        }
    }
    return true;
}

std::string escaped_key(const std::string& key) {
    return Json(key).dump(-1, ' ', false, nlohmann::detail::error_handler_t::strict);
}

// `value` as dump(2) writes it, nested `depth` levels deep: its own line
// breaks carry the indentation of that level. A JSON text holds no raw line
// break but its own.
void append_nested(std::string& out, const Json& value, std::size_t depth) {
    const std::string text = value.dump(2, ' ', false, nlohmann::detail::error_handler_t::strict);
    const std::string indent(2 * depth, ' ');
    std::size_t from = 0;
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', from)) {
        out.append(text, from, at + 1 - from);
        out += indent;
        from = at + 1;
    }
    out.append(text, from, std::string::npos);
}

}  // namespace

Json UserDict::to_dict() const {
    // Read back from the written text: one writer of the document.
    return Json::parse(dump_user_dict(entries_, extras_));
}

UserDict UserDict::from_dict(const Json& raw) {
    UserDict dict;
    if (!raw.is_object()) return dict;
    if (const auto version = raw.find("schema_version"); version != raw.end()) {
        const auto number = kelvara::core::json_int64_saturated(*version);
        if (number && *number > SCHEMA_VERSION) dict.extras_.newer_schema = *number;
    }
    dict.extras_.unknown_members = record_json::unknown_members(raw, {"entries", "schema_version"});
    const auto members = raw.find("entries");
    if (members == raw.end() || !members->is_object()) return dict;
    const auto hold = [&dict](const std::string& key, const Json& value,
                              std::optional<DictEntry> taken, std::string surface) {
        dict.extras_.held.insert_or_assign(
            key,
            HeldEntry{.value = value, .taken = std::move(taken), .surface = std::move(surface)});
    };
    for (const auto& [name, value] : members->items()) {
        const auto surface = usable_surface(name);
        if (!surface) {
            hold(name, value, std::nullopt, {});
            continue;
        }
        const auto entry = decode_entry(*surface, value);
        if (!entry || entry->is_empty()) {
            hold(name, value, std::nullopt, {});
            continue;
        }
        dict.entries_.insert_or_assign(*surface, *entry);
        if (value.is_object() && !taken_whole(value, *entry)) hold(name, value, *entry, *surface);
    }
    return dict;
}

std::string dump_user_dict(const DictEntries& entries, const DictExtras& extras) {
    // Each member of "entries" once, by its key: a held value while what the
    // reader took of it stands unchanged (or while nothing was taken and no
    // entry of ours has its key), else our entry.
    struct Member {
        std::string_view key;
        const DictEntry* entry;
        const Json* held;
    };
    std::vector<Member> members;
    members.reserve(entries.size() + extras.held.size());
    // The surfaces whose unchanged entry a held value stands for.
    std::vector<std::string_view> replaced;
    for (const auto& [key, held] : extras.held) {
        if (!held.taken) continue;
        const auto it = entries.find(held.surface);
        if (it == entries.end() || !(it->second == *held.taken)) continue;
        replaced.push_back(it->first);
        members.push_back({key, nullptr, &held.value});
    }
    std::sort(replaced.begin(), replaced.end());
    const auto is_replaced = [&replaced](std::string_view surface) {
        return std::binary_search(replaced.begin(), replaced.end(), surface);
    };
    for (const auto& [key, held] : extras.held) {
        if (held.taken) continue;
        const auto it = entries.find(key);
        if (it == entries.end() || is_replaced(it->first)) {
            members.push_back({key, nullptr, &held.value});
        }
    }
    for (const auto& [surface, entry] : entries) {
        if (!is_replaced(surface)) members.push_back({surface, &entry, nullptr});
    }
    // std::string_view compares as unsigned bytes, which for UTF-8 is
    // code-point order, as the file's sorted members need.
    std::sort(members.begin(), members.end(),
              [](const Member& a, const Member& b) { return a.key < b.key; });

    std::string body;
    if (members.empty()) {
        body = "{}";
    } else {
        body = "{\n";
        bool first = true;
        for (const Member& member : members) {
            if (!first) body += ",\n";
            first = false;
            body += "    ";
            body += escaped_key(std::string(member.key));
            body += ": ";
            append_nested(body, member.held != nullptr ? *member.held : member.entry->to_dict(), 2);
        }
        body += "\n  }";
    }

    // The top level, its members sorted too.
    std::vector<std::pair<std::string_view, std::string>> top;
    top.emplace_back("entries", std::move(body));
    top.emplace_back("schema_version", std::to_string(SCHEMA_VERSION));
    for (const auto& [name, value] : extras.unknown_members) {
        std::string text;
        append_nested(text, value, 1);
        top.emplace_back(name, std::move(text));
    }
    std::sort(top.begin(), top.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out = "{\n";
    bool first = true;
    for (const auto& [name, text] : top) {
        if (!first) out += ",\n";
        first = false;
        out += "  ";
        out += escaped_key(std::string(name));
        out += ": ";
        out += text;
    }
    out += "\n}";
    return out;
}

// ---- the file -------------------------------------------------------------------

class UserDictFile {
  public:
    static void set_baseline(UserDict& dict, DictEntries baseline) {
        dict.baseline_ = std::move(baseline);
    }
    static void commit(UserDict& dict, DictEntries merged, DictExtras extras) {
        dict.entries_ = merged;
        dict.baseline_ = std::move(merged);
        dict.extras_ = std::move(extras);
    }
    static void rebase(UserDict& dict, DictEntries entries) { dict.entries_ = std::move(entries); }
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

bool preserve_unreadable(const fs::path& path) {
    try {
        const fs::path kept = kelvara_ide::core::move_aside_as_corrupt(path);
        log_warning("preserved unreadable user dict as " + kept.string());
        return true;
    } catch (const kelvara::core::OSError& e) {
        log_warning("could not preserve unreadable user dict " + path.string() + ": " +
                    e.message());
        return false;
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

std::optional<UserDict> read_disk_dict(const fs::path& path) {
    if (!path_exists(path)) return std::nullopt;
    Json parsed;
    try {
        parsed = read_json_file(path);
    } catch (const kelvara::core::Error&) {
        return std::nullopt;
    }
    if (!parsed.is_object()) return std::nullopt;
    return UserDict::from_dict(parsed);
}

std::optional<DictEntries> read_disk_entries(const fs::path& path) {
    auto dict = read_disk_dict(path);
    if (!dict) return std::nullopt;
    return dict->entries();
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

UserDict rebase_after_save(const UserDict& sent, UserDict written, const UserDict& now) {
    // A large dictionary's save ends on the GUI thread: no copy unless the
    // proofreader edited meanwhile.
    if (now == sent) return written;
    // The edits since `sent` (now against sent) laid over the file as
    // written; its baseline and extras already are the file's.
    UserDictFile::rebase(written,
                         merge_three_way(sent.entries(), now.entries(), written.entries()));
    return written;
}

bool save_user_dict(UserDict& dict, const fs::path& path, std::string* failure) {
    const auto failed = [&](const std::string& reason) {
        log_warning("failed to save user dict " + path.string() + ": " + reason);
        if (failure != nullptr) *failure = reason;
        return false;
    };
    try {
        if (path.has_parent_path()) fs::create_directories(path.parent_path());
        std::optional<UserDict> disk;
        if (path_exists(path)) {
            disk = read_disk_dict(path);
            // An unreadable file is never replaced before its bytes are kept
            // beside it.
            if (!disk && !preserve_unreadable(path)) {
                return failed(
                    "the file cannot be read and could not be kept aside; it was left as it is");
            }
        }
        // The file as it is now decides: another writer may have written it
        // since it was read.
        DictExtras extras = disk ? disk->extras() : dict.extras();
        if (extras.newer_schema) {
            return failed("it was written by a newer version (dictionary schema " +
                          std::to_string(*extras.newer_schema) +
                          "); this version does not rewrite it, so it was left as it is");
        }
        DictEntries merged = disk
                                 ? merge_three_way(dict.baseline(), dict.entries(), disk->entries())
                                 : dict.entries();
        const std::string text = dump_user_dict(merged, extras);
        if (text.size() > MAX_DICT_FILE_BYTES) {
            return failed("the dictionary would take " + std::to_string(text.size()) +
                          " bytes, over the " + std::to_string(MAX_DICT_FILE_BYTES) +
                          "-byte limit of a dictionary file; nothing was written");
        }
        // The atomic writer stages the text in ".userdict-<random>.json.tmp" beside
        // the target and removes it on any failure.
        kelvara::core::write_text_atomic(path, text,
                                         {.prefix = ".userdict-", .suffix = ".json.tmp"});
        UserDictFile::commit(dict, std::move(merged), std::move(extras));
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
