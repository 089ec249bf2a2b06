#include "kelvara/frontend/graphics/registry.hpp"

#include <string>

#include "kelvara/frontend/graphics/adapters/figure.hpp"
#include "kelvara/frontend/graphics/adapters/image.hpp"
#include "kelvara/frontend/graphics/adapters/primitives.hpp"
#include "kelvara/frontend/graphics/adapters/svg.hpp"

namespace kelvara::frontend::graphics {

namespace {

// The formats the engine serves itself, registered in this order.
void register_builtin(core::Registry<core::GraphicSourceAdapter>& registry) {
    registry.register_builtins({
        {"svg", adapters::load_svg_adapter},
        {"primitives", adapters::load_primitives_adapter},
        {"figure", adapters::load_figure_adapter},
        // The picture readers are linked in; the extra names what a build
        // without them lacks.
        {"image", adapters::load_image_adapter, {.extra = "graphics"}},
    });
}

}  // namespace

core::Registry<core::GraphicSourceAdapter>& graphic_source_registry() {
    static core::Registry<core::GraphicSourceAdapter> instance(
        std::string(GRAPHICS_SOURCE_SUBSYSTEM), core::protocol_of<core::GraphicSourceAdapter>());
    static const bool registered = (register_builtin(instance), true);
    (void)registered;
    return instance;
}

}  // namespace kelvara::frontend::graphics
