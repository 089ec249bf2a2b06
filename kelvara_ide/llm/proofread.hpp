#pragma once
// The assistant's pinyin judgement, as two pure transforms: a question about
// one word's reading in its context becomes a chat-completions request, and
// the model's reply becomes a proposed pinyin override wrapped as a
// Suggestion for the proofreader to review (the assistant never makes an
// override itself). Which question is asked depends on the warning code; the
// one built-in proofreader serves LOW_CONFIDENCE_PINYIN, and another code
// needs one more registration.
//
// No toolkit, files or network. The transforms may run on any thread; the
// table of proofreaders is filled once and takes no lock.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kelvara/core/warning.hpp"
#include "kelvara_ide/domain/identity.hpp"
#include "kelvara_ide/domain/warning_cases.hpp"
#include "kelvara_ide/llm/llm.hpp"

namespace kelvara_ide::llm {

// What the caller knows around a warned word.
struct ProofreadAround {
    std::string context_before = {};
    std::string context_after = {};
    std::string current_pinyin = {};
};

// The question about one word. The caller supplies the text around it,
// which is what tells a polyphone apart; nothing here cuts it.
struct ProofreadContext {
    std::string code;
    std::string surface;
    std::vector<std::string> candidates = {};
    std::string context_before = {};
    std::string context_after = {};
    // The reading the engine chose with low confidence.
    std::string current_pinyin = {};

    // The warning's code, surface ("" when it has none) and candidates.
    static ProofreadContext from_warning(const kelvara::core::Warning& warning,
                                         const ProofreadAround& around = {});

    friend bool operator==(const ProofreadContext&, const ProofreadContext&) = default;
};

// The default author of every assistant suggestion.
const domain::Identity& llm_advisor_identity();

// The system message of the pinyin judgement, three lines.
extern const std::string_view SYSTEM_PROMPT_PINYIN;

struct PinyinRequestOptions {
    // Empty: the provider's default model.
    std::string model = {};
    double temperature = 0.2;
    double timeout_sec = 30.0;
};

// The user message: the word, its marked context, the candidates and the
// current reading, each line only when it has something to say.
std::string format_pinyin_user_prompt(const ProofreadContext& ctx);

// Two messages (the system prompt, then the user message) asking for one
// JSON object.
LLMRequest build_pinyin_request(const ProofreadContext& ctx,
                                const PinyinRequestOptions& options = {});

// The reply's "pinyin" (white space runs made one space) as a suggestion of
// kind "pinyin", its "reason" as the note; absent for a reply that holds no
// usable reading. Never throws for any reply.
std::optional<domain::Suggestion> parse_pinyin_suggestion(
    std::string_view reply, const ProofreadContext& ctx,
    const domain::Identity& author = llm_advisor_identity());

// One warning code's question and the reader of its answer.
struct Proofreader {
    std::string code;
    std::function<LLMRequest(const ProofreadContext&, const PinyinRequestOptions&)> build_request;
    std::function<std::optional<domain::Suggestion>(std::string_view, const ProofreadContext&,
                                                    const domain::Identity&)>
        parse_suggestion;
};

// Stores `proofreader` under its code, replacing an earlier one.
void register_proofreader(Proofreader proofreader);
// The proofreader of `code`, or absent.
std::optional<Proofreader> proofreader_for(std::string_view code);
// The codes served now; a copy.
std::set<std::string> supported_codes();

}  // namespace kelvara_ide::llm
