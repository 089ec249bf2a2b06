// The shared emission helpers and the structure predicates of the math
// backend.
#include "kelvara/backend/math/utils.hpp"

#include <chrono>

#include "kelvara/backend/math/math_fixtures.hpp"

namespace kelvara_test::math {
namespace {

namespace m = kelvara::backend::math;

// ---- span attribute -----------------------------------------------------------

TEST(ParseBkSpan, ReadsStartCommaEnd) {
    struct Case {
        const char* value;
        std::optional<Span> expected;
    };
    const std::vector<Case> cases = {
        {"3,7", Span(3, 7)},     {" 3 , 7 ", Span(3, 7)}, {"5,5", Span(5, 5)},
        {"+2,4", Span(2, 4)},    {"7,3", std::nullopt},   {"-1,4", std::nullopt},
        {"4", std::nullopt},     {"1,2,3", std::nullopt}, {"a,b", std::nullopt},
        {"3.0,4", std::nullopt}, {"", std::nullopt},      {",", std::nullopt},
        {"3,", std::nullopt},    {"1 2,3", std::nullopt}, {"99999999999999999999,1", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(m::parse_bk_span(std::string_view(c.value)), c.expected) << c.value;
    EXPECT_EQ(m::parse_bk_span(static_cast<const std::string*>(nullptr)), std::nullopt);
}

// ---- structural markers ---------------------------------------------------------

TEST(EmitStructure, WritesEveryCellWithTheRoleAndSpanAndLeavesTheLatch) {
    MathFixture fx(small_math_profile(), Span(2, 8));
    fx.mctx.need_number_sign = false;
    fx.mctx.letter_run_class = "latin_lower";
    m::emit_structure(fx.cells, fx.mctx, "fraction.close", "math_fraction_close");
    EXPECT_EQ(dots_text(fx.cells), "56-23");
    EXPECT_EQ(trace_text(fx.cells), "math_fraction_close@2,8:None math_fraction_close@2,8:None");
    EXPECT_FALSE(fx.mctx.need_number_sign);
    EXPECT_FALSE(fx.mctx.letter_run_class.has_value());
}

TEST(EmitStructure, AMissingMarkerWritesNothingButEndsTheLetterRun) {
    MathFixture fx;
    fx.mctx.letter_run_class = "latin_lower";
    // The small profile has no root signs.
    m::emit_structure(fx.cells, fx.mctx, "sqrt.open", "math_sqrt_open");
    EXPECT_TRUE(fx.cells.empty());
    EXPECT_FALSE(fx.mctx.letter_run_class.has_value());
    EXPECT_TRUE(fx.backend.warnings->empty());
}

TEST(EmitStructure, KnowsTheMarkerListTheValidatorChecks) {
    namespace markers = kelvara::core::config::math_markers;
    for (const std::string_view name : markers::REQUIRED) EXPECT_TRUE(markers::is_known(name));
    EXPECT_TRUE(markers::is_known("accent.mark.arrow.double"));
    EXPECT_TRUE(markers::is_known("indicator.negation"));
    EXPECT_FALSE(markers::is_known("fraction.line"));
    EXPECT_FALSE(markers::is_known(""));
#ifndef NDEBUG
    // A handler asking for a name outside the list is caught in a debug build.
    MathFixture fx;
    EXPECT_THROW(m::emit_structure(fx.cells, fx.mctx, "fraction.line", "math_fraction_bar"),
                 kelvara::core::AssertionFailure);
#endif
}

// ---- slots ------------------------------------------------------------------------

TEST(UnpackScript, FillsTheSlotsByPosition) {
    struct Case {
        const char* xml;
        const char* base;
        const char* sub;
        const char* sup;
    };
    const std::vector<Case> cases = {
        {"<msub><mi>x</mi></msub>", "x", nullptr, nullptr},
        {"<msub><mi>x</mi><mn>1</mn></msub>", "x", "1", nullptr},
        {"<msup><mi>x</mi><mn>2</mn></msup>", "x", nullptr, "2"},
        {"<msubsup><mi>x</mi><mn>1</mn><mn>2</mn><mn>9</mn></msubsup>", "x", "1", "2"},
        {"<munder><mo>lim</mo><mi>n</mi></munder>", "lim", "n", nullptr},
        {"<mover><mi>a</mi><mo>&#x2192;</mo></mover>", "a", nullptr, "\u2192"},
        {"<munderover><mo>&#x2211;</mo><mi>i</mi><mi>n</mi></munderover>", "\u2211", "i", "n"},
        {"<msup/>", nullptr, nullptr, nullptr},
    };
    auto text_of = [](const kelvara::core::Element* e) -> std::string {
        return e == nullptr ? "absent" : std::string(m::element_text(*e));
    };
    auto want = [](const char* t) { return t == nullptr ? std::string("absent") : std::string(t); };
    for (const Case& c : cases) {
        const auto tree = xml(c.xml);
        const bool under_over = tree->tag.starts_with("mu") || tree->tag == "mover";
        const m::ScriptSlots s = under_over ? m::unpack_under_over(*tree) : m::unpack_script(*tree);
        EXPECT_EQ(text_of(s.base), want(c.base)) << c.xml;
        EXPECT_EQ(text_of(s.sub), want(c.sub)) << c.xml;
        EXPECT_EQ(text_of(s.sup), want(c.sup)) << c.xml;
    }
}

// ---- the tail of the output ---------------------------------------------------------

BrailleCell cell(const char* role, const char* text = nullptr) {
    return BrailleCell::from_mask(0, std::string(role), std::nullopt,
                                  text ? std::optional<std::string>(text) : std::nullopt);
}

TEST(LastIsBlank, OnlySpaceAndLineBreakCount) {
    EXPECT_FALSE(m::last_is_blank({}));
    EXPECT_TRUE(m::last_is_blank({cell("math_op"), cell("space")}));
    EXPECT_TRUE(m::last_is_blank({cell("line_break")}));
    EXPECT_FALSE(m::last_is_blank({cell("hang_close")}));
    EXPECT_FALSE(m::last_is_blank({cell("unknown")}));
    EXPECT_FALSE(m::last_is_blank({cell("space"), cell("math_identifier")}));
}

TEST(PreviousSuppressesSpaceBefore, AfterOperatorsAndOpeningDelimiters) {
    EXPECT_FALSE(m::previous_suppresses_space_before({}));
    EXPECT_TRUE(m::previous_suppresses_space_before({cell("math_rel")}));
    EXPECT_TRUE(m::previous_suppresses_space_before({cell("math_op")}));
    EXPECT_TRUE(m::previous_suppresses_space_before({cell("math_big_op")}));
    EXPECT_TRUE(m::previous_suppresses_space_before({cell("math_delim", "(")}));
    EXPECT_TRUE(m::previous_suppresses_space_before({cell("math_delim", "{")}));
    EXPECT_FALSE(m::previous_suppresses_space_before({cell("math_delim", ")")}));
    EXPECT_FALSE(m::previous_suppresses_space_before({cell("math_identifier", "(")}));
    EXPECT_FALSE(m::previous_suppresses_space_before({cell("space")}));
}

// ---- placeholders -------------------------------------------------------------------

TEST(UnknownCell, HasNoDotsRoleUnknownTheTextAndTheSpan) {
    const BrailleCell c = m::unknown_cell("x+", Span(1, 3));
    EXPECT_EQ(c.dot_mask(), 0);
    EXPECT_EQ(trace_text({c}), "unknown@1,3:x+");
}

TEST(FallbackSurface, OneUnknownCellPerCodePoint) {
    EXPECT_EQ(trace_text(m::fallback_surface("x+1", Span(10, 13))),
              "unknown@10,11:x unknown@11,12:+ unknown@12,13:1");
    EXPECT_EQ(trace_text(m::fallback_surface("α²", std::nullopt)), "unknown:α unknown:²");
    EXPECT_EQ(trace_text(m::fallback_surface("\xF0\x9D\x91\xA5y", Span(5, 10))),
              "unknown@5,6:\xF0\x9D\x91\xA5 unknown@6,7:y");
    EXPECT_TRUE(m::fallback_surface("", Span(0, 0)).empty());
}

TEST(DescribeNonstandardChar, HintOrUnsupportedCharacter) {
    EXPECT_EQ(m::describe_nonstandard_char("\uFF41"),
              "full-width '\uFF41' (U+FF41); use the half-width 'a'");
    EXPECT_EQ(m::describe_nonstandard_char("\u200B"), "zero-width / invisible character (U+200B)");
    EXPECT_EQ(m::describe_nonstandard_char("\u3000"),
              "full-width space (U+3000); use a normal space");
    EXPECT_EQ(m::describe_nonstandard_char("q"), "unsupported character 'q'");
    EXPECT_EQ(m::describe_nonstandard_char("it's"), "unsupported character \"it's\"");
}

TEST(MathProsePunct, BorrowsHalfWidthMarksOnly) {
    cfg::CellTable punct;
    punct.insert_or_assign("!", cfg::Cells{{2, 3, 4, 6}});
    punct.insert_or_assign("\uFF0C", cfg::Cells{{5}});
    punct.insert_or_assign("\u3000", cfg::Cells{{}});
    punct.insert_or_assign("\u2026", cfg::Cells{{5}, {5}, {5}});
    punct.insert_or_assign("\u2014\u2014", cfg::Cells{{6}, {3, 6}});
    ASSERT_NE(m::math_prose_punct(punct, "!"), nullptr);
    EXPECT_EQ(m::math_prose_punct(punct, "!")->size(), 1u);
    EXPECT_EQ(m::math_prose_punct(punct, "\uFF0C"), nullptr);
    EXPECT_EQ(m::math_prose_punct(punct, "\u3000"), nullptr);
    EXPECT_EQ(m::math_prose_punct(punct, "\u2026"), nullptr);
    ASSERT_NE(m::math_prose_punct(punct, "\u2014\u2014"), nullptr);
    EXPECT_EQ(m::math_prose_punct(punct, "?"), nullptr);
}

TEST(RoleTables, SymbolRolesMapToCellRoles) {
    EXPECT_EQ(m::cell_role_for("op", "x"), "math_op");
    EXPECT_EQ(m::cell_role_for("rel", "x"), "math_rel");
    EXPECT_EQ(m::cell_role_for("delim", "x"), "math_delim");
    EXPECT_EQ(m::cell_role_for("punct", "x"), "math_punct");
    EXPECT_EQ(m::cell_role_for("shape", "x"), "math_shape");
    EXPECT_EQ(m::cell_role_for("big_op", "x"), "math_big_op");
    EXPECT_EQ(m::cell_role_for("accent", "math_op"), "math_op");
    EXPECT_TRUE(m::is_number_breaking_role("delim"));
    EXPECT_FALSE(m::is_number_breaking_role("accent"));
}

TEST(QuotedLiteral, QuotesAndEscapes) {
    EXPECT_EQ(m::quoted_literal("a"), "'a'");
    EXPECT_EQ(m::quoted_literal("it's"), "\"it's\"");
    EXPECT_EQ(m::quoted_literal("a\tb\\"), "'a\\tb\\\\'");
    EXPECT_EQ(m::quoted_literal("\u200B"), "'\\u200b'");
    EXPECT_EQ(m::quoted_literal("\u03B1 "), "'\u03B1 '");
}

// ---- structure predicates ---------------------------------------------------------

bool call(bool (*pred)(const kelvara::core::Element*), const char* text) {
    const auto tree = xml(text);
    return pred(tree.get());
}

TEST(StructurePredicates, TypedSlashRow) {
    EXPECT_TRUE(call(m::is_typed_slash_mrow, "<mrow><mi>a</mi><mo>/</mo><mi>b</mi></mrow>"));
    EXPECT_TRUE(call(m::is_typed_slash_mrow, "<mrow><mi>a</mi><mo> / </mo><mn>2</mn></mrow>"));
    EXPECT_FALSE(call(m::is_typed_slash_mrow, "<mrow><mi>a</mi><mo>/</mo></mrow>"));
    EXPECT_FALSE(
        call(m::is_typed_slash_mrow, "<mrow><mi>a</mi><mo>/</mo><mi>b</mi><mi>c</mi></mrow>"));
    EXPECT_FALSE(
        call(m::is_typed_slash_mrow, "<mrow><mi>a</mi><mo>&#x2215;</mo><mi>b</mi></mrow>"));
    // the root is a row too (MathML infers one; Office Math's 1/3 has no other)
    EXPECT_TRUE(call(m::is_typed_slash_mrow, "<math><mi>a</mi><mo>/</mo><mi>b</mi></math>"));
    // an operand led by an operator sign (a sum with its body) is no term
    EXPECT_FALSE(call(m::is_typed_slash_mrow,
                      "<mrow><mrow><mo>∑</mo><mi>a</mi></mrow><mo>/</mo><mn>2</mn></mrow>"));
    EXPECT_FALSE(m::is_typed_slash_mrow(nullptr));
}

TEST(StructurePredicates, IdentifierRoutesToFunction) {
    const auto p = small_math_profile();
    EXPECT_FALSE(m::mi_routes_to_function("", *p));
    EXPECT_TRUE(m::mi_routes_to_function("cos", *p));
    EXPECT_TRUE(m::mi_routes_to_function("\\cos", *p));
    EXPECT_FALSE(m::mi_routes_to_function("ab", *p));
    EXPECT_TRUE(m::mi_routes_to_function("a1", *p));
    EXPECT_TRUE(m::mi_routes_to_function("\\foo", *p));
}

TEST(StructurePredicates, FunctionHead) {
    const auto p = small_math_profile();
    struct Case {
        const char* xml;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"<mi>cos</mi>", true},
        {"<mi>ab</mi>", false},
        {"<mi>c</mi>", false},
        {"<mi>cos<mi>x</mi></mi>", false},
        {"<mi>\\foo</mi>", true},
        {"<mo>cos</mo>", true},
        {"<mo>ab</mo>", false},
        {"<msup><mi>cos</mi><mn>2</mn></msup>", true},
        {"<munder><mi>cos</mi><mi>n</mi></munder>", true},
        {"<msub><mrow><mi>cos</mi></mrow><mn>2</mn></msub>", false},
        {"<mrow><mi>cos</mi></mrow>", false},
        {"<msub/>", false},
    };
    for (const Case& c : cases) {
        const auto tree = xml(c.xml);
        EXPECT_EQ(m::is_function_head(tree.get(), *p), c.expected) << c.xml;
    }
    EXPECT_FALSE(m::is_function_head(nullptr, *p));
}

TEST(StructurePredicates, SingleStructureAndPeeling) {
    EXPECT_TRUE(call(m::is_single_structure, "<mrow><mrow><mi>x</mi></mrow></mrow>"));
    EXPECT_FALSE(call(m::is_single_structure, "<mrow><mi>x</mi><mi>y</mi></mrow>"));
    EXPECT_FALSE(call(m::is_single_structure, "<mi>  </mi>"));
    EXPECT_FALSE(call(m::is_single_structure, "<mo>+</mo>"));
    EXPECT_FALSE(call(m::is_single_structure, "<mtext>ab</mtext>"));
    EXPECT_FALSE(call(m::is_single_structure, "<mtable/>"));
    EXPECT_TRUE(call(m::is_single_structure, "<msqrt><mi>x</mi><mi>y</mi></msqrt>"));
    EXPECT_FALSE(m::is_single_structure(nullptr));

    const auto leaf = xml("<mi>x</mi>");
    EXPECT_EQ(m::peel_single_mrow(leaf.get()), leaf.get());
    const auto wrapped = xml("<mrow><mrow><mn>1</mn></mrow></mrow>");
    ASSERT_NE(m::peel_single_mrow(wrapped.get()), nullptr);
    EXPECT_EQ(m::peel_single_mrow(wrapped.get())->tag, "mn");
    EXPECT_EQ(m::peel_single_mrow(xml("<mrow/>").get()), nullptr);
    EXPECT_EQ(m::peel_single_mrow(nullptr), nullptr);
}

TEST(StructurePredicates, NumbersAndIdentifiers) {
    EXPECT_TRUE(call(m::is_atomic, "<mn>12</mn>"));
    EXPECT_FALSE(call(m::is_atomic, "<mi>x</mi>"));
    EXPECT_FALSE(call(m::is_atomic, "<mn>1<mi>x</mi></mn>"));
    EXPECT_FALSE(call(m::is_atomic, "<mn>  </mn>"));
    EXPECT_TRUE(call(m::is_single_digit_mn, "<mn>\u00B2</mn>"));
    EXPECT_TRUE(call(m::is_single_digit_mn, "<mn>\uFF13</mn>"));
    EXPECT_TRUE(call(m::is_single_digit_mn, "<mn> 7 </mn>"));
    EXPECT_FALSE(call(m::is_single_digit_mn, "<mn>12</mn>"));
    EXPECT_FALSE(call(m::is_single_digit_mn, "<mn>x</mn>"));
    EXPECT_TRUE(call(m::is_digits_mn, "<mn>2026</mn>"));
    EXPECT_FALSE(call(m::is_digits_mn, "<mn>1.5</mn>"));
    EXPECT_FALSE(call(m::is_digits_mn, "<mn></mn>"));
    EXPECT_TRUE(call(m::is_single_char_mi, "<mi>x</mi>"));
    EXPECT_TRUE(call(m::is_single_char_mi, "<mi> </mi>"));
    EXPECT_FALSE(call(m::is_single_char_mi, "<mi data-bk-span=\"0,1\">x</mi>"));
    EXPECT_FALSE(call(m::is_single_char_mi, "<mi mathvariant=\"italic\">x</mi>"));
    EXPECT_FALSE(call(m::is_single_char_mi, "<mi>xy</mi>"));
    EXPECT_FALSE(call(m::is_single_char_mi, "<mo>x</mo>"));
}

TEST(StructurePredicates, Antoine) {
    const auto p = small_math_profile();
    auto antoine = [&p](const char* num, const char* den) {
        const auto n = xml(num);
        const auto d = xml(den);
        return m::antoine_applies(n.get(), d.get(), *p);
    };
    EXPECT_TRUE(antoine("<mn>1</mn>", "<mn>2</mn>"));
    // 3 has an empty lowered cell, 4 none at all.
    EXPECT_FALSE(antoine("<mn>1</mn>", "<mn>3</mn>"));
    EXPECT_FALSE(antoine("<mn>1</mn>", "<mn>4</mn>"));
    EXPECT_FALSE(antoine("<mn>12</mn>", "<mn>2</mn>"));
    EXPECT_FALSE(antoine("<mrow><mn>1</mn></mrow>", "<mn>2</mn>"));
    const auto one = xml("<mn>1</mn>");
    EXPECT_FALSE(m::antoine_applies(one.get(), nullptr, *p));
}

// The fraction forms a profile with digits and lowered digits for 1 and 2
// and "cos" as a function leads to.
TEST(StructurePredicates, FractionFormTable) {
    struct Case {
        const char* numerator;
        const char* denominator;
        bool simplify_feature;
        bool antoine;
        bool simplifiable;
    };
    const std::vector<Case> cases = {
        {"<mn>1</mn>", "<mn>2</mn>", true, true, true},
        {"<mn>12</mn>", "<mn>34</mn>", true, false, true},
        {"<mi>a</mi>", "<mi>b</mi>", true, false, true},
        {"<msqrt><mi>x</mi></msqrt>", "<mn>2</mn>", true, false, true},
        {"<mrow><mi>a</mi><mo>+</mo><mi>b</mi></mrow>", "<mi>c</mi>", true, false, false},
        {"<mfrac><mi>a</mi><mi>b</mi></mfrac>", "<mi>c</mi>", true, false, false},
        {"<mfrac><mn>1</mn><mn>2</mn></mfrac>", "<mi>c</mi>", true, false, true},
        {"<mrow><mi>cos</mi><mi>\u03B1</mi></mrow>", "<mi>a</mi>", true, false, true},
        {"<mrow><mi>cos</mi><mn>2</mn><mi>\u03B1</mi></mrow>", "<mi>a</mi>", true, false, false},
        {"<mn>1</mn>", "<mn>2</mn>", false, true, false},
        {"<mi>a</mi>", "<mi>b</mi>", false, false, false},
    };
    for (const Case& c : cases) {
        const auto p = small_math_profile(c.simplify_feature);
        const auto n = xml(c.numerator);
        const auto d = xml(c.denominator);
        EXPECT_EQ(m::antoine_applies(n.get(), d.get(), *p), c.antoine) << c.numerator;
        EXPECT_EQ(m::fraction_simplifiable(n.get(), d.get(), *p), c.simplifiable) << c.numerator;
    }
}

TEST(StructurePredicates, FractionWithoutDenominatorIsNeverSimplifiable) {
    const auto p = small_math_profile();
    const auto n = xml("<mi>a</mi>");
    EXPECT_FALSE(m::fraction_simplifiable(n.get(), nullptr, *p));
    const auto frac = xml("<mfrac><mi>a</mi></mfrac>");
    EXPECT_FALSE(m::fraction_renders_simple(frac.get(), *p));
    EXPECT_FALSE(m::is_self_fenced(nullptr, *p));
}

TEST(StructurePredicates, FunctionApplication) {
    const auto p = small_math_profile();
    struct Case {
        const char* xml;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"<mrow><mi>cos</mi><mi>x</mi></mrow>", true},
        {"<mrow><mrow><mi>cos</mi><mi>x</mi></mrow></mrow>", true},
        {"<mrow><mi>cos</mi><mn>2</mn><mi>x</mi></mrow>", false},
        {"<mrow><mi>ab</mi><mi>x</mi></mrow>", false},
        {"<mrow><mi>cos</mi><mfrac><mi>a</mi><mi>b</mi></mfrac></mrow>", false},
        {"<mrow><mi>cos</mi><mfrac><mn>1</mn><mn>2</mn></mfrac></mrow>", true},
        {"<mi>cos</mi>", false},
    };
    for (const Case& c : cases) {
        const auto tree = xml(c.xml);
        EXPECT_EQ(m::is_function_application(tree.get(), *p), c.expected) << c.xml;
    }
}

}  // namespace
}  // namespace kelvara_test::math

namespace kelvara_test::math {
namespace {

namespace m = kelvara::backend::math;

// The profile's function table for the coalescing cases.
std::shared_ptr<const cfg::BrailleProfile> functions_profile(std::vector<const char*> names) {
    cfg::BrailleProfileFields f = text::small_fields();
    for (const char* name : names) f.math_functions.insert_or_assign(name, cfg::Cells{{1}});
    return text::make_profile(std::move(f));
}

// The coalesced tree written back as XML.
std::string coalesced(const char* input, const cfg::BrailleProfile& profile) {
    const m::ElementRef tree = xml(input);
    return kelvara::core::tostring(*m::coalesce_identifier_runs(tree, profile));
}

TEST(CoalesceIdentifierRuns, MergesFunctionNamesThenLetterWords) {
    const auto sin = functions_profile({"sin", "sinh", "cos"});
    const auto arcsin = functions_profile({"arcsin", "arc", "sin"});
    const auto split = functions_profile({"arc", "sin"});
    const auto none = functions_profile({});
    const auto single = functions_profile({"x"});
    struct Case {
        const char* input;
        const cfg::BrailleProfile* profile;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"<math><mi>s</mi><mi>i</mi><mi>n</mi><mi>x</mi></math>", sin.get(),
         "<math><mi>sin</mi><mi>x</mi></math>"},
        {"<math><mi>s</mi><mi>i</mi><mi>n</mi><mi>h</mi></math>", sin.get(),
         "<math><mi>sinh</mi></math>"},
        {"<math><mi>x</mi><mi>s</mi><mi>i</mi><mi>n</mi></math>", sin.get(),
         "<math><mi>x</mi><mi>sin</mi></math>"},
        // A name among single letters applies to them; beside two letters
        // or more its letters spell a word.
        {"<math><mi>x</mi><mi>s</mi><mi>i</mi><mi>n</mi><mi>x</mi></math>", sin.get(),
         "<math><mi>x</mi><mi>sin</mi><mi>x</mi></math>"},
        {"<math><mi>s</mi><mi>i</mi><mi>n</mi><mi>x</mi><mi>c</mi><mi>o</mi><mi>s</mi><mi>x</mi>"
         "</math>",
         sin.get(), "<math><mi>sin</mi><mi>x</mi><mi>cos</mi><mi>x</mi></math>"},
        {"<math><mi>s</mi><mi>i</mi><mi>n</mi><mi>c</mi><mi>e</mi></math>", sin.get(),
         "<math><mi>since</mi></math>"},
        {"<math><mi>b</mi><mi>a</mi><mi>s</mi><mi>i</mi><mi>n</mi></math>", sin.get(),
         "<math><mi>basin</mi></math>"},
        {"<math><mi>C</mi><mi>o</mi><mi>s</mi><mi>i</mi><mi>n</mi><mi>e</mi><mo>+</mo><mi>s</mi>"
         "<mi>i</mi><mi>n</mi><mi>y</mi></math>",
         sin.get(), "<math><mi>Cosine</mi><mo>+</mo><mi>sin</mi><mi>y</mi></math>"},
        {"<math><mi>a</mi><mi>r</mi><mi>c</mi><mi>s</mi><mi>i</mi><mi>n</mi></math>", arcsin.get(),
         "<math><mi>arcsin</mi></math>"},
        {"<math><mi>a</mi><mi>r</mi><mi>c</mi><mi>s</mi><mi>i</mi><mi>n</mi></math>", split.get(),
         "<math><mi>arc</mi><mi>sin</mi></math>"},
        {"<math><mi>S</mi><mi>I</mi><mi>N</mi></math>", sin.get(), "<math><mi>SIN</mi></math>"},
        {"<math><mi>s</mi><mi>i</mi><mi>n</mi></math>", none.get(), "<math><mi>sin</mi></math>"},
        {"<math><mi>x</mi><mi>x</mi></math>", single.get(), "<math><mi>xx</mi></math>"},
        {"<math><mi>a</mi><mi>b</mi><mn>2</mn></math>", none.get(),
         "<math><mi>ab</mi><mn>2</mn></math>"},
        {"<math><mo>+</mo><mi>a</mi><mo>+</mo></math>", none.get(),
         "<math><mo>+</mo><mi>a</mi><mo>+</mo></math>"},
        {"<math><mi mathvariant='normal'>a</mi><mi mathvariant='italic'>b</mi><mi>c</mi></math>",
         none.get(), "<math><mi>abc</mi></math>"},
        {"<math><mi>a</mi><mi mathvariant='bold'>b</mi><mi>c</mi></math>", none.get(),
         "<math><mi>a</mi><mi mathvariant=\"bold\">b</mi><mi>c</mi></math>"},
        {"<math><mi data-bk-span='0,1'>a</mi><mi data-bk-span='1,2'>b</mi></math>", none.get(),
         "<math><mi data-bk-span=\"0,2\">ab</mi></math>"},
        {"<math><mi data-bk-span='0,1'>a</mi><mi>b</mi></math>", none.get(),
         "<math><mi data-bk-span=\"0,1\">a</mi><mi>b</mi></math>"},
        // Spanned identifiers form no function name but one letter word.
        {"<math><mi data-bk-span='4,5'>s</mi><mi data-bk-span='5,6'>i</mi>"
         "<mi data-bk-span='6,7'>n</mi><mi data-bk-span='2,3'>x</mi></math>",
         sin.get(), "<math><mi data-bk-span=\"2,7\">sinx</mi></math>"},
        {"<math><msub><mi>s</mi><mi>i</mi></msub></math>", sin.get(),
         "<math><msub><mi>s</mi><mi>i</mi></msub></math>"},
        {"<math><mi>\u03B1</mi><mi>r</mi></math>", none.get(), "<math><mi>\u03B1r</mi></math>"},
        {"<math><mi>1</mi><mi>a</mi></math>", none.get(), "<math><mi>1</mi><mi>a</mi></math>"},
        {"<msqrt><mi>a</mi><mi>b</mi></msqrt>", none.get(), "<msqrt><mi>ab</mi></msqrt>"},
        {"<mtd><mi>a</mi><mi>b</mi></mtd>", none.get(), "<mtd><mi>ab</mi></mtd>"},
        {"<math data-bk-chem='1'><mi>N</mi><mi>a</mi></math>", none.get(),
         "<math data-bk-chem=\"1\"><mi>N</mi><mi>a</mi></math>"},
        {"<math><mrow><mi>a</mi></mrow></math>", none.get(),
         "<math><mrow><mi>a</mi></mrow></math>"},
    };
    for (const Case& c : cases) EXPECT_EQ(coalesced(c.input, *c.profile), c.expected) << c.input;
}

TEST(CoalesceIdentifierRuns, RebuildsOnlyThePathThatChanged) {
    const auto sin = functions_profile({"sin"});
    const m::ElementRef tree =
        xml("<math a='1'><mfrac b='2'><mrow c='3'>t<mi>s</mi><mi>i</mi><mi>n</mi></mrow>"
            "<mi>y</mi></mfrac>tail<mi>z</mi></math>");
    const m::ElementRef out = m::coalesce_identifier_runs(tree, *sin);
    ASSERT_NE(out, tree);
    const auto frac_in = tree->children[0].get();
    const auto frac_out = out->children[0].get();
    EXPECT_NE(frac_in, frac_out);
    EXPECT_EQ(frac_out->tag, "mfrac");
    EXPECT_EQ(*frac_out->get("b"), "2");
    EXPECT_EQ(frac_out->tail, "tail");
    EXPECT_EQ(frac_out->children[0]->text, "t");
    EXPECT_EQ(*frac_out->children[0]->get("c"), "3");
    // The denominator and the other child are the input's own elements.
    EXPECT_EQ(frac_out->children[1].get(), frac_in->children[1].get());
    EXPECT_EQ(out->children[1].get(), tree->children[1].get());
    EXPECT_EQ(kelvara::core::tostring(*out),
              "<math a=\"1\"><mfrac b=\"2\"><mrow c=\"3\">t<mi>sin</mi></mrow><mi>y</mi></mfrac>"
              "tail<mi>z</mi></math>");
}

TEST(CoalesceIdentifierRuns, ReturnsTheInputItselfWhenNothingMerges) {
    const auto sin = functions_profile({"sin"});
    for (const char* text :
         {"<math><mi>x</mi><mo>+</mo><mn>1</mn></math>",
          "<math><mrow><mi>a</mi></mrow><mfrac><mi>a</mi><mi>b</mi></mfrac></math>",
          "<math data-bk-chem='1'><mi>s</mi><mi>i</mi><mi>n</mi></math>"}) {
        const m::ElementRef tree = xml(text);
        EXPECT_EQ(m::coalesce_identifier_runs(tree, *sin), tree) << text;
    }
}

TEST(CoalesceIdentifierRuns, LongRowsOfLettersCostLinearTime) {
    const auto sin = functions_profile({"sin", "arcsin"});
    auto root = kelvara::core::make_element("math");
    for (int i = 0; i < 30000; ++i) {
        auto mi = kelvara::core::make_element("mi");
        mi->text = "\xCE\xB1";  // an eligible letter spelling no name
        root->append(std::move(mi));
        auto mo = kelvara::core::make_element("mo");
        mo->text = std::string("+");
        if (i % 2 == 0) root->append(std::move(mo));
    }
    const m::ElementRef tree = std::move(root);
    const auto started = std::chrono::steady_clock::now();
    const m::ElementRef out = m::coalesce_identifier_runs(tree, *sin);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_NE(out, tree);
    // Linear work stays far below this even in a sanitizer build; a search
    // of every remaining length from every position would not.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count(), 30);
}

}  // namespace
}  // namespace kelvara_test::math
