// Word documents from outside: the archive pre-flight, the package opened in
// memory, the safe XML parser and the whole body walk. Every input must end
// in a document (or the engine's own error), never a crash, a hang or
// another exception.
#include "fuzz_support.hpp"
#include "kelvara/core/warning.hpp"
#include "kelvara/input/docx.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = kelvara::fuzz::as_view(data, size);
    kelvara::core::WarningCollector warnings;
    kelvara::fuzz::expect_engine_errors_only([&] {
        (void)kelvara::input::docx_detail::parse_docx_bytes(bytes, "fuzz.docx",
                                                            {.language = "en",
                                                             .profile = "cn_current",
                                                             .chem_detection = true,
                                                             .warnings = &warnings});
    });
    return 0;
}
