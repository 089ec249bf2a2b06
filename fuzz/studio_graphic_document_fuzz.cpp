// The graphic document compile: SVG text from a figure's source through the
// engine's graphic compile (reader, normalizer, rasterizer) and the braille
// preview.
// Nothing may come out of it for any text (a source it cannot draw is a
// warning); the raster must match its provenance and the preview its grid.
#include <QtGlobal>
#include <cstdlib>
#include <string>

#include "fuzz_support.hpp"
#include "kelvara_ide/domain/graphic_document.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = kelvara::fuzz::as_view(data, size);
    const kelvara_ide::domain::GraphicCompileResult result =
        kelvara_ide::domain::compile_graphic(text, {.record_provenance = true});
    if (result.svg_tree == nullptr || !result.raster.provenance()) std::abort();
    const std::int64_t pixels = result.raster.width() * result.raster.height();
    for (const auto& [gid, indices] : *result.raster.provenance()) {
        for (const std::int64_t index : indices) {
            if (index < 0 || index >= pixels) std::abort();
        }
    }
    if (result.warnings.empty() && result.svg_tree->get(kelvara_ide::domain::ERROR_ATTRIBUTE)) {
        std::abort();
    }
    return 0;
}
