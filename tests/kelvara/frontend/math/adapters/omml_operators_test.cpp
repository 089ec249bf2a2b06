// Office Math n-ary operators, function applications and delimiters.
#include <gtest/gtest.h>

#include <string>

#include "omml_cases.hpp"

namespace kelvara::frontend::math::adapters {
namespace {

using namespace omml_cases;

const std::string LIMITS = el("sub", run("0")) + el("sup", run("1"));
const std::string BODY = el("e", run("x"));
const std::string INT = "<mo>\u222B</mo>";

std::string nary(const std::string& pr, const std::string& children) {
    return el("nary", (pr.empty() ? "" : el("naryPr", pr)) + children);
}

std::string delim(const std::string& pr, const std::string& entries) {
    return el("d", (pr.empty() ? "" : el("dPr", pr)) + entries);
}

TEST(OmmlNary, OperatorLimitsAndBody) {
    check_cases({
        {"no properties: an integral with limits under and over", nary("", LIMITS + BODY),
         "<mrow><munderover>" + INT + "<mn>0</mn><mn>1</mn></munderover><mi>x</mi></mrow>"},
        {"sum with side limits",
         nary(val("chr", "\u2211") + val("limLoc", "subSup"), LIMITS + BODY),
         "<mrow><msubsup><mo>\u2211</mo><mn>0</mn><mn>1</mn></msubsup><mi>x</mi></mrow>"},
        {"sum under and over", nary(val("chr", "\u2211") + val("limLoc", "undOvr"), LIMITS + BODY),
         "<mrow><munderover><mo>\u2211</mo><mn>0</mn><mn>1</mn></munderover><mi>x</mi></mrow>"},
        {"another location is under and over", nary(val("limLoc", "side"), LIMITS + BODY),
         "<mrow><munderover>" + INT + "<mn>0</mn><mn>1</mn></munderover><mi>x</mi></mrow>"},
        {"lower hidden, side", nary(val("subHide", "on") + val("limLoc", "subSup"), LIMITS + BODY),
         "<mrow><msup>" + INT + "<mn>1</mn></msup><mi>x</mi></mrow>"},
        {"lower hidden, no location", nary(val("subHide", "on"), LIMITS + BODY),
         "<mrow><mover>" + INT + "<mn>1</mn></mover><mi>x</mi></mrow>"},
        {"upper hidden, side", nary(val("supHide", "on") + val("limLoc", "subSup"), LIMITS + BODY),
         "<mrow><msub>" + INT + "<mn>0</mn></msub><mi>x</mi></mrow>"},
        {"upper hidden", nary(val("supHide", "on"), LIMITS + BODY),
         "<mrow><munder>" + INT + "<mn>0</mn></munder><mi>x</mi></mrow>"},
        {"both hidden", nary(val("subHide", "on") + val("supHide", "on"), LIMITS + BODY),
         "<mrow>" + INT + "<mi>x</mi></mrow>"},
        {"subHide 1 and true hide nothing",
         nary(val("subHide", "1") + val("supHide", "true"), LIMITS + BODY),
         "<mrow><munderover>" + INT + "<mn>0</mn><mn>1</mn></munderover><mi>x</mi></mrow>"},
        {"empty chr", nary(val("chr", ""), BODY), "<mrow>" + INT + "<mi>x</mi></mrow>"},
        {"chr without val", nary("<m:chr/>", BODY), "<mrow>" + INT + "<mi>x</mi></mrow>"},
        {"chr of several characters", nary(val("chr", "\u222C\u222C"), BODY),
         "<mrow><mo>\u222C\u222C</mo><mi>x</mi></mrow>"},
        {"missing limits count as hidden", nary("", el("sup", run("1")) + BODY),
         "<mrow><mover>" + INT + "<mn>1</mn></mover><mi>x</mi></mrow>"},
        {"an empty lower limit is an empty row",
         nary("", el("sub", "") + el("sup", run("1")) + BODY),
         "<mrow><munderover>" + INT + "<mrow /><mn>1</mn></munderover><mi>x</mi></mrow>"},
        {"no body", nary("", LIMITS),
         "<mrow><munderover>" + INT + "<mn>0</mn><mn>1</mn></munderover></mrow>"},
        {"body of several tokens joins the row", nary("", el("e", run("x+1"))),
         "<mrow>" + INT + "<mi>x</mi><mo>+</mo><mn>1</mn></mrow>"},
        {"limit of several tokens", nary("", el("sub", run("i=1")) + BODY),
         "<mrow><munder>" + INT +
             "<mrow><mi>i</mi><mo>=</mo><mn>1</mn></mrow></munder>"
             "<mi>x</mi></mrow>"},
    });
}

TEST(OmmlFunctions, NameApplicationArgument) {
    const std::string apply = "<mo>\u2061</mo>";
    check_cases({
        {"sine", el("func", el("fName", run("sin")) + el("e", run("x"))),
         "<mrow><mi>sin</mi>" + apply + "<mi>x</mi></mrow>"},
        {"a name of several elements keeps them all",
         el("func", el("fName", run("log") + el("sSub", el("e", "") + el("sub", run("2")))) +
                        el("e", run("x+1"))),
         "<mrow><mi>log</mi><msub><mrow /><mn>2</mn></msub>" + apply +
             "<mi>x</mi><mo>+</mo><mn>1</mn></mrow>"},
        {"an empty name still applies", el("func", el("fName", "") + el("e", run("x"))),
         "<mrow>" + apply + "<mi>x</mi></mrow>"},
        {"no argument", el("func", el("fName", run("sin"))), "<mtext>(invalid func)</mtext>"},
        {"no name", el("func", el("e", run("x"))), "<mtext>(invalid func)</mtext>"},
    });
}

TEST(OmmlDelimiters, FencesSeparatorsAndEntries) {
    const std::string open = "<mo fence=\"true\">(</mo>";
    const std::string close = "<mo fence=\"true\">)</mo>";
    const std::string bar = "<mo separator=\"true\">|</mo>";
    check_cases({
        {"defaults with two entries", delim("", el("e", run("a")) + el("e", run("b"))),
         "<mrow>" + open + "<mi>a</mi>" + bar + "<mi>b</mi>" + close + "</mrow>"},
        {"cases brace: no closing fence",
         delim(val("begChr", "{") + val("endChr", ""), el("e", run("a"))),
         "<mrow><mo fence=\"true\">{</mo><mi>a</mi></mrow>"},
        {"empty separator",
         delim(val("sepChr", ""), el("e", run("a")) + el("e", run("b")) + el("e", run("c"))),
         "<mrow>" + open + "<mi>a</mi><mi>b</mi><mi>c</mi>" + close + "</mrow>"},
        {"begChr without val", delim("<m:begChr/>", el("e", run("a"))),
         "<mrow>" + open + "<mi>a</mi>" + close + "</mrow>"},
        {"unmatched fences", delim(val("begChr", "[") + val("endChr", ")"), el("e", run("a"))),
         "<mrow><mo fence=\"true\">[</mo><mi>a</mi>" + close + "</mrow>"},
        {"one entry never gets a separator", delim(val("sepChr", ","), el("e", run("a"))),
         "<mrow>" + open + "<mi>a</mi>" + close + "</mrow>"},
        {"given separator", delim(val("sepChr", ","), el("e", run("a")) + el("e", run("b"))),
         "<mrow>" + open + "<mi>a</mi><mo separator=\"true\">,</mo><mi>b</mi>" + close + "</mrow>"},
        {"entries of several tokens stand side by side",
         delim("", el("e", run("a+b")) + el("e", "")),
         "<mrow>" + open + "<mi>a</mi><mo>+</mo><mi>b</mi>" + bar + close + "</mrow>"},
        {"no entries", delim("", ""), "<mrow>" + open + close + "</mrow>"},
        {"no entries and no fences", delim(val("begChr", "") + val("endChr", ""), ""), "<mrow />"},
        {"unqualified settings",
         delim("<m:begChr val=\"&lt;\"/><m:endChr val=\"&gt;\"/>", el("e", run("a"))),
         "<mrow><mo fence=\"true\">&lt;</mo><mi>a</mi><mo fence=\"true\">&gt;</mo></mrow>"},
    });
}

}  // namespace
}  // namespace kelvara::frontend::math::adapters
