// Document IR JSON from outside: a whole document, and the same value read
// as one block and one inline node. What is read must write out again.
#include "fuzz_support.hpp"
#include "kelvara/ir/document.hpp"
#include "kelvara/ir/inline.hpp"
#include "kelvara/ir/serialize.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kelvara::core::Json value;
    if (!kelvara::fuzz::parse_json(kelvara::fuzz::as_view(data, size), value)) return 0;
    kelvara::fuzz::expect_engine_errors_only([&] {
        const kelvara::ir::DocumentIR document = kelvara::ir::document_from_dict(value);
        (void)kelvara::ir::to_dict(document);
    });
    kelvara::fuzz::expect_engine_errors_only([&] { (void)kelvara::ir::block_from_dict(value); });
    kelvara::fuzz::expect_engine_errors_only([&] { (void)kelvara::ir::inline_from_dict(value); });
    return 0;
}
