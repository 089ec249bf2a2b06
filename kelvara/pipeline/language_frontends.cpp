#include "kelvara/pipeline/language_frontends.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvara/core/errors.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/thread_cache.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara/frontend/ja/analyzer.hpp"
#include "kelvara/frontend/ja/segmentation.hpp"
#include "kelvara/frontend/segmentation.hpp"
#include "kelvara/frontend/zh/analyzer.hpp"
#include "kelvara/frontend/zh/analyzer/user_dict.hpp"
#include "kelvara/frontend/zh/pinyin.hpp"
#include "kelvara/frontend/zh/pinyin/personal_dict.hpp"
#include "kelvara/frontend/zh/pinyin_dict.hpp"
#include "kelvara/frontend/zh/simplified_forms.hpp"
#include "kelvara/frontend/zh/word_joining.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/ir/inline.hpp"
#include "kelvara/ir/reading_sharing.hpp"
#include "kelvara/pipeline/frontend_driver.hpp"
#include "kelvara/plugin/context.hpp"

namespace kelvara::pipeline {

namespace {

using core::LanguageFrontend;
using core::Segment;
using core::SegmentKind;

// The code points of the run being read, kept per thread from run to run.
[[gnu::noinline]] frontend::zh::DecodedRun& decoded_run() {
    KELVARA_THREAD_CACHE frontend::zh::DecodedRun held;
    return held;
}

// The lookup form of the run being read, kept per thread from run to run.
[[gnu::noinline]] std::string& lookup_text() {
    KELVARA_THREAD_CACHE std::string held;
    return held;
}

// The hanzi runs of the block that segment() gave last on this thread, kept
// only when one of them holds a certainly traditional character: a text is
// traditional as a whole, so a clause of characters simplified text shares
// (沿著海岸航行) is read as the rest of its paragraph. A run that is not
// among them (a nested block's, or one read without segment()) is judged
// on its own.
// The box of a to-do item that opens a text ("[ ] 收集需求", "[x] 重构", as
// Markdown's task lists write it), followed by a blank, is a sign of the
// text: its brackets are the text's own, as the brackets of prose are, so
// that a ticked box is not read as the formula [x] and takes the brackets
// of an empty one.
void read_task_box(std::vector<Segment>& segments) {
    if (segments.size() < 3) return;
    const auto is = [&](std::size_t k, SegmentKind type, std::string_view surface) {
        return segments[k].type == type && segments[k].surface == surface;
    };
    if (!is(0, SegmentKind::math_op, "[") || !is(2, SegmentKind::math_op, "]")) return;
    if (!is(1, SegmentKind::latin_text, "x") && !is(1, SegmentKind::latin_text, "X") &&
        !is(1, SegmentKind::space, " ")) {
        return;
    }
    if (segments.size() > 3 && segments[3].type != SegmentKind::space) return;
    segments[0].type = SegmentKind::punct;
    segments[2].type = SegmentKind::punct;
}

struct TraditionalBlock {
    std::vector<std::pair<std::int64_t, std::string>> runs;  // start, surface
};
[[gnu::noinline]] TraditionalBlock& traditional_block() {
    KELVARA_THREAD_CACHE TraditionalBlock held;
    return held;
}

void note_traditional_runs(const std::vector<Segment>& segments) {
    TraditionalBlock& block = traditional_block();
    block.runs.clear();
    // A lone run is judged on its own all the same: the scan is spared.
    const auto hanzi_runs = std::count_if(segments.begin(), segments.end(), [](const Segment& s) {
        return s.type == SegmentKind::hanzi_text;
    });
    if (hanzi_runs < 2) return;
    const auto& forms = frontend::zh::SimplifiedForms::shipped();
    bool traditional = false;
    for (const Segment& segment : segments) {
        if (segment.type == SegmentKind::hanzi_text && forms.marks_traditional(segment.surface)) {
            traditional = true;
            break;
        }
    }
    if (!traditional) return;
    for (const Segment& segment : segments) {
        if (segment.type == SegmentKind::hanzi_text && segment.span)
            block.runs.emplace_back(segment.span->start(), segment.surface);
    }
}

bool in_traditional_block(std::string_view surface, std::int64_t base) {
    for (const auto& [start, text] : traditional_block().runs) {
        if (start == base && text == surface) return true;
    }
    return false;
}

// The shipped lists the Chinese frontend joins words with.
const frontend::zh::JoiningLists& joining_lists() {
    static const frontend::zh::JoiningLists lists(
        frontend::zh::shipped_word_frequency(), frontend::zh::shipped_phrase_list(),
        frontend::zh::shipped_word_total(), frontend::zh::shipped_word_prefixes());
    return lists;
}

// Whether the hanzi runs of `segments` are two or more, all of one length.
bool runs_of_one_length(const std::vector<Segment>& segments) {
    std::size_t runs = 0;
    std::int64_t length = 0;
    for (const Segment& segment : segments) {
        if (segment.type != SegmentKind::hanzi_text) continue;
        if (!segment.span || (runs > 0 && segment.span->length() != length)) return false;
        length = segment.span->length();
        ++runs;
    }
    return runs >= 2;
}

// Gives each hanzi run of `pieces`, cut from the runs of `runs`, the
// characters of the run it lies in (spans count code points).
void restore_run_surfaces(std::vector<Segment>& pieces, const std::vector<Segment>& runs) {
    for (Segment& piece : pieces) {
        if (piece.type != SegmentKind::hanzi_text || !piece.span) continue;
        for (const Segment& run : runs) {
            if (run.type != SegmentKind::hanzi_text || !run.span ||
                run.span->start() > piece.span->start() || piece.span->end() > run.span->end())
                continue;
            const std::u32string chars = core::to_u32(run.surface, core::OnInvalidUtf8::replace);
            const auto start = static_cast<std::size_t>(piece.span->start() - run.span->start());
            const auto length = static_cast<std::size_t>(piece.span->length());
            if (start + length <= chars.size())
                piece.surface = core::to_utf8(std::u32string_view(chars).substr(start, length));
            break;
        }
    }
}

// The divisions the user gave words as the text writes them (臺灣省), for a
// run cut through its lookup form: the words are given the text's own
// characters on a copy and divided there by the user's dictionary; where
// that changed the words, they take the lookup form again, and the run's
// code points are forgotten, as after any regrouping. Says whether it did.
bool divide_as_text_writes(std::vector<frontend::zh::ChineseToken>& tokens,
                           std::string_view surface, std::string_view looked, std::int64_t base,
                           const core::FrontendContext& ctx) {
    if (!ctx.options.user_seg_dict || ctx.options.user_seg_dict->empty()) return false;
    const frontend::zh::SegDict dict = frontend::zh::normalize_seg_dict(*ctx.options.user_seg_dict);
    if (dict.empty()) return false;
    std::vector<frontend::zh::ChineseToken> own = tokens;
    frontend::zh::restore_surfaces(own, surface, base);
    std::vector<frontend::zh::ChineseToken> divided = frontend::zh::apply_user_seg_dict(own, dict);
    if (divided == own) return false;
    frontend::zh::restore_surfaces(divided, looked, base);
    tokens = std::move(divided);
    return true;
}

// The readings the user pinned to words as the text writes them (臺灣), for
// a run read through its lookup form: the words are given the text's own
// characters on a copy, the user's dictionary is applied there, and what it
// pinned comes back to the words, whose low-confidence warnings go.
void pin_readings_of_text(std::vector<frontend::zh::ChineseToken>& tokens, std::string_view surface,
                          std::int64_t base, const core::FrontendContext& ctx) {
    if (!ctx.options.user_pinyin_dict || ctx.options.user_pinyin_dict->empty()) return;
    std::vector<frontend::zh::ChineseToken> own = tokens;
    frontend::zh::restore_surfaces(own, surface, base);
    const auto pinned = frontend::zh::apply_user_dict(own, *ctx.options.user_pinyin_dict);
    if (pinned.empty()) return;
    std::set<std::string, std::less<>> looked_up;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (!pinned.contains(own[i].surface)) continue;
        looked_up.insert(tokens[i].surface);
        tokens[i].pinyin = own[i].pinyin;
        tokens[i].confidence = own[i].confidence;
    }
    if (ctx.warnings) frontend::zh::suppress_low_confidence(*ctx.warnings, looked_up);
}

// The rules of the characters of the run's last clause whose reading looks
// at the words after it in its clause (`later` rules), none when a mark
// ends that clause before the run's end.
std::vector<frontend::zh::PinyinRule> later_rules_of_clause(std::u32string_view chars) {
    const auto& dict = frontend::zh::PinyinDictionary::shipped();
    std::vector<frontend::zh::PinyinRule> rules;
    for (std::size_t i = chars.size(); i-- > 0;) {
        if (frontend::zh::ends_rule_clause(chars[i])) break;
        dict->visit_rules(chars[i], [&](const frontend::zh::PinyinRule& rule) {
            if (rule.kind == frontend::zh::PinyinRuleKind::later) rules.push_back(rule);
            return false;
        });
    }
    return rules;
}

// Whether the run's last clause may hold a character that has a `later`
// rule (为, 行), told with one test a character: most runs hold none. The
// run's code points are those the analyzer decoded, where it kept them.
// Where it says yes, later_rules_of_clause looks in full.
bool clause_may_look_on(std::string_view text, const frontend::zh::DecodedRun& decoded) {
    const frontend::zh::PinyinDictionary& dict = *frontend::zh::PinyinDictionary::shipped();
    if (decoded.decoded()) {
        const std::u32string_view chars = decoded.chars();
        std::size_t last = chars.size();
        while (last > 0 && !dict.may_look_later(chars[last - 1])) --last;
        if (last == 0) return false;
        return std::none_of(chars.begin() + static_cast<std::ptrdiff_t>(last), chars.end(),
                            frontend::zh::ends_rule_clause);
    }
    std::size_t last = std::string_view::npos;
    for (std::size_t i = 0; i < text.size();) {
        const core::Utf8Step step = core::decode_utf8_at(text, i);
        // Damaged bytes are left to the full look, which refuses them.
        if (step.fault != core::Utf8Fault::none) return true;
        if (dict.may_look_later(step.cp)) last = i;
        i += step.length;
    }
    if (last == std::string_view::npos) return false;
    for (std::size_t i = last; i < text.size();) {
        const core::Utf8Step step = core::decode_utf8_at(text, i);
        if (frontend::zh::ends_rule_clause(step.cp)) return false;
        i += step.length;
    }
    return true;
}

// Whether `text` holds one of the words the `rules` list (kept apart by
// blanks in the rule's set).
bool holds_listed_word(const std::vector<frontend::zh::PinyinRule>& rules,
                       std::u32string_view text) {
    for (const frontend::zh::PinyinRule& rule : rules) {
        const std::size_t size = rule.chars.size();
        std::u32string word;
        for (std::size_t i = 0; i <= size; ++i) {
            if (i < size && rule.chars[i] != static_cast<std::uint32_t>(U' ')) {
                word.push_back(static_cast<char32_t>(rule.chars[i]));
                continue;
            }
            if (!word.empty() && text.find(word) != std::u32string_view::npos) return true;
            word.clear();
        }
    }
    return false;
}

// Whether a character of a mark lets a clause go on past it: printable
// ASCII, brackets apart.
bool goes_on_past_mark(char32_t c) {
    switch (c) {
        case U'(':
        case U')':
        case U'[':
        case U']':
        case U'{':
        case U'}':
        case U'<':
        case U'>':
            return false;
        default:
            return c > U' ' && c < 0x7F;
    }
}

// Whether a character opens or closes a quotation or a title in Chinese
// text: the term it marks is a word of the clause, which goes on past it
// (为“新建图层”对话框设置默认模式: 为 wèi, done for the dialog named).
bool marks_quoted_term(char32_t c) {
    switch (c) {
        case U'“':
        case U'”':
        case U'‘':
        case U'’':
        case U'「':
        case U'」':
        case U'『':
        case U'』':
        case U'《':
        case U'》':
            return true;
        default:
            return false;
    }
}

// Whether the item, a Latin word, a number, a mark of computer text (the
// % ' ` of a placeholder), a quotation mark or the enumeration comma 、, lets
// a clause go on past it: 、 sets apart the items of a list inside one clause,
// whose verb comes after the list (为所有者、群组和其他用户设置权限). Another
// mark of Chinese text or a bracket is left to end what the rules see.
bool goes_on_clause(ir::InlineKind kind, std::u32string_view chars) {
    if (kind == ir::InlineKind::latin_word || kind == ir::InlineKind::number) return true;
    if (kind != ir::InlineKind::punct || chars.empty()) return false;
    if (chars == U"、") return true;
    return std::all_of(chars.begin(), chars.end(), goes_on_past_mark) ||
           std::all_of(chars.begin(), chars.end(), marks_quoted_term);
}

// The end of a placeholder in braces that opens at following[k] ({name},
// {number_of}: the brace, Latin words, numbers and underscores, and the
// closing brace, written together), past its closing brace; k where none
// opens there. It stands for a word, as %s does.
std::size_t past_brace_placeholder(std::span<const frontend::NormalizedItem> following,
                                   std::size_t k) {
    const auto node_at = [&](std::size_t at) -> const ir::InlineNode* {
        const auto* node =
            at < following.size() ? std::get_if<ir::InlinePtr>(&following[at]) : nullptr;
        return node != nullptr ? node->get() : nullptr;
    };
    const ir::InlineNode* open = node_at(k);
    if (open == nullptr || open->kind() != ir::InlineKind::punct || open->surface != "{") return k;
    const auto inside = [](const ir::InlineNode* inner) {
        return inner != nullptr &&
               (inner->kind() == ir::InlineKind::latin_word ||
                inner->kind() == ir::InlineKind::number ||
                (inner->kind() == ir::InlineKind::punct && inner->surface == "_"));
    };
    std::size_t at = k + 1;
    while (inside(node_at(at))) ++at;
    const ir::InlineNode* close = node_at(at);
    if (at == k + 1 || close == nullptr || close->kind() != ir::InlineKind::punct ||
        close->surface != "}")
        return k;
    return at + 1;
}

// Whether the first item after the run past blanks is one its clause goes on
// past: most runs end at a mark of Chinese text, which is told here from its
// bytes before the run is looked at.
bool goes_on_from_run(std::span<const frontend::NormalizedItem> following) {
    constexpr std::string_view IDEOGRAPHIC_SPACE = "\u3000";
    for (std::size_t k = 0; k < following.size(); ++k) {
        const auto& item = following[k];
        const auto* node = std::get_if<ir::InlinePtr>(&item);
        if (node != nullptr && !*node) return false;
        const std::string_view surface = node != nullptr
                                             ? std::string_view((*node)->surface)
                                             : std::string_view(std::get<Segment>(item).surface);
        std::string_view rest = surface;
        while (!rest.empty()) {
            if (rest.front() == ' ' || rest.front() == '\t') {
                rest.remove_prefix(1);
            } else if (rest.starts_with(IDEOGRAPHIC_SPACE)) {
                rest.remove_prefix(IDEOGRAPHIC_SPACE.size());
            } else {
                break;
            }
        }
        if (rest.empty()) continue;
        if (node == nullptr) return false;
        const ir::InlineKind kind = (*node)->kind();
        if (kind == ir::InlineKind::latin_word || kind == ir::InlineKind::number) return true;
        if (kind != ir::InlineKind::punct) return false;
        if (past_brace_placeholder(following, k) > k) return true;
        // A mark of computer text is ASCII only, so its bytes are its
        // characters, as goes_on_clause reads them; a quotation mark is not.
        return std::all_of(
                   surface.begin(), surface.end(),
                   [](char c) { return goes_on_past_mark(static_cast<unsigned char>(c)); }) ||
               goes_on_clause(kind, core::to_u32(rest));
    }
    return false;
}

// A run of hanzi ends at a Latin word or a number that its clause goes on
// past (为生成的 HTML 文件指定): the readings that look at the rest of the
// clause read the run again with that rest after it, its Latin words and
// numbers as words without readings, written against the hanzi as the rules
// read them (为 before a number, 为 0, is wéi), its hanzi divided by the
// analyzer. Only the words of the run whose characters look on take their
// readings from there, and no warning of it is given.
void read_on_past_run(std::vector<frontend::zh::ChineseToken>& tokens, std::string_view text,
                      const frontend::zh::DecodedRun& decoded, const core::FrontendContext& ctx) {
    const auto following = following_items();
    if (following.empty() || tokens.empty() || !tokens.back().span) return;
    if (!goes_on_from_run(following)) return;
    if (!clause_may_look_on(text, decoded)) return;
    const std::u32string run = core::to_u32(text);
    const std::vector<frontend::zh::PinyinRule> rules = later_rules_of_clause(run);
    if (rules.empty()) return;
    // What the clause goes on with: Latin words, numbers and marks of
    // computer text as words of their own, and the hanzi of the next run up
    // to the clause's end.
    struct Piece {
        std::u32string chars;
        bool hanzi = false;
        std::string looked;  // hanzi through their simplified forms, as the rules read them
    };
    std::vector<Piece> pieces;
    bool past_word = false;
    bool listed = false;
    for (std::size_t k = 0; k < following.size(); ++k) {
        const auto& item = following[k];
        const auto* segment = std::get_if<Segment>(&item);
        const auto* node = std::get_if<ir::InlinePtr>(&item);
        if (node != nullptr && !*node) break;
        std::u32string chars = core::to_u32(segment ? segment->surface : (*node)->surface);
        // The sign of a number is the number's (为 -1 reads as 为 1 does).
        if (node != nullptr && (chars == U"-" || chars == U"+") && k + 1 < following.size()) {
            const auto* after = std::get_if<ir::InlinePtr>(&following[k + 1]);
            if (after != nullptr && *after && (*after)->kind() == ir::InlineKind::number) continue;
        }
        const bool blank = std::all_of(chars.begin(), chars.end(), [](char32_t c) {
            return c == U' ' || c == U'\t' || c == 0x3000;
        });
        // Blanks are left out: the rules read the word beside its neighbour.
        if (blank) continue;
        if (segment != nullptr && segment->type == SegmentKind::hanzi_text) {
            // Hanzi right after the run are another run of its own (a line
            // of verse cut at its pause): only a word in between goes on.
            if (!past_word) break;
            std::size_t end = 0;
            while (end < chars.size() && !frontend::zh::ends_rule_clause(chars[end])) ++end;
            const bool closes = end < chars.size();
            chars.resize(end);
            std::string looked = core::to_utf8(chars);
            if (std::string form;
                frontend::zh::SimplifiedForms::shipped().lookup_form(looked, form))
                looked = std::move(form);
            listed = listed || holds_listed_word(rules, core::to_u32(looked));
            pieces.push_back({std::move(chars), true, std::move(looked)});
            if (closes) break;
            continue;
        }
        if (const std::size_t past = past_brace_placeholder(following, k); past > k) {
            std::u32string placeholder;
            for (std::size_t j = k; j < past; ++j)
                placeholder += core::to_u32(std::get<ir::InlinePtr>(following[j])->surface);
            pieces.push_back({std::move(placeholder), false, {}});
            past_word = true;
            k = past - 1;
            continue;
        }
        if (node == nullptr || !goes_on_clause((*node)->kind(), chars)) break;
        pieces.push_back({std::move(chars), false, {}});
        past_word = true;
    }
    // No word a rule looks for stands there: reading on would change nothing.
    if (!listed) return;
    core::FrontendContext quiet =
        ctx.child({.mode = core::RunMode::normal,
                   .warnings = std::make_shared<core::WarningCollector>(core::RunMode::normal)});
    std::vector<frontend::zh::ChineseToken> read = tokens;
    std::int64_t at = tokens.back().span->end();
    for (const Piece& piece : pieces) {
        const auto length = static_cast<std::int64_t>(piece.chars.size());
        if (piece.hanzi) {
            auto words = frontend::zh::tokenize(piece.looked, &quiet);
            words = frontend::zh::shift_token_spans(std::move(words), at);
            read.insert(read.end(), std::make_move_iterator(words.begin()),
                        std::make_move_iterator(words.end()));
        } else {
            frontend::zh::ChineseToken word;
            word.surface = core::to_utf8(piece.chars);
            word.span = core::Span(at, at + length);
            read.push_back(std::move(word));
        }
        at += length;
    }
    read = frontend::zh::annotate_owned(std::move(read), &quiet);
    if (read.size() < tokens.size()) return;
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        if (read[k].surface != tokens[k].surface || read[k].pinyin == tokens[k].pinyin) continue;
        if (later_rules_of_clause(core::to_u32(tokens[k].surface)).empty()) continue;
        tokens[k].pinyin = read[k].pinyin;
        tokens[k].confidence = read[k].confidence;
    }
}

// Whether the code point closes a quotation or a title (a term in marks: 「摘要」
// 為, '%s' 为) or an aside in brackets (行星(以及日月)为), or neither.
enum class Closing : std::uint8_t { none, term, aside };
Closing closing_kind(char32_t c) noexcept {
    switch (c) {
        case U'”':
        case U'’':
        case U'」':
        case U'』':
        case U'》':
        case U'〉':
        case U'"':
        case U'\'':
            return Closing::term;
        case U')':
        case U'）':
        case U']':
        case U'］':
        case U'】':
        case U'〕':
            return Closing::aside;
        default:
            return Closing::none;
    }
}

// The opening bracket of a closing one.
char32_t opening_bracket(char32_t c) noexcept {
    switch (c) {
        case U')':
            return U'(';
        case U'）':
            return U'（';
        case U']':
            return U'[';
        case U'］':
            return U'［';
        case U'】':
            return U'【';
        default:
            return U'〔';
    }
}

bool is_word_node(const ir::InlinePtr& node) noexcept {
    return node &&
           (node->kind() == ir::InlineKind::word || node->kind() == ir::InlineKind::latin_word ||
            node->kind() == ir::InlineKind::number);
}

// The index of the node before nodes[end], past one print blank at most (a
// wider gap of blanks sets columns apart, as an option from its help), or
// npos where none is or the gap is wider.
std::size_t before_blank(std::span<const ir::InlinePtr> nodes, std::size_t end) {
    std::size_t blanks = 0;
    for (std::size_t k = end; k-- > 0;) {
        const ir::InlinePtr& node = nodes[k];
        if (!node || node->kind() != ir::InlineKind::space) return k;
        blanks += core::to_u32(node->surface).size();
        if (blanks > 1) break;
    }
    return std::string_view::npos;
}

// Whether a run of hanzi goes on with the clause of the nodes made before it
// (see frontend::zh::run_continues_clause): the node before it, past one
// print blank at most, is a Latin word or a number (gThumb 为一款, 0 为无限制),
// or closes a term in quotes or title marks with a word inside (「摘要」為; a
// quotation that ends its sentence, “…。”, does not), or closes an aside in
// brackets that follows a word of its clause (行星(以及日月)为图像): an aside
// that opens the clause (【提示】为保护) leaves the run to open it.
bool continues_clause(std::span<const ir::InlinePtr> nodes) {
    const std::size_t at = before_blank(nodes, nodes.size());
    if (at == std::string_view::npos || !nodes[at]) return false;
    const ir::InlineNode& node = *nodes[at];
    if (node.kind() == ir::InlineKind::latin_word || node.kind() == ir::InlineKind::number)
        return true;
    // A Chinese word before it past a blank that takes no room: a line of
    // verse cut at its pause (左側|為本地), whose second part goes on with the
    // clause of the first.
    if (node.kind() == ir::InlineKind::word)
        return at + 1 < nodes.size() &&
               std::all_of(nodes.begin() + static_cast<std::ptrdiff_t>(at) + 1, nodes.end(),
                           [](const ir::InlinePtr& blank) {
                               return blank && blank->kind() == ir::InlineKind::space &&
                                      blank->surface.empty();
                           });
    if (node.kind() != ir::InlineKind::punct) return false;
    const std::u32string mark = core::to_u32(node.surface);
    if (mark.size() != 1) return false;
    const Closing closing = closing_kind(mark.front());
    if (closing == Closing::none || at == 0 || !is_word_node(nodes[at - 1])) return false;
    if (closing == Closing::term) return true;
    const char32_t opening = opening_bracket(mark.front());
    for (std::size_t k = at; k-- > 0;) {
        if (!nodes[k] || nodes[k]->kind() != ir::InlineKind::punct) continue;
        const std::u32string other = core::to_u32(nodes[k]->surface);
        if (other.size() != 1) continue;
        if (other.front() == mark.front()) return false;
        if (other.front() != opening) continue;
        const std::size_t word = before_blank(nodes, k);
        return word != std::string_view::npos && is_word_node(nodes[word]);
    }
    return false;
}

// Whether a run of hanzi follows the enumeration comma 、 of its clause, past
// one print blank at most (应收、应付): the run opens its own item, but the
// words of the items before it are words of its clause, which the `earlier`
// rules of its reading see.
bool follows_enumeration_comma(std::span<const ir::InlinePtr> nodes) {
    const std::size_t at = before_blank(nodes, nodes.size());
    if (at == std::string_view::npos || !nodes[at] || nodes[at]->kind() != ir::InlineKind::punct)
        return false;
    const std::u32string mark = core::to_u32(nodes[at]->surface);
    return mark == U"、" || mark == U"､";
}

// The Chinese words of the clause before a run that goes on with it, nearest
// first, as the tables read them (設定 as 设定), back to the mark that ends
// that clause.
std::vector<std::u32string> clause_words_before(std::span<const ir::InlinePtr> nodes) {
    std::vector<std::u32string> words;
    for (std::size_t k = nodes.size(); k-- > 0;) {
        const ir::InlinePtr& node = nodes[k];
        if (!node) break;
        if (node->kind() == ir::InlineKind::punct) {
            const std::u32string mark = core::to_u32(node->surface);
            if (!mark.empty() && frontend::zh::ends_rule_clause(mark.front())) break;
            continue;
        }
        if (node->kind() != ir::InlineKind::word) continue;
        std::string form;
        const bool simplified =
            frontend::zh::SimplifiedForms::shipped().lookup_form(node->surface, form);
        words.push_back(core::to_u32(simplified ? form : node->surface));
    }
    return words;
}

// Chinese: the language-neutral segmentation gives hanzi runs as
// "hanzi_text"; a run becomes words through division, span lifting, reading,
// the joining rules of braille word division and the word-to-node step, in
// that order, so the resolver already sees spans in the caller's coordinates
// and reads the analyzer's words, not the joined ones.
class ZhFrontend final : public LanguageFrontend {
  public:
    std::vector<SegmentKind> prose_types() const override { return {SegmentKind::hanzi_text}; }

    std::vector<Segment> segment(const ir::Block& block,
                                 const core::FrontendContext* ctx) const override {
        auto segments = frontend::segment(block, ctx);
        read_task_box(segments);
        // A line of verse is read as two runs, cut at its pause.
        if (const auto& pauses = frontend::zh::WordJoiningRules::shipped()->verse_pauses()) {
            static const frontend::zh::WordFrequency frequency =
                frontend::zh::shipped_word_frequency();
            // Traditional characters are told from verse and cut through
            // their simplified forms, as the runs are read (瞭解 is the
            // prose of 了解); the runs then take back their own characters.
            // Only text of two runs or more of one length can be verse.
            std::vector<Segment> looked;
            if (runs_of_one_length(segments)) {
                for (std::size_t k = 0; k < segments.size(); ++k) {
                    if (segments[k].type != SegmentKind::hanzi_text) continue;
                    std::string form;
                    if (!frontend::zh::SimplifiedForms::shipped().lookup_form(segments[k].surface,
                                                                              form))
                        continue;
                    if (looked.empty()) looked = segments;
                    looked[k].surface = std::move(form);
                }
            }
            if (looked.empty()) {
                frontend::zh::divide_verse_lines(segments, *pauses, frequency);
            } else {
                frontend::zh::divide_verse_lines(looked, *pauses, frequency);
                if (looked.size() != segments.size()) {
                    restore_run_surfaces(looked, segments);
                    segments = std::move(looked);
                }
            }
        }
        note_traditional_runs(segments);
        return segments;
    }

    std::vector<std::shared_ptr<const ir::InlineNode>> process(
        std::string_view surface, std::int64_t base,
        const core::FrontendContext& ctx) const override {
        // The run decoded once: the analyzer's cut leaves its code points
        // here for the reading, which would decode the words again.
        frontend::zh::DecodedRun& decoded = decoded_run();
        // Forgotten however the run ends, so that a long one gives its room
        // back and no later step reads it.
        struct Forget {
            frontend::zh::DecodedRun& run;
            ~Forget() { run.clear(); }
        } const forget{decoded};
        // Traditional characters are divided and read through their
        // simplified forms, which the dictionaries know; the words then
        // take back the run's own characters.
        std::string& looked = lookup_text();
        const bool in_block = in_traditional_block(surface, base);
        const bool simplified =
            frontend::zh::SimplifiedForms::shipped().lookup_form(surface, looked, in_block);
        const std::string_view text = simplified ? std::string_view(looked) : surface;
        auto tokens = frontend::zh::tokenize(text, &ctx, decoded);
        tokens = frontend::zh::shift_token_spans(std::move(tokens), base);
        if (simplified && divide_as_text_writes(tokens, surface, looked, base, ctx))
            decoded.clear();
        {
            const auto preceding = preceding_nodes();
            const bool continues = continues_clause(preceding);
            const frontend::zh::ContinuedClause continued(
                continues, continues || follows_enumeration_comma(preceding)
                               ? std::function<std::vector<std::u32string>()>(
                                     [preceding] { return clause_words_before(preceding); })
                               : nullptr);
            tokens = frontend::zh::annotate_owned(std::move(tokens), &ctx, decoded);
            read_on_past_run(tokens, text, decoded, ctx);
        }
        if (simplified) pin_readings_of_text(tokens, surface, base, ctx);
        // The reading changed no word: joining reads the words' facts from
        // the same code points.
        // Traditional text knows Taiwan's names of the terms too.
        const auto& rules = simplified || in_block
                                ? frontend::zh::WordJoiningRules::shipped_traditional()
                                : frontend::zh::WordJoiningRules::shipped();
        tokens = frontend::zh::join_words(std::move(tokens), *rules, decoded, joining_lists());
        if (simplified) frontend::zh::restore_surfaces(tokens, surface, base);
        return frontend::zh::tokens_to_inline(std::move(tokens));
    }

    std::optional<std::map<std::string, AdapterLister>> adapters() const override {
        return std::map<std::string, AdapterLister>{
            {"analyzer", [] { return frontend::zh::list_analyzers(); }},
            {"resolver", [] { return frontend::zh::list_resolvers(); }},
        };
    }

    std::optional<std::string> display_name() const override { return "Chinese"; }
};

// Japanese: kana and kanji stay in one ja_text run; a run becomes morphemes
// through the analyzer named by ja_analyzer, then words with their readings,
// spaced by bunsetsu, at the run's offset in the leaf.
class JaFrontend final : public LanguageFrontend {
  public:
    std::vector<SegmentKind> prose_types() const override { return {SegmentKind::ja_text}; }

    std::vector<Segment> segment(const ir::Block& block,
                                 const core::FrontendContext* ctx) const override {
        return frontend::ja::ja_segment(block, ctx);
    }

    std::vector<std::shared_ptr<const ir::InlineNode>> process(
        std::string_view surface, std::int64_t base,
        const core::FrontendContext& ctx) const override {
        const auto tokens = frontend::ja::analyze(surface, &ctx);
        return frontend::ja::run_to_inline(tokens, base);
    }

    std::optional<std::map<std::string, AdapterLister>> adapters() const override {
        return std::map<std::string, AdapterLister>{
            {"analyzer", [] { return frontend::ja::list_analyzers(); }},
        };
    }

    std::optional<std::string> display_name() const override { return "Japanese"; }
};

}  // namespace

core::Registry<core::LanguageFrontend>& language_frontend_registry() {
    static core::Registry<LanguageFrontend>& registry = []() -> core::Registry<LanguageFrontend>& {
        static core::Registry<LanguageFrontend> table("language_frontend",
                                                      core::protocol_of<LanguageFrontend>());
        table.register_adapter("zh", [] { return std::make_shared<ZhFrontend>(); });
        table.register_adapter("ja", [] { return std::make_shared<JaFrontend>(); });
        return table;
    }();
    return registry;
}

std::vector<std::function<void()>> language_warm_ups(const std::string& language) {
    const std::string primary = language.substr(0, language.find('-'));
    if (primary != "zh") return {};
    // The lists hold the word list and the phrases of the pinyin dictionary:
    // both are loaded first on tasks of their own, and the lists then only
    // take them.
    return {
        [] { (void)frontend::zh::WordJoiningRules::shipped(); },
        [] { (void)frontend::zh::shipped_phrase_list(); },
        [] { (void)frontend::zh::shipped_word_frequency(); },
        [] { (void)joining_lists(); },
    };
}

std::vector<std::string> list_language_adapters(const std::string& language,
                                                const std::string& family) {
    auto& registry = language_frontend_registry();
    if (!registry.has(language)) return {};
    const auto frontend = registry.get(language);
    const auto listers = frontend->adapters();
    if (!listers) return {};
    const auto found = listers->find(family);
    if (found == listers->end() || !found->second) return {};
    return std::vector<std::string>(found->second());
}

std::string language_display_name(const std::string& language) {
    auto& registry = language_frontend_registry();
    if (!registry.has(language)) return language;
    std::shared_ptr<LanguageFrontend> frontend;
    try {
        frontend = registry.get(language);
    } catch (const core::MissingExtraError&) {
        return language;
    }
    auto name = frontend->display_name();
    return name ? *name : language;
}

void share_common_word_nodes(bool enabled) {
    frontend::zh::set_word_pool_enabled(enabled);
    ir::set_reading_sharing(enabled);
}

}  // namespace kelvara::pipeline
