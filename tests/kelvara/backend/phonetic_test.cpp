// IPA transcriptions by longest match.
#include "kelvara/backend/phonetic.hpp"

#include <gtest/gtest.h>

#include "text_fixtures.hpp"

namespace kb = kelvara::backend;
namespace ir = kelvara::ir;
using namespace kelvara_test::text;

namespace {

TEST(TranslatePhonetic, LongestMatchSpacesAndUnknowns) {
    const auto profile = make_profile(small_fields());
    const std::vector<TraceCase> cases = {
        {"tʃ", Span(10, 12), "phonetic@10,12:tʃ phonetic@10,12:tʃ", ""},
        {"eɪt", Span(0, 3), "phonetic@0,2:eɪ phonetic@2,3:t", ""},
        // At the last character only length 1 is tried.
        {"et", Span(0, 2), "phonetic@0,1:e phonetic@1,2:t", ""},
        {"ˈt", Span(5, 7), "unknown@5,6:ˈ phonetic@6,7:t", "PHONETIC_UNKNOWN_SYMBOL"},
        {"t  t", Span(0, 4), "phonetic@0,1:t space@1,2:  space@2,3:  phonetic@3,4:t", ""},
        {"t\u3000e", Span(0, 3), "phonetic@0,1:t space@1,2:  phonetic@2,3:e", ""},
        // A key without cells consumes its character and writes nothing.
        {"eː", Span(0, 2), "phonetic@0,1:e", ""},
        {"tʃ", std::nullopt, "phonetic:tʃ phonetic:tʃ", ""},
        {"", Span(0, 0), "", ""},
    };
    expect_traces(cases, [&](const char* surface, std::optional<Span> span, auto& ctx) {
        return kb::translate_phonetic(ir::PhoneticInline(surface, span), ctx, *profile);
    });
}

TEST(TranslatePhonetic, MessagesAndAnEmptyTable) {
    const auto profile = make_profile(small_fields());
    auto ctx = make_ctx();
    kb::translate_phonetic(ir::PhoneticInline("ˈａ", Span(0, 2)), ctx, *profile);
    ASSERT_EQ(ctx.warnings->size(), 2u);
    const auto& w = ctx.warnings->warnings();
    EXPECT_EQ(w[0].message, "no braille mapping for phonetic symbol 'ˈ'");
    EXPECT_EQ(w[0].span, Span(0, 1));
    EXPECT_EQ(w[0].source, "backend.phonetic");
    EXPECT_EQ(w[1].message,
              "no braille mapping for phonetic symbol 'ａ' \u2014 full-width 'ａ' (U+FF41); use "
              "the half-width 'a'");

    auto fields = small_fields();
    fields.phonetic = {};
    const auto empty = make_profile(fields);
    auto empty_ctx = make_ctx();
    EXPECT_EQ(trace_text(
                  kb::translate_phonetic(ir::PhoneticInline("t e", Span(0, 3)), empty_ctx, *empty)),
              "unknown@0,1:t space@1,2:  unknown@2,3:e");
    EXPECT_EQ(codes(*empty_ctx.warnings), "PHONETIC_UNKNOWN_SYMBOL PHONETIC_UNKNOWN_SYMBOL");
}

}  // namespace
