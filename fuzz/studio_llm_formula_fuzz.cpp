// The formula assistant's reply reader (a model's answer is outside input)
// and its request builder. Neither may throw; a formula read from a reply is
// never empty and never holds a dollar sign or a line feed.
#include <cstdlib>
#include <string>

#include "fuzz_support.hpp"
#include "kelvara_ide/llm/formula.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = kelvara::fuzz::as_view(data, size);
    if (const auto formula = kelvara_ide::llm::parse_formula_reply(text)) {
        if (formula->empty() || formula->find('$') != std::string::npos ||
            formula->find('\n') != std::string::npos) {
            std::abort();
        }
    }
    (void)kelvara_ide::llm::detail::strip_math_delimiters(text);
    // The first line as the description, the rest as the formula to refine.
    const auto cut = text.find('\n');
    const auto request = kelvara_ide::llm::build_formula_request(
        text.substr(0, cut),
        {.current_source =
             cut == std::string_view::npos ? std::string() : std::string(text.substr(cut + 1))});
    if (request.messages.size() != 2) std::abort();
    return 0;
}
