#include "kelvara/renderer/raster_stubs.hpp"

#include "kelvara/core/errors.hpp"

namespace kelvara::renderer {

core::RenderOutput TactileRasterPlaceholder::render(const Input&) const {
    throw core::MissingExtraError(name_, "tactile");
}

std::shared_ptr<core::Renderer> load_tactile_preview() {
    return std::make_shared<TactileRasterPlaceholder>("tactile_preview");
}

}  // namespace kelvara::renderer
