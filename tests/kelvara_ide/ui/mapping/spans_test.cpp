#include "kelvara_ide/ui/mapping/spans.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kelvara/core/text.hpp"
#include "kelvara_ide/ui/mapping/leaves.hpp"
#include "sample_documents.hpp"

namespace {

using namespace mapping_test;
using namespace kelvara_ide::ui::mapping;
using kelvara::core::Span;

LeafBlock leaf(BlockPtr block, std::string text, std::int64_t offset, BlockPtr parent = nullptr) {
    return LeafBlock{.block = std::move(block),
                     .source_text = std::move(text),
                     .doc_offset = offset,
                     .braille_block_idx = 0,
                     .parent = std::move(parent),
                     .parent_index = 0};
}

// Leaves "Title" (0), "one" (6), "two" (10); the last two are items of one list.
struct ThreeLeaves {
    BlockPtr heading = paragraph("Title");
    BlockPtr list = list_of({"one", "two"});
    std::vector<LeafBlock> leaves = {leaf(heading, "Title", 0),
                                     leaf(list->blocks[0], "one", 6, list),
                                     leaf(list->blocks[1], "two", 10, list)};
};

TEST(SpanForPayload, LeafBlocksAndInlineNodesLandInDisplayOffsets) {
    const ThreeLeaves doc;
    EXPECT_EQ(span_for_payload(IrPayload(doc.list->blocks[1]), 2, doc.leaves), Span(10, 13));
    const InlinePtr word = std::make_shared<Word>("ne", Span(1, 3));
    EXPECT_EQ(span_for_payload(IrPayload(word), 1, doc.leaves), Span(7, 9));
    EXPECT_EQ(absolute_span(*word, doc.leaves[1]), Span(7, 9));
}

TEST(SpanForPayload, NothingToLocateGivesAbsent) {
    const ThreeLeaves doc;
    const InlinePtr marker = std::make_shared<Word>("x");
    const auto music_row = std::make_shared<MusicXmlNode>();
    const BlockPtr lookalike = std::make_shared<ListItem>(text_fields("two"));
    const BlockPtr nested_list = doc.list->blocks[0];  // not a list, owns no leaf
    struct Case {
        const char* name;
        IrPayload payload;
        std::int64_t index;
    };
    const std::vector<Case> cases = {
        {"inline without span", marker, 1},
        {"music row", InlinePtr(music_row), 0},
        {"block index -1", doc.heading, -1},
        {"block index past end", doc.heading, 3},
        {"inline index -1", InlinePtr(std::make_shared<Word>("a", Span(0, 1))), -1},
        {"inline index past end", InlinePtr(std::make_shared<Word>("a", Span(0, 1))), 3},
        {"equal block, other object", lookalike, 2},
        {"block of another leaf", nested_list, 2},
        {"list without leaves", list_of({}), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(span_for_payload(c.payload, c.index, doc.leaves), std::nullopt) << c.name;
    }
}

TEST(SpanForPayload, CompositeCoversItsLeavesWhateverTheIndex) {
    const ThreeLeaves doc;
    for (std::int64_t index : {-1, 0, 2, 99}) {
        EXPECT_EQ(span_for_payload(IrPayload(doc.list), index, doc.leaves), Span(6, 13));
    }
    // Leaves out of order: smallest start to largest end.
    const std::vector<LeafBlock> shuffled = {doc.leaves[2], doc.leaves[0], doc.leaves[1]};
    EXPECT_EQ(composite_span(*doc.list, shuffled), Span(6, 13));
    EXPECT_EQ(composite_span(*doc.heading, doc.leaves), std::nullopt);
}

TEST(SpanForPayload, AListCoversTheBlocksItsItemsHold) {
    // "A" (0), then a list whose first item "outer" (2) holds "more" (8) and
    // a nested list "inner" (13); "last" (19) is the list's second item.
    BlockFields item_fields = text_fields("outer");
    const BlockPtr held = paragraph("more");
    const BlockPtr nested = list_of({"inner"});
    item_fields.blocks = {held, nested};
    const BlockPtr item = std::make_shared<ListItem>(std::move(item_fields));
    const BlockPtr last = std::make_shared<ListItem>(text_fields("last"));
    const BlockPtr list = std::make_shared<List>(child_fields({item, last}));
    const auto doc = document_of({paragraph("A"), list});
    const auto leaves = collect_leaves(doc);
    ASSERT_EQ(leaves.size(), 5u);
    struct Case {
        const char* name;
        IrPayload payload;
        std::int64_t leaf_index;
        Span span;
    };
    const std::vector<Case> cases = {
        {"the whole list", IrPayload(list), 1, Span(2, 23)},
        {"the nested list", IrPayload(nested), 3, Span(13, 18)},
        {"the item alone", IrPayload(item), 1, Span(2, 7)},
        {"a held paragraph", IrPayload(held), 2, Span(8, 12)},
        {"the last item", IrPayload(last), 4, Span(19, 23)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(span_for_payload(c.payload, c.leaf_index, leaves), c.span) << c.name;
    }
}

TEST(SpanForPayload, TableCellsMapOnlyThroughTheirInlines) {
    const auto doc = six_leaf_document();
    const auto leaves = collect_leaves(doc);
    const auto& table = doc.blocks[2];
    EXPECT_EQ(span_for_payload(IrPayload(table), 0, leaves), Span(14, 22));
    const BlockPtr cell = table->blocks[1]->blocks[0];
    EXPECT_EQ(span_for_payload(IrPayload(cell), 4, leaves), std::nullopt);
    // A node inside the cell is row-local: "c" at 0 of the row at offset 19.
    const InlinePtr in_cell = std::make_shared<Word>("c", Span(0, 1));
    EXPECT_EQ(span_for_payload(IrPayload(in_cell), 4, leaves), Span(19, 20));
}

TEST(LeafSpan, CountsCodePointsAndMayBeEmpty) {
    EXPECT_EQ(leaf_span(leaf(paragraph(""), "", 5)), Span(5, 5));
    EXPECT_EQ(leaf_span(leaf(paragraph(""), "\xF0\xA0\x80\x80字x", 2)), Span(2, 5));
}

TEST(AlignCleanedToRaw, PairsDisplayCharactersWithTheirSourceCharacters) {
    struct Case {
        std::string cleaned;
        std::string raw;
        std::vector<std::int64_t> expected;
    };
    const std::vector<Case> cases = {
        {"abc", "abc", {0, 1, 2, 3}},
        {"", "whatever", {0}},
        {"abc", "", {0, 0, 0, 0}},
        {"Title\na\nb", "# Title\n\n- a\n- b", {2, 3, 4, 5, 6, 7, 11, 12, 15, 16}},
        {"a b", "a\n\n  b", {0, 1, 5, 6}},
        {"- x", "- - x", {0, 1, 4, 5}},
        // Ideographic space pairs with a line break; code points, not bytes.
        {"甲\u3000乙", "# 甲\n乙", {2, 3, 4, 5}},
        // A space with no white space ahead keeps its place; "c" still
        // finds its own character.
        {"ab c", "abc", {0, 1, 2, 2, 3}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(align_cleaned_to_raw(c.cleaned, c.raw), c.expected) << c.cleaned;
    }
}

TEST(AlignCleanedToRaw, ALongSourcePairsTheSameWayAsAShortOne) {
    // A long source looks its characters up another way: the same pairs
    // come out with a long run after the source of a character that the
    // display text never shows (nothing ahead changes for it), outside the
    // Basic Multilingual Plane too.
    struct Case {
        std::string cleaned;
        std::string raw;
        std::vector<std::int64_t> expected;
    };
    const std::vector<Case> cases = {
        {"abc", "abc", {0, 1, 2, 3}},
        {"Title\na\nb", "# Title\n\n- a\n- b", {2, 3, 4, 5, 6, 7, 11, 12, 15, 16}},
        {"甲\u3000乙", "# 甲\n乙", {2, 3, 4, 5}},
        {"ab c", "abc", {0, 1, 2, 2, 3}},
        {"\U00020000a\U0001F600", "# \U00020000a \U0001F600", {2, 3, 5, 6}},
        {"x\U00020001y", "xy", {0, 1, 1, 2}},
    };
    std::string run;
    for (int i = 0; i < 40000; ++i) run += "\u3007";
    for (const auto& c : cases) {
        EXPECT_EQ(align_cleaned_to_raw(c.cleaned, c.raw), c.expected) << c.cleaned;
        EXPECT_EQ(align_cleaned_to_raw(c.cleaned, c.raw + run), c.expected) << c.cleaned;
    }
}

TEST(AlignCleanedToRaw, OneMissingCharacterLeavesTheRestAligned) {
    // "©" came from an entity and stands nowhere in the source.
    const std::string raw = "# A &copy; B\n\n- c";
    const auto map = align_cleaned_to_raw("A \u00A9 B\nc", raw);
    const std::vector<std::int64_t> expected = {2, 3, 4, 10, 11, 12, 16, 17};
    EXPECT_EQ(map, expected);
    // The last item's "c" still highlights its own character.
    EXPECT_EQ(raw.substr(static_cast<std::size_t>(map[6]), 1), "c");

    // A missing character between ordinary text.
    const auto map2 = align_cleaned_to_raw("ab\u2603cd", "abcd");
    EXPECT_EQ(map2, (std::vector<std::int64_t>{0, 1, 2, 2, 3, 4}));
}

TEST(AlignCleanedToRaw, IslandMarkersHaveNoPartnerAndThePayloadPairsWithTheSource) {
    // A code span or formula travels in a block's text as "$" U+001D dialect
    // U+001D payload "$"; the markers keep the scan where it stands, so the
    // dialect's letters never pair with letters further on.
    struct Case {
        std::string cleaned;
        std::string raw;
        std::vector<std::int64_t> expected;
    };
    const std::vector<Case> cases = {
        {"a $\x1d"
         "code\x1d"
         "x$ b",
         "- a `x` b\n\ncode\n",
         {2, 3, 4, 4, 4, 4, 4, 4, 4, 5, 6, 7, 8, 9}},
        // U+001E U+001F stands for the "$" of the source, U+001E U+001E for
        // U+001E, a lone U+001E for "$".
        {"$\x1d"
         "code\x1d"
         "a\x1e\x1f"
         "b$",
         "`a$b`",
         {0, 0, 0, 0, 0, 0, 0, 1, 2, 2, 3, 4, 4}},
        {"$\x1d"
         "code\x1d\x1e\x1e$",
         "`\x1e`",
         {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 2}},
        {"$\x1d"
         "code\x1d\x1e$",
         "`$`",
         {0, 0, 0, 0, 0, 0, 0, 1, 2, 2}},
        // A "$" before anything but the tag is text.
        {"$5 c", "$5 `x` c", {0, 1, 2, 7, 8}},
        // An island in a later leaf leaves the leaves before it as they were.
        {"one\n$\x1d"
         "latex\x1d"
         "x^2$ two",
         "one\n\n$x^2$ two",
         {0, 1, 2, 3, 4, 4, 4, 4, 4, 4, 4, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(align_cleaned_to_raw(c.cleaned, c.raw), c.expected) << c.raw;
    }
}

TEST(AlignCleanedToRaw, EntriesNeverDecrease) {
    const std::string raw = "> quote *x*\n\n| a | b |\n|---|---|\n| c | d |\n";
    const auto map = align_cleaned_to_raw("quote x?\na  b\nc  d", raw);
    ASSERT_EQ(map.size(), 19u);
    EXPECT_TRUE(std::is_sorted(map.begin(), map.end()));
    EXPECT_LE(map.back(), 43);
}

// Display texts made from a source by dropping characters (as markup removal
// does), with one foreign character slipped in: every other display
// character still pairs with an equal source character, in order.
TEST(AlignCleanedToRaw, DroppedMarkupAndOneForeignCharacterStillPairEveryOtherCharacter) {
    const std::u32string alphabet = U"ab#- |*\n甲乙";
    std::mt19937 random(20261218);
    for (int round = 0; round < 300; ++round) {
        std::u32string raw;
        const int length = 1 + static_cast<int>(random() % 60);
        for (int i = 0; i < length; ++i) raw += alphabet[random() % alphabet.size()];
        std::u32string display;
        for (const char32_t c : raw) {
            if (random() % 3 != 0) display += c;
        }
        const std::size_t foreign_at = random() % (display.size() + 1);
        display.insert(display.begin() + static_cast<std::ptrdiff_t>(foreign_at), U'\u2603');

        const auto map =
            align_cleaned_to_raw(kelvara::core::to_utf8(display), kelvara::core::to_utf8(raw));
        ASSERT_EQ(map.size(), display.size() + 1);
        ASSERT_TRUE(std::is_sorted(map.begin(), map.end()));
        std::int64_t previous = -1;
        for (std::size_t i = 0; i < display.size(); ++i) {
            if (i == foreign_at) continue;
            const auto at = map[i];
            ASSERT_LT(at, static_cast<std::int64_t>(raw.size())) << round << " at " << i;
            ASSERT_GT(at, previous) << round << " at " << i;
            if (display[i] != U' ' && display[i] != U'\n') {
                ASSERT_EQ(raw[static_cast<std::size_t>(at)], display[i]) << round << " at " << i;
            }
            previous = at;
        }
    }
}

}  // namespace

TEST(OffsetMap, EntriesComeBackAsGivenAndOnlyTheBreaksAreHeld) {
    struct Case {
        const char* what;
        std::vector<std::int64_t> entries;
        std::size_t breaks;
    };
    const std::vector<Case> cases = {
        {"none", {}, 0},
        {"one", {7}, 1},
        {"climbing by one", {3, 4, 5, 6}, 1},
        {"a jump", {0, 1, 5, 6, 7}, 2},
        {"standing still", {2, 2, 2, 3}, 3},
        {"jumps and stands", {0, 4, 4, 5, 9, 10, 10}, 5},
    };
    for (const auto& c : cases) {
        const OffsetMap map(c.entries);
        EXPECT_EQ(map.size(), c.entries.size()) << c.what;
        EXPECT_EQ(map.n_breaks(), c.breaks) << c.what;
        EXPECT_EQ(map.values(), c.entries) << c.what;
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(map[i], c.entries[i]) << c.what << " " << i;
        }
    }
}

TEST(OffsetMap, AlignedMapEqualsTheEntryListAndStaysSmallForALongPlainText) {
    // Code points, not bytes: an ill-formed byte counts as one, a character
    // outside the Basic Multilingual Plane as one.
    struct Case {
        std::string cleaned;
        std::string raw;
        std::vector<std::int64_t> expected;
    };
    const std::vector<Case> cases = {
        {"a\xff"
         "b",
         "a\xff\xfe"
         "b",
         {0, 1, 3, 4}},
        {"\xF0\xA0\x80\x80字 x", "# \xF0\xA0\x80\x80字\n\nx", {2, 3, 4, 6, 7}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(align_offsets(c.cleaned, c.raw).values(), c.expected) << c.cleaned;
    }
    // A long text shown as it stands, but for its first line's marker: one
    // place held, not one entry per character.
    std::string raw = "# ";
    std::string cleaned;
    for (int i = 0; i < 20000; ++i) {
        const std::string piece = i % 50 == 49 ? "\n" : "汉字";
        raw += piece;
        cleaned += piece;
    }
    const OffsetMap map = align_offsets(cleaned, raw);
    EXPECT_EQ(map.size(), kelvara::core::cp_length(cleaned) + 1);
    EXPECT_EQ(map.n_breaks(), 1u);
    EXPECT_EQ(map[0], 2);
    EXPECT_EQ(map[map.size() - 1], static_cast<std::int64_t>(kelvara::core::cp_length(raw)));
}

namespace {

std::vector<LeafBlock> leaves_of_texts(const std::vector<std::string>& texts) {
    std::vector<LeafBlock> leaves;
    for (const auto& text : texts) {
        LeafBlock leaf;
        leaf.source_text = text;
        leaves.push_back(std::move(leaf));
    }
    return leaves;
}

TEST(OffsetMap, TheMapOfLeavesIsTheMapOfTheirJoinedText) {
    // Read leaf by leaf, with the line breaks between them: the same map as
    // of the text build_doc_text joins, whatever ends a leaf.
    struct Case {
        const char* what;
        std::vector<std::string> leaves;
        std::string raw;
    };
    const std::vector<Case> cases = {
        {"no leaves", {}, "# x"},
        {"one leaf", {"标题"}, "# 标题\n"},
        {"paragraphs", {"一段。", "二段。", "三"}, "一段。\n\n二段。\n\n三\n"},
        {"empty leaves", {"", "a", "", ""}, "\n\na\n\n"},
        {"a list", {"one", "two"}, "- one\n- two\n"},
        {"a leaf ending in a cut character",
         {"a\xE4\xB8",
          "\xB8"
          "b"},
         "a\xE4\xB8\n\xB8"
         "b"},
        {"beyond the basic plane", {"\xF0\xA0\x80\x80", "字 x"}, "\xF0\xA0\x80\x80\n\n字  x"},
        {"display text the source does not hold", {"&", "z"}, "&amp;\nz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto leaves = leaves_of_texts(c.leaves);
        EXPECT_EQ(align_offsets(leaves, c.raw).values(),
                  align_offsets(build_doc_text(leaves), c.raw).values());
    }
}

// Pieces an edit is made of: plain letters, markup the display drops, white
// space and line ends (CRLF too), wide characters, a combining mark, a
// character beyond the basic plane and an entity the display shows as "&".
const std::vector<std::string> EDIT_PIECES = {"a",     "b",  "z",  "*",         "#",
                                              " ",     "  ", "\n", "\r\n",      "\n\n",
                                              "字",    "段", "é",  "e\xCC\x81", "\xF0\x9F\x98\x80",
                                              "&amp;", "- ", "\t", "x y",       "**b**"};

// What edits insert to make, break and fill code spans.
const std::vector<std::string> CODE_SPAN_INSERTS = {"a",  "`", "``", "$",   " ",    "\n",
                                                    "字", "*", "c",  "`x`", "\x1e", "code"};

// A code span's island as a reader carries it in a block's text: the body's
// runs of white space flattened to one space, its edges trimmed, U+001E and
// "$" escaped.
std::string code_island(const std::string& body) {
    std::string flat;
    for (const char c : body) {
        const bool space = c == ' ' || c == '\t';
        if (space && (flat.empty() || flat.back() == ' ')) continue;
        flat += space ? ' ' : c;
    }
    while (!flat.empty() && flat.back() == ' ') flat.pop_back();
    if (flat.empty()) return {};
    std::string out =
        "$\x1d"
        "code\x1d";
    for (const char c : flat) {
        if (c == '$') {
            out += "\x1e\x1f";
        } else if (c == '\x1e') {
            out += "\x1e\x1e";
        } else {
            out += c;
        }
    }
    return out + "$";
}

// The display text of a raw text as a reader would make it: markup dropped,
// runs of white space collapsed to one space, the entity shown as "&", and a
// sign of its own standing for each emoji (one the source never holds); with
// `code_spans`, a backtick closed by another on its line makes the text
// between them an island.
std::string shown_form(const std::string& raw, bool code_spans = false) {
    std::string out;
    bool in_space = false;
    for (std::size_t i = 0; i < raw.size();) {
        if (code_spans && raw[i] == '`') {
            const std::size_t close = raw.find_first_of("`\n", i + 1);
            if (close != std::string::npos && raw[close] == '`') {
                out += code_island(raw.substr(i + 1, close - i - 1));
                in_space = false;
                i = close + 1;
                continue;
            }
        }
        if (raw.compare(i, 5, "&amp;") == 0) {
            out += '&';
            in_space = false;
            i += 5;
            continue;
        }
        if (raw.compare(i, 4, "\xF0\x9F\x98\x80") == 0) {
            out += "\xE2\x98\xBA";
            in_space = false;
            i += 4;
            continue;
        }
        const char c = raw[i++];
        if (c == '*' || c == '#') continue;
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
            if (!in_space) out += ' ';
            in_space = true;
            continue;
        }
        out += c;
        in_space = false;
    }
    return out;
}

// One edit of `text` at a code point boundary: an insertion, a deletion or a
// replacement at the start, in the middle or at the end.
std::string edited(const std::string& text, std::mt19937& rng,
                   const std::vector<std::string>& inserts = EDIT_PIECES) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            starts.push_back(i);
        }
    }
    const auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    std::size_t at = 0;
    switch (pick(4)) {
        case 0:
            at = 0;
            break;
        case 1:
            at = starts.size() - 1;
            break;
        default:
            at = pick(starts.size());
            break;
    }
    const std::size_t span = std::min(starts.size() - 1 - at, pick(6));
    const std::size_t from = starts[at];
    const std::size_t to = starts[at + (pick(3) == 0 ? 0 : span)];
    std::string inserted;
    if (pick(3) != 0) {
        for (std::size_t k = pick(4) + 1; k > 0; --k) inserted += inserts[pick(inserts.size())];
    }
    return text.substr(0, from) + inserted + text.substr(to);
}

void expect_same_map(const OffsetMap& kept, const OffsetMap& fresh) {
    EXPECT_EQ(kept.values(), fresh.values());
    EXPECT_EQ(kept.n_breaks(), fresh.n_breaks());
    EXPECT_EQ(kept.unpaired(), fresh.unpaired());
    EXPECT_TRUE(kept.unpaired_known());
}

TEST(RealignOffsets, AKeptMapFollowsChainsOfEditsAsAFreshOneWould) {
    const std::vector<std::string> seeds = {
        "",
        "plain words on one line",
        "# Title\r\n\r\nOne **bold** word &amp; 字段 and e\xCC\x81t\xC3\xA9\n- item\n- "
        "\xF0\x9F\x98\x80 end\n",
        "a\n\n\n  b   c\t\td\r\n*e*",
    };
    for (std::size_t seed = 0; seed < seeds.size() * 8; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(static_cast<std::mt19937::result_type>(seed));
        std::string raw = seeds[seed % seeds.size()];
        std::string cleaned = shown_form(raw);
        OffsetMap map = align_offsets(cleaned, raw);
        for (int step = 0; step < 60; ++step) {
            const std::string next_raw = edited(raw, rng);
            // Most steps show the source as a reader would; some edit the
            // display text on its own, so that the two stretches differ.
            const std::string next_cleaned =
                step % 5 == 4 ? edited(shown_form(next_raw), rng) : shown_form(next_raw);
            OffsetMap kept = realign_offsets(map, cleaned, raw, next_cleaned, next_raw);
            const OffsetMap fresh = align_offsets(next_cleaned, next_raw);
            SCOPED_TRACE(next_raw);
            SCOPED_TRACE(next_cleaned);
            expect_same_map(kept, fresh);
            if (::testing::Test::HasFailure()) return;
            map = std::move(kept);
            raw = next_raw;
            cleaned = next_cleaned;
        }
    }
}

TEST(RealignOffsets, ALongMarkdownTextSharesItsPlacesAcrossAChainOfEdits) {
    // Headings and list items: the display drops their marks and the blank
    // lines, a place in the map every line, far more places than one slice
    // copied on its own holds.
    std::string raw;
    for (int i = 0; i < 9000; ++i) {
        raw += i % 3 == 0 ? "# 第" + std::to_string(i) + "课\n\n" : "- 长江 *很* 长\n- item\n\n";
    }
    std::string cleaned = shown_form(raw);
    OffsetMap map = align_offsets(cleaned, raw);
    ASSERT_GT(map.n_breaks(), std::size_t{20000});
    // One word typed in the middle: the places before and after it are the
    // old map's, shared.
    {
        const std::size_t at = raw.find("长江", raw.size() / 2);
        const std::string next_raw = raw.substr(0, at) + "字" + raw.substr(at);
        const std::string next_cleaned = shown_form(next_raw);
        const OffsetMap kept = realign_offsets(map, cleaned, raw, next_cleaned, next_raw);
        expect_same_map(kept, align_offsets(next_cleaned, next_raw));
        EXPECT_GE(kept.n_slices(), std::size_t{2});
    }
    // A long chain of edits all over the text: every map equals a fresh one,
    // and the slices stay few.
    // Typing and deleting at line starts all over the text, of what the
    // display shows and drops alike (a sign the source never holds would
    // have every later place read again; the chains above have those).
    std::mt19937 rng(7);
    const std::vector<std::string> typed = {"字", "a", "*", "# ", "\n\n", "- ", " ", "**b**"};
    const auto line_edit = [&](const std::string& text) {
        std::vector<std::size_t> lines{0};
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n') lines.push_back(i + 1);
        }
        const auto pick = [&](std::size_t n) {
            return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
        };
        const std::size_t at = lines[pick(lines.size())];
        if (pick(4) == 0) {
            const std::size_t end = text.find('\n', at);
            return text.substr(0, at) + (end == std::string::npos ? "" : text.substr(end + 1));
        }
        return text.substr(0, at) + typed[pick(typed.size())] + text.substr(at);
    };
    std::size_t most_slices = 0;
    for (int step = 0; step < 150; ++step) {
        SCOPED_TRACE(step);
        const std::string next_raw = line_edit(raw);
        const std::string next_cleaned = shown_form(next_raw);
        OffsetMap kept = realign_offsets(map, cleaned, raw, next_cleaned, next_raw);
        expect_same_map(kept, align_offsets(next_cleaned, next_raw));
        EXPECT_LE(kept.n_slices(), OffsetMap::MAX_SLICES);
        most_slices = std::max(most_slices, kept.n_slices());
        if (::testing::Test::HasFailure()) return;
        // Looked up one by one as the panes do, not only listed whole.
        const OffsetMap fresh = align_offsets(next_cleaned, next_raw);
        for (std::size_t i = 0; i < fresh.size(); i += 97) ASSERT_EQ(kept[i], fresh[i]) << i;
        map = std::move(kept);
        raw = next_raw;
        cleaned = next_cleaned;
    }
    EXPECT_GE(most_slices, std::size_t{3}) << "the places around the edits are shared";
}

TEST(RealignOffsets, ManyEditsOverAVeryLongTextJoinTheirSlicesAgain) {
    // A word typed at line starts spread over a text of 400,000 places,
    // each edit splitting a long slice in two: past MAX_SLICES the slices
    // are joined, and the map stays the fresh one.
    std::string raw;
    for (int i = 0; i < 200000; ++i) raw += i % 2 == 0 ? "# 题\n\n" : "- 项 *x*\n";
    std::string cleaned = shown_form(raw);
    OffsetMap map = align_offsets(cleaned, raw);
    constexpr std::size_t EDITS = OffsetMap::MAX_SLICES + 8;
    // Slices of this many places are long enough to stand on their own.
    ASSERT_GT(map.n_breaks(), EDITS * 5000);
    std::size_t most_slices = 0;
    for (std::size_t step = 0; step < EDITS; ++step) {
        const std::size_t at = raw.find("- ", raw.size() / EDITS * step);
        std::string next_raw = raw;
        next_raw.insert(at, "字");
        std::string next_cleaned = shown_form(next_raw);
        map = realign_offsets(map, cleaned, raw, next_cleaned, next_raw);
        ASSERT_LE(map.n_slices(), OffsetMap::MAX_SLICES) << step;
        most_slices = std::max(most_slices, map.n_slices());
        raw = std::move(next_raw);
        cleaned = std::move(next_cleaned);
    }
    EXPECT_GT(most_slices, OffsetMap::MAX_SLICES / 2);
    expect_same_map(map, align_offsets(cleaned, raw));
}

TEST(RealignOffsets, EditsOfALongTextKeepWhatLiesAwayFromThem) {
    // A long text (the kind the map is kept for) edited at its two ends,
    // in its middle and across a line end, with a foreign sign ahead.
    std::string raw;
    for (int i = 0; i < 3000; ++i)
        raw += i % 7 == 0 ? "# Head &amp; 字\r\n" : "some *text* e\xCC\x81 \n";
    const struct {
        const char* what;
        std::size_t at;
        std::size_t removed;
        std::string inserted;
    } cases[] = {
        {"insert at the start", 0, 0, "new "},
        {"delete at the end", raw.size() - 4, 4, ""},
        {"replace in the middle", raw.size() / 2, 3, "字\xF0\x9F\x98\x80"},
        {"join two lines", raw.find('\n', raw.size() / 3), 1, ""},
        {"split a CRLF", raw.find("\r\n", raw.size() / 4) + 1, 0, "x"},
        {"a foreign sign", raw.size() / 5, 0, "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string next_raw =
            raw.substr(0, c.at) + c.inserted + raw.substr(c.at + c.removed);
        const OffsetMap old = align_offsets(shown_form(raw), raw);
        expect_same_map(realign_offsets(old, shown_form(raw), raw, shown_form(next_raw), next_raw),
                        align_offsets(shown_form(next_raw), next_raw));
    }
}

// The display leaves of a raw text, a leaf per paragraph (paragraphs end at
// blank lines) in its shown form; a paragraph seen before keeps its text
// object in `seen`, as the studio's leaves keep theirs across compiles, but
// every third one is a fresh object of the same bytes.
std::vector<LeafBlock> paragraph_leaves(const std::string& raw,
                                        std::vector<std::pair<std::string, SharedText>>& seen,
                                        bool code_spans = false) {
    std::vector<LeafBlock> leaves;
    std::int64_t offset = 0;
    std::size_t from = 0;
    int fresh = 0;
    while (from <= raw.size()) {
        std::size_t end = raw.find("\n\n", from);
        if (end == std::string::npos) end = raw.size();
        const std::string shown = shown_form(raw.substr(from, end - from), code_spans);
        const auto known =
            std::find_if(seen.begin(), seen.end(), [&](const auto& s) { return s.first == shown; });
        SharedText text =
            known != seen.end() && ++fresh % 3 != 0 ? known->second : SharedText(shown);
        if (known == seen.end()) seen.emplace_back(shown, text);
        LeafBlock leaf;
        leaf.source_text = text;
        leaf.doc_offset = offset;
        offset += text_length(shown) + 1;
        leaves.push_back(std::move(leaf));
        from = end + 2;
    }
    return leaves;
}

// The edit between two raw texts as an editor would record it: the bytes
// alike at both ends, made up to `widen` code points shorter at each end
// (an editor's record of several splices holds more than the change).
RawEdit raw_edit_between(const std::string& before, const std::string& after, std::size_t widen) {
    std::size_t head = 0;
    const std::size_t shorter = std::min(before.size(), after.size());
    while (head < shorter && before[head] == after[head]) ++head;
    std::size_t tail = 0;
    while (tail < shorter - head &&
           before[before.size() - 1 - tail] == after[after.size() - 1 - tail]) {
        ++tail;
    }
    const auto lead = [](const std::string& t, std::size_t at) {
        return at >= t.size() || (static_cast<unsigned char>(t[at]) & 0xC0) != 0x80;
    };
    for (std::size_t k = 0; k < widen && head > 0; ++k) --head;
    while (head > 0 && !(lead(before, head) && lead(after, head))) --head;
    for (std::size_t k = 0; k < widen && tail > 0; ++k) --tail;
    while (tail > 0 && !(lead(before, before.size() - tail) && lead(after, after.size() - tail))) {
        --tail;
    }
    return RawEdit{.head = head,
                   .new_end = after.size() - tail,
                   .shift = text_length(after) - text_length(before)};
}

TEST(RealignOffsets, AMapOfLeavesFollowsChainsOfEditsAsAFreshOneWould) {
    const std::vector<std::string> seeds = {
        "plain words\n\non two paragraphs",
        "# Title\r\n\r\nOne **bold** word &amp; 字段 and e\xCC\x81t\xC3\xA9\n\n- item\n\n- "
        "\xF0\x9F\x98\x80 end\n",
        "a\n\n\n  b   c\t\td\r\n\n*e*\n\n长江很长，火锅很有名。\n\n",
    };
    for (std::size_t seed = 0; seed < seeds.size() * 8; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(static_cast<std::mt19937::result_type>(seed));
        std::vector<std::pair<std::string, SharedText>> seen;
        std::string raw = seeds[seed % seeds.size()];
        std::vector<LeafBlock> leaves = paragraph_leaves(raw, seen);
        OffsetMap map = align_offsets(leaves, raw);
        // Carried from edit to edit as the source pane carries them.
        std::vector<LeafText> texts = leaf_texts(leaves);
        for (int step = 0; step < 60; ++step) {
            std::string next_raw = edited(raw, rng);
            if (step % 7 == 3) next_raw = edited(next_raw, rng);
            if (next_raw.empty()) next_raw = "x";
            const std::vector<LeafBlock> next_leaves = paragraph_leaves(next_raw, seen);
            const std::optional<OffsetMap> kept = realign_offsets(
                map, texts, next_leaves, next_raw,
                raw_edit_between(raw, next_raw, static_cast<std::size_t>(step % 4)));
            SCOPED_TRACE(next_raw);
            ASSERT_TRUE(kept.has_value()) << "a short text is always realigned";
            expect_same_map(*kept, align_offsets(next_leaves, next_raw));
            update_leaf_texts(texts, next_leaves);
            const std::vector<LeafText> fresh = leaf_texts(next_leaves);
            ASSERT_EQ(texts.size(), fresh.size());
            for (std::size_t i = 0; i < fresh.size(); ++i) {
                EXPECT_TRUE(texts[i].text.same_object(fresh[i].text)) << i;
                EXPECT_EQ(texts[i].doc_offset, fresh[i].doc_offset) << i;
            }
            if (::testing::Test::HasFailure()) return;
            map = *kept;
            raw = next_raw;
            leaves = next_leaves;
        }
    }
}

TEST(RealignOffsets, KeptMapsFollowEditsThatMakeAndBreakCodeSpans) {
    // An island's markers pair with nothing, so the realignment reads them as
    // the alignment does, and an edit that opens or closes a code span moves
    // which characters are markers up to the next line break.
    const std::vector<std::string> seeds = {
        "a `code` b\n\n`x$y` and `p  q`\n\nlast `one`",
        "- item `ls -l` here\n- `$HOME` and `\x1e`\n\n`a` `b` `c`\n\ncode code",
    };
    for (std::size_t seed = 0; seed < seeds.size() * 8; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(static_cast<std::mt19937::result_type>(seed + 7000));
        std::string raw = seeds[seed % seeds.size()];
        std::string cleaned = shown_form(raw, true);
        OffsetMap map = align_offsets(cleaned, raw);
        std::vector<std::pair<std::string, SharedText>> seen;
        std::vector<LeafBlock> leaves = paragraph_leaves(raw, seen, true);
        OffsetMap leaf_map = align_offsets(leaves, raw);
        std::vector<LeafText> texts = leaf_texts(leaves);
        for (int step = 0; step < 60; ++step) {
            std::string next_raw = edited(raw, rng, CODE_SPAN_INSERTS);
            if (next_raw.empty()) next_raw = "x";
            const std::string next_cleaned = shown_form(next_raw, true);
            SCOPED_TRACE(next_raw);
            OffsetMap kept = realign_offsets(map, cleaned, raw, next_cleaned, next_raw);
            expect_same_map(kept, align_offsets(next_cleaned, next_raw));

            const std::vector<LeafBlock> next_leaves = paragraph_leaves(next_raw, seen, true);
            const std::optional<OffsetMap> kept_leaves = realign_offsets(
                leaf_map, texts, next_leaves, next_raw,
                raw_edit_between(raw, next_raw, static_cast<std::size_t>(step % 3)));
            ASSERT_TRUE(kept_leaves.has_value());
            expect_same_map(*kept_leaves, align_offsets(next_leaves, next_raw));
            if (::testing::Test::HasFailure()) return;
            update_leaf_texts(texts, next_leaves);
            map = std::move(kept);
            leaf_map = *kept_leaves;
            raw = next_raw;
            cleaned = next_cleaned;
            leaves = next_leaves;
        }
    }
}

TEST(RealignOffsets, AnEditOfOneParagraphOfALongTextIsFollowedLeafByLeaf) {
    // Many paragraphs; edits inside one, across two, adding and dropping a
    // paragraph at the start and the end, and a raw edit the leaves do not
    // show (markup). The display's own sign for an emoji, which the source
    // never holds, comes only near the end: the map before such a sign is
    // kept, the rest read again.
    std::string raw;
    for (int i = 0; i < 2000; ++i) {
        raw += i % 9 == 0 ? "# 第" + std::to_string(i) + "章 &amp; e\xCC\x81\r\n\r\n"
                          : "长江很长，*火锅*很有名。" +
                                std::string(i >= 1990 ? "\xF0\x9F\x98\x80" : "") + "\n\n";
    }
    const std::size_t middle = raw.find("\n\n", raw.size() / 2);
    const struct {
        const char* what;
        std::size_t at;
        std::size_t removed;
        std::string inserted;
    } cases[] = {
        {"type in a paragraph", middle - 3, 0, "字"},
        {"join two paragraphs", middle, 2, ""},
        {"split a paragraph", middle - 6, 0, "\n\nnew"},
        {"a paragraph in front", 0, 0, "first\n\n"},
        {"drop the last paragraph", raw.rfind("\n\n", raw.size() - 3),
         raw.size() - raw.rfind("\n\n", raw.size() - 3), ""},
        {"a paragraph at the end", raw.size(), 0, "last one"},
        {"markup only", middle - 9, 0, "**"},
        {"split a CRLF", raw.find("\r\n", raw.size() / 3) + 1, 0, "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<std::string, SharedText>> seen;
        const std::vector<LeafBlock> leaves = paragraph_leaves(raw, seen);
        const OffsetMap old = align_offsets(leaves, raw);
        const std::string next_raw =
            raw.substr(0, c.at) + c.inserted + raw.substr(c.at + c.removed);
        const std::vector<LeafBlock> next_leaves = paragraph_leaves(next_raw, seen);
        const std::optional<OffsetMap> kept = realign_offsets(
            old, leaf_texts(leaves), next_leaves, next_raw, raw_edit_between(raw, next_raw, 0));
        ASSERT_TRUE(kept.has_value()) << "a short stretch of a long text is realigned";
        expect_same_map(*kept, align_offsets(next_leaves, next_raw));
    }
}

TEST(RealignOffsets, AMapOfGivenEntriesIsAlignedAgainWhole) {
    const std::vector<std::int64_t> entries = {0, 1, 2, 3};
    const OffsetMap given(entries);
    EXPECT_FALSE(given.unpaired_known());
    expect_same_map(realign_offsets(given, "abc", "abc", "abXc", "ab*Xc"),
                    align_offsets("abXc", "ab*Xc"));
}

}  // namespace
