// The Markdown reader's incremental parse on edited text from outside
// (reparse_check.hpp says how the input is read and what must hold).
#include "kelvara/input/markdown.hpp"
#include "kelvara/input/markdown_reparse.hpp"
#include "reparse_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kelvara::fuzz::check_reparse(
        kelvara::fuzz::as_view(data, size),
        [](const std::string& text) { return kelvara::input::parse_markdown(text, "zh", "p"); },
        [](const std::string& before, const auto& previous, const std::string& after) {
            return kelvara::input::reparse_markdown(before, previous, after);
        });
    return 0;
}
