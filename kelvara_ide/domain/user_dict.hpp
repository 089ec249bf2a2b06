#pragma once
// The personal dictionary: the proofreader's own readings and word divisions
// of Chinese words, one entry per multi-character surface, projected into the
// two maps a pipeline takes (surface -> reading, surface -> pieces). Also its
// file, user_dict.json: loading with the fallback to the readings-only file
// of earlier versions, moving an unreadable file aside, and the atomic save
// after a three-way merge with what another studio process wrote meanwhile.
// No interface toolkit here; log lines go to the category
// "kelvara_ide.domain.user_dict" at warning level.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvara/core/json.hpp"
#include "kelvara_ide/domain/record_json.hpp"

namespace kelvara_ide::domain::user_dict {

inline constexpr int SCHEMA_VERSION = 2;
inline constexpr std::string_view PORTABLE_DICT_FILENAME = "user_dict.json";
inline constexpr std::string_view DEV_DICT_FILENAME = ".kelvara_user_dict.json";
inline constexpr std::string_view LEGACY_PORTABLE_DICT_FILENAME = "user_pinyin_dict.json";
inline constexpr std::string_view LEGACY_DEV_DICT_FILENAME = ".kelvara_user_pinyin_dict.json";

// Largest dictionary file read; a bigger one counts as unreadable, and a
// save that would write a bigger one is refused, so that no save makes a
// file the next start cannot read. Room for about a million words.
inline constexpr std::size_t MAX_DICT_FILE_BYTES = std::size_t{64} * 1024 * 1024;
// Deepest JSON nesting read; a deeper file counts as unreadable.
inline constexpr int MAX_DICT_JSON_DEPTH = 64;

using Pieces = std::vector<std::string>;
// Pieces shared between an entry and the maps handed to compile threads;
// never changed once built.
using SharedPieces = std::shared_ptr<const Pieces>;

// One word's corrections; an immutable value.
class DictEntry {
  public:
    DictEntry() = default;
    explicit DictEntry(std::string reading, Pieces segments = {});

    const std::string& reading() const noexcept { return reading_; }
    const Pieces& segments() const noexcept;
    const SharedPieces& shared_segments() const noexcept { return segments_; }

    DictEntry with_reading(std::string reading) const;
    DictEntry with_segments(Pieces segments) const;

    bool is_empty() const noexcept { return reading_.empty() && segments().empty(); }
    // {"reading": ..., "segments": [...]}, each only when non-empty.
    kelvara::core::Json to_dict() const;

    friend bool operator==(const DictEntry& a, const DictEntry& b);

  private:
    std::string reading_;
    SharedPieces segments_;
};

using DictEntries = std::map<std::string, DictEntry>;

// A member of a file's "entries" that the reader could not take whole (a
// surface too short, a value of the wrong kind, a reading that is no text, a
// division that does not spell its word, members this build does not know):
// kept as it stood under its own key, so that a save writes it back
// unchanged instead of dropping it.
struct HeldEntry {
    kelvara::core::Json value;
    // What the reader could take of it, under `surface` among the entries
    // (absent when nothing). While that entry is unchanged the held value is
    // what a save writes; once the proofreader changes or removes the word,
    // their entry (or its absence) is written instead.
    std::optional<DictEntry> taken;
    std::string surface;
    bool operator==(const HeldEntry&) const = default;
};
// By the key as the file spells it.
using HeldEntries = std::map<std::string, HeldEntry>;

// What a dictionary file holds besides its readable entries.
struct DictExtras {
    HeldEntries held;
    // Top-level members other than "entries" and "schema_version".
    record_json::UnknownMembers unknown_members;
    // The file's schema when it is newer than SCHEMA_VERSION: such a file is
    // read, but never rewritten in this build's form.
    std::optional<std::int64_t> newer_schema;
    bool operator==(const DictExtras&) const = default;
};

// The division test: at least one piece, none empty, and the pieces joined
// spell `surface` exactly.
bool valid_segments(std::string_view surface, const Pieces& pieces);

// One stored value decoded: a string is a reading (the older form), an
// object gives its string reading and valid division; anything else absent.
std::optional<DictEntry> decode_entry(std::string_view surface, const kelvara::core::Json& value);

class UserDict {
  public:
    bool set_reading(std::string_view surface, std::string_view reading);
    bool set_segments(std::string_view surface, const Pieces& pieces);
    bool remove(const std::string& surface);

    std::optional<DictEntry> get(const std::string& surface) const;
    std::optional<std::string> reading_of(const std::string& surface) const;
    std::optional<Pieces> segments_of(const std::string& surface) const;
    bool contains(const std::string& surface) const;
    std::size_t size() const noexcept { return entries_.size(); }

    // Fresh maps on every call; later edits never reach them.
    std::map<std::string, std::string> pinyin_mapping() const;
    std::map<std::string, SharedPieces> segment_mapping() const;

    // Every entry, ascending by surface in code-point order.
    std::vector<std::pair<std::string, DictEntry>> items() const;

    // The whole document, schema 2, members in code-point order.
    kelvara::core::Json to_dict() const;
    // From a parsed top-level object; never fails, skips bad members.
    static UserDict from_dict(const kelvara::core::Json& raw);

    const DictEntries& entries() const noexcept { return entries_; }
    const DictEntries& baseline() const noexcept { return baseline_; }
    // The members the reader held back, the unknown members and a newer
    // schema of the file read.
    const DictExtras& extras() const noexcept { return extras_; }

    // Equal when the entries are equal; the baseline takes no part.
    friend bool operator==(const UserDict& a, const UserDict& b) {
        return a.entries_ == b.entries_;
    }

  private:
    friend class UserDictFile;
    void store(const std::string& surface, const DictEntry& entry);

    DictEntries entries_;
    DictEntries baseline_;
    DictExtras extras_;
};

// Where the dictionary lives: the data folder and whether this is a packaged
// build (which picks the file names).
struct DictLocation {
    std::filesystem::path data_dir;
    bool frozen = true;
};

// The studio's own data folder and build kind (portable_dir, is_frozen).
DictLocation current_dict_location();

std::filesystem::path default_user_dict_path(const DictLocation& location);
std::filesystem::path legacy_user_dict_path(const DictLocation& location);

// The dictionary at the default path; when that file does not exist and the
// legacy readings-only file does, that one (with an empty baseline so that
// its entries reach the current file at the first save). Never throws.
UserDict load_user_dict(const DictLocation& location);
// load_user_dict(current_dict_location()).
UserDict load_user_dict();
// The dictionary at exactly `path` (no legacy fallback). Never throws.
UserDict load_user_dict(const std::filesystem::path& path);

// Merges with the file on disk and writes it atomically. Returns true on
// success; on a file-system error logs "failed to save user dict ...",
// leaves the dictionary and the old file as they were, puts the reason into
// `failure` when given and returns false. Refused the same way, with the
// file untouched: a file of a newer schema (it is never rewritten as this
// build's), an unreadable file that could not be kept aside first, and a
// file the reader could not read back (over MAX_DICT_FILE_BYTES).
bool save_user_dict(UserDict& dict, const std::filesystem::path& path,
                    std::string* failure = nullptr);
bool save_user_dict(UserDict& dict, const DictLocation& location, std::string* failure = nullptr);
// save_user_dict(dict, current_dict_location()).
bool save_user_dict(UserDict& dict, std::string* failure = nullptr);

// The dictionary `now` once the save of the copy `sent` has succeeded and
// left `written` (that copy as save_user_dict changed it: the file's merged
// entries, which are also its new baseline, and the file's extras), which is
// taken over. The edits made in `now` since `sent` was taken stay on top of
// the file's entries, so a save that ran while the proofreader went on
// loses nothing, and the next save merges against what the file now holds.
// When nothing was edited since, that is `written` itself, handed back
// without a copy; otherwise linear in the entries.
UserDict rebase_after_save(const UserDict& sent, UserDict written, const UserDict& now);

// ---- internal steps (reachable for tests) ----------------------------------

// The entries of the file now on disk; absent when missing or unreadable.
std::optional<DictEntries> read_disk_entries(const std::filesystem::path& path);
// The whole file now on disk (entries and extras); absent when missing or
// unreadable.
std::optional<UserDict> read_disk_dict(const std::filesystem::path& path);
DictEntries merge_three_way(const DictEntries& baseline, const DictEntries& current,
                            const DictEntries& disk);
// Moves an unreadable file to "<name>.corrupt" or the first free
// "<name>.corrupt.N"; best effort, logged. False when it stayed where it was.
bool preserve_unreadable(const std::filesystem::path& path);
// The document text as written: sorted members, two-space indentation, raw
// UTF-8, no final line break; the held members go back under their own keys
// (see HeldEntry) and the unknown members beside "entries". Linear in the
// size of the document.
std::string dump_user_dict(const DictEntries& entries, const DictExtras& extras = {});

}  // namespace kelvara_ide::domain::user_dict
