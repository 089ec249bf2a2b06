// No two different school formulas may be written with the same cells in the
// shipped Chinese profiles. The formulas are generated from parts: numbers of
// one and two digits, numeric fractions, degrees, per cent, factorials and
// absolute values, joined by every operation, relation, set and logic sign;
// each is translated through the math backend and the cell strings are
// compared. A sign whose cells could be read as part of the number before it
// (plus after 6 read as the denominator 6) shows up here as a pair.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kelvara/backend/math/entry.hpp"
#include "kelvara/backend/math/math_fixtures.hpp"
#include "kelvara/core/config/loader.hpp"
#include "kelvara/frontend/math/normalizer.hpp"

namespace kelvara_test::math {
namespace {

namespace m = kelvara::backend::math;

// One piece of a formula: how it prints and its MathML.
struct Part {
    std::string print;
    std::string mathml;
};

Part number(const std::string& digits) { return {digits, "<mn>" + digits + "</mn>"}; }

std::string escaped(const std::string& text) {
    if (text == "<") return "&lt;";
    if (text == ">") return "&gt;";
    return text;
}

Part sign(const std::string& text) { return {text, "<mo>" + escaped(text) + "</mo>"}; }

// The cells of one MathML formula, as dots text, read in `ctx`.
std::string formula_dots(const std::string& mathml, const cfg::BrailleProfile& profile,
                         kelvara::core::BackendContext& ctx) {
    return dots_text(m::translate_tree(xml(mathml), ctx, profile, {.span = Span(0, 1)}));
}

Part fraction(const std::string& top, const std::string& bottom) {
    return {top + "/" + bottom, "<mfrac><mn>" + top + "</mn><mn>" + bottom + "</mn></mfrac>"};
}

// The binomial coefficient: the entries over each other without a rule,
// between parentheses.
Part binomial(const std::string& top, const std::string& bottom) {
    return {"C(" + top + "," + bottom + ")", "<mrow><mo>(</mo><mfrac linethickness=\"0\"><mn>" +
                                                 top + "</mn><mn>" + bottom +
                                                 "</mn></mfrac><mo>)</mo></mrow>"};
}

Part after(const Part& base, const std::string& postfix) {
    return {base.print + postfix, base.mathml + "<mo>" + postfix + "</mo>"};
}

Part bars(const Part& inner) {
    return {"|" + inner.print + "|", "<mrow><mo>|</mo>" + inner.mathml + "<mo>|</mo></mrow>"};
}

// A term between a pair of brackets: the plain square brackets and the
// floor and ceiling brackets, which must read apart from them and from
// each other.
Part bracketed(const std::string& open, const Part& inner, const std::string& close) {
    return {open + inner.print + close,
            "<mrow><mo>" + open + "</mo>" + inner.mathml + "<mo>" + close + "</mo></mrow>"};
}

const std::vector<std::string>& one_digit_numbers() {
    static const std::vector<std::string> out = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
    return out;
}

// Two-digit numbers whose last digit runs through every digit.
const std::vector<std::string>& two_digit_numbers() {
    static const std::vector<std::string> out = {"10", "21", "32", "43", "54",
                                                 "65", "76", "87", "98", "19"};
    return out;
}

// Signs standing between two operands: operations, relations, set and logic
// signs, ratio and list separators. One character per sign: the aliases a
// table maps to the same cells on purpose (hyphen-minus for minus, the
// slanted and the double-bar less-or-equal, the tilde operator for the similarity sign of
// Chinese textbooks, the long maps-to arrow for the maps-to arrow) stand for
// the same formula and are left out, and so is
// the slash, which is written as the fraction line it means. The residue
// word mod is a function name standing between its operands.
const std::vector<std::string>& infix_signs() {
    static const std::vector<std::string> out = {
        "+",      "\u2212", "\u00B1", "\u2213", "\u00D7", "\u22C5", "\u00F7", "=",
        "\u2260", "<",      ">",      "\u2264", "\u2265", "\u2248", "\u2261", "\u221D",
        "\u2245", "\u223D", "\u226A", "\u226B", "\u2208", "\u2209", "\u2282", "\u2286",
        "\u2283", "\u2287", "\u2284", "\u222A", "\u2229", "\u2227", "\u2228", "\u21D2",
        "\u21D4", "\u2192", "\u2190", "\u2194", "\u2225", "\u22A5", ":",      ",",
        ";",      "\u2234", "\u2235", "mod",    "\u2216", "\u21A6", "\u2243"};
    return out;
}

// Signs standing before an operand, the limit words, the probability and
// function names among them.
const std::vector<std::string>& prefix_signs() {
    static const std::vector<std::string> out = {
        "\u2212",  "+",       "\u00B1",   "\u00AC", "\u2220", "\u25B3", "\u2200", "\u2203",
        "\u2207",  "\u2202",  "\u2211",   "\u220F", "\u22C3", "\u22C2", "\u222B", "lim inf",
        "lim sup", "inj lim", "proj lim", "Pr",     "\u00A7", "hom",    "deg",    "coth"};
    return out;
}

// Signs standing after a number: degrees, minutes, seconds, per cent,
// factorial, the triple prime and the daggers.
const std::vector<std::string>& postfix_signs() {
    static const std::vector<std::string> out = {"\u00B0", "\u2032", "\u2033", "%",
                                                 "!",      "\u2034", "\u2020", "\u2021"};
    return out;
}

// Operands of the generated formulas.
std::vector<Part> operands() {
    std::vector<Part> out;
    std::vector<Part> numbers;
    for (const auto& d : one_digit_numbers()) numbers.push_back(number(d));
    for (const auto& d : two_digit_numbers()) numbers.push_back(number(d));
    out.insert(out.end(), numbers.begin(), numbers.end());
    // Fractions with one- and two-digit parts.
    for (const auto& top : {"1", "3", "6", "12", "65"})
        for (const auto& bottom : {"2", "4", "6", "7", "8", "0", "10", "23", "98"})
            out.push_back(fraction(top, bottom));
    // Binomial coefficients of the same entries as fractions above.
    for (const auto& [top, bottom] : std::vector<std::pair<std::string, std::string>>{
             {"6", "2"}, {"3", "4"}, {"12", "10"}, {"65", "7"}, {"1", "0"}})
        out.push_back(binomial(top, bottom));
    for (const Part& n : {number("6"), number("30"), number("5"), number("12")})
        for (const auto& postfix : postfix_signs()) out.push_back(after(n, postfix));
    for (const Part& inner : {number("6"), number("12"), Part{"x", "<mi>x</mi>"}})
        out.push_back(bars(inner));
    for (const Part& inner :
         {number("6"), number("12"), fraction("1", "2"), Part{"x", "<mi>x</mi>"}})
        for (const auto& [open, close] : std::vector<std::pair<std::string, std::string>>{
                 {"[", "]"}, {"\u230A", "\u230B"}, {"\u2308", "\u2309"}})
            out.push_back(bracketed(open, inner, close));
    out.push_back({"x", "<mi>x</mi>"});
    out.push_back({"\u2205", "<mo>\u2205</mo>"});
    out.push_back({"\u221E", "<mo>\u221E</mo>"});
    out.push_back({"\u210F", "<mi>\u210F</mi>"});
    return out;
}

struct Formula {
    std::string print;
    std::string mathml;
};

std::vector<Formula> formulas() {
    const std::vector<Part> parts = operands();
    // Right operands: numbers, a fraction, a letter and an absolute value.
    std::vector<Part> right;
    for (const auto& d : {"1", "6", "0", "23"}) right.push_back(number(d));
    right.push_back(fraction("1", "2"));
    right.push_back({"x", "<mi>x</mi>"});
    right.push_back(bars(number("6")));
    std::vector<Formula> out;
    auto add = [&out](std::vector<const Part*> pieces) {
        Formula f;
        for (const Part* p : pieces) {
            if (!f.print.empty()) f.print += ' ';
            f.print += p->print;
            f.mathml += p->mathml;
        }
        f.mathml = "<math>" + f.mathml + "</math>";
        out.push_back(std::move(f));
    };
    for (const Part& a : parts) add({&a});
    for (const auto& text : infix_signs()) {
        const Part s = sign(text);
        for (const Part& a : parts) {
            add({&a, &s});
            for (const Part& b : right) add({&a, &s, &b});
        }
    }
    for (const auto& text : prefix_signs()) {
        const Part s = sign(text);
        for (const Part& a : parts) add({&s, &a});
    }
    return out;
}

TEST(MathCollisions, NoTwoFormulasShareTheirCells) {
    const std::vector<Formula> all = formulas();
    ASSERT_GT(all.size(), 1000u);
    for (const char* name : {"cn_current", "cn_ncb"}) {
        const auto profile = cfg::load_profile(name);
        std::map<std::string, std::string> seen;  // cells -> the formula that gave them
        std::vector<std::string> pairs;
        std::vector<std::string> unwritten;
        for (const Formula& f : all) {
            auto ctx = text::make_ctx();
            const auto cells =
                m::translate_tree(xml(f.mathml), ctx, *profile, {.span = Span(0, 1)});
            // The operators that share a Greek letter's cells warn so; their
            // own test below holds them to it.
            bool lacking = false;
            for (const auto& w : *ctx.warnings) lacking |= w.code != "MATH_AMBIGUOUS_CELLS";
            if (lacking) unwritten.push_back(f.print + " (" + codes(*ctx.warnings) + ")");
            const std::string dots = dots_text(cells);
            const auto [at, fresh] = seen.emplace(dots, f.print);
            if (!fresh && at->second != f.print)
                pairs.push_back(at->second + "  and  " + f.print + "  ->  " + dots);
        }
        std::string report;
        for (std::size_t i = 0; i < pairs.size() && i < 60; ++i) report += pairs[i] + "\n";
        EXPECT_TRUE(pairs.empty())
            << name << ": " << pairs.size() << " pairs of formulas share their cells:\n"
            << report;
        std::string missing;
        for (std::size_t i = 0; i < unwritten.size() && i < 20; ++i) missing += unwritten[i] + "\n";
        EXPECT_TRUE(unwritten.empty())
            << name << ": " << unwritten.size() << " formulas warned (a sign the tables lack):\n"
            << missing;
    }
}

// The marks that end a formula punctuate the sentence around it, and each
// must read as itself: x = 0 closed by a full stop, a semicolon, a comma, a
// colon or nothing, after a number and after a letter and a script. A
// blank closing the formula is only the gap to the next word, which tells no
// mark from another, so it is left out of the comparison.
TEST(MathCollisions, MarksEndingAFormulaReadApart) {
    const std::vector<std::pair<std::string, std::string>> bodies = {
        {"x = 0", "<mi>x</mi><mo>=</mo><mn>0</mn>"},
        {"p", "<mi>p</mi>"},
        {"e^(x^2)", "<msup><mi>e</mi><msup><mi>x</mi><mn>2</mn></msup></msup>"},
    };
    for (const char* name : {"cn_current", "cn_ncb"}) {
        const auto profile = cfg::load_profile(name);
        for (const auto& [print, body] : bodies) {
            std::map<std::string, std::string> seen;
            for (const std::string mark : {"", ".", ";", ",", ":"}) {
                const std::string tail = mark.empty() ? "" : "<mo>" + mark + "</mo>";
                auto ctx = text::make_ctx();
                std::string dots = formula_dots("<math>" + body + tail + "</math>", *profile, ctx);
                while (dots.ends_with("-0")) dots.resize(dots.size() - 2);
                const auto [at, fresh] = seen.emplace(dots, mark);
                EXPECT_TRUE(fresh) << name << ": " << print << at->second << " and " << print
                                   << mark << " -> " << dots;
            }
        }
    }
}

// A mark inside a formula, after a number, a bare-number script or a
// script closed by the return to the base line (dot 5), must not spell the
// full stop that ends a formula, with the cell before it or alone: the
// semicolon 23 after dot 5 read as the full stop 5-23, so a^2; b was a^2.
// followed by b.
TEST(MathCollisions, MarksInsideAFormulaReadApartFromTheFullStopEndingIt) {
    const std::vector<std::pair<std::string, std::string>> bodies = {
        {"12", "<mn>12</mn>"},
        {"a^2", "<msup><mi>a</mi><mn>2</mn></msup>"},
        {"a_n", "<msub><mi>a</mi><mi>n</mi></msub>"},
        {"d_d", "<msub><mi>d</mi><mi>d</mi></msub>"},
        {"a^(n+1)", "<msup><mi>a</mi><mrow><mi>n</mi><mo>+</mo><mn>1</mn></mrow></msup>"},
        {"x", "<mi>x</mi>"},
    };
    const auto cells_of = [](const std::string& dots) {
        std::vector<std::string> out;
        std::size_t from = 0;
        while (true) {
            const std::size_t dash = dots.find('-', from);
            out.push_back(dots.substr(from, dash - from));
            if (dash == std::string::npos) return out;
            from = dash + 1;
        }
    };
    for (const char* name : {"cn_current", "cn_ncb"}) {
        const auto profile = cfg::load_profile(name);
        const auto dots_of = [&](const std::string& body) {
            auto ctx = text::make_ctx();
            return formula_dots("<math>" + body + "</math>", *profile, ctx);
        };
        for (const auto& [print, body] : bodies) {
            const std::vector<std::string> alone = cells_of(dots_of(body));
            const std::vector<std::string> ended = cells_of(dots_of(body + "<mo>.</mo>"));
            ASSERT_GT(ended.size(), alone.size()) << name << ": " << print;
            // The full stop's own cells: what the stop adds to the body.
            const std::vector<std::string> stop(ended.begin() + alone.size(), ended.end());
            for (const std::string mark : {";", ",", ":"}) {
                const std::string dots = dots_of(body + "<mo>" + mark + "</mo><mi>b</mi>");
                const std::vector<std::string> inside = cells_of(dots);
                bool spells_stop = false;
                for (const std::size_t from : {alone.size() - 1, alone.size()})
                    spells_stop |= inside.size() >= from + stop.size() &&
                                   std::equal(stop.begin(), stop.end(), inside.begin() + from);
                EXPECT_FALSE(spells_stop) << name << ": " << print << mark << " b reads as "
                                          << print << ". b -> " << dots;
            }
        }
    }
}

// Letter fractions and the letters beside them, as the LaTeX reader gives
// them (a run of letters is one identifier) and as MathML spells them (one
// identifier a letter): a fraction followed by a letter must not read as a
// fraction with both letters below, nor a letter before a fraction as two
// letters above.
TEST(MathCollisions, LetterFractionsStandApartFromTheLettersBesideThem) {
    const std::vector<Formula> all = {
        {"a/(bc)", "<math><mfrac><mi>a</mi><mi>bc</mi></mfrac></math>"},
        {"a/(b c)", "<math><mfrac><mi>a</mi><mrow><mi>b</mi><mi>c</mi></mrow></mfrac></math>"},
        {"(a/b) c", "<math><mfrac><mi>a</mi><mi>b</mi></mfrac><mi>c</mi></math>"},
        {"(ab)/c", "<math><mfrac><mi>ab</mi><mi>c</mi></mfrac></math>"},
        {"a (b/c)", "<math><mi>a</mi><mfrac><mi>b</mi><mi>c</mi></mfrac></math>"},
        {"(xy)/(zw)", "<math><mfrac><mi>xy</mi><mi>zw</mi></mfrac></math>"},
        {"x (y/z) w", "<math><mi>x</mi><mfrac><mi>y</mi><mi>z</mi></mfrac><mi>w</mi></math>"},
    };
    for (const char* name : {"cn_current", "cn_ncb"}) {
        const auto profile = cfg::load_profile(name);
        std::map<std::string, std::string> seen;
        for (const Formula& f : all) {
            auto ctx = text::make_ctx();
            const std::string dots = formula_dots(f.mathml, *profile, ctx);
            const auto [at, fresh] = seen.emplace(dots, f.print);
            // The two spellings of a over b c are one formula.
            const bool same_formula = (at->second == "a/(bc)" && f.print == "a/(b c)");
            EXPECT_TRUE(fresh || same_formula)
                << name << ": " << at->second << " and " << f.print << " -> " << dots;
        }
    }
}

// Binomial coefficients against the fractions of the same entries between
// parentheses, as LaTeX, MathML and Word give them: n choose k must not read
// as (n/k), nor as k choose n. The school notation C with subscript n and
// superscript k is the same number, and may share its cells. Entries stacked
// without a rule outside round parentheses (TeX's \atop, \brack, \brace) are
// no binomial: they must read neither as one nor as the fraction, nor as the
// entries side by side, and they warn.
TEST(MathCollisions, BinomialsStandApartFromFractionsInParentheses) {
    struct Row {
        std::string print;
        std::string number;  // rows naming one number may share their cells
        std::string mathml;
        std::string warned = {};  // the codes the row warns
    };
    const std::string stack = "MATH_STACK_WITHOUT_RULE";
    const auto fenced = [](const std::string& inner) {
        return "<math><mrow><mo>(</mo>" + inner + "<mo>)</mo></mrow></math>";
    };
    const auto in = [](const char* open, const std::string& inner, const char* close) {
        return "<math><mrow><mo>" + std::string(open) + "</mo>" + inner + "<mo>" + close +
               "</mo></mrow></math>";
    };
    const auto ruleless = [](const std::string& top, const std::string& bottom,
                             const char* thickness = "0") {
        return "<mfrac linethickness=\"" + std::string(thickness) + "\">" + top + bottom +
               "</mfrac>";
    };
    const auto ruled = [](const std::string& top, const std::string& bottom) {
        return "<mfrac>" + top + bottom + "</mfrac>";
    };
    const std::string n = "<mi>n</mi>", k = "<mi>k</mi>", five = "<mn>5</mn>", two = "<mn>2</mn>";
    const std::string n_plus_1 = "<mrow><mi>n</mi><mo>+</mo><mn>1</mn></mrow>";
    const std::vector<Row> all = {
        {"binom(n,k)", "C(n,k)", fenced(ruleless(n, k))},
        {"C_n^k", "C(n,k)", "<math><msubsup><mi>C</mi>" + n + k + "</msubsup></math>"},
        {"(n/k)", "(n/k)", fenced(ruled(n, k))},
        {"n/k", "n/k", "<math>" + ruled(n, k) + "</math>"},
        {"binom(k,n)", "C(k,n)", fenced(ruleless(k, n))},
        {"C_k^n", "C(k,n)", "<math><msubsup><mi>C</mi>" + k + n + "</msubsup></math>"},
        {"(k/n)", "(k/n)", fenced(ruled(k, n))},
        {"binom(5,2)", "C(5,2)", fenced(ruleless(five, two))},
        {"C_5^2", "C(5,2)", "<math><msubsup><mi>C</mi>" + five + two + "</msubsup></math>"},
        {"(5/2)", "(5/2)", fenced(ruled(five, two))},
        {"5/2", "5/2", "<math>" + ruled(five, two) + "</math>"},
        {"binom(n+1,k)", "C(n+1,k)", fenced(ruleless(n_plus_1, k))},
        {"((n+1)/k)", "((n+1)/k)", fenced(ruled(n_plus_1, k))},
        {"C_n k", "C_n k", "<math><msub><mi>C</mi>" + n + "</msub>" + k + "</math>"},
        // mfenced and rules of no width in other units: the same binomial.
        {"mfenced binom(n,k)", "C(n,k)", "<math><mfenced>" + ruleless(n, k) + "</mfenced></math>"},
        {"binom(n,k) 0px", "C(n,k)", fenced(ruleless(n, k, "0px"))},
        {"binom(n,k) 0em", "C(n,k)", fenced(ruleless(n, k, "0em"))},
        {"binom(n,k) 0.0", "C(n,k)", fenced(ruleless(n, k, "0.0"))},
        {"mfenced binom(5,2)", "C(5,2)",
         "<math><mfenced open=\"(\" close=\")\">" + ruleless(five, two) + "</mfenced></math>"},
        // Stacks without a rule, and what they could be mistaken for.
        {"n atop k", "n atop k", "<math>" + ruleless(n, k) + "</math>", stack},
        {"k atop n", "k atop n", "<math>" + ruleless(k, n) + "</math>", stack},
        {"n atop k 0pt", "n atop k", "<math>" + ruleless(n, k, "0pt") + "</math>", stack},
        {"n k", "n k", "<math>" + n + k + "</math>"},
        {"5 atop 2", "5 atop 2", "<math>" + ruleless(five, two) + "</math>", stack},
        {"5 2", "5 2", "<math>" + five + "<mspace width=\"1em\"/>" + two + "</math>"},
        {"(n+1) atop k", "(n+1) atop k", "<math>" + ruleless(n_plus_1, k) + "</math>", stack},
        {"n brack k", "n brack k", in("[", ruleless(n, k), "]"), stack},
        {"[n/k]", "[n/k]", in("[", ruled(n, k), "]")},
        {"[n k]", "[n k]", in("[", n + k, "]")},
        {"n brace k", "n brace k", in("{", ruleless(n, k), "}"), stack},
        {"{n/k}", "{n/k}", in("{", ruled(n, k), "}")},
        {"column (n; k)", "column (n; k)",
         fenced("<mtable><mtr><mtd>" + n + "</mtd></mtr><mtr><mtd>" + k + "</mtd></mtr></mtable>")},
        {"column [n; k]", "column [n; k]",
         in("[", "<mtable><mtr><mtd>" + n + "</mtd></mtr><mtr><mtd>" + k + "</mtd></mtr></mtable>",
            "]")},
    };
    for (const char* name : {"cn_current", "cn_ncb"}) {
        const auto profile = cfg::load_profile(name);
        std::map<std::string, const Row*> seen;
        for (const Row& row : all) {
            auto ctx = text::make_ctx();
            // Read as the math front end hands the formula over: mfenced is
            // the row of its fences by then.
            const std::string dots =
                dots_text(m::translate_tree(kelvara::frontend::math::normalize(row.mathml), ctx,
                                            *profile, {.span = Span(0, 1)}));
            EXPECT_EQ(codes(*ctx.warnings), row.warned) << name << ": " << row.print;
            const auto [at, fresh] = seen.emplace(dots, &row);
            EXPECT_TRUE(fresh || at->second->number == row.number)
                << name << ": " << at->second->print << " and " << row.print << " -> " << dots;
        }
    }
}

// Letters that carry their face and the bars over and under a letter: a
// face with a sign (bold, double-struck) never reads as the plain letter,
// nor a bar over a letter as a bar under it, nor a barred letter as the
// letter alone.
TEST(MathCollisions, FacesAndBarsStandApartFromThePlainLetter) {
    const std::vector<Formula> all = {
        {"R", "<math><mi>R</mi></math>"},
        {"double-struck R", "<math><mi>\u211D</mi></math>"},
        {"bold R", "<math><mi>\U0001D411</mi></math>"},
        {"bold small r", "<math><mi>\U0001D42B</mi></math>"},
        {"r", "<math><mi>r</mi></math>"},
        {"x", "<math><mi>x</mi></math>"},
        {"x over-barred", "<math><mover><mi>x</mi><mo>\u00AF</mo></mover></math>"},
        {"x under-barred", "<math><munder><mi>x</mi><mo>\u00AF</mo></munder></math>"},
        {"AB", "<math><mi>AB</mi></math>"},
        {"AB over-barred", "<math><mover><mi>AB</mi><mo>\u00AF</mo></mover></math>"},
        {"AB under-barred", "<math><munder><mi>AB</mi><mo>\u00AF</mo></munder></math>"},
        {"A, then B over-barred",
         "<math><mi>A</mi><mover><mi>B</mi><mo>\u00AF</mo></mover></math>"},
    };
    for (const char* name : {"cn_current", "cn_ncb"}) {
        const auto profile = cfg::load_profile(name);
        std::map<std::string, std::string> seen;
        for (const Formula& f : all) {
            auto ctx = text::make_ctx();
            const std::string dots = formula_dots(f.mathml, *profile, ctx);
            EXPECT_TRUE(ctx.warnings->empty()) << name << ": " << f.print;
            const auto [at, fresh] = seen.emplace(dots, f.print);
            EXPECT_TRUE(fresh) << name << ": " << at->second << " and " << f.print << " -> "
                               << dots;
        }
    }
}

// The signs read one after another: a delimiter followed by an operator
// (a closing bar, then plus) must not spell a sign of its own (the
// factorial), and the brace of an equation system must open with a cell no
// sign opens with (it read as less-than).
TEST(MathCollisions, NoSignIsSpelledByTwoOthersAndTheSystemBraceStandsApart) {
    for (const char* name : {"cn_current", "cn_ncb"}) {
        const auto profile = cfg::load_profile(name);
        std::map<cfg::Cells, std::string> by_cells;
        for (const auto& [text, cells] : profile->math_symbols) by_cells.emplace(cells, text);
        for (const auto& [delim, delim_cells] : profile->math_symbols) {
            const std::string* delim_role = profile->math_symbol_role(delim);
            if (delim_role == nullptr || *delim_role != "delim") continue;
            for (const auto& [op, op_cells] : profile->math_symbols) {
                const std::string* op_role = profile->math_symbol_role(op);
                if (op_role == nullptr || *op_role != "op") continue;
                cfg::Cells joined = delim_cells;
                joined.insert(joined.end(), op_cells.begin(), op_cells.end());
                const auto found = by_cells.find(joined);
                EXPECT_TRUE(found == by_cells.end())
                    << name << ": " << delim << " then " << op << " spell " << found->second;
            }
        }
        const cfg::Cells& brace = profile->math_structure("cases.first");
        ASSERT_FALSE(brace.empty()) << name;
        for (const auto& [text, cells] : profile->math_symbols) {
            if (cells.empty()) continue;
            EXPECT_FALSE(cells.front() == brace.front())
                << name << ": the system brace opens with the first cell of " << text;
        }
    }
}

// Relations that print apart must read apart between the same operands,
// also those a table builds from the cells of others (an arrow from its
// head and shaft, less-or-equal from less-than and equals): a table of
// pairs, each of two different signs.
TEST(MathCollisions, RelationsThatPrintApartReadApart) {
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"\u2264", "\u21D0"}, {"\u2264", "\u27F8"}, {"\u2265", "\u21D2"}, {"\u21D0", "\u21D2"},
        {"\u2264", "\u21D4"}, {"\u2190", "\u21D0"}, {"\u2192", "\u21D2"}, {"<", "\u2190"},
        {"\u2264", "\u2266"}, {"\u223C", "\u2248"}, {"\u2245", "\u2243"}, {"=", "\u2261"},
        {"=", "\u2254"}};
    for (const char* name : {"cn_current", "cn_ncb"}) {
        const auto profile = cfg::load_profile(name);
        const auto dots_of = [&](const std::string& sign) {
            auto ctx = text::make_ctx();
            return formula_dots("<math><mi>a</mi><mo>" + escaped(sign) + "</mo><mi>b</mi></math>",
                                *profile, ctx);
        };
        for (const auto& [one, other] : pairs) {
            // The slanted and the double-bar less-or-equal are one sign.
            if (one == "\u2264" && other == "\u2266") {
                EXPECT_EQ(dots_of(one), dots_of(other)) << name;
                continue;
            }
            EXPECT_NE(dots_of(one), dots_of(other)) << name << ": " << one << " and " << other;
        }
    }
}

// A word of letters that holds a function name (a variable named loglike,
// model, Constant or constant) reads apart from the function applied to the letters
// after it (log like, mod el, Cons tan t).
TEST(MathCollisions, WordsHoldingAFunctionNameReadApartFromTheFunction) {
    const auto letters = [](std::string_view word) {
        std::string out;
        for (const char c : word) out += "<mi>" + std::string(1, c) + "</mi>";
        return out;
    };
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {letters("loglike"), "<mi>log</mi>" + letters("like")},
        {letters("model"), "<mi>mod</mi>" + letters("el")},
        {letters("Constant"), letters("Cons") + "<mi>tan</mi>" + letters("t")},
        {letters("degree"), "<mi>deg</mi>" + letters("ree")},
        // statsmodels' formulas: constant (1 - \lambda_1 L) and a name
        // spelled out in them
        {letters("constant"), letters("cons") + "<mi>tan</mi>" + letters("t")},
        {letters("statsmodels"), letters("stats") + "<mi>mod</mi>" + letters("els")}};
    for (const char* name : {"cn_current", "cn_ncb"}) {
        const auto profile = cfg::load_profile(name);
        const auto dots_of = [&](const std::string& body) {
            auto ctx = text::make_ctx();
            return formula_dots("<math>" + body + "</math>", *profile, ctx);
        };
        for (const auto& [word, applied] : pairs) {
            EXPECT_NE(dots_of(word), dots_of(applied)) << name << ": " << word;
        }
    }
}

// The tables spell summation, product and the partial derivative sign as
// the operation sign and s, p, d, which are also the cells of sigma, pi and
// delta after the Greek letter sign, and no published Chinese table at hand
// tells them apart: each such operator warns, naming the letter, and an
// operator whose cells are no letter's writes without that warning.
TEST(MathCollisions, OperatorsSpelledAsGreekLettersWarn) {
    struct Pair {
        const char* op;
        const char* letter;  // empty: the operator reads as no letter
    };
    const std::vector<Pair> pairs = {{"\u2211", "\u03C3"},
                                     {"\u220F", "\u03C0"},
                                     {"\u2202", "\u03B4"},
                                     {"\u222B", ""},
                                     {"\u2207", ""},
                                     {"\u2200", ""},
                                     {"+", ""}};
    for (const char* name : {"cn_current", "cn_ncb"}) {
        const auto profile = cfg::load_profile(name);
        for (const Pair& p : pairs) {
            SCOPED_TRACE(std::string(name) + " " + p.op);
            auto op_ctx = text::make_ctx();
            const auto op_cells =
                m::translate_tree(xml(std::string("<math><mo>") + p.op + "</mo><mn>1</mn></math>"),
                                  op_ctx, *profile, {.span = Span(0, 1)});
            std::vector<std::string> messages;
            for (const auto& w : *op_ctx.warnings)
                if (w.code == "MATH_AMBIGUOUS_CELLS") messages.push_back(w.message);
            if (*p.letter == '\0') {
                EXPECT_TRUE(messages.empty()) << codes(*op_ctx.warnings);
                continue;
            }
            ASSERT_EQ(messages.size(), 1u) << codes(*op_ctx.warnings);
            EXPECT_NE(messages.front().find(std::string("'") + p.letter + "'"), std::string::npos)
                << messages.front();
            // The letter, written on its own, takes the operator's cells.
            auto letter_ctx = text::make_ctx();
            const auto letter_cells = m::translate_tree(
                xml(std::string("<math><mi>") + p.letter + "</mi><mn>1</mn></math>"), letter_ctx,
                *profile, {.span = Span(0, 1)});
            EXPECT_EQ(dots_text(letter_cells), dots_text(op_cells));
            EXPECT_TRUE(letter_ctx.warnings->empty()) << codes(*letter_ctx.warnings);
        }
    }
}

// A script whose body opens with a number reads as closed where that number
// ends (a bare number takes no close), so its own close, ending a formula,
// reads as the sentence's comma after it: x^(2+1) and x^2+1, share their
// cells, and no sign of the tables parts them. The first of each pair
// warns; the second, and scripts whose close does not end the formula or
// whose body opens otherwise, do not.
TEST(MathCollisions, ScriptsOpeningWithANumberWarnWhereTheirCloseEndsTheFormula) {
    const std::string sup_2_plus_1 =
        "<msup><mi>x</mi><mrow><mn>2</mn><mo>+</mo><mn>1</mn></mrow></msup>";
    const std::string sup_2_y = "<msup><mi>x</mi><mrow><mn>2</mn><mi>y</mi></mrow></msup>";
    const std::string sup_1_over_p =
        "<msup><mi>x</mi><mrow><mn>1</mn><mo>/</mo><mi>p</mi></mrow></msup>";
    struct Pair {
        std::string print;
        std::string warned;  // the formula that reads as the other one
        std::string other;   // the other one, ended by the sentence's comma
    };
    const std::vector<Pair> pairs = {
        {"x^(2+1) / x^2+1,", sup_2_plus_1,
         "<msup><mi>x</mi><mn>2</mn></msup><mo>+</mo><mn>1</mn><mo>,</mo>"},
        {"x^(2y) / x^2 y,", sup_2_y, "<msup><mi>x</mi><mn>2</mn></msup><mi>y</mi><mo>,</mo>"},
        {"x^(1/p) / x^1/p,", sup_1_over_p,
         "<msup><mi>x</mi><mn>1</mn></msup><mo>/</mo><mi>p</mi><mo>,</mo>"},
    };
    const std::vector<std::pair<std::string, std::string>> quiet = {
        {"x^(2+1) = y", sup_2_plus_1 + "<mo>=</mo><mi>y</mi>"},
        {"x^(2+1) y", sup_2_plus_1 + "<mi>y</mi>"},
        {"x^(n+1)", "<msup><mi>x</mi><mrow><mi>n</mi><mo>+</mo><mn>1</mn></mrow></msup>"},
        {"x^2", "<msup><mi>x</mi><mn>2</mn></msup>"},
        {"x^(12)", "<msup><mi>x</mi><mn>12</mn></msup>"},
        // the number 1/2 goes on in its lowered digit, and its close is read
        {"a_(1/2)", "<msub><mi>a</mi><mrow><mn>1</mn><mo>/</mo><mn>2</mn></mrow></msub>"},
    };
    const auto count = [](const kelvara::core::BackendContext& ctx) {
        std::size_t n = 0;
        for (const auto& w : *ctx.warnings) n += w.code == "MATH_SCRIPT_READS_CLOSED";
        return n;
    };
    for (const char* name : {"cn_current", "cn_ncb"}) {
        const auto profile = cfg::load_profile(name);
        for (const Pair& p : pairs) {
            SCOPED_TRACE(std::string(name) + " " + p.print);
            auto warned_ctx = text::make_ctx();
            const std::string warned =
                formula_dots("<math>" + p.warned + "</math>", *profile, warned_ctx);
            auto other_ctx = text::make_ctx();
            const std::string other =
                formula_dots("<math>" + p.other + "</math>", *profile, other_ctx);
            EXPECT_EQ(warned, other);
            EXPECT_EQ(count(warned_ctx), 1u) << codes(*warned_ctx.warnings);
            EXPECT_EQ(count(other_ctx), 0u) << codes(*other_ctx.warnings);
        }
        for (const auto& [print, body] : quiet) {
            auto ctx = text::make_ctx();
            m::translate_tree(xml("<math>" + body + "</math>"), ctx, *profile,
                              {.span = Span(0, 1)});
            EXPECT_EQ(count(ctx), 0u) << name << ": " << print << " " << codes(*ctx.warnings);
        }
    }
}

}  // namespace
}  // namespace kelvara_test::math
