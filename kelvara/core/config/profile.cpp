#include "kelvara/core/config/profile.hpp"

#include <algorithm>
#include <atomic>
#include <locale>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/config/helpers.hpp"
#include "kelvara/core/config/profile_json.hpp"
#include "kelvara/core/config/zh_ncb_tables.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/repr_json.hpp"
#include "kelvara/core/short_hash.hpp"
#include "kelvara/core/text.hpp"

namespace kelvara::core::config {

// --- rule records --------------------------------------------------------------

bool lang_record_equal(const LangRecord& a, const LangRecord& b) {
    if (a.index() != b.index()) return false;
    if (const auto* json = std::get_if<JsonValue>(&a)) return *json == std::get<JsonValue>(b);
    if (const auto* ncb = std::get_if<std::shared_ptr<const NcbExceptions>>(&a)) {
        const auto& other = std::get<std::shared_ptr<const NcbExceptions>>(b);
        if (!*ncb || !other) return !*ncb && !other;
        return **ncb == *other;
    }
    const auto& set = std::get<std::shared_ptr<const CompoundSet>>(a);
    const auto& other = std::get<std::shared_ptr<const CompoundSet>>(b);
    if (!set || !other) return !set && !other;
    return *set == *other;
}

namespace {

bool lang_records_equal(const OrderedMap<OrderedMap<LangRecord>>& a,
                        const OrderedMap<OrderedMap<LangRecord>>& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [lang, records] : a) {
        const auto* other = b.find(lang);
        if (other == nullptr || other->size() != records.size()) return false;
        for (const auto& [name, record] : records) {
            const LangRecord* found = other->find(name);
            if (found == nullptr || !lang_record_equal(record, *found)) return false;
        }
    }
    return true;
}

const CellTable& empty_cell_table() {
    static const CellTable empty;
    return empty;
}

const Cells& empty_cell_seq() {
    static const Cells empty;
    return empty;
}

// The four letter buckets in their fixed order.
struct Bucket {
    const char* class_name;
    const char* prefix_structure;
    bool greek;
    const char* group;
};
constexpr Bucket kBuckets[] = {
    {"latin_lower", "letter_prefix.latin_lower", false, "lower"},
    {"latin_upper", "letter_prefix.latin_upper", false, "upper"},
    {"greek_lower", "letter_prefix.greek_lower", true, "lower"},
    {"greek_upper", "letter_prefix.greek_upper", true, "upper"},
};

}  // namespace

std::string_view letter_class_name(LetterClass letter_class) noexcept {
    return kBuckets[static_cast<std::size_t>(letter_class)].class_name;
}

namespace {

std::string dots_text(const CellMask& cell) {
    std::vector<std::string> printed;
    for (int dot : cell) printed.push_back(std::to_string(dot));
    return join_tuple(printed);
}

template <class V>
std::size_t max_key_length(const OrderedMap<V>& table) {
    std::size_t longest = 0;
    for (const auto& entry : table) longest = std::max(longest, cp_length(entry.first));
    return longest;
}

}  // namespace

// --- BrailleProfile ------------------------------------------------------------

// Every letter of the four buckets, composed with its class prefix, keyed
// by the character (the earliest bucket wins).
using LetterIndex = std::unordered_map<std::string, Cells, ShortTextHash, std::equal_to<>>;

// The composed letters, built in one go on the first call of letter() and
// published through an atomic pointer. After that a lookup is one
// acquire-load and one hash probe by view: no lock and no allocation on the
// path of every signed letter. The mutex only serialises the first build.
struct BrailleProfile::LetterCache {
    std::mutex build_mutex;
    std::atomic<const LetterIndex*> index{nullptr};
    std::unique_ptr<const LetterIndex> owned;
};

// Every letter of the four buckets by code point (the earliest bucket
// wins), built with the profile. Letters below DENSE_LIMIT (Latin, its
// accented forms and Greek) sit in an array indexed by code point; the rest,
// few or none, in a vector sorted by code point; a table key that is not one
// code point stays keyed by its text.
struct BrailleProfile::LetterEntries {
    static constexpr char32_t DENSE_LIMIT = 0x800;
    struct Slot {
        LetterEntry entry{};
        bool present = false;
        // The digit cell of the character, which words of letters and
        // digits (a web address, a product name) ask for beside its letter.
        bool digit = false;
        CellMask digit_cell{};
    };
    std::vector<Slot> dense;
    std::vector<std::pair<char32_t, LetterEntry>> sparse;
    std::vector<std::pair<char32_t, CellMask>> sparse_digits;
    std::unordered_map<std::string, LetterEntry, ShortTextHash, std::equal_to<>> by_text;

    const LetterEntry* find(char32_t cp) const noexcept {
        if (cp < dense.size()) return dense[cp].present ? &dense[cp].entry : nullptr;
        const auto found =
            std::lower_bound(sparse.begin(), sparse.end(), cp,
                             [](const auto& item, char32_t key) { return item.first < key; });
        return found != sparse.end() && found->first == cp ? &found->second : nullptr;
    }

    const CellMask* find_digit(char32_t cp) const noexcept {
        if (cp < dense.size()) return dense[cp].digit ? &dense[cp].digit_cell : nullptr;
        for (const auto& [key, cell] : sparse_digits) {
            if (key == cp) return &cell;
        }
        return nullptr;
    }
};

// The groups a profile reads on first use. A group is filled once, under
// `mutex`, into the profile's own members; its flag is then published so
// that later lookups cost one acquire-load. A fill that throws leaves the
// flag down and the members empty, so the next lookup tries (and reports)
// again.
struct BrailleProfile::DeferredState {
    explicit DeferredState(DeferredTables given)
        : groups(std::move(given)), math_read(!groups.math), music_read(!groups.music) {}
    DeferredTables groups;
    std::mutex mutex;
    std::atomic<bool> math_read;
    std::atomic<bool> music_read;
};

namespace {
const DeferredTables& no_deferred_tables() {
    static const DeferredTables none;
    return none;
}
}  // namespace

namespace {
// The one code point `ch` holds, or absent for text of another length or
// ill-formed bytes.
std::optional<char32_t> sole_cp(std::string_view ch) noexcept {
    if (ch.empty()) return std::nullopt;
    const Utf8Step step = decode_utf8_at(ch, 0);
    if (step.fault != Utf8Fault::none || step.length != ch.size()) return std::nullopt;
    return step.cp;
}
}  // namespace

std::unique_ptr<const BrailleProfile::LetterEntries> BrailleProfile::index_letters(
    const BrailleProfileFields& fields) {
    auto built = std::make_unique<LetterEntries>();
    std::vector<std::pair<char32_t, LetterEntry>> sparse;
    for (std::size_t b = 0; b < std::size(kBuckets); ++b) {
        const Bucket& bucket = kBuckets[b];
        const LetterTable& table = bucket.greek ? fields.greek_letters : fields.latin_letters;
        const DotsTable* group = table.find(bucket.group);
        if (group == nullptr) continue;
        const LetterEntry entry_class{.bare = CellMask{},
                                      .letter_class = static_cast<LetterClass>(b)};
        for (const auto& [character, cell] : *group) {
            LetterEntry entry = entry_class;
            entry.bare = cell;
            const std::optional<char32_t> cp = sole_cp(character);
            if (!cp) {
                built->by_text.emplace(character, entry);  // an earlier bucket's stays
            } else if (*cp < LetterEntries::DENSE_LIMIT) {
                if (built->dense.size() <= *cp) built->dense.resize(*cp + 1);
                auto& slot = built->dense[*cp];
                if (!slot.present) slot = {.entry = entry, .present = true};
            } else {
                sparse.emplace_back(*cp, entry);
            }
        }
    }
    for (const auto& [character, cell] : fields.digits) {
        const std::optional<char32_t> cp = sole_cp(character);
        if (!cp) continue;  // no character of a word is such a key
        if (*cp < LetterEntries::DENSE_LIMIT) {
            if (built->dense.size() <= *cp) built->dense.resize(*cp + 1);
            built->dense[*cp].digit = true;
            built->dense[*cp].digit_cell = cell;
        } else {
            built->sparse_digits.emplace_back(*cp, cell);
        }
    }
    // Stable, so that of two entries for one code point the earlier bucket's
    // comes first and is the one kept.
    std::stable_sort(sparse.begin(), sparse.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& item : sparse) {
        if (built->sparse.empty() || built->sparse.back().first != item.first)
            built->sparse.push_back(item);
    }
    return built;
}

BrailleProfile::BrailleProfile(BrailleProfileFields fields)
    : BrailleProfileFields(std::move(fields)),
      letter_cache_(std::make_unique<LetterCache>()),
      letter_entries_(index_letters(*this)),
      typed_features_(std::make_shared<const ProfileFeatures>(read_profile_features(features))) {}

BrailleProfile::BrailleProfile(BrailleProfileFields fields, DeferredTables deferred)
    : BrailleProfile(std::move(fields)) {
    if (deferred.math || deferred.music)
        deferred_ = std::make_unique<DeferredState>(std::move(deferred));
}

BrailleProfile::BrailleProfile(const BrailleProfile& other)
    : BrailleProfileFields(other.fields()),
      std::enable_shared_from_this<BrailleProfile>(),
      letter_cache_(std::make_unique<LetterCache>()),
      letter_entries_(index_letters(*this)),
      typed_features_(other.typed_features_) {}

BrailleProfile& BrailleProfile::operator=(const BrailleProfile& other) {
    if (this != &other) {
        static_cast<BrailleProfileFields&>(*this) = other.fields();
        letter_cache_ = std::make_unique<LetterCache>();
        letter_entries_ = index_letters(*this);
        deferred_.reset();
        typed_features_ = other.typed_features_;
    }
    return *this;
}

BrailleProfile::~BrailleProfile() = default;

const BrailleProfileFields& BrailleProfile::fields() const {
    load_math_tables();
    load_music_tables();
    return *this;
}

const DeferredTables& BrailleProfile::deferred_tables() const noexcept {
    return deferred_ ? deferred_->groups : no_deferred_tables();
}

namespace {
// Fills one deferred group once: `take` moves what `fill` read into the
// profile's members before `read` is published, so a reader that sees the
// flag sees the members.
template <class Take>
void read_group_once(std::mutex& mutex, std::atomic<bool>& read,
                     const std::optional<DeferredTableGroup>& group, Take take) {
    if (read.load(std::memory_order_acquire)) return;
    std::lock_guard lock(mutex);
    if (read.load(std::memory_order_relaxed)) return;
    BrailleProfileFields fields;
    group->fill(fields);
    take(fields);
    read.store(true, std::memory_order_release);
}
}  // namespace

// Only a profile made non-const carries deferred groups (see the
// constructor), so writing its members here is sound; no reader sees them
// before the group's flag is published.
void BrailleProfile::load_math_tables() const {
    if (!deferred_) return;
    auto& self = const_cast<BrailleProfile&>(*this);
    read_group_once(
        deferred_->mutex, deferred_->math_read, deferred_->groups.math,
        [&self](BrailleProfileFields& read) {
            self.math_symbols = std::move(read.math_symbols);
            self.math_functions = std::move(read.math_functions);
            self.math_digits_lower = std::move(read.math_digits_lower);
            self.math_symbol_spacing = std::move(read.math_symbol_spacing);
            self.math_symbol_roles = std::move(read.math_symbol_roles);
            self.math_symbol_accent_marks = std::move(read.math_symbol_accent_marks);
            self.math_symbol_script_prefix_flags = std::move(read.math_symbol_script_prefix_flags);
            self.math_symbol_indicator_flags = std::move(read.math_symbol_indicator_flags);
            self.math_function_big_op_flags = std::move(read.math_function_big_op_flags);
            self.math_function_script_prefix_flags =
                std::move(read.math_function_script_prefix_flags);
        });
}

void BrailleProfile::load_music_tables() const {
    if (!deferred_) return;
    auto& self = const_cast<BrailleProfile&>(*this);
    read_group_once(deferred_->mutex, deferred_->music_read, deferred_->groups.music,
                    [&self](BrailleProfileFields& read) {
                        self.music = std::move(read.music);
                        self.music_sections = std::move(read.music_sections);
                    });
}

BrailleProfileFields BrailleProfile::raw_fields(bool& math_read, bool& music_read) const {
    if (!deferred_) {
        math_read = music_read = true;
        return *this;
    }
    std::lock_guard lock(deferred_->mutex);
    math_read = deferred_->math_read.load(std::memory_order_relaxed);
    music_read = deferred_->music_read.load(std::memory_order_relaxed);
    return *this;
}

bool operator==(const BrailleProfile& a_profile, const BrailleProfile& b_profile) {
    const BrailleProfileFields& a = a_profile.fields();
    const BrailleProfileFields& b = b_profile.fields();
    return a.name == b.name && a.language == b.language && a.cell == b.cell &&
           a.features == b.features && a.punctuation == b.punctuation &&
           a.punctuation_spacing == b.punctuation_spacing &&
           a.punctuation_space_after_cells == b.punctuation_space_after_cells &&
           a.digits == b.digits && a.number_sign == b.number_sign &&
           a.decimal_point == b.decimal_point && a.thousands_sep == b.thousands_sep &&
           a.connector == b.connector && a.math_symbols == b.math_symbols &&
           a.math_functions == b.math_functions && a.math_structures == b.math_structures &&
           a.math_digits_lower == b.math_digits_lower &&
           a.math_symbol_spacing == b.math_symbol_spacing &&
           a.math_symbol_roles == b.math_symbol_roles &&
           a.math_symbol_accent_marks == b.math_symbol_accent_marks &&
           a.math_symbol_script_prefix_flags == b.math_symbol_script_prefix_flags &&
           a.math_symbol_indicator_flags == b.math_symbol_indicator_flags &&
           a.math_function_big_op_flags == b.math_function_big_op_flags &&
           a.math_function_script_prefix_flags == b.math_function_script_prefix_flags &&
           a.latin_letters == b.latin_letters && a.greek_letters == b.greek_letters &&
           a.music == b.music && a.music_sections == b.music_sections && a.phonetic == b.phonetic &&
           a.lang_tables == b.lang_tables && lang_records_equal(a.lang_records, b.lang_records);
}

std::string BrailleProfile::to_debug_string() const {
    fields();
    // Tables are summarised by their size: a full dump of a shipped profile
    // runs to thousands of lines and helps nobody reading a log.
    std::ostringstream out;
    // Sizes are printed as plain digits whatever the global locale says.
    out.imbue(std::locale::classic());
    out << "BrailleProfile(name=" << repr(name) << ", language=" << repr(language)
        << ", cell=" << repr(cell) << ", features=" << repr(*features) << ", punctuation=<"
        << punctuation.size() << " entries>"
        << ", punctuation_spacing=<" << punctuation_spacing.size() << " entries>"
        << ", punctuation_space_after_cells=<" << punctuation_space_after_cells.size()
        << " entries>"
        << ", digits=<" << digits.size() << " entries>"
        << ", number_sign=" << dots_text(number_sign)
        << ", decimal_point=" << dots_text(decimal_point)
        << ", thousands_sep=" << dots_text(thousands_sep) << ", connector=" << dots_text(connector)
        << ", math_symbols=<" << math_symbols.size() << " entries>"
        << ", math_functions=<" << math_functions.size() << " entries>"
        << ", math_structures=<" << math_structures.size() << " entries>"
        << ", math_digits_lower=<" << math_digits_lower.size() << " entries>"
        << ", math_symbol_spacing=<" << math_symbol_spacing.size() << " entries>"
        << ", math_symbol_roles=<" << math_symbol_roles.size() << " entries>"
        << ", math_symbol_accent_marks=<" << math_symbol_accent_marks.size() << " entries>"
        << ", math_symbol_script_prefix_flags=<" << math_symbol_script_prefix_flags.size()
        << " entries>"
        << ", math_symbol_indicator_flags=<" << math_symbol_indicator_flags.size() << " entries>"
        << ", math_function_big_op_flags=<" << math_function_big_op_flags.size() << " entries>"
        << ", math_function_script_prefix_flags=<" << math_function_script_prefix_flags.size()
        << " entries>"
        << ", latin_letters=<" << latin_letters.size() << " groups>"
        << ", greek_letters=<" << greek_letters.size() << " groups>"
        << ", music=<" << music.size() << " topics>"
        << ", music_sections=<" << music_sections.size() << " topics>"
        << ", phonetic=<" << phonetic.size() << " entries>"
        << ", lang_tables=<" << lang_tables.size() << " languages>"
        << ", lang_records=<" << lang_records.size() << " languages>)";
    return out.str();
}

// --- features, slots, spacing, list markers -----------------------------------

const Json* profile_feature(const BrailleProfile& profile, std::string_view key) {
    return feature_find(*profile.features, key);
}

Json profile_feature(const BrailleProfile& profile, std::string_view key, Json fallback) {
    const Json* found = profile_feature(profile, key);
    return found != nullptr ? *found : std::move(fallback);
}

ProfilePtr BrailleProfile::with_features(const JsonValue& overrides,
                                         WarningCollector* warnings) const {
    if (overrides->empty()) {
        if (ProfilePtr self = weak_from_this().lock()) return self;
        // Not held by a shared pointer: the nearest thing to "the same
        // profile" is an equal one.
        return std::make_shared<const BrailleProfile>(*this);
    }
    // Groups not read yet stay deferred in the copy; the copy is made
    // non-const so that it may fill them.
    bool math_read = true;
    bool music_read = true;
    BrailleProfileFields merged = raw_fields(math_read, music_read);
    merged.features = feature_merge(*features, *overrides, {.warnings = warnings});
    DeferredTables carried = deferred_tables();
    auto copy = std::make_shared<BrailleProfile>(std::move(merged), std::move(carried));
    if (copy->deferred_) {
        if (math_read) copy->deferred_->math_read.store(true, std::memory_order_relaxed);
        if (music_read) copy->deferred_->music_read.store(true, std::memory_order_relaxed);
    }
    if (warnings != nullptr) {
        for (FeatureProblem& problem :
             new_feature_problems(typed_features(), copy->typed_features())) {
            WarningDetails details;
            details.surface = std::move(problem.key);
            details.source = "config";
            warnings->warn(std::move(problem.code), std::move(problem.message), std::move(details));
        }
    }
    return copy;
}

namespace {
// The subtag as a view into the language, so slot lookups build no string.
std::string_view subtag_view(const std::string& language) {
    return std::string_view(language).substr(0, language.find('-'));
}
}  // namespace

std::string BrailleProfile::language_subtag() const { return std::string(subtag_view(language)); }

const CellTable& BrailleProfile::lang_table(std::string_view name) const {
    const auto* slot = lang_tables.find(subtag_view(language));
    if (slot == nullptr) return empty_cell_table();
    const CellTable* table = slot->find(name);
    return table != nullptr ? *table : empty_cell_table();
}

const LangRecord* BrailleProfile::lang_record(std::string_view name) const {
    const auto* slot = lang_records.find(subtag_view(language));
    return slot == nullptr ? nullptr : slot->find(name);
}

LangRecord BrailleProfile::lang_record(std::string_view name, LangRecord fallback) const {
    const LangRecord* found = lang_record(name);
    return found != nullptr ? *found : std::move(fallback);
}

SpacePair BrailleProfile::punctuation_spaces(std::string_view ch) const {
    const SpacePair* found = punctuation_spacing.find(ch);
    return found != nullptr ? *found : SpacePair{false, false};
}

int BrailleProfile::punctuation_blanks_after(std::string_view ch) const {
    if (!punctuation_spaces(ch).second) return 0;
    const int* found = punctuation_space_after_cells.find(ch);
    return found != nullptr ? *found : 1;
}

SpacePair BrailleProfile::math_symbol_spaces(std::string_view ch) const {
    load_math_tables();
    const SpacePair* found = math_symbol_spacing.find(ch);
    return found != nullptr ? *found : SpacePair{false, false};
}

std::string BrailleProfile::list_marker_unordered_char() const {
    return typed_features().list.unordered_marker;
}

std::string BrailleProfile::list_marker_ordered_char() const {
    return typed_features().list.ordered_marker;
}

// --- letters ----------------------------------------------------------------------

const Cells* BrailleProfile::letter(std::string_view ch) const {
    const LetterIndex* index = letter_cache_->index.load(std::memory_order_acquire);
    if (index == nullptr) {
        std::lock_guard lock(letter_cache_->build_mutex);
        index = letter_cache_->index.load(std::memory_order_relaxed);
        if (index == nullptr) {
            auto built = std::make_unique<LetterIndex>();
            for (const Bucket& bucket : kBuckets) {
                const LetterTable& table = bucket.greek ? greek_letters : latin_letters;
                const DotsTable* group = table.find(bucket.group);
                if (group == nullptr) continue;
                const Cells& prefix = math_structure(bucket.prefix_structure);
                for (const auto& [character, cell] : *group) {
                    if (built->contains(character)) continue;
                    Cells composed = prefix;
                    composed.push_back(cell);
                    built->emplace(character, std::move(composed));
                }
            }
            letter_cache_->owned = std::move(built);
            index = letter_cache_->owned.get();
            letter_cache_->index.store(index, std::memory_order_release);
        }
    }
    const auto found = index->find(ch);
    return found == index->end() ? nullptr : &found->second;
}

const CellMask* BrailleProfile::bare_letter(std::string_view ch) const {
    const LetterEntry* entry = letter_entry(ch);
    return entry == nullptr ? nullptr : &entry->bare;
}

std::optional<std::string> BrailleProfile::letter_class(std::string_view ch) const {
    const LetterEntry* entry = letter_entry(ch);
    if (entry == nullptr) return std::nullopt;
    return std::string(letter_class_name(entry->letter_class));
}

const LetterEntry* BrailleProfile::letter_entry(char32_t cp) const noexcept {
    return letter_entries_->find(cp);
}

const CellMask* BrailleProfile::digit_cell(char32_t cp) const noexcept {
    return letter_entries_->find_digit(cp);
}

const LetterEntry* BrailleProfile::letter_entry(std::string_view ch) const noexcept {
    if (const std::optional<char32_t> cp = sole_cp(ch)) return letter_entries_->find(*cp);
    if (letter_entries_->by_text.empty()) return nullptr;
    const auto found = letter_entries_->by_text.find(ch);
    return found == letter_entries_->by_text.end() ? nullptr : &found->second;
}

std::size_t BrailleProfile::letter_cache_size() const {
    const LetterIndex* index = letter_cache_->index.load(std::memory_order_acquire);
    return index == nullptr ? 0 : index->size();
}

// --- math, phonetic, music -----------------------------------------------------------

const Cells* BrailleProfile::math_symbol(std::string_view ch) const {
    load_math_tables();
    return math_symbols.find(ch);
}

const std::string* BrailleProfile::math_symbol_role(std::string_view ch) const {
    load_math_tables();
    return math_symbol_roles.find(ch);
}

const std::string* BrailleProfile::math_accent_mark_kind(std::string_view ch) const {
    load_math_tables();
    return math_symbol_accent_marks.find(ch);
}

bool BrailleProfile::math_symbol_script_prefix(std::string_view ch) const {
    load_math_tables();
    const bool* flag = math_symbol_script_prefix_flags.find(ch);
    return flag != nullptr && *flag;
}

const std::string* BrailleProfile::math_symbol_indicator(std::string_view ch) const {
    load_math_tables();
    return math_symbol_indicator_flags.find(ch);
}

const Cells* BrailleProfile::math_function(std::string_view name) const {
    load_math_tables();
    return math_functions.find(name);
}

std::size_t BrailleProfile::math_function_max_name_len() const {
    load_math_tables();
    return max_key_length(math_functions);
}

bool BrailleProfile::math_function_big_op(std::string_view name) const {
    load_math_tables();
    const bool* flag = math_function_big_op_flags.find(name);
    return flag != nullptr && *flag;
}

bool BrailleProfile::math_function_script_prefix(std::string_view name) const {
    load_math_tables();
    const bool* flag = math_function_script_prefix_flags.find(name);
    return flag != nullptr && *flag;
}

const Cells& BrailleProfile::math_structure(std::string_view name) const {
    const Cells* found = math_structures.find(name);
    return found != nullptr ? *found : empty_cell_seq();
}

const DotsTable& BrailleProfile::math_lower_digits() const {
    load_math_tables();
    return math_digits_lower;
}

const Cells* BrailleProfile::phonetic_symbol(std::string_view symbol) const {
    return phonetic.find(symbol);
}

std::size_t BrailleProfile::phonetic_max_symbol_len() const { return max_key_length(phonetic); }

const Cells* BrailleProfile::music_cell(std::string_view topic, std::string_view entity) const {
    load_music_tables();
    const CellTable* table = music.find(topic);
    return table != nullptr ? table->find(entity) : nullptr;
}

const CellTable& BrailleProfile::music_topic(std::string_view topic) const {
    load_music_tables();
    const CellTable* table = music.find(topic);
    return table != nullptr ? *table : empty_cell_table();
}

const JsonValue* BrailleProfile::music_section_value(std::string_view topic,
                                                     std::string_view section) const {
    load_music_tables();
    const OrderedMap<JsonValue>* sections = music_sections.find(topic);
    if (sections == nullptr) return nullptr;
    return sections->find(section);
}

const Json* profile_music_section(const BrailleProfile& profile, std::string_view topic,
                                  std::string_view section) {
    const JsonValue* found = profile.music_section_value(topic, section);
    return found != nullptr ? &found->get() : nullptr;
}

}  // namespace kelvara::core::config
