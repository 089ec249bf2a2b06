// Braille IR JSON from outside: documents, blocks, sequences and cells.
#include "fuzz_support.hpp"
#include "kelvara/ir/braille.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kelvara::core::Json value;
    if (!kelvara::fuzz::parse_json(kelvara::fuzz::as_view(data, size), value)) return 0;
    using namespace kelvara::ir;
    kelvara::fuzz::expect_engine_errors_only([&] { (void)BrailleDocument::from_dict(value); });
    kelvara::fuzz::expect_engine_errors_only([&] { (void)BrailleBlock::from_dict(value); });
    kelvara::fuzz::expect_engine_errors_only([&] { (void)BrailleSequence::from_dict(value); });
    kelvara::fuzz::expect_engine_errors_only([&] { (void)BrailleCell::from_dict(value); });
    return 0;
}
