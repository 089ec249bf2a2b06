// Matrices, determinants and equation systems: the sibling walker's
// recognition of fenced tables and brace systems, the column-aligned and
// row-by-row notations, and the region, palette and segment cells the layout
// renderer reads. Test profile: "(" 12356, ")" 23456, "[" 123567,
// "]" 234567, "|" 4568, "{" 246, "}" 135 (delimiters, no spacing);
// matrix.op_prefix 458; cases.first 1347, middle 1357, last 1457.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelvara/backend/math/entry.hpp"
#include "kelvara/backend/math/handlers/leaf_fixtures.hpp"
#include "kelvara/backend/math/struct_fixtures.hpp"
#include "kelvara/core/errors.hpp"
#include "kelvara/frontend/math/entry.hpp"

namespace {

using namespace kelvara_test::math_struct;
using Expect = std::vector<std::string>;

Expect letter(const char* dots) {
    return {"56 math_identifier", std::string(dots) + " math_identifier"};
}
Expect blanks(int n) { return Expect(static_cast<std::size_t>(n), "- space"); }

const Expect HANG_OPEN = {"- hang_open"};
const Expect HANG_CLOSE = {"- hang_close"};
const Expect BREAK = {"- line_break"};
const Expect BLANK = {"- space"};
const Expect LP = {"12356 math_delim"};
const Expect RP = {"23456 math_delim"};
const Expect NUM = {"3456 number_sign"};
const Expect A = letter("1"), B = letter("12"), C = letter("14"), D = letter("145");
const Expect X = letter("1346"), Y = letter("13456"), Z = letter("1356");
const Expect CASES_OPEN = {"- cases_open"};
const Expect CASES_CLOSE = {"- cases_close"};
const Expect PALETTE = {"1347 cases_palette", "1357 cases_palette", "1457 cases_palette"};
const Expect FIRST = {"1347 math_delim"}, MIDDLE = {"1357 math_delim"}, LAST = {"1457 math_delim"};

const char* const TABLE_ABCD =
    "<mtable><mtr><mtd><mi>a</mi></mtd><mtd><mi>b</mi></mtd></mtr>"
    "<mtr><mtd><mi>c</mi></mtd><mtd><mi>d</mi></mtd></mtr></mtable>";

std::string row(const std::string& open, const std::string& close) {
    return "<mrow><mo>" + open + "</mo>" + TABLE_ABCD + "<mo>" + close + "</mo></mrow>";
}

struct Case {
    std::string name;
    std::string mathml;
    Expect expected;
};

// A formula typed in LaTeX, through the math frontend and the backend's entry.
Expect translate(const std::string& latex) {
    const auto profile = struct_profile();
    kelvara::core::MathContext mctx("struct", {.source = "latex"});
    const kelvara::ir::serde::XmlTree tree = kelvara::frontend::math::parse_math_tree(latex, mctx);
    auto warnings = std::make_shared<kelvara::core::WarningCollector>();
    kelvara::core::BackendContext backend("struct", {.warnings = warnings});
    const auto cells =
        kelvara::backend::math::translate_tree(tree, backend, *profile, {.surface = latex});
    return describe(cells);
}

TEST(Matrices, FencedTablesAreWrittenRowByRowBetweenTheirFences) {
    const auto profile = struct_profile();
    const Expect square =
        join({HANG_OPEN, LP, A, BLANK, B, RP, BREAK, LP, C, BLANK, D, RP, HANG_CLOSE});
    const std::vector<Case> cases = {
        {"pmatrix", row("(", ")"), square},
        {"bmatrix", row("[", "]"),
         join({HANG_OPEN,
               {"123567 math_delim"},
               A,
               BLANK,
               B,
               {"234567 math_delim"},
               BREAK,
               {"123567 math_delim"},
               C,
               BLANK,
               D,
               {"234567 math_delim"},
               HANG_CLOSE})},
        {"determinant", row("|", "|"),
         join({HANG_OPEN,
               {"4568 math_delim"},
               A,
               BLANK,
               B,
               {"4568 math_delim"},
               BREAK,
               {"4568 math_delim"},
               C,
               BLANK,
               D,
               {"4568 math_delim"},
               HANG_CLOSE})},
        {"mixed fences are accepted", row("(", "]"),
         join({HANG_OPEN,
               LP,
               A,
               BLANK,
               B,
               {"234567 math_delim"},
               BREAK,
               LP,
               C,
               BLANK,
               D,
               {"234567 math_delim"},
               HANG_CLOSE})},
        {"fences with blanks around them", row(" ( ", " ) "), square},
        {"a bare table takes parentheses", std::string("<mrow>") + TABLE_ABCD + "</mrow>", square},
        {"an opening fence without a closing one is an operator",
         std::string("<mrow><mo>(</mo>") + TABLE_ABCD + "</mrow>", join({LP, square})},
        {"braces on both sides are neither a matrix nor a system", row("{", "}"),
         join({{"246 math_delim"}, square, {"135 math_delim"}})},
    };
    for (const Case& c : cases) {
        const Translation r = run(*profile, c.mathml);
        EXPECT_EQ(r.described(), c.expected) << c.name;
        EXPECT_TRUE(r.warnings.empty()) << c.name;
    }
}

TEST(Matrices, ColumnsAreAsWideAsTheirWidestElement) {
    const auto profile = struct_profile();
    // 1 is 2 cells (number sign, digit), 10 is 3, 100 is 4.
    const Expect one = join({NUM, {"1 math_digit"}});
    const Expect ten = join({NUM, {"1 math_digit", "245 math_digit"}});
    const Expect hundred = join({NUM, {"1 math_digit", "245 math_digit", "245 math_digit"}});
    const std::vector<Case> cases = {
        {"unequal widths, full matrix",
         "<mrow><mo>(</mo><mtable><mtr><mtd><mn>1</mn></mtd><mtd><mn>100</mn></mtd></mtr>"
         "<mtr><mtd><mn>10</mn></mtd><mtd><mn>1</mn></mtd></mtr></mtable><mo>)</mo></mrow>",
         join({HANG_OPEN, LP, one, blanks(1), BLANK, hundred, RP, BREAK, LP, ten, BLANK, one,
               blanks(2), RP, HANG_CLOSE})},
        {"diagonal with omitted zeros: every row 11 cells wide",
         "<mrow><mo>(</mo><mtable>"
         "<mtr><mtd><mn>1</mn></mtd><mtd/><mtd/></mtr>"
         "<mtr><mtd/><mtd><mn>10</mn></mtd><mtd/></mtr>"
         "<mtr><mtd/><mtd/><mtd><mn>100</mn></mtd></mtr>"
         "</mtable><mo>)</mo></mrow>",
         join({HANG_OPEN, LP,    one,     BLANK, blanks(3), BLANK, blanks(4), RP, BREAK,     LP,
               blanks(2), BLANK, ten,     BLANK, blanks(4), RP,    BREAK,     LP, blanks(2), BLANK,
               blanks(3), BLANK, hundred, RP,    HANG_CLOSE})},
        {"a short row is filled out to the full width",
         "<mrow><mo>(</mo><mtable><mtr><mtd><mi>a</mi></mtd><mtd><mi>b</mi></mtd></mtr>"
         "<mtr><mtd><mi>c</mi></mtd></mtr></mtable><mo>)</mo></mrow>",
         join({HANG_OPEN, LP, A, BLANK, B, RP, BREAK, LP, C, BLANK, blanks(2), RP, HANG_CLOSE})},
        {"an all-omitted column has width 0: two adjacent blanks",
         "<mrow><mo>(</mo><mtable><mtr><mtd><mi>a</mi></mtd><mtd/><mtd><mi>b</mi></mtd></mtr>"
         "</mtable><mo>)</mo></mrow>",
         join({HANG_OPEN, LP, A, BLANK, BLANK, B, RP, HANG_CLOSE})},
        {"rows without cells: the delimiters side by side",
         "<mrow><mo>(</mo><mtable><mtr/><mtr/></mtable><mo>)</mo></mrow>",
         join({HANG_OPEN, LP, RP, BREAK, LP, RP, HANG_CLOSE})},
        {"an operator inside a cell takes the matrix mark in place of its blank",
         "<mrow><mo>(</mo><mtable><mtr><mtd><mi>a</mi><mo>+</mo><mi>b</mi></mtd></mtr>"
         "</mtable><mo>)</mo></mrow>",
         join({HANG_OPEN, LP, A, {"458 math_op", "235 math_op"}, BLANK, B, RP, HANG_CLOSE})},
    };
    for (const Case& c : cases) {
        const Translation r = run(*profile, c.mathml);
        EXPECT_EQ(r.described(), c.expected) << c.name;
    }
}

TEST(Matrices, ACellSpanningLinesSwitchesToRowByRow) {
    const auto profile = struct_profile();
    // A nested table in the last cell; an empty cell keeps its separator, so
    // two blanks stand together; rows are not padded.
    const Translation r =
        run(*profile,
            "<mrow><mo>[</mo><mtable>"
            "<mtr><mtd><mi>a</mi></mtd><mtd/><mtd><mtable><mtr><mtd><mi>b</mi></mtd>"
            "</mtr></mtable></mtd></mtr>"
            "<mtr><mtd><mi>c</mi></mtd></mtr>"
            "</mtable><mo>]</mo></mrow>");
    EXPECT_EQ(r.described(), join({HANG_OPEN,
                                   {"123567 math_delim"},
                                   A,
                                   BLANK,
                                   BLANK,
                                   HANG_OPEN,
                                   LP,
                                   B,
                                   RP,
                                   HANG_CLOSE,
                                   {"234567 math_delim"},
                                   BREAK,
                                   {"123567 math_delim"},
                                   C,
                                   {"234567 math_delim"},
                                   HANG_CLOSE}));
}

TEST(Matrices, EmptyTablesWarnAndWriteNothing) {
    const auto profile = struct_profile();
    const std::vector<std::string> inputs = {
        "<mrow><mo>(</mo><mtable/><mo>)</mo></mrow>",
        "<mrow><mtable><mtd><mi>a</mi></mtd></mtable></mrow>",
    };
    for (const auto& mathml : inputs) {
        const Translation r = run(*profile, mathml, {.span = Span(3, 9)});
        EXPECT_TRUE(r.cells.empty()) << mathml;
        ASSERT_EQ(r.warnings.size(), 1u) << mathml;
        EXPECT_EQ(r.warnings[0].code, "MATH_UNSUPPORTED_ELEMENT");
        EXPECT_EQ(r.warnings[0].message, "<mtable> has no <mtr> rows; skipping empty matrix");
        EXPECT_EQ(r.warnings[0].level, kelvara::core::WarningLevel::warn);
        EXPECT_EQ(r.warnings[0].span, Span(3, 9));
        EXPECT_EQ(r.warnings[0].source, "backend.math");
    }
    const Translation sys = run(*profile, "<mrow><mo>{</mo><mtable/></mrow>");
    EXPECT_TRUE(sys.cells.empty());
    ASSERT_EQ(sys.warnings.size(), 1u);
    EXPECT_EQ(sys.warnings[0].message, "<mtable> cases has no <mtr> rows; skipping empty system");
}

TEST(Matrices, RegionCellsCarryTheSpanOfTheWalkedSequence) {
    const auto profile = struct_profile();
    const Translation r =
        run(*profile,
            "<mrow><mo data-bk-span=\"1,2\">(</mo><mtable><mtr><mtd>"
            "<mi data-bk-span=\"3,4\">a</mi></mtd></mtr></mtable><mo>)</mo></mrow>",
            {.span = Span(0, 9)});
    ASSERT_EQ(r.described(), join({HANG_OPEN, LP, A, RP, HANG_CLOSE}));
    EXPECT_EQ(r.cells[0].source_span(), Span(0, 9));
    EXPECT_EQ(r.cells[1].source_span(), Span(0, 9));
    EXPECT_EQ(r.cells[2].source_span(), Span(3, 4));
    EXPECT_EQ(r.cells[4].source_span(), Span(0, 9));
}

TEST(Matrices, FunctionArgumentFlagInsideCells) {
    const auto profile = struct_profile();
    const Translation r =
        run(*profile,
            "<mrow><mo>(</mo><mtable><mtr><mtd><mi>cos</mi><mfrac><mi>a</mi><mi>b</mi>"
            "</mfrac></mtd></mtr></mtable><mo>)</mo><mfrac><mi>a</mi><mi>b</mi></mfrac>"
            "</mrow>");
    Expect fractions;
    for (const auto& cell : r.cells) {
        if (cell.role().value_or("").rfind("math_fraction_", 0) == 0) {
            fractions.push_back(describe(cell));
        }
    }
    // In the cell: bracketed; after the closing fence: the simple form.
    EXPECT_EQ(fractions, (Expect{"7 math_fraction_open", "34 math_fraction_bar",
                                 "8 math_fraction_close", "34 math_fraction_bar"}));
}

TEST(EquationSystems, OneSegmentPerEquation) {
    const auto profile = struct_profile();
    auto system = [](const std::string& rows, const std::string& after = "") {
        return "<mrow><mo>{</mo><mtable>" + rows + "</mtable>" + after + "</mrow>";
    };
    const std::string rx = "<mtr><mtd><mi>x</mi></mtd></mtr>";
    const std::string ry = "<mtr><mtd><mi>y</mi></mtd></mtr>";
    const std::string rz = "<mtr><mtd><mi>z</mi></mtd></mtr>";
    const std::vector<Case> cases = {
        {"three equations: first, middle, last", system(rx + ry + rz),
         join({CASES_OPEN, PALETTE, FIRST, BLANK, X, BREAK, MIDDLE, BLANK, Y, BREAK, LAST, BLANK, Z,
               CASES_CLOSE})},
        {"two equations: first and last, the palette still whole", system(rx + rz),
         join({CASES_OPEN, PALETTE, FIRST, BLANK, X, BREAK, LAST, BLANK, Z, CASES_CLOSE})},
        {"four equations: two middle segments", system(rx + ry + ry + rz),
         join({CASES_OPEN, PALETTE, FIRST, BLANK, X, BREAK, MIDDLE, BLANK, Y, BREAK, MIDDLE, BLANK,
               Y, BREAK, LAST, BLANK, Z, CASES_CLOSE})},
        {"closed by an empty fence (\\right.)", system(rx + rz, "<mo></mo>"),
         join({CASES_OPEN, PALETTE, FIRST, BLANK, X, BREAK, LAST, BLANK, Z, CASES_CLOSE})},
        {"one equation: an ordinary brace before the row", system(rx),
         join({{"246 math_delim"}, X})},
        {"cells of a row one blank apart, not aligned",
         system("<mtr><mtd><mi>x</mi></mtd><mtd><mi>y</mi></mtd></mtr>" + rz),
         join(
             {CASES_OPEN, PALETTE, FIRST, BLANK, X, BLANK, Y, BREAK, LAST, BLANK, Z, CASES_CLOSE})},
        {"an omitted cell aligns every row, without trailing blanks",
         system("<mtr><mtd><mi>x</mi></mtd><mtd><mi>y</mi></mtd></mtr>"
                "<mtr><mtd/><mtd><mn>10</mn></mtd></mtr>"
                "<mtr><mtd><mi>z</mi></mtd><mtd/></mtr>"),
         join({CASES_OPEN,
               PALETTE,
               FIRST,
               BLANK,
               X,
               BLANK,
               Y,
               BREAK,
               MIDDLE,
               BLANK,
               blanks(2),
               BLANK,
               NUM,
               {"1 math_digit", "245 math_digit"},
               BREAK,
               LAST,
               BLANK,
               Z,
               CASES_CLOSE})},
        {"operators in an equation keep their ordinary blanks",
         system("<mtr><mtd><mi>x</mi><mo>=</mo><mn>1</mn></mtd></mtr>" + rz),
         join({CASES_OPEN,
               PALETTE,
               FIRST,
               BLANK,
               X,
               BLANK,
               {"2356 math_rel"},
               BLANK,
               NUM,
               {"1 math_digit"},
               BREAK,
               LAST,
               BLANK,
               Z,
               CASES_CLOSE})},
    };
    for (const Case& c : cases) {
        const Translation r = run(*profile, c.mathml);
        EXPECT_EQ(r.described(), c.expected) << c.name;
        EXPECT_TRUE(r.warnings.empty()) << c.name;
    }
}

TEST(EquationSystems, AMissingSegmentWritesNoCellButKeepsItsBlank) {
    auto fields = struct_fields();
    fields.math_structures.insert_or_assign("cases.middle", kelvara::core::config::Cells{});
    const auto profile = std::make_shared<const kelvara::core::config::BrailleProfile>(fields);
    const Translation r =
        run(*profile,
            "<mrow><mo>{</mo><mtable><mtr><mtd><mi>x</mi></mtd></mtr><mtr><mtd><mi>y"
            "</mi></mtd></mtr><mtr><mtd><mi>z</mi></mtd></mtr></mtable></mrow>");
    EXPECT_EQ(r.described(), join({CASES_OPEN,
                                   {"1347 cases_palette", "1457 cases_palette"},
                                   FIRST,
                                   BLANK,
                                   X,
                                   BREAK,
                                   BLANK,
                                   Y,
                                   BREAK,
                                   LAST,
                                   BLANK,
                                   Z,
                                   CASES_CLOSE}));
}

TEST(Matrices, LargeTablesStayLinear) {
    const auto profile = struct_profile();
    const int n = 120;
    std::string mathml = "<mrow><mo>(</mo><mtable>";
    for (int i = 0; i < n; ++i) {
        mathml += "<mtr>";
        for (int j = 0; j < n; ++j) mathml += (i == j) ? "<mtd><mi>x</mi></mtd>" : "<mtd/>";
        mathml += "</mtr>";
    }
    mathml += "</mtable><mo>)</mo></mrow>";
    const Translation r = run(*profile, mathml);
    // Per row: two delimiters, n columns of width 2 and n - 1 separators.
    const std::size_t per_row = 2 + 2 * n + (n - 1);
    EXPECT_EQ(r.cells.size(), 2 + n * per_row + (n - 1));
}

// Hostile shapes through the backend's entry: tables nested past the depth
// limit are refused whole; a system of many equations is written in one
// linear pass.
TEST(Matrices, HostileTablesAreBounded) {
    const auto profile = struct_profile();
    auto translate = [&](const std::string& mathml) {
        auto warnings = std::make_shared<kelvara::core::WarningCollector>();
        kelvara::core::BackendContext backend("struct", {.warnings = warnings});
        const kelvara::ir::serde::XmlTree tree = kelvara::core::safe_fromstring(mathml);
        auto cells = kelvara::backend::math::translate_tree(tree, backend, *profile,
                                                            {.surface = "m", .span = Span(0, 1)});
        return std::make_pair(std::move(cells), warnings->warnings());
    };
    // 20,000 tables, each in the one cell of the one before.
    std::string nested;
    const int depth = 20000;
    for (int i = 0; i < depth; ++i) nested += "<mtable><mtr><mtd>";
    nested += "<mi>x</mi>";
    for (int i = 0; i < depth; ++i) nested += "</mtd></mtr></mtable>";
    const auto [deep_cells, deep_warnings] = translate("<math>" + nested + "</math>");
    EXPECT_EQ(deep_cells.size(), 1u);
    ASSERT_EQ(deep_warnings.size(), 1u);
    EXPECT_EQ(deep_warnings[0].code, "MATH_ERROR");

    // A system of 5,000 equations.
    std::string rows;
    for (int i = 0; i < 5000; ++i) rows += "<mtr><mtd><mi>x</mi></mtd></mtr>";
    const auto [wide_cells, wide_warnings] =
        translate("<math><mo>{</mo><mtable>" + rows + "</mtable></math>");
    EXPECT_TRUE(wide_warnings.empty());
    // Open, palette of 3, close; per row a segment, a blank and x (2 cells),
    // and a break between rows.
    EXPECT_EQ(wide_cells.size(), 5u + 5000u * 4u + 4999u);
}

TEST(Matrices, ShippedProfiles) { kelvara_test::math_leaves::run_case_file("matrices.txt"); }

// Formulas typed in LaTeX, through the math frontend and the backend's
// entry: the shapes the converter writes for matrix environments, cases and
// \left\{ ... \right. reach the right writers.
TEST(Matrices, FormulasTypedInLatex) {
    const Expect square =
        join({HANG_OPEN, LP, A, BLANK, B, RP, BREAK, LP, C, BLANK, D, RP, HANG_CLOSE});
    const Expect system =
        join({CASES_OPEN,        PALETTE,    FIRST, BLANK, X, BLANK, {"2356 math_rel"}, BLANK, NUM,
              {"1 math_digit"},  BREAK,      LAST,  BLANK, Y, BLANK, {"2356 math_rel"}, BLANK, NUM,
              {"12 math_digit"}, CASES_CLOSE});
    EXPECT_EQ(translate("$\\begin{pmatrix}a & b\\\\ c & d\\end{pmatrix}$"), square);
    EXPECT_EQ(translate("$\\begin{cases}x=1\\\\ y=2\\end{cases}$"), system);
    EXPECT_EQ(translate("$\\left\\{\\begin{array}{l}x=1\\\\y=2\\end{array}\\right.$"), system);
    EXPECT_EQ(translate("$\\begin{vmatrix}a & b\\\\ c & d\\end{vmatrix}$"),
              join({HANG_OPEN,
                    {"4568 math_delim"},
                    A,
                    BLANK,
                    B,
                    {"4568 math_delim"},
                    BREAK,
                    {"4568 math_delim"},
                    C,
                    BLANK,
                    D,
                    {"4568 math_delim"},
                    HANG_CLOSE}));
}

// A formula aligned at its relations (aligned, split, align*: columns
// justified right, left, as the LaTeX reader puts it on the table and
// pandoc's MathML on each cell) is one braille line per print line, its
// parts joined, without a matrix row's parentheses or padding; a centred
// table is still a matrix.
TEST(Matrices, FormulasAlignedAtTheirRelationsAreWrittenLineByLine) {
    const auto profile = struct_profile();
    const Expect EQ = {"2356 math_rel"};
    const Expect ONE = join({NUM, {"1 math_digit"}}), TWO = join({NUM, {"12 math_digit"}});
    const Expect two_lines =
        join({HANG_OPEN, X, BLANK, EQ, BLANK, ONE, BREAK, Y, BLANK, EQ, BLANK, TWO, HANG_CLOSE});
    const Expect continued =
        join({HANG_OPEN, X, BLANK, EQ, BLANK, ONE, BREAK, EQ, BLANK, TWO, HANG_CLOSE});
    const Expect side_by_side =
        join({HANG_OPEN, X, BLANK, EQ, BLANK, ONE, BLANK, Y, BLANK, EQ, BLANK, TWO, HANG_CLOSE});
    struct Typed {
        const char* latex;
        Expect expected;
    };
    for (const Typed& t : std::vector<Typed>{
             {"$\\begin{aligned}x&=1\\\\y&=2\\end{aligned}$", two_lines},
             {"$\\begin{align*}x&=1\\\\y&=2\\end{align*}$", two_lines},
             {"$\\begin{split}x&=1\\\\&=2\\end{split}$", continued},
             {"$\\begin{eqnarray*}x&=&1\\\\y&=&2\\end{eqnarray*}$", two_lines},
             {"$\\begin{aligned}x&=1&y&=2\\end{aligned}$", side_by_side},
         })
        EXPECT_EQ(translate(t.latex), t.expected) << t.latex;
    const auto cell = [](const char* align, const char* body) {
        return std::string("<mtd columnalign=\"") + align + "\">" + body + "</mtd>";
    };
    const std::string pandoc_aligned = "<mtable><mtr>" + cell("right", "<mi>x</mi>") +
                                       cell("left", "<mo>=</mo><mn>1</mn>") + "</mtr><mtr>" +
                                       cell("right", "<mi>y</mi>") +
                                       cell("left", "<mo>=</mo><mn>2</mn>") + "</mtr></mtable>";
    EXPECT_EQ(run(*profile, pandoc_aligned).described(), two_lines);
    const std::string centred = "<mtable><mtr>" + cell("center", "<mi>a</mi>") +
                                cell("center", "<mi>b</mi>") + "</mtr><mtr>" +
                                cell("center", "<mi>c</mi>") + cell("center", "<mi>d</mi>") +
                                "</mtr></mtable>";
    EXPECT_EQ(run(*profile, centred).described(),
              join({HANG_OPEN, LP, A, BLANK, B, RP, BREAK, LP, C, BLANK, D, RP, HANG_CLOSE}));
}

// In strict mode the first warning raises out of a cell; the matrix-cell
// flag is back to its earlier value all the same.
TEST(Matrices, MatrixCellFlagIsRestoredWhenACellRaises) {
    const auto profile = struct_profile();
    const auto tree = kelvara::core::safe_fromstring(
        "<mrow><mo>(</mo><mtable><mtr><mtd><mi>\u00C5</mi></mtd></mtr></mtable><mo>)</mo></mrow>");
    for (const char* table : {"aligned", "row by row"}) {
        auto warnings = std::make_shared<kelvara::core::WarningCollector>();
        kelvara::core::BackendContext backend("struct", {.mode = "strict", .warnings = warnings});
        kelvara::backend::math::MathBrailleContext mctx(
            {.profile = *profile, .backend = backend, .span = Span(0, 5)});
        std::vector<BrailleCell> cells;
        const std::string row_by_row =
            "<mrow><mo>(</mo><mtable><mtr><mtd><mi>\u00C5</mi><mspace linebreak=\"newline\"/>"
            "</mtd></mtr></mtable><mo>)</mo></mrow>";
        const auto input =
            std::string(table) == "aligned" ? tree : kelvara::core::safe_fromstring(row_by_row);
        EXPECT_THROW(kelvara::backend::math::emit_element(cells, mctx, *input),
                     kelvara::core::StrictModeError)
            << table;
        EXPECT_FALSE(mctx.in_matrix_cell) << table;
    }
}

// Every cell is rendered once, before any delimiter is written: the cells'
// warnings come once each, in row-major order, ahead of the delimiters'.
TEST(Matrices, CellWarningsComeOnceInRowMajorOrderBeforeTheDelimiters) {
    auto fields = struct_fields();
    fields.math_symbols = {};
    const auto profile = std::make_shared<const kelvara::core::config::BrailleProfile>(fields);
    const Translation r = run(*profile,
                              "<mrow><mo>(</mo><mtable>"
                              "<mtr><mtd><mi>\u00C5</mi></mtd><mtd><mi>\u00C9</mi></mtd></mtr>"
                              "<mtr><mtd><mi>\u00D8</mi></mtd><mtd/></mtr>"
                              "</mtable><mo>)</mo></mrow>");
    std::vector<std::string> surfaces;
    for (const auto& w : r.warnings) surfaces.push_back(w.surface.value_or("?"));
    EXPECT_EQ(surfaces,
              (std::vector<std::string>{"\u00C5", "\u00C9", "\u00D8", "(", ")", "(", ")"}));
}

}  // namespace
