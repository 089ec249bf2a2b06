// Office Math matrices, equation arrays, limits, grouping characters, bars,
// accents, boxes and phantoms.
#include <gtest/gtest.h>

#include <string>

#include "omml_cases.hpp"

namespace kelvara::frontend::math::adapters {
namespace {

using namespace omml_cases;

const std::string X = el("e", run("x"));

std::string row(const std::string& cells) { return el("mr", cells); }
std::string cell(const std::string& text) { return el("e", run(text)); }

TEST(OmmlTables, MatricesAndEquationArrays) {
    check_cases({
        {"two by two, cells side by side",
         el("m", el("mPr", val("baseJc", "center")) + row(cell("a+b") + cell("1")) +
                     row(cell("2") + cell("3"))),
         "<mtable><mtr><mtd><mi>a</mi><mo>+</mo><mi>b</mi></mtd><mtd><mn>1</mn></mtd></mtr>"
         "<mtr><mtd><mn>2</mn></mtd><mtd><mn>3</mn></mtd></mtr></mtable>"},
        {"ragged rows are not padded",
         el("m", row(cell("1") + cell("2")) + row(cell("3") + cell("4") + cell("5"))),
         "<mtable><mtr><mtd><mn>1</mn></mtd><mtd><mn>2</mn></mtd></mtr>"
         "<mtr><mtd><mn>3</mn></mtd><mtd><mn>4</mn></mtd><mtd><mn>5</mn></mtd></mtr></mtable>"},
        {"properties only", el("m", el("mPr", "")), "<mtable />"},
        {"a row without cells and an empty cell", el("m", row("") + row(el("e", ""))),
         "<mtable><mtr /><mtr><mtd /></mtr></mtable>"},
        {"equation array of three",
         el("eqArr", el("eqArrPr", "") + cell("a") + cell("b=1") + cell("c")),
         "<mtable><mtr><mtd><mi>a</mi></mtd></mtr>"
         "<mtr><mtd><mi>b</mi><mo>=</mo><mn>1</mn></mtd></mtr>"
         "<mtr><mtd><mi>c</mi></mtd></mtr></mtable>"},
        {"empty equation array", el("eqArr", ""), "<mtable />"},
    });
}

TEST(OmmlLimits, UnderAndOver) {
    const std::string base_and_limit = el("e", run("lim")) + el("lim", run("n\u2192\u221E"));
    const std::string limit = "<mrow><mi>n</mi><mo>\u2192</mo><mo>\u221E</mo></mrow>";
    check_cases({
        {"lower limit", el("limLow", base_and_limit), "<munder><mi>lim</mi>" + limit + "</munder>"},
        {"upper limit", el("limUpp", base_and_limit), "<mover><mi>lim</mi>" + limit + "</mover>"},
        {"lower without lim", el("limLow", el("e", run("lim"))), "<mtext>(invalid limit)</mtext>"},
        {"upper without base", el("limUpp", el("lim", run("n"))), "<mtext>(invalid limit)</mtext>"},
    });
}

TEST(OmmlDecorations, GroupingCharactersBarsAndAccents) {
    const std::string under_brace = "<mo>\u23DF</mo>";
    check_cases({
        {"grouping character without properties", el("groupChr", X),
         "<munder><mi>x</mi>" + under_brace + "</munder>"},
        {"over brace on top",
         el("groupChr", el("groupChrPr", val("chr", "\u23DE") + val("pos", "top")) + X),
         "<mover><mi>x</mi><mo>\u23DE</mo></mover>"},
        {"on top without chr", el("groupChr", el("groupChrPr", val("pos", "top")) + X),
         "<mover><mi>x</mi>" + under_brace + "</mover>"},
        {"empty chr", el("groupChr", el("groupChrPr", val("chr", "")) + X),
         "<munder><mi>x</mi>" + under_brace + "</munder>"},
        {"other position is under", el("groupChr", el("groupChrPr", val("pos", "Top")) + X),
         "<munder><mi>x</mi>" + under_brace + "</munder>"},
        {"grouping character without base", el("groupChr", el("groupChrPr", "")),
         "<mtext>(invalid groupChr)</mtext>"},
        {"bar without properties", el("bar", X),
         "<mover accent=\"false\"><mi>x</mi><mo>\u00AF</mo></mover>"},
        {"bar on top", el("bar", el("barPr", val("pos", "top")) + X),
         "<mover accent=\"false\"><mi>x</mi><mo>\u00AF</mo></mover>"},
        {"bar at the bottom", el("bar", el("barPr", val("pos", "bot")) + X),
         "<munder accentunder=\"false\"><mi>x</mi><mo>\u00AF</mo></munder>"},
        {"bar without base", el("bar", el("barPr", val("pos", "bot"))),
         "<mtext>(invalid bar)</mtext>"},
        {"accent without properties is a hat", el("acc", X),
         "<mover accent=\"true\"><mi>x</mi><mo>^</mo></mover>"},
        {"tilde accent", el("acc", el("accPr", val("chr", "\u0303")) + X),
         "<mover accent=\"false\"><mi>x</mi><mo>~</mo></mover>"},
        {"vector accent", el("acc", el("accPr", val("chr", "\u20D7")) + X),
         "<mover accent=\"true\"><mi>x</mi><mo>\u2192</mo></mover>"},
        {"an accent of no known command stays as written",
         el("acc", el("accPr", val("chr", "\u0311")) + X),
         "<mover><mi>x</mi><mo>\u0311</mo></mover>"},
        {"accent without base", el("acc", el("accPr", val("chr", "\u0303"))),
         "<mtext>(invalid acc)</mtext>"},
        {"base of several elements", el("bar", el("e", run("a+b"))),
         "<mover accent=\"false\"><mrow><mi>a</mi><mo>+</mo><mi>b</mi></mrow><mo>\u00AF</mo>"
         "</mover>"},
        {"empty base", el("acc", el("e", "")), "<mover accent=\"true\"><mrow /><mo>^</mo></mover>"},
    });
}

TEST(OmmlWrappers, BoxesAndPhantoms) {
    check_cases({
        {"box content joins the row", run("c") + el("box", el("e", run("a+b"))),
         "<mi>c</mi><mi>a</mi><mo>+</mo><mi>b</mi>"},
        {"bordered box with a side hidden",
         el("borderBox", el("borderBoxPr", val("hideTop", "on")) + el("e", run("a+b"))),
         "<mi>a</mi><mo>+</mo><mi>b</mi>"},
        {"bordered box struck through",
         el("borderBox", el("borderBoxPr", "<m:strikeH/>") + el("e", run("a+b"))),
         "<mi>a</mi><mo>+</mo><mi>b</mi>"},
        // all four sides drawn: the frame of \boxed
        {"framed", el("borderBox", el("e", run("a+b"))),
         "<menclose notation=\"box\"><mrow><mi>a</mi><mo>+</mo><mi>b</mi></mrow></menclose>"},
        {"framed, a side switched off as drawn",
         el("borderBox", el("borderBoxPr", val("hideTop", "off")) + el("e", run("x"))),
         "<menclose notation=\"box\"><mi>x</mi></menclose>"},
        {"box without content", el("box", el("boxPr", "")), ""},
        {"phantom without content", el("phant", el("phantPr", val("show", "off"))), ""},
        {"phantom", el("phant", el("phantPr", val("show", "off")) + X),
         "<mphantom><mi>x</mi></mphantom>"},
        {"phantom of several elements", el("phant", el("e", run("a+b"))),
         "<mphantom><mi>a</mi><mo>+</mo><mi>b</mi></mphantom>"},
    });
}

}  // namespace
}  // namespace kelvara::frontend::math::adapters
