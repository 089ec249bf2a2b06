#include "kelvara/renderer/registry.hpp"

#include "kelvara/core/errors.hpp"
#include "kelvara/renderer/bmp.hpp"
#include "kelvara/renderer/brf.hpp"
#include "kelvara/renderer/cells.hpp"
#include "kelvara/renderer/layout.hpp"
#include "kelvara/renderer/pdf.hpp"
#include "kelvara/renderer/png.hpp"
#include "kelvara/renderer/tactile_preview.hpp"
#include "kelvara/renderer/unicode_braille.hpp"

namespace kelvara::renderer {

RendererRegistry& renderer_registry() {
    static RendererRegistry registry("renderer", core::protocol_of<core::Renderer>());
    static const bool registered = (register_builtin(registry), true);
    (void)registered;
    return registry;
}

void register_builtin(RendererRegistry& registry) {
    registry.register_adapter("unicode", &load_unicode_braille);
    registry.register_adapter("brf", &load_brf);
    registry.register_adapter("cells", &load_cells);
    registry.register_adapter("layout", &load_layout);
    registry.register_adapter("bmp", &load_bmp);
    registry.register_adapter("png", &load_png);
    registry.register_adapter("pdf", &load_pdf);
    registry.register_adapter("tactile_preview", &load_tactile_preview);
}

std::vector<std::string> braille_renderer_names() {
    RendererRegistry& registry = renderer_registry();
    std::vector<std::string> out;
    for (const std::string& name : registry.names()) {
        std::shared_ptr<core::Renderer> renderer;
        try {
            renderer = registry.get(name);
        } catch (const core::KelvaraError&) {
            continue;
        }
        if (renderer->consumes() == "braille") out.push_back(name);
    }
    return out;
}

}  // namespace kelvara::renderer
