// The compound-file reader behind embedded equation objects: any bytes must
// end in a stream, no stream or the reader's own error, never a hang or a
// crash (sector chains that loop, point outside or claim huge counts); and
// the payload extraction over the same bytes never fails at all.
#include "fuzz_support.hpp"
#include "kelvara/input/docx/compound_file.hpp"
#include "kelvara/input/docx/ole.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = kelvara::fuzz::as_view(data, size);
    kelvara::fuzz::expect_engine_errors_only([&] {
        const auto file = kelvara::input::docx::CompoundFile::open(bytes);
        (void)file.root_entry_names();
        (void)file.read_root_stream("Equation Native");
    });
    (void)kelvara::input::docx::extract_mtef_payload(bytes);
    return 0;
}
