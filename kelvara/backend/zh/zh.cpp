#include "kelvara/backend/zh/zh.hpp"

#include <memory>

#include "kelvara/backend/zh/ncb.hpp"
#include "kelvara/backend/zh/pinyin_parser.hpp"
#include "kelvara/backend/zh/tone.hpp"
#include "kelvara/backend/zh/tone/flags.hpp"
#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/chars.hpp"
#include "kelvara/core/config/profile.hpp"
#include "kelvara/core/config/zh_ncb_tables.hpp"
#include "kelvara/core/context.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/ir/inline.hpp"

namespace kelvara::backend::zh {
namespace {

using core::config::BrailleProfile;
using core::config::Cells;
using core::config::NcbCharOverrides;
using core::config::NcbExceptions;
using Cells_ = std::vector<ir::BrailleCell>;

constexpr std::string_view SOURCE = "backend.zh";
// The one date marker written straight after its digits, without connector.
constexpr std::string_view YEAR_MARKER = "\u5e74";

// Everything one character's cells carry besides their dots.
struct CharSite {
    std::string ch;
    std::optional<core::Span> span;
};

ir::BrailleCell cell(std::uint8_t mask, std::string_view role, const CharSite& site) {
    return ir::BrailleCell::from_mask(mask, std::string(role), site.span, site.ch);
}

ir::BrailleCell unknown_cell(const CharSite& site) { return cell(0, "unknown", site); }

void warn(const core::BackendContext& ctx, std::string code, std::string message,
          std::string surface, std::optional<core::Span> span) {
    ctx.warnings->warn(
        std::move(code), std::move(message),
        {.surface = std::move(surface), .span = span, .source = std::string(SOURCE)});
}

// The cells of a table entry; nullptr for a missing or empty entry.
const Cells* entry(const BrailleProfile& profile, std::string_view table, std::string_view key) {
    const Cells* cells = profile.lang_table(table).find(key);
    return (cells != nullptr && !cells->empty()) ? cells : nullptr;
}

void append(Cells_& out, const Cells& cells, std::string_view role, const CharSite& site) {
    for (const auto& c : cells) out.push_back(cell(c.mask(), role, site));
}

std::optional<ParsedPinyin> try_parse(std::string_view syllable) {
    try {
        return parse_pinyin(syllable);
    } catch (const core::ValueError&) {
        return std::nullopt;
    }
}

// The syllable without its final tone digit (any Unicode digit), parsed.
ParsedPinyin toneless_parse(std::string_view syllable) {
    std::u32string s =
        core::to_u32(normalize_syllable_spelling(syllable), core::OnInvalidUtf8::replace);
    if (!s.empty() && is_any_digit(s.back())) s.pop_back();
    return parse_pinyin(core::to_utf8(s));
}

struct WordState {
    const BrailleProfile& profile;
    const core::BackendContext& ctx;
    std::string_view surface;
};

bool decide_tone(const WordState& w, const CharSite& site, std::string_view syllable,
                 const ParsedPinyin& parsed, std::optional<std::string_view> next_syllable,
                 const ParsedPinyin* next_parsed, std::size_t index) {
    const auto policy = tone_policy_for(w.profile);
    bool write = policy->should_emit_tone({.syllable = syllable,
                                           .parsed = parsed,
                                           .next_syllable = next_syllable,
                                           .next_parsed = next_parsed});
    if (write || parsed.tone.empty() || parsed.tone == "5") return write;
    if (!feature_flag(w.profile, "zh.tone", true)) return false;
    const NcbExceptions* record = ncb_exceptions(w.profile);
    if (record == nullptr) return false;
    if (record->char_overrides && record->char_overrides->should_force_keep_tone(site.ch))
        return true;
    if (record->word_overrides &&
        record->word_overrides->should_force_keep_tone(w.surface, static_cast<std::int64_t>(index)))
        return true;
    return false;
}

void emit_parsed(const WordState& w, const CharSite& site, std::string_view syllable,
                 const ParsedPinyin& parsed, std::optional<std::string_view> next_syllable,
                 const ParsedPinyin* next_parsed, std::size_t index, Cells_& out) {
    if (parsed.has_initial()) {
        if (const Cells* cells = entry(w.profile, "initials", parsed.initial)) {
            append(out, *cells, "zh_initial", site);
        } else {
            warn(w.ctx, "MISSING_INITIAL",
                 "no braille cell for initial " + core::repr(parsed.initial), site.ch, site.span);
            out.push_back(unknown_cell(site));
        }
    }
    if (parsed.final.empty()) {
        if (!parsed.syllabic) {
            warn(w.ctx, "MISSING_FINAL", "no braille final for syllable " + core::repr(syllable),
                 site.ch, site.span);
            if (!parsed.has_initial()) out.push_back(unknown_cell(site));
        }
    } else if (const Cells* cells = entry(w.profile, "finals", parsed.final)) {
        append(out, *cells, "zh_final", site);
    } else {
        warn(w.ctx, "MISSING_FINAL", "no braille cell for final " + core::repr(parsed.final),
             site.ch, site.span);
        out.push_back(unknown_cell(site));
    }
    if (decide_tone(w, site, syllable, parsed, next_syllable, next_parsed, index)) {
        if (const Cells* cells = entry(w.profile, "tones", parsed.tone))
            append(out, *cells, "zh_tone", site);
    }
}

void syllable_cells(const WordState& w, const CharSite& site, std::string_view syllable,
                    std::optional<std::string_view> next_syllable, std::size_t index, Cells_& out) {
    const std::optional<ParsedPinyin> parsed = try_parse(syllable);
    if (!parsed) {
        warn(w.ctx, "BAD_PINYIN",
             "could not parse pinyin syllable " + core::repr(syllable) + " (for " +
                 core::repr(site.ch) + ")",
             site.ch, site.span);
        out.push_back(unknown_cell(site));
        return;
    }
    std::optional<ParsedPinyin> next_parsed;
    if (next_syllable) next_parsed = try_parse(*next_syllable);
    emit_parsed(w, site, syllable, *parsed, next_syllable, next_parsed ? &*next_parsed : nullptr,
                index, out);
}

// The reading split at runs of the engine's white space.
std::vector<std::string> split_reading(std::string_view reading) {
    std::vector<std::string> out;
    std::string current;
    for (char32_t cp : core::to_u32(reading, core::OnInvalidUtf8::replace)) {
        if (core::is_white_space(cp)) {
            if (!current.empty()) out.push_back(std::move(current));
            current.clear();
        } else {
            core::append_utf8(current, cp);
        }
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

}  // namespace

std::optional<core::Span> char_span(std::optional<core::Span> parent, std::size_t index) {
    if (!parent) return std::nullopt;
    const auto start = parent->start() + static_cast<std::int64_t>(index);
    return core::Span(start, start + 1);
}

bool same_initial_final(std::string_view declared, std::string_view syllable) {
    try {
        const ParsedPinyin a = toneless_parse(declared);
        const ParsedPinyin b = toneless_parse(syllable);
        return a.initial == b.initial && a.final == b.final;
    } catch (const core::ValueError&) {
        return false;
    }
}

std::optional<std::vector<ir::BrailleCell>> try_shorthand(
    std::string_view ch, std::string_view syllable, std::optional<std::string_view> next_syllable,
    std::optional<core::Span> span, const NcbCharOverrides& char_overrides) {
    if (const std::string* declared = char_overrides.declared_pinyin(ch)) {
        if (!same_initial_final(*declared, syllable)) return std::nullopt;
    }
    bool next_is_zero_initial = false;
    if (next_syllable) {
        if (const auto next = try_parse(*next_syllable))
            next_is_zero_initial = !next->has_initial();
    }
    const Cells* cells = char_overrides.shorthand_cells_for(ch, next_is_zero_initial);
    if (cells == nullptr) return std::nullopt;
    const CharSite site{std::string(ch), span};
    Cells_ out;
    append(out, *cells, "zh_shorthand", site);
    return out;
}

std::vector<ir::BrailleCell> translate_chinese(const ChineseWordInput& input,
                                               const core::BackendContext& ctx,
                                               const BrailleProfile& profile) {
    Cells_ out;
    const std::u32string chars = core::to_u32(input.surface, core::OnInvalidUtf8::replace);
    if (chars.empty()) return out;
    const std::string surface(input.surface);

    auto all_unknown = [&] {
        for (std::size_t i = 0; i < chars.size(); ++i)
            out.push_back(unknown_cell({core::to_utf8(chars[i]), char_span(input.span, i)}));
    };
    if (!input.pinyin || input.pinyin->empty()) {
        warn(ctx, "MISSING_PINYIN", "no pinyin for " + core::repr(surface), surface, input.span);
        all_unknown();
        return out;
    }
    const std::vector<std::string> syllables = split_reading(*input.pinyin);
    if (syllables.size() != chars.size()) {
        warn(ctx, "PINYIN_LENGTH_MISMATCH",
             std::to_string(syllables.size()) + " syllables but " + std::to_string(chars.size()) +
                 " characters in " + core::repr(surface) + " / " +
                 core::repr(std::string(*input.pinyin)),
             surface, input.span);
        all_unknown();
        return out;
    }

    const NcbExceptions* record = ncb_exceptions(profile);
    const NcbCharOverrides* overrides =
        (record != nullptr && record->char_overrides) ? &*record->char_overrides : nullptr;
    const WordState state{profile, ctx, input.surface};
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const CharSite site{core::to_utf8(chars[i]), char_span(input.span, i)};
        std::optional<std::string_view> next;
        if (i + 1 < syllables.size()) next = syllables[i + 1];
        if (overrides != nullptr) {
            if (auto cells = try_shorthand(site.ch, syllables[i], next, site.span, *overrides)) {
                out.insert(out.end(), cells->begin(), cells->end());
                continue;
            }
        }
        syllable_cells(state, site, syllables[i], next, i, out);
    }
    return out;
}

std::vector<ir::BrailleCell> translate_word(const ir::Word& node, const core::BackendContext& ctx,
                                            const BrailleProfile& profile) {
    std::optional<std::string_view> reading;
    if (node.reading) reading = *node.reading;
    return translate_chinese({.surface = node.surface, .pinyin = reading, .span = node.span}, ctx,
                             profile);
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
        out.push_back(ir::BrailleCell::from_mask(profile.connector.mask(), std::string("connector"),
                                                 at, std::string()));
    }
    const ir::Word word(*component.marker, component.marker_span, component.reading);
    const Cells_ marker = translate_word(word, ctx, profile);
    out.insert(out.end(), marker.begin(), marker.end());
    return out;
}

}  // namespace kelvara::backend::zh
