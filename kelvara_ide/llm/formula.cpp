#include "kelvara_ide/llm/formula.hpp"

#include <utility>

#include "kelvara/core/text.hpp"

namespace kelvara_ide::llm {

namespace {

constexpr std::string_view SYSTEM_PROMPT_FORMULA =
    "你是 LaTeX 数学公式助手，把自然语言描述的数学公式转写成 LaTeX 源码。\n"
    "只输出一个 JSON 对象，不要任何额外文字、解释或 Markdown 代码块，格式为：{\"latex\": "
    "\"<公式源码>\"}。\n"
    "只给公式本身的 LaTeX，不要用 $、\\[ \\]、\\( \\) 等定界符包裹。例如描述「x 的平方加 y "
    "的平方等于 z 的平方」应输出 {\"latex\": \"x^2 + y^2 = z^2\"}；描述「三分之一」应输出 "
    "{\"latex\": \"\\\\frac{1}{3}\"}。";

// Tried in this order: "$$" before "$", so a display formula loses both.
constexpr std::pair<std::string_view, std::string_view> DELIMITER_PAIRS[] = {
    {"$$", "$$"}, {"$", "$"}, {"\\[", "\\]"}, {"\\(", "\\)"}};

std::string trimmed(std::string_view text) {
    return std::string(kelvara::core::strip_white_space(text));
}

}  // namespace

namespace detail {

std::string format_formula_user_prompt(std::string_view description,
                                       std::string_view current_source) {
    if (!kelvara::core::strip_white_space(current_source).empty()) {
        return "现有公式（LaTeX）：" + std::string(current_source) +
               "\n请按下面的要求修改它，并输出完整的新公式：" + std::string(description);
    }
    return "请把下面的描述转写成 LaTeX 公式：" + std::string(description);
}

std::string strip_math_delimiters(std::string_view text) {
    for (const auto& [open, close] : DELIMITER_PAIRS) {
        if (text.size() > open.size() + close.size() && text.starts_with(open) &&
            text.ends_with(close)) {
            return trimmed(text.substr(open.size(), text.size() - open.size() - close.size()));
        }
    }
    return std::string(text);
}

}  // namespace detail

LLMRequest build_formula_request(std::string_view description,
                                 const FormulaRequestOptions& options) {
    return LLMRequest{
        .messages = {LLMMessage{.role = "system", .content = std::string(SYSTEM_PROMPT_FORMULA)},
                     LLMMessage{.role = "user",
                                .content = detail::format_formula_user_prompt(
                                    description, options.current_source)}},
        .model = options.model,
        .temperature = options.temperature,
        .max_tokens = std::nullopt,
        .timeout_sec = options.timeout_sec,
        .response_format = std::string("json_object"),
        .extra_body = std::nullopt,
    };
}

std::optional<std::string> parse_formula_reply(std::string_view reply) {
    const auto object = extract_json_object(reply);
    if (!object || !object->is_object()) return std::nullopt;
    const auto latex = object->find("latex");
    if (latex == object->end() || !latex->is_string()) return std::nullopt;
    const std::string formula =
        detail::strip_math_delimiters(trimmed(latex->get_ref<const std::string&>()));
    if (formula.empty()) return std::nullopt;
    if (formula.find('$') != std::string::npos) return std::nullopt;
    if (formula.find('\n') != std::string::npos) return std::nullopt;
    return formula;
}

}  // namespace kelvara_ide::llm
