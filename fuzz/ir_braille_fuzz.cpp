// Braille IR JSON from outside: documents, blocks, sequences and cells.
#include "fuzz_support.hpp"
#include "kelvara/ir/braille.hpp"
#include "kelvara/ir/serialize.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kelvara::core::Json value;
    if (!kelvara::fuzz::parse_json(kelvara::fuzz::as_view(data, size), value)) return 0;
    using namespace kelvara::ir;
    kelvara::fuzz::expect_engine_errors_only(
        [&] { (void)kelvara::ir::braille_document_from_dict(value); });
    kelvara::fuzz::expect_engine_errors_only(
        [&] { (void)kelvara::ir::braille_block_from_dict(value); });
    kelvara::fuzz::expect_engine_errors_only(
        [&] { (void)kelvara::ir::braille_sequence_from_dict(value); });
    kelvara::fuzz::expect_engine_errors_only(
        [&] { (void)kelvara::ir::braille_cell_from_dict(value); });
    return 0;
}
