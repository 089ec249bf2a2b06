#include "kelvara/frontend/segmentation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <sstream>

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/inline_math.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/ir/document.hpp"
#include "support/error_message.hpp"

namespace kelvara::frontend {
namespace {

using core::Segment;
using core::SegmentKind;

// One segment as "type:surface@start-end".
std::string show(const Segment& s) {
    std::ostringstream out;
    out << core::to_string(s.type) << ':' << s.surface;
    if (s.span) out << '@' << s.span->start() << '-' << s.span->end();
    return out.str();
}

std::vector<std::string> show_all(const std::vector<Segment>& segs) {
    std::vector<std::string> out;
    for (const auto& s : segs) out.push_back(show(s));
    return out;
}

std::vector<std::string> regions_of(std::string_view text) {
    std::vector<std::string> out;
    for (const auto& r : find_protected_regions(core::to_u32(text))) {
        out.push_back(std::string(core::to_string(r.type)) + "@" + std::to_string(r.start) + "-" +
                      std::to_string(r.end));
    }
    return out;
}

struct SegCase {
    const char* text;
    std::vector<std::string> expected;
};

class SegmentText : public ::testing::TestWithParam<SegCase> {};

TEST_P(SegmentText, CutsIntoTypedSegments) {
    EXPECT_EQ(show_all(segment_text(GetParam().text)), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SegmentText,
    ::testing::Values(
        SegCase{"", {}}, SegCase{"3.5米", {"digit_run:3.5@0-3", "hanzi_text:米@3-4"}},
        SegCase{"1,234,567.89", {"digit_run:1,234,567.89@0-12"}},
        SegCase{"３．５", {"digit_run:３.５@0-3"}},
        SegCase{"３，５００", {"digit_run:３,５００@0-5"}},
        SegCase{"3.", {"digit_run:3@0-1", "punct:.@1-2"}},
        SegCase{".5", {"punct:.@0-1", "digit_run:5@1-2"}},
        SegCase{"3..5", {"digit_run:3@0-1", "punct:.@1-2", "punct:.@2-3", "digit_run:5@3-4"}},
        SegCase{"3。5", {"digit_run:3@0-1", "punct:。@1-2", "digit_run:5@2-3"}},
        SegCase{"3、5", {"digit_run:3@0-1", "punct:、@1-2", "digit_run:5@2-3"}},
        SegCase{"1２3", {"digit_run:1２3@0-3"}},
        SegCase{"x+y=2",
                {"latin_text:x@0-1", "math_op:+@1-2", "latin_text:y@2-3", "math_op:=@3-4",
                 "digit_run:2@4-5"}},
        SegCase{"＋×￢~", {"punct:＋@0-1", "math_op:×@1-2", "math_op:￢@2-3", "punct:~@3-4"}},
        SegCase{"café", {"latin_text:café@0-4"}},
        SegCase{"<文件名>", {"punct:<@0-1", "hanzi_text:文件名@1-4", "punct:>@4-5"}},
        SegCase{"<file-name>", {"punct:<@0-1", "latin_text:file-name@1-10", "punct:>@10-11"}},
        SegCase{"2<ab>3",
                {"digit_run:2@0-1", "math_op:<@1-2", "latin_text:ab@2-4", "math_op:>@4-5",
                 "digit_run:3@5-6"}},
        SegCase{"<x>", {"math_op:<@0-1", "latin_text:x@1-2", "math_op:>@2-3"}},
        SegCase{"Müller Ça", {"latin_text:Müller@0-6", "space: @6-7", "latin_text:Ça@7-9"}},
        SegCase{"e\u0301", {"latin_text:e@0-1", "punct:\u0301@1-2"}},
        SegCase{"αβγἀ϶", {"greek_text:αβγ@0-3", "punct:ἀ@3-4", "math_op:϶@4-5"}},
        SegCase{"〇々\U00020000",
                {"hanzi_text:〇@0-1", "punct:々@1-2", "hanzi_text:\U00020000@2-3"}},
        SegCase{"\t \u3000\x1c\x1d\x1e\x1f", {"space:\t \u3000\x1c\x1d\x1e\x1f@0-7"}},
        SegCase{"\u200B\u200B", {"unknown:\u200B\u200B@0-2"}},
        SegCase{"ab。，", {"latin_text:ab@0-2", "punct:。@2-3", "punct:，@3-4"}},
        SegCase{"我$x$ 5",
                {"hanzi_text:我@0-1", "math_inline:$x$@1-4", "space: @4-5", "digit_run:5@5-6"}},
        SegCase{"3.$5$", {"digit_run:3@0-1", "punct:.@1-2", "math_inline:$5$@2-5"}},
        // A comma groups thousands only between groups of three digits; a
        // comma list of numbers is a list.
        SegCase{"3,15,27",
                {"digit_run:3@0-1", "punct:,@1-2", "digit_run:15@2-4", "punct:,@4-5",
                 "digit_run:27@5-7"}},
        SegCase{"1,234,567", {"digit_run:1,234,567@0-9"}},
        SegCase{"12,345.5", {"digit_run:12,345.5@0-8"}},
        SegCase{"1,2345", {"digit_run:1@0-1", "punct:,@1-2", "digit_run:2345@2-6"}},
        SegCase{"1234,567", {"digit_run:1234@0-4", "punct:,@4-5", "digit_run:567@5-8"}},
        SegCase{"1,234,56", {"digit_run:1,234@0-5", "punct:,@5-6", "digit_run:56@6-8"}},
        SegCase{"1.5,234", {"digit_run:1.5@0-3", "punct:,@3-4", "digit_run:234@4-7"}},
        SegCase{"１，２３４", {"digit_run:１,２３４@0-5"}},
        SegCase{"2026年5月17日",
                {"digit_run:2026@0-4", "hanzi_text:年@4-5", "digit_run:5@5-6", "hanzi_text:月@6-7",
                 "digit_run:17@7-9", "hanzi_text:日@9-10"}},
        SegCase{"price $5 and $6 today",
                {"latin_text:price@0-5", "space: @5-6", "punct:$@6-7", "digit_run:5@7-8",
                 "space: @8-9", "latin_text:and@9-12", "space: @12-13", "punct:$@13-14",
                 "digit_run:6@14-15", "space: @15-16", "latin_text:today@16-21"}},
        SegCase{"我 $1+1=2$ 知道",
                {"hanzi_text:我@0-1", "space: @1-2", "math_inline:$1+1=2$@2-9", "space: @9-10",
                 "hanzi_text:知道@10-12"}},
        SegCase{"/həˈləʊ/ hi",
                {"phonetic_inline:/həˈləʊ/@0-8", "space: @8-9", "latin_text:hi@9-11"}},
        SegCase{"——", {"punct:—@0-1", "punct:—@1-2"}},
        // Full-width Latin letters make one word, like their ASCII forms.
        SegCase{"ＡＢＣ公司", {"latin_text:ＡＢＣ@0-3", "hanzi_text:公司@3-5"}},
        SegCase{"ｅmail地址", {"latin_text:ｅmail@0-5", "hanzi_text:地址@5-7"}},
        // ASCII parentheses of the prose read as punctuation; a formula's stay.
        SegCase{"他来(昨天)",
                {"hanzi_text:他来@0-2", "punct:(@2-3", "hanzi_text:昨天@3-5", "punct:)@5-6"}},
        SegCase{"第(1)题",
                {"hanzi_text:第@0-1", "punct:(@1-2", "digit_run:1@2-3", "punct:)@3-4",
                 "hanzi_text:题@4-5"}},
        SegCase{"注 (见下",
                {"hanzi_text:注@0-1", "space: @1-2", "punct:(@2-3", "hanzi_text:见下@3-5"}},
        // A lone bracket in quotation marks is a mark the prose names.
        SegCase{
            "缺少 ')'",
            {"hanzi_text:缺少@0-2", "space: @2-3", "punct:'@3-4", "punct:)@4-5", "punct:'@5-6"}},
        SegCase{
            "\"(\" 后",
            {"punct:\"@0-1", "punct:(@1-2", "punct:\"@2-3", "space: @3-4", "hanzi_text:后@4-5"}},
        // Without prose beyond the quotation marks it stays an operator.
        SegCase{"x ')'",
                {"latin_text:x@0-1", "space: @1-2", "punct:'@2-3", "math_op:)@3-4", "punct:'@4-5"}},
        SegCase{"(a+b)是",
                {"math_op:(@0-1", "latin_text:a@1-2", "math_op:+@2-3", "latin_text:b@3-4",
                 "math_op:)@4-5", "hanzi_text:是@5-6"}},
        SegCase{"f(1)", {"latin_text:f@0-1", "math_op:(@1-2", "digit_run:1@2-3", "math_op:)@3-4"}},
        // Latin words in brackets of the prose, and square brackets alike.
        SegCase{"系统(Linux)",
                {"hanzi_text:系统@0-2", "punct:(@2-3", "latin_text:Linux@3-8", "punct:)@8-9"}},
        SegCase{"正文[^1]。",
                {"hanzi_text:正文@0-2", "punct:[@2-3", "punct:^@3-4", "digit_run:1@4-5",
                 "punct:]@5-6", "punct:。@6-7"}},
        SegCase{"(x)是",
                {"math_op:(@0-1", "latin_text:x@1-2", "math_op:)@2-3", "hanzi_text:是@3-4"}},
        SegCase{"f(ab)是",
                {"latin_text:f@0-1", "math_op:(@1-2", "latin_text:ab@2-4", "math_op:)@4-5",
                 "hanzi_text:是@5-6"}},
        SegCase{"[a]=(b)",
                {"math_op:[@0-1", "latin_text:a@1-2", "math_op:]@2-3", "math_op:=@3-4",
                 "math_op:(@4-5", "latin_text:b@5-6", "math_op:)@6-7"}},
        // A bullet that starts a line, and a sign in front of a number that
        // follows no operand, are prose; a minus between operands is not.
        SegCase{"* 第一项", {"punct:*@0-1", "space: @1-2", "hanzi_text:第一项@2-5"}},
        SegCase{"项\n + 二",
                {"hanzi_text:项@0-1", "space:\n @1-3", "punct:+@3-4", "space: @4-5",
                 "hanzi_text:二@5-6"}},
        SegCase{"-3.5度", {"punct:-@0-1", "digit_run:3.5@1-4", "hanzi_text:度@4-5"}},
        SegCase{"温度 -3",
                {"hanzi_text:温度@0-2", "space: @2-3", "punct:-@3-4", "digit_run:3@4-5"}},
        SegCase{"温度+3", {"hanzi_text:温度@0-2", "punct:+@2-3", "digit_run:3@3-4"}},
        SegCase{
            "x - 3",
            {"latin_text:x@0-1", "space: @1-2", "math_op:-@2-3", "space: @3-4", "digit_run:3@4-5"}},
        SegCase{"2*3", {"digit_run:2@0-1", "math_op:*@1-2", "digit_run:3@2-3"}},
        SegCase{"e-mail地址", {"latin_text:e-mail@0-6", "hanzi_text:地址@6-8"}},
        SegCase{"一-二", {"hanzi_text:一@0-1", "punct:-@1-2", "hanzi_text:二@2-3"}},
        SegCase{"Wi-Fi", {"latin_text:Wi-Fi@0-5"}},
        SegCase{"x-y", {"latin_text:x@0-1", "math_op:-@1-2", "latin_text:y@2-3"}},
        SegCase{"x - y",
                {"latin_text:x@0-1", "space: @1-2", "math_op:-@2-3", "space: @3-4",
                 "latin_text:y@4-5"}},
        SegCase{"3-5页",
                {"digit_run:3@0-1", "math_op:-@1-2", "digit_run:5@2-3", "hanzi_text:页@3-4"}},
        // A web address is one Latin word; a mark that ends it is prose.
        SegCase{"见https://a.cn/b?c=1。",
                {"hanzi_text:见@0-1", "latin_text:https://a.cn/b?c=1@1-19", "punct:。@19-20"}},
        SegCase{"(www.a.cn)", {"math_op:(@0-1", "latin_text:www.a.cn@1-9", "math_op:)@9-10"}},
        SegCase{"见http://a.cn/f(x).",
                {"hanzi_text:见@0-1", "latin_text:http://a.cn/f(x)@1-17", "punct:.@17-18"}},
        // A slash between words of prose is a mark; between numbers or single
        // small letters, and next to another operator, it stays a formula's.
        SegCase{"和/或", {"hanzi_text:和@0-1", "punct:/@1-2", "hanzi_text:或@2-3"}},
        SegCase{"用HTTP/2",
                {"hanzi_text:用@0-1", "latin_text:HTTP@1-5", "punct:/@5-6", "digit_run:2@6-7"}},
        SegCase{"TCP/IP/UDP",
                {"latin_text:TCP@0-3", "punct:/@3-4", "latin_text:IP@4-6", "punct:/@6-7",
                 "latin_text:UDP@7-10"}},
        SegCase{"and/or", {"latin_text:and@0-3", "punct:/@3-4", "latin_text:or@4-6"}},
        SegCase{"A/B测试",
                {"latin_text:A@0-1", "punct:/@1-2", "latin_text:B@2-3", "hanzi_text:测试@3-5"}},
        SegCase{"(HTTP/2)",
                {"math_op:(@0-1", "latin_text:HTTP@1-5", "punct:/@5-6", "digit_run:2@6-7",
                 "math_op:)@7-8"}},
        SegCase{"取1/2",
                {"hanzi_text:取@0-1", "digit_run:1@1-2", "math_op:/@2-3", "digit_run:2@3-4"}},
        SegCase{"x/y", {"latin_text:x@0-1", "math_op:/@1-2", "latin_text:y@2-3"}},
        SegCase{"a/2", {"latin_text:a@0-1", "math_op:/@1-2", "digit_run:2@2-3"}},
        // Three numbers joined by slashes are a date.
        SegCase{"于2001/8/30",
                {"hanzi_text:于@0-1", "digit_run:2001@1-5", "punct:/@5-6", "digit_run:8@6-7",
                 "punct:/@7-8", "digit_run:30@8-10"}},
        // Options, paths and settings of a command line are Latin words.
        SegCase{"-W --password 提示",
                {"latin_text:-W@0-2", "space: @2-3", "latin_text:--password@3-13", "space: @13-14",
                 "hanzi_text:提示@14-16"}},
        SegCase{"用--port=5432。",
                {"hanzi_text:用@0-1", "latin_text:--port=5432@1-12", "punct:。@12-13"}},
        SegCase{"见/etc/passwd.",
                {"hanzi_text:见@0-1", "latin_text:/etc/passwd@1-12", "punct:.@12-13"}},
        SegCase{"编辑~/.bashrc", {"hanzi_text:编辑@0-2", "latin_text:~/.bashrc@2-11"}},
        SegCase{"设为jobmode=fail的",
                {"hanzi_text:设为@0-2", "latin_text:jobmode=fail@2-14", "hanzi_text:的@14-15"}},
        SegCase{"x=2", {"latin_text:x@0-1", "math_op:=@1-2", "digit_run:2@2-3"}},
        // A value placeholder in angle brackets after the equals sign is part
        // of the option or setting it gives a value to.
        SegCase{"用--include-dir=<dir>。",
                {"hanzi_text:用@0-1", "latin_text:--include-dir=<dir>@1-20", "punct:。@20-21"}},
        SegCase{"KEY=<value> 参数",
                {"latin_text:KEY=<value>@0-11", "space: @11-12", "hanzi_text:参数@12-14"}},
        SegCase{"*.fmt 文件", {"latin_text:*.fmt@0-5", "space: @5-6", "hanzi_text:文件@6-8"}},
        // A file pattern against hanzi, one with a class of letters, and a
        // path whose first name is a capital are one word each.
        SegCase{"删除*.txt文件",
                {"hanzi_text:删除@0-2", "latin_text:*.txt@2-7", "hanzi_text:文件@7-9"}},
        SegCase{"匹配*.[ch]。", {"hanzi_text:匹配@0-2", "latin_text:*.[ch]@2-8", "punct:。@8-9"}},
        SegCase{"见/Users/x。", {"hanzi_text:见@0-1", "latin_text:/Users/x@1-9", "punct:。@9-10"}},
        SegCase{"2*3", {"digit_run:2@0-1", "math_op:*@1-2", "digit_run:3@2-3"}},
        SegCase{"x-1", {"latin_text:x@0-1", "math_op:-@1-2", "digit_run:1@2-3"}},
        // Angle brackets around an address; a comparison stays.
        SegCase{"见<a@b.cn>",
                {"hanzi_text:见@0-1", "punct:<@1-2", "latin_text:a@b.cn@2-8", "punct:>@8-9"}},
        SegCase{"a < b",
                {"latin_text:a@0-1", "space: @1-2", "math_op:<@2-3", "space: @3-4",
                 "latin_text:b@4-5"}},
        // A hyphen set off by blanks between words is a dash; between an
        // operand and a single letter or number it stays a minus.
        SegCase{"A - Download",
                {"latin_text:A@0-1", "space: @1-2", "punct:-@2-3", "space: @3-4",
                 "latin_text:Download@4-12"}},
        SegCase{"模式 -- 显示",
                {"hanzi_text:模式@0-2", "space: @2-3", "punct:-@3-4", "punct:-@4-5", "space: @5-6",
                 "hanzi_text:显示@6-8"}},
        SegCase{
            "n - 1",
            {"latin_text:n@0-1", "space: @1-2", "math_op:-@2-3", "space: @3-4", "digit_run:1@4-5"}},
        // Hyphens of prose: a date, a word joined to its number, a word's
        // trailing hyphen and a hyphen alone between marks.
        SegCase{"2016-12-14",
                {"digit_run:2016@0-4", "punct:-@4-5", "digit_run:12@5-7", "punct:-@7-8",
                 "digit_run:14@8-10"}},
        SegCase{"如UTF-8。",
                {"hanzi_text:如@0-1", "latin_text:UTF@1-4", "punct:-@4-5", "digit_run:8@5-6",
                 "punct:。@6-7"}},
        SegCase{"带 Meta- 前缀",
                {"hanzi_text:带@0-1", "space: @1-2", "latin_text:Meta-@2-7", "space: @7-8",
                 "hanzi_text:前缀@8-10"}},
        SegCase{"为“-”", {"hanzi_text:为@0-1", "punct:“@1-2", "punct:-@2-3", "punct:”@3-4"}},
        // Bracketed words in a stretch of prose are the text's own brackets.
        SegCase{"总览 cmd [OPTION]...",
                {"hanzi_text:总览@0-2", "space: @2-3", "latin_text:cmd@3-6", "space: @6-7",
                 "punct:[@7-8", "latin_text:OPTION@8-14", "punct:]@14-15", "punct:.@15-16",
                 "punct:.@16-17", "punct:.@17-18"}},
        SegCase{"ab/c+1",
                {"latin_text:ab@0-2", "math_op:/@2-3", "latin_text:c@3-4", "math_op:+@4-5",
                 "digit_run:1@5-6"}},
        // Tokens of code and spreadsheets are one computer word; a one-letter
        // call stays a formula.
        SegCase{"引用$A$1。", {"hanzi_text:引用@0-2", "latin_text:$A$1@2-6", "punct:。@6-7"}},
        SegCase{"$A$1:$B$2", {"latin_text:$A$1:$B$2@0-9"}}, SegCase{"A$1", {"latin_text:A$1@0-3"}},
        SegCase{"正则^[a-z]+$。",
                {"hanzi_text:正则@0-2", "latin_text:^[a-z]+$@2-10", "punct:。@10-11"}},
        SegCase{"取max(a,b)。", {"hanzi_text:取@0-1", "latin_text:max(a,b)@1-9", "punct:。@9-10"}},
        SegCase{"foo()", {"latin_text:foo()@0-5"}},
        // So is a call whose name is a message placeholder's letter.
        SegCase{
            "调用%s()失败",
            {"hanzi_text:调用@0-2", "punct:%@2-3", "latin_text:s()@3-6", "hanzi_text:失败@6-8"}},
        SegCase{"%s(%d)", {"punct:%@0-1", "latin_text:s(%d)@1-6"}},
        // A method of two letters or more called on a one-letter variable is
        // a call of code; a one-letter method stays a formula.
        SegCase{"即a.add(b)", {"hanzi_text:即@0-1", "latin_text:a.add(b)@1-9"}},
        SegCase{"v.len()", {"latin_text:v.len()@0-7"}},
        SegCase{"f.g(x)",
                {"latin_text:f@0-1", "punct:.@1-2", "latin_text:g@2-3", "math_op:(@3-4",
                 "latin_text:x@4-5", "math_op:)@5-6"}},
        SegCase{"f(x)", {"latin_text:f@0-1", "math_op:(@1-2", "latin_text:x@2-3", "math_op:)@3-4"}},
        // Braces around prose and a bar between two hanzi are marks of the text.
        SegCase{"书{书}", {"hanzi_text:书@0-1", "punct:{@1-2", "hanzi_text:书@2-3", "punct:}@3-4"}},
        SegCase{"是|否", {"hanzi_text:是@0-1", "punct:|@1-2", "hanzi_text:否@2-3"}},
        SegCase{"x|y", {"latin_text:x@0-1", "math_op:|@1-2", "latin_text:y@2-3"}},
        // An asterisk against a word of hanzi marks a note; before a number
        // it stays a product.
        SegCase{"见注*。", {"hanzi_text:见注@0-2", "punct:*@2-3", "punct:。@3-4"}},
        SegCase{"书*2", {"hanzi_text:书@0-1", "math_op:*@1-2", "digit_run:2@2-3"}},
        // A placeholder with a position or a sign flag is one computer word
        // after its percent sign; one the prose already writes whole (%5d,
        // %s) and a percent after a number are left as they were.
        SegCase{"用%2$s。",
                {"hanzi_text:用@0-1", "punct:%@1-2", "latin_text:2$s@2-5", "punct:。@5-6"}},
        SegCase{"%-20s", {"punct:%@0-1", "latin_text:-20s@1-5"}},
        SegCase{"%#lx", {"punct:%@0-1", "latin_text:#lx@1-4"}},
        SegCase{"%1$.2f", {"punct:%@0-1", "latin_text:1$.2f@1-6"}},
        SegCase{"%5d", {"punct:%@0-1", "digit_run:5@1-2", "latin_text:d@2-3"}},
        SegCase{"5%-3", {"digit_run:5@0-1", "punct:%@1-2", "punct:-@2-3", "digit_run:3@3-4"}},
        SegCase{"%2$sx", {"punct:%@0-1", "digit_run:2@1-2", "punct:$@2-3", "latin_text:sx@3-5"}},
        // A plain placeholder alone in brackets is a word of the prose, so
        // are the brackets; a lone letter or a letter after no percent sign
        // in them stays a formula's.
        SegCase{
            "值(%s)",
            {"hanzi_text:值@0-1", "punct:(@1-2", "punct:%@2-3", "latin_text:s@3-4", "punct:)@4-5"}},
        SegCase{"值(%lu)",
                {"hanzi_text:值@0-1", "punct:(@1-2", "punct:%@2-3", "latin_text:lu@3-5",
                 "punct:)@5-6"}},
        SegCase{"值(s)",
                {"hanzi_text:值@0-1", "math_op:(@1-2", "latin_text:s@2-3", "math_op:)@3-4"}},
        SegCase{"<%d>", {"punct:<@0-1", "punct:%@1-2", "latin_text:d@2-3", "punct:>@3-4"}},
        SegCase{"<%q>", {"math_op:<@0-1", "punct:%@1-2", "latin_text:q@2-3", "math_op:>@3-4"}},
        // An element tag that its slash ends or opens is one word in the
        // brackets of the prose; a slash between two names is a division.
        SegCase{"<br/>", {"punct:<@0-1", "latin_text:br/@1-4", "punct:>@4-5"}},
        SegCase{"</b>", {"punct:<@0-1", "latin_text:/b@1-3", "punct:>@3-4"}},
        SegCase{"<b>粗</b>",
                {"punct:<@0-1", "latin_text:b@1-2", "punct:>@2-3", "hanzi_text:粗@3-4",
                 "punct:<@4-5", "latin_text:/b@5-7", "punct:>@7-8"}},
        SegCase{"`<url/>`",
                {"punct:`@0-1", "math_op:<@1-2", "latin_text:url@2-5", "math_op:/@5-6",
                 "math_op:>@6-7", "punct:`@7-8"}},
        SegCase{"<a/b>",
                {"math_op:<@0-1", "latin_text:a@1-2", "math_op:/@2-3", "latin_text:b@3-4",
                 "math_op:>@4-5"}},
        // A scheme with no address after it, its letter a placeholder's or
        // its own, is one word.
        SegCase{"用%s:// 标注",
                {"hanzi_text:用@0-1", "punct:%@1-2", "latin_text:s://@2-6", "space: @6-7",
                 "hanzi_text:标注@7-9"}},
        SegCase{"改用 ftp://。",
                {"hanzi_text:改用@0-2", "space: @2-3", "latin_text:ftp://@3-9", "punct:。@9-10"}},
        // A name qualified by :: is one word, hyphens inside its names too; a
        // ratio keeps its colon.
        SegCase{"打开APT::Get::Assume-Yes。",
                {"hanzi_text:打开@0-2", "latin_text:APT::Get::Assume-Yes@2-22", "punct:。@22-23"}},
        SegCase{"a::", {"latin_text:a@0-1", "punct::@1-2", "punct::@2-3"}},
        // A path with a brace group is one word; a set touching no path is
        // left alone.
        SegCase{"在refs/{heads,tags}/中",
                {"hanzi_text:在@0-1", "latin_text:refs/{heads,tags}/@1-19", "hanzi_text:中@19-20"}},
        SegCase{"*.{c,h}。", {"latin_text:*.{c,h}@0-7", "punct:。@7-8"}},
        SegCase{"{a,b}",
                {"math_op:{@0-1", "latin_text:a@1-2", "punct:,@2-3", "latin_text:b@3-4",
                 "math_op:}@4-5"}},
        // A generic type, an attribute and a reference of code are computer
        // words; a blank inside a type stays after its comma; a name of one
        // letter, a number after the bracket and an ampersand between words
        // leave a formula and the prose's mark.
        SegCase{"用Vec<T>表示",
                {"hanzi_text:用@0-1", "latin_text:Vec<T>@1-7", "hanzi_text:表示@7-9"}},
        SegCase{"HashMap<K, V>",
                {"latin_text:HashMap<K,@0-10", "space: @10-11", "latin_text:V>@11-13"}},
        SegCase{"io::Result<()>。", {"latin_text:io::Result<()>@0-14", "punct:。@14-15"}},
        SegCase{"Box<dyn Error>",
                {"latin_text:Box<dyn@0-7", "space: @7-8", "latin_text:Error>@8-14"}},
        SegCase{"Option<String>", {"latin_text:Option<String>@0-14"}},
        SegCase{"加#[cfg(test)]", {"hanzi_text:加@0-1", "latin_text:#[cfg(test)]@1-13"}},
        SegCase{"和&str", {"hanzi_text:和@0-1", "latin_text:&str@1-5"}},
        SegCase{"&'a", {"latin_text:&'a@0-3"}},
        SegCase{"f<x>", {"latin_text:f@0-1", "math_op:<@1-2", "latin_text:x@2-3", "math_op:>@3-4"}},
        SegCase{"ab<cd>2",
                {"latin_text:ab@0-2", "math_op:<@2-3", "latin_text:cd@3-5", "math_op:>@5-6",
                 "digit_run:2@6-7"}},
        SegCase{"Ab<c d>",
                {"latin_text:Ab@0-2", "math_op:<@2-3", "latin_text:c@3-4", "space: @4-5",
                 "latin_text:d@5-6", "math_op:>@6-7"}},
        SegCase{"R&D", {"latin_text:R@0-1", "punct:&@1-2", "latin_text:D@2-3"}}));

// A stretch whose only ASCII marks are those one prose pass starts from:
// that pass still reads it, though the passes that start from other marks
// are skipped there.
INSTANTIATE_TEST_SUITE_P(
    OnePassMarks, SegmentText,
    ::testing::Values(
        SegCase{"见www.debian.org页",
                {"hanzi_text:见@0-1", "latin_text:www.debian.org@1-15", "hanzi_text:页@15-16"}},
        SegCase{"见A1:B2", {"hanzi_text:见@0-1", "latin_text:A1:B2@1-6"}},
        SegCase{"是/否", {"hanzi_text:是@0-1", "punct:/@1-2", "hanzi_text:否@2-3"}},
        SegCase{"甲-乙", {"hanzi_text:甲@0-1", "punct:-@1-2", "hanzi_text:乙@2-3"}},
        SegCase{"系统(Linux)",
                {"hanzi_text:系统@0-2", "punct:(@2-3", "latin_text:Linux@3-8", "punct:)@8-9"}},
        SegCase{"用--help查看",
                {"hanzi_text:用@0-1", "latin_text:--help@1-7", "hanzi_text:查看@7-9"}}));

struct RegionCase {
    const char* text;
    std::vector<std::string> expected;
};

class ProtectedRegions : public ::testing::TestWithParam<RegionCase> {};

TEST_P(ProtectedRegions, FindsIslandsAndTranscriptions) {
    EXPECT_EQ(regions_of(GetParam().text), GetParam().expected) << GetParam().text;
}

const std::string TAGGED = core::inline_math::wrap("omml", "<m:r>x</m:r>");  // 22 chars

INSTANTIATE_TEST_SUITE_P(
    Table, ProtectedRegions,
    ::testing::Values(
        RegionCase{"我 $1+1=2$ 知道", {"math_inline@2-9"}}, RegionCase{"苹果$5,梨$6。", {}},
        RegionCase{"价格 $5 和 $1+1=2$ 知道", {"math_inline@8-15"}},
        RegionCase{"价格 $5 和 $6，公式 $x+y$", {"math_inline@14-19"}},
        RegionCase{"价格 $5，公式 $x+y$ 对", {"math_inline@9-14"}},
        RegionCase{"$a$$b$", {"math_inline@0-3", "math_inline@3-6"}}, RegionCase{"$$x$$", {}},
        RegionCase{"$5$", {"math_inline@0-3"}}, RegionCase{"$x\nthen $y$", {"math_inline@8-11"}},
        RegionCase{"$<math>a$b</math>$ z", {"math_inline@0-18"}}, RegionCase{"$<math>a$b z", {}},
        RegionCase{"$\x1domml\x1dx", {}}, RegionCase{"$\x1domml\x1dx\n$", {}},
        RegionCase{"/ˈkæt/", {"phonetic_inline@0-6"}},
        RegionCase{"[ə] and /ɪ/", {"phonetic_inline@0-3", "phonetic_inline@8-11"}},
        RegionCase{"/pet/", {}}, RegionCase{"input/output", {}}, RegionCase{"5/17", {}},
        RegionCase{"//", {}}, RegionCase{"/ə /", {"phonetic_inline@0-4"}}, RegionCase{"/ə\nə/", {}},
        RegionCase{"/a/ə/", {"phonetic_inline@2-5"}}, RegionCase{"$a/ə/c$", {"math_inline@0-7"}},
        RegionCase{"$x$/ə/", {"math_inline@0-3", "phonetic_inline@3-6"}},
        // Shell text: a blank after the opening "$" or before the closing
        // one makes no formula, nor does a digit right after the closing one.
        RegionCase{"$HOME 和 $PATH", {}}, RegionCase{"echo $a $b", {}}, RegionCase{"$ x$", {}},
        RegionCase{"$x $", {}}, RegionCase{"$x$5 元", {}},
        RegionCase{"$HOME 和 $x$", {"math_inline@8-11"}},
        // Chinese or Japanese prose between two "$" signs is text.
        RegionCase{"$A 中的“忘掉”$B", {}}, RegionCase{"$Aの値$B", {}}, RegionCase{"$A、$B", {}},
        RegionCase{"$A，$B", {}}, RegionCase{"$ <math><mi>x</mi></math>$", {"math_inline@0-26"}},
        // A word of those letters alone is a formula, as pandoc reads it.
        RegionCase{"这是$表面$。", {"math_inline@2-6"}},
        RegionCase{"$ひょうめん$", {"math_inline@0-7"}}, RegionCase{"$表 面$", {}},
        // Words among TeX's math make one too; a file name's underscore or
        // a CJK mark beside them keeps the text.
        RegionCase{"$表面积=4\\pi r^2$", {"math_inline@0-14"}},
        RegionCase{"$速さ_{0}$", {"math_inline@0-8"}}, RegionCase{"$A_中文$B", {}},
        RegionCase{"$HOME/报告_2023$PATH", {}}, RegionCase{"$x^2，面积$", {}}));

TEST(ProtectedRegionsIslands, TaggedIslandIsOneRegionWhateverItHolds) {
    const std::string island = core::inline_math::wrap("omml", "<m:r>$ 我 \n x</m:r>");
    const std::size_t len = core::cp_length(island);
    EXPECT_EQ(regions_of("a " + island + " b"),
              (std::vector<std::string>{"math_inline@2-" + std::to_string(2 + len)}));
    // "$$" right before an island: the first "$" stays text.
    EXPECT_EQ(regions_of("$" + island),
              (std::vector<std::string>{"math_inline@1-" + std::to_string(1 + len)}));
    // A prose "$" whose next "$" opens an island stays text.
    EXPECT_EQ(regions_of("$a " + island),
              (std::vector<std::string>{"math_inline@3-" + std::to_string(3 + len)}));
}

TEST(CharCategory, EveryCharacterHasOneOfTheBuiltInTypes) {
    const std::vector<std::string_view> known = {"hanzi_text", "ja_text",    "digit_run",
                                                 "latin_text", "greek_text", "space",
                                                 "unknown",    "math_op",    "punct"};
    for (char32_t cp = 0; cp < 0x110000; cp += (cp < 0x10000 ? 1 : 97)) {
        EXPECT_NE(std::find(known.begin(), known.end(), core::to_string(char_category(cp))),
                  known.end())
            << static_cast<unsigned>(cp);
    }
    EXPECT_EQ(char_category(U'$'), SegmentKind::punct);
    EXPECT_EQ(char_category(U'^'), SegmentKind::punct);
    EXPECT_EQ(char_category(0xFF1D), SegmentKind::punct);
    EXPECT_EQ(char_category(0x2208), SegmentKind::math_op);
    EXPECT_EQ(char_category(0x00AD), SegmentKind::unknown);
    EXPECT_EQ(char_category(0xE000), SegmentKind::unknown);
    EXPECT_EQ(char_category(0x0375), SegmentKind::punct);
    EXPECT_EQ(char_category(0x037A), SegmentKind::greek_text);
    // Kana and the long mark are Japanese text; the katakana middle dot, which
    // Chinese writes between the parts of a foreign name, stays punctuation.
    EXPECT_EQ(char_category(0x3042), SegmentKind::ja_text);
    EXPECT_EQ(char_category(0x30A2), SegmentKind::ja_text);
    EXPECT_EQ(char_category(0x30FC), SegmentKind::ja_text);
    EXPECT_EQ(char_category(0x30FB), SegmentKind::punct);
    EXPECT_EQ(char_category(0x3001), SegmentKind::punct);
}

TEST(SegmentText, BaseOffsetShiftsEverySpanRegionsIncluded) {
    const auto segs = segment_text("a $x$", 100);
    EXPECT_EQ(show_all(segs), (std::vector<std::string>{"latin_text:a@100-101", "space: @101-102",
                                                        "math_inline:$x$@102-105"}));
}

TEST(SegmentText, NegativeBaseFailsWithTheSpanError) {
    EXPECT_EQ(kelvara_test::message_of<core::ValueError>([] { segment_text("ab", -5); }),
              "invalid span: start=-5 end=-3");
}

TEST(SegmentText, BaseOffsetBeyondTheOffsetRangeIsRefused) {
    // Refused, never wrapped around into a negative or tiny offset.
    const std::int64_t top = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(kelvara_test::message_of<core::ValueError>([&] { segment_text("ab", top - 1); }),
              "invalid span: Span(start=0, end=2) shifted by 9223372036854775806 leaves the "
              "offset range");
    // A block holds no span that far in (its offsets take 32 bits); from the
    // last offset it holds, its text's spans run on past 32 bits.
    ir::Block block;
    block.text = "a";
    EXPECT_THROW(block.span = core::Span(top, top), core::ValueError);
    const std::int64_t held = core::OptionalSpan::max_offset;
    block.span = core::Span(held, held);
    const auto segs = segment(block);
    ASSERT_EQ(segs.size(), 1u);
    EXPECT_EQ(segs[0].span, core::Span(held, held + 1));
}

TEST(SegmentText, IllFormedUtf8IsRefusedWithTheEngineError) {
    // Outside text reaches segment_text unchecked: bytes that are not UTF-8
    // end in the engine's value error, never in a crash or a library error.
    for (const std::string bytes : {"a\xff", "\xe4\xb8", "$\xc0\xaf$", "/\xed\xa0\x80/"}) {
        EXPECT_THROW(segment_text(bytes), core::ValueError) << bytes.size();
    }
}

// Hanzi are decoded a word at a time; an ill-formed sequence among them, or
// one of the three-byte forms that word does not take, is refused at its
// first byte as the engine's decoder reports it, and the forms it does not
// take but are well formed decode as they should.
TEST(SegmentText, IllFormedBytesAmongHanziAreRefusedAtTheirByte) {
    const std::string han = "\xE4\xB8\xAD";  // 中
    const std::pair<std::string, std::size_t> bad[] = {
        {han + "\xE4\xB8" + "ab", 3},           // cut, then ASCII
        {han + han + "\xED\xA0\x80" + han, 6},  // a surrogate
        {han + "\xE0\x80\x80" + "abc", 3},      // overlong
        {han + "\xEF\xBF", 3},                  // cut by the end
        {han + "\xE4\xC0\x80" + han, 3},        // a start byte for a continuation
        {"\xF0\xA0\x80" + han, 0},              // four bytes cut short
    };
    for (const auto& [bytes, at] : bad) {
        try {
            (void)segment_text(bytes);
            ADD_FAILURE() << "decoded: " << bytes;
        } catch (const core::Utf8DecodeError& error) {
            EXPECT_EQ(error.start(), at) << bytes;
        }
    }
    const std::string good = han + "\xE0\xA0\x80\xED\x9F\xBF\xEF\xBF\xBD\xF0\xA0\x80\x80" + han;
    EXPECT_EQ(core::to_u32(good), U"\u4E2D\u0800\uD7FF\uFFFD\U00020000\u4E2D");
    std::string joined;
    std::int64_t at = 0;
    for (const Segment& s : segment_text(good)) {
        joined += s.surface;
        ASSERT_TRUE(s.span);
        EXPECT_EQ(s.span->start(), at);
        EXPECT_EQ(static_cast<std::int64_t>(core::cp_length(s.surface)), s.span->length());
        at = s.span->end();
    }
    EXPECT_EQ(joined, good);
    EXPECT_EQ(at, 6);
}

TEST(SegmentText, LanguageClassifierIsADelta) {
    const Categorizer japanese = [](char32_t cp) {
        if ((cp >= 0x3040 && cp <= 0x30FF) || char_category(cp) == SegmentKind::hanzi_text) {
            return SegmentKind::ja_text;
        }
        return char_category(cp);
    };
    EXPECT_EQ(show_all(segment_text("私は3.5", 0, japanese)),
              (std::vector<std::string>{"ja_text:私は@0-2", "digit_run:3.5@2-5"}));
}

TEST(SegmentText, ClassifierErrorsPassThrough) {
    const Categorizer failing = [](char32_t) -> SegmentKind {
        throw core::RuntimeError("classifier broke");
    };
    EXPECT_THROW(segment_text("a", 0, failing), core::RuntimeError);
}

TEST(SegmentText, AsksTheClassifierOnceAboutEachCharacterOutsideTheRegions) {
    // Digit runs look one character ahead for a separator; the answers are
    // kept, so no character is classified twice and none inside a region.
    struct Case {
        const char* text;
        std::size_t outside_regions;
    };
    for (const Case& c : {Case{"1.2.3,4", 7}, Case{"ab $x+y$ 1.5", 7}, Case{"/ə/ 3", 2},
                          Case{"", 0}, Case{"$x$", 0}}) {
        std::vector<char32_t> asked;
        const Categorizer recording = [&asked](char32_t cp) {
            asked.push_back(cp);
            return char_category(cp);
        };
        const auto segs = segment_text(c.text, 0, recording);
        EXPECT_EQ(asked.size(), c.outside_regions) << c.text;
        EXPECT_EQ(show_all(segs), show_all(segment_text(c.text))) << c.text;
    }
}

// The built-in classifier's answers are kept in a table and some are given
// without asking it; segmentation through a classifier that only forwards
// to char_category (which takes the general path) must give the same
// segments: for every character of the Basic Multilingual Plane (twice, the
// second time from the table) and the supplementary planes' edges, and for
// texts with and without the characters that open a protected region.
TEST(SegmentText, BuiltInClassifierGivesWhatItsGeneralPathGives) {
    const Categorizer forwarding = [](char32_t cp) { return char_category(cp); };
    const auto agree = [&](const std::string& text) {
        EXPECT_EQ(show_all(segment_text(text, 3)), show_all(segment_text(text, 3, forwarding)))
            << text;
    };
    std::vector<char32_t> characters;
    for (char32_t cp = 0; cp <= 0xFFFF; ++cp) {
        if (cp < 0xD800 || cp > 0xDFFF) characters.push_back(cp);
    }
    for (const char32_t cp : {0x10000, 0x1D400, 0x1FFFF, 0x20000, 0x2A6DF, 0x2FA1F, 0x2FA20,
                              0x30000, 0x323AF, 0x323B0, 0xE0001, 0x10FFFF}) {
        characters.push_back(cp);
    }
    for (int round = 0; round < 2; ++round) {
        for (const char32_t cp : characters) {
            const std::string one = core::to_utf8(cp);
            ASSERT_EQ(show_all(segment_text("a" + one + "1")),
                      show_all(segment_text("a" + one + "1", 0, forwarding)))
                << std::hex << static_cast<unsigned>(cp);
        }
    }
    for (const char* text :
         {"中文，没有开符号的一段话。", "\u3007〇\u4DFF\u4E00\u9FFF\uA000\uF900\uFAFF",
          "\U00020000𠀀\U0002A6DF字", "全角１２３，４５６．７８ ＡＢ ｃ", "路径/目录 和/或 [注]",
          "价格 $5，公式 $x+y$ 对 /ˈkæt/ [ə]", "$", "/", "[", "a/b [c] $d$",
          "　全角　空格　\u00A0\u2003\u3000", "αβγ café Müller"}) {
        agree(text);
    }
}

TEST(Segment, UsesTheBlockSpanStart) {
    ir::Block block;
    block.text = "a1";
    block.span = core::Span(10, 12);
    EXPECT_EQ(show_all(segment(block)),
              (std::vector<std::string>{"latin_text:a@10-11", "digit_run:1@11-12"}));
    block.text = "";
    EXPECT_TRUE(segment(block).empty());
    block.text.reset();
    EXPECT_TRUE(segment(block).empty());
    ir::Block unspanned;
    unspanned.text = "a";
    EXPECT_EQ(show_all(segment(unspanned)), (std::vector<std::string>{"latin_text:a@0-1"}));
}

TEST(SegmentText, CoversTheTextWithoutGapOrOverlap) {
    const std::string text =
        "2026年5月17日，价格 $5，公式 $x+y$ 对 /ˈkæt/ [ə] 1,234.5 αβ ——\u200B e\u0301 " + TAGGED;
    const auto segs = segment_text(text, 7);
    std::int64_t at = 7;
    std::string joined;
    for (const auto& s : segs) {
        ASSERT_TRUE(s.span);
        EXPECT_EQ(s.span->start(), at);
        EXPECT_EQ(static_cast<std::int64_t>(core::cp_length(s.surface)), s.span->length());
        at = s.span->end();
        joined += s.surface;
    }
    EXPECT_EQ(at, 7 + static_cast<std::int64_t>(core::cp_length(text)));
    EXPECT_EQ(joined, text);
}

// U+2010 and U+2011 are what word processors write for the hyphen-minus:
// segmented as "-" in every place the hyphen stands, one character each.
TEST(SegmentText, TypesetHyphensSegmentAsTheHyphen) {
    const Categorizer forwarding = [](char32_t cp) { return char_category(cp); };
    for (const std::string ascii :
         {"e-mail地址", "Wi-Fi", "范围1-10。", "2016-12-14", "中文-汉字", "テスト-ケース",
          "ab - cd", "模式 -- 显示", "这是--例子", "UTF-8", "Meta-", "（-）", "-5℃", "x-y"}) {
        for (const std::string_view hyphen : {"\u2010", "\u2011"}) {
            std::string typeset;
            for (const char c : ascii) {
                if (c == '-') {
                    typeset += hyphen;
                } else {
                    typeset += c;
                }
            }
            EXPECT_EQ(show_all(segment_text(typeset, 4)), show_all(segment_text(ascii, 4)))
                << typeset;
            EXPECT_EQ(show_all(segment_text(typeset, 4, forwarding)),
                      show_all(segment_text(ascii, 4, forwarding)))
                << typeset;
        }
    }
    // The segment's text holds "-"; its span still counts the one character.
    EXPECT_EQ(show_all(segment_text("e\u2010mail地址 Wi\u2011Fi", 2)),
              (std::vector<std::string>{"latin_text:e-mail@2-8", "hanzi_text:地址@8-10",
                                        "space: @10-11", "latin_text:Wi-Fi@11-16"}));
}

// Texts made of one repeated unit are where a scanner that looks ahead
// for a closing sign goes wrong; bench/segmentation_bench.cpp measures
// their speed, this checks that they still segment whole and in order.
class PathologicalText : public ::testing::TestWithParam<std::string> {};

TEST_P(PathologicalText, SegmentsWholeWithoutGapOrOverlap) {
    const std::size_t n = 200000 / core::cp_length(GetParam());
    std::string text;
    text.reserve(GetParam().size() * n);
    for (std::size_t i = 0; i < n; ++i) text += GetParam();
    const auto segs = segment_text(text);
    ASSERT_FALSE(segs.empty());
    std::int64_t at = 0;
    std::size_t bytes = 0;
    for (const auto& s : segs) {
        ASSERT_TRUE(s.span);
        ASSERT_EQ(s.span->start(), at);
        at = s.span->end();
        bytes += s.surface.size();
    }
    EXPECT_EQ(at, static_cast<std::int64_t>(core::cp_length(text)));
    EXPECT_EQ(bytes, text.size());
}

INSTANTIATE_TEST_SUITE_P(Pathological, PathologicalText,
                         ::testing::Values(" ", "7", "$", "$5", "$<math", "$\x1d", "/a", "[",
                                           "/\xc9\x99", "$x", "1,", "ab://", "www.", "ab://)",
                                           "(ab)", "-1", "* ", "^", "^a", "$A", "a$1", "ab(", "{a",
                                           "ab<", "#[", "&a", "Ab<c, ", "#[a, "));

// Inline code that holds hanzi or kana: the ASCII stretches stay code
// islands, each stretch of other characters is the text's own prose, and a
// blank of no width parts a prose stretch from code it touches. The payload
// of an island starts 7 code points after its "$" ("$" TAG "code" TAG).
struct CodeIslandCase {
    std::string before;
    std::string code;
    std::string after;
    std::vector<std::string> expected;
};

class CodeIslands : public ::testing::TestWithParam<CodeIslandCase> {};

std::string code_island(std::string_view body) {
    return core::inline_math::wrap(core::inline_math::CODE_SOURCE, body);
}

TEST_P(CodeIslands, CutAsACodeBlocksTextIs) {
    const CodeIslandCase& c = GetParam();
    EXPECT_EQ(show_all(segment_text(c.before + code_island(c.code) + c.after, 0)), c.expected)
        << c.code;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CodeIslands,
    ::testing::Values(
        // Code with no hanzi stays one island, as it always was.
        CodeIslandCase{"", "x = 1", "", {"math_inline:" + code_island("x = 1") + "@0-13"}},
        // A typed blank between code and hanzi is the text's blank.
        CodeIslandCase{
            "",
            "a 原生",
            "",
            {"math_inline:" + code_island("a") + "@7-8", "space: @8-9", "hanzi_text:原生@9-11"}},
        // Hanzi written against code: a blank of no width on each side, and
        // the code after them an island of its own.
        CodeIslandCase{
            "",
            "x原y",
            "",
            {"math_inline:" + code_island("x") + "@7-8", "space: @8-8", "hanzi_text:原@8-9",
             "space: @9-9", "math_inline:" + code_island("y") + "@9-10"}},
        // Hanzi alone, between words of the text: apart from them by a
        // blank, with none before the full stop.
        CodeIslandCase{
            "说",
            "原生",
            "。",
            {"hanzi_text:说@0-1", "space:@1-1", "hanzi_text:原生@8-10", "punct:。@11-12"}},
        // Kana are prose too; the built-in classifier types them as kana.
        CodeIslandCase{
            "",
            "f(かな)",
            "",
            {"math_inline:" + code_island("f(") + "@7-9", "space: @9-9", "ja_text:かな@9-11",
             "space: @11-11", "math_inline:" + code_island(")") + "@11-12"}}));

TEST(CodeIslandsJapanese, KanjiAndKanaAreOneRunUnderTheLanguagesClassifier) {
    const Categorizer japanese = [](char32_t cp) {
        if ((cp >= 0x3040 && cp <= 0x30FF) || char_category(cp) == SegmentKind::hanzi_text) {
            return SegmentKind::ja_text;
        }
        return char_category(cp);
    };
    EXPECT_EQ(show_all(segment_text(code_island("x = 漢字です"), 0, japanese)),
              (std::vector<std::string>{"math_inline:" + code_island("x =") + "@7-10",
                                        "space: @10-11", "ja_text:漢字です@11-15"}));
}

TEST(CodeIslandsEscapes, AnEscapedDollarStaysInTheCodeAroundTheHanzi) {
    // "$" travels escaped as U+001E U+001F: two code points of the island.
    EXPECT_EQ(show_all(segment_text(code_island("$x原"), 0)),
              (std::vector<std::string>{"math_inline:" + code_island("$x") + "@7-10",
                                        "space: @10-10", "hanzi_text:原@10-11"}));
}

}  // namespace
}  // namespace kelvara::frontend
