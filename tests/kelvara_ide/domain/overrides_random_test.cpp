// Randomised source edits around proofreading overrides. Each round builds a
// small source (paragraphs of words, separators and inline formulas, a list,
// a table row, a score), makes overrides of every registered kind at nodes of
// its first compile, applies them, edits the source before, inside and after
// the anchors, compiles again and applies the re-anchored list. Each verdict
// is checked against the document as the overrides before it left it: an
// override that comes back active or stale stands at a node with its own
// surface (or its window, gap or score), never on another text.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/ir/inline.hpp"
#include "kelvara_ide/domain/domain.hpp"
#include "kelvara_ide/domain/overrides.hpp"

namespace {

namespace ir = kelvara::ir;
using namespace kelvara_ide::domain;
using kelvara::core::Json;
using Path = std::vector<std::int64_t>;

// ---- the source -----------------------------------------------------------

enum class Tok { word, space, math };
struct Token {
    Tok kind;
    std::string surface;
};
using Line = std::vector<Token>;

// Top-level blocks in this order: paragraph 0, the list (when it has items),
// the other paragraphs, the table row (when it has cells), the score.
struct Source {
    std::vector<Line> paragraphs;
    std::vector<Line> items;
    std::vector<Line> cells;
    bool score = false;
};

// Few texts, so that surfaces repeat; two of two characters for splits, and
// the joins of some pairs are words themselves.
const std::vector<std::string> WORDS = {"甲", "乙", "丙", "甲乙", "长", "江", "长江", "行"};
const std::vector<std::string> FORMULAS = {"x+1", "y"};

ir::serde::XmlTree score_tree() {
    static const ir::serde::XmlTree tree = kelvara::core::safe_fromstring(
        "<score-partwise><part id=\"P1\"><measure number=\"1\">"
        "<note><pitch><step>C</step><octave>4</octave></pitch><type>quarter</type></note>"
        "<note><pitch><step>E</step><octave>4</octave></pitch><type>quarter</type></note>"
        "</measure></part></score-partwise>");
    return tree;
}

ir::InlinePtr node_of(const Token& token) {
    switch (token.kind) {
        case Tok::word:
            return std::make_shared<ir::Word>(token.surface);
        case Tok::space:
            return std::make_shared<ir::Space>();
        case Tok::math:
            return std::make_shared<ir::MathInline>(token.surface);
    }
    return nullptr;
}

std::vector<ir::InlinePtr> nodes_of(const Line& line) {
    std::vector<ir::InlinePtr> out;
    for (const auto& token : line) out.push_back(node_of(token));
    return out;
}

// Where a top-level block comes from: a paragraph's index, or -1.
struct Layout {
    std::vector<int> paragraph_of_block;
    std::int64_t list_block = -1;
    std::int64_t score_block = -1;
};

Layout layout_of(const Source& source) {
    Layout out;
    for (std::size_t p = 0; p < source.paragraphs.size(); ++p) {
        out.paragraph_of_block.push_back(static_cast<int>(p));
        if (p == 0 && !source.items.empty()) {
            out.list_block = static_cast<std::int64_t>(out.paragraph_of_block.size());
            out.paragraph_of_block.push_back(-1);
        }
    }
    if (!source.cells.empty()) out.paragraph_of_block.push_back(-1);
    if (source.score) {
        out.score_block = static_cast<std::int64_t>(out.paragraph_of_block.size());
        out.paragraph_of_block.push_back(-1);
    }
    return out;
}

// A fresh compile: new node objects every time, as the engine makes them.
ir::DocumentIR compile(const Source& source) {
    std::vector<ir::BlockPtr> blocks;
    for (std::size_t p = 0; p < source.paragraphs.size(); ++p) {
        blocks.push_back(std::make_shared<ir::Paragraph>(
            ir::BlockFields{.inlines = nodes_of(source.paragraphs[p])}));
        if (p == 0 && !source.items.empty()) {
            ir::BlockFields list;
            for (const auto& item : source.items) {
                list.blocks.push_back(
                    std::make_shared<ir::ListItem>(ir::BlockFields{.inlines = nodes_of(item)}));
            }
            blocks.push_back(std::make_shared<ir::List>(std::move(list)));
        }
    }
    if (!source.cells.empty()) {
        ir::BlockFields row;
        for (const auto& cell : source.cells) {
            row.blocks.push_back(
                std::make_shared<ir::TableCell>(ir::BlockFields{.inlines = nodes_of(cell)}));
        }
        ir::BlockFields table;
        table.blocks.push_back(std::make_shared<ir::TableRow>(std::move(row)));
        blocks.push_back(std::make_shared<ir::Table>(std::move(table)));
    }
    if (source.score) {
        blocks.push_back(std::make_shared<ir::ScoreBlock>(
            ir::BlockFields{}, ir::EmbeddedFields{.tree = score_tree()}));
    }
    return ir::DocumentIR(ir::DocumentFields{.blocks = std::move(blocks)});
}

// ---- random making --------------------------------------------------------

class Dice {
  public:
    explicit Dice(std::uint32_t seed) : engine_(seed) {}
    // In [0, n); n > 0.
    std::size_t below(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(engine_);
    }
    bool chance(int percent) { return static_cast<int>(below(100)) < percent; }
    template <class T>
    const T& pick(const std::vector<T>& from) {
        return from[below(from.size())];
    }

  private:
    std::mt19937 engine_;
};

Token random_token(Dice& dice) {
    const auto roll = dice.below(100);
    if (roll < 60) return {Tok::word, dice.pick(WORDS)};
    if (roll < 85) return {Tok::space, ""};
    return {Tok::math, dice.pick(FORMULAS)};
}

Line random_line(Dice& dice, std::size_t longest) {
    Line line;
    const auto length = 1 + dice.below(longest);
    for (std::size_t i = 0; i < length; ++i) line.push_back(random_token(dice));
    return line;
}

Source random_source(Dice& dice) {
    Source source;
    const auto paragraphs = 1 + dice.below(3);
    for (std::size_t p = 0; p < paragraphs; ++p) source.paragraphs.push_back(random_line(dice, 8));
    if (dice.chance(60)) {
        for (std::size_t i = 0, n = 1 + dice.below(2); i < n; ++i)
            source.items.push_back(random_line(dice, 3));
    }
    if (dice.chance(40)) {
        for (std::size_t i = 0, n = 1 + dice.below(2); i < n; ++i)
            source.cells.push_back(random_line(dice, 2));
    }
    source.score = dice.chance(40);
    return source;
}

Override make(std::string kind, Json payload, Path path, std::string surface, int serial) {
    Override ov;
    ov.override_id = "ovr_" + std::to_string(serial);
    ov.kind = std::move(kind);
    ov.payload = std::move(payload);
    ov.block_path = std::move(path);
    ov.surface = std::move(surface);
    return ov;
}

Path path_of(std::size_t b, std::size_t c) {
    return {static_cast<std::int64_t>(b), static_cast<std::int64_t>(c)};
}

// One override of a kind chosen at random, at a node of `document` that suits
// the kind; absent when the document has no such node.
std::optional<Override> random_override(Dice& dice, const ir::DocumentIR& document,
                                        const Source& source, const Layout& layout, int serial) {
    struct Place {
        std::size_t b;
        std::size_t c;
        const ir::InlineNode* node;
    };
    std::vector<Place> places;
    for (std::size_t b = 0; b < document.blocks.size(); ++b) {
        const auto* children = children_of(*document.blocks[b]);
        if (children == nullptr) continue;
        for (std::size_t c = 0; c < children->size(); ++c)
            places.push_back({b, c, children->raw(c)});
    }
    const auto of_kind = [&](ir::InlineKind kind) {
        std::vector<Place> out;
        for (const auto& place : places) {
            if (place.node->kind() == kind) out.push_back(place);
        }
        return out;
    };
    const auto words = of_kind(ir::InlineKind::word);
    const auto spaces = of_kind(ir::InlineKind::space);
    const auto formulas = of_kind(ir::InlineKind::math_inline);
    const auto surface_at = [](const Place& place) { return place.node->surface; };

    switch (dice.below(12)) {
        case 0:
            if (words.empty()) return std::nullopt;
            {
                const auto& at = dice.pick(words);
                return make("pinyin", Json{{"pinyin", "p" + std::to_string(serial)}},
                            path_of(at.b, at.c), surface_at(at), serial);
            }
        case 1:
            if (words.empty()) return std::nullopt;
            {
                const auto& at = dice.pick(words);
                return make("pinyin",
                            Json{{"pinyin", "d" + std::to_string(serial)}, {"scope", "document"}},
                            path_of(at.b, at.c), surface_at(at), serial);
            }
        case 2: {
            // A word inside a list item carries a one-index path.
            if (source.items.empty()) return std::nullopt;
            const auto& item = dice.pick(source.items);
            const auto& token = dice.pick(item);
            if (token.kind != Tok::word) return std::nullopt;
            return make("pinyin", Json{{"pinyin", "l" + std::to_string(serial)}},
                        {layout.list_block}, token.surface, serial);
        }
        case 3: {
            std::vector<Place> long_words;
            for (const auto& place : words) {
                if (surface_at(place) == "甲乙" || surface_at(place) == "长江") {
                    long_words.push_back(place);
                }
            }
            if (long_words.empty()) return std::nullopt;
            const auto& at = dice.pick(long_words);
            return make("split", Json{{"split_offsets", {1}}, {"pinyins", {"a1", "b2"}}},
                        path_of(at.b, at.c), surface_at(at), serial);
        }
        case 4: {
            // A word, a separator and a word.
            std::vector<Place> starts;
            for (const auto& place : words) {
                const auto& children = document.blocks[place.b]->inlines;
                if (place.c + 2 < children.size() &&
                    children[place.c + 1]->kind() == ir::InlineKind::space &&
                    children[place.c + 2]->kind() == ir::InlineKind::word) {
                    starts.push_back(place);
                }
            }
            if (starts.empty()) return std::nullopt;
            const auto& at = dice.pick(starts);
            const auto& children = document.blocks[at.b]->inlines;
            return make("merge",
                        Json{{"count", 3},
                             {"merged_surface", surface_at(at) + children[at.c + 2]->surface}},
                        path_of(at.b, at.c), surface_at(at), serial);
        }
        case 5:
            if (words.empty()) return std::nullopt;
            {
                const auto& at = dice.pick(words);
                return make("insert_space",
                            Json{{"position", dice.chance(50) ? "before" : "after"}},
                            path_of(at.b, at.c), surface_at(at), serial);
            }
        case 6: {
            if (spaces.empty()) return std::nullopt;
            const auto& at = dice.pick(spaces);
            const auto [left, right] = neighbor_surfaces(document.blocks[at.b]->inlines, at.c);
            return make("delete_space", Json{{"left", left}, {"right", right}}, path_of(at.b, at.c),
                        "", serial);
        }
        case 7: {
            if (places.empty()) return std::nullopt;
            const auto& at = dice.pick(places);
            return make("ignore_warning", Json{{"code", "W"}, {"surface", surface_at(at)}},
                        path_of(at.b, at.c), surface_at(at), serial);
        }
        case 8: {
            if (formulas.empty()) return std::nullopt;
            const auto& at = dice.pick(formulas);
            return make("math_source", Json{{"new_source", "plain"}, {"new_surface", "z+2"}},
                        path_of(at.b, at.c), surface_at(at), serial);
        }
        case 9:
        case 10: {
            if (layout.score_block < 0) return std::nullopt;
            const Json where = {{"part_id", "P1"},
                                {"measure_number", "1"},
                                {"element_index", static_cast<int>(dice.below(3))}};
            if (dice.chance(50)) {
                return make("music_element", Json{{"anchor", where}, {"changes", {{"step", "D"}}}},
                            {layout.score_block}, "", serial);
            }
            return make("music_annotate", Json{{"anchor", where}, {"text", "dolce"}},
                        {layout.score_block}, "", serial);
        }
        default: {
            // A kind of a newer build: kept, re-anchored, never applied.
            if (places.empty()) return std::nullopt;
            const auto& at = dice.pick(places);
            return make("future_kind", Json::object(), path_of(at.b, at.c), surface_at(at), serial);
        }
    }
}

// The line a top-level block index stands for, or null (list, table, score,
// or past the end).
Line* line_of_block(Source& source, std::int64_t b) {
    const auto layout = layout_of(source);
    if (b < 0 || static_cast<std::size_t>(b) >= layout.paragraph_of_block.size()) return nullptr;
    const int p = layout.paragraph_of_block[static_cast<std::size_t>(b)];
    return p < 0 ? nullptr : &source.paragraphs[static_cast<std::size_t>(p)];
}

// One edit of the source: near an anchor (just before, at, just after it)
// when one is given and stands in a paragraph, anywhere otherwise.
void edit(Dice& dice, Source& source, const Override* near) {
    Line* line = nullptr;
    std::size_t at = 0;
    if (near != nullptr && near->block_path.size() >= 2)
        line = line_of_block(source, near->block_path[0]);
    if (line != nullptr) {
        const auto anchor =
            static_cast<std::size_t>(std::max<std::int64_t>(0, near->block_path[1]));
        at = anchor + dice.below(3);
        at = at == 0 ? 0 : at - 1;
    } else {
        auto& lines = dice.chance(70)                            ? source.paragraphs
                      : dice.chance(50) && !source.items.empty() ? source.items
                                                                 : source.paragraphs;
        line = &lines[dice.below(lines.size())];
        at = dice.below(line->size() + 1);
    }
    at = std::min(at, line->size());
    switch (dice.below(6)) {
        case 0:
        case 1:
            line->insert(line->begin() + static_cast<std::ptrdiff_t>(at), random_token(dice));
            break;
        case 2:
            if (at < line->size() && line->size() > 1) {
                line->erase(line->begin() + static_cast<std::ptrdiff_t>(at));
            }
            break;
        case 3:
            if (at < line->size()) (*line)[at] = {Tok::word, dice.pick(WORDS)};
            break;
        case 4:
            source.paragraphs.insert(
                source.paragraphs.begin() +
                    static_cast<std::ptrdiff_t>(dice.below(source.paragraphs.size() + 1)),
                random_line(dice, 5));
            break;
        default:
            if (source.paragraphs.size() > 1) {
                source.paragraphs.erase(
                    source.paragraphs.begin() +
                    static_cast<std::ptrdiff_t>(dice.below(source.paragraphs.size())));
            }
            break;
    }
}

// ---- the checks -----------------------------------------------------------

bool is_music(const std::string& kind) {
    return kind == "music_element" || kind == "music_annotate";
}

// `verdict` is what the pass made of `given` against `document`, the IR as
// the overrides before it left it.
void check_verdict(const ir::DocumentIR& document, const Override& given, const Override& verdict) {
    SCOPED_TRACE(given.kind + " " + given.override_id + " at " +
                 ::testing::PrintToString(given.block_path) + " \"" + given.surface + "\"");
    // Only the anchor fields change.
    EXPECT_EQ(verdict, with_anchor(given, verdict.anchor_state, verdict.block_path));
    if (verdict.anchor_state == AnchorState::lost || verdict.anchor_state == AnchorState::active) {
        EXPECT_EQ(verdict.block_path, given.block_path);
    }
    if (verdict.anchor_state == AnchorState::lost) {
        // The single-node default finds a surface that stands exactly once.
        if (!find_reanchor(given.kind) && given.block_path.size() != 1) {
            EXPECT_NE(paths_by_surface(document, given.surface).size(), 1u);
        }
        return;
    }
    const auto& path = verdict.block_path;
    if (is_music(given.kind)) {
        EXPECT_NE(verdict.anchor_state, AnchorState::stale);
        ASSERT_FALSE(path.empty());
        ASSERT_LT(static_cast<std::size_t>(path[0]), document.blocks.size());
        EXPECT_EQ(document.blocks[static_cast<std::size_t>(path[0])]->kind(), ir::BlockKind::score);
        return;
    }
    ASSERT_GE(path.size(), 2u);
    const auto* children =
        path[0] >= 0 && static_cast<std::size_t>(path[0]) < document.blocks.size()
            ? children_of(*document.blocks[static_cast<std::size_t>(path[0])])
            : nullptr;
    ASSERT_NE(children, nullptr);
    ASSERT_GE(path[1], 0);
    const auto c = static_cast<std::size_t>(path[1]);
    if (given.kind == "merge") {
        const auto count = static_cast<std::size_t>(given.payload.value("count", 2));
        ASSERT_LE(c + count, children->size());
        std::string joined;
        for (std::size_t i = c; i < c + count; ++i) {
            if ((*children)[i]->kind() != ir::InlineKind::space) joined += (*children)[i]->surface;
        }
        EXPECT_EQ(joined, given.payload.at("merged_surface").get<std::string>());
        return;
    }
    ASSERT_LT(c, children->size());
    if (given.kind == "delete_space") {
        EXPECT_EQ((*children)[c]->kind(), ir::InlineKind::space);
        EXPECT_EQ(neighbor_surfaces(*children, c),
                  std::make_pair(given.payload.at("left").get<std::string>(),
                                 given.payload.at("right").get<std::string>()));
        return;
    }
    EXPECT_EQ((*children)[c]->surface, given.surface);
}

// Applies `overrides` to a compile of `source` and checks every verdict
// against the document as the overrides before it left it (a compile of the
// same source with that prefix applied); returns the verdicts.
std::vector<Override> apply_and_check(const Source& source,
                                      const std::vector<Override>& overrides) {
    auto document = compile(source);
    auto result = apply_overrides(document, overrides);
    EXPECT_EQ(result.document, &document);
    EXPECT_EQ(result.overrides.size(), overrides.size());
    if (result.overrides.size() != overrides.size()) return overrides;
    for (std::size_t i = 0; i < overrides.size(); ++i) {
        auto before = compile(source);
        const std::vector<Override> prefix(overrides.begin(),
                                           overrides.begin() + static_cast<std::ptrdiff_t>(i));
        const auto earlier = apply_overrides(before, prefix);
        // The pass is the same however much of the list follows.
        for (std::size_t j = 0; j < i; ++j) EXPECT_EQ(earlier.overrides[j], result.overrides[j]);
        check_verdict(before, overrides[i], result.overrides[i]);
    }
    return std::move(result.overrides);
}

// Rounds of random sources, overrides and edits; counts the verdicts so that
// a caller can see every kind of verdict was reached.
void run_rounds(std::uint32_t first_seed, std::uint32_t rounds, std::size_t& stale,
                std::size_t& lost) {
    for (std::uint32_t seed = first_seed; seed < first_seed + rounds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Dice dice(seed);
        Source source = random_source(dice);
        const auto document = compile(source);
        const auto layout = layout_of(source);
        std::vector<Override> overrides;
        for (int serial = 0; overrides.size() < 8 && serial < 40; ++serial) {
            if (auto ov = random_override(dice, document, source, layout, serial)) {
                if (dice.chance(10)) ov->status = OverrideStatus::revoked;
                overrides.push_back(std::move(*ov));
            }
        }
        try {
            auto stored = apply_and_check(source, overrides);
            for (std::size_t round = 0; round < 2; ++round) {
                for (std::size_t n = 0, edits = 1 + dice.below(3); n < edits; ++n) {
                    const Override* near =
                        stored.empty() || dice.chance(25) ? nullptr : &dice.pick(stored);
                    edit(dice, source, near);
                }
                stored = apply_and_check(source, stored);
                for (const auto& ov : stored) {
                    stale += ov.anchor_state == AnchorState::stale;
                    lost += ov.anchor_state == AnchorState::lost;
                }
            }
        } catch (const kelvara::core::Error& error) {
            ADD_FAILURE() << "raised: " << error.what();
        }
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(OverridesRandom, EditedSourcesNeverMoveAnOverrideOntoAnotherText) {
    // The music kinds come from start-up; the formula kind is checked as it
    // stands, registered or not.
    register_builtin_overrides();
    std::size_t stale = 0;
    std::size_t lost = 0;
    run_rounds(1, 300, stale, lost);
    EXPECT_GT(stale, 0u);
    EXPECT_GT(lost, 0u);
}

TEST(OverridesRandom, AFormulaKindThatRewritesItsNodeKeepsTheChecksTrue) {
    // Where the formula kind is not registered, a stand-in does what it
    // does to the IR: the formula node gets a copy with the new text.
    register_builtin_overrides();
    const bool stand_in = !find_apply("math_source");
    if (stand_in) {
        register_apply("math_source", [](ir::DocumentIR& d, const Override& ov) {
            const auto node = resolve_node(d, ov.block_path);
            if (!node || node->kind() != ir::InlineKind::math_inline) return;
            const auto b = static_cast<std::size_t>(ov.block_path[0]);
            auto inlines = d.blocks[b]->inlines.to_vector();
            const auto copy = std::make_shared<ir::MathInline>(
                ov.payload.value("new_surface", node->surface), node->span,
                ov.payload.value("new_source", std::string("plain")));
            inlines[static_cast<std::size_t>(ov.block_path[1])] = copy;
            note_replaced_node(node.get(), copy);
            d.blocks[b] = std::make_shared<ir::Paragraph>(ir::BlockFields{.inlines = inlines});
        });
    }
    std::size_t stale = 0;
    std::size_t lost = 0;
    run_rounds(1000, 100, stale, lost);
    if (stand_in) unregister_apply("math_source");
    EXPECT_GT(stale, 0u);
}

}  // namespace
