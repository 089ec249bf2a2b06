#include "kelvara_ide/llm/proofread.hpp"

#include <map>
#include <utility>

#include "kelvara/core/chars.hpp"
#include "kelvara/core/text.hpp"

namespace kelvara_ide::llm {
namespace {

using namespace std::string_view_literals;

// The text's runs of white space made one space, and trimmed.
std::string collapse_white_space(std::string_view text) {
    std::string out;
    bool pending_space = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto step = kelvara::core::decode_utf8_at(text, i);
        if (kelvara::core::is_white_space(step.cp)) {
            pending_space = !out.empty();
        } else {
            if (pending_space) out += ' ';
            pending_space = false;
            out.append(text.substr(i, step.length));
        }
        i += step.length;
    }
    return out;
}

std::map<std::string, Proofreader, std::less<>>& proofreaders() {
    static std::map<std::string, Proofreader, std::less<>> table = [] {
        std::map<std::string, Proofreader, std::less<>> filled;
        filled.emplace("LOW_CONFIDENCE_PINYIN",
                       Proofreader{.code = "LOW_CONFIDENCE_PINYIN",
                                   .build_request = &build_pinyin_request,
                                   .parse_suggestion = &parse_pinyin_suggestion});
        return filled;
    }();
    return table;
}

}  // namespace

const std::string_view SYSTEM_PROMPT_PINYIN =
    "你是中文盲文校对助手，专长是判定多音字在具体语境中的正确读音。盲文按拼音转写，读音错了盲文就错"
    "，所以判定要严谨。\n"
    "只输出一个 JSON 对象，不要任何额外文字、解释或 Markdown 代码块，格式为：{\"pinyin\": "
    "\"<读音>\", \"reason\": \"<简短理由>\"}。\n"
    "读音格式：每个汉字对应一个音节，音节之间用单个空格分隔；声调用数字 1-4 标在音节末尾，轻声用 5 或省略；与给定的候选读音格式保持一致（例如 yin2 hang2）。"sv;

ProofreadContext ProofreadContext::from_warning(const kelvara::core::Warning& warning,
                                                const ProofreadAround& around) {
    return {.code = warning.code,
            .surface = warning.surface.value_or(std::string()),
            .candidates = warning.candidates,
            .context_before = around.context_before,
            .context_after = around.context_after,
            .current_pinyin = around.current_pinyin};
}

const domain::Identity& llm_advisor_identity() {
    static const domain::Identity identity{.user_id = "usr_llm_advisor",
                                           .display_name = "AI 校对助手",
                                           .email = std::nullopt,
                                           .is_local = true};
    return identity;
}

std::string format_pinyin_user_prompt(const ProofreadContext& ctx) {
    std::string out = "词语：" + ctx.surface;
    if (!ctx.context_before.empty() || !ctx.context_after.empty()) {
        out += "\n语境：" + ctx.context_before + "【" + ctx.surface + "】" + ctx.context_after;
    }
    if (!ctx.candidates.empty()) {
        out += "\n候选读音：";
        for (std::size_t i = 0; i < ctx.candidates.size(); ++i) {
            if (i > 0) out += "；";
            out += ctx.candidates[i];
        }
    }
    if (!ctx.current_pinyin.empty()) {
        out += "\n当前读音（置信度低，待确认）：" + ctx.current_pinyin;
    }
    out += "\n请判定该词语在此语境中的正确读音。";
    return out;
}

LLMRequest build_pinyin_request(const ProofreadContext& ctx, const PinyinRequestOptions& options) {
    return {.messages = {{"system", std::string(SYSTEM_PROMPT_PINYIN)},
                         {"user", format_pinyin_user_prompt(ctx)}},
            .model = options.model,
            .temperature = options.temperature,
            .max_tokens = std::nullopt,
            .timeout_sec = options.timeout_sec,
            .response_format = "json_object",
            .extra_body = std::nullopt};
}

std::optional<domain::Suggestion> parse_pinyin_suggestion(std::string_view reply,
                                                          const ProofreadContext& ctx,
                                                          const domain::Identity& author) {
    static_cast<void>(ctx);
    const auto object = extract_json_object(reply);
    if (!object) return std::nullopt;
    const auto pinyin = object->find("pinyin");
    if (pinyin == object->end() || !pinyin->is_string()) return std::nullopt;
    const std::string reading = collapse_white_space(pinyin->get<std::string>());
    if (reading.empty()) return std::nullopt;
    std::string note;
    if (const auto reason = object->find("reason");
        reason != object->end() && reason->is_string()) {
        note = std::string(kelvara::core::strip_white_space(reason->get<std::string>()));
    }
    kelvara::core::Json payload = kelvara::core::Json::object();
    payload["pinyin"] = reading;
    return domain::new_suggestion(
        {.author = author, .kind = "pinyin", .payload = std::move(payload), .note = note});
}

void register_proofreader(Proofreader proofreader) {
    std::string code = proofreader.code;
    proofreaders().insert_or_assign(std::move(code), std::move(proofreader));
}

std::optional<Proofreader> proofreader_for(std::string_view code) {
    const auto found = proofreaders().find(code);
    if (found == proofreaders().end()) return std::nullopt;
    return found->second;
}

std::set<std::string> supported_codes() {
    std::set<std::string> out;
    for (const auto& entry : proofreaders()) out.insert(entry.first);
    return out;
}

}  // namespace kelvara_ide::llm
