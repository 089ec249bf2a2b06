#include "kelvara/renderer/brf.hpp"

#include "kelvara/core/builtin_errors.hpp"
#include "kelvara/core/repr.hpp"
#include "kelvara/core/text.hpp"
#include "kelvara/renderer/braille_input.hpp"

namespace kelvara::renderer {

// Rows of eight masks each: 0-7, 8-15, ... 56-63.
const std::string_view NABCC =
    " A1B'K2L"
    "@CIF/MSP"
    "\"E3H9O6R"
    "^DJG>NTQ"
    ",*5<-U8V"
    ".%[$+X!&"
    ";:4\\0Z7("
    "_?W]#Y)=";

std::vector<int> brf_to_dots(std::string_view ch) {
    const std::u32string text = core::to_u32(ch, core::OnInvalidUtf8::replace);
    if (text.size() != 1) {
        throw core::ValueError("expected one character, got " + std::to_string(text.size()));
    }
    const std::size_t mask =
        text.front() < 0x80 ? NABCC.find(static_cast<char>(text.front())) : std::string_view::npos;
    if (mask == std::string_view::npos) {
        throw core::ValueError("not a BRF (NABCC) character: " + core::repr(ch));
    }
    std::vector<int> dots;
    for (int i = 0; i < 6; ++i) {
        if ((mask >> i) & 1u) dots.push_back(i + 1);
    }
    return dots;
}

std::string BrfRenderer::cells_to_bytes(const std::vector<ir::BrailleCell>& cells) const {
    return write_cell_run(
        cells, line_terminator, 1,
        [](std::string& out, const ir::BrailleCell& cell) { out += cell_to_brf(cell); });
}

std::string BrfRenderer::render_bytes(const ir::BrailleSequence& sequence) const {
    return cells_to_bytes(sequence.cells);
}

std::string BrfRenderer::render_bytes(const ir::BrailleDocument& document) const {
    return join_blocks(
        document, line_terminator,
        [this](const std::vector<ir::BrailleCell>& cells) { return cells_to_bytes(cells); });
}

core::RenderOutput BrfRenderer::render(const Input& ir) const {
    return core::RenderedBytes{
        visit_braille(name_, ir, [this](const auto& source) { return render_bytes(source); })};
}

std::shared_ptr<core::Renderer> load_brf() { return std::make_shared<BrfRenderer>(); }

}  // namespace kelvara::renderer
