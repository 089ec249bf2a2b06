#include "kelvara/backend/punct.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "kelvara/backend/code.hpp"
#include "kelvara/backend/dispatch.hpp"
#include "kelvara/backend/latin.hpp"
#include "kelvara/core/chars.hpp"
#include "kelvara/core/config/math_markers.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/thread_cache.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::backend {

namespace {

constexpr std::string_view SOURCE = "backend.punct";
constexpr std::string_view EM_SEPARATOR = " \u2014 ";

std::optional<core::Span> zero_width(const std::optional<core::Span>& span, bool at_end) {
    if (!span) return std::nullopt;
    const std::int64_t at = at_end ? span->end() : span->start();
    return core::Span(at, at);
}

std::optional<core::Span> char_span(const std::optional<core::Span>& span, std::size_t i) {
    if (!span) return std::nullopt;
    const std::int64_t at = span->start() + static_cast<std::int64_t>(i);
    return core::Span(at, at + 1);
}

// The entry of `key` when it has at least one cell.
const core::config::Cells* entry_with_cells(const core::config::BrailleProfile& profile,
                                            std::string_view key) {
    const core::config::Cells* entry = profile.punctuation.find(key);
    return entry != nullptr && !entry->empty() ? entry : nullptr;
}

void warn_char_no_rule(core::BackendContext& ctx, const std::string& ch,
                       const std::optional<core::Span>& span, std::string unknown_code,
                       std::string unknown_message) {
    const std::optional<std::string> hint = core::nonstandard_char_hint(ch);
    if (!hint && core::is_math_symbol(ch)) {
        ctx.warnings->warn("PROSE_MATH_SYMBOL",
                           "math symbol " + core::repr(ch) +
                               " has no braille rule in prose; wrap it in $...$ if it is part of "
                               "a formula",
                           {.surface = ch, .span = span, .source = std::string(SOURCE)});
        return;
    }
    if (hint && !hint->empty()) {
        unknown_message += EM_SEPARATOR;
        unknown_message += *hint;
    }
    ctx.warnings->warn(std::move(unknown_code), std::move(unknown_message),
                       {.surface = ch, .span = span, .source = std::string(SOURCE)});
}

// The cells of a full-width Latin letter (Ａ..Ｚ, ａ..ｚ) through the letter
// table under its half-width twin; absent for anything else.
std::optional<std::vector<ir::BrailleCell>> folded_fullwidth_latin_cells(
    const std::string& ch, const std::optional<core::Span>& span, core::BackendContext& ctx,
    const core::config::BrailleProfile& profile) {
    const std::optional<std::string> folded = core::fold_fullwidth(ch);
    if (!folded || folded->size() != 1) return std::nullopt;
    const char c = folded->front();
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return std::nullopt;
    if (!profile.letter_class(*folded)) return std::nullopt;
    warn_letter_prefix_missing(*folded, span, ctx, profile);
    const core::config::Cells* cells = profile.letter(*folded);
    if (cells == nullptr) return std::nullopt;
    std::vector<ir::BrailleCell> out;
    out.reserve(cells->size());
    for (const auto cell : *cells) {
        out.push_back(
            ir::BrailleCell::from_mask(cell.mask(), std::string("latin_letter"), span, ch));
    }
    return out;
}

// The key a mark of prose is looked up under: an ASCII mark whose full-width
// form (U+FF01..U+FF5E) has an entry is written as that form. Chinese braille
// spells ASCII "(", ")", "!" and "?" with cells that read as the finals ou,
// üe, ei and iong; the full-width entries hold the Chinese marks.
std::string prose_key(const std::string& surface, const core::config::BrailleProfile& profile) {
    const auto& prose_forms = profile.typed_features().punctuation.prose_forms;
    if (surface.size() != 1) {
        // A run of marks that stands for another mark ("--" for the dash).
        if (const std::string* form = prose_forms.find(surface)) return *form;
        return surface;
    }
    const auto c = static_cast<unsigned char>(surface.front());
    const bool ascii_mark = c >= 0x21 && c <= 0x7E && !(c >= '0' && c <= '9') &&
                            !(c >= 'A' && c <= 'Z') && !(c >= 'a' && c <= 'z');
    if (!ascii_mark) return surface;
    // A mark whose full-width twin is another sign (＜ is less-than), or one
    // that prose writes as itself (the ASCII comma of Latin text where the
    // full-width comma is the text's own), names its prose form in the
    // profile: punctuation.prose_forms, mark -> mark.
    if (const std::string* form = prose_forms.find(surface)) return *form;
    std::string twin = core::to_utf8(static_cast<char32_t>(c) + 0xFEE0);
    if (entry_with_cells(profile, twin) != nullptr) return twin;
    return surface;
}

// What the profile's tables say of one mark of prose: every mark passes
// through several of them (its entry, its prose form, its spacing, the
// quote and stop tables), and a text has only a handful of marks.
struct MarkFacts {
    const core::config::Cells* surface_entry = nullptr;
    // prose_key of the mark, and its entry and spacing.
    std::string key;
    const core::config::Cells* key_entry = nullptr;
    core::config::SpacePair key_spaces{false, false};
    core::config::SpacePair surface_spaces{false, false};
    const std::pair<std::string, std::string>* straight_quotes = nullptr;
    const std::pair<std::string, std::string>* apostrophe = nullptr;
    bool opens_apostrophe_quote = false;
    // The mark is the apostrophe some closing quote of
    // punctuation.apostrophes is written as (the straight ').
    bool is_apostrophe = false;
    const std::string* stop_after_word = nullptr;
};

void read_facts(const core::config::BrailleProfile& profile, std::string_view surface,
                MarkFacts& facts) {
    // A memo slot is reused by the next mark that lands in it: nothing of
    // the mark before may stay (the two flags below are only ever set).
    facts = MarkFacts{};
    const std::string text(surface);
    const core::config::PunctuationFeatures& forms = profile.typed_features().punctuation;
    facts.surface_entry = entry_with_cells(profile, text);
    facts.key = prose_key(text, profile);
    facts.key_entry =
        facts.key == text ? facts.surface_entry : entry_with_cells(profile, facts.key);
    facts.key_spaces = profile.punctuation_spaces(facts.key);
    facts.surface_spaces = profile.punctuation_spaces(text);
    facts.straight_quotes = forms.straight_quotes.find(text);
    facts.apostrophe = forms.apostrophes.find(text);
    for (const auto& [mark, pair] : forms.apostrophes) {
        if (pair.second == text) facts.opens_apostrophe_quote = true;
        if (pair.first == text) facts.is_apostrophe = true;
    }
    facts.stop_after_word = forms.stop_after_word.find(text);
}

// This thread's facts of the marks met under the profile it met last. A
// profile is only read once loaded, so they hold for its whole life; one
// that no shared pointer owns cannot be told apart from a later one at the
// same address and is read anew at every mark. A mark of up to eight bytes
// is its own key; a slot is overwritten by the next mark that lands there.
class MarkMemo {
  public:
    const MarkFacts& facts(const core::config::BrailleProfile& profile, std::string_view surface,
                           std::optional<MarkFacts>& local) {
        std::uint64_t packed = 0;
        if (surface.empty() || surface.size() > sizeof packed)
            return read_local(profile, surface, local);
        for (std::size_t i = 0; i < surface.size(); ++i)
            packed |= std::uint64_t{static_cast<unsigned char>(surface[i])} << (8 * i);
        if (profile_ != &profile || owner_.expired()) {
            if (profile.weak_from_this().expired()) return read_local(profile, surface, local);
            profile_ = &profile;
            owner_ = profile.weak_from_this();
            for (Slot& slot : slots_) slot.size = 0;
        }
        Slot& slot = slots_[(packed * 0x9E3779B97F4A7C15ULL) >> (64 - SLOT_BITS)];
        if (slot.size != surface.size() || slot.packed != packed) {
            read_facts(profile, surface, slot.facts);
            slot.packed = packed;
            slot.size = static_cast<std::uint8_t>(surface.size());
        }
        return slot.facts;
    }

  private:
    static const MarkFacts& read_local(const core::config::BrailleProfile& profile,
                                       std::string_view surface, std::optional<MarkFacts>& local) {
        read_facts(profile, surface, local.emplace());
        return *local;
    }

    static constexpr unsigned SLOT_BITS = 6;
    struct Slot {
        std::uint64_t packed = 0;
        std::uint8_t size = 0;  // 0: empty
        MarkFacts facts;
    };
    const core::config::BrailleProfile* profile_ = nullptr;
    std::weak_ptr<const core::config::BrailleProfile> owner_;
    std::array<Slot, std::size_t{1} << SLOT_BITS> slots_{};
};

// Not inlined, so that a caller keeps the memo's address instead of asking
// for the thread's storage again after every call it makes.
[[gnu::noinline]] MarkMemo& mark_memo() {
    KELVARA_THREAD_CACHE MarkMemo memo;
    return memo;
}

// The facts of `surface`, valid until the next call (or in `local`).
const MarkFacts& mark_facts(const core::config::BrailleProfile& profile, std::string_view surface,
                            std::optional<MarkFacts>& local) {
    return mark_memo().facts(profile, surface, local);
}

// Whether the profile writes a blank, not its connector, between a digit run
// and the word the frontend joined to it (features "number.blank_after_digits").
// Chinese braille does: the word's first cell would otherwise read as one
// more digit. Japanese keeps its connector there.
bool blank_after_digits(const core::config::BrailleProfile& profile) {
    return profile.typed_features().number.blank_after_digits;
}

// The mark that the profile's table writes for `key`, or absent.
std::optional<std::string> mark_for(const core::config::OrderedMap<std::string>& table,
                                    const std::string& key) {
    const std::string* found = table.find(key);
    if (found == nullptr) return std::nullopt;
    return *found;
}

bool is_dot(const ir::InlineNode& node) {
    return node.kind() == ir::InlineKind::punct &&
           (node.surface == "." || node.surface == "\uff0e" || node.surface == "\u3002");
}

// Whether `first` ends where `second` starts (true where either has no span).
bool glued(const ir::InlineNode& first, const ir::InlineNode& second) {
    return !first.span || !second.span || first.span->end() == second.span->start();
}

// The final letters after which English and German set the possessive's
// apostrophe alone (Jones’, Leibniz’, Marx’).
bool ends_in_sibilant(std::string_view word) {
    return !word.empty() && std::string_view("sSxXzZ").find(word.back()) != std::string_view::npos;
}

// The apostrophe that a closing quote named by punctuation.apostrophes is
// written as (see punct.hpp), or absent where it is a quotation mark; keeps
// whether the opening mark it closes is open.
std::optional<std::string> apostrophe_of(const ir::InlineNode& node, const MarkFacts& facts,
                                         const ir::InlineNode* before, const ir::InlineNode* after,
                                         ProseMarkState& state) {
    if (facts.opens_apostrophe_quote) state.apostrophe_quote_open = true;
    if (facts.apostrophe == nullptr) return std::nullopt;
    if (before != nullptr && glued(*before, node) &&
        (before->kind() == ir::InlineKind::latin_word ||
         before->kind() == ir::InlineKind::code_inline)) {
        const bool in_word =
            after != nullptr && after->kind() == ir::InlineKind::latin_word && glued(node, *after);
        if (in_word || (before->kind() == ir::InlineKind::latin_word &&
                        !state.apostrophe_quote_open && ends_in_sibilant(before->surface)))
            return facts.apostrophe->first;
    }
    // A quotation mark: it closes the open quotation, or opens one where
    // none is open (message texts quote ’%s’ with the closing mark twice).
    state.apostrophe_quote_open = !state.apostrophe_quote_open;
    return std::nullopt;
}

// A mark written with no gap between two Latin words, or between a code span
// and the Latin word it goes on with (`git`'s): the span stands for a word,
// and a quote against text on both sides opens nothing (CommonMark's rule
// for a quote both left- and right-flanking).
bool inside_latin_word(const ir::InlineNode& node, const ir::InlineNode& before,
                       const ir::InlineNode& after) {
    if ((before.kind() != ir::InlineKind::latin_word &&
         before.kind() != ir::InlineKind::code_inline) ||
        after.kind() != ir::InlineKind::latin_word) {
        return false;
    }
    if (!node.span || !before.span || !after.span) return true;
    return before.span->end() == node.span->start() && node.span->end() == after.span->start();
}

// Whether a straight quote stands where a quotation closes: against a
// node before it, with a blank, the end or a mark other than a quote after.
bool closes_in_place(const ir::InlineNode& node, const ir::InlineNode* before,
                     const ir::InlineNode* after, const core::config::PunctuationFeatures& forms) {
    if (before == nullptr || before->kind() == ir::InlineKind::space || !glued(*before, node))
        return false;
    if (before->kind() == ir::InlineKind::punct && forms.straight_quotes.find(before->surface))
        return false;
    if (after == nullptr || after->kind() == ir::InlineKind::space || !glued(node, *after))
        return true;
    return after->kind() == ir::InlineKind::punct && after->surface != "`" &&
           forms.straight_quotes.find(after->surface) == nullptr;
}

}  // namespace

bool ProseMarkState::open(std::string_view opening) const {
    for (std::size_t i = 0; i < depth; ++i)
        if (opened[i] == opening) return true;
    return false;
}

void ProseMarkState::open_quote(std::string_view opening) {
    if (depth == MAX_OPEN) {
        for (std::size_t i = 1; i < depth; ++i) opened[i - 1] = opened[i];
        --depth;
    }
    opened[depth++] = opening;
}

void ProseMarkState::close_quote(std::string_view opening) {
    for (std::size_t i = depth; i-- > 0;) {
        if (opened[i] == opening) {
            depth = i;
            return;
        }
    }
}

std::optional<std::string> prose_mark_surface(const ir::Punct& node, const ir::InlineNode* before,
                                              const ir::InlineNode* after, ProseMarkState& state,
                                              const core::config::BrailleProfile& profile) {
    std::optional<MarkFacts> local;
    const MarkFacts& facts = mark_facts(profile, node.surface, local);
    if (auto apostrophe = apostrophe_of(node, facts, before, after, state)) return apostrophe;
    // A straight quote inside a Latin word (It's, Tom's) is its apostrophe:
    // it neither opens nor closes a quotation.
    if (before != nullptr && after != nullptr && inside_latin_word(node, *before, *after)) {
        return std::nullopt;
    }
    // The straight apostrophe right after a Latin word's final s, x or z,
    // while no quotation it would close is open, is the possessive's
    // apostrophe (the users' data), as the typographic one is: there is
    // nothing for it to close, and an opening quote does not stand against a
    // letter.
    if (facts.straight_quotes != nullptr && facts.is_apostrophe &&
        !state.open(facts.straight_quotes->first) && before != nullptr &&
        before->kind() == ir::InlineKind::latin_word && glued(*before, node) &&
        ends_in_sibilant(before->surface)) {
        return std::nullopt;
    }
    const core::config::PunctuationFeatures& forms = profile.typed_features().punctuation;
    if (const auto* pair = facts.straight_quotes) {
        if (state.open(pair->first)) {
            state.close_quote(pair->first);
            return pair->second;
        }
        // A quote written against the text before it and followed by a
        // blank, the end or another mark stands where a quotation closes:
        // with none of its own kind open, it closes the innermost open one
        // (print that mistypes one kind for the other, 'name", "_').
        if (state.quote_open() && closes_in_place(node, before, after, forms)) {
            --state.depth;
            return pair->second;
        }
        state.open_quote(pair->first);
        return pair->first;
    }
    const std::string* const stop_mark = facts.stop_after_word;
    if (before != nullptr && after != nullptr && before->kind() == ir::InlineKind::number &&
        after->kind() == ir::InlineKind::number) {
        if (auto mark = mark_for(forms.between_numbers, node.surface)) {
            return mark;
        }
    }
    // A sign written against the number after it (温度-3.5℃) is the
    // number's: it takes the number's place as a word of its own.
    // A hyphen that joins a word to its number (UTF-8) is no sign.
    const bool joins_word =
        before != nullptr && before->kind() == ir::InlineKind::latin_word &&
        (!before->span || !node.span || before->span->end() == node.span->start());
    if (after != nullptr && after->kind() == ir::InlineKind::number && !joins_word &&
        (before == nullptr || before->kind() != ir::InlineKind::number) &&
        (!node.span || !after->span || node.span->end() == after->span->start())) {
        if (auto mark = mark_for(forms.sign_of_number, node.surface)) {
            return mark;
        }
    }
    if (before == nullptr || before->kind() != ir::InlineKind::word) return std::nullopt;
    if (after != nullptr && (after->kind() == ir::InlineKind::latin_word ||
                             after->kind() == ir::InlineKind::number || is_dot(*after))) {
        return std::nullopt;
    }
    if (stop_mark == nullptr) return std::nullopt;
    return *stop_mark;
}

std::size_t prose_dot_run(const ir::InlineList& inlines, std::size_t at,
                          const ir::InlineNode* before, const core::config::BrailleProfile& profile,
                          std::string& mark) {
    constexpr std::size_t MIN_RUN = 3;
    const ir::InlineNode* first = inlines.raw(at);
    if (first == nullptr || first->kind() != ir::InlineKind::punct) return 0;
    // After a word, or after a closing mark of the prose (“好”...).
    if (before == nullptr) return 0;
    const bool after_mark =
        before->kind() == ir::InlineKind::punct && mark_spaces(profile, before->surface).second;
    if (before->kind() != ir::InlineKind::word && !after_mark) return 0;
    // The run is measured before its mark is looked up: nearly every mark
    // after a word stands alone, and the look-up makes a copy of its name.
    std::size_t end = at + 1;
    while (end < inlines.size()) {
        const ir::InlineNode* next = inlines.raw(end);
        const ir::InlineNode* last = inlines.raw(end - 1);
        if (next == nullptr || next->kind() != ir::InlineKind::punct ||
            next->surface != first->surface) {
            break;
        }
        if (next->span && last->span && last->span->end() != next->span->start()) break;
        ++end;
    }
    if (end - at < MIN_RUN) return 0;
    auto named = mark_for(profile.typed_features().punctuation.dot_run, first->surface);
    if (!named) return 0;
    mark = std::move(*named);
    return end - at;
}

namespace {

// Set while this thread writes a transcriber's note: a character of the
// note that no table writes is the bare placeholder, never a note again.
KELVARA_THREAD_CACHE bool writing_note = false;

// Where the note takes its blank in front: after a cell of the text in the
// caller's cells, or always, where the cells are the caller's own and the
// character stands inside a word or a line of code.
enum class NoteLead : std::uint8_t { after_text, always };

void append_note(std::vector<ir::BrailleCell>& out, std::string_view text,
                 const std::optional<core::Span>& span, core::BackendContext& ctx,
                 const core::config::BrailleProfile& profile, NoteLead lead);

// lookup_or_unknown's cells, written at the end of `out`; `entry` is what
// entry_with_cells gives for `ch`, looked up by the caller.
void append_mark_or_unknown(std::vector<ir::BrailleCell>& out, std::string_view ch,
                            const core::config::Cells* entry, const std::optional<core::Span>& span,
                            core::BackendContext& ctx, const core::config::BrailleProfile& profile,
                            NoteLead lead) {
    if (entry != nullptr) {
        // The further cells of the mark share the labels of its first.
        const std::size_t first = out.size();
        for (const auto cell : *entry) {
            if (out.size() == first) {
                out.push_back(
                    ir::BrailleCell::labelled(cell.mask(), ir::CellRole::punct, span, ch));
            } else {
                out.push_back(out[first].with_mask(cell.mask()));
            }
        }
        return;
    }
    const std::string key(ch);
    warn_char_no_rule(ctx, key, span, "UNKNOWN_PUNCT",
                      "no punctuation mapping for " + core::repr(key));
    append_note(out, key, span, ctx, profile, lead);
}

}  // namespace

std::vector<ir::BrailleCell> lookup_or_unknown(std::string_view ch, std::optional<core::Span> span,
                                               core::BackendContext& ctx,
                                               const core::config::BrailleProfile& profile) {
    std::vector<ir::BrailleCell> out;
    append_mark_or_unknown(out, ch, entry_with_cells(profile, ch), span, ctx, profile,
                           NoteLead::always);
    return out;
}

void append_unknown(std::vector<ir::BrailleCell>& out, std::string_view text,
                    const std::optional<core::Span>& span) {
    out.push_back(ir::BrailleCell::from_mask(0, std::string("unknown"), span, std::string(text)));
}

std::string untranscribable_note_text(std::string_view note, std::string_view text) {
    static constexpr std::string_view CODE = "{code}";
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string code;
    for (const char32_t cp : core::to_u32(text, core::OnInvalidUtf8::replace)) {
        if (!code.empty()) code += ' ';
        code += "U+";
        std::string digits;
        for (std::uint32_t rest = cp; rest != 0 || digits.size() < 4; rest >>= 4) {
            digits.insert(digits.begin(), HEX[rest & 0xF]);
        }
        code += digits;
    }
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = note.find(CODE); at != std::string_view::npos;
         at = note.find(CODE, from)) {
        out.append(note.substr(from, at - from));
        out += code;
        from = at + CODE.size();
    }
    out.append(note.substr(from));
    return out;
}

void append_untranscribable(std::vector<ir::BrailleCell>& out, std::string_view text,
                            const std::optional<core::Span>& span, core::BackendContext& ctx,
                            const core::config::BrailleProfile& profile) {
    append_note(out, text, span, ctx, profile, NoteLead::after_text);
}

std::vector<ir::BrailleCell> untranscribable_cells(std::string_view text,
                                                   const std::optional<core::Span>& span,
                                                   core::BackendContext& ctx,
                                                   const core::config::BrailleProfile& profile) {
    std::vector<ir::BrailleCell> out;
    append_note(out, text, span, ctx, profile, NoteLead::always);
    return out;
}

namespace {

void append_note(std::vector<ir::BrailleCell>& out, std::string_view text,
                 const std::optional<core::Span>& span, core::BackendContext& ctx,
                 const core::config::BrailleProfile& profile, NoteLead lead) {
    // A blank cell alone would read as the space between two words, and any
    // cell with dots as a letter, a syllable or a kana: a reader meets the
    // gap in words instead, as an unreadable score is noted.
    const std::string& note = profile.typed_features().punctuation.untranscribable_note;
    // An invisible character (a zero-width space, a soft hyphen) shows
    // nothing in print, so there is nothing for a note to name.
    const std::u32string cps = core::to_u32(text, core::OnInvalidUtf8::replace);
    const bool invisible = !cps.empty() && std::all_of(cps.begin(), cps.end(), [](char32_t cp) {
        return core::is_invisible_cp(cp);
    });
    const auto translator = note.empty() || writing_note || invisible
                                ? nullptr
                                : ctx.inline_text_translator("unknown", span);
    if (!translator) {
        append_unknown(out, text, span);
        return;
    }
    struct Writing {
        Writing() { writing_note = true; }
        ~Writing() { writing_note = false; }
        Writing(const Writing&) = delete;
        Writing& operator=(const Writing&) = delete;
    };
    std::vector<ir::BrailleCell> words;
    {
        const Writing writing;
        words = (*translator)(untranscribable_note_text(note, text));
    }
    if (words.empty()) {
        append_unknown(out, text, span);
        return;
    }
    // At the start of the cells or of a line, or after a blank, nothing
    // stands to be set off; the separator passes leave out a blank that ends
    // them.
    if (lead == NoteLead::always ||
        (!out.empty() && out.back().role_class() != ir::RoleClass::space &&
         out.back().role_class() != ir::RoleClass::line_break)) {
        ir::BrailleCell::append_with_span(out, unplaced_blank(), zero_width(span, false));
    }
    // The further cells of the note share the labels of its first.
    const std::size_t first = out.size();
    for (const ir::BrailleCell& cell : words) {
        if (out.size() == first) {
            out.push_back(
                ir::BrailleCell::labelled(cell.dot_mask(), ir::CellRole::unknown, span, text));
        } else {
            out.push_back(out[first].with_mask(cell.dot_mask()));
        }
    }
    ir::BrailleCell::append_with_span(out, unplaced_blank(), zero_width(span, true));
}

}  // namespace

namespace {

// Whether `run` is a run of ASCII marks (the "--" the normalizer joins) and
// the profile writes each of them.
bool writes_each_mark(std::string_view run, const core::config::BrailleProfile& profile) {
    if (run.size() < 2) return false;
    for (const char c : run) {
        const std::string one(1, c);
        if (static_cast<unsigned char>(c) >= 0x80 ||
            entry_with_cells(profile, prose_key(one, profile)) == nullptr) {
            return false;
        }
    }
    return true;
}

// The characters a run of Unicode raised or lowered digits and signs stands
// for ("\u2212" "1" for ⁻¹) and whether they are raised; absent when `surface`
// is not all such characters on one side.
std::optional<std::pair<std::u32string, bool>> unicode_script_run(std::string_view surface) {
    std::u32string chars;
    std::optional<bool> raised;
    for (const char32_t cp : core::to_u32(surface, core::OnInvalidUtf8::replace)) {
        const auto script = core::unicode_script_char(cp);
        if (!script || (raised && *raised != script->raised)) return std::nullopt;
        raised = script->raised;
        chars += script->base;
    }
    if (!raised) return std::nullopt;
    return std::pair{std::move(chars), *raised};
}

// The run's characters as tokens: digit runs and single signs.
std::vector<std::u32string> script_tokens(const std::u32string& chars) {
    std::vector<std::u32string> tokens;
    for (const char32_t c : chars) {
        const bool digit = c >= U'0' && c <= U'9';
        if (digit && !tokens.empty() && tokens.back()[0] >= U'0' && tokens.back()[0] <= U'9') {
            tokens.back() += c;
        } else {
            tokens.emplace_back(1, c);
        }
    }
    return tokens;
}

// A run of raised or lowered digits and signs typed in prose (m², 10³,
// H₂O, cm⁻¹) is one script, written as this profile writes a script: the
// superscript or subscript of its math braille, a formula whose base is the
// text before it; where that braille names no such sign, the caret or low
// line its text braille gives a power or an index typed in prose (x^2,
// x_1), then the digits and signs as text.
void append_unicode_script(std::vector<ir::BrailleCell>& out, const ir::Punct& node,
                           const std::u32string& chars, bool raised, core::BackendContext& ctx,
                           const core::config::BrailleProfile& profile) {
    namespace markers = core::config::math_markers;
    const std::vector<std::u32string> tokens = script_tokens(chars);
    if (!profile.math_structure(raised ? markers::SCRIPT_SUP : markers::SCRIPT_SUB).empty()) {
        std::vector<core::ElementPtr> leaves;
        for (const std::u32string& token : tokens) {
            auto leaf = core::make_element(token[0] >= U'0' && token[0] <= U'9' ? "mn" : "mo");
            leaf->text = core::to_utf8(token);
            leaves.push_back(std::move(leaf));
        }
        core::ElementPtr body;
        if (leaves.size() == 1) {
            body = std::move(leaves[0]);
        } else {
            body = core::make_element("mrow");
            for (auto& leaf : leaves) body->append(std::move(leaf));
        }
        auto script = core::make_element(raised ? "msup" : "msub");
        script->append(core::make_element("mrow"));
        script->append(std::move(body));
        auto math = core::make_element("math");
        math->append(std::move(script));
        const ir::MathInline formula(node.surface, node.span, "mathml", std::move(math));
        const std::vector<ir::BrailleCell> cells = translate_node(formula, ctx, profile);
        out.insert(out.end(), cells.begin(), cells.end());
        return;
    }
    append_punct(out, ir::Punct(raised ? "^" : "_", zero_width(node.span, false)), ctx, profile);
    std::size_t at = 0;
    for (const std::u32string& token : tokens) {
        std::optional<core::Span> span;
        if (node.span) {
            span = core::Span(node.span->start() + static_cast<std::int64_t>(at),
                              node.span->start() + static_cast<std::int64_t>(at + token.size()));
        }
        at += token.size();
        std::vector<ir::BrailleCell> cells;
        if (token[0] >= U'0' && token[0] <= U'9') {
            cells = translate_node(ir::Number(core::to_utf8(token), span), ctx, profile);
        } else {
            append_punct(cells, ir::Punct(core::to_utf8(token), span), ctx, profile);
        }
        out.insert(out.end(), cells.begin(), cells.end());
    }
}

}  // namespace

void append_punct(std::vector<ir::BrailleCell>& out, const ir::Punct& node,
                  core::BackendContext& ctx, const core::config::BrailleProfile& profile) {
    const std::string& surface = node.surface;
    if (auto script = unicode_script_run(surface)) {
        append_unicode_script(out, node, script->first, script->second, ctx, profile);
        return;
    }
    std::optional<MarkFacts> local;
    const MarkFacts& facts = mark_facts(profile, surface, local);
    if (facts.surface_entry == nullptr &&
        core::cp_length(surface, core::OnInvalidUtf8::replace) == 1) {
        if (auto letter = folded_fullwidth_latin_cells(surface, node.span, ctx, profile)) {
            out.insert(out.end(), letter->begin(), letter->end());
            return;
        }
    }
    // The facts stand until the next mark is looked up (a mark written
    // below, or a warning's), so what is read after that is taken first.
    const core::config::Cells* const entry = facts.key_entry;
    if (entry == nullptr && writes_each_mark(facts.key, profile)) {
        // A run of marks the profile writes as no one mark ("--" where no
        // dash is named for it) is written mark by mark, as it was read.
        const std::string key = facts.key;
        for (std::size_t i = 0; i < key.size(); ++i) {
            const ir::Punct single(key.substr(i, 1), char_span(node.span, i));
            append_punct(out, single, ctx, profile);
        }
        return;
    }
    const auto [space_before, space_after] = facts.key_spaces;
    if (space_before)
        ir::BrailleCell::append_with_span(out, unplaced_blank(), zero_width(node.span, false));
    append_mark_or_unknown(out, facts.key, entry, node.span, ctx, profile, NoteLead::after_text);
    if (space_after)
        ir::BrailleCell::append_with_span(out, unplaced_blank(), zero_width(node.span, true));
}

core::config::SpacePair mark_spaces(const core::config::BrailleProfile& profile,
                                    std::string_view text) {
    std::optional<MarkFacts> local;
    return mark_facts(profile, text, local).surface_spaces;
}

std::vector<ir::BrailleCell> translate_punct(const ir::Punct& node, core::BackendContext& ctx,
                                             const core::config::BrailleProfile& profile) {
    std::vector<ir::BrailleCell> out;
    append_punct(out, node, ctx, profile);
    return out;
}

const ir::BrailleCell& unplaced_blank() {
    // Made once: making a cell looks its labels up in a shared pool.
    static const ir::BrailleCell made = ir::blank_cell(std::nullopt);
    return made;
}

void append_typed_blanks(std::vector<ir::BrailleCell>& out, const ir::Space& node) {
    const std::size_t count = core::cp_length(node.surface, core::OnInvalidUtf8::replace);
    if (count == 0) return;
    // One typed blank per character, each the first moved along by its place.
    static const ir::BrailleCell typed =
        ir::BrailleCell::labelled(0, ir::CellRole::space, std::nullopt, " ");
    const std::size_t first = out.size();
    ir::BrailleCell::append_with_span(out, typed, char_span(node.span, 0));
    for (std::size_t i = 1; i < count; ++i) {
        out.push_back(out[first].with_span_moved(static_cast<std::int64_t>(i)));
    }
}

std::vector<ir::BrailleCell> translate_space(const ir::Space& node, core::BackendContext&,
                                             const core::config::BrailleProfile&) {
    std::vector<ir::BrailleCell> out;
    append_space(out, node);
    return out;
}

std::vector<ir::BrailleCell> translate_connector(const ir::Connector& node,
                                                 core::BackendContext& ctx,
                                                 const core::config::BrailleProfile& profile) {
    std::vector<ir::BrailleCell> out;
    // A connector right after a digit run (the caller's running state says the
    // last node that is not a space or mark was a number) is where the
    // frontend joined a number to the word after it.
    if (ctx.options.english_run_after_digit && blank_after_digits(profile)) {
        out.push_back(ir::blank_cell(node.span));
        return out;
    }
    out.push_back(ir::BrailleCell::from_mask(profile.connector.mask(), std::string("connector"),
                                             node.span, std::string()));
    return out;
}

std::vector<ir::BrailleCell> translate_unknown(const ir::Unknown& node, core::BackendContext& ctx,
                                               const core::config::BrailleProfile& profile) {
    warn_char_no_rule(ctx, node.surface, node.span, "UNKNOWN_NODE",
                      "no translation for unknown node: " + core::repr(node.surface));
    std::vector<ir::BrailleCell> out;
    append_note(out, node.surface, node.span, ctx, profile, NoteLead::always);
    return out;
}

std::vector<ir::BrailleCell> translate_code_inline(const ir::CodeInline& node,
                                                   core::BackendContext& ctx,
                                                   const core::config::BrailleProfile& profile) {
    if (ctx.block_type == "code_block" || node.surface.empty()) {
        return code_cells(node, ctx, profile);
    }
    // Code inside prose (inline code, an address) opens with the profile's
    // sign of a small Latin letter, as a Latin word does, so that its cells
    // are not read as the text's own (pinyin initials, kana). Like a number
    // sign, the sign stands for no character of the text: it sits at the
    // code's start with no width and no source text, so a reader of the cells
    // does not take it for a copy of the first character.
    std::vector<ir::BrailleCell> out;
    const core::config::Cells& sign = profile.math_structure("letter_prefix.latin_lower");
    std::optional<core::Span> at;
    if (node.span) at = core::Span(node.span->start(), node.span->start());
    for (const auto cell : sign) {
        out.push_back(
            ir::BrailleCell::from_mask(cell.mask(), std::string("letter_sign"), at, std::string()));
    }
    std::vector<ir::BrailleCell> code = code_cells(node, ctx, profile);
    out.insert(out.end(), code.begin(), code.end());
    return out;
}

}  // namespace kelvara::backend
