#include "kelvara_ide/llm/proofread.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelvara_ide/llm/config.hpp"

namespace {

namespace llm = kelvara_ide::llm;
using llm::ProofreadContext;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find('\n', start);
        out.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return out;
        start = end + 1;
    }
}

TEST(PinyinJudgement, TheUserPromptSaysOnlyWhatIsKnown) {
    struct Case {
        std::string name;
        ProofreadContext ctx;
        std::vector<std::string> lines;
    };
    const std::string ask = "请判定该词语在此语境中的正确读音。";
    const std::vector<Case> cases = {
        {"everything",
         {.code = "LOW_CONFIDENCE_PINYIN",
          .surface = "银行",
          .candidates = {"yin2 hang2", "yin2 xing2"},
          .context_before = "我去",
          .context_after = "取钱",
          .current_pinyin = "yin2 xing2"},
         {"词语：银行", "语境：我去【银行】取钱", "候选读音：yin2 hang2；yin2 xing2",
          "当前读音（置信度低，待确认）：yin2 xing2", ask}},
        {"context before only",
         {.code = "C", .surface = "银行", .context_before = "我去"},
         {"词语：银行", "语境：我去【银行】", ask}},
        {"bare word", {.code = "C", .surface = "银行"}, {"词语：银行", ask}},
        {"no surface", {.code = "C", .surface = ""}, {"词语：", ask}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lines_of(llm::format_pinyin_user_prompt(c.ctx)), c.lines) << c.name;
    }
}

TEST(PinyinJudgement, TheRequestIsTheSystemPromptAndTheQuestionAskingForJson) {
    const ProofreadContext ctx{.code = "LOW_CONFIDENCE_PINYIN", .surface = "行"};
    const auto request =
        llm::build_pinyin_request(ctx, {.model = "m1", .temperature = 0.7, .timeout_sec = 12.0});
    ASSERT_EQ(request.messages.size(), 2u);
    EXPECT_EQ(request.messages[0].role, "system");
    EXPECT_EQ(lines_of(request.messages[0].content),
              (std::vector<std::string>{
                  "你是中文盲文校对助手，专长是判定多音字在具体语境中的正确读音。盲文按拼音转写，"
                  "读音错了盲文就错，所以判定要严谨。",
                  "只输出一个 JSON 对象，不要任何额外文字、解释或 Markdown 代码块，格式为："
                  "{\"pinyin\": \"<读音>\", \"reason\": \"<简短理由>\"}。",
                  "读音格式：每个汉字对应一个音节，音节之间用单个空格分隔；声调用数字 1-4 "
                  "标在音节末尾，轻声用 5 或省略；与给定的候选读音格式保持一致（例如 yin2 "
                  "hang2）。"}));
    EXPECT_EQ(request.messages[1], (llm::LLMMessage{"user", llm::format_pinyin_user_prompt(ctx)}));
    EXPECT_EQ(request.model, "m1");
    EXPECT_DOUBLE_EQ(request.temperature, 0.7);
    EXPECT_DOUBLE_EQ(request.timeout_sec, 12.0);
    EXPECT_EQ(request.response_format, std::optional<std::string>("json_object"));
    EXPECT_FALSE(request.max_tokens.has_value());
    EXPECT_FALSE(request.extra_body.has_value());
}

TEST(PinyinJudgement, AReplyBecomesASuggestionOrNothing) {
    const ProofreadContext ctx{.code = "LOW_CONFIDENCE_PINYIN", .surface = "银行"};
    struct Case {
        std::string reply;
        std::optional<std::string> pinyin;
        std::string note;
    };
    const std::vector<Case> cases = {
        {R"({"pinyin": "yin2   hang2", "reason": " 指金融机构 "})", "yin2 hang2", "指金融机构"},
        {"Sure:\n```json\n{\"pinyin\": \"\\u3000yin2\\thang2 \"}\n```", "yin2 hang2", ""},
        {R"({"pinyin": "yín háng", "reason": 3})", "yín háng", ""},
        {R"({"pinyin": "   "})", std::nullopt, ""},
        {R"({"pinyin": ["yin2", "hang2"]})", std::nullopt, ""},
        {R"({"pinyin": null})", std::nullopt, ""},
        {R"({"reason": "no reading"})", std::nullopt, ""},
        {"I cannot tell.", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        const auto got = llm::parse_pinyin_suggestion(c.reply, ctx);
        ASSERT_EQ(got.has_value(), c.pinyin.has_value()) << c.reply;
        if (!got) continue;
        EXPECT_EQ(got->kind, "pinyin");
        EXPECT_EQ(got->payload, (kelvara::core::Json{{"pinyin", *c.pinyin}})) << c.reply;
        EXPECT_EQ(got->note, c.note) << c.reply;
        EXPECT_EQ(got->author.user_id, "usr_llm_advisor");
        EXPECT_EQ(got->author.display_name, "AI 校对助手");
        EXPECT_TRUE(got->author.is_local);
        EXPECT_EQ(got->suggestion_id.rfind("sug_", 0), 0u) << got->suggestion_id;
        EXPECT_FALSE(got->adopted_as.has_value());
    }
}

TEST(PinyinJudgement, TheContextOfAWarningCarriesItsCodeSurfaceAndCandidates) {
    const kelvara::core::Warning warned{.code = "MISSING_PINYIN",
                                        .message = "m",
                                        .surface = "行",
                                        .candidates = {"hang2", "xing2"}};
    EXPECT_EQ(ProofreadContext::from_warning(
                  warned, {.context_before = "a", .context_after = "b", .current_pinyin = "xing2"}),
              (ProofreadContext{.code = "MISSING_PINYIN",
                                .surface = "行",
                                .candidates = {"hang2", "xing2"},
                                .context_before = "a",
                                .context_after = "b",
                                .current_pinyin = "xing2"}));
    const kelvara::core::Warning bare{.code = "X", .message = "m"};
    EXPECT_EQ(ProofreadContext::from_warning(bare).surface, "");
}

TEST(PinyinJudgement, OneProofreaderServesLowConfidenceAndAnotherReplacesIt) {
    EXPECT_EQ(llm::supported_codes(), std::set<std::string>{"LOW_CONFIDENCE_PINYIN"});
    EXPECT_FALSE(llm::proofreader_for("MISSING_PINYIN").has_value());
    const auto builtin = llm::proofreader_for("LOW_CONFIDENCE_PINYIN");
    ASSERT_TRUE(builtin.has_value());
    const auto codes_before = llm::supported_codes();
    llm::register_proofreader(
        {.code = "LOW_CONFIDENCE_PINYIN",
         .build_request = [](const ProofreadContext&,
                             const llm::PinyinRequestOptions&) { return llm::LLMRequest{}; },
         .parse_suggestion = {}});
    EXPECT_TRUE(
        llm::proofreader_for("LOW_CONFIDENCE_PINYIN")->build_request({}, {}).messages.empty());
    EXPECT_EQ(codes_before, std::set<std::string>{"LOW_CONFIDENCE_PINYIN"});
    llm::register_proofreader(*builtin);
    EXPECT_EQ(llm::proofreader_for("LOW_CONFIDENCE_PINYIN")->build_request({}, {}).messages.size(),
              2u);
}

TEST(RequestOptions, ComeFromTheSettings) {
    kelvara_ide::domain::Preferences prefs;
    prefs.llm_timeout_sec = 45;
    prefs.llm_temperature = 1.5;
    EXPECT_EQ(llm::request_options_from_preferences(prefs),
              (llm::RequestOptions{.timeout_sec = 45.0, .temperature = 1.5}));
}

}  // namespace
