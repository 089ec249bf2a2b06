// Punctuation, spaces, connectors, unknown nodes and inline code.
#include "kelvara/backend/punct.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kelvara/backend/dispatch.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/core/json_value_json.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/core/xml.hpp"
#include "kelvara/ir/inline.hpp"
#include "kelvara/ir/serialize.hpp"
#include "text_fixtures.hpp"

namespace kb = kelvara::backend;
namespace ir = kelvara::ir;
using namespace kelvara_test::text;

namespace {

TEST(TranslatePunct, MarksWithTheirSpacing) {
    auto fields = small_fields();
    fields.punctuation_spacing.insert_or_assign("——", {true, true});
    fields.punctuation_spacing.insert_or_assign("~", {true, false});
    const auto profile = make_profile(fields);
    const std::vector<TraceCase> cases = {
        {"——", Span(3, 4), "space@3,3: punct@3,4:—— punct@3,4:—— space@4,4:", ""},
        {"——", std::nullopt, "space: punct:—— punct:—— space:", ""},
        {"，", Span(1, 2), "punct@1,2:， space@2,2:", ""},
        {"（", Span(0, 1), "punct@0,1:（ punct@0,1:（", ""},
        // A miss still gets its spacing blanks.
        {"~", Span(2, 3), "space@2,2: unknown@2,3:~", "PROSE_MATH_SYMBOL"},
        // An entry without cells is a miss.
        {"×", Span(2, 3), "unknown@2,3:×", "PROSE_MATH_SYMBOL"},
        {"，", std::nullopt, "punct:， space:", ""},
    };
    expect_traces(cases, [&](const char* surface, std::optional<Span> span, auto& ctx) {
        return kb::translate_punct(ir::Punct(surface, span), ctx, *profile);
    });
}

// The "--" the normalizer joins is written as the marks it was read as where
// the profile names no dash for it, each with its own place in the source.
TEST(TranslatePunct, ARunOfAsciiMarksWithoutAFormIsWrittenMarkByMark) {
    auto fields = small_fields();
    fields.punctuation.insert_or_assign("-", kelvara::core::config::Cells{{3, 6}});
    const auto profile = make_profile(fields);
    auto ctx = make_ctx();
    const auto run = kb::translate_punct(ir::Punct("--", Span(4, 6)), ctx, *profile);
    auto single = kb::translate_punct(ir::Punct("-", Span(4, 5)), ctx, *profile);
    const auto second = kb::translate_punct(ir::Punct("-", Span(5, 6)), ctx, *profile);
    single.insert(single.end(), second.begin(), second.end());
    ASSERT_FALSE(run.empty());
    EXPECT_EQ(trace_text(run), trace_text(single));
    EXPECT_TRUE(ctx.warnings->empty());
}

// In prose an ASCII mark takes the entry of its full-width form: Chinese
// braille spells the computer-braille cells of ( ) ! as the finals ou, üe, ei.
TEST(TranslatePunct, AsciiMarksInProseTakeTheChineseMarks) {
    const auto profile = make_profile(small_fields());
    struct Case {
        const char* surface;
        const char* dots;
        const char* trace;
    } cases[] = {
        {"(", "56-3", "punct@0,1:（ punct@0,1:（"},
        {")", "6-23", "punct@0,1:） punct@0,1:）"},
        {"!", "56-2-0", "punct@0,1:！ punct@0,1:！ space@1,1:"},
        {",", "5-0", "punct@0,1:， space@1,1:"},
        // No full-width entry: the ASCII entry stands.
        {"'", "3", "punct@0,1:'"},
    };
    for (const Case& c : cases) {
        auto ctx = make_ctx();
        const auto cells = kb::translate_punct(ir::Punct(c.surface, Span(0, 1)), ctx, *profile);
        EXPECT_EQ(dots_text(cells), c.dots) << c.surface;
        EXPECT_EQ(trace_text(cells), c.trace) << c.surface;
        EXPECT_TRUE(ctx.warnings->empty()) << c.surface;
    }
}

// The marks' spacing as the profile's own look-up gives it, asked of many
// marks (more than the thread remembers at once, some too long for it)
// under profiles taken in turn: two shared ones with opposite entries, one
// that no shared pointer owns, and one made after another was dropped.
TEST(MarkSpaces, AnswersAsTheProfileAcrossMarksAndProfiles) {
    std::vector<std::string> marks = {"，", "。", "！", "（",          "）",
                                      "——", "……", "x",  "long mark 9", ""};
    for (char32_t cp = 0x3001; cp < 0x3001 + 150; ++cp) marks.push_back(kelvara::core::to_utf8(cp));
    for (char c = '!'; c <= '/'; ++c) marks.emplace_back(1, c);
    const auto fields_with = [&](bool flip) {
        auto fields = small_fields();
        for (std::size_t i = 0; i + 1 < marks.size(); ++i) {
            const bool before = (i % 3 == 0) != flip;
            const bool after = (i % 2 == 0) != flip;
            if (i % 5 != 4) fields.punctuation_spacing.insert_or_assign(marks[i], {before, after});
        }
        return fields;
    };
    const auto first = make_profile(fields_with(false));
    const auto second = make_profile(fields_with(true));
    const kelvara::core::config::BrailleProfile unowned(fields_with(true));
    auto dropped = make_profile(fields_with(false));
    (void)kb::mark_spaces(*dropped, marks[0]);
    dropped.reset();
    const auto later = make_profile(fields_with(true));
    const std::vector<const kelvara::core::config::BrailleProfile*> profiles = {
        first.get(), second.get(), &unowned, later.get()};
    std::size_t step = 0;
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < marks.size(); ++i) {
            // Each profile a few marks at a time, in an order that repeats
            // some marks before others come back.
            const auto& profile = *profiles[(i / 3 + static_cast<std::size_t>(round)) % 4];
            const std::string& mark = marks[(i * 7 + step++) % marks.size()];
            EXPECT_EQ(kb::mark_spaces(profile, mark), profile.punctuation_spaces(mark))
                << mark << " round " << round;
        }
    }
}

// Two profiles with other cells and spacing for the same marks, taken in
// turn: each mark is written as the profile at hand has it.
TEST(TranslatePunct, ProfilesTakenInTurnEachWriteTheirOwnMarks) {
    auto other_fields = small_fields();
    other_fields.punctuation.insert_or_assign("，", kelvara::core::config::Cells{{2, 3}});
    other_fields.punctuation_spacing.insert_or_assign("，", {true, false});
    other_fields.punctuation.insert_or_assign("！", kelvara::core::config::Cells{{2, 3, 5}});
    const auto profile = make_profile(small_fields());
    const auto other = make_profile(other_fields);
    struct Case {
        const kelvara::core::config::BrailleProfile* profile;
        const char* surface;
        const char* dots;
    };
    const std::vector<Case> cases = {
        {profile.get(), "，", "5-0"},    {other.get(), "，", "0-23"},
        {profile.get(), "！", "56-2-0"}, {other.get(), "！", "235-0"},
        {other.get(), "，", "0-23"},     {profile.get(), "，", "5-0"},
        {other.get(), "!", "235-0"},     {profile.get(), "!", "56-2-0"},
    };
    for (const Case& c : cases) {
        auto ctx = make_ctx();
        const auto cells = kb::translate_punct(ir::Punct(c.surface, Span(0, 1)), ctx, *c.profile);
        EXPECT_EQ(dots_text(cells), c.dots) << c.surface;
        EXPECT_TRUE(ctx.warnings->empty()) << c.surface;
    }
}

TEST(TranslateCodeInline, KeepsComputerBrailleCells) {
    const auto profile = make_profile(small_fields());
    auto ctx = make_ctx();
    ctx.block_type = "code_block";
    const auto cells = kb::translate_code_inline(ir::CodeInline("(!)", Span(4, 7)), ctx, *profile);
    EXPECT_EQ(dots_text(cells), "12356-2346-23456");
    EXPECT_EQ(trace_text(cells), "code@4,5:( code@5,6:! code@6,7:)");
}

// Code inside prose (inline code, an address) opens with the sign of a small
// Latin letter, which, as a number sign does, stands at the code's start with
// no width and no source text (it is no copy of the first character); a code
// block's lines take none.
TEST(TranslateCodeInline, CodeInsideProseOpensWithTheLetterSign) {
    const auto profile = make_profile(small_fields());
    for (const std::string type : {"paragraph", "heading", "list_item", "table_row"}) {
        auto ctx = make_ctx();
        ctx.block_type = type;
        const auto cells =
            kb::translate_code_inline(ir::CodeInline("(!)", Span(4, 7)), ctx, *profile);
        EXPECT_EQ(dots_text(cells), "56-12356-2346-23456") << type;
        EXPECT_EQ(trace_text(cells), "letter_sign@4,4: code@4,5:( code@5,6:! code@6,7:)") << type;
    }
    auto ctx = make_ctx();
    ctx.block_type = "paragraph";
    const auto unplaced =
        kb::translate_code_inline(ir::CodeInline("(!)", std::nullopt), ctx, *profile);
    EXPECT_EQ(trace_text(unplaced), "letter_sign: code:( code:! code:)");
}

TEST(TranslateCodeInline, EveryCharacterThroughTheTable) {
    // No table of this profile writes a letter, a plus sign or a digit.
    auto fields = small_fields();
    fields.punctuation = {};
    fields.latin_letters = {};
    fields.math_digits_lower = {};
    const auto profile = make_profile(fields);
    auto ctx = make_ctx();
    const auto cells =
        kb::translate_code_inline(ir::CodeInline("a+1", Span(10, 13)), ctx, *profile);
    EXPECT_EQ(trace_text(cells),
              "letter_sign@10,10: unknown@10,11:a unknown@11,12:+ unknown@12,13:1");
    EXPECT_EQ(codes(*ctx.warnings), "UNKNOWN_PUNCT PROSE_MATH_SYMBOL UNKNOWN_PUNCT");
    auto empty_ctx = make_ctx();
    EXPECT_TRUE(
        kb::translate_code_inline(ir::CodeInline("", Span(0, 0)), empty_ctx, *profile).empty());
    EXPECT_TRUE(empty_ctx.warnings->empty());
}

TEST(TranslatePunct, FullWidthLetters) {
    const auto profile = make_profile(small_fields());
    auto ctx = make_ctx();
    const auto cells = kb::translate_punct(ir::Punct("Ａ", Span(2, 3)), ctx, *profile);
    EXPECT_EQ(dots_text(cells), "6-1");
    EXPECT_EQ(trace_text(cells), "latin_letter@2,3:Ａ latin_letter@2,3:Ａ");
    EXPECT_TRUE(ctx.warnings->empty());

    auto fields = small_fields();
    fields.math_structures = {};
    const auto bare = make_profile(fields);
    auto bare_ctx = make_ctx();
    EXPECT_EQ(dots_text(kb::translate_punct(ir::Punct("Ａ", Span(2, 3)), bare_ctx, *bare)), "1");
    ASSERT_EQ(bare_ctx.warnings->size(), 1u);
    EXPECT_EQ(bare_ctx.warnings->warnings()[0].code, "LATIN_CASE_SIGN_MISSING");
    EXPECT_EQ(bare_ctx.warnings->warnings()[0].surface, "A");

    // A table entry for the full-width letter wins.
    auto with_entry = small_fields();
    with_entry.punctuation.insert_or_assign("Ａ", cfg::Cells{{1, 2, 3}});
    const auto entry = make_profile(with_entry);
    auto entry_ctx = make_ctx();
    EXPECT_EQ(trace_text(kb::translate_punct(ir::Punct("Ａ", Span(0, 1)), entry_ctx, *entry)),
              "punct@0,1:Ａ");
}

TEST(TranslatePunct, WarningMessagesWithHints) {
    const auto profile = make_profile(small_fields());
    struct Case {
        const char* surface;
        const char* code;
        const char* message;
    } cases[] = {
        {"~", "PROSE_MATH_SYMBOL",
         "math symbol '~' has no braille rule in prose; wrap it in $...$ if it is part of a "
         "formula"},
        {"＝", "UNKNOWN_PUNCT",
         "no punctuation mapping for '＝' \u2014 full-width '＝' (U+FF1D); use the half-width '='"},
        // The full-width comma folds to a comma, not a letter: looked up as typed.
        {"，，", "UNKNOWN_PUNCT", "no punctuation mapping for '，，'"},
        {"\u3000", "UNKNOWN_PUNCT",
         "no punctuation mapping for '\\u3000' \u2014 full-width space (U+3000); use a normal "
         "space"},
    };
    for (const Case& c : cases) {
        auto ctx = make_ctx();
        kb::translate_punct(ir::Punct(c.surface, Span(0, 1)), ctx, *profile);
        ASSERT_EQ(ctx.warnings->size(), 1u) << c.surface;
        const auto& w = ctx.warnings->warnings()[0];
        EXPECT_EQ(w.code, c.code);
        EXPECT_EQ(w.message, c.message);
        EXPECT_EQ(w.surface, c.surface);
        EXPECT_EQ(w.source, "backend.punct");
    }
}

TEST(TranslateUnknown, OneCellOneWarning) {
    const auto profile = make_profile(small_fields());
    auto ctx = make_ctx();
    const auto cells = kb::translate_unknown(ir::Unknown("\u200b", Span(3, 4)), ctx, *profile);
    EXPECT_EQ(trace_text(cells), "unknown@3,4:\u200b");
    ASSERT_EQ(ctx.warnings->size(), 1u);
    EXPECT_EQ(ctx.warnings->warnings()[0].code, "UNKNOWN_NODE");
    EXPECT_EQ(ctx.warnings->warnings()[0].message,
              "no translation for unknown node: '\\u200b' \u2014 zero-width / invisible "
              "character (U+200B)");

    auto two = make_ctx();
    EXPECT_EQ(trace_text(kb::translate_unknown(ir::Unknown("+~", Span(0, 2)), two, *profile)),
              "unknown@0,2:+~");
    ASSERT_EQ(two.warnings->size(), 1u);
    EXPECT_EQ(two.warnings->warnings()[0].code, "UNKNOWN_NODE");
    EXPECT_EQ(two.warnings->warnings()[0].message, "no translation for unknown node: '+~'");
}

TEST(LookupOrUnknown, AMarkWithoutEntryIsOneCellWithoutDotsInEveryProfile) {
    // A mark without an entry is one cell without dots and role "unknown",
    // even where the profile's math structures hold a full cell under the
    // name that once chose the placeholder: a full cell reads as a syllable
    // or a kana.
    auto fields = small_fields();
    fields.math_structures.insert_or_assign("placeholder.unknown", cfg::Cells{{1, 2, 3, 4, 5, 6}});
    const auto profile = make_profile(std::move(fields));
    auto ctx = make_ctx();
    const auto cells = kb::lookup_or_unknown("\u2605", Span(2, 3), ctx, *profile);
    EXPECT_EQ(dots_text(cells), "0");
    EXPECT_EQ(trace_text(cells), "unknown@2,3:\u2605");
    ASSERT_EQ(ctx.warnings->size(), 1u);
    EXPECT_EQ(ctx.warnings->warnings()[0].code, "UNKNOWN_PUNCT");
}

TEST(UntranscribableNote, NamesEveryCodePointInTheTemplate) {
    struct Row {
        const char* note;
        const char* text;
        const char* expected;
    };
    const std::vector<Row> rows = {
        {"无法转写 {code}", "\u25a1", "无法转写 U+25A1"},
        {"{code}", "\U0001F600", "U+1F600"},
        {"{code}", "\t", "U+0009"},
        {"a {code} b {code}", "xy", "a U+0078 U+0079 b U+0078 U+0079"},
        {"no code here", "\u25a1", "no code here"},
        {"{cod}", "\u25a1", "{cod}"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(kb::untranscribable_note_text(row.note, row.text), row.expected) << row.note;
    }
}

namespace {

// A translator that writes one cell of dots 1 and one of dots 2 for any text
// and keeps the texts it was given.
struct NoteTranslator {
    std::shared_ptr<std::vector<std::string>> seen = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<const kelvara::core::InlineTextTranslator> translator() const {
        auto texts = seen;
        return kelvara::core::InlineTextTranslator::from_function([texts](std::string_view text) {
            texts->emplace_back(text);
            return std::vector<BrailleCell>{
                BrailleCell::from_mask(0x01, std::string("x"), Span(0, 1), "a"),
                BrailleCell::from_mask(0x02, std::string("x"), Span(1, 2), "b")};
        });
    }
};

kelvara::core::BackendContext ctx_with(
    std::shared_ptr<const kelvara::core::InlineTextTranslator> t) {
    kelvara::core::Options options;
    options.inline_text_translator = std::move(t);
    return kelvara::core::BackendContext(
        "small", {.mode = "normal",
                  .warnings = std::make_shared<kelvara::core::WarningCollector>(),
                  .options = std::move(options)});
}

std::shared_ptr<const cfg::BrailleProfile> noting_profile(const char* note) {
    auto fields = small_fields();
    (*fields.features)["punctuation"]["untranscribable_note"] = note;
    return make_profile(std::move(fields));
}

}  // namespace

TEST(UntranscribableNote, IsTheProfilesNoteSetOffByBlanksOnTheCharacter) {
    const NoteTranslator notes;
    auto ctx = ctx_with(notes.translator());
    const auto profile = noting_profile("note {code}");
    // After a cell of the text: a blank, the note's cells, a blank.
    std::vector<BrailleCell> out{
        BrailleCell::from_mask(0x07, std::string("zh_final"), Span(0, 1), "书")};
    kb::append_untranscribable(out, "\u25a1", Span(1, 2), ctx, *profile);
    EXPECT_EQ(dots_text(out), "123-0-1-2-0");
    EXPECT_EQ(trace_text(out),
              "zh_final@0,1:书 space@1,1: unknown@1,2:\u25a1 unknown@1,2:\u25a1 space@2,2:");
    ASSERT_EQ(notes.seen->size(), 1u);
    EXPECT_EQ(notes.seen->front(), "note U+25A1");
    // At the start of the cells, or after a blank, no blank in front.
    std::vector<BrailleCell> first;
    kb::append_untranscribable(first, "\u25a1", Span(0, 1), ctx, *profile);
    EXPECT_EQ(dots_text(first), "1-2-0");
    std::vector<BrailleCell> after_blank{kb::unplaced_blank()};
    kb::append_untranscribable(after_blank, "\u25a1", Span(0, 1), ctx, *profile);
    EXPECT_EQ(dots_text(after_blank), "0-1-2-0");
    // Nor at the start of a line that a line break opened.
    std::vector<BrailleCell> after_break{ir::line_break_cell(Span(0, 1))};
    kb::append_untranscribable(after_break, "\u25a1", Span(1, 2), ctx, *profile);
    EXPECT_EQ(trace_text(after_break),
              "line_break@0,1: unknown@1,2:\u25a1 unknown@1,2:\u25a1 space@2,2:");
}

TEST(UntranscribableNote, APunctuationMissAndAnUnknownNodeWriteTheNote) {
    const NoteTranslator notes;
    auto ctx = ctx_with(notes.translator());
    const auto profile = noting_profile("{code}");
    // Their cells are lists of their own, joined to a word or a line: the
    // note takes its blank in front always.
    EXPECT_EQ(dots_text(kb::lookup_or_unknown("\u2605", Span(2, 3), ctx, *profile)), "0-1-2-0");
    EXPECT_EQ(dots_text(kb::translate_unknown(ir::Unknown("\u2605", Span(4, 5)), ctx, *profile)),
              "0-1-2-0");
    EXPECT_EQ(codes(*ctx.warnings), "UNKNOWN_PUNCT UNKNOWN_NODE");
    ASSERT_EQ(notes.seen->size(), 2u);
    EXPECT_EQ(notes.seen->back(), "U+2605");
}

// A lone sign of the text that no table writes (⇒ between two words) comes
// to the math backend as a formula of one operator; its dotless cell would
// print as a gap, so the sign is written as the note instead, once warned.
// In a formula of more than the sign each such sign is the note too, with a
// blank between two notes and none at the formula's edges.
TEST(UntranscribableNote, ALoneSignNoTableWritesIsTheNoteNotAGap) {
    const NoteTranslator notes;
    auto ctx = ctx_with(notes.translator());
    const auto profile = noting_profile("{code}");
    const ir::MathInline sign("\u21d2", Span(2, 3), "mathml",
                              kelvara::core::safe_fromstring("<math><mo>\u21d2</mo></math>"));
    const auto cells = kb::translate_node(sign, ctx, *profile);
    EXPECT_EQ(dots_text(cells), "0-1-2-0");
    EXPECT_EQ(trace_text(cells), "space@2,2: unknown@2,3:\u21d2 unknown@2,3:\u21d2 space@3,3:");
    EXPECT_EQ(codes(*ctx.warnings), "MATH_UNKNOWN_SYMBOL");
    ASSERT_EQ(notes.seen->size(), 1u);
    EXPECT_EQ(notes.seen->front(), "U+21D2");

    const ir::MathInline formula(
        "$\u21d2\u21d2$", Span(0, 4), "mathml",
        kelvara::core::safe_fromstring("<math><mo>\u21d2</mo><mo>\u21d2</mo></math>"));
    const auto noted = kb::translate_node(formula, ctx, *profile);
    EXPECT_EQ(dots_text(noted), "1-2-0-1-2");
    ASSERT_EQ(notes.seen->size(), 3u);
    EXPECT_EQ(notes.seen->at(1), "U+21D2");
    EXPECT_EQ(notes.seen->at(2), "U+21D2");
}

TEST(UntranscribableNote, ThePlaceholderWhereNoNoteCanBeWritten) {
    const NoteTranslator notes;
    // No note in the profile, though a translator is at hand.
    {
        auto ctx = ctx_with(notes.translator());
        const auto profile = make_profile(small_fields());
        EXPECT_EQ(trace_text(kb::lookup_or_unknown("\u2605", Span(2, 3), ctx, *profile)),
                  "unknown@2,3:\u2605");
    }
    // A note, but no translator.
    {
        auto ctx = make_ctx();
        const auto profile = noting_profile("{code}");
        EXPECT_EQ(trace_text(kb::lookup_or_unknown("\u2605", Span(2, 3), ctx, *profile)),
                  "unknown@2,3:\u2605");
    }
    EXPECT_TRUE(notes.seen->empty());
    // A character of the note that no table writes is the bare placeholder:
    // the note is never written inside itself.
    const auto profile = noting_profile("{code}");
    auto inner = std::make_shared<kelvara::core::BackendContext>(make_ctx());
    // The context holds the translator, so the translator only points back
    // at it (a shared capture would be a cycle that is never freed).
    auto nested = kelvara::core::InlineTextTranslator::from_function(
        [context = inner.get(), profile](std::string_view) {
            return kb::lookup_or_unknown("\u2606", Span(0, 1), *context, *profile);
        });
    inner->options.inline_text_translator = nested;
    auto ctx = ctx_with(nested);
    EXPECT_EQ(trace_text(kb::lookup_or_unknown("\u2605", Span(2, 3), ctx, *profile)),
              "space@2,2: unknown@2,3:\u2605 space@3,3:");
    // An invisible character shows nothing in print: no note names it.
    const NoteTranslator invisible;
    auto plain = ctx_with(invisible.translator());
    EXPECT_EQ(trace_text(kb::translate_unknown(ir::Unknown("\u200b", Span(3, 4)), plain, *profile)),
              "unknown@3,4:\u200b");
    EXPECT_TRUE(invisible.seen->empty());
}

TEST(TranslateSpace, TypedAndSyntheticBlanks) {
    const auto profile = make_profile(small_fields());
    auto ctx = make_ctx();
    EXPECT_EQ(trace_text(kb::translate_space(ir::Space(" \t ", Span(4, 7)), ctx, *profile)),
              "space@4,5:  space@5,6:  space@6,7: ");
    EXPECT_EQ(trace_text(kb::translate_space(ir::Space("\u3000", Span(1, 2)), ctx, *profile)),
              "space@1,2: ");
    EXPECT_EQ(trace_text(kb::translate_space(ir::Space("", Span(5, 5)), ctx, *profile)),
              "space@5,5:");
    EXPECT_EQ(trace_text(kb::translate_space(ir::Space("  "), ctx, *profile)), "space:  space: ");
}

// The blanks and a mark's cells are the very cells the cell factories make
// for each span (compared whole, labels included), wherever the span lies:
// at the origin, far along, past what a cell holds in its own fields (a
// start from 2^32 - 2 on; a node's span ends at 2^32 - 1 at most), or absent.
TEST(TranslateSpace, BlanksEqualTheCellsMadeForTheirSpans) {
    const auto profile = make_profile(small_fields());
    auto ctx = make_ctx();
    constexpr std::int64_t top = kelvara::core::OptionalSpan::max_offset;
    constexpr std::int64_t far = top - 3;
    const std::vector<std::optional<Span>> spans = {
        Span(0, 0),         Span(7, 7),     Span(far, far),         Span(3, 6),
        Span(far, far + 3), Span(top, top), Span(top - 1, top - 1), std::nullopt};
    for (const auto& span : spans) {
        const std::string at = span ? span->to_string() : "none";
        EXPECT_EQ(kb::translate_space(ir::Space("", span), ctx, *profile),
                  std::vector<ir::BrailleCell>{ir::blank_cell(span)})
            << at;
        std::vector<ir::BrailleCell> typed;
        for (std::int64_t i = 0; i < 3; ++i) {
            std::optional<Span> one;
            if (span) one = Span(span->start() + i, span->start() + i + 1);
            typed.push_back(ir::BrailleCell::labelled(0, ir::CellRole::space, one, " "));
        }
        EXPECT_EQ(kb::translate_space(ir::Space(" \t ", span), ctx, *profile), typed) << at;
        std::vector<ir::BrailleCell> comma{
            ir::BrailleCell::labelled(0b10000, ir::CellRole::punct, span, "，")};
        std::optional<Span> after;
        if (span) after = Span(span->end(), span->end());
        comma.push_back(ir::blank_cell(after));
        EXPECT_EQ(kb::translate_punct(ir::Punct("，", span), ctx, *profile), comma) << at;
        const auto bracket = kb::translate_punct(ir::Punct("（", span), ctx, *profile);
        ASSERT_EQ(bracket.size(), 2u) << at;
        for (const ir::BrailleCell& cell : bracket) {
            EXPECT_EQ(cell,
                      ir::BrailleCell::labelled(cell.dot_mask(), ir::CellRole::punct, span, "（"))
                << at;
        }
    }
}

// Blanks appended after the cells already in a block's list are the cells
// the factories make for each character's span: a word separator (no
// characters) and typed spaces of one or more characters, beyond U+FFFF and
// ill-formed bytes counted one character each, wherever the span lies.
TEST(TranslateSpace, AppendedBlanksEqualTheCellsMadeForTheirSpans) {
    // Three characters from here run into the starts a cell's own fields do
    // not hold.
    constexpr std::int64_t far = kelvara::core::OptionalSpan::max_offset - 3;
    constexpr std::int64_t wide = std::int64_t{1} << 16;
    const std::vector<std::optional<Span>> spans = {Span(0, 0),     Span(9, 9), Span(0, wide),
                                                    Span(far, far), Span(2, 5), std::nullopt};
    struct Case {
        std::string surface;
        std::size_t characters;
    };
    const std::vector<Case> cases = {{"", 0},           {" ", 1},        {"\u3000\u3000", 2},
                                     {"\U00020000", 1}, {"\xff\xfe", 2}, {" a1", 3}};
    for (const auto& span : spans) {
        const std::string at = span ? span->to_string() : "none";
        for (const auto& [surface, characters] : cases) {
            const ir::BrailleCell before =
                ir::BrailleCell::labelled(0x07, ir::CellRole::punct, span, "x");
            std::vector<ir::BrailleCell> expected = {before};
            if (characters == 0) expected.push_back(ir::blank_cell(span));
            for (std::size_t i = 0; i < characters; ++i) {
                std::optional<Span> one;
                const auto k = static_cast<std::int64_t>(i);
                if (span) one = Span(span->start() + k, span->start() + k + 1);
                expected.push_back(ir::BrailleCell::labelled(0, ir::CellRole::space, one, " "));
            }
            std::vector<ir::BrailleCell> out = {before};
            kb::append_space(out, ir::Space(surface, span));
            ASSERT_EQ(out.size(), expected.size()) << at << " " << surface;
            for (std::size_t i = 0; i < out.size(); ++i) {
                EXPECT_EQ(out[i], expected[i]) << at << " #" << i;
                EXPECT_EQ(out[i].source_span(), expected[i].source_span()) << at << " #" << i;
                EXPECT_EQ(to_dict(out[i]), to_dict(expected[i])) << at << " #" << i;
            }
        }
    }
}

TEST(TranslateConnector, ProfileCellOrBlankAfterDigits) {
    const auto profile = make_profile(small_fields());
    auto ctx = make_ctx();
    EXPECT_EQ(trace_text(kb::translate_connector(ir::Connector("", Span(1, 1)), ctx, *profile)),
              "connector@1,1:");
    EXPECT_EQ(dots_text(kb::translate_connector(ir::Connector("", Span(1, 1)), ctx, *profile)),
              "36");
    auto fields = small_fields();
    fields.connector = {};
    const auto none = make_profile(fields);
    EXPECT_EQ(dots_text(kb::translate_connector(ir::Connector("", Span(1, 1)), ctx, *none)), "0");

    // After a digit run, a profile that sets number.blank_after_digits
    // (Chinese braille) writes a blank: 3个 would otherwise read its initial g
    // as the digit 7.
    ctx.options.english_run_after_digit = true;
    auto blank_fields = small_fields();
    (*blank_fields.features)["number"]["blank_after_digits"] = true;
    const auto blank = make_profile(blank_fields);
    EXPECT_EQ(trace_text(kb::translate_connector(ir::Connector("", Span(1, 1)), ctx, *blank)),
              "space@1,1:");
    // Without the field (the Japanese profile) the connector after numbers
    // stays, whatever the language; so it does when the field is false.
    EXPECT_EQ(dots_text(kb::translate_connector(ir::Connector("", Span(1, 1)), ctx, *profile)),
              "36");
    const auto ja = make_profile(small_fields("ja-JP"));
    EXPECT_EQ(dots_text(kb::translate_connector(ir::Connector("", Span(1, 1)), ctx, *ja)), "36");
    (*blank_fields.features)["number"]["blank_after_digits"] = false;
    const auto off = make_profile(blank_fields);
    EXPECT_EQ(dots_text(kb::translate_connector(ir::Connector("", Span(1, 1)), ctx, *off)), "36");
    // Nothing changes where no digit run comes before.
    ctx.options.english_run_after_digit = false;
    EXPECT_EQ(dots_text(kb::translate_connector(ir::Connector("", Span(1, 1)), ctx, *blank)), "36");
}

TEST(LookupOrUnknown, StrictModeRaises) {
    const auto profile = make_profile(small_fields());
    auto ctx = make_ctx("strict");
    EXPECT_THROW(kb::lookup_or_unknown("§", Span(0, 1), ctx, *profile),
                 kelvara::core::StrictModeError);
    EXPECT_EQ(dots_text(kb::lookup_or_unknown("(", Span(0, 1), ctx, *profile)), "12356");
}

// The profile's punctuation features turn a mark of prose into another by its
// neighbours; a profile without them writes every mark as it stands.
TEST(ProseMarkSurface, QuotesPairAndDotsEndSentencesAfterWords) {
    auto fields = small_fields();
    (*fields.features)["punctuation"] = kelvara::core::Json::parse(R"({
        "straight_quotes": {"\"": ["“", "”"], "'": ["‘", "’"]},
        "stop_after_word": {".": "。"},
        "between_numbers": {":": "∶"},
        "sign_of_number": {"-": "−"}})");
    const auto profile = make_profile(fields);
    const auto bare = make_profile(small_fields());
    const ir::Word word("好");
    const ir::LatinWord latin("js");
    const ir::Number number("5");
    const ir::Punct dot(".");
    const ir::Punct quote("\"");
    const ir::Punct colon(":");
    const ir::Space space(" ");
    const ir::Punct minus("-", Span(2, 3));
    const ir::Number number_after("3", Span(3, 4));
    const ir::Number number_apart("3", Span(4, 5));
    const ir::LatinWord latin_before("UTF", Span(0, 2));
    struct Case {
        const ir::Punct* mark;
        const ir::InlineNode* before;
        const ir::InlineNode* after;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        // 好. ends the sentence, at the end, before a word or a blank.
        {&dot, &word, nullptr, "。"},
        {&dot, &word, &word, "。"},
        {&dot, &word, &space, "。"},
        // A file name, a number, an ellipsis, or a dot after anything but a word stay.
        {&dot, &word, &latin, std::nullopt},
        {&dot, &word, &number, std::nullopt},
        {&dot, &word, &dot, std::nullopt},
        {&dot, &latin, nullptr, std::nullopt},
        {&dot, nullptr, nullptr, std::nullopt},
        {&dot, &space, &word, std::nullopt},
        // 18:17 joins; a colon after a word does not.
        {&colon, &number, &number, "∶"},
        {&colon, &word, &number, std::nullopt},
        {&colon, &number, nullptr, std::nullopt},
        // A sign against the number after it, after no number: 温度-3.
        {&minus, &word, &number_after, "−"},
        {&minus, nullptr, &number_after, "−"},
        {&minus, &number, &number_after, std::nullopt},
        {&minus, &word, &number_apart, std::nullopt},
        {&minus, &word, &word, std::nullopt},
        // The hyphen of UTF-8 joins the word to its number.
        {&minus, &latin_before, &number_after, std::nullopt},
    };
    for (const Case& c : cases) {
        kb::ProseMarkState state;
        EXPECT_EQ(kb::prose_mark_surface(*c.mark, c.before, c.after, state, *profile), c.expected)
            << c.mark->surface;
        kb::ProseMarkState other;
        EXPECT_EQ(kb::prose_mark_surface(*c.mark, c.before, c.after, other, *bare), std::nullopt)
            << c.mark->surface;
    }
    // Straight quotes open and close by turns, wherever they stand.
    kb::ProseMarkState state;
    EXPECT_EQ(kb::prose_mark_surface(quote, &word, &latin, state, *profile), "“");
    EXPECT_TRUE(state.quote_open());
    EXPECT_EQ(kb::prose_mark_surface(quote, &latin, &word, state, *profile), "”");
    EXPECT_EQ(kb::prose_mark_surface(quote, nullptr, &word, state, *profile), "“");
    EXPECT_EQ(kb::prose_mark_surface(quote, &word, nullptr, state, *profile), "”");
    EXPECT_FALSE(state.quote_open());
    // A quote with no gap between two Latin words is an apostrophe (It's):
    // written as it stands, and the pairing goes on unchanged.
    const ir::LatinWord it("It", Span(0, 2));
    const ir::Punct apostrophe("'", Span(2, 3));
    const ir::LatinWord s("s", Span(3, 4));
    EXPECT_EQ(kb::prose_mark_surface(apostrophe, &it, &s, state, *profile), std::nullopt);
    EXPECT_FALSE(state.quote_open());
    const ir::LatinWord far("s", Span(4, 5));
    EXPECT_EQ(kb::prose_mark_surface(apostrophe, &it, &far, state, *profile), "‘");
    kb::ProseMarkState untouched;
    EXPECT_EQ(kb::prose_mark_surface(quote, &word, &latin, untouched, *bare), std::nullopt);
    EXPECT_FALSE(untouched.quote_open());
}

// A quote with no gap between a code span and the Latin word after it
// (`git`'s log) is the word's apostrophe, as between two Latin words: it
// opens no quotation, the straight and the typographic one alike. With a gap
// on either side it is a quotation mark again.
TEST(ProseMarkSurface, AnApostropheAfterACodeSpanOpensNoQuotation) {
    auto fields = small_fields();
    (*fields.features)["punctuation"] = kelvara::core::Json::parse(R"({
        "straight_quotes": {"'": ["‘", "’"]},
        "apostrophes": {"’": ["'", "‘"]}})");
    const auto profile = make_profile(fields);
    const ir::CodeInline code("git", Span(0, 5));
    const ir::Punct straight("'", Span(5, 6));
    const ir::Punct curly("’", Span(5, 6));
    const ir::LatinWord s("s", Span(6, 7));
    const ir::LatinWord far("s", Span(7, 8));
    const ir::Space space(" ", Span(6, 7));
    struct Case {
        const ir::Punct* mark;
        const ir::InlineNode* after;
        std::optional<std::string> expected;
        bool open_after;
    };
    const std::vector<Case> cases = {
        {&straight, &s, std::nullopt, false},
        {&curly, &s, "'", false},
        // a gap after it: the quote opens (nothing is open to close)
        {&straight, &far, "‘", true},
        {&straight, &space, "‘", true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        kb::ProseMarkState state;
        EXPECT_EQ(kb::prose_mark_surface(*c.mark, &code, c.after, state, *profile), c.expected)
            << "case " << i;
        EXPECT_EQ(state.quote_open(), c.open_after) << "case " << i;
    }
    // Inside a quotation the apostrophe leaves it open: the later quote closes it.
    kb::ProseMarkState state;
    const ir::Punct opening("'", Span(0, 1));
    EXPECT_EQ(kb::prose_mark_surface(opening, nullptr, &code, state, *profile), "‘");
    EXPECT_EQ(kb::prose_mark_surface(straight, &code, &s, state, *profile), std::nullopt);
    EXPECT_TRUE(state.quote_open());
    const ir::Punct closing("'", Span(7, 8));
    EXPECT_EQ(kb::prose_mark_surface(closing, &s, nullptr, state, *profile), "’");
    EXPECT_FALSE(state.quote_open());
}

// Each kind of straight quote keeps its own open quotation: one kind nests
// inside the other, and closing the outer one closes what it holds.
TEST(ProseMarkSurface, StraightQuotesOfEachKindNest) {
    auto fields = small_fields();
    (*fields.features)["punctuation"] = kelvara::core::Json::parse(R"({
        "straight_quotes": {"\"": ["“", "”"], "＂": ["“", "”"], "'": ["‘", "’"]},
        "apostrophes": {"’": ["'", "‘"]}})");
    const auto profile = make_profile(fields);
    const ir::Word word("好");
    const ir::Punct dq("\"");
    const ir::Punct wide_dq("＂");
    const ir::Punct sq("'");
    const ir::LatinWord jones("Jones", Span(0, 5));
    const ir::Punct glued_sq("'", Span(5, 6));
    struct Step {
        const ir::Punct* mark;
        const ir::InlineNode* before;
        std::optional<std::string> expected;
    };
    const std::vector<std::vector<Step>> runs{
        // "'好'"
        {{&dq, nullptr, "“"}, {&sq, &dq, "‘"}, {&sq, &word, "’"}, {&dq, &sq, "”"}},
        // '"好"'
        {{&sq, nullptr, "‘"}, {&dq, &sq, "“"}, {&dq, &word, "”"}, {&sq, &dq, "’"}},
        // "'好" '好': the " closes the ' left open inside it
        {{&dq, nullptr, "“"}, {&sq, &dq, "‘"}, {&dq, &word, "”"}, {&sq, nullptr, "‘"}},
        // "Jones'" — no ' open: the possessive's apostrophe, then " closes
        {{&dq, nullptr, "“"}, {&glued_sq, &jones, std::nullopt}, {&dq, &glued_sq, "”"}},
        // 'Jones' — the ' open: it closes
        {{&sq, nullptr, "‘"}, {&glued_sq, &jones, "’"}},
        // 'name", — with no " open, a " against the text closes the ' open
        {{&sq, nullptr, "‘"}, {&dq, &word, "”"}, {&sq, nullptr, "‘"}},
        // '" 好"' — a " that follows a blank or nothing opens inside the '
        {{&sq, nullptr, "‘"}, {&dq, nullptr, "“"}, {&dq, &word, "”"}, {&sq, &word, "’"}},
        // ＂好" — the full-width and the ASCII quote are one kind
        {{&wide_dq, nullptr, "“"}, {&dq, &word, "”"}},
    };
    for (std::size_t r = 0; r < runs.size(); ++r) {
        kb::ProseMarkState state;
        for (std::size_t i = 0; i < runs[r].size(); ++i) {
            const Step& step = runs[r][i];
            EXPECT_EQ(kb::prose_mark_surface(*step.mark, step.before, nullptr, state, *profile),
                      step.expected)
                << "run " << r << " mark " << i;
        }
    }
}

// What a mark is never depends on the marks met before it: the thread's
// memo of marks reuses a slot for the next mark that lands in it, and the
// opening ‘ left its flag there, so a colon met after it opened a quotation
// and the possessive’s apostrophe after it was taken for its close; which
// marks share a slot is the memo's hash, so every mark of the list is met.
TEST(ProseMarkSurface, AMarkKeepsNothingOfTheMarkMetBeforeIt) {
    auto fields = small_fields();
    (*fields.features)["punctuation"] =
        kelvara::core::Json::parse(R"({"apostrophes": {"’": ["'", "‘"]}})");
    const auto profile = make_profile(fields);
    const ir::Word word("好");
    const ir::Punct opening("‘");
    const ir::LatinWord jones("Jones", Span(0, 5));
    const ir::Punct closing("’", Span(5, 6));
    for (const char* mark :
         {"：", "，", "。", "、", "；", "！", "？", "（", "）", "《", "》", "…",
          "—",  "·",  "「", "」", "『", "』", ":",  ";",  ",",  ".",  "\"", "-"}) {
        {
            kb::ProseMarkState before;
            kb::prose_mark_surface(opening, nullptr, &word, before, *profile);
        }
        kb::ProseMarkState state;
        kb::prose_mark_surface(ir::Punct(mark), &word, nullptr, state, *profile);
        EXPECT_EQ(kb::prose_mark_surface(closing, &jones, nullptr, state, *profile), "'")
            << "after " << mark;
    }
}

TEST(ProseDotRun, ThreeOrMoreDotsAfterAWordAreOneMark) {
    auto fields = small_fields();
    (*fields.features)["punctuation"] =
        kelvara::core::Json::parse(R"({"dot_run": {".": "……", "。": "……"}})");
    const auto profile = make_profile(fields);
    const auto bare = make_profile(small_fields());
    const ir::Word word("等");
    const ir::LatinWord latin("foo");
    const ir::Punct closing("！");
    const ir::Punct opening("（");
    // `marks` side by side from offset 1; `gap_at` opens a gap before that mark.
    const auto run = [](const std::string& marks, std::size_t gap_at = 0) {
        std::vector<ir::InlinePtr> out;
        std::int64_t at = 1;
        for (std::size_t k = 0; k < marks.size();) {
            const std::size_t width = static_cast<unsigned char>(marks[k]) < 0x80 ? 1 : 3;
            if (gap_at != 0 && out.size() == gap_at) ++at;
            out.push_back(std::make_shared<ir::Punct>(marks.substr(k, width), Span(at, at + 1)));
            ++at;
            k += width;
        }
        return out;
    };
    struct Case {
        std::vector<ir::InlinePtr> inlines;
        const ir::InlineNode* before;
        std::size_t expected;
    };
    const std::vector<Case> cases = {
        {run("..."), &word, 3},
        {run("......"), &word, 6},
        {run("。。。"), &word, 3},
        // Two dots are no ellipsis; nor are dots after a Latin word or at the start.
        {run(".."), &word, 0},
        {run("..."), &latin, 0},
        {run("..."), nullptr, 0},
        // Mixed marks or a gap end the run.
        {run("..。"), &word, 0},
        {run("...", 2), &word, 0},
        // After a closing mark, not after an opening one.
        {run("..."), &closing, 3},
        {run("..."), &opening, 0},
        // A mark the profile names no run for.
        {run("，，，"), &word, 0},
    };
    for (const Case& c : cases) {
        std::string mark;
        EXPECT_EQ(kb::prose_dot_run(c.inlines, 0, c.before, *profile, mark), c.expected);
        if (c.expected > 0) {
            EXPECT_EQ(mark, "……");
        }
        std::string none;
        EXPECT_EQ(kb::prose_dot_run(c.inlines, 0, c.before, *bare, none), 0U);
    }
}

}  // namespace
