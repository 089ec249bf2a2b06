#include "kelvara/backend/zh/zh.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>

#include "kelvara/backend/word_memo.hpp"
#include "kelvara/backend/zh/ncb.hpp"
#include "kelvara/backend/zh/pinyin_parser.hpp"
#include "kelvara/backend/zh/tone.hpp"
#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/chars.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/config/zh_ncb_tables.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/short_hash.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/thread_cache.hpp"
#include "kelvara/ir/inline.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::backend::zh {
namespace {

using core::config::BrailleProfile;
using core::config::Cells;
using core::config::NcbCharOverrides;
using core::config::NcbExceptions;
using Cells_ = std::vector<ir::BrailleCell>;
using word_memo::hash_of;
using word_memo::keepable;
using word_memo::same_bytes;
using word_memo::WORD_MEMO_MAX_CELLS;

constexpr std::string_view SOURCE = "backend.zh";
// The one date marker written straight after its digits, without connector.
constexpr std::string_view YEAR_MARKER = "\u5e74";

// Everything one character's cells carry besides their dots.
struct CharSite {
    std::string_view ch;
    std::optional<core::Span> span;
};

ir::BrailleCell cell(std::uint8_t mask, ir::CellRole role, const CharSite& site) {
    return ir::BrailleCell::labelled(mask, role, site.span, site.ch);
}

ir::BrailleCell unknown_cell(const CharSite& site) { return cell(0, ir::CellRole::unknown, site); }

void warn(const core::BackendContext& ctx, std::string code, std::string message,
          std::string surface, std::optional<core::Span> span) {
    ctx.warnings->warn(
        std::move(code), std::move(message),
        {.surface = std::move(surface), .span = span, .source = std::string(SOURCE)});
}

// The cells of a table entry; nullptr for a missing or empty entry.
const Cells* entry(const core::config::CellTable& table, std::string_view key) {
    const Cells* cells = table.find(key);
    return (cells != nullptr && !cells->empty()) ? cells : nullptr;
}

// One written syllable with the profile's cells for its pieces (null where
// the table has no entry): looked up once per syllable and profile. The
// reading stays in the thread's syllable cache, which is watched for clears.
struct SyllableEntry {
    const SyllableReading* reading = nullptr;
    const Cells* initial = nullptr;
    const Cells* final = nullptr;
    const Cells* tone = nullptr;
};

using SyllableEntries =
    std::unordered_map<std::string, SyllableEntry, core::ShortTextHash, std::equal_to<>>;

// No cell of the character is written yet.
constexpr std::size_t NO_CELL = static_cast<std::size_t>(-1);

// `made`: where in `out` the character's first cell is, or NO_CELL. Every
// cell of one character shares that cell's labels (its text and span), so
// the text is looked up once per character, not once per cell.
void append(Cells_& out, const Cells& cells, ir::CellRole role, const CharSite& site,
            std::size_t& made) {
    if (cells.empty()) return;
    // The first cell is moved in rather than copied, since a copy reads the
    // shared labels.
    if (made == NO_CELL) {
        out.push_back(cell(cells.front().mask(), role, site));
        made = out.size() - 1;
    } else {
        out.push_back(out[made].with_role_and_mask(role, cells.front().mask()));
    }
    const std::size_t first = out.size() - 1;
    for (std::size_t i = 1; i < cells.size(); ++i)
        out.push_back(out[first].with_mask(cells[i].mask()));
}

void append(Cells_& out, const Cells& cells, ir::CellRole role, const CharSite& site) {
    std::size_t made = NO_CELL;
    append(out, cells, role, site, made);
}

// The words kept for one profile that every thread translating with it
// reads: the workers of a run meet the same words, and each would otherwise
// build the cells of every word once more for itself. Words are added and
// never changed or removed, up to WORD_LIMIT; past that a thread keeps the
// words it meets in its own memo (WordMemo). A lookup takes no lock and
// writes nothing: a slot is written once, when its word is added (a
// compare-and-swap, so that threads adding words at once all land), and
// only read after that. The memo lives as long as a thread or the registry
// (of) holds it.
class SharedWordMemo {
  public:
    using Found = WordMemo::Found;

    SharedWordMemo() = default;
    SharedWordMemo(const SharedWordMemo&) = delete;
    SharedWordMemo& operator=(const SharedWordMemo&) = delete;
    ~SharedWordMemo() {
        const Slot* const slots = slots_.load(std::memory_order_relaxed);
        if (slots == nullptr) return;
        for (std::size_t at = 0; at < SLOT_COUNT; ++at)
            delete slots[at].load(std::memory_order_relaxed);
        delete[] slots;
    }

    // As WordMemo::find.
    Found find(std::string_view surface, std::string_view reading) const noexcept {
        const Slot* const slots = slots_.load(std::memory_order_acquire);
        if (slots == nullptr) return {};
        const std::uint32_t hash = hash_of(surface);
        for (std::size_t at = hash & SLOT_MASK;; at = (at + 1) & SLOT_MASK) {
            const Entry* entry = slots[at].load(std::memory_order_acquire);
            if (entry == nullptr) return {};
            if (entry->hash == hash && entry->holds(surface, reading))
                return {entry->cells, entry->plan};
        }
    }

    // Keeps `cells`, written for the word at `start`, unless the word is
    // kept already or the memo is full. Threads adding words at once may
    // take it past WORD_LIMIT by as many words as there are threads, far
    // from filling its slots.
    void keep(std::string_view surface, std::string_view reading,
              std::span<const ir::BrailleCell> cells, std::int64_t start) {
        if (words_.load(std::memory_order_relaxed) >= WORD_LIMIT || cells.empty() ||
            cells.size() > WORD_MEMO_MAX_CELLS || !keepable(surface, reading))
            return;
        auto made = std::make_unique<Entry>(surface, reading, cells, start);
        Slot* const slots = made_slots();
        for (std::size_t at = made->hash & SLOT_MASK;; at = (at + 1) & SLOT_MASK) {
            const Entry* held = slots[at].load(std::memory_order_acquire);
            if (held == nullptr) {
                if (slots[at].compare_exchange_strong(held, made.get(), std::memory_order_release,
                                                      std::memory_order_acquire)) {
                    made.release();
                    words_.fetch_add(1, std::memory_order_relaxed);
                    return;
                }
                // Another thread took the slot first: its word is compared below.
            }
            if (held->hash == made->hash && held->holds(surface, reading)) return;
        }
    }

    // The memo of `profile`, which a shared pointer owns: the same for
    // every thread while the profile lives. The last few profiles asked for
    // keep theirs (a studio may compile with two at once).
    static std::shared_ptr<SharedWordMemo> of(const BrailleProfile& profile) {
        struct Held {
            const BrailleProfile* profile;
            std::weak_ptr<const BrailleProfile> owner;
            std::shared_ptr<SharedWordMemo> memo;
        };
        struct Registry {
            std::mutex lock;
            std::vector<Held> held;
        };
        // Never destroyed: workers may still translate at exit.
        static Registry* const registry = new Registry;
        const std::lock_guard guard(registry->lock);
        std::erase_if(registry->held, [](const Held& h) { return h.owner.expired(); });
        for (const Held& h : registry->held) {
            if (h.profile == &profile) return h.memo;
        }
        if (registry->held.size() >= PROFILES_KEPT) registry->held.erase(registry->held.begin());
        auto memo = std::make_shared<SharedWordMemo>();
        registry->held.push_back({&profile, profile.weak_from_this(), memo});
        return memo;
    }

  private:
    struct Entry {
        Entry(std::string_view surface, std::string_view reading,
              std::span<const ir::BrailleCell> placed, std::int64_t start)
            : hash(hash_of(surface)),
              surface_size(surface.size()),
              key(joined(surface, reading)),
              cells(moved(placed, start)),
              plan(cells) {}

        bool holds(std::string_view surface, std::string_view reading) const noexcept {
            if (surface_size != surface.size() || key.size() != surface.size() + reading.size())
                return false;
            return same_bytes(key.data(), surface.data(), surface.size()) &&
                   same_bytes(key.data() + surface.size(), reading.data(), reading.size());
        }

        static std::string joined(std::string_view surface, std::string_view reading) {
            std::string out;
            out.reserve(surface.size() + reading.size());
            out.append(surface);
            out.append(reading);
            return out;
        }

        static std::vector<ir::BrailleCell> moved(std::span<const ir::BrailleCell> placed,
                                                  std::int64_t start) {
            std::vector<ir::BrailleCell> out;
            out.reserve(placed.size());
            ir::BrailleCell::append_moved(out, placed, -start);
            return out;
        }

        std::uint32_t hash;
        std::size_t surface_size;
        std::string key;                     // the surface, then the reading
        std::vector<ir::BrailleCell> cells;  // their spans laid from 0
        ir::BrailleCell::CopyPlan plan;
    };

    // Open addressing at most half full, as in WordMemo: a probe mostly
    // ends at its first slot, and always at an empty one.
    static constexpr std::size_t WORD_LIMIT = 16384;
    static constexpr std::size_t SLOT_COUNT = 2 * WORD_LIMIT;
    static constexpr std::size_t SLOT_MASK = SLOT_COUNT - 1;
    static constexpr std::size_t PROFILES_KEPT = 4;

    friend class SharedWordUse;

    using Slot = std::atomic<const Entry*>;
    // The slots, made when the first word is kept, by whichever thread
    // keeps one first (the others' are given back): a run on one core
    // keeps none here, and their quarter of a megabyte written empty cost
    // it some sixty page faults.
    Slot* made_slots() {
        Slot* slots = slots_.load(std::memory_order_acquire);
        if (slots != nullptr) return slots;
        auto fresh = std::make_unique<Slot[]>(SLOT_COUNT);
        if (slots_.compare_exchange_strong(slots, fresh.get(), std::memory_order_acq_rel,
                                           std::memory_order_acquire))
            return fresh.release();
        return slots;
    }

    std::atomic<Slot*> slots_{nullptr};
    std::atomic<std::size_t> words_{0};
    // The threads that hold the memo (SharedWordUse), apart from the words:
    // it changes only when a thread takes up a profile or lets it go.
    alignas(64) std::atomic<unsigned> users_{0};
};

// A thread's hold on the shared memo of a profile, counted among the memo's
// users. A thread that translates alone (a run on one core) has nobody to
// share its words with: it asks its own memo only, as if there were none.
class SharedWordUse {
  public:
    SharedWordUse() = default;
    SharedWordUse(const SharedWordUse&) = delete;
    SharedWordUse& operator=(const SharedWordUse&) = delete;
    ~SharedWordUse() { reset(); }

    void assign(std::shared_ptr<SharedWordMemo> memo) {
        reset();
        memo_ = std::move(memo);
        if (memo_) memo_->users_.fetch_add(1, std::memory_order_relaxed);
    }
    void reset() {
        if (!memo_) return;
        memo_->users_.fetch_sub(1, std::memory_order_relaxed);
        memo_.reset();
    }
    // The memo while another thread holds it too, else null.
    SharedWordMemo* among_others() const noexcept {
        return memo_ && memo_->users_.load(std::memory_order_relaxed) > 1 ? memo_.get() : nullptr;
    }

  private:
    std::shared_ptr<SharedWordMemo> memo_;
};

// What the word translation reads from one profile: looked up once and
// kept for the next word, so that no syllable walks the profile's features
// or asks the tone registry. A profile is only read once loaded, so what is
// read here holds for its whole life; a profile that no shared pointer owns
// cannot be told apart from a later one at the same address and is read
// anew for every word.
struct ProfileReads {
    const BrailleProfile* profile = nullptr;
    std::weak_ptr<const BrailleProfile> owner;
    const core::config::CellTable* initials = nullptr;
    const core::config::CellTable* finals = nullptr;
    const core::config::CellTable* tones = nullptr;
    const NcbExceptions* record = nullptr;
    bool tone_flag = true;
    // Built at the first syllable that reaches the tone step: a profile whose
    // strategy cannot be built fails there, and a word that never gets there
    // does not fail. A failed build is not kept.
    std::unique_ptr<const TonePolicy> policy;
    // The syllables met under this profile; emptied between words only, so
    // that the entries of the word being translated stay put.
    SyllableEntries syllables;
    std::uint64_t clears_seen = 0;
    // The cells of the words met under this profile that wrote no warning,
    // their spans laid from 0: this thread's own (see WordMemo), in front of
    // those the threads translating with the same profile keep together
    // (none for a profile that no shared pointer owns). A word found only
    // among the shared ones is copied to this thread's: the words a thread
    // meets again and again stay in its own compact arrays, and those it
    // forgot, or never met, are copied rather than built.
    WordMemo words;
    SharedWordUse shared_words;

    // A word this thread's memo does not hold, among the shared ones; out
    // of line, so that the lookup of a word the thread holds stays as short
    // as it was without them.
    [[gnu::noinline]] WordMemo::Found find_shared_word(std::string_view surface,
                                                       std::string_view reading) {
        SharedWordMemo* const shared = shared_words.among_others();
        if (shared == nullptr) return {};
        const WordMemo::Found found = shared->find(surface, reading);
        if (!found.cells.empty()) words.keep(surface, reading, found.cells, 0);
        return found;
    }

    void keep_word(std::string_view surface, std::string_view reading,
                   std::span<const ir::BrailleCell> cells, std::int64_t start) {
        words.keep(surface, reading, cells, start);
        if (SharedWordMemo* const shared = shared_words.among_others())
            shared->keep(surface, reading, cells, start);
    }

    // The characters below U+10000 that the character overrides name, one
    // bit each, so that a character with none (most of them) is told so
    // without a look-up; with a key of any other shape every character is
    // looked up.
    std::vector<bool> overridden;
    bool other_keys = false;

    // False only where the character overrides surely have no entry for
    // `ch`, one whole character.
    bool may_be_overridden(std::string_view ch) const {
        if (other_keys) return true;
        if (overridden.empty() || ch.empty()) return false;
        const core::Utf8Step step = core::decode_utf8_at(ch, 0);
        if (step.fault != core::Utf8Fault::none || step.length != ch.size()) return true;
        return step.cp < 0x10000 && overridden[step.cp];
    }

    void index_overrides() {
        overridden.clear();
        other_keys = false;
        if (record == nullptr || !record->char_overrides) return;
        overridden.assign(0x10000, false);
        for (const auto& item : record->char_overrides->by_char) {
            const std::string_view key = item.first;
            if (!key.empty()) {
                const core::Utf8Step step = core::decode_utf8_at(key, 0);
                if (step.fault == core::Utf8Fault::none && step.length == key.size() &&
                    step.cp < 0x10000) {
                    overridden[step.cp] = true;
                    continue;
                }
            }
            other_keys = true;
        }
    }

    // Empties the entries once they are many or their readings may be gone;
    // called between words.
    void trim() {
        const std::uint64_t clears = syllable_cache_clears();
        if (clears != clears_seen || syllables.size() > SYLLABLE_CACHE_LIMIT) {
            syllables.clear();
            clears_seen = clears;
        }
    }

    void read(const BrailleProfile& p) {
        profile = &p;
        owner = p.weak_from_this();
        initials = &p.lang_table("initials");
        finals = &p.lang_table("finals");
        tones = &p.lang_table("tones");
        record = ncb_exceptions(p);
        index_overrides();
        tone_flag = p.typed_features().zh.tone;
        policy.reset();
        syllables.clear();
        clears_seen = syllable_cache_clears();
        if (owner.expired())
            shared_words.reset();
        else
            shared_words.assign(SharedWordMemo::of(p));
        words.clear();
    }

    const SyllableEntry& syllable(std::string_view written) {
        if (const auto found = syllables.find(written); found != syllables.end())
            return found->second;
        SyllableEntry made{.reading = &read_syllable(written)};
        if (made.reading->parsed) {
            const ParsedPinyin& parsed = *made.reading->parsed;
            if (parsed.has_initial()) made.initial = entry(*initials, parsed.initial);
            if (!parsed.final.empty()) made.final = entry(*finals, parsed.final);
            made.tone = entry(*tones, parsed.tone);
        }
        return syllables.emplace(std::string(written), std::move(made)).first->second;
    }

    const TonePolicy& tone_policy() {
        if (!policy) policy = tone_policy_for(*profile);
        return *policy;
    }
};

// This thread's reads of the profile it met last, or `local` filled for a
// profile that cannot be kept.
[[gnu::noinline]] ProfileReads& last_reads() {
    KELVARA_THREAD_CACHE ProfileReads last;
    return last;
}

// This thread's reads when they are those of `profile`, else null; reads
// nothing of the profile.
ProfileReads* kept_reads(const BrailleProfile& profile) {
    ProfileReads& last = last_reads();
    return last.profile == &profile && !last.owner.expired() ? &last : nullptr;
}

ProfileReads& reads_for(const BrailleProfile& profile, std::optional<ProfileReads>& local) {
    ProfileReads& last = last_reads();
    if (last.profile == &profile && !last.owner.expired()) return last;
    // The caller's own reads are made only here: nearly every word finds
    // its profile's reads kept, and would build and destroy them for nothing.
    ProfileReads& target = profile.weak_from_this().expired() ? local.emplace() : last;
    target.read(profile);
    return target;
}

struct WordState {
    const BrailleProfile& profile;
    ProfileReads& reads;
    const core::BackendContext& ctx;
    std::string_view surface;
    // Set by every warning about the word: its cells are then not kept.
    mutable bool warned = false;
};

void warn(const WordState& w, std::string code, std::string message, std::string surface,
          std::optional<core::Span> span) {
    w.warned = true;
    warn(w.ctx, std::move(code), std::move(message), std::move(surface), span);
}

bool decide_tone(const WordState& w, const CharSite& site, std::string_view syllable,
                 const SyllableReading& reading, std::optional<std::string_view> next_syllable,
                 const ParsedPinyin* next_parsed, std::size_t index) {
    const ParsedPinyin& parsed = *reading.parsed;
    bool write = w.reads.tone_policy().should_emit_tone({.syllable = syllable,
                                                         .parsed = parsed,
                                                         .next_syllable = next_syllable,
                                                         .next_parsed = next_parsed,
                                                         .spelling = reading.spelling});
    if (write || parsed.tone.empty() || parsed.tone == "5") return write;
    if (!w.reads.tone_flag) return false;
    const NcbExceptions* record = w.reads.record;
    if (record == nullptr) return false;
    if (record->char_overrides && w.reads.may_be_overridden(site.ch) &&
        record->char_overrides->should_force_keep_tone(site.ch))
        return true;
    if (record->word_overrides &&
        record->word_overrides->should_force_keep_tone(w.surface, static_cast<std::int64_t>(index)))
        return true;
    return false;
}

void emit_parsed(const WordState& w, const CharSite& site, std::string_view syllable,
                 const SyllableEntry& known, std::optional<std::string_view> next_syllable,
                 const ParsedPinyin* next_parsed, std::size_t index, Cells_& out) {
    const SyllableReading& reading = *known.reading;
    const ParsedPinyin& parsed = *reading.parsed;
    std::size_t made = NO_CELL;
    if (parsed.has_initial()) {
        if (const Cells* cells = known.initial) {
            append(out, *cells, ir::CellRole::zh_initial, site, made);
        } else {
            warn(w, "MISSING_INITIAL", "no braille cell for initial " + core::repr(parsed.initial),
                 std::string(site.ch), site.span);
            out.push_back(unknown_cell(site));
        }
    }
    if (parsed.final.empty()) {
        if (!parsed.syllabic) {
            warn(w, "MISSING_FINAL", "no braille final for syllable " + core::repr(syllable),
                 std::string(site.ch), site.span);
            if (!parsed.has_initial()) out.push_back(unknown_cell(site));
        }
    } else if (const Cells* cells = known.final) {
        append(out, *cells, ir::CellRole::zh_final, site, made);
    } else {
        warn(w, "MISSING_FINAL", "no braille cell for final " + core::repr(parsed.final),
             std::string(site.ch), site.span);
        out.push_back(unknown_cell(site));
    }
    if (decide_tone(w, site, syllable, reading, next_syllable, next_parsed, index)) {
        if (const Cells* cells = known.tone) append(out, *cells, ir::CellRole::zh_tone, site, made);
    }
}

void syllable_cells(const WordState& w, const CharSite& site, std::string_view syllable,
                    const SyllableEntry& known, std::optional<std::string_view> next_syllable,
                    const SyllableReading* next_reading, std::size_t index, Cells_& out) {
    if (!known.reading->parsed) {
        warn(w, "BAD_PINYIN",
             "could not parse pinyin syllable " + core::repr(syllable) + " (for " +
                 core::repr(site.ch) + ")",
             std::string(site.ch), site.span);
        out.push_back(unknown_cell(site));
        return;
    }
    const ParsedPinyin* next_parsed =
        (next_reading != nullptr && next_reading->parsed) ? &*next_reading->parsed : nullptr;
    emit_parsed(w, site, syllable, known, next_syllable, next_parsed, index, out);
}

// The parse of a reading without its final tone digit (any Unicode digit);
// nullptr when that cannot be parsed.
const ParsedPinyin* toneless(std::string_view syllable) {
    const std::string& spelled = read_syllable(syllable).spelling;
    std::string_view letters = spelled;
    if (!letters.empty()) {
        const auto last = static_cast<unsigned char>(letters.back());
        if (last < 0x80) {
            if (last >= '0' && last <= '9') letters.remove_suffix(1);
        } else {
            const std::u32string cps = core::to_u32(spelled, core::OnInvalidUtf8::replace);
            if (is_any_digit(cps.back())) letters.remove_suffix(core::utf8_width(cps.back()));
        }
    }
    const SyllableReading& reading = read_syllable(letters);
    return reading.parsed ? &*reading.parsed : nullptr;
}

// The shorthand step over a syllable already read: appends the cells and
// returns true, or returns false to take the standard syllable path.
bool shorthand_into(std::string_view ch, std::string_view syllable,
                    const SyllableReading* next_reading, std::optional<core::Span> span,
                    const NcbCharOverrides& char_overrides, Cells_& out) {
    // The shorthand first: most characters have none, and then the reading
    // gate need not be looked up.
    const bool next_is_zero_initial =
        next_reading != nullptr && next_reading->parsed && !next_reading->parsed->has_initial();
    const Cells* cells = char_overrides.shorthand_cells_for(ch, next_is_zero_initial);
    if (cells == nullptr) return false;
    if (const std::string* declared = char_overrides.declared_pinyin(ch)) {
        if (!same_initial_final(*declared, syllable)) return false;
    }
    append(out, *cells, ir::CellRole::zh_shorthand, CharSite{ch, span});
    return true;
}

// A copy of the text in `repaired` with every ill-formed sequence read as
// U+FFFD.
std::string_view repaired_utf8(std::string_view text, std::string& repaired) {
    repaired = core::to_utf8(core::to_u32(text, core::OnInvalidUtf8::replace));
    return repaired;
}

// The characters of the text, each as its bytes; false at the first
// ill-formed sequence (the text is then split again once repaired). The
// split is the check: a word's bytes are decoded once.
bool split_chars(std::string_view text, std::vector<std::string_view>& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size();) {
        const core::Utf8Step step = core::decode_utf8_at(text, i);
        if (step.fault != core::Utf8Fault::none) return false;
        out.push_back(text.substr(i, step.length));
        i += step.length;
    }
    return true;
}

// The reading split at runs of the engine's white space; false at the
// first ill-formed sequence, as split_chars.
bool split_reading(std::string_view reading, std::vector<std::string_view>& out) {
    out.clear();
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < reading.size()) {
        // Readings are mostly ASCII letters and digits.
        const auto lead = static_cast<unsigned char>(reading[i]);
        const bool plain = (lead >= 'a' && lead <= 'z') || (lead >= '0' && lead <= '9');
        if (!plain) {
            const core::Utf8Step step = core::decode_utf8_at(reading, i);
            if (step.fault != core::Utf8Fault::none) return false;
            if (core::is_white_space(step.cp)) {
                if (i > start) out.push_back(reading.substr(start, i - start));
                start = i + step.length;
            }
            i += step.length;
            continue;
        }
        ++i;
    }
    if (reading.size() > start) out.push_back(reading.substr(start));
    return true;
}

// A word's characters and syllables, in arrays kept per thread. Not inlined,
// so that the word's loop keeps their address instead of asking for the
// thread's storage again after every call it makes.
struct WordPieces {
    std::vector<std::string_view> chars;
    std::vector<std::string_view> syllables;
};
[[gnu::noinline]] WordPieces& word_pieces() {
    KELVARA_THREAD_CACHE WordPieces pieces;
    return pieces;
}

}  // namespace

std::optional<core::Span> char_span(std::optional<core::Span> parent, std::size_t index) {
    if (!parent) return std::nullopt;
    const auto start = parent->start() + static_cast<std::int64_t>(index);
    return core::Span(start, start + 1);
}

bool same_initial_final(std::string_view declared, std::string_view syllable) {
    const ParsedPinyin* a = toneless(declared);
    if (a == nullptr) return false;
    const ParsedPinyin* b = toneless(syllable);
    return b != nullptr && a->initial == b->initial && a->final == b->final;
}

std::optional<std::vector<ir::BrailleCell>> try_shorthand(
    std::string_view ch, std::string_view syllable, std::optional<std::string_view> next_syllable,
    std::optional<core::Span> span, const NcbCharOverrides& char_overrides) {
    trim_syllable_cache();
    const SyllableReading* next = next_syllable ? &read_syllable(*next_syllable) : nullptr;
    Cells_ out;
    if (!shorthand_into(ch, syllable, next, span, char_overrides, out)) return std::nullopt;
    return out;
}

namespace {

// Room for `more` cells after those `out` holds, growing as push_back would,
// so that words appended one by one to a block's list stay linear.
void reserve_more(Cells_& out, std::size_t more) {
    const std::size_t wanted = out.size() + more;
    if (wanted > out.capacity()) out.reserve(std::max(wanted, 2 * out.capacity()));
}

// A word met before, copied from the memo to `out`: the profile's reads are
// only looked at when this thread already holds them. It reads no syllable,
// so the syllable cache is trimmed only for a word that does. False, with
// nothing written, for a word the memo does not hold; else `spanned` tells
// whether every cell appended is known to carry a source span.
bool append_kept(std::string_view surface, std::string_view reading, std::int64_t start,
                 const BrailleProfile& profile, Cells_& out, bool& spanned) {
    ProfileReads* kept = kept_reads(profile);
    if (kept == nullptr) return false;
    auto found = kept->words.find(surface, reading);
    if (found.cells.empty()) {
        found = kept->find_shared_word(surface, reading);
        if (found.cells.empty()) return false;
    }
    ir::BrailleCell::append_moved(out, found.cells, start, found.plan);
    spanned = found.plan.every_cell_spanned();
    return true;
}

// The cells of one word appended to `out`; true when every cell appended is
// known to carry a source span. `looked_up`: the memo was asked for the word
// already. Out of line: the memo's path (append_word) stays short.
[[gnu::noinline]] bool append_chinese(const ChineseWordInput& input,
                                      const core::BackendContext& ctx,
                                      const BrailleProfile& profile, Cells_& out,
                                      bool looked_up = false) {
    if (input.surface.empty()) return false;
    const bool memo = input.span && input.pinyin && !input.pinyin->empty();
    if (memo && !looked_up) {
        bool spanned = false;
        if (append_kept(input.surface, *input.pinyin, input.span->start(), profile, out, spanned))
            return spanned;
    }
    // Between words no reading of the cache is held.
    trim_syllable_cache();
    std::string repaired_surface;
    std::string repaired_reading;
    WordPieces& pieces = word_pieces();
    std::vector<std::string_view>& chars = pieces.chars;
    std::vector<std::string_view>& syllables = pieces.syllables;
    if (!split_chars(input.surface, chars))
        split_chars(repaired_utf8(input.surface, repaired_surface), chars);
    const std::string_view surface = input.surface;

    auto all_unknown = [&] {
        for (std::size_t i = 0; i < chars.size(); ++i)
            out.push_back(unknown_cell({chars[i], char_span(input.span, i)}));
    };
    if (!input.pinyin || input.pinyin->empty()) {
        warn(ctx, "MISSING_PINYIN", "no pinyin for " + core::repr(surface), std::string(surface),
             input.span);
        all_unknown();
        return false;
    }
    if (!split_reading(*input.pinyin, syllables))
        split_reading(repaired_utf8(*input.pinyin, repaired_reading), syllables);
    if (syllables.size() != chars.size()) {
        warn(ctx, "PINYIN_LENGTH_MISMATCH",
             std::to_string(syllables.size()) + " syllables but " + std::to_string(chars.size()) +
                 " characters in " + core::repr(surface) + " / " +
                 core::repr(std::string(*input.pinyin)),
             std::string(surface), input.span);
        all_unknown();
        return false;
    }

    std::optional<ProfileReads> local;
    ProfileReads& reads = reads_for(profile, local);
    const NcbExceptions* record = reads.record;
    const NcbCharOverrides* overrides =
        (record != nullptr && record->char_overrides) ? &*record->char_overrides : nullptr;
    const WordState state{profile, reads, ctx, input.surface};
    reserve_more(out, chars.size() * 3);
    const std::size_t first_cell = out.size();
    reads.trim();
    const SyllableEntry* next_known = &reads.syllable(syllables[0]);
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const CharSite site{chars[i], char_span(input.span, i)};
        const SyllableEntry& known = *next_known;
        std::optional<std::string_view> next;
        next_known = nullptr;
        if (i + 1 < syllables.size()) {
            next = syllables[i + 1];
            next_known = &reads.syllable(*next);
        }
        const SyllableReading* next_reading = next_known ? next_known->reading : nullptr;
        if (overrides != nullptr && reads.may_be_overridden(site.ch) &&
            shorthand_into(site.ch, syllables[i], next_reading, site.span, *overrides, out))
            continue;
        syllable_cells(state, site, syllables[i], known, next, next_reading, i, out);
    }
    if (memo && !state.warned) {
        reads.keep_word(input.surface, *input.pinyin,
                        std::span<const ir::BrailleCell>(out).subspan(first_cell),
                        input.span->start());
    }
    return false;
}

ChineseWordInput word_input(const ir::Word& node) {
    std::optional<std::string_view> reading;
    if (node.reading) reading = *node.reading;
    return {.surface = node.surface, .pinyin = reading, .span = node.span};
}

}  // namespace

std::vector<ir::BrailleCell> translate_chinese(const ChineseWordInput& input,
                                               const core::BackendContext& ctx,
                                               const BrailleProfile& profile) {
    Cells_ out;
    append_chinese(input, ctx, profile, out);
    return out;
}

std::vector<ir::BrailleCell> translate_word(const ir::Word& node, const core::BackendContext& ctx,
                                            const BrailleProfile& profile) {
    return translate_chinese(word_input(node), ctx, profile);
}

bool append_word(std::vector<ir::BrailleCell>& out, const ir::Word& node,
                 const core::BackendContext& ctx, const BrailleProfile& profile) {
    // Most words of a text were met before: the memo is asked first, with
    // no input built for the word.
    if (node.span && node.reading && !node.surface.empty() && !node.reading->empty()) {
        bool spanned = false;
        if (append_kept(node.surface, *node.reading, node.span->start(), profile, out, spanned))
            return spanned;
        return append_chinese(word_input(node), ctx, profile, out, true);
    }
    return append_chinese(word_input(node), ctx, profile, out);
}

std::vector<std::string> unwritable_syllables(std::string_view reading,
                                              const BrailleProfile& profile) {
    std::vector<std::string_view> syllables;
    std::vector<std::string> out;
    if (!split_reading(reading, syllables)) return {std::string(reading)};
    const core::config::CellTable& initials = profile.lang_table("initials");
    const core::config::CellTable& finals = profile.lang_table("finals");
    for (const std::string_view syllable : syllables) {
        // As the word translation writes it: a syllable that does not parse,
        // or whose initial or final has no cell, comes out as an unknown
        // cell or without its final, with a warning.
        bool written = false;
        try {
            const ParsedPinyin parsed = parse_pinyin(syllable);
            written =
                (!parsed.has_initial() || entry(initials, parsed.initial) != nullptr) &&
                (parsed.final.empty() ? parsed.syllabic : entry(finals, parsed.final) != nullptr);
        } catch (const core::ValueError&) {
        }
        if (!written) out.emplace_back(syllable);
    }
    return out;
}

std::vector<ir::BrailleCell> translate_date_marker(const ir::DateComponent& component,
                                                   const core::BackendContext& ctx,
                                                   const BrailleProfile& profile) {
    Cells_ out;
    if (!component.marker) return out;
    if (!component.digits.empty() && *component.marker != YEAR_MARKER) {
        std::optional<core::Span> at;
        if (component.marker_span)
            at = core::Span(component.marker_span->start(), component.marker_span->start());
        // The role as a view: equal to from_mask with the strings.
        out.push_back(ir::BrailleCell::labelled(profile.connector.mask(), "connector", at,
                                                std::string_view()));
    }
    // The marker's cells as a word's (from the memo when met before),
    // written in place.
    const ir::Word word(*component.marker, component.marker_span, component.reading);
    append_word(out, word, ctx, profile);
    return out;
}

}  // namespace kelvara::backend::zh
